/*
 * Collects the distinct web pages behind feed items, fetches them in one batch and puts a page's
 * story in place of an item's text where the story is longer. Want fills the list, Fetch runs it
 * and has Answered settle each page as its transfer ends, and the const methods then look pages up
 * by the item's link. The stories and validators of the run before serve conditional requests, and
 * Kept falls back on them for pages that got no good answer.
 */
#include "fetch/full_text.h"

#include <strings.h>

#include <cctype>
#include <cstring>

#include "fetch/cp437_text.h"
#include "fetch/story_extractor.h"

namespace quillan {
namespace {

bool IsWebLink(const std::string& link) {
  return strncasecmp(link.c_str(), "http://", 7) == 0 ||
         strncasecmp(link.c_str(), "https://", 8) == 0;
}

// A page's first bytes holding a NUL are a picture, a sound or a program,
// whatever its server calls it: no page to read, and no 10 MB of it fetched.
constexpr size_t kSniffBytes = 1024;

}  // namespace

void FullText::Want(const FeedItem& item) {
  if (!IsWebLink(item.link)) return;
  // The map holds an index, not a pointer, since pages_ may move its elements as it grows. A link
  // seen before keeps its first index.
  auto [it, fresh] = pageOf_.emplace(item.link, pages_.size());
  if (fresh) pages_.push_back(Page{item.link, {}, false, false, {}, {}});
}

bool FullText::Fetch(const FetchLimits& limits, int wakeFd) {
  std::vector<FetchRequest> requests;
  requests.reserve(pages_.size());
  for (Page& page : pages_) {
    FetchRequest r;
    r.url = page.url;
    if (auto it = last_.find(page.url); it != last_.end()) {
      r.etag = it->second.etag;
      r.lastModified = it->second.lastModified;
    }
    // The reader holds a reference into pages_, so no page may be added until FetchAll returns.
    r.body = [&page](std::string_view bytes) {
      size_t before = page.body.size();
      page.body.append(bytes);
      // Pieces of 600 bytes are checked twice, the second time over the first 1024 of 1200; the
      // third passes unchecked.
      if (before >= kSniffBytes) return true;
      std::string_view head(page.body.data(), std::min(page.body.size(), kSniffBytes));
      return head.find('\0') == std::string_view::npos;
    };
    requests.push_back(std::move(r));
  }
  return FetchAll(requests, limits, wakeFd,
                  [this](size_t i, const FetchOutcome& outcome) { Answered(pages_[i], outcome); });
}

void FullText::Answered(Page& page, const FetchOutcome& outcome) {
  auto last = last_.find(page.url);
  if (outcome.stoppedByReader) {
    page.error = "not a web page";
  } else if (outcome.kind == FetchOutcome::Kind::kBody) {
    page.ok = true;
    page.memo = {outcome.etag, outcome.lastModified, ExtractStory(page.body).text};
  } else if (outcome.kind == FetchOutcome::Kind::kNotModified && last != last_.end()) {
    page.ok = true;
    page.notModified = true;
    page.memo = last->second;
    // A 304 need not repeat the validators.
    if (!outcome.etag.empty()) page.memo.etag = outcome.etag;
    if (!outcome.lastModified.empty()) page.memo.lastModified = outcome.lastModified;
  } else if (outcome.kind == FetchOutcome::Kind::kNotModified) {
    page.error = "304 Not Modified, but no copy of it is kept";
  } else {
    page.error = outcome.error;
  }
  // Swapping gives the memory back at once, where clear() could keep the capacity until the run
  // ends.
  std::string().swap(page.body);
}

const FullText::Page* FullText::Find(const FeedItem& item) const {
  auto it = pageOf_.find(item.link);
  return it == pageOf_.end() ? nullptr : &pages_[it->second];
}

namespace {

// The letters and digits of a text as the caller reads them, in capitals.
std::string Gist(std::string_view utf8) {
  std::string gist;
  for (char c : UpperCp437(Utf8ToCp437(utf8)))
    if (std::isalnum(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80)
      gist += c;
  return gist;
}

// A story page starts, as a rule, with its headline: the item's title
// again, which the article's heading already gives.
std::string WithoutHeadline(const std::string& story, std::string_view title) {
  size_t end = story.find("\n\n");
  std::string_view first = std::string_view(story).substr(0, end);
  if (first.find('\n') != std::string_view::npos) return story;
  std::string gist = Gist(first);
  // Without the check for an empty gist, a first paragraph of mere punctuation would match a title
  // of the same kind.
  if (gist.empty() || gist != Gist(title)) return story;
  return end == std::string::npos ? "" : story.substr(end + 2);
}

}  // namespace

FullText::Use FullText::Apply(FeedItem& item) const {
  const Page* page = Find(item);
  if (!page) return Use::kNoPage;
  if (!page->ok) return Use::kFailed;
  std::string story = WithoutHeadline(page->memo.text, item.title);
  // Sizes are compared in bytes once the headline is gone, so a page with nothing but its headline
  // never replaces the feed's text.
  if (story.size() <= item.text.size()) return Use::kFeedText;
  item.text = std::move(story);
  return Use::kStory;
}

bool FullText::NotModified(const FeedItem& item) const {
  const Page* page = Find(item);
  return page && page->notModified;
}

std::string FullText::Error(const FeedItem& item) const {
  const Page* page = Find(item);
  return page ? page->error : "";
}

PageState FullText::Kept() const {
  PageState kept;
  for (const Page& page : pages_) {
    // Only pages wanted in this run are carried over, so the state does not grow with old links.
    if (page.ok)
      kept[page.url] = page.memo;
    else if (auto it = last_.find(page.url); it != last_.end())
      kept[page.url] = it->second;
  }
  return kept;
}

}  // namespace quillan
