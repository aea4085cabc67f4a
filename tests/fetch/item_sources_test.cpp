// Where an item came from, as the reader takes it from each kind of feed:
// the feed's name, the authors, the comments page and the enclosures, and
// relative links made whole against xml:base, the channel's link and the
// feed's address, in that order.
#include <gtest/gtest.h>

#include <string>

#include "fetch/feed_links.h"
#include "fetch/feed_parser.h"

namespace {

using quillan::Enclosure;
using quillan::FeedItem;
using quillan::ParsedFeed;
using quillan::ParseFeed;

// Opens <rss> and <channel> and closes neither, so a document built on it has to end with
// "</channel></rss>". It declares the dc and itunes prefixes only; a test that uses another one,
// such as atom, declares it on the element itself.
const char kRssHead[] =
    "<rss version=\"2.0\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
    "xmlns:itunes=\"http://www.itunes.com/dtds/podcast-1.0.dtd\"><channel>";

// Parses with room for 20 items. The check is EXPECT because gtest's ASSERT macros cannot be used
// in a function that returns a value; after a parse error the items are still returned, so callers
// check the count before they index. Without an address there is no last base for relative links.
std::vector<FeedItem> Items(const std::string& doc, const std::string& address = "") {
  ParsedFeed f = ParseFeed(doc, 20, address);
  EXPECT_EQ(f.error, "") << doc;
  return f.items;
}

// The channel's link, the feed's address and the atom self link sit on different hosts, so the
// host of each resolved link shows which base was used. The self link must not be taken for the
// channel's own link.
TEST(ItemSources, RssNamesLinksAndEnclosures) {
  std::string doc = std::string(kRssHead) +
                    "<title>Harbour Gazette</title><link>https://gazette.example/news/</link>"
                    "<atom:link xmlns:atom=\"http://www.w3.org/2005/Atom\" rel=\"self\" "
                    "href=\"https://feeds.example/other/\"/>"
                    "<item><title>One</title><link>/posts/42</link>"
                    "<dc:creator>Maria Gonzalez</dc:creator><dc:creator>&lt;a "
                    "href=\"x\"&gt;Peter O&#8217;Neill&lt;/a&gt;</dc:creator>"
                    "<comments>c/42</comments><author>desk@gazette.example (Desk)</author></item>"
                    "<item xml:base=\"https://other.example/x/\"><title>Two</title><link>y</link>"
                    "<author>desk@gazette.example (Desk)</author></item>"
                    "<item><title>Three</title><itunes:author>Dana</itunes:author>"
                    "<enclosure url=\"ep 3.mp3\" type=\"audio/mpeg\" length=\"1\"/>"
                    "<enclosure url=\"https://cdn.example/ep3.m4a\" type=\"audio/mp4\"/>"
                    "<enclosure url=\"https://cdn.example/ep3.m4a\" type=\"audio/mp4\"/>"
                    "<itunes:duration>2832</itunes:duration></item>"
                    "<item><title>Four</title><link>https://gazette.example/4</link>"
                    "<comments>https://gazette.example/4</comments></item>"
                    "</channel></rss>";
  std::vector<FeedItem> items = Items(doc, "https://feeds.example/gazette.rss");
  ASSERT_EQ(items.size(), 4u);
  for (const FeedItem& i : items) EXPECT_EQ(i.feed, "Harbour Gazette");
  EXPECT_EQ(items[0].link, "https://gazette.example/posts/42");
  // The second creator is escaped HTML: its tags go, &#8217; becomes U+2019, and the two names are
  // joined with a comma. The item's <author> is passed over because dc:creator is there.
  EXPECT_EQ(items[0].author, "Maria Gonzalez, Peter O\u2019Neill");  // dc:creator first
  EXPECT_EQ(items[0].comments, "https://gazette.example/news/c/42");
  // The item's own xml:base goes before the channel's link, so "y" lands on other.example.
  EXPECT_EQ(items[1].link, "https://other.example/x/y");
  // With no dc:creator, the name in the parentheses is taken and the mail address dropped.
  EXPECT_EQ(items[1].author, "Desk");
  // A missing link stays empty; it does not turn into the base address.
  EXPECT_EQ(items[2].link, "");
  EXPECT_EQ(items[2].author, "Dana");
  // Three enclosures go in and two come out, as the repeated address counts once. The space in "ep
  // 3.mp3" is escaped as %20. The duration belongs to the item and is set on both enclosures: 2832
  // seconds are 47 * 60 + 12, shown as 47:12.
  EXPECT_EQ(
      items[2].enclosures,
      (std::vector<Enclosure>{{"https://gazette.example/news/ep%203.mp3", "audio/mpeg", "47:12"},
                              {"https://cdn.example/ep3.m4a", "audio/mp4", "47:12"}}));
  EXPECT_EQ(items[3].comments, "");  // the item's own page
}

// The first entry has an xml:base of its own and the second has none, so the second also shows
// that one entry's base does not carry over to the next.
TEST(ItemSources, AtomAuthorsRepliesAndXmlBase) {
  std::string doc =
      "<feed xmlns=\"http://www.w3.org/2005/Atom\" xml:base=\"/blog/\"><title "
      "type=\"html\">Owen&amp;#8217;s &lt;b&gt;Notes&lt;/b&gt;</title>"
      "<link rel=\"self\" href=\"https://elsewhere.example/\"/>"
      "<link href=\"https://notes.example/\"/>"
      "<entry xml:base=\"2027/\"><title>A</title><link href=\"a.html\"/>"
      "<author><name>Owen J.</name><uri>https://notes.example/owen</uri></author>"
      "<author><name>Polly</name></author>"
      "<link rel=\"replies\" type=\"text/html\" href=\"a.html#comments\"/>"
      "<link rel=\"enclosure\" type=\"video/mp4\" href=\"//cdn.example/a.mp4\"/></entry>"
      "<entry><title>B</title><link rel=\"alternate\" href=\"b.html\"/></entry></feed>";
  std::vector<FeedItem> items = Items(doc, "https://feeds.example/atom/notes.xml");
  ASSERT_EQ(items.size(), 2u);
  // The title is escaped twice. Reading the XML leaves "&#8217;" and "<b>", and reading that as
  // HTML gives the quote mark and drops the tags.
  EXPECT_EQ(items[0].feed, "Owen\u2019s Notes");
  // The root's xml:base is taken against the feed's address, the entry's
  // against the root's; the feed's own link does not count where they do.
  EXPECT_EQ(items[0].link, "https://feeds.example/blog/2027/a.html");
  // Only the <name> of each author counts; the <uri> beside it is left out.
  EXPECT_EQ(items[0].author, "Owen J., Polly");
  EXPECT_EQ(items[0].comments, "https://feeds.example/blog/2027/a.html#comments");
  // A link starting with "//" takes just the scheme, https, from its base. The entry gives no
  // duration, so the last field is empty.
  EXPECT_EQ(items[0].enclosures,
            (std::vector<Enclosure>{{"https://cdn.example/a.mp4", "video/mp4", ""}}));
  EXPECT_EQ(items[1].link, "https://feeds.example/blog/b.html");
  EXPECT_EQ(items[1].author, "");
}

TEST(ItemSources, TheFeedsAddressIsTheLastBase) {
  struct Case {
    std::string doc, address, link, feed;
  } cases[] = {
      // No channel link: the feed's address, and its site names a feed
      // without a title.
      {std::string(kRssHead) + "<item><title>x</title><link>../p/1</link></item></channel></rss>",
       "https://www.feeds.example/a/rss.xml", "https://www.feeds.example/p/1", "feeds.example"},
      // A relative channel link is taken against the address first.
      {std::string(kRssHead) +
           "<title>T</title><link>/home/</link><item><title>x</title><link>p</link></item>"
           "</channel></rss>",
       "https://f.example/a/rss.xml", "https://f.example/home/p", "T"},
      // A file of this machine has no address: a relative link stays as it is.
      {std::string(kRssHead) + "<item><title>x</title><link>posts/1</link></item></channel></rss>",
       "", "posts/1", ""},
      // RSS 1.0: the channel's link; its <image> after the channel is none.
      {"<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
       "xmlns=\"http://purl.org/rss/1.0/\"><channel><title>Preprints</title></channel>"
       "<image><title>Logo</title><link>https://img.example/</link></image>"
       "<item><title>x</title><link>abs/1</link></item></rdf:RDF>",
       "https://pre.example/rss/q-bio", "https://pre.example/rss/abs/1", "Preprints"},
      // Links with a scheme of their own stay what they are.
      {std::string(kRssHead) +
           "<link>https://f.example/</link><item><title>x</title><link>mailto:desk@f.example</link>"
           "</item></channel></rss>",
       "", "mailto:desk@f.example", "f.example"},
  };
  for (const Case& c : cases) {
    std::vector<FeedItem> items = Items(c.doc, c.address);
    // A wrong count ends the whole test, since items[0] below would otherwise read past an empty
    // list.
    ASSERT_EQ(items.size(), 1u) << c.doc;
    EXPECT_EQ(items[0].link, c.link) << c.doc;
    EXPECT_EQ(items[0].feed, c.feed) << c.doc;
  }
}

// Leading zeros and an hour of zero are dropped, as is a fraction of a second: "2832.5" gives
// 47:12, and "61" gives 1:01. Zero, plain words and a value of four parts all give an empty
// duration.
TEST(ItemSources, DurationsAsGiven) {
  const std::pair<const char*, const char*> cases[] = {
      {"00:47:12", "47:12"}, {"1:02:03", "1:02:03"}, {"2832.5", "47:12"},
      {"61", "1:01"},        {"5:07", "5:07"},       {"0", ""},
      {"about an hour", ""}, {"1:2:3:4", ""},
  };
  for (auto [given, shown] : cases) {
    // The duration is shown on an enclosure, so each document needs one for it to appear at all.
    // Its address is absolute because no feed address is passed here.
    std::string doc = std::string(kRssHead) +
                      "<item><title>x</title><enclosure url=\"https://c.example/a.mp3\"/>"
                      "<itunes:duration>" +
                      given + "</itunes:duration></item></channel></rss>";
    std::vector<FeedItem> items = Items(doc);
    ASSERT_EQ(items.size(), 1u);
    ASSERT_EQ(items[0].enclosures.size(), 1u);
    EXPECT_EQ(items[0].enclosures[0].duration, shown) << given;
  }
}

TEST(ResolveLink, JoinedByCurlAndPrintable) {
  const struct {
    const char *base, *link, *out;
  } cases[] = {
      {"https://a.example/x/y", "?q=1", "https://a.example/x/y?q=1"},
      {"https://a.example/x/y", "#top", "https://a.example/x/y#top"},
      {"https://a.example/x/y", "../z", "https://a.example/z"},
      {"http://a.example/x/", "//b.example/z", "http://b.example/z"},
      {"https://a.example/", " https://b.example/caf\u00e9 ", "https://b.example/caf%c3%a9"},
      {"", "/relative only", "/relative%20only"},
      {"file:///srv/feeds/a.xml", "b.html", "b.html"},
      {"https://a.example/", "magnet:?xt=urn:btih:abc", "magnet:?xt=urn:btih:abc"},
      {"https://a.example/", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(quillan::ResolveLink(c.base, c.link), c.out) << c.link;
}

}  // namespace
