// The repair step between a feed's bytes and the XML parser: the slips of
// well-formedness real feeds make, written as they were meant, so that one
// "Q&A" does not lose a whole feed. libxml2's own recovery would read on
// but drop what it cannot place ("Q&A" read as "QA", "?a=1&b=2" as
// "?a=1=2"), so the slips are mended before it sees them:
//
// - a "&" that starts no character reference, no reference to one of XML's
//   five entities and none to an HTML entity is written "&amp;" (so a bare
//   "&" and an undeclared name such as "&foo;" read as they stand);
// - a "<" in text that starts no tag, comment, CDATA section, processing
//   instruction or declaration is written "&lt;" ("1 < 2");
// - in an attribute's value, the same for "&" and for any "<".
//
// CDATA sections, comments, processing instructions and the document type
// declaration pass untouched (an entity declaration there is still the
// parser's to refuse). The bytes are read as an ASCII-compatible encoding;
// a document in UTF-16 or UTF-32 is passed on as it is. The repair holds
// back at most a few dozen bytes between chunks.
#pragma once

#include <string>
#include <string_view>

namespace quillan {

class XmlRepair {
 public:
  // The next bytes of the document, and what of it (and of the bytes held
  // back before) is ready for the parser.
  std::string Push(std::string_view bytes);
  // Whatever is still held back, at the document's end.
  std::string Finish();

 private:
  enum class At { kStart, kText, kTag, kValue, kCdata, kComment, kPi, kDeclaration, kAsIs };
  // Reads s from i; returns where it stopped (s.size(), or a place whose
  // decision needs bytes not yet given when !last).
  size_t Run(std::string_view s, bool last, std::string& out);
  size_t Ampersand(std::string_view s, size_t i, bool last, std::string& out) const;
  size_t Open(std::string_view s, size_t i, bool last, std::string& out);
  // Past the end of a section that ends in `end`, or the place to wait.
  size_t Through(std::string_view s, size_t i, bool last, std::string_view end, std::string& out);

  At at_ = At::kStart;
  char quote_ = 0;    // the quote of the attribute value open
  int brackets_ = 0;  // the declaration's internal subset open
  std::string held_;
};

}  // namespace quillan
