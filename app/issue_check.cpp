#include "app/issue_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "app/config.h"
#include "app/section_index.h"
#include "app/topics.h"
#include "door/text_file.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/text.h"
#include "support/unique_fd.h"

namespace quillan {
namespace {

namespace fs = std::filesystem;
using tarnell::TextFile;
using Row = IssueReport::Row;

constexpr size_t kScreenLineMax = 255;  // as the display reads a screen

// A file of the issue as the door finds it: its exact name, else any case.
struct Found {
  std::string path;
  bool exists = false;
  struct stat st {};
};

Found Locate(const std::string& dir, std::string_view name) {
  Found f;
  f.path = tarnell::FindFile(dir, name);
  f.exists = ::stat(f.path.c_str(), &f.st) == 0;
  return f;
}

std::string KindOf(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return "a directory";
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  return "not a regular file";
}

std::string DateOf(const struct stat& st) {
  std::tm tm{};
  localtime_r(&st.st_mtime, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &tm);
  return text;
}

// Fills the row's status, date and note from what stands at the name; its
// path when it is a regular file. `unusable` gets the reason when it is not
// ("is missing", "is a directory, not a regular file").
std::optional<std::string> Regular(const std::string& dir, std::string_view name, Row& row,
                                   std::string& unusable) {
  Found f = Locate(dir, name);
  std::string found = tarnell::FileNameOf(f.path);
  if (found != name) row.note = "found as " + found;
  if (!f.exists) {
    row.status = "missing";
    unusable = "is missing";
    return std::nullopt;
  }
  row.date = DateOf(f.st);
  if (!S_ISREG(f.st.st_mode)) {
    row.status = "not a file";
    unusable = "is " + KindOf(f.st) + ", not a regular file";
    return std::nullopt;
  }
  return f.path;
}

void Unreadable(Row& row, std::string& unusable, int err, size_t limit) {
  row.status = "unreadable";
  unusable = err == EFBIG ? "is larger than " + (limit >= 1024 * 1024
                                                     ? std::to_string(limit / (1024 * 1024)) + " MB"
                                                     : std::to_string(limit / 1024) + " KiB")
                          : "cannot be read (" + std::string(std::strerror(err)) + ")";
}

// The file read whole, as the door reads its small files (up to limit).
std::optional<TextFile> Open(const std::string& dir, std::string_view name, Row& row,
                             std::string& unusable, tarnell::FileOps& ops,
                             size_t limit = tarnell::kNoLimit) {
  auto path = Regular(dir, name, row, unusable);
  if (!path) return std::nullopt;
  auto file = TextFile::Open(*path, ops, limit);
  if (!file) {
    Unreadable(row, unusable, file.error(), limit);
    return std::nullopt;
  }
  row.status = "ok";
  return std::move(*file);
}

// The file opened for streaming, as the door reads a section or the help.
tarnell::UniqueFd OpenStream(const std::string& dir, std::string_view name, Row& row,
                             std::string& unusable, tarnell::FileOps& ops) {
  auto path = Regular(dir, name, row, unusable);
  if (!path) return {};
  auto fd = tarnell::OpenForReading(*path, tarnell::Links::kFollow, ops);
  if (!fd) {
    Unreadable(row, unusable, fd.error(), tarnell::kNoLimit);
    return {};
  }
  row.status = "ok";
  return std::move(*fd);
}

std::string Join(const std::string& a, const std::string& b) {
  return a.empty() ? b : b.empty() ? a : a + "; " + b;
}

// What a caller would meet in a listed section: headings the list cannot
// show or offer, and headings whose article would start somewhere else.
// Read twice through one buffer, never held whole: the headings, then the
// first line each listed heading's text stands on.
void CheckHeadings(SectionReader& file, std::string_view name, std::string_view title,
                   IssueReport& report) {
  size_t count = 0;
  std::vector<IndexedHeading> headings = IndexHeadingLines(file, kMaxHeadings, count);
  std::string where = std::string(name);
  if (count == 0)
    report.warnings.push_back(where + " has no headings: the article list of " +
                              std::string(title) + " is empty");
  if (count > kMaxHeadings)
    report.warnings.push_back(where + " has " + std::to_string(count) +
                              " headings: the list offers the first " +
                              std::to_string(kMaxHeadings));
  // The article is cut out from the first line equal to its heading.
  std::map<std::string, size_t, std::less<>> firstLine;
  for (const IndexedHeading& h : headings) firstLine.emplace(h.text, 0);
  if (!headings.empty() && file.Seek(0)) {
    for (size_t number = 1; !file.Eof(); ++number) {
      auto it = firstLine.find(file.ReadLine());
      if (it != firstLine.end() && it->second == 0) it->second = number;
    }
  }
  for (const IndexedHeading& h : headings) {
    std::string at = where + " line " + std::to_string(h.line) + ": ";
    size_t length = h.text.size() - 1;  // without the colon
    if (length > kListedHeadingMax)
      report.warnings.push_back(at + "a heading of " + std::to_string(length) +
                                " characters; the list shows " + std::to_string(kListedHeadingMax));
    size_t first = firstLine[h.text];
    if (first != 0 && first < h.line)
      report.warnings.push_back(at + "the heading \"" + h.text + "\" also stands on line " +
                                std::to_string(first) + "; the article shown starts there");
  }
  report.rows.back().articles = std::to_string(count);
}

// A menu screen is shown without a line break after its last line, so that
// its own prompt takes the answer. A last line that shows nothing but colour
// codes, blanks or line drawing leaves the caller without a question.
bool EndsInPrompt(const TextFile& content, bool ansi) {
  TextFile file = content;
  std::string last;
  while (!file.Eof()) last = file.ReadLine(kScreenLineMax);
  std::string shown;
  for (size_t i = 0; i < last.size(); ++i) {
    char c = last[i];
    if (ansi && c == '\x1b') {
      // A control sequence: ESC [ parameters, up to its final byte.
      if (i + 1 < last.size() && last[i + 1] == '[') {
        i += 2;
        while (i < last.size() && !(last[i] >= 0x40 && last[i] <= 0x7E)) ++i;
      } else {
        ++i;
      }
      continue;
    }
    if (!ansi && c == '@' && i + 3 < last.size() && last[i + 3] == '@' &&
        std::isxdigit(static_cast<unsigned char>(last[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(last[i + 2]))) {
      i += 3;  // a colour code
      continue;
    }
    shown += c;
  }
  // "@N" at the end is a line break after all.
  if (!ansi && shown.size() >= 2 && shown.compare(shown.size() - 2, 2, "@N") == 0) return false;
  for (char c : shown)
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '?' || c == ':') return true;
  return false;
}

std::string FlowControlText(int mode) {
  static constexpr const char* kNames[] = {"none", "XON/XOFF", "RTS/CTS", "XON/XOFF and RTS/CTS"};
  return "flow control " + std::to_string(mode) + " (" + kNames[mode & 3] + ")";
}

void CheckSections(const std::string& dir, IssueReport& report, tarnell::FileOps& ops) {
  std::map<std::string, std::string> dates;  // a readable section's file -> its day
  for (int n = 1; n <= TopicTable::kSections; ++n) {
    std::string_view name = TopicTable::files[static_cast<size_t>(n)];
    std::string_view title = TopicTable::titles[static_cast<size_t>(n)];
    report.rows.push_back({std::string(name), "", "", "", ""});
    std::string unusable;
    tarnell::UniqueFd fd = OpenStream(dir, name, report.rows.back(), unusable, ops);
    if (!fd) {
      report.problems.push_back(std::string(name) + " " + unusable + ": callers who choose " +
                                std::string(title) + " are told it is not found");
      continue;
    }
    dates[std::string(name)] = report.rows.back().date.substr(0, 10);
    SectionReader file(ops, fd.get());
    if (n <= TopicTable::kLastListedSection) {
      CheckHeadings(file, name, title, report);
    } else {
      size_t count = 0;
      IndexHeadingLines(file, 0, count);
      report.rows.back().articles = std::to_string(count);
      report.rows.back().note = Join(report.rows.back().note, "shown whole");
    }
  }
  // The issue's day is the one most sections share (the later one of a
  // tie): a section put in anew later in the day is no reason to call all
  // the others old.
  std::map<std::string, int> days;
  for (const auto& [name, day] : dates) ++days[day];
  std::string issueDay;
  int most = 0;
  for (const auto& [day, count] : days) {
    if (count >= most) {
      most = count;
      issueDay = day;
    }
  }
  for (int n = 1; n <= TopicTable::kSections; ++n) {
    std::string name(TopicTable::files[static_cast<size_t>(n)]);
    auto it = dates.find(name);
    if (it != dates.end() && it->second < issueDay)
      report.warnings.push_back(name + " is from " + it->second + ", older than most sections (" +
                                issueDay + "): yesterday's file left in place?");
  }
}

// The download packs every *.LGR of the door directory, not only the
// eighteen sections: a file that is none of them goes to every caller who
// downloads.
void CheckStrayLgr(const std::string& dir, IssueReport& report) {
  std::set<std::string> sections;
  for (int n = 1; n <= TopicTable::kSections; ++n)
    sections.insert(
        tarnell::FileNameOf(tarnell::FindFile(dir, TopicTable::files[static_cast<size_t>(n)])));
  std::vector<std::string> strays;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.size() < 4 || tarnell::UpperCaseText(name.substr(name.size() - 4)) != ".LGR") continue;
    std::error_code kind;
    if (sections.count(name) || it->is_directory(kind)) continue;
    strays.push_back(name);
  }
  std::sort(strays.begin(), strays.end());
  for (const std::string& name : strays)
    report.warnings.push_back(name + " is none of the 18 sections: a download packs it too");
}

void CheckHelp(const std::string& dir, IssueReport& report, tarnell::FileOps& ops) {
  std::string_view name = TopicTable::files[TopicTable::kHelpEntry];
  report.rows.push_back({std::string(name), "", "", "", ""});
  std::string unusable;
  if (!OpenStream(dir, name, report.rows.back(), unusable, ops))
    report.problems.push_back(std::string(name) + " " + unusable +
                              ": callers who ask for help with ? are told it is not found");
}

void CheckScreens(const std::string& dir, IssueReport& report, tarnell::FileOps& ops) {
  struct Screen {
    const char* name;
    bool ansi;
    const char* callers;
  };
  static constexpr Screen kScreens[] = {{"QUILLAN.SCR", true, "colour callers"},
                                        {"QUILLAN.BBS", false, "callers without colour"}};
  bool shown[2] = {false, false};
  for (int i = 0; i < 2; ++i) {
    const Screen& s = kScreens[i];
    report.rows.push_back({s.name, "", "", "", ""});
    std::string unusable;
    auto file = Open(dir, s.name, report.rows.back(), unusable, ops, tarnell::kScreenLimit);
    shown[i] = file.has_value();
    if (file && !EndsInPrompt(*file, s.ansi))
      report.warnings.push_back(std::string(s.name) + " does not end in a prompt of its own: " +
                                s.callers + " answer the menu without a question");
    if (!file && unusable != "is missing")
      report.warnings.push_back(std::string(s.name) + " " + unusable + ": " + s.callers +
                                " get another menu instead");
  }
  // Colour callers get QUILLAN.BBS when QUILLAN.SCR cannot be shown; without
  // both the door draws its built-in menu.
  Row& scr = report.rows[report.rows.size() - 2];
  Row& bbs = report.rows.back();
  if (!shown[0])
    scr.note = Join(scr.note, shown[1] ? "colour callers get QUILLAN.BBS" : "built-in menu");
  if (!shown[1]) bbs.note = Join(bbs.note, "built-in menu");
}

void CheckConfiguration(const std::string& dir, IssueReport& report, tarnell::FileOps& ops) {
  const char* name = "QUILLAN.CFG";
  report.rows.push_back({name, "", "", "", ""});
  Row& row = report.rows.back();
  std::string unusable;
  auto file = Open(dir, name, row, unusable, ops, tarnell::kDropFileLimit);
  if (!file && row.status == "unreadable" && unusable.starts_with("is larger")) {
    row.status = "malformed";
    report.problems.push_back(std::string(name) + " " + unusable +
                              ": the door ends every call at once (exit code 106)");
    return;
  }
  if (!file) {
    row.note = Join(row.note, FlowControlText(2) + ", the default");
    if (unusable != "is missing")
      report.warnings.push_back(std::string(name) + " " + unusable +
                                ": the door uses RTS/CTS flow control");
    return;
  }
  Configuration c = ParseConfiguration(*file);
  if (!c.wellFormed) {
    row.status = "malformed";
    report.problems.push_back(std::string(name) +
                              " line 1 is not a number: the door ends every call at once "
                              "(exit code 106)");
    return;
  }
  row.note = Join(row.note, FlowControlText(c.flowControlMode));
  if (!c.numberGiven)
    report.warnings.push_back(std::string(name) +
                              " holds no flow-control number: the door uses none, not the "
                              "RTS/CTS it uses without the file");
  else if (c.numberRead < 0 || c.numberRead > 3)
    report.warnings.push_back(std::string(name) + " line 1 is " + std::to_string(c.numberRead) +
                              ", no flow-control mode (0-3): the door uses none");
}

void CheckZip(const char* pathVariable, IssueReport& report) {
  report.rows.push_back({"zip", "", "", "", ""});
  std::string zip = tarnell::SearchPath(pathVariable, "zip");
  if (zip.empty()) {
    report.rows.back().status = "missing";
    report.problems.push_back("zip is not on the PATH: a download cannot pack the issue");
  } else {
    report.rows.back().status = "ok";
    report.rows.back().note = zip;
  }
}

std::string TrimRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace

IssueReport CheckIssue(const std::string& doorDir, const char* pathVariable,
                       tarnell::FileOps& ops) {
  std::string dir = doorDir.empty() ? "./" : doorDir;
  if (dir.back() != '/') dir += '/';
  IssueReport report;
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    report.problems.push_back(doorDir + " is no directory: the door finds none of its files");
  CheckSections(dir, report, ops);
  CheckStrayLgr(dir, report);
  CheckHelp(dir, report, ops);
  CheckScreens(dir, report, ops);
  CheckConfiguration(dir, report, ops);
  CheckZip(pathVariable, report);
  return report;
}

std::string ReportText(const std::string& doorDir, const IssueReport& report, bool quiet) {
  std::string out;
  if (!quiet) {
    out += "The issue in " + doorDir + ", as the door reads it:\n\n";
    auto line = [&out](const Row& r) {
      out += TrimRight(tarnell::PadRight(r.file, ' ', 14) + tarnell::PadRight(r.status, ' ', 12) +
                       tarnell::PadLeft(r.articles, ' ', 8) + "  " +
                       tarnell::PadRight(r.date, ' ', 18) + r.note) +
             "\n";
    };
    line({"File", "Status", "Articles", "Date", "Note"});
    for (const Row& r : report.rows) line(r);
    if (!report.warnings.empty() || !report.problems.empty()) out += "\n";
  }
  for (const std::string& w : report.warnings) out += "warning: " + w + "\n";
  for (const std::string& p : report.problems) out += "problem: " + p + "\n";
  if (!quiet) {
    out += "\n";
    if (report.problems.empty())
      out += "The door can serve this issue.\n";
    else
      out += std::to_string(report.problems.size()) +
             (report.problems.size() == 1 ? " problem" : " problems") +
             ": callers would meet a missing or unreadable file.\n";
  }
  return out;
}

// None of the door's files is there: no section, no help, no menu screen,
// no configuration. (A door directory that lost its sections still has
// the others, and gets the table.)
bool HoldsNoIssue(const std::string& doorDir) {
  std::string dir = doorDir.empty() ? "./" : doorDir;
  if (dir.back() != '/') dir += '/';
  std::vector<std::string_view> names(TopicTable::files.begin() + 1, TopicTable::files.end());
  for (std::string_view other : {"QUILLAN.SCR", "QUILLAN.BBS", "QUILLAN.CFG"})
    names.push_back(other);
  for (std::string_view name : names) {
    struct stat st {};
    if (::stat(tarnell::FindFile(dir, name).c_str(), &st) == 0) return false;
  }
  return true;
}

int RunIssueCheck(const std::string& doorDir, bool quiet, std::FILE* out, bool named) {
  // Run as the installed program without a directory, the check looks where
  // the program lies, which holds no issue: one line saying what to do
  // serves the sysop better than a table of everything missing.
  if (!named && HoldsNoIssue(doorDir)) {
    std::fputs(("problem: " + fs::path(doorDir).lexically_normal().string() +
                " holds no issue (no section file, no QUILLAN.* file); name the door "
                "directory: quillan check DOOR_DIR\n")
                   .c_str(),
               out);
    return 1;
  }
  IssueReport report = CheckIssue(doorDir, std::getenv("PATH"));
  std::fputs(ReportText(doorDir, report, quiet).c_str(), out);
  return report.problems.empty() ? 0 : 1;
}

}  // namespace quillan
