// HTML as plain text: the blocks a reader sees, and never a tag, a script
// or an entity.
#include "fetch/html_text.h"

#include <gtest/gtest.h>

namespace {

// One row of a table: html goes in and text is the whole expected result, compared exactly, so
// leading blanks and line ends count. name only labels a failure.
struct Case {
  const char* name;
  const char* html;
  const char* text;
};

// Paragraphs and lists are set apart by an empty line, list items by a single line end: the item "
// milk " comes out as "- milk", its outer blanks gone. A paragraph inside an item adds no empty
// line.
TEST(HtmlToText, BlocksBreaksAndLists) {
  const Case cases[] = {
      {"paragraphs", "<p>One.</p><p>Two.</p>", "One.\n\nTwo."},
      {"br", "a<br>b<br/>c", "a\nb\nc"},
      {"list", "<p>Buy:</p><ul><li>eggs</li><li> milk </li></ul>after",
       "Buy:\n\n- eggs\n- milk\n\nafter"},
      {"nested list paragraph", "<ol><li><p>first</p></li><li>second</li></ol>",
       "- first\n- second"},
      {"white space", "  a \n\t b   <b>c</b>\u00a0d  ", "a b c d"},
      {"inline blank kept", "<b>bold</b> <i>italic</i>", "bold italic"},
      {"script style comment", "<script>var x = '<p>';</script>x <!-- hid -->y", "x y"},
      {"head vanishes",
       "<html><head><title>T</title><meta charset='latin1'></head><body>body</body></html>",
       "body"},
      {"entities", "&amp; &lt;tag&gt; &eacute; &#8217; &#x2014; &nbsp;",
       "& <tag> \u00e9 \u2019 \u2014"},

      {"broken markup", "<p>unclosed <b>bold <i>and</p> more", "unclosed bold and\n\nmore"},
      {"empty blocks", "<p></p><div> </div><p>x</p><p></p>", "x"},
      {"plain text", "just text", "just text"},
  };
  for (const Case& c : cases) EXPECT_EQ(quillan::HtmlToText(c.html), c.text) << c.name;
}

// Lines of pre text are set in by one blank: the tab before "if x:" becomes eight, so nine stand
// there, and the four before return become five. Two empty lines shrink to one that holds just
// that blank. A raised 2 after x reads ^2, but a raised 3 after a full stop reads [3], as a
// footnote does.
TEST(HtmlToText, PreTablesSubheadsFootnotesAndImages) {
  const Case cases[] = {
      {"pre as it stands",
       "<p>Code:</p><pre>\ndef f(x):\n\tif x:\n    return  1\n\n\n  end  \n</pre>after",
       "Code:\n\n def f(x):\n         if x:\n     return  1\n \n   end\n\nafter"},
      {"pre inline markup and br", "<pre><code>a <b>b</b></code><br>c</pre>", " a b\n c"},
      {"pre unclosed", "<pre>x  y", " x  y"},
      {"table rows and cells",
       "<table><caption>Cap</caption><tr><th>City</th><th>Year</th></tr>"
       "<tr><td>Oslo</td><td></td><td>n/a</td></tr><tr><td>c</td></tr></table>",
       "Cap\nCity | Year\nOslo | | n/a\nc"},
      {"subheads", "<p>text</p><h2>What caf\u00e9s \u00e6 do</h2><h3>next</h3>more",
       "text\n\nWHAT CAF\u00c9S \u00c6 DO\n\nNEXT\n\nmore"},
      {"footnotes",
       "rules.<sup id=\"fnref-1\"><a href=\"#fn-1\">1</a></sup> and x<sup>2</sup>, "
       "the 1<sup>st</sup> and end.<sup>3</sup> or <sup class=\"fn\">a</sup>",
       "rules.[1] and x^2, the 1st and end.[3] or [a]"},
      {"images", "<p>A <img src=a.png alt=\"  The  bridge \"> at <img src=b.png>dawn.</p>",
       "A [Image: The bridge] at dawn."},
      {"left out before punctuation", "the palace <svg><text>x</text></svg>.", "the palace."},
  };
  for (const Case& c : cases) EXPECT_EQ(quillan::HtmlToText(c.html), c.text) << c.name;
}

TEST(HtmlToText, DeepAndUnclosedMarkupKeepsAllItsText) {
  // 3000 font tags left open, and 3000 nested div tags closed again: neither depth may cost text
  // or set problem.
  std::string fonts, divs;
  for (int i = 0; i < 3000; ++i) fonts += "<font>Sentence " + std::to_string(i) + ". ";
  for (int i = 0; i < 3000; ++i) divs += "<div>";
  divs += "deep text";
  for (int i = 0; i < 3000; ++i) divs += "</div>";
  std::string problem;
  std::string text = quillan::HtmlToText(fonts, &problem);
  EXPECT_EQ(problem, "");
  EXPECT_EQ(text.substr(0, 24), "Sentence 0. Sentence 1. ");
  // The blank after the last sentence is trimmed, so the final 14 characters are exactly "Sentence
  // 2999.": the innermost text came through.
  EXPECT_EQ(text.substr(text.size() - 14), "Sentence 2999.");
  EXPECT_EQ(quillan::HtmlToText(divs, &problem), "deep text");
  EXPECT_EQ(problem, "");
}

TEST(PlainToText, ParagraphsAndOptionalEntities) {
  // A single line end becomes a blank; a line that is empty or holds only blanks splits
  // paragraphs, and two such lines in a row split just once.
  EXPECT_EQ(quillan::PlainToText("one\nline\n\n  \ntwo  words", false), "one line\n\ntwo words");
  // With true, known entities are decoded, while an unknown name, character number 0 and a bare &
  // stay as written.
  EXPECT_EQ(quillan::PlainToText("AT&amp;T &eacute; &bogus; &#0; a&b", true),
            "AT&T \u00e9 &bogus; &#0; a&b");
  EXPECT_EQ(quillan::PlainToText("AT&amp;T", false), "AT&amp;T");
  EXPECT_EQ(quillan::OneLine(" a\n b\t\tc "), "a b c");
}

}  // namespace
