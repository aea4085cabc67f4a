// A feed's markup as plain text for the article writer. HTML (a fragment, or
// a whole page) is read with libxml2's HTML parser, which is forgiving the
// way browsers are and decodes every entity; the tree is then walked into
// text: paragraphs and other blocks apart by an empty line, <br> a line
// break, each list item a line of its own starting with "- ", each table
// row a line with its cells apart by " | ", subheads (<h1> - <h6>) a
// paragraph in capitals, <pre> kept line by line as it stands, a
// footnote's mark as "[1]", an image's alt text as "[Image: ...]".
// Scripts, styles, comments and the page's head vanish, and runs of white
// space collapse to one blank. No markup is left in what comes out.
//
// The text that comes out is fetch/text_builder.h's: UTF-8, paragraphs
// apart by "\n\n", lines within a paragraph by "\n", no blank at the start
// or end of a line but for the one that starts a line of a <pre>.
#pragma once

#include <string>
#include <string_view>

namespace quillan {

// Should the parser stop before the end all the same, `problem` says where
// and why (the text then holds what came before).
std::string HtmlToText(std::string_view html, std::string* problem = nullptr);
// Text that is meant as plain text: an empty line (or more) parts
// paragraphs, other white space collapses. With `entities`, HTML character
// references (&amp; &eacute; &#8217; &#x2019;) are decoded, for feeds that
// escape their plain text twice.
std::string PlainToText(std::string_view text, bool entities);
// One line: a title, with its white space (line breaks included) collapsed.
std::string OneLine(std::string_view text);

// A text longer than max cut at a blank (or a character's start) before
// it, with " ..." after it: a feed's text and a page's story alike.
void CutText(std::string& text, size_t max);

}  // namespace quillan
