#include "fetch/fetch_run.h"

#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app/topics.h"
#include "fetch/article_writer.h"
#include "fetch/feed_list.h"
#include "fetch/feed_parser.h"
#include "fetch/feed_state.h"
#include "fetch/full_text.h"
#include "fetch/item_selection.h"
#include "fetch/section_files.h"
#include "support/files.h"
#include "support/unique_fd.h"

#ifndef QUILLAN_PROJECT_VERSION
#define QUILLAN_PROJECT_VERSION "?"
#endif

namespace quillan {
namespace {

constexpr size_t kFeedListMax = 1024 * 1024;
constexpr size_t kStateMax = 64 * 1024 * 1024;
constexpr const char* kListName = "QUILLAN.FEEDS";

// One feed of the run, however many sections name it.
struct Job {
  std::string written;  // as the feed list gives it
  FeedLocation location;
  std::vector<int> sections;
  std::unique_ptr<FeedParser> parser;
  bool ok = false;
  std::vector<FeedItem> items;
  std::optional<FeedMemo> memo;  // what the state keeps for it after this run
};

std::string Stem(int section) {
  std::string_view file = TopicTable::files[static_cast<size_t>(section)];
  return std::string(file.substr(0, file.find('.')));
}

// The whole of a file read as the door reads its own (regular files only),
// up to max bytes; nullopt and errno in err when it cannot be.
std::optional<std::string> ReadSmallFile(const std::string& path, size_t max, int& err,
                                         tarnell::UniqueFd* keep = nullptr) {
  tarnell::UniqueFd fd = tarnell::OpenForReading(path, err);
  if (!fd) return std::nullopt;
  auto bytes = tarnell::ReadAtMost(fd.get(), max, err);
  if (bytes && bytes->size() > max) {
    err = EFBIG;
    return std::nullopt;
  }
  if (bytes && keep) *keep = std::move(fd);
  return bytes;
}

class Run {
 public:
  Run(const FetchOptions& o, std::FILE* out, std::FILE* err) : o_(o), out_(out), err_(err) {
    dir_ = o.doorDir.empty() ? "./" : o.doorDir;
    if (dir_.back() != '/') dir_ += '/';
  }
  int Go();

 private:
  void Problem(const std::string& line) {
    std::fprintf(err_, "quillan fetch: %s\n", line.c_str());
    std::fflush(err_);
  }
  void Progress(const std::string& line) {
    if (o_.quiet) return;
    std::fprintf(out_, "%s\n", line.c_str());
    std::fflush(out_);
  }
  std::optional<FeedList> ReadList();
  void LoadState(bool pages);
  void MakeJobs(const FeedList& list);
  bool FetchJobs();
  void Finished(Job& job, const FetchOutcome& outcome, const FeedMemo* old);
  std::vector<const std::vector<FeedItem>*> FeedsOf(const SectionFeeds& s);
  bool FetchPages(const FeedList& list);
  void UseFullText(const SectionFeeds& s, std::vector<FeedItem>& items);
  // The number of sections kept as they were.
  size_t WriteSections(const FeedList& list);
  bool Signalled() const;
  void SaveState();
  std::string SectionNames(const Job& job) const;

  const FetchOptions& o_;
  std::FILE* out_;
  std::FILE* err_;
  std::string dir_;
  std::string listPath_;
  tarnell::UniqueFd lock_;
  FeedState state_;
  std::vector<Job> jobs_;
  std::map<std::string, size_t> jobOf_;  // location -> index in jobs_
  std::unique_ptr<IssueScratch> scratch_;
  int64_t now_ = 0;
  PageState lastPages_;  // as the state file kept them
  bool hadPages_ = false;
  std::optional<FullText> fullText_;  // when a section takes whole stories
  bool cutShort_ = false;             // a text the HTML reader could not read whole
};

std::optional<FeedList> Run::ReadList() {
  listPath_ = tarnell::FindFile(dir_, kListName);
  int err = 0;
  auto text = ReadSmallFile(listPath_, kFeedListMax, err, &lock_);
  if (!text) {
    if (err == ENOENT)
      Problem("no " + std::string(kListName) + " in " + dir_ +
              ": the feed list says which feeds make which section (see the sysop guide)");
    else if (err == EFBIG)
      Problem(listPath_ + " is larger than " + SizeText(kFeedListMax) + ": no feed list");
    else
      Problem("cannot read " + listPath_ + ": " + std::strerror(err));
    return std::nullopt;
  }
  FeedList list = ParseFeedList(*text, listPath_);
  for (const std::string& e : list.errors) Problem(e);
  if (!list.errors.empty()) return std::nullopt;
  return list;
}

void Run::LoadState(bool pages) {
  std::string path = listPath_ + ".state";
  int err = 0;
  auto text = ReadSmallFile(path, kStateMax, err);
  if (!text) {
    if (err != ENOENT)
      Problem("cannot read " + path + " (" + std::strerror(err) + "): every feed is fetched anew");
    return;
  }
  std::string why;
  if (auto s = ParseState(*text, why)) {
    state_ = std::move(*s);
    if (pages) lastPages_ = ParsePageState(*text);
    hadPages_ = !lastPages_.empty();
  } else {
    Problem(path + " is no state file (" + why + "): every feed is fetched anew");
  }
}

void Run::MakeJobs(const FeedList& list) {
  for (const SectionFeeds& s : list.sections) {
    for (const std::string& feed : s.feeds) {
      FeedLocation where = LocateFeed(feed, dir_);
      auto [it, fresh] = jobOf_.emplace(where.where, jobs_.size());
      if (fresh) {
        Job job;
        job.written = feed;
        job.location = where;
        job.parser = std::make_unique<FeedParser>(kMaxArticles);
        jobs_.push_back(std::move(job));
      }
      std::vector<int>& sections = jobs_[it->second].sections;
      if (sections.empty() || sections.back() != s.section) sections.push_back(s.section);
    }
  }
}

std::string Run::SectionNames(const Job& job) const {
  std::string names;
  for (int s : job.sections) {
    if (!names.empty()) names += ',';
    names += Stem(s);
  }
  return names;
}

void Run::Finished(Job& job, const FetchOutcome& outcome, const FeedMemo* old) {
  std::string error = outcome.error;
  bool notModified = outcome.kind == FetchOutcome::Kind::kNotModified;
  if (outcome.kind == FetchOutcome::Kind::kBody || outcome.stoppedByReader) {
    ParsedFeed feed = job.parser->Finish();
    if (feed.error.empty() && !outcome.stoppedByReader) {
      job.ok = true;
      job.items = std::move(feed.items);
      for (const std::string& w : feed.warnings) Problem(job.written + ": " + w);
      if (!feed.warnings.empty()) cutShort_ = true;
    } else {
      error = feed.error.empty() ? "unreadable" : feed.error;
    }
  } else if (notModified) {
    if (old) {
      job.ok = true;
      job.items = old->items;
    } else {
      error = "304 Not Modified, but no copy of it is kept";
    }
  }
  job.parser.reset();
  if (!job.location.local) {
    if (job.ok) {
      FeedMemo memo{outcome.etag, outcome.lastModified, job.items};
      // A 304 need not repeat the validators.
      if (notModified && old && memo.etag.empty()) memo.etag = old->etag;
      if (notModified && old && memo.lastModified.empty()) memo.lastModified = old->lastModified;
      job.memo = std::move(memo);
    } else if (old) {
      job.memo = *old;  // the last good fetch stays for the next run
    }
  }
  if (!job.ok) {
    Problem(job.written + ": " + error);
    return;
  }
  char line[96];
  std::snprintf(line, sizeof line, "%-13s %3zu items %6.1f s  ", SectionNames(job).c_str(),
                job.items.size(), static_cast<double>(outcome.ms) / 1000.0);
  Progress(line + job.written + (notModified ? "  (not modified)" : ""));
}

bool Run::FetchJobs() {
  std::vector<FetchRequest> requests;
  std::vector<size_t> jobOfRequest;
  for (size_t i = 0; i < jobs_.size(); ++i) {
    Job& job = jobs_[i];
    if (job.location.local) {
      FetchOutcome o = ReadLocalFeed(job.location.where, o_.limits.maxBytes,
                                     [&job](std::string_view b) { return job.parser->Push(b); });
      Finished(job, o, nullptr);
      continue;
    }
    FetchRequest r;
    r.url = job.location.where;
    // Validators only with the items they stand for.
    if (auto it = state_.find(r.url); it != state_.end()) {
      r.etag = it->second.etag;
      r.lastModified = it->second.lastModified;
    }
    r.body = [&job](std::string_view b) { return job.parser->Push(b); };
    r.contentType = [&job](std::string_view type) { job.parser->SetCharset(CharsetOf(type)); };
    requests.push_back(std::move(r));
    jobOfRequest.push_back(i);
  }
  return FetchAll(requests, o_.limits, o_.wakeFd, [&](size_t r, const FetchOutcome& outcome) {
    Job& job = jobs_[jobOfRequest[r]];
    auto it = state_.find(job.location.where);
    Finished(job, outcome, it == state_.end() ? nullptr : &it->second);
  });
}

bool Run::Signalled() const {
  pollfd p{o_.wakeFd, POLLIN, 0};
  return o_.wakeFd >= 0 && poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

std::vector<const std::vector<FeedItem>*> Run::FeedsOf(const SectionFeeds& s) {
  std::vector<const std::vector<FeedItem>*> feeds;
  for (const std::string& feed : s.feeds) {
    const Job& job = jobs_[jobOf_[LocateFeed(feed, dir_).where]];
    if (job.ok) feeds.push_back(&job.items);
  }
  return feeds;
}

// The pages of the items that full-text sections will print, all fetched
// at once before any section is written.
bool Run::FetchPages(const FeedList& list) {
  for (const SectionFeeds& s : list.sections) {
    if (!s.fullText) continue;
    if (!fullText_) fullText_.emplace(std::move(lastPages_));
    auto feeds = FeedsOf(s);
    if (feeds.empty()) continue;
    for (const FeedItem& item : SelectItems(feeds, s.articles, s.maxAgeDays, now_))
      fullText_->Want(item);
  }
  return !fullText_ || fullText_->Fetch(o_.limits, o_.wakeFd);
}

void Run::UseFullText(const SectionFeeds& s, std::vector<FeedItem>& items) {
  size_t whole = 0, notModified = 0, failed = 0;
  std::string why;
  for (FeedItem& item : items) {
    FullText::Use use = fullText_->Apply(item);
    whole += use == FullText::Use::kStory;
    notModified += fullText_->NotModified(item);
    if (use == FullText::Use::kFailed && failed++ == 0) why = fullText_->Error(item);
  }
  char line[64];
  std::snprintf(line, sizeof line, "%-13s %3zu of %zu ", Stem(s.section).c_str(), whole,
                items.size());
  std::string text = line;
  text += items.size() == 1 ? "story" : "stories";
  text += " whole from their pages";
  if (notModified) text += ", " + std::to_string(notModified) + " not modified";
  if (failed) text += ", " + std::to_string(failed) + " failed (" + why + ")";
  Progress(text);
}

size_t Run::WriteSections(const FeedList& list) {
  size_t keptCount = 0;
  std::string scratchError;
  for (const SectionFeeds& s : list.sections) {
    std::string file(TopicTable::files[static_cast<size_t>(s.section)]);
    std::vector<const std::vector<FeedItem>*> feeds = FeedsOf(s);
    std::string kept;
    std::vector<FeedItem> items;
    if (Signalled()) {
      kept = "stopped by a signal";
    } else if (feeds.empty()) {
      kept = "none of its feeds could be read";
    } else {
      items = SelectItems(feeds, s.articles, s.maxAgeDays, now_);
      if (s.fullText && !items.empty()) UseFullText(s, items);
      if (items.empty())
        kept = s.maxAgeDays
                   ? "its feeds hold no items of the last " + std::to_string(s.maxAgeDays) + " days"
                   : "its feeds hold no items";
    }
    if (kept.empty() && !scratch_ && scratchError.empty())
      scratch_ = IssueScratch::Make(dir_, scratchError);
    if (kept.empty() && !scratch_) kept = scratchError;
    if (kept.empty()) {
      size_t width = s.section >= 17 ? kPageWidth : kArticleWidth;
      kept = scratch_->Replace(tarnell::FindFile(dir_, file), WriteSection(items, width));
    }
    if (!kept.empty()) {
      Problem(file + " kept as it was: " + kept);
      ++keptCount;
    }
  }
  return keptCount;
}

void Run::SaveState() {
  FeedState next;
  for (const Job& job : jobs_)
    if (job.memo) next[job.location.where] = *job.memo;
  PageState pages = fullText_ ? fullText_->Kept() : PageState();
  if (next.empty() && state_.empty() && pages.empty() && !hadPages_) return;
  std::string why;
  if (!scratch_) scratch_ = IssueScratch::Make(dir_, why);
  if (scratch_)
    why = scratch_->Replace(listPath_ + ".state", StateText(next) + PageStateText(pages));
  if (!why.empty()) Problem("the state file is not kept: " + why);
}

int Run::Go() {
  std::optional<FeedList> list = ReadList();
  if (!list) return 2;
  // One run at a time in a door directory: the feed list is the lock.
  if (flock(lock_.get(), LOCK_EX | LOCK_NB) != 0) {
    Problem("another quillan fetch is at work in " + dir_ + "; nothing done");
    return 1;
  }
  RemoveLeftScratch(dir_);
  bool fullText = std::any_of(list->sections.begin(), list->sections.end(),
                              [](const SectionFeeds& s) { return s.fullText; });
  LoadState(fullText);
  MakeJobs(*list);
  now_ = std::time(nullptr);
  if (!FetchJobs() || !FetchPages(*list)) {
    Problem("stopped by a signal: every section is kept as it was");
    return 1;
  }
  size_t kept = WriteSections(*list);
  SaveState();
  scratch_.reset();
  size_t rebuilt = list->sections.size() - kept;
  Progress(std::to_string(rebuilt) + (rebuilt == 1 ? " section" : " sections") + " rebuilt, " +
           std::to_string(kept) + " kept as " + (kept == 1 ? "it was." : "they were."));
  return kept == 0 && !cutShort_ ? 0 : 1;
}

}  // namespace

std::string FetchUserAgent() {
  return "Quillan/" QUILLAN_PROJECT_VERSION " (quillan fetch; BBS news door)";
}

int RunFetch(const FetchOptions& options, std::FILE* out, std::FILE* err) {
  Run run(options, out, err);
  return run.Go();
}

}  // namespace quillan
