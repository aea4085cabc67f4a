// The reader of one feed: RSS 2.0, RSS 1.0 (RDF) and Atom 1.0, fed its bytes
// as they arrive (so that a feed is never held whole in memory, however large
// its body) and read with libxml2's push parser through SAX callbacks.
//
// Nothing outside the bytes given is ever read: no network, no DTD, no
// external entity. A document that declares entities of its own is refused
// at the first declaration, before anything is expanded: that is the whole
// family of entity-expansion bombs, and real feeds declare none. The HTML
// entities a feed uses without declaring them (&nbsp; &eacute;, as RSS 0.91
// took them from its DTD) are known without one, and the slips of
// well-formedness real feeds make (a bare "&", a stray "<") are mended
// before the parser sees them (fetch/xml_repair.h). The document's BOM, or
// else its declared encoding, or else the answer's charset, is honoured
// (UTF-8, ISO-8859-1, Windows-1252 ...); what comes out is UTF-8. Markup
// may nest to any depth up to a bound no feed reaches.
//
// Where an item came from goes with it: the feed's name, the author
// (dc:creator, Atom's author, itunes:author, RSS's author), the comments
// link and the enclosures. Relative links are made absolute against the
// xml:base in force where they stand, else the channel's (or Atom feed's)
// own link, else the feed's address.
//
// Bounds: a field of an item is kept up to kFieldMax bytes (the rest of it
// is dropped), an item's text up to kTextMax bytes once it is plain text,
// at most kEnclosuresMax enclosures and kAuthorsMax authors of an item, and
// of all the items only the newest `keep` (undated ones count as new).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillan {

// A file an item carries (a podcast's episode): RSS's <enclosure>, Atom's
// link rel="enclosure".
struct Enclosure {
  std::string url;       // absolute where the feed allowed it
  std::string type;      // its media type as given ("audio/mpeg"), or ""
  std::string duration;  // "47:12", "1:02:03" (itunes:duration), or ""
  bool operator==(const Enclosure&) const = default;
};

struct FeedItem {
  std::string title;            // plain text, one line, UTF-8
  std::string text;             // plain text: see html_text.h
  std::string link;             // the item's page, absolute where the feed allowed it
  std::optional<int64_t> date;  // seconds since the epoch, UTC
  // Where it came from (given defaults, so that an item can still be
  // written as {title, text, link, date}).
  std::string feed{};      // the feed's name (its title, else its site), one line
  std::string author{};    // who the item names as its author, one line, or ""
  std::string comments{};  // the page of its comments (RSS <comments>), or ""
  std::vector<Enclosure> enclosures{};
  bool operator==(const FeedItem&) const = default;
};

struct ParsedFeed {
  std::vector<FeedItem> items;  // newest first, undated ones first of all
  std::string error;            // empty: a good feed (perhaps with no items)
  // A good feed's items whose text the HTML reader could not read whole,
  // one line each.
  std::vector<std::string> warnings;
};

class FeedParser {
 public:
  static constexpr size_t kFieldMax = 1024 * 1024;
  static constexpr size_t kTextMax = 32 * 1024;
  static constexpr size_t kEnclosuresMax = 8;
  static constexpr size_t kAuthorsMax = 8;

  // `address`: where the feed was fetched from, the last base of its
  // relative links ("" for none).
  explicit FeedParser(size_t keep, std::string address = {});
  ~FeedParser();
  FeedParser(const FeedParser&) = delete;
  FeedParser& operator=(const FeedParser&) = delete;

  // The charset the answer's Content-Type names ("windows-1252"), for a
  // document that names none (a BOM or its XML declaration wins); before
  // the first bytes.
  void SetCharset(std::string_view charset);
  // The next bytes of the document; false once it is known to be no good
  // feed (the reason then stands in Finish's error), and further bytes are
  // not looked at.
  bool Push(std::string_view bytes);
  // The end of the document.
  ParsedFeed Finish();

  struct State;  // the SAX callbacks' side

 private:
  bool Parse(std::string_view bytes, bool last);
  std::unique_ptr<State> state_;
};

// A whole document at once.
ParsedFeed ParseFeed(std::string_view document, size_t keep, std::string address = {});
// The newest `keep` items, newest first; undated ones count as newest and
// keep their order.
void KeepNewest(std::vector<FeedItem>& items, size_t keep);

}  // namespace quillan
