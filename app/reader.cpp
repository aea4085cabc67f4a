#include "app/reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app/section_index.h"
#include "app/topics.h"
#include "door/display.h"
#include "door/input.h"
#include "door/output.h"
#include "door/screen_size.h"
#include "door/text_file.h"
#include "support/dos_error.h"
#include "support/files.h"
#include "support/text.h"

namespace quillan {

using namespace tarnell;

namespace {

bool DiskFull(int err) {
  return err == ENOSPC || err == EDQUOT;
}

// The article being shown, in READFILE.TXT in the node directory. The name
// is shared by every door of the node, so it is only a place where the
// article can be seen: the door writes the article through the descriptor
// it created and shows it from that same descriptor, never by opening the
// name again, so another door that takes the name meanwhile cannot change
// what this caller sees. When the showing ends (the Enter prompt, or the
// end of the door inside it: EndDoor unwinds through here) the name is
// removed only while it is still this door's file, so another door's live
// article keeps its name.
class ArticleWorkFile {
 public:
  ArticleWorkFile(FileOps& ops, std::string path) : ops_(ops), path_(std::move(path)) { Create(); }
  ~ArticleWorkFile() {
    struct stat st {};
    if (fd_ && ops_.Lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_)
      ops_.Unlink(path_.c_str());
  }
  ArticleWorkFile(const ArticleWorkFile&) = delete;
  ArticleWorkFile& operator=(const ArticleWorkFile&) = delete;

  // errno of the first failure to create or write the file, 0 while none.
  int error() const { return error_; }
  const std::string& path() const { return path_; }
  // One line, ended by CR LF, through a buffer: an article can be as long
  // as its section. After a failure nothing more is written.
  void Line(std::string_view line) {
    if (error_) return;
    buf_.append(line);
    buf_.append("\r\n");
    if (buf_.size() >= kFlushAt) Flush();
  }
  // Writes what is buffered and reads the whole article back from the
  // start of the file; null when writing or reading failed (error()).
  std::optional<TextFile> Finish() {
    Flush();
    if (error_) return std::nullopt;
    if (ops_.Seek(fd_.get(), 0, SEEK_SET) != 0) {
      error_ = errno;
      return std::nullopt;
    }
    auto text = TextFile::Read(fd_.get(), ops_);
    if (!text) {
      error_ = text.error();
      return std::nullopt;
    }
    return std::move(*text);
  }

 private:
  static constexpr size_t kFlushAt = 64 * 1024;
  static constexpr int kTries = 8;  // other doors of this node may be at the same step

  // A fresh file of the door's own: whatever stands at the name (a file
  // left by a door that was killed, another door's article, which it shows
  // from its own descriptor, or a link someone planted to have the article
  // written over another file) is removed first, and the file is created
  // exclusively and without following a link.
  void Create() {
    int err = EEXIST;
    for (int i = 0; i < kTries && err == EEXIST; ++i) {
      ops_.Unlink(path_.c_str());
      int fd;
      do {
        fd = ops_.Open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      } while (fd < 0 && errno == EINTR);
      if (fd >= 0) {
        fd_ = UniqueFd(fd, ops_);
        struct stat st {};
        if (ops_.Fstat(fd, &st) != 0) {
          error_ = errno;
          return;
        }
        dev_ = st.st_dev;
        ino_ = st.st_ino;
        return;
      }
      err = errno;
    }
    error_ = err;
  }
  void Flush() {
    std::string_view rest(buf_);
    while (!error_ && !rest.empty()) {
      ssize_t n = ops_.Write(fd_.get(), rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) error_ = n < 0 ? errno : ENOSPC;
      if (n > 0) rest.remove_prefix(static_cast<size_t>(n));
    }
    buf_.clear();
  }

  FileOps& ops_;
  std::string path_;
  UniqueFd fd_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  int error_ = 0;
  std::string buf_;
};

// The section file one visit reads: the descriptor the index was made
// from, which every article is cut from too, so that an article is never
// cut with offsets taken from another file. What the file was when it was
// indexed is kept, so that a new file at the name (the day's issue put in
// by rename) or the file rewritten in place is noticed.
struct IndexedSection {
  std::string path;
  UniqueFd fd;
  struct stat indexed {};
  std::vector<Heading> headings;
};

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Size and modification time: writing the file changes them. (Not the
// change time: a rename over the name changes that of the old file too.)
bool SameContent(const struct stat& a, const struct stat& b) {
  return SameFile(a, b) && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

IndexedSection IndexSection(FileOps& ops, int section) {
  IndexedSection s;
  s.path = FindFile("", TopicTable::files[static_cast<size_t>(section)]);
  auto opened = OpenForReading(s.path, Links::kFollow, ops);
  if (!opened) EndWithFileError(s.path, opened.error());
  s.fd = std::move(*opened);
  if (ops.Fstat(s.fd.get(), &s.indexed) != 0) EndWithFileError(s.path, errno);
  SectionReader reader(ops, s.fd.get());
  s.headings = IndexHeadings(reader);
  if (reader.error()) EndWithFileError(s.path, reader.error());
  return s;
}

// The open file has changed since it was indexed (rewritten in place).
bool Rewritten(FileOps& ops, const IndexedSection& s) {
  struct stat now {};
  return ops.Fstat(s.fd.get(), &now) != 0 || !SameContent(now, s.indexed);
}

// Another file stands at the name now. A name that has gone says nothing
// here; the article's own check ends the door for it.
bool Replaced(FileOps& ops, int section, const IndexedSection& s) {
  struct stat st {};
  std::string path = FindFile("", TopicTable::files[static_cast<size_t>(section)]);
  return ops.Stat(path.c_str(), &st) == 0 && !SameFile(st, s.indexed);
}

void ListTitle(Door& d, int section) {
  SendCoded(d, "@C@N");
  SendCoded(d, "@0E@  Articles available in: @0B@" +
                   std::string(TopicTable::titles[static_cast<size_t>(section)]) + "@N@N@0E@");
}

// The list fits the caller's screen with its title (a blank row, the title,
// a blank row) and, below it, a blank row and the prompt. A longer one
// stops at the foot of each screenful with the pages' own prompt, and the
// next screenful starts under the title again; NonStop lets the rest scroll.
void ListArticles(Door& d, int section, const std::vector<Heading>& headings) {
  ListTitle(d, section);
  PauseAnswer mode = PauseAnswer::kContinue;
  size_t onScreen = 0;
  for (size_t j = 1; j <= headings.size(); ++j) {
    size_t fit = static_cast<size_t>(CallerScreenSize(d).rows - 5);
    if (onScreen >= fit && mode != PauseAnswer::kNonStop) {
      mode = PausePrompt(d);
      if (mode == PauseAnswer::kStop) return;
      if (mode == PauseAnswer::kContinue) ListTitle(d, section);
      onScreen = 0;
    }
    SendCoded(d, "    [@0F@" + PadLeft(NumberText(static_cast<int64_t>(j)), ' ', 2) + "@0E@]@0B@ ");
    // Plain: a heading is the paper's text, never the door's colour codes.
    const std::string& h = headings[j - 1].text;
    SendPlain(d, Cut(std::string_view(h).substr(0, h.size() - 1), kListedHeadingMax));
    SendCoded(d, "@0E@@N");
    ++onScreen;
  }
}

// A disk too full for the work file costs the caller this article, not
// the call.
void NoRoomForArticle(Door& d, const ArticleWorkFile& work) {
  SysopLine(d, work.path() + " could not be written: " + std::strerror(work.error()) + ".");
  SendCoded(d, "@N@N@0C@No room on the disk to show this article.  @0B@Please report to sysop.@N");
  PressEnter(d);
}

void ShowArticle(Session& s, const IndexedSection& section, size_t number) {
  Door& d = s.door;
  ArticleWorkFile work(d.files(), d.call.nodeWorkPath + kArticleWorkFile);
  std::optional<TextFile> article;
  if (!work.error()) {
    SectionReader reader(d.files(), section.fd.get());
    ExtractArticle(reader, section.headings, number,
                   [&work](std::string_view line) { work.Line(line); });
    if (reader.error()) EndWithFileError(section.path, reader.error());
    article = work.Finish();
  }
  if (!article) {
    if (!DiskFull(work.error())) EndWithFileError(work.path(), work.error());
    NoRoomForArticle(d, work);
    return;
  }
  SendCoded(d, "@C@0E@");
  ShowTextFile(d, std::move(*article), true, false);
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
  FileOps& ops = d.files();
  IndexedSection file = IndexSection(ops, section);
  for (;;) {
    // A section put in anew while the caller reads is listed as it is now.
    if (Replaced(ops, section, file) || Rewritten(ops, file)) file = IndexSection(ops, section);
    ListArticles(d, section, file.headings);
    {
      PromptScope prompt(d.term);
      SendCoded(d, "@N@0E@  Enter Topic to read? ");
      DrawInputField(d, 2, ' ');
    }
    std::string answer = InputLine(d, "", 2);
    size_t number = static_cast<size_t>(TextToNumber(answer) & 0xFF);
    if (number >= 1 && number <= file.headings.size()) {
      // The article comes from the file the caller saw listed, which the
      // door holds open even when a new file has taken its name; a name that
      // has gone ends the door as a section that cannot be read does. Only
      // a file rewritten in place has lost the listed article: the list is
      // drawn again from what the file holds now.
      struct stat st {};
      if (ops.Stat(file.path.c_str(), &st) != 0) EndWithFileError(file.path, errno);
      if (!Rewritten(ops, file)) ShowArticle(s, file, number);
    }
    if (answer.empty()) return;
  }
}

}  // namespace quillan
