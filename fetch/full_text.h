// Whole stories for the sections whose feeds give only a teaser
// (full_text = true in the feed list): the page at the link of each item
// chosen for such a section is fetched, all of a run's pages at once with
// the feeds' limits (per site, the time, the size, redirects, gzip), and
// its story taken out (story_extractor.h). A page is asked conditionally
// with the validators of the run before, and a "304 Not Modified" gives
// the story kept then. An item takes its page's story only where that says
// more than the feed did: a page that fails, shows no story or a shorter
// one leaves the feed's own text.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "fetch/feed_parser.h"
#include "fetch/fetcher.h"
#include "fetch/page_state.h"

namespace quillan {

class FullText {
 public:
  // `last`: what the state file kept of the pages of the run before.
  explicit FullText(PageState last) : last_(std::move(last)) {}

  // An item of a full-text section; a page is fetched once however many
  // sections hold it. Items without an http or https link have no page.
  void Want(const FeedItem& item);
  // Fetches every page wanted; false when the wake descriptor became
  // readable first.
  bool Fetch(const FetchLimits& limits, int wakeFd);

  enum class Use { kStory, kFeedText, kFailed, kNoPage };
  // The page's story in place of the item's text where it says more;
  // which of the four it came to.
  Use Apply(FeedItem& item) const;
  bool NotModified(const FeedItem& item) const;
  // Why the item's page failed, for a Use::kFailed.
  std::string Error(const FeedItem& item) const;
  // What the state file keeps: each page wanted in this run as it was
  // answered, or as the run before kept it when it failed now.
  PageState Kept() const;

 private:
  struct Page {
    std::string url;
    std::string body;  // as it arrives, at most the limit's bytes
    bool ok = false;
    bool notModified = false;
    std::string error;
    PageMemo memo;
  };
  const Page* Find(const FeedItem& item) const;
  void Answered(Page& page, const FetchOutcome& outcome);

  PageState last_;
  std::vector<Page> pages_;
  std::map<std::string, size_t> pageOf_;  // url -> index in pages_
};

}  // namespace quillan
