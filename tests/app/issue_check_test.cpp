// quillan check: the sample issue passes on the real binary, and a table of
// broken door directories each gives the one finding it must give.
#include "app/issue_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/topics.h"
#include "tests/common/door_fixture.h"
#include "tests/common/run_program.h"

namespace {

using quillan::IssueReport;
using quillan::TopicTable;

// Splits at \n and drops one \r before it, so CRLF section files and the program's own output give
// lines that compare alike. A final line break adds no empty line at the end, and an empty text
// gives no lines at all.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The sample's articles counted by its own layout (sample/README.md): a
// line of three blanks, then a heading that ends in its only colon.
size_t SampleArticles(const std::string& path) {
  // Counts from the raw file rather than through the checker's own code, so a mistake in how the
  // program finds headings can't hide by appearing on both sides of the comparison.
  std::vector<std::string> lines = Lines(qtest::ReadWholeFile(path));
  size_t n = 0;
  // The bound is i + 1 < size, not i < size - 1: the size is unsigned, and for a file without
  // lines the subtraction would wrap to a huge number.
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    const std::string& h = lines[i + 1];
    // The empty check is needed: for an empty line find gives npos and size() - 1 wraps to the
    // same value, so it would count as a heading. Since find gives the first colon, "NEWS:" counts
    // (4 == 5 - 1) but "A: B:" does not (1 against 4).
    if (lines[i] == "   " && !h.empty() && h.find(':') == h.size() - 1) ++n;
  }
  return n;
}

TEST(CheckSample, EveryFileOkWithItsArticles) {
  qtest::DoorDirs dirs;
  // No directory given: the program's own, the door directory of the link.
  qtest::ProgramResult r = qtest::RunProgram({dirs.binary(), "check"}, dirs.node());
  EXPECT_EQ(r.status, (qtest::ExitStatus{0, 0})) << r.out;
  EXPECT_EQ(r.err, "");
  std::vector<std::string> lines = Lines(r.out);
  // Counts matching rows over all names. Compared with kSections at the end, it shows a section
  // without a row, which the inner loop alone would pass over in silence, as well as a section
  // listed twice.
  int sections = 0;
  // Section numbers start at 1, and the same number is the index into TopicTable::files.
  for (int n = 1; n <= TopicTable::kSections; ++n) {
    std::string name(TopicTable::files[static_cast<size_t>(n)]);
    size_t articles = SampleArticles(dirs.door() + "/" + name);
    // A count of zero here would mean the sample or its layout had changed, and a checker that
    // found no headings either would then pass the comparison below.
    ASSERT_GT(articles, 0u) << name;
    for (const std::string& line : lines) {
      // The blank after the name ties the match to a table row: a finding such as "NEWS.LGR: ..."
      // or a longer file name does not match.
      if (line.compare(0, name.size() + 1, name + " ") != 0) continue;
      ++sections;
      std::istringstream row(line);
      std::string file, status;
      size_t count = 0;
      row >> file >> status >> count;
      EXPECT_EQ(status, "ok") << line;
      EXPECT_EQ(count, articles) << line;
    }
  }
  EXPECT_EQ(sections, TopicTable::kSections) << r.out;
  for (const char* other : {"QUILLAN.HLP   ok", "QUILLAN.SCR   ok", "QUILLAN.BBS   ok",
                            "QUILLAN.CFG   ok", "zip           ok"})
    EXPECT_NE(r.out.find(other), std::string::npos) << other << "\n" << r.out;
  EXPECT_NE(r.out.find("flow control 2 (RTS/CTS)"), std::string::npos);
  EXPECT_EQ(r.out.find("warning:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("The door can serve this issue."), std::string::npos);

  // With nothing to report, --quiet must print nothing at all. This run also names the directory,
  // where the first one left it to the program to find.
  qtest::ProgramResult quiet =
      qtest::RunProgram({dirs.binary(), "check", "--quiet", dirs.door()}, dirs.node());
  EXPECT_EQ(quiet.status, (qtest::ExitStatus{0, 0}));
  EXPECT_EQ(quiet.out, "");
}

// A door directory whose problem makes the real binary end with 1; --quiet
// prints that problem and nothing else.
TEST(CheckBroken, ExitsOneAndQuietPrintsOnlyTheProblem) {
  qtest::DoorDirs dirs;
  ASSERT_EQ(std::remove((dirs.door() + "/ENERGY.LGR").c_str()), 0);
  qtest::ProgramResult r = qtest::RunProgram({dirs.binary(), "check", "--quiet", dirs.door()});
  EXPECT_EQ(r.status, (qtest::ExitStatus{1, 0}));
  // Compares the whole output, not a part of it: a table row or a summary line that slipped
  // through --quiet would fail here.
  EXPECT_EQ(r.out,
            "problem: ENERGY.LGR is missing: callers who choose Energy are told it is not found\n");
  r = qtest::RunProgram({dirs.binary(), "check", dirs.door()});
  EXPECT_EQ(r.status, (qtest::ExitStatus{1, 0}));
  // The leading line break ties the text to the start of a row, so the "ENERGY.LGR is missing"
  // finding can't be taken for it.
  EXPECT_NE(r.out.find("\nENERGY.LGR    missing"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("1 problem: callers would meet a missing or unreadable file."),
            std::string::npos);
}

TEST(CheckBroken, NoSuchDirectorySaysSoFirst) {
  qtest::TempDir t;
  IssueReport report = quillan::CheckIssue(t.Path("nowhere"), std::getenv("PATH"));
  ASSERT_FALSE(report.problems.empty());
  // The place in the list matters: the missing files are reported too, and the sysop should read
  // the cause before its effects. The table is still filled in, as the status of the first row
  // shows.
  EXPECT_EQ(report.problems[0],
            t.Path("nowhere") + " is no directory: the door finds none of its files");
  EXPECT_EQ(report.rows[0].status, "missing");
}

// Opening one file fails with EACCES, as for a file the door's user may not
// read (a test running as root would read through a chmod 000).
class DenyOne : public tarnell::FileOps {
 public:
  explicit DenyOne(std::string name) : name_(std::move(name)) {}
  // Matches by the end of the path, because the directory in front of the name is a temporary one.
  // The length test comes first, since p.size() - name_.size() would wrap for a shorter path and
  // make compare throw. Other paths go on to the real Open.
  int Open(const char* path, int flags, mode_t mode) override {
    std::string p(path);
    if (p.size() >= name_.size() && p.compare(p.size() - name_.size(), name_.size(), name_) == 0) {
      errno = EACCES;
      return -1;
    }
    return FileOps::Open(path, flags, mode);
  }

 private:
  std::string name_;
};

// One way to spoil a door directory. A case must lead to exactly one finding, so breakIt may
// disturb just one thing; a side effect that gives a second finding fails the test.
struct BrokenCase {
  const char* name;
  std::function<void(const qtest::DoorDirs&)> breakIt;
  std::string deny;      // a file whose opening fails, or empty
  bool problem;          // a problem (exit 1) rather than a warning
  std::string finding;   // the start of the one finding expected
  std::string rowStart;  // the start of that file's row, or empty
};

// Builds n articles in the sample's layout, three lines each: three blanks, a heading with its
// only colon at the end, and text. Headings(120) thus has 360 lines and goes 21 past the 99 the
// list offers.
std::string Headings(int n) {
  std::string text;
  for (int i = 1; i <= n; ++i) text += "   \r\nARTICLE " + std::to_string(i) + ":\r\nText.\r\n";
  return text;
}

// Sets the file back three full days, 259200 seconds, so that it falls on an earlier calendar day
// at whatever hour the test runs. The ASSERT leaves only this helper; the calling test goes on,
// marked as failed.
void MakeOld(const std::string& path) {
  struct utimbuf times {};
  times.actime = times.modtime = std::time(nullptr) - 3 * 24 * 3600;
  ASSERT_EQ(utime(path.c_str(), &times), 0);
}

class BrokenIssue : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenIssue, GivesItsFinding) {
  const BrokenCase& c = GetParam();
  qtest::DoorDirs dirs;
  c.breakIt(dirs);
  // An empty name would be the end of any path, and DenyOne would then refuse all files. Cases
  // that deny nothing get a name that no file here ends with.
  DenyOne ops(c.deny.empty() ? std::string("\x01none") : c.deny);
  // Uses the real PATH, so zip must be installed where the tests run; otherwise each case would
  // gain a second finding, the missing zip.
  IssueReport report = quillan::CheckIssue(dirs.door(), std::getenv("PATH"), ops);
  // The finding must be in the right list and the other list must stay empty, so a warning raised
  // to a problem, which would change the exit status, fails as well.
  const std::vector<std::string>& expected = c.problem ? report.problems : report.warnings;
  const std::vector<std::string>& others = c.problem ? report.warnings : report.problems;
  std::string text = quillan::ReportText(dirs.door(), report, false);
  ASSERT_EQ(expected.size(), 1u) << text;
  // Compares only the beginning, as some findings go on with text that changes from day to day,
  // such as the date after "TRAVEL.LGR is from ".
  EXPECT_EQ(expected[0].substr(0, c.finding.size()), c.finding) << text;
  EXPECT_TRUE(others.empty()) << text;
  // The table keeps its length whatever is broken: a missing or unreadable file still has its row,
  // with another status.
  ASSERT_EQ(report.rows.size(), 23u);  // 18 sections, help, two screens, configuration, zip
  if (!c.rowStart.empty()) {
    EXPECT_NE(text.find("\n" + c.rowStart), std::string::npos) << c.rowStart << "\n" << text;
  }
}

// The table also fixes where a problem ends and a warning begins. A configuration of "two" is no
// number and is a problem; "7", "-1" and an empty file only give warnings, because the door then
// runs without flow control. The names become part of the test names, so they must be unique and
// free of blanks and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Directories, BrokenIssue,
    ::testing::Values(
        BrokenCase{
            "MissingSection",
            [](const qtest::DoorDirs& d) { std::remove((d.door() + "/ENERGY.LGR").c_str()); }, "",
            true, "ENERGY.LGR is missing: callers who choose Energy", "ENERGY.LGR    missing"},
        BrokenCase{"UnreadableSection", [](const qtest::DoorDirs&) {}, "BANKING.LGR", true,
                   "BANKING.LGR cannot be read (Permission denied)", "BANKING.LGR   unreadable"},
        BrokenCase{"FifoForASection",
                   [](const qtest::DoorDirs& d) {
                     std::string p = d.door() + "/HEALTH.LGR";
                     // The sample's file has to go first, since mkfifo fails on a name that
                     // exists. Nobody writes to the FIFO, so a check that opened it in the plain
                     // way would hang here instead of failing.
                     std::remove(p.c_str());
                     ASSERT_EQ(mkfifo(p.c_str(), 0644), 0);
                   },
                   "", true, "HEALTH.LGR is a FIFO, not a regular file",
                   "HEALTH.LGR    not a file"},
        BrokenCase{"NoHeadings",
                   [](const qtest::DoorDirs& d) {
                     // The second line ends in a colon but has no line of three blanks before it,
                     // so it is no heading. The file can be read and its status stays ok, with 0
                     // articles.
                     d.WriteDoorFile("SPORTS.LGR", "Scores follow.\r\nNo layout at all:\r\n");
                   },
                   "", false, "SPORTS.LGR has no headings: the article list of Sports is empty",
                   "SPORTS.LGR    ok                 0"},
        BrokenCase{"ManyHeadings",
                   [](const qtest::DoorDirs& d) { d.WriteDoorFile("NEWS.LGR", Headings(120)); }, "",
                   false, "NEWS.LGR has 120 headings: the list offers the first 99",
                   "NEWS.LGR      ok               120"},
        BrokenCase{"OldSection",
                   [](const qtest::DoorDirs& d) { MakeOld(d.door() + "/TRAVEL.LGR"); }, "", false,
                   "TRAVEL.LGR is from ", ""},
        BrokenCase{"MalformedConfiguration",
                   [](const qtest::DoorDirs& d) { d.WriteDoorFile("QUILLAN.CFG", "two\r\n\r\n"); },
                   "", true, "QUILLAN.CFG line 1 is not a number", "QUILLAN.CFG   malformed"},
        BrokenCase{
            "LongHeading",
            [](const qtest::DoorDirs& d) {
              d.WriteDoorFile("LEGAL.LGR", "   \r\n" + std::string(75, 'L') + ":\r\nText\r\n");
            },
            "", false, "LEGAL.LGR line 2: a heading of 75 characters; the list shows 70", ""},
        BrokenCase{"HeadingEarlierAsText",
                   [](const qtest::DoorDirs& d) {
                     d.WriteDoorFile("TRENDS.LGR",
                                     "Intro\r\nMARKETS:\r\n   \r\nMARKETS:\r\nThe article.\r\n");
                   },
                   "", false,
                   "TRENDS.LGR line 4: the heading \"MARKETS:\" also stands on line 2; the article "
                   "shown starts there",
                   "TRENDS.LGR    ok                 1"},
        BrokenCase{"ScreenWithoutPrompt",
                   [](const qtest::DoorDirs& d) {
                     // Only "@07@@N" follows the last line break, and the check must not take that
                     // for a prompt.
                     d.WriteDoorFile("QUILLAN.BBS", "@0E@Choose a section.@N@0F@-----\r\n@07@@N");
                   },
                   "", false, "QUILLAN.BBS does not end in a prompt of its own", ""},
        BrokenCase{"SectionInLowerCase",
                   [](const qtest::DoorDirs& d) {
                     // The file is there under its lower-case name only. If the lookup minded
                     // case, the result would be a missing section, and if the search for stray
                     // files did, a second finding. The report still uses the upper-case name.
                     ASSERT_EQ(std::rename((d.door() + "/ISSUES.LGR").c_str(),
                                           (d.door() + "/issues.lgr").c_str()),
                               0);
                     MakeOld(d.door() + "/issues.lgr");  // the one finding: found, then dated
                   },
                   "", false, "ISSUES.LGR is from ", "ISSUES.LGR    ok"},
        BrokenCase{"FlowControlOutOfRange",
                   [](const qtest::DoorDirs& d) { d.WriteDoorFile("QUILLAN.CFG", "7\r\n\r\n"); },
                   "", false,
                   "QUILLAN.CFG line 1 is 7, no flow-control mode (0-3): the door uses none",
                   "QUILLAN.CFG   ok"},
        BrokenCase{"NegativeFlowControl",
                   [](const qtest::DoorDirs& d) { d.WriteDoorFile("QUILLAN.CFG", "-1\r\n"); }, "",
                   false, "QUILLAN.CFG line 1 is -1, no flow-control mode", ""},
        BrokenCase{"EmptyConfiguration",
                   [](const qtest::DoorDirs& d) { d.WriteDoorFile("QUILLAN.CFG", ""); }, "", false,
                   "QUILLAN.CFG holds no flow-control number: the door uses none, not the RTS/CTS",
                   "QUILLAN.CFG   ok"},
        BrokenCase{"StrayLgrFile",
                   [](const qtest::DoorDirs& d) { d.WriteDoorFile("old-news.lgr", "x"); }, "",
                   false, "old-news.lgr is none of the 18 sections: a download packs it too", ""},
        BrokenCase{"SectionTwiceInTwoCases",
                   [](const qtest::DoorDirs& d) { d.WriteDoorFile("news.lgr", "x"); }, "", false,
                   "news.lgr is none of the 18 sections", ""}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(CheckDates, OlderIsJudgedAgainstTheDayMostSectionsShare) {
  // Yesterday's issue with one section put in anew today: that section is
  // no reason to call the seventeen others old; and one section left from
  // the day before in an issue of today is still found.
  qtest::DoorDirs dirs;
  // Leaves section 4 as it is and dates the other seventeen back, so the day most sections share
  // is the old one. Measured against the newest file instead, the seventeen would all be reported.
  for (int n = 1; n <= TopicTable::kSections; ++n)
    if (n != 4) MakeOld(dirs.door() + "/" + std::string(TopicTable::files[static_cast<size_t>(n)]));
  IssueReport report = quillan::CheckIssue(dirs.door(), std::getenv("PATH"));
  EXPECT_TRUE(report.warnings.empty()) << quillan::ReportText(dirs.door(), report, false);
  qtest::DoorDirs today;
  MakeOld(today.door() + "/HEALTH.LGR");
  report = quillan::CheckIssue(today.door(), std::getenv("PATH"));
  ASSERT_EQ(report.warnings.size(), 1u);
  // rfind with position 0 looks only at the start of the text, so this tests for a prefix.
  EXPECT_EQ(report.warnings[0].rfind("HEALTH.LGR is from ", 0), 0u) << report.warnings[0];
  EXPECT_NE(report.warnings[0].find("older than most sections"), std::string::npos);
}

TEST(CheckWithoutADirectory, AProgramDirectoryWithoutAnIssueAsksForTheDoorDirectory) {
  // As /usr/bin/quillan check after a package install: one line, not a
  // table of nineteen missing files; named, the same directory gets the table.
  qtest::TempDir bin;
  // The program is started through a link in an empty directory, and the message must name that
  // directory, not the one where the real binary lies.
  std::string link = bin.Path("quillan");
  ASSERT_EQ(symlink(QUILLAN_BINARY, link.c_str()), 0);
  // The output is the same with and without --quiet, because this single problem takes the place
  // of the whole report.
  for (bool quiet : {false, true}) {
    std::vector<std::string> argv = {link, "check"};
    if (quiet) argv.push_back("--quiet");
    qtest::ProgramResult r = qtest::RunProgram(argv, bin.path());
    EXPECT_EQ(r.status, (qtest::ExitStatus{1, 0}));
    EXPECT_EQ(r.out, "problem: " + bin.path() +
                         "/ holds no issue (no section file, no QUILLAN.* file); name the door "
                         "directory: quillan check DOOR_DIR\n");
  }
  qtest::ProgramResult named = qtest::RunProgram({link, "check", bin.path()}, bin.path());
  EXPECT_EQ(named.status, (qtest::ExitStatus{1, 0}));
  EXPECT_NE(named.out.find("ENERGY.LGR is missing"), std::string::npos) << named.out;
}

TEST(CheckZip, MissingFromThePathIsAProblem) {
  qtest::DoorDirs dirs;
  qtest::TempDir empty;
  // The search path is one empty directory, so zip can't be found on whatever machine runs the
  // test. The door directory itself is whole, which leaves zip as the only problem, and its row is
  // the last of the table.
  IssueReport report = quillan::CheckIssue(dirs.door(), empty.path().c_str());
  ASSERT_EQ(report.problems.size(), 1u);
  EXPECT_EQ(report.problems[0], "zip is not on the PATH: a download cannot pack the issue");
  EXPECT_EQ(report.rows.back().status, "missing");
}

TEST(CheckScreens, BothMissingMeansTheBuiltInMenuWithoutAFinding) {
  qtest::DoorDirs dirs;
  // Both screens have to go: the door then draws its own menu, so the rows say missing but, unlike
  // a missing section, this counts neither as a problem nor as a warning.
  std::remove((dirs.door() + "/QUILLAN.SCR").c_str());
  std::remove((dirs.door() + "/QUILLAN.BBS").c_str());
  IssueReport report = quillan::CheckIssue(dirs.door(), std::getenv("PATH"));
  EXPECT_TRUE(report.problems.empty());
  EXPECT_TRUE(report.warnings.empty());
  std::string text = quillan::ReportText(dirs.door(), report, false);
  EXPECT_NE(text.find("QUILLAN.SCR   missing                                 built-in menu"),
            std::string::npos)
      << text;
}

}  // namespace
