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
#include "fetch/feed_discovery.h"
#include "fetch/feed_list.h"
#include "fetch/feed_parser.h"
#include "fetch/feed_state.h"
#include "fetch/full_text.h"
#include "fetch/item_selection.h"
#include "fetch/section_files.h"
#include "support/files.h"
#include "support/unique_fd.h"

#ifndef QUILLAN_PROJECT_VERSION
// A build that defines no version still compiles and calls itself Quillan/? in the User-Agent.
#define QUILLAN_PROJECT_VERSION "?"
#endif

namespace quillan {
namespace {

constexpr size_t kFeedListMax = 1024 * 1024;
constexpr size_t kStateMax = 64 * 1024 * 1024;
constexpr const char* kListName = "QUILLAN.FEEDS";
// The first bytes of an answer that tell a web page from a feed.
constexpr size_t kSniffBytes = 512;

// One feed of the run, however many sections name it.
struct Job {
  std::string written;  // as the feed list gives it
  FeedLocation location;
  std::vector<int> sections;
  std::unique_ptr<FeedParser> parser;
  bool parsing = true;  // the parser still takes the body
  // The answer's first bytes while they may be a web page's, then (up to
  // kPageHeadMax) the page's head, where it names its feed.
  bool sniffing = true;
  std::string page;
  std::string foundFeed;  // the feed a page named, asked in its place
  bool ok = false;        // read in this run
  bool failed = false;
  bool notModified = false;
  bool standIn = false;        // its items are the last good fetch's
  int64_t notAskedBefore = 0;  // its server asked not to be asked before then
  int64_t ms = 0;
  std::vector<FeedItem> items;
  std::vector<bool> used;        // which of them a section took
  std::optional<FeedMemo> memo;  // what the state keeps for it after this run

  // The next bytes of the answer: false when nothing more is wanted.
  bool Take(std::string_view bytes) {
    if (parsing && !parser->Push(bytes)) parsing = false;
    if (!sniffing) return parsing;
    size_t before = page.size();
    page.append(bytes.substr(0, kPageHeadMax - before));
    if (page.size() >= kSniffBytes && !LooksLikeWebPage(page)) {
      sniffing = false;
      page = std::string();
    } else if (page.size() >= kPageHeadMax ||
               (page.size() >= kSniffBytes &&
                PastPageHead(std::string_view(page).substr(before > 6 ? before - 6 : 0)))) {
      sniffing = false;  // the head is all there is to read
    }
    return parsing || sniffing;
  }
};

// A name without a dot comes back whole, as find then gives npos.
std::string Stem(int section) {
  std::string_view file = TopicTable::files[static_cast<size_t>(section)];
  return std::string(file.substr(0, file.find('.')));
}

// The whole of a file read as the door reads its own (regular files only),
// up to max bytes, or the errno it cannot be read with.
tarnell::Result<std::string, int> ReadSmallFile(const std::string& path, size_t max,
                                                tarnell::UniqueFd* keep = nullptr) {
  auto opened = tarnell::OpenForReading(path);
  if (!opened) return tarnell::Failed(opened.error());
  tarnell::UniqueFd fd = std::move(*opened);
  auto bytes = tarnell::ReadAtMost(fd.get(), max);
  if (bytes && bytes->size() > max) return tarnell::Failed(EFBIG);
  if (bytes && keep) *keep = std::move(fd);
  return bytes;
}

class Run {
 public:
  Run(const FetchOptions& o, std::FILE* out, std::FILE* err) : o_(o), out_(out), err_(err) {
    // From here on dir_ ends in a slash, so names can be appended to it directly: an empty doorDir
    // gives ./ and /srv/door gives /srv/door/.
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
  // The feeds asked in two rounds: those of the list, then those that the
  // web pages given in their place name. False when a signal stopped it.
  bool FetchJobs();
  bool FetchRound(bool pagesNamed);
  const FeedMemo* OldMemo(const Job& job) const;
  void Finished(Job& job, const FetchOutcome& outcome, const FeedMemo* old);
  bool FollowPage(Job& job, const FetchOutcome& outcome, std::string& error);
  void Remember(Job& job, const FetchOutcome& outcome, const FeedMemo* old);
  void Failed(Job& job, const std::string& error, const FetchOutcome& outcome, const FeedMemo* old);
  void NotAsked(Job& job, const FeedMemo& memo);
  void ReportFeeds();
  // The items of a section's feeds that were read or stand in, and the job
  // of each where `sources` is given.
  std::vector<const std::vector<FeedItem>*> FeedsOf(const SectionFeeds& s,
                                                    std::vector<Job*>* sources = nullptr);
  bool FetchPages(const FeedList& list);
  void UseFullText(const SectionFeeds& s, std::vector<FeedItem>& items);
  // The items a section's feeds give it (and which of the feeds' they are),
  // or why it is kept as it was.
  struct Chosen {
    std::vector<ChosenItem> picks;
    std::vector<FeedItem> items;
  };
  tarnell::Result<Chosen> Choose(const SectionFeeds& s,
                                 const std::vector<const std::vector<FeedItem>*>& feeds);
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
  auto text = ReadSmallFile(listPath_, kFeedListMax, &lock_);
  if (!text) {
    int err = text.error();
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
  auto text = ReadSmallFile(path, kStateMax);
  if (!text) {
    int err = text.error();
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
        job.parser = std::make_unique<FeedParser>(kMaxArticles, where.local ? "" : where.where);
        job.sniffing = !where.local;  // a page names feeds on the web only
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

const FeedMemo* Run::OldMemo(const Job& job) const {
  if (job.location.local) return nullptr;
  auto it = state_.find(job.location.where);
  return it == state_.end() ? nullptr : &it->second;
}

void Run::Finished(Job& job, const FetchOutcome& outcome, const FeedMemo* old) {
  std::string error = outcome.error;
  job.ms += outcome.ms;
  job.notModified = outcome.kind == FetchOutcome::Kind::kNotModified;
  if (outcome.kind == FetchOutcome::Kind::kBody || outcome.stoppedByReader) {
    ParsedFeed feed = job.parser->Finish();
    if (feed.error.empty() && !outcome.stoppedByReader) {
      job.ok = true;
      job.items = std::move(feed.items);
      for (const std::string& w : feed.warnings) Problem(job.written + ": " + w);
      if (!feed.warnings.empty()) cutShort_ = true;
    } else {
      error = feed.error.empty() ? "unreadable" : feed.error;
      if (FollowPage(job, outcome, error)) return;  // asked again in the next round
    }
  } else if (job.notModified) {
    if (old) {
      job.ok = true;
      job.items = old->items;
    } else {
      error = "304 Not Modified, but no copy of it is kept";
    }
  }
  job.parser.reset();
  job.page = std::string();
  Remember(job, outcome, old);
  if (!job.ok) Failed(job, error, outcome, old);
}

// A web page where a feed was expected: the feed it names is asked in the
// next round, once (a page it leads to is not followed again).
bool Run::FollowPage(Job& job, const FetchOutcome& outcome, std::string& error) {
  if (job.location.local || !job.foundFeed.empty() || !LooksLikeWebPage(job.page)) return false;
  std::string page = outcome.url.empty() ? job.location.where : outcome.url;
  std::string feed = FeedNamedByPage(job.page, page);
  job.page = std::string();
  if (feed.empty() || feed == job.location.where || feed == page) {
    error =
        "a web page, not a feed, and it names no feed (no <link rel=\"alternate\" "
        "type=\"application/rss+xml\"> or application/atom+xml)";
    return false;
  }
  job.foundFeed = feed;
  job.parser = std::make_unique<FeedParser>(kMaxArticles, feed);
  job.parsing = true;
  job.sniffing = false;
  return true;
}

// What the state keeps of the feed for the next run: the last good items
// (with the validators that stand for them, unless they came by way of a
// page), and how long its server asked to be left alone.
void Run::Remember(Job& job, const FetchOutcome& outcome, const FeedMemo* old) {
  if (job.location.local) return;
  if (job.ok) {
    FeedMemo memo;
    if (job.foundFeed.empty()) {
      memo.etag = outcome.etag;
      memo.lastModified = outcome.lastModified;
      // A 304 need not repeat the validators.
      if (job.notModified && old && memo.etag.empty()) memo.etag = old->etag;
      if (job.notModified && old && memo.lastModified.empty())
        memo.lastModified = old->lastModified;
    }
    memo.items = job.items;
    memo.fetchedAt = now_;
    job.memo = std::move(memo);
    return;
  }
  FeedMemo memo = old ? *old : FeedMemo{};
  memo.retryAfter = outcome.retryAfter;
  if (old || memo.retryAfter) job.memo = std::move(memo);
}

std::string StandingIn(const FeedMemo& memo) {
  return "its last good items" + (memo.fetchedAt ? " (of " + DateText(memo.fetchedAt) + ")" : "") +
         " stand in";
}

void Run::Failed(Job& job, const std::string& error, const FetchOutcome& outcome,
                 const FeedMemo* old) {
  job.failed = true;
  std::string line = job.written;
  if (!job.foundFeed.empty()) line += " (the feed its page names, " + job.foundFeed + ")";
  line += ": " + error;
  if (outcome.retryAfter)
    line += "; as its server asks, not asked again before " + DateText(outcome.retryAfter);
  if (old && !old->items.empty()) {
    job.items = old->items;
    job.standIn = true;
    line += "; " + StandingIn(*old);
  }
  Problem(line);
}

// A feed whose server asked not to be asked yet: its last good items stand
// in, and the state keeps them and the time as they were.
void Run::NotAsked(Job& job, const FeedMemo& memo) {
  job.notAskedBefore = memo.retryAfter;
  job.memo = memo;
  job.items = memo.items;
  job.standIn = !memo.items.empty();
  job.parser.reset();
}

// A line per feed, once the sections are made: the items the sections took
// from it, its time, its address, and what stood in for it.
void Run::ReportFeeds() {
  for (const Job& job : jobs_) {
    size_t used = static_cast<size_t>(std::count(job.used.begin(), job.used.end(), true));
    char line[96];
    std::snprintf(line, sizeof line, "%-13s %3zu %-5s %6.1f s  ", SectionNames(job).c_str(), used,
                  used == 1 ? "item" : "items", static_cast<double>(job.ms) / 1000.0);
    std::string note;
    if (job.notAskedBefore)
      note = "not asked before " + DateText(job.notAskedBefore) + ", as its server asked" +
             (job.standIn ? "; its last good items stand in" : "");
    else if (job.failed)
      note = job.standIn ? "failed; its last good items stand in" : "failed";
    else if (!job.foundFeed.empty())
      note = "a web page; read the feed it names, " + job.foundFeed +
             ", which is the address to put in " + kListName;
    else if (job.notModified)
      note = "not modified";
    Progress(line + job.written + (note.empty() ? "" : "  (" + note + ")"));
  }
}

bool Run::FetchJobs() {
  return FetchRound(false) && FetchRound(true);
}

bool Run::FetchRound(bool pagesNamed) {
  std::vector<FetchRequest> requests;
  std::vector<size_t> jobOfRequest;
  for (size_t i = 0; i < jobs_.size(); ++i) {
    Job& job = jobs_[i];
    FetchRequest r;
    if (pagesNamed) {
      if (job.foundFeed.empty() || job.ok || job.failed) continue;
      r.url = job.foundFeed;  // asked plainly: the state keeps no validators for it
    } else if (job.location.local) {
      FetchOutcome o = ReadLocalFeed(job.location.where, o_.limits.maxBytes,
                                     [&job](std::string_view b) { return job.Take(b); });
      Finished(job, o, nullptr);
      continue;
    } else {
      const FeedMemo* old = OldMemo(job);
      if (old && old->retryAfter > now_) {
        NotAsked(job, *old);
        continue;
      }
      r.url = job.location.where;
      // Validators only with the items they stand for.
      if (old) {
        r.etag = old->etag;
        r.lastModified = old->lastModified;
      }
    }
    r.body = [&job](std::string_view b) { return job.Take(b); };
    r.contentType = [&job](std::string_view type) {
      if (job.parser) job.parser->SetCharset(CharsetOf(type));
    };
    requests.push_back(std::move(r));
    jobOfRequest.push_back(i);
  }
  if (requests.empty()) return true;
  return FetchAll(requests, o_.limits, o_.wakeFd, [&](size_t r, const FetchOutcome& outcome) {
    Job& job = jobs_[jobOfRequest[r]];
    Finished(job, outcome, OldMemo(job));
  });
}

bool Run::Signalled() const {
  // The timeout of 0 makes this a glance that never waits. Nothing is read from the descriptor, so
  // it stays readable for the check at the next section.
  pollfd p{o_.wakeFd, POLLIN, 0};
  return o_.wakeFd >= 0 && poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

std::vector<const std::vector<FeedItem>*> Run::FeedsOf(const SectionFeeds& s,
                                                       std::vector<Job*>* sources) {
  std::vector<const std::vector<FeedItem>*> feeds;
  for (const std::string& feed : s.feeds) {
    Job& job = jobs_[jobOf_[LocateFeed(feed, dir_).where]];
    if (!job.ok && !job.standIn) continue;
    feeds.push_back(&job.items);
    if (sources) sources->push_back(&job);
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
  text += items.size() == 1 ? "story whole from its page" : "stories whole from their pages";
  if (notModified) text += ", " + std::to_string(notModified) + " not modified";
  if (failed) text += ", " + std::to_string(failed) + " failed (" + why + ")";
  Progress(text);
}

tarnell::Result<Run::Chosen> Run::Choose(const SectionFeeds& s,
                                         const std::vector<const std::vector<FeedItem>*>& feeds) {
  if (Signalled()) return tarnell::Failed("stopped by a signal");
  if (feeds.empty()) return tarnell::Failed("none of its feeds could be read");
  Chosen chosen;
  chosen.picks = ChooseItems(feeds, s.articles, s.maxAgeDays, now_);
  for (const ChosenItem& c : chosen.picks) chosen.items.push_back((*feeds[c.feed])[c.item]);
  if (s.fullText && !chosen.items.empty()) UseFullText(s, chosen.items);
  if (chosen.items.empty())
    return tarnell::Failed(s.maxAgeDays ? "its feeds hold no items of the last " +
                                              std::to_string(s.maxAgeDays) + " days"
                                        : "its feeds hold no items");
  return chosen;
}

size_t Run::WriteSections(const FeedList& list) {
  size_t keptCount = 0;
  std::string scratchError;  // the scratch is tried once for the sections
  for (const SectionFeeds& s : list.sections) {
    std::string file(TopicTable::files[static_cast<size_t>(s.section)]);
    std::vector<Job*> sources;  // the job of each of feeds
    tarnell::Result<Chosen> chosen = Choose(s, FeedsOf(s, &sources));
    tarnell::Result<> written;
    if (!chosen) written = tarnell::Failed(chosen.error());
    if (written && !scratch_ && scratchError.empty()) {
      auto made = IssueScratch::Make(dir_);
      if (made)
        scratch_ = std::move(*made);
      else
        scratchError = made.error();
    }
    if (written && !scratch_) written = tarnell::Failed(scratchError);
    if (written) {
      size_t width = s.section >= 17 ? kPageWidth : kArticleWidth;
      written =
          scratch_->Replace(tarnell::FindFile(dir_, file), WriteSection(chosen->items, width));
    }
    if (!written) {
      Problem(file + " kept as it was: " + written.error());
      ++keptCount;
      continue;
    }
    for (const ChosenItem& c : chosen->picks) {
      Job& job = *sources[c.feed];
      job.used.resize(job.items.size());
      job.used[c.item] = true;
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
  tarnell::Result<> kept;
  if (!scratch_) {
    auto made = IssueScratch::Make(dir_);
    if (made)
      scratch_ = std::move(*made);
    else
      kept = tarnell::Failed(made.error());
  }
  if (scratch_)
    kept = scratch_->Replace(listPath_ + ".state", StateText(next) + PageStateText(pages));
  if (!kept) Problem("the state file is not kept: " + kept.error());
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
  // A feed read now is kept as read at this time, and a server's pause is
  // over or not by it; ages are counted again once all are in.
  now_ = std::time(nullptr);
  bool fetched = FetchJobs();
  // Ages are counted from when the feeds are in; the pages go by the same
  // choice of items as the sections.
  now_ = std::time(nullptr);
  if (!fetched || !FetchPages(*list)) {
    Problem("stopped by a signal: every section is kept as it was");
    return 1;
  }
  size_t kept = WriteSections(*list);
  ReportFeeds();
  SaveState();
  scratch_.reset();
  size_t rebuilt = list->sections.size() - kept;
  auto failed = static_cast<size_t>(
      std::count_if(jobs_.begin(), jobs_.end(), [](const Job& j) { return j.failed; }));
  Progress(std::to_string(rebuilt) + (rebuilt == 1 ? " section" : " sections") + " rebuilt, " +
           std::to_string(kept) + " kept as " + (kept == 1 ? "it was" : "they were") +
           (failed ? "; " + std::to_string(failed) + (failed == 1 ? " feed" : " feeds") + " failed"
                   : "") +
           ".");
  // A feed that failed is a morning's news missing, even where what stood
  // in for it rebuilt every section: a cron job learns of it by the exit.
  return kept == 0 && failed == 0 && !cutShort_ ? 0 : 1;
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
