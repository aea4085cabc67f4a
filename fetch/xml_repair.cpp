/*
 * Copies a document to the XML parser chunk by chunk and escapes the "&" and "<" that would stop
 * it. Run is a state machine whose at_, quote_ and brackets_ outlive each call, so a chunk may end
 * anywhere, even within a tag. Where a decision needs more bytes, Run returns that place; Push
 * keeps the rest in held_ and reads it again before the next chunk. Finish, called after the last
 * Push, runs with `last` set, so nothing waits any more. The state is not set back, so one object
 * serves one document.
 */
#include "fetch/xml_repair.h"

#include <libxml/HTMLparser.h>

#include <algorithm>
#include <array>

namespace quillan {
namespace {

constexpr size_t kLongestReference = 40;  // "&" name ";", the longest HTML name and room

// Bytes are not decoded: one of 0x80 or above counts as part of a name, so "<é" opens a tag.
bool NameStart(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
}
bool NameByte(unsigned char c) {
  return NameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}
bool Hex(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whether s (after the "&", up to the ";") names a character or an entity
// the parser knows.
bool KnownReference(std::string_view name) {
  // Only the form of a number is looked at. "&#x41;" passes, but "&#X41;" does not, as XML takes
  // only a small x.
  if (name.size() > 1 && name[0] == '#') {
    bool hex = name[1] == 'x';
    std::string_view digits = name.substr(hex ? 2 : 1);
    if (digits.empty()) return false;
    for (char c : digits)
      if (hex ? !Hex(static_cast<unsigned char>(c)) : !(c >= '0' && c <= '9')) return false;
    return true;
  }
  if (name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "apos")
    return true;
  // The lookup wants a string ending in a zero byte, which a view into the chunk does not have.
  std::string n(name);
  return htmlEntityLookup(reinterpret_cast<const xmlChar*>(n.c_str())) != nullptr;
}

// The bytes that need a look in each place, as a table to scan with.
using Stops = std::array<bool, 256>;
constexpr Stops MakeStops(std::string_view bytes) {
  Stops t{};
  for (char c : bytes) t[static_cast<unsigned char>(c)] = true;
  return t;
}
constexpr Stops kTextStops = MakeStops("&<");
constexpr Stops kTagStops = MakeStops(">\"'");
constexpr Stops kDoubleQuotedStops = MakeStops("&<\"");
constexpr Stops kSingleQuotedStops = MakeStops("&<'");
constexpr Stops kDeclarationStops = MakeStops("[]>");

// Where the text from i runs plain up to.
size_t PlainRun(std::string_view s, size_t i, const Stops& stops) {
  while (i < s.size() && !stops[static_cast<unsigned char>(s[i])]) ++i;
  return i;
}

}  // namespace

std::string XmlRepair::Push(std::string_view bytes) {
  std::string out;
  out.reserve(held_.size() + bytes.size() + 16);
  if (held_.empty()) {
    held_.assign(bytes.substr(Run(bytes, false, out)));
  } else {
    // A joined copy, since held_ is assigned anew from a view of what was read.
    std::string s = held_ + std::string(bytes);
    held_.assign(std::string_view(s).substr(Run(s, false, out)));
  }
  return out;
}

std::string XmlRepair::Finish() {
  std::string out;
  std::string s = std::move(held_);
  held_.clear();
  Run(s, true, out);
  return out;
}

size_t XmlRepair::Ampersand(std::string_view s, size_t i, bool last, std::string& out) const {
  size_t end = i + 1;
  while (end < s.size() && end - i < kLongestReference && (NameByte(s[end]) || s[end] == '#'))
    ++end;
  // The ";" may still come in the next chunk. The length limit ends the wait, so a long run of
  // name bytes is not held back without end.
  if (end >= s.size() && !last && end - i < kLongestReference) return i;  // wait
  if (end < s.size() && s[end] == ';' && KnownReference(s.substr(i + 1, end - i - 1))) {
    out.append(s.substr(i, end + 1 - i));
    return end + 1;
  }
  out += "&amp;";
  // Only the "&" is used up: for "Q&A now" the "A" is read next as plain text.
  return i + 1;
}

size_t XmlRepair::Open(std::string_view s, size_t i, bool last, std::string& out) {
  constexpr std::string_view kCdata = "<![CDATA[";
  constexpr std::string_view kComment = "<!--";
  std::string_view rest = s.substr(i);
  // Enough to tell the kinds apart, or the end.
  auto startOf = [&rest](std::string_view full) {
    return rest.size() < full.size() && full.substr(0, rest.size()) == rest;
  };
  // "<!" could still become either marker and waits; "<!D" fits neither and is decided at once.
  if (!last && (rest.size() < 2 || startOf(kCdata) || startOf(kComment))) return i;
  unsigned char next = rest.size() > 1 ? rest[1] : 0;
  size_t taken = 1;
  if (rest.substr(0, kCdata.size()) == kCdata) {
    at_ = At::kCdata;
    taken = kCdata.size();
  } else if (rest.substr(0, kComment.size()) == kComment) {
    at_ = At::kComment;
    // The whole marker is taken, so that its own dashes cannot count towards the closing "-->".
    taken = kComment.size();
  } else if (next == '!') {
    at_ = At::kDeclaration;
    brackets_ = 0;
  } else if (next == '?') {
    at_ = At::kPi;
  } else if (NameStart(next) || next == '/') {
    at_ = At::kTag;
  } else {
    out += "&lt;";
    return i + 1;
  }
  out.append(rest.substr(0, taken));
  return i + taken;
}

size_t XmlRepair::Through(std::string_view s, size_t i, bool last, std::string_view end,
                          std::string& out) {
  size_t at = s.find(end, i);
  // With "-->" and 10 bytes from i = 0, 8 go out and 2 wait, as they may be "--". The inner min
  // keeps the unsigned subtraction from wrapping when s is shorter than the marker.
  if (at == std::string_view::npos) {
    // All but what could be the start of the end marker.
    size_t keep = last ? s.size() : std::max(i, s.size() - std::min(s.size(), end.size() - 1));
    out.append(s.substr(i, keep - i));
    return keep;
  }
  out.append(s.substr(i, at + end.size() - i));
  at_ = At::kText;
  return at + end.size();
}

size_t XmlRepair::Run(std::string_view s, bool last, std::string& out) {
  size_t i = 0;
  while (i < s.size()) {
    size_t from = i;
    switch (at_) {
      case At::kStart:
        // UTF-16 and UTF-32 (a BOM, or "<" with a zero byte) go as they are.
        if (s.size() < 2 && !last) return i;
        // A zero among the first two bytes shows either byte order; npos is large, so finding none
        // fails the test.
        at_ = s.find('\0') < 2 || s.substr(0, 2) == "\xFE\xFF" || s.substr(0, 2) == "\xFF\xFE"
                  ? At::kAsIs
                  : At::kText;
        continue;
      case At::kAsIs:
        out.append(s.substr(i));
        return s.size();
      case At::kText:
        i = PlainRun(s, i, kTextStops);
        out.append(s.substr(from, i - from));
        if (i >= s.size()) return i;
        i = s[i] == '&' ? Ampersand(s, i, last, out) : Open(s, i, last, out);
        // No progress means wait. If plain text was just written, i is already past `from`, and
        // the wait is noticed on the next turn, which writes nothing twice.
        if (i == from) return i;
        continue;
      case At::kTag:
        i = PlainRun(s, i, kTagStops);
        out.append(s.substr(from, i - from));
        if (i >= s.size()) return i;
        if (s[i] == '>') at_ = At::kText;
        if (s[i] != '>') {
          at_ = At::kValue;
          quote_ = s[i];
        }
        out += s[i++];
        continue;
      case At::kValue: {
        // A ">" is no stop here, so one inside quotes does not end the tag.
        i = PlainRun(s, i, quote_ == '"' ? kDoubleQuotedStops : kSingleQuotedStops);
        out.append(s.substr(from, i - from));
        if (i >= s.size()) return i;
        if (s[i] == quote_) {
          at_ = At::kTag;
          out += s[i++];
        } else if (s[i] == '<') {
          out += "&lt;";
          ++i;
        } else {
          i = Ampersand(s, i, last, out);
          if (i == from) return i;
        }
        continue;
      }
      case At::kCdata:
        i = Through(s, i, last, "]]>", out);
        // An unchanged state is how Through tells that the end marker was not found.
        if (at_ == At::kCdata) return i;
        continue;
      case At::kComment:
        i = Through(s, i, last, "-->", out);
        if (at_ == At::kComment) return i;
        continue;
      case At::kPi:
        i = Through(s, i, last, "?>", out);
        if (at_ == At::kPi) return i;
        continue;
      case At::kDeclaration:
        i = PlainRun(s, i, kDeclarationStops);
        out.append(s.substr(from, i - from));
        if (i >= s.size()) return i;
        if (s[i] == '[') ++brackets_;
        if (s[i] == ']' && brackets_ > 0) --brackets_;
        // In "<!DOCTYPE r [<!ENTITY a 'b'>]>" the first ">" meets brackets_ at 1 and passes; the
        // last meets 0 and ends the declaration.
        if (s[i] == '>' && brackets_ == 0) at_ = At::kText;
        out += s[i++];
        continue;
    }
  }
  return i;
}

}  // namespace quillan
