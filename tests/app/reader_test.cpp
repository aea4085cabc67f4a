// The article reader with a scripted caller: the list, the article on both
// screens, the answers, the work file's life, and the ways a read can end.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "app/reader.h"
#include "app/session.h"
#include "door/fake_platform.h"
#include "door/macros.h"
#include "support/dos_error.h"
#include "support/files.h"
#include "tests/common/temp_dir.h"

namespace quillan {
namespace {

using namespace tarnell;

const std::string kEsc = "\x1b";
const std::string kClear = "\f\x1b[2J\x1b[H";

std::string Crlf(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\r\n";
  return s;
}

size_t Count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

// A 30-character heading, for the centring.
const std::string kThirty = "THIRTY CHARACTERS OF HEADING!!";
static_assert(sizeof("THIRTY CHARACTERS OF HEADING!!") == 31);

std::string ThreeArticles() {
  return Crlf({"LEDGERLY INSURANCE", "   ", kThirty + ":", "first text", "", "more first", "   ",
               "A@0C@B MARKS THE SPOT:", "second text", "   ", "THE LAST ONE:", "third text",
               "the very last line"});
}

// A door directory (the current one while the rig lives) and a node
// directory, with one caller on the fake line.
struct Rig {
  qtest::TempDir root;
  FakeDoor f;
  Session s{f.door.platform};
  FakePort* line = nullptr;
  std::string oldCwd;
  std::string door;
  std::string node;
  int64_t next;

  explicit Rig(const std::string& nodeName = "node1") {
    door = root.Path("door");
    node = root.Path(nodeName);
    ::mkdir(door.c_str(), 0777);
    ::mkdir(node.c_str(), 0777);
    oldCwd = CurrentDirectory();
    EXPECT_EQ(::chdir(door.c_str()), 0);
    Door& d = s.door;
    d.term.localMode = false;
    d.port = std::move(*f.opener.Open(LineSettings{}));
    line = f.opener.opened;
    d.watch.callTimer = StartTimer(f.clock, 60 * 60);
    d.watch.reserveMinutes = 0;
    d.call.userName = "JOHN SMITH";
    d.call.nodeWorkPath = node + "/";
    SetStaticMacros(d);
    next = f.clock.MonotonicMs();
  }
  ~Rig() { EXPECT_EQ(::chdir(oldCwd.c_str()), 0); }

  void Section(const std::string& name, const std::string& bytes) {
    root.Write("door/" + name, bytes);
  }
  // The caller types each answer a second after the one before.
  void Answers(const std::vector<std::string>& answers) {
    for (const auto& a : answers) line->Feed(a, next += 1000);
  }
  bool WorkFileThere() const { return root.Exists(FileNameOf(node) + "/READFILE.TXT"); }
  // Runs the reader; the exit code when the door ended in it, else -1.
  int Read(int section) {
    try {
      ReadSection(s, section);
    } catch (const DoorExit& e) {
      return e.code;
    }
    return -1;
  }
  const std::string& Out() const { return line->Output(); }
};

TEST(ReadSection, ListsTheHeadingsPlain) {
  Rig r;
  r.Section("INSURE.LGR", ThreeArticles());
  r.Answers({"\r"});
  EXPECT_EQ(r.Read(5), -1);
  const std::string& out = r.Out();
  EXPECT_EQ(out.rfind(kClear + "\r\n" + kEsc + "[1;33;40m  Articles available in: " + kEsc +
                          "[1;36;40mInsurance\r\n\r\n",
                      0),
            0u)
      << out;
  auto item = [&](const char* n, const std::string& text) {
    return "    [" + kEsc + "[1;37;40m" + n + kEsc + "[1;33;40m]" + kEsc + "[1;36;40m " + text +
           kEsc + "[1;33;40m\r\n";
  };
  EXPECT_NE(
      out.find(item(" 1", kThirty) + item(" 2", "A@0C@B MARKS THE SPOT") +
               item(" 3", "THE LAST ONE") + "\r\n" + kEsc + "[1;33;40m  Enter Topic to read? "),
      std::string::npos)
      << out;
  // The answer field: two blanks in brackets.
  EXPECT_NE(out.find("\x1b[1;33m[\x1b[1;37m  \x1b[1;33m]\x1b[3D"), std::string::npos);
}

TEST(ReadSection, ShowsTheArticleCentredAndIndented) {
  Rig r;
  r.Section("INSURE.LGR", ThreeArticles());
  // The screen and the work file as they are when the Enter prompt goes out.
  bool workFileDuringPrompt = false;
  Screen sc;
  r.line->onWrite = [&](std::string_view bytes) {
    if (bytes.find("Press [") == std::string_view::npos) return;
    workFileDuringPrompt = r.WorkFileThere();
    sc = r.f.screen;
  };
  r.Answers({"1\r", "\r", "\r"});
  EXPECT_EQ(r.Read(5), -1);
  // The heading, light cyan, starts in column 26; an empty line follows it.
  ASSERT_EQ(sc.RowText(3, 1, 55), std::string(25, ' ') + kThirty);
  EXPECT_EQ(sc.At(3, 26).attr, 0x0B);
  EXPECT_EQ(sc.RowText(4).find_first_not_of(' '), std::string::npos);
  EXPECT_EQ(sc.RowText(5, 1, 17), "       first text");
  EXPECT_EQ(sc.At(5, 8).attr, 0x0E);
  EXPECT_EQ(sc.RowText(7, 1, 17), "       more first");
  // The article ends before the next heading; the arming line is its last.
  EXPECT_EQ(sc.RowText(8).find_first_not_of(' '), std::string::npos);
  EXPECT_EQ(sc.CursorRow(), 9);
  const std::string& out = r.Out();
  size_t article = out.find("\f", 3);
  size_t prompt = out.find("Press [", article);
  EXPECT_EQ(out.substr(article, prompt - article).find("MARKS THE SPOT"), std::string::npos);
  EXPECT_TRUE(workFileDuringPrompt);
  EXPECT_FALSE(r.WorkFileThere());
}

TEST(ReadSection, TheLastArticleRunsToTheLastLineAndAtCodesWork) {
  Rig r;
  r.Section("INSURE.LGR", ThreeArticles());
  r.Answers({"3\r", "\r", "2\r", "\r", "\r"});
  EXPECT_EQ(r.Read(5), -1);
  const std::string& out = r.Out();
  EXPECT_NE(out.find("       third text\r\n       the very last line\r\n"), std::string::npos);
  // In the article the heading passes through the @-code interpreter.
  EXPECT_NE(out.find("A" + kEsc + "[1;31;40mB MARKS THE SPOT"), std::string::npos);
}

TEST(ReadSection, AnswersTable) {
  struct Case {
    std::vector<std::string> answers;  // the last one is always the empty answer
    size_t lists;
    size_t articles;
  };
  const Case cases[] = {
      {{"0\r", "4\r", "x\r", "Q\r", "\r"}, 5, 0},
      {{"02\r", "\r", "+2\r", "\r", "\r"}, 3, 2},
      {{"  \r", "\r"}, 2, 0},  // blanks are an answer, not an empty line
      {{"\r"}, 1, 0},
  };
  for (const auto& c : cases) {
    Rig r;
    r.Section("INSURE.LGR", ThreeArticles());
    r.Answers(c.answers);
    EXPECT_EQ(r.Read(5), -1) << c.answers[0];
    EXPECT_EQ(Count(r.Out(), "Articles available in"), c.lists) << c.answers[0];
    EXPECT_EQ(Count(r.Out(), "second text"), c.articles) << c.answers[0];
  }
}

TEST(ReadSection, ASectionWithoutHeadings) {
  Rig r;
  r.Section("INSURE.LGR", Crlf({"just text:", "   ", "no heading here", "LATE:"}));
  r.Answers({"1\r", "\r"});
  bool workFileSeen = false;
  r.line->onWrite = [&](std::string_view) { workFileSeen = workFileSeen || r.WorkFileThere(); };
  EXPECT_EQ(r.Read(5), -1);
  EXPECT_EQ(Count(r.Out(), "Articles available in"), 2u);
  EXPECT_EQ(r.Out().find("    ["), std::string::npos);
  EXPECT_FALSE(workFileSeen);
}

TEST(ReadSection, ManyHeadingsAndALongOne) {
  std::vector<std::string> lines;
  const std::string longHeading = "A VERY LONG HEADING " + std::string(55, 'X') + ":";
  for (int i = 1; i <= 24; ++i) {
    lines.push_back("   ");
    lines.push_back(i == 22 ? longHeading : "STORY " + std::to_string(i) + ":");
    lines.push_back("body of " + std::to_string(i));
  }
  Rig r;
  r.Section("INSURE.LGR", Crlf(lines));
  // 24 headings on the 24 rows the call is taken to have: 19 fit under the
  // title, then the pages' pause (answered C), the title again and the rest.
  r.Answers({"C", "21\r", "\r", "C", "22\r", "\r", "C", "\r"});
  EXPECT_EQ(r.Read(5), -1);
  const std::string& out = r.Out();
  EXPECT_EQ(Count(out, "-Pause-"), 3u);
  EXPECT_EQ(Count(out, "Articles available in"), 6u);
  size_t pause = out.find("-Pause-");
  EXPECT_LT(out.find("19" + kEsc), pause);
  EXPECT_GT(out.find("20" + kEsc), out.find("Articles available in", pause));
  EXPECT_NE(out.find("[" + kEsc + "[1;37;40m24"), std::string::npos);
  EXPECT_NE(out.find("       body of 21\r\n"), std::string::npos);
  // Listed cut to the screen's width; shown whole with its own text.
  EXPECT_NE(out.find("A VERY LONG HEADING " + std::string(50, 'X') + kEsc), std::string::npos);
  EXPECT_NE(out.find("A VERY LONG HEADING " + std::string(55, 'X') + kEsc), std::string::npos);
  EXPECT_NE(out.find("       body of 22\r\n"), std::string::npos);
}

// Puts a new file at the section's name as the day's issue is put in: written
// elsewhere, then renamed over the old one.
void ReplaceByRename(Rig& r, const std::string& name, const std::string& bytes) {
  std::string fresh = r.root.Write("fresh.tmp", bytes);
  ASSERT_EQ(::rename(fresh.c_str(), (r.door + "/" + name).c_str()), 0);
}

TEST(ReadSection, ASectionReplacedAfterTheListShowsTheListedArticleWholeThenTheNewList) {
  Rig r;
  r.Section("INSURE.LGR", ThreeArticles());
  bool replaced = false;
  r.line->onWrite = [&](std::string_view bytes) {
    if (replaced || bytes.find("Enter Topic") == std::string_view::npos) return;
    replaced = true;
    // Longer than the old file, so that the old offsets would cut its middle.
    ReplaceByRename(r, "INSURE.LGR",
                    Crlf({"   ", "ANOTHER DAY:", std::string(70, 'o'), "other text", "   ",
                          "SECOND OF THE DAY:", "other second"}));
  };
  r.Answers({"1\r", "\r", "2\r", "\r", "\r"});
  EXPECT_EQ(r.Read(5), -1);
  const std::string& out = r.Out();
  size_t article = out.find(kThirty + kEsc, out.find("Enter Topic"));
  size_t prompt = out.find("Press [", article);
  ASSERT_NE(prompt, std::string::npos) << out;
  std::string first = out.substr(article, prompt - article);
  EXPECT_NE(first.find("       first text\r\n       \r\n       more first\r\n"), std::string::npos);
  EXPECT_EQ(first.find("other"), std::string::npos);
  // The list after it is the new file's, and its articles come from it.
  size_t list = out.find("Articles available in", prompt);
  EXPECT_NE(out.find("ANOTHER DAY" + kEsc, list), std::string::npos);
  EXPECT_NE(out.find("       other second\r\n", list), std::string::npos);
  EXPECT_EQ(out.find("MARKS THE SPOT", list), std::string::npos);
  EXPECT_FALSE(r.WorkFileThere());
}

TEST(ReadSection, ASectionRewrittenInPlaceAfterTheListIsListedAnewNotCut) {
  // The listed article's offsets no longer fit the file: no article is cut
  // from it; the list is drawn again from what it holds now.
  Rig r;
  r.Section("INSURE.LGR", ThreeArticles());
  bool rewritten = false;
  r.line->onWrite = [&](std::string_view bytes) {
    if (rewritten || bytes.find("Enter Topic") == std::string_view::npos) return;
    rewritten = true;
    r.Section("INSURE.LGR", Crlf({"   ", "ANOTHER DAY:", "other text"}));
  };
  r.Answers({"1\r", "\r"});
  EXPECT_EQ(r.Read(5), -1);
  const std::string& out = r.Out();
  EXPECT_EQ(Count(out, "Articles available in"), 2u);
  EXPECT_NE(out.find("ANOTHER DAY" + kEsc), std::string::npos) << out;
  EXPECT_EQ(out.find("Press ["), std::string::npos);
  EXPECT_EQ(out.find("other text"), std::string::npos);
  EXPECT_FALSE(r.WorkFileThere());
}

TEST(ReadSection, FilesThatCannotBeReadOrWrittenEndTheDoor) {
  {
    Rig r;  // the menu saw the file, but it is gone
    EXPECT_EQ(r.Read(5), DosErrorFromErrno(ENOENT));
  }
  {
    Rig r;  // deleted after the list was drawn
    r.Section("INSURE.LGR", ThreeArticles());
    r.line->onWrite = [&](std::string_view bytes) {
      if (bytes.find("Enter Topic") != std::string_view::npos) ::unlink("INSURE.LGR");
    };
    r.Answers({"1\r"});
    EXPECT_EQ(r.Read(5), 2);
    EXPECT_FALSE(r.WorkFileThere());
  }
  {
    Rig r;  // the node directory has gone
    r.Section("INSURE.LGR", ThreeArticles());
    ::rmdir(r.node.c_str());
    r.Answers({"1\r"});
    EXPECT_EQ(r.Read(5), DosErrorFromErrno(ENOENT));
  }
}

TEST(ReadSection, AFifoAsTheSectionIsAFileTheDoorMayNotRead) {
  Rig r;  // swapped for a FIFO after the menu looked: refused at once, no wait for a writer
  ASSERT_EQ(::mkfifo((r.door + "/INSURE.LGR").c_str(), 0600), 0);
  EXPECT_EQ(r.Read(5), DosErrorFromErrno(EACCES));
}

TEST(ReadSection, ALinkAtTheWorkFilesNameIsNeverWrittenThrough) {
  // A file elsewhere, a link to it, and a dangling link: the article goes
  // into a fresh file of the door's own; the target is not touched, and no
  // file is made where the dangling link points.
  for (bool dangling : {false, true}) {
    Rig r;
    r.Section("INSURE.LGR", ThreeArticles());
    std::string target = r.root.Path("precious");
    if (!dangling) r.root.Write("precious", "do not overwrite");
    ASSERT_EQ(::symlink(target.c_str(), (r.node + "/READFILE.TXT").c_str()), 0);
    std::string during;
    r.line->onWrite = [&](std::string_view bytes) {
      if (bytes.find("Press [") != std::string_view::npos)
        during = r.root.Read(FileNameOf(r.node) + "/READFILE.TXT");
    };
    r.Answers({"1\r", "\r", "\r"});
    EXPECT_EQ(r.Read(5), -1);
    EXPECT_NE(during.find("first text"), std::string::npos) << dangling;
    if (dangling)
      EXPECT_FALSE(r.root.Exists("precious"));
    else
      EXPECT_EQ(r.root.Read("precious"), "do not overwrite");
    struct stat st {};
    EXPECT_NE(::lstat((r.node + "/READFILE.TXT").c_str(), &st), 0);  // gone after the prompt
  }
}

// The node's disk as it fills up: creating the work file, or writing it,
// fails the way the kernel says so.
class FullNodeDisk final : public FileOps {
 public:
  int failCreate = 0;  // errno for creating READFILE.TXT, 0: it is made
  int failWrite = 0;   // errno for writing it
  int Open(const char* path, int flags, mode_t mode) override {
    bool work = FileNameOf(path) == "READFILE.TXT" && (flags & O_CREAT);
    if (work && failCreate) {
      errno = failCreate;
      return -1;
    }
    int fd = FileOps::Open(path, flags, mode);
    if (work) workFd_ = fd;
    return fd;
  }
  ssize_t Write(int fd, const void* buf, size_t n) override {
    if (fd == workFd_ && failWrite) {
      errno = failWrite;
      return -1;
    }
    return FileOps::Write(fd, buf, n);
  }

 private:
  int workFd_ = -1;
};

TEST(ReadSection, AFullDiskCostsTheArticleNotTheCall) {
  // The caller is told, the sysop hears why, nothing is left in the node
  // directory and the list comes back; another write error still ends the
  // door with its DOS error number.
  struct Case {
    const char* what;
    int create, write;
    int exitCode;
  };
  const Case cases[] = {
      {"no room to create the file", ENOSPC, 0, -1},
      {"no room to write it", 0, ENOSPC, -1},
      {"over the quota", 0, EDQUOT, -1},
      {"a failing disk", 0, EIO, 31},
  };
  for (const Case& c : cases) {
    Rig r;
    FullNodeDisk disk;
    disk.failCreate = c.create;
    disk.failWrite = c.write;
    r.s.door.platform.files = &disk;
    std::string sysop;
    r.s.door.platform.sysopLog = [&sysop](std::string_view line) {
      sysop.append(line).append("\n");
    };
    r.Section("INSURE.LGR", ThreeArticles());
    r.Answers({"1\r", "\r", "\r"});
    EXPECT_EQ(r.Read(5), c.exitCode) << c.what;
    EXPECT_FALSE(r.WorkFileThere()) << c.what;
    if (c.exitCode >= 0) continue;
    const std::string& out = r.Out();
    size_t told = out.find("No room on the disk to show this article.");
    ASSERT_NE(told, std::string::npos) << c.what << out;
    EXPECT_NE(out.find("Press [", told), std::string::npos) << c.what;
    EXPECT_NE(out.find("Articles available in", told), std::string::npos) << c.what;
    EXPECT_EQ(out.find("first text"), std::string::npos) << c.what;
    EXPECT_NE(sysop.find("/READFILE.TXT could not be written: " +
                         std::string(strerror(c.create + c.write))),
              std::string::npos)
        << sysop;
  }
}

std::string LongArticle() {
  std::vector<std::string> lines = {"   ", "LONG STORY:"};
  for (int i = 1; i <= 59; ++i) lines.push_back("row " + std::to_string(i));
  return Crlf(lines);
}

TEST(ReadSection, TheWorkFileGoesWhenTheDoorEndsMidPage) {
  struct Case {
    const char* what;
    bool hangUp;
  };
  for (const Case& c : {Case{"hang-up at the pause", true}, Case{"time up at the pause", false}}) {
    Rig r;
    r.Section("INSURE.LGR", LongArticle());
    r.Answers({"1\r"});
    bool pausedWithWorkFile = false;
    r.line->onWrite = [&](std::string_view bytes) {
      if (bytes.find("-Pause-") != std::string_view::npos) pausedWithWorkFile = r.WorkFileThere();
    };
    if (c.hangUp)
      r.line->HangUp(r.next + 5000);
    else
      r.s.door.watch.callTimer = StartTimer(r.f.clock, 90);
    EXPECT_EQ(r.Read(5), 0) << c.what;
    EXPECT_TRUE(pausedWithWorkFile) << c.what;
    EXPECT_FALSE(r.WorkFileThere()) << c.what;
    // The heading and its empty line take two of the page's 22 rows.
    EXPECT_NE(r.Out().find("row 20\r\n"), std::string::npos) << c.what;
    EXPECT_EQ(r.Out().find("row 21\r\n"), std::string::npos) << c.what;
  }
}

TEST(ReadSection, TwoNodesReadingAtOnceKeepTheirOwnWorkFiles) {
  Rig a("node1");
  a.Section("INSURE.LGR", LongArticle());
  a.Section("BANKING.LGR", Crlf({"   ", "BANK NEWS:", "bank text"}));
  Rig b("node2");  // reads the same door directory, from a node of its own
  ASSERT_EQ(::chdir(a.door.c_str()), 0);
  b.s.door.call.nodeWorkPath = a.root.Path("node2") + "/";
  ::mkdir(a.root.Path("node2").c_str(), 0777);

  // Node 1 is at its first pause when node 2 reads a whole article.
  std::string bWorkFile;
  bool aKeptItsFile = false;
  a.line->onWrite = [&](std::string_view bytes) {
    if (bytes.find("-Pause-") == std::string_view::npos || !bWorkFile.empty()) return;
    b.line->onWrite = [&](std::string_view out) {
      if (out.find("Press [") != std::string_view::npos)
        bWorkFile = a.root.Read("node2/READFILE.TXT");
    };
    b.Answers({"1\r", "\r", "\r"});
    EXPECT_EQ(b.Read(2), -1);
    aKeptItsFile = a.root.Read("node1/READFILE.TXT").find("row 59") != std::string::npos;
  };
  a.Answers({"1\r", "N", "\r", "\r"});
  EXPECT_EQ(a.Read(5), -1);
  EXPECT_NE(bWorkFile.find("bank text"), std::string::npos) << bWorkFile;
  EXPECT_EQ(bWorkFile.find("row"), std::string::npos);
  EXPECT_TRUE(aKeptItsFile);
  EXPECT_NE(a.Out().find("row 59\r\n"), std::string::npos);
  EXPECT_FALSE(a.root.Exists("node1/READFILE.TXT"));
  EXPECT_FALSE(a.root.Exists("node2/READFILE.TXT"));
}

}  // namespace
}  // namespace quillan
