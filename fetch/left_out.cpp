// One pass from the converter's text into the tidied one: what is written
// already is final but for the blanks and marks at its end, which a place
// left out may take back.
#include "fetch/left_out.h"

#include <cctype>
#include <string_view>

namespace quillan {
namespace {

// What a place left out takes along with it.
bool Loose(char c) {
  return c == ' ' || c == kLeftOut || c == ',' || c == ';' || c == ':' || c == '-';
}
bool Closing(char c) {
  return c == '.' || c == ',' || c == ';' || c == ':' || c == '!' || c == '?' || c == ')' ||
         c == ']';
}
bool Letter(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) != 0;
}
bool Pair(char open, char close) {
  return (open == '(' && close == ')') || (open == '[' && close == ']') ||
         (open == '"' && close == '"') || (open == '\'' && close == '\'');
}

class Tidier {
 public:
  explicit Tidier(std::string_view in) : in_(in) { out_.reserve(in.size()); }
  std::string Run() {
    while (i_ < in_.size()) {
      char c = in_[i_];
      if (c != kLeftOut) {
        out_ += c;
        ++i_;
        if (c == '\n') lineStart_ = out_.size();
        continue;
      }
      if (out_.size() > lineStart_ && out_[lineStart_] == ' ') {
        ++i_;  // a preformatted line: only the mark goes
        continue;
      }
      Place();
    }
    return std::move(out_);
  }

 private:
  // The text of the line starts after its list mark, which stays.
  size_t TextStart() const {
    return lineStart_ + (std::string_view(out_).substr(lineStart_, 2) == "- " ? 2 : 0);
  }
  // Takes the loose characters on both sides of the place into region_.
  void Widen() {
    size_t from = out_.size();
    while (from > TextStart() && Loose(out_[from - 1])) --from;
    region_ = out_.substr(from) + region_;
    out_.resize(from);
    size_t to = i_;
    while (to < in_.size() && Loose(in_[to])) ++to;
    region_ += in_.substr(i_, to - i_);
    i_ = to;
  }
  // A pair of brackets or quotes, or "[Image: ]", with nothing left inside:
  // it goes with the marks in it.
  bool EmptyPair() {
    if (!EmptyPairAround()) return false;
    std::erase_if(region_, [](char c) { return c != ' ' && c != kLeftOut; });
    return true;
  }
  bool EmptyPairAround() {
    if (i_ >= in_.size() || out_.size() <= TextStart()) return false;
    if (region_.find(' ') == std::string::npos && Pair(out_.back(), in_[i_])) {
      out_.pop_back();
      ++i_;
      return true;
    }
    constexpr std::string_view kImage = "[Image";
    if (in_[i_] == ']' && out_.size() >= TextStart() + kImage.size() &&
        std::string_view(out_).substr(out_.size() - kImage.size()) == kImage) {
      out_.resize(out_.size() - kImage.size());
      ++i_;
      return true;
    }
    return false;
  }
  // The word that ends the text written and the one next in the input are
  // the same: the second goes.
  bool SameWordAgain() {
    size_t before = out_.size();
    while (before > TextStart() && Letter(out_[before - 1])) --before;
    size_t after = i_;
    while (after < in_.size() && Letter(in_[after])) ++after;
    std::string_view left = std::string_view(out_).substr(before);
    std::string_view right = in_.substr(i_, after - i_);
    if (left.empty() || left.size() != right.size()) return false;
    for (size_t k = 0; k < left.size(); ++k)
      if (std::tolower(static_cast<unsigned char>(left[k])) !=
          std::tolower(static_cast<unsigned char>(right[k])))
        return false;
    i_ = after;
    return true;
  }
  void Place() {
    region_.clear();
    do Widen();
    while (EmptyPair());
    bool atEnd = i_ >= in_.size() || in_[i_] == '\n';
    if (out_.size() == TextStart() || atEnd) return;
    char mark = 0;
    for (char c : region_)
      if (c != ' ' && c != kLeftOut) {
        mark = c;
        break;
      }
    bool blankBefore = region_.front() == ' ';
    bool blankAfter = region_.back() == ' ';
    std::string mid;
    if (mark) {
      if (mark == '-' && blankBefore) mid += ' ';
      mid += mark;
      if (blankAfter) mid += ' ';
    } else if ((blankBefore || blankAfter) && !SameWordAgain()) {
      mid = " ";
    }
    if (mid == " " && (Closing(in_[i_]) || out_.back() == '(' || out_.back() == '[')) mid.clear();
    out_ += mid;
  }

  std::string_view in_;
  size_t i_ = 0;
  std::string out_;
  size_t lineStart_ = 0;
  std::string region_;
};

}  // namespace

void TidyLeftOut(std::string& text) {
  if (text.find(kLeftOut) == std::string::npos) return;
  text = Tidier(text).Run();
}

}  // namespace quillan
