// HTML as plain text: the blocks a reader sees, and never a tag, a script
// or an entity.
#include "fetch/html_text.h"

#include <gtest/gtest.h>

namespace {

// One row per input; the name is only printed, to tell which row failed.
struct Case {
  const char* name;
  const char* html;
  const char* text;
};

TEST(HtmlToText, BlocksBreaksAndLists) {
  // Blocks come out a blank line apart, while br, list items and table rows take a single newline.
  // Items of an ol get the same dash as those of a ul. A no-break space counts as white space, so
  // it folds to one space and vanishes at the end.
  const Case cases[] = {
      {"paragraphs", "<p>One.</p><p>Two.</p>", "One.\n\nTwo."},
      {"br", "a<br>b<br/>c", "a\nb\nc"},
      {"list", "<p>Buy:</p><ul><li>eggs</li><li> milk </li></ul>after",
       "Buy:\n\n- eggs\n- milk\n\nafter"},
      {"nested list paragraph", "<ol><li><p>first</p></li><li>second</li></ol>",
       "- first\n- second"},
      {"white space", "  a \n\t b   <b>c</b>\u00a0d  ", "a b c d"},
      {"inline blank kept", "<b>bold</b> <i>italic</i>", "bold italic"},
      {"script style comment", "<script>var x = '<p>';</script>x<style>p{}</style><!-- hid -->y",
       "xy"},
      {"head vanishes",
       "<html><head><title>T</title><meta charset='latin1'></head><body>body</body></html>",
       "body"},
      {"entities", "&amp; &lt;tag&gt; &eacute; &#8217; &#x2014; &nbsp;",
       "& <tag> \u00e9 \u2019 \u2014"},
      {"table cells", "<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>", "a b\nc"},
      {"headings", "<h2>Title</h2>text", "Title\n\ntext"},
      {"pre keeps lines", "<pre>one\ntwo</pre>", "one\ntwo"},
      {"broken markup", "<p>unclosed <b>bold <i>and</p> more", "unclosed bold and\n\nmore"},
      {"empty blocks", "<p></p><div> </div><p>x</p><p></p>", "x"},
      {"plain text", "just text", "just text"},
  };
  // EXPECT lets the remaining rows run after one fails.
  for (const Case& c : cases) EXPECT_EQ(quillan::HtmlToText(c.html), c.text) << c.name;
}

TEST(PlainToText, ParagraphsAndOptionalEntities) {
  // A lone newline is only a space; the line holding nothing but blanks still parts two
  // paragraphs.
  EXPECT_EQ(quillan::PlainToText("one\nline\n\n  \ntwo  words", false), "one line\n\ntwo words");
  // With true, known entities are decoded, while an unknown name, &#0; and a bare ampersand stay
  // as written.
  EXPECT_EQ(quillan::PlainToText("AT&amp;T &eacute; &bogus; &#0; a&b", true),
            "AT&T \u00e9 &bogus; &#0; a&b");
  EXPECT_EQ(quillan::PlainToText("AT&amp;T", false), "AT&amp;T");
  EXPECT_EQ(quillan::OneLine(" a\n b\t\tc "), "a b c");
}

}  // namespace
