// The feed reader on feeds shaped like real ones (the bundled sample feeds)
// and on the small documents that break readers: markup and entities in
// every place, declared encodings, missing parts, broken XML and the
// documents that attack a parser.
#include "fetch/feed_parser.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/common/temp_dir.h"

namespace {

using quillan::FeedItem;
using quillan::ParsedFeed;
using quillan::ParseFeed;

// Builds a whole RSS document around the items. head lands between the XML declaration and the
// root element, the only place a DOCTYPE may stand, and the two namespaces let items use content:
// and dc: elements.
std::string Rss(const std::string& items, const std::string& head = "") {
  return "<?xml version=\"1.0\"?>" + head +
         "<rss version=\"2.0\" xmlns:content=\"http://purl.org/rss/1.0/modules/content/\" "
         "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><channel><title>T</title>" +
         items + "</channel></rss>";
}

// Has no XML declaration, so these documents are read as UTF-8, XML's default. The default
// namespace covers the entries, and XHTML content has to declare its own.
std::string Atom(const std::string& entries) {
  return "<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>A</title>" + entries + "</feed>";
}

// Pins counts, titles, links and dates of the files in sample/feeds, so editing a sample means
// editing this table. The limit of 20 is above each count, so nothing is dropped for being too
// old.
TEST(FeedParser, TheBundledSampleFeeds) {
  struct Case {
    const char* file;
    size_t items;
    const char* firstTitle;
    const char* firstLink;
    int64_t firstDate;
  };
  const Case cases[] = {
      {"ledgerly-wire.rss", 5, "Harbor Bridge Reopens Ahead of Schedule",
       "https://wire.ledgerly.example/2025/06/03/harbor-bridge", 1748945700},
      {"circuit-notes.atom", 4, "Solar Chargers Put to a Week-Long Test \u2014 Results",
       "https://circuit.example/2025/06/solar-chargers", 1748936700},
      {"fieldhouse.rdf", 4, "Riverside Rowers Take the Regional Eight",
       "https://fieldhouse.example/2025/06/03/rowing", 1748946600},
      {"skywatch.rss", 3, "Tuesday: Sunny, High 27 \u00b0C",
       "https://skywatch.example/forecast/2025-06-03", 1748926800},
  };
  for (const Case& c : cases) {
    ParsedFeed f = ParseFeed(
        qtest::ReadWholeFile(std::string(QUILLAN_SOURCE_DIR "/sample/feeds/") + c.file), 20);
    // The ASSERTs guard items[0] below, and they end the whole test, not just this file's turn in
    // the loop.
    ASSERT_EQ(f.error, "") << c.file;
    ASSERT_EQ(f.items.size(), c.items) << c.file;
    EXPECT_EQ(f.items[0].title, c.firstTitle) << c.file;
    EXPECT_EQ(f.items[0].link, c.firstLink) << c.file;
    EXPECT_EQ(f.items[0].date, c.firstDate) << c.file;
    for (const FeedItem& i : f.items) {
      EXPECT_FALSE(i.text.empty()) << c.file << ": " << i.title;
      // This holds for the samples because their text has no literal angle brackets. It is no rule
      // of the parser: plain Atom text may keep them, as "x <b> y" does in the shapes test.
      EXPECT_EQ(i.text.find_first_of("<>"), std::string::npos) << c.file << ": " << i.text;
    }
  }
  // content:encoded is the whole story, not the description's summary; its
  // list and paragraphs survive, its script does not.
  ParsedFeed wire =
      ParseFeed(qtest::ReadWholeFile(QUILLAN_SOURCE_DIR "/sample/feeds/ledgerly-wire.rss"), 20);
  // The search string fixes the layout of a list: a blank line before it, then one line for each
  // entry, starting with "- ". Indexes 0 and 3 exist because the loop above has already asserted
  // five items for this file.
  EXPECT_NE(wire.items[0].text.find("\n\n- Northbound ramp: nights through Friday\n- South"),
            std::string::npos)
      << wire.items[0].text;
  // Looks for a name from inside the script, since removing only the tags would leave its code
  // standing in the story as text.
  EXPECT_EQ(wire.items[3].text.find("trackVisit"), std::string::npos);
}

// One document and all that its first item should hold. An empty string means the item has no such
// part, and nullopt means it has no date.
struct Case {
  const char* name;
  std::string document;
  std::string title;  // of the first item
  std::string text;
  std::string link;
  std::optional<int64_t> date;
};

TEST(FeedParser, ItemsFromEveryShapeOfMarkup) {
  // HTML carried inside XML is decoded twice. "AT&amp;amp;T" leaves the XML reader as "AT&amp;T"
  // and the HTML step as "AT&T". Atom text without a type is decoded once, so "a &amp;amp; b"
  // stays "a &amp; b". Preference goes by element, not by order: content:encoded wins though
  // description comes first, and published wins though updated comes first.
  const Case cases[] = {
      {"RSS CDATA HTML",
       Rss("<item><title>T1</title><link> http://x/1 </link><description><![CDATA[<p>one</p>"
           "<p>two &amp; <b>three</b></p>]]></description></item>"),
       "T1", "one\n\ntwo & three", "http://x/1", std::nullopt},
      {"RSS escaped HTML, content:encoded first",
       Rss("<item><title>T</title><description>short</description><content:encoded>&lt;p&gt;"
           "long &amp;amp; full&lt;/p&gt;</content:encoded></item>"),
       "T", "long & full", "", std::nullopt},
      {"RSS description with raw XHTML elements",
       Rss("<item><title>T</title><description>a<br/>b <p>c</p></description></item>"), "T",
       "a\nb\n\nc", "", std::nullopt},
      {"entity-heavy title",
       Rss("<item><title>Q&amp;A: AT&amp;amp;T &lt;b&gt;wins&lt;/b&gt; &#8217;s &amp;eacute;"
           "</title></item>"),
       "Q&A: AT&T wins \u2019s \u00e9", "", "", std::nullopt},
      {"undeclared HTML entities",
       Rss("<item><title>caf&eacute;&nbsp;time</title><description>&copy; 2024</description>"
           "</item>"),
       "caf\u00e9 time", "\u00a9 2024", "", std::nullopt},
      {"guid as link, permalink only",
       Rss("<item><title>a</title><guid>https://x/g</guid></item><item><title>b</title>"
           "<guid isPermaLink=\"false\">https://x/h</guid></item>"),
       "a", "", "https://x/g", std::nullopt},
      {"dc:date and RFC 3339 in pubDate",
       Rss("<item><title>a</title><dc:date>2024-06-03T14:05:00Z</dc:date></item>"), "a", "", "",
       1717423500},
      {"Atom XHTML content",
       Atom("<entry><title>X</title><content type=\"xhtml\"><div xmlns=\"http://www.w3.org/1999/"
            "xhtml\"><p>a &lt;tag&gt; &amp; b</p><ul><li>c</li></ul></div></content>"
            "<updated>2024-06-03T14:05:00Z</updated></entry>"),
       "X", "a <tag> & b\n\n- c", "", 1717423500},
      {"Atom HTML content, HTML title, published over updated",
       Atom("<entry><title type=\"html\">A &amp;amp; B &lt;i&gt;!&lt;/i&gt;</title>"
            "<content type=\"html\">&lt;p&gt;x&lt;/p&gt;</content>"
            "<updated>2025-01-01T00:00:00Z</updated>"
            "<published>2024-06-03T14:05:00Z</published></entry>"),
       "A & B !", "x", "", 1717423500},
      {"Atom text is literal",
       Atom("<entry><title>a &amp;amp; b</title><summary>x &lt;b&gt; y\n\nz</summary></entry>"),
       "a &amp; b", "x <b> y\n\nz", "", std::nullopt},
      {"Atom alternate link, not self",
       Atom("<entry><title>l</title><link rel=\"self\" href=\"http://x/self\"/>"
            "<link rel=\"enclosure\" href=\"http://x/a.mp3\"/><link href=\"http://x/page\"/>"
            "</entry>"),
       "l", "", "http://x/page", std::nullopt},
      {"RDF",
       "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
       "xmlns=\"http://purl.org/rss/1.0/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
       "<channel><title>c</title></channel><item><title>r</title><link>http://x/r</link>"
       "<dc:date>2024-06-03T14:05:00Z</dc:date></item></rdf:RDF>",
       "r", "", "http://x/r", 1717423500},
      {"ISO-8859-1",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><rss><channel><item><title>caf\xe9 "
       "\xb0</title></item></channel></rss>",
       "caf\u00e9 \u00b0", "", "", std::nullopt},
      {"Windows-1252",
       "<?xml version=\"1.0\" encoding=\"windows-1252\"?><rss><channel><item><title>\x93quoted\x94"
       " \x80 \x85</title></item></channel></rss>",
       "\u201cquoted\u201d \u20ac \u2026", "", "", std::nullopt},
  };
  for (const Case& c : cases) {
    ParsedFeed f = ParseFeed(c.document, 20);
    // A failure here ends the test, so the cases after it do not run. The EXPECTs below let the
    // remaining fields and cases report as well.
    ASSERT_EQ(f.error, "") << c.name;
    ASSERT_FALSE(f.items.empty()) << c.name;
    EXPECT_EQ(f.items[0].title, c.title) << c.name;
    EXPECT_EQ(f.items[0].text, c.text) << c.name;
    EXPECT_EQ(f.items[0].link, c.link) << c.name;
    EXPECT_EQ(f.items[0].date, c.date) << c.name;
  }
}

// A feed without items is valid and gives no error, unlike an empty document, which the test of
// bad documents expects to fail.
TEST(FeedParser, ItemsWithNothingToShowAndFeedsWithoutItems) {
  ParsedFeed empty = ParseFeed(Rss(""), 20);
  EXPECT_EQ(empty.error, "");
  EXPECT_TRUE(empty.items.empty());
  // An item with neither title nor text is no article.
  ParsedFeed bare =
      ParseFeed(Rss("<item><link>http://x</link></item><item><title>t</title></item>"), 20);
  // The item with only a link is dropped, and the one with only a title is kept.
  ASSERT_EQ(bare.items.size(), 1u);
  EXPECT_EQ(bare.items[0].title, "t");
}

TEST(FeedParser, NewestKeptUndatedFirstInTheirOrder) {
  std::string items;
  // Days run from 1 to 28 and start again at i = 28, so d28 to d49 repeat days 1 to 22. Days 23 to
  // 28 occur once each, which leaves no ties among the newest.
  for (int i = 0; i < 50; ++i)
    items += "<item><title>d" + std::to_string(i) + "</title><pubDate>" +
             std::to_string(i % 28 + 1) + " Jan 2024 00:00 GMT</pubDate></item>";
  // The undated items stand last in the document, so finding them first in the result shows that
  // they were moved there.
  items += "<item><title>u1</title></item><item><title>u2</title></item>";
  // 52 items compete for 5 places. The two undated ones take the first two, which leaves three for
  // the newest dated ones.
  ParsedFeed f = ParseFeed(Rss(items), 5);
  ASSERT_EQ(f.items.size(), 5u);
  EXPECT_EQ(f.items[0].title, "u1");
  EXPECT_EQ(f.items[1].title, "u2");
  EXPECT_EQ(f.items[2].title, "d27");  // 28 Jan
  EXPECT_EQ(f.items[3].title, "d26");
  EXPECT_EQ(f.items[4].title, "d25");
}

TEST(FeedParser, BytesInAnySlicesGiveTheSameFeed) {
  std::string doc = qtest::ReadWholeFile(QUILLAN_SOURCE_DIR "/sample/feeds/circuit-notes.atom");
  ParsedFeed whole = ParseFeed(doc, 20);
  quillan::FeedParser p(20);
  // One byte at a time puts a cut at each possible place, inside tags and entities too, so the
  // parser has to carry its state from one Push to the next. Push returns true while the document
  // can go on.
  for (char c : doc) ASSERT_TRUE(p.Push(std::string_view(&c, 1)));
  ParsedFeed sliced = p.Finish();
  EXPECT_EQ(sliced.error, "");
  // Compares whole items, so a difference in text or date counts as much as one in the title.
  EXPECT_EQ(sliced.items, whole.items);
}

TEST(FeedParser, AHugeFieldIsCut) {
  // Paragraphs of about a thousand bytes are repeated until the field is at least twice kFieldMax,
  // so the limit is passed well before the field ends.
  std::string para = "<p>" + std::string(1000, 'w') + " words</p>";
  std::string html;
  while (html.size() < 2 * quillan::FeedParser::kFieldMax) html += para;
  ParsedFeed f = ParseFeed(
      Rss("<item><title>big</title><description><![CDATA[" + html + "]]></description></item>"),
      20);
  // An oversized field is shortened and its item kept; it does not fail the feed.
  ASSERT_EQ(f.error, "");
  ASSERT_EQ(f.items.size(), 1u);
  // The 4 is the length of the " ..." added after the cut, which comes on top of kTextMax.
  EXPECT_LE(f.items[0].text.size(), quillan::FeedParser::kTextMax + 4);
  EXPECT_EQ(f.items[0].text.substr(f.items[0].text.size() - 4), " ...");
}

struct Bad {
  const char* name;
  std::string document;
  const char* error;  // what the reason starts with
};

TEST(FeedParser, DocumentsThatAreNoGoodFeed) {
  // Each entity stands for ten of the one before it, so l9 would grow to 10^9 copies of "lol",
  // about 3 GB. The error names l0, the first declaration, so the document is refused before a
  // reference is expanded.
  std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY l0 \"lol\">";
  for (int i = 1; i <= 9; ++i) {
    laughs += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) laughs += "&l" + std::to_string(i - 1) + ";";
    laughs += "\">";
  }
  laughs += "]><rss><channel><item><title>&l9;</title></item></channel></rss>";
  // A document that is no XML is quoted in the message, so that the sysop sees what came instead.
  // The quote is short, 24 characters in the text file case, and control bytes show as "?". The
  // parameter entity is refused by its name, p, at the declaration, like an ordinary one.
  const Bad cases[] = {
      {"broken XML", Rss("<item><title>x</item>"), "malformed XML (line 1: "},
      {"not closed", "<rss><channel><item><title>x</title>", "malformed XML"},
      {"an HTML page", "<html><body><p>Sorry</p></body></html>",
       "not an RSS or Atom feed (the document is <html>)"},
      {"empty", "", "an empty document: no feed in it"},
      {"only blanks", "   \n", "an empty document: no feed in it"},
      {"a text file", "root:x:0:0:root:/root:/bin/bash\n",
       "no feed: the document is no XML (it starts \"root:x:0:0:root:/root:/b\")"},
      {"billion laughs", laughs, "the document declares an entity (l0)"},
      {"parameter entity",
       "<!DOCTYPE rss [<!ENTITY % p SYSTEM \"http://127.0.0.1:9/x\"> %p;]><rss/>",
       "the document declares an entity (p)"},
      {"garbage", "\x01\x02\x03\x04 not xml",
       "no feed: the document is no XML (it starts \"???? not xml\")"},
  };
  for (const Bad& c : cases) {
    ParsedFeed f = ParseFeed(c.document, 20);
    EXPECT_EQ(f.error.rfind(c.error, 0), 0u) << c.name << ": " << f.error;
    // No items come with an error, even when reading had begun before the fault showed.
    EXPECT_TRUE(f.items.empty()) << c.name;
  }
}

// A byte its charset cannot read is named, with the bytes, and nothing of
// libxml2's own reaches the sysop's standard error.
TEST(FeedParser, BytesItsCharsetCannotReadAreNamedSo) {
  // The declared charset has to be one that rejects these bytes; ISO-8859-1 would accept each of
  // them. The last byte the message names, 0x20, is the blank that follows them in the title.
  const std::string declared =
      "<?xml version=\"1.0\" encoding=\"EUC-JP\"?><rss><channel><item><title>t \xff\xfe\x80 "
      "u</title></item></channel></rss>";
  // Capture has to begin before the parse and be collected after it. Whatever is printed in
  // between lands in err, libxml2's default error output included.
  testing::internal::CaptureStderr();
  ParsedFeed f = ParseFeed(declared, 20);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "");
  EXPECT_EQ(f.error, "bytes that are not proper EUC-JP (0xFF 0xFE 0x80 0x20)");
}

TEST(FeedParser, NothingOutsideTheDocumentIsEverRead) {
  // Both files really exist while the parser runs, so a parser that followed either reference
  // would find its marker. dir has to live until the last ParseFeed.
  qtest::TempDir dir;
  std::string secret = dir.Write("secret.txt", "MARKER-FROM-A-LOCAL-FILE");
  std::string dtd = dir.Write("outside.dtd", "<!ENTITY secret \"MARKER-FROM-A-DTD\">");
  // An external entity: refused at its declaration.
  ParsedFeed entity =
      ParseFeed(Rss("<item><title>&xxe;</title></item>",
                    "<!DOCTYPE rss [<!ENTITY xxe SYSTEM \"file://" + secret + "\">]>"),
                20);
  EXPECT_EQ(entity.error.rfind("the document declares an entity (xxe)", 0), 0u) << entity.error;
  // An external DTD is never loaded: its entity stays unknown, and the
  // reference reads as it stands.
  ParsedFeed external = ParseFeed(
      Rss("<item><title>[&secret;]</title></item>", "<!DOCTYPE rss SYSTEM \"file://" + dtd + "\">"),
      20);
  ASSERT_EQ(external.error, "");
  // One item with its brackets around the untouched reference shows that the marker did not get in
  // and that the unknown name did not cost the title its text.
  ASSERT_EQ(external.items.size(), 1u);
  EXPECT_EQ(external.items[0].title, "[&secret;]");
}

// Slips of well-formedness real feeds make are read as they were meant,
// however the document is cut into chunks; declarations stay refused.
TEST(FeedParser, BareAmpersandsAndStrayBracketsAreRecovered) {
  // Mixes stray characters with proper references, so a repair that escaped each "&" would spoil
  // "&amp;" and "&#233;". CDATA, the comment and the processing instruction may hold "&" and "<"
  // by XML's own rules.
  const std::string doc =
      Rss("<item><title>Q&A with the mayor: AT&T &amp; 1 < 2 &foo; &eacute; &#233; &#xe9;</title>"
          "<link>http://x.example/?a=1&b=2&amp;c=3</link>"
          "<description><![CDATA[<p>R&D &amp; more</p>]]></description></item>"
          "<!-- a comment with & and < --><?pi & < ?>");
  // The whole document first, then slices of 1, 3 and 7 bytes, so that cuts fall at different
  // places inside references and markup. A "&" at the end of a slice cannot be judged until more
  // bytes come.
  for (size_t slice : {doc.size(), size_t{1}, size_t{3}, size_t{7}}) {
    quillan::FeedParser p(20);
    // substr shortens the last slice by itself when fewer bytes are left.
    for (size_t at = 0; at < doc.size(); at += slice) ASSERT_TRUE(p.Push(doc.substr(at, slice)));
    ParsedFeed f = p.Finish();
    ASSERT_EQ(f.error, "") << slice;
    ASSERT_EQ(f.items.size(), 1u);
    // &eacute;, &#233; and &#xe9; all give the same letter, while &foo;, a name that HTML does not
    // have, stays as written.
    EXPECT_EQ(f.items[0].title, "Q&A with the mayor: AT&T & 1 < 2 &foo; \u00e9 \u00e9 \u00e9");
    // The bare "&b" and the escaped "&amp;c" both end as a plain "&", so the link can be used as
    // it is.
    EXPECT_EQ(f.items[0].link, "http://x.example/?a=1&b=2&c=3");
    EXPECT_EQ(f.items[0].text, "R&D & more");
  }
  // Entity declarations are refused as ever; broken structure still fails.
  EXPECT_EQ(
      ParseFeed(
          Rss("<item><title>&a; & b</title></item>", "<!DOCTYPE rss [<!ENTITY a \"&#38;\">]>"), 20)
          .error.rfind("the document declares an entity (a)", 0),
      0u);
  // The recovery covers stray characters, not tags: an end tag that does not match still fails the
  // feed.
  EXPECT_EQ(ParseFeed(Rss("<item><title>x</item>"), 20).error.rfind("malformed XML", 0), 0u);
}

// Markup nested deeper than libxml2's 256 keeps all its text, in an
// item's XHTML and in its HTML; nesting past any feed's is refused, loudly.
TEST(FeedParser, DeepMarkupKeepsItsText) {
  // Puts the text at the innermost level and closes each element again, so the markup is well
  // formed and depth is the only thing tested.
  auto nested = [](int depth, const std::string& open, const std::string& close) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += open;
    s += "deep text";
    for (int i = 0; i < depth; ++i) s += close;
    return s;
  };
  std::string xhtml = Atom(
      "<entry><title>x</title><content type=\"xhtml\"><div "
      "xmlns=\"http://www.w3.org/1999/xhtml\">" +
      nested(300, "<div>", "</div>") + "</div></content></entry>");
  std::string fonts;
  // The font tags are left open, so each one nests inside the one before and the HTML ends 300
  // deep. The tags are escaped, so to the XML reader they are flat text and only the HTML step
  // meets the depth.
  for (int i = 0; i < 300; ++i) fonts += "&lt;font&gt;Sentence " + std::to_string(i) + ". ";
  std::string html = Rss("<item><title>y</title><description>" + fonts + "</description></item>");
  for (const std::string& doc : {xhtml, html}) {
    ParsedFeed f = ParseFeed(doc, 20);
    ASSERT_EQ(f.error, "");
    ASSERT_EQ(f.items.size(), 1u);
    // Since no text is lost, there is nothing to warn of either.
    EXPECT_TRUE(f.warnings.empty());
    std::string_view text = f.items[0].text;
    // The order of the two tests matters: "deep text" has 9 characters, so taking the last 13 of
    // it would throw. "Sentence 299." has exactly 13, so this also shows that the blank after it
    // was trimmed.
    EXPECT_TRUE(text == "deep text" || text.substr(text.size() - 13) == "Sentence 299.") << text;
  }
  // 5000 levels inside rss, channel and item pass the limit of 4096. The tags are closed properly,
  // so depth is the only reason to refuse.
  ParsedFeed tooDeep = ParseFeed(Rss("<item>" + nested(5000, "<x>", "</x>") + "</item>"), 20);
  EXPECT_EQ(tooDeep.error, "elements nested more than 4096 deep");
}

// The answer's charset is for a document that names none; a declaration
// or a BOM wins.
TEST(FeedParser, CharsetFromTheAnswerTheDeclarationOrTheBom) {
  // 0xE9 is the same letter in both charsets, but 0x93 and 0x94 are curly quotes in windows-1252
  // and control characters in ISO-8859-1. The title therefore tells which charset was used.
  const std::string item = "<item><title>caf\xe9 \x93quoted\x94</title></item>";
  const std::string bare = "<rss version=\"2.0\"><channel>" + item + "</channel></rss>";
  struct CharsetCase {
    const char* name;
    std::string document;
    const char* charset;
    const char* title;  // "" for a failed feed
  };
  // In the BOM case 0xC3 0xA9 is one letter in UTF-8 but would be two in windows-1252, so the
  // title shows which one won. Without any charset the bare document counts as UTF-8, where 0xE9
  // before a blank is malformed.
  const CharsetCase cases[] = {
      {"answer's charset", bare, "windows-1252", "caf\u00e9 \u201cquoted\u201d"},
      {"quoted, capitals", "<?xml version=\"1.0\"?>" + bare, "ISO-8859-1",
       "caf\u00e9 \u0093quoted\u0094"},
      {"none: UTF-8, so no good", bare, "", ""},
      {"declaration wins", "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>" + bare, "windows-1252",
       "caf\u00e9 \u0093quoted\u0094"},
      {"BOM wins",
       "\xEF\xBB\xBF<rss version=\"2.0\"><channel><item><title>caf\xc3\xa9</title>"
       "</item></channel></rss>",
       "windows-1252", "caf\u00e9"},
  };
  for (const CharsetCase& c : cases) {
    // Slices of 2 bytes split the three bytes of the BOM and cut the declaration apart, so the
    // choice of charset has to wait until enough has arrived.
    for (size_t slice : {c.document.size(), size_t{2}}) {
      quillan::FeedParser p(20);
      // Given before the first Push, since the charset decides how the very first bytes are read.
      p.SetCharset(c.charset);
      // Push's answer is not checked, because one case is meant to fail on the way. Finish still
      // gives the reason.
      for (size_t at = 0; at < c.document.size(); at += slice) p.Push(c.document.substr(at, slice));
      ParsedFeed f = p.Finish();
      if (*c.title == '\0') {
        EXPECT_NE(f.error, "") << c.name;
        continue;
      }
      ASSERT_EQ(f.error, "") << c.name;
      ASSERT_EQ(f.items.size(), 1u) << c.name;
      EXPECT_EQ(f.items[0].title, c.title) << c.name << " " << slice;
    }
  }
}

}  // namespace
