#include "app/reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "app/section_index.h"
#include "app/topics.h"
#include "door/display.h"
#include "door/input.h"
#include "door/output.h"
#include "support/files.h"
#include "support/text.h"

namespace quillan {

using namespace tarnell;

namespace {

// The work file exists only while its article is shown. Whatever ends the
// showing, the Enter prompt or the end of the door inside it (a hang-up, the
// caller's time running out: EndDoor unwinds through here), erases it, so
// it never stays behind in the node directory.
class WorkFileGuard {
 public:
  WorkFileGuard(FileOps& ops, std::string path) : ops_(ops), path_(std::move(path)) {}
  ~WorkFileGuard() { EraseFile(path_, ops_); }
  WorkFileGuard(const WorkFileGuard&) = delete;
  WorkFileGuard& operator=(const WorkFileGuard&) = delete;

 private:
  FileOps& ops_;
  std::string path_;
};

UniqueFd OpenSection(FileOps& ops, const std::string& path) {
  int err = 0;
  UniqueFd fd = OpenForReading(path, err, Links::kFollow, ops);
  if (!fd) EndWithFileError(path, err);
  return fd;
}

// Creates the work file fresh: whatever stands at its name (a file left by
// a door that was killed, or a link someone planted to have the article
// written over another file) is removed first, and the new file is created
// exclusively and without following a link, so that the article goes into
// a file of the door's own and nowhere else.
UniqueFd CreateWorkFile(FileOps& ops, const std::string& path) {
  constexpr int kTries = 3;  // another door of this node may be at the same step
  int err = EEXIST;
  for (int i = 0; i < kTries && err == EEXIST; ++i) {
    ops.Unlink(path.c_str());
    int fd;
    do {
      fd = ops.Open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) return UniqueFd(fd, ops);
    err = errno;
  }
  EndWithFileError(path, err);
}

// The article's lines, each ended by CR LF, into a fresh work file, through
// a buffer: an article can be as long as the section file.
class WorkFileWriter {
 public:
  WorkFileWriter(FileOps& ops, const std::string& path)
      : path_(path), fd_(CreateWorkFile(ops, path)) {}
  void Line(std::string_view line) {
    buf_.append(line);
    buf_.append("\r\n");
    if (buf_.size() >= kFlushAt) Flush();
  }
  void Close() {
    Flush();
    if (fd_.Close() != 0 && errno != EINTR) EndWithFileError(path_, errno);
  }

 private:
  static constexpr size_t kFlushAt = 64 * 1024;
  void Flush() {
    std::string_view rest(buf_);
    while (!rest.empty()) {
      ssize_t n = fd_.ops().Write(fd_.get(), rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) EndWithFileError(path_, n < 0 ? errno : ENOSPC);
      rest.remove_prefix(static_cast<size_t>(n));
    }
    buf_.clear();
  }
  std::string path_;
  UniqueFd fd_;
  std::string buf_;
};

void ListArticles(Door& d, int section, const std::vector<Heading>& headings) {
  SendCoded(d, "@C@N");
  SendCoded(d, "@0E@  Articles available in: @0B@" +
                   std::string(TopicTable::titles[static_cast<size_t>(section)]) + "@N@N@0E@");
  for (size_t j = 1; j <= headings.size(); ++j) {
    SendCoded(d, "    [@0F@" + PadLeft(NumberText(static_cast<int64_t>(j)), ' ', 2) + "@0E@]@0B@ ");
    // Plain: a heading is the paper's text, never the door's colour codes.
    const std::string& h = headings[j - 1].text;
    SendPlain(d, Cut(std::string_view(h).substr(0, h.size() - 1), kListedHeadingMax));
    SendCoded(d, "@0E@@N");
  }
}

void ShowArticle(Session& s, const std::string& sectionPath, const std::vector<Heading>& headings,
                 size_t number) {
  Door& d = s.door;
  UniqueFd section = OpenSection(d.files(), sectionPath);
  std::string work = d.call.nodeWorkPath + kArticleWorkFile;
  WorkFileGuard guard(d.files(), work);
  {
    WorkFileWriter out(d.files(), work);
    SectionReader reader(d.files(), section.get());
    ExtractArticle(reader, headings, number, [&out](std::string_view line) { out.Line(line); });
    if (reader.error()) EndWithFileError(sectionPath, reader.error());
    out.Close();
  }
  section.Reset();
  SendCoded(d, "@C@0E@");
  ShowTextFile(d, work, true, false);
  {
    PromptScope prompt(d.term);
    SendCoded(d, "@0E@Press [@0F@ENTER@0E@] to continue? ");
    while (!GetKey(d, false).Is('\r')) {
    }
  }
  SendCoded(d, "@N");
}

}  // namespace

void ReadSection(Session& s, int section) {
  if (section < 1 || section > TopicTable::kSections) return;
  Door& d = s.door;
  std::string path = FindFile("", TopicTable::files[static_cast<size_t>(section)]);
  std::vector<Heading> headings;
  {
    UniqueFd file = OpenSection(d.files(), path);
    SectionReader reader(d.files(), file.get());
    headings = IndexHeadings(reader);
    if (reader.error()) EndWithFileError(path, reader.error());
  }
  for (;;) {
    ListArticles(d, section, headings);
    {
      PromptScope prompt(d.term);
      SendCoded(d, "@N@0E@  Enter Topic to read? ");
      DrawInputField(d, 2, ' ');
    }
    std::string answer = InputLine(d, "", 2);
    size_t number = static_cast<size_t>(TextToNumber(answer) & 0xFF);
    if (number >= 1 && number <= headings.size()) ShowArticle(s, path, headings, number);
    if (answer.empty()) return;
  }
}

}  // namespace quillan
