#include "fetch/text_builder.h"

#include <algorithm>

#include "fetch/left_out.h"
#include "support/utf8.h"

namespace quillan {
namespace {

constexpr size_t kTabStop = 8;

bool Space(std::string_view s, size_t i) {
  char c = s[i];
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' ||
         (c == '\xC2' && i + 1 < s.size() && s[i + 1] == '\xA0');
}

// What Since() passes over: the break, a cell's bar, a mark.
bool BreakByte(char c) {
  return c == ' ' || c == '\n' || c == '|' || c == kLeftOut;
}

char32_t Upper(char32_t c) {
  if (c >= 'a' && c <= 'z') return c - 0x20;
  if (c < 0x80) return c;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
  if (c == 0xFF) return 0x178;
  if (c == 0x131) return 'I';
  if (c == 0x17F) return 'S';
  // Latin Extended-A: pairs of capital and small letter, the capital
  // even but in two runs where it is odd.
  bool oddCapitals = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
  if (c >= 0x100 && c <= 0x17E && c != 0x138 && c != 0x149)
    return (c % 2 == 0) == oddCapitals ? c - 1 : c;
  if (c == 0x3C2) return 0x3A3;  // final sigma
  if (c >= 0x3B1 && c <= 0x3C9) return c - 0x20;
  if (c >= 0x430 && c <= 0x44F) return c - 0x20;
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;
  return c;
}

}  // namespace

std::string UpperUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t at = i;
    auto c = tarnell::NextUtf8(s, i);
    if (!c)
      out.append(s.substr(at, i - at));
    else if (*c == 0xDF)
      out += "SS";
    else
      tarnell::AppendUtf8(Upper(*c), out);
  }
  return out;
}

void TextBuilder::Text(std::string_view s) {
  if (pre_ > 0) return PreText(s);
  size_t i = 0;
  while (i < s.size()) {
    // A run of text goes in at once; white space only sets a break.
    size_t end = i;
    while (end < s.size() && !Space(s, end)) ++end;
    if (end > i) {
      Flush();
      Append(s.substr(i, end - i));
      i = end;
      continue;
    }
    Want(Break::kBlank);
    i += s[i] == '\xC2' ? 2 : 1;  // a no-break space is a blank here
  }
}

void TextBuilder::Want(Break b) {
  if (pre_ > 0) {
    if (b >= Break::kLine) EndPreLine();
    return;
  }
  if (b == Break::kCell && pending_ <= Break::kCell) {
    // Every cell after the first of a row is set apart, an empty one too.
    cells_ = pending_ == Break::kCell ? cells_ + 1 : 1;
    pending_ = Break::kCell;
    return;
  }
  pending_ = std::max(pending_, b);
}

void TextBuilder::Item() {
  Want(Break::kLine);
  item_ = true;
}

void TextBuilder::Pre(int by) {
  if (by > 0 && pre_++ == 0) {
    preLine_.clear();
    preColumn_ = 0;
    preStarted_ = false;
    preGap_ = false;
  } else if (by < 0 && pre_ > 0 && --pre_ == 0) {
    EndPreLine();
  }
}

std::string_view TextBuilder::Since(size_t from) const {
  std::string_view v = std::string_view(out_).substr(std::min(from, out_.size()));
  while (!v.empty() && BreakByte(v.front())) v.remove_prefix(1);
  return v;
}

char TextBuilder::Before(size_t from) const {
  size_t start = out_.size() - Since(from).size();
  return start > 0 ? out_[start - 1] : '\0';
}

void TextBuilder::ReplaceSince(size_t from, std::string_view text) {
  size_t start = out_.size() - Since(from).size();
  out_.replace(start, std::string::npos, text);
}

std::string TextBuilder::Take() {
  if (pre_ > 0) EndPreLine();
  // The marks are mended here, before the text leaves the reader: a text
  // is kept in the state file and may stand in for its feed on a later
  // morning, so it never carries a byte of the reader's own.
  TidyLeftOut(out_);
  return std::move(out_);
}

void TextBuilder::Flush() {
  if (!out_.empty()) {
    if (pending_ == Break::kBlank) {
      out_ += ' ';
    } else if (pending_ == Break::kCell) {
      for (int i = 0; i < cells_; ++i) out_ += " |";
      out_ += ' ';
    } else if (pending_ == Break::kLine) {
      out_ += '\n';
    } else if (pending_ == Break::kParagraph) {
      out_ += "\n\n";
    }
    if (leftOut_ && pending_ <= Break::kBlank) out_ += kLeftOut;
  }
  if (item_) out_ += "- ";
  item_ = false;
  leftOut_ = false;
  pending_ = Break::kNone;
  cells_ = 0;
}

void TextBuilder::Append(std::string_view s) {
  if (capitals_ > 0)
    out_ += UpperUtf8(s);
  else
    out_ += s;
}

void TextBuilder::PreText(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\n') {
      EndPreLine();
    } else if (c == '\t') {
      size_t n = kTabStop - preColumn_ % kTabStop;
      preLine_.append(n, ' ');
      preColumn_ += n;
    } else if (c == '\xC2' && i + 1 < s.size() && s[i + 1] == '\xA0') {
      preLine_ += ' ';
      ++preColumn_;
      ++i;
    } else if (static_cast<unsigned char>(c) >= 0x20 || c == kLeftOut) {
      preLine_ += c;
      if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++preColumn_;
    }
  }
}

void TextBuilder::EndPreLine() {
  while (!preLine_.empty() && preLine_.back() == ' ') preLine_.pop_back();
  preColumn_ = 0;
  if (preLine_.empty()) {
    // Empty lines inside the block stay (one for a run of them); those
    // before its first line or after its last go.
    preGap_ = preStarted_;
    return;
  }
  if (!preStarted_) {
    Flush();
  } else {
    out_ += '\n';
    if (preGap_) out_ += " \n";
  }
  out_ += ' ';
  out_ += preLine_;
  preLine_.clear();
  preStarted_ = true;
  preGap_ = false;
}

}  // namespace quillan
