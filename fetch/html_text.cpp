// The walk over the parsed tree is iterative (child, next, parent), so a
// deeply nested page costs no stack. Breaks are collected as the strongest
// one pending (blank < line < paragraph) and written only when text follows,
// so empty blocks and trailing breaks leave nothing behind.
#include "fetch/html_text.h"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <memory>

#include "support/utf8.h"

namespace quillan {
namespace {

enum class Break { kNone, kBlank, kLine, kParagraph };

class TextBuilder {
 public:
  void Text(std::string_view s, bool preformatted) {
    size_t i = 0;
    while (i < s.size()) {
      // A run of text goes in at once; white space only sets a break.
      size_t end = i;
      while (end < s.size() && !Space(s, end)) ++end;
      if (end > i) {
        Flush();
        out_.append(s.substr(i, end - i));
        i = end;
        continue;
      }
      char c = s[i];
      Want(c == '\n' && preformatted ? Break::kLine : Break::kBlank);
      i += c == '\xC2' ? 2 : 1;  // a no-break space is a blank here
    }
  }
  void Want(Break b) { pending_ = std::max(pending_, b); }
  // The next text starts a list item.
  void Item() {
    Want(Break::kLine);
    item_ = true;
  }
  std::string Take() { return std::move(out_); }

 private:
  static bool Space(std::string_view s, size_t i) {
    char c = s[i];
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' ||
           (c == '\xC2' && i + 1 < s.size() && s[i + 1] == '\xA0');
  }
  void Flush() {
    if (!out_.empty()) {
      if (pending_ == Break::kBlank)
        out_ += ' ';
      else if (pending_ == Break::kLine)
        out_ += '\n';
      else if (pending_ == Break::kParagraph)
        out_ += "\n\n";
    }
    if (item_) out_ += "- ";
    item_ = false;
    pending_ = Break::kNone;
  }

  std::string out_;
  Break pending_ = Break::kNone;
  bool item_ = false;
};

// What an element does to the text around it.
enum class Role {
  kInline,     // nothing: its text runs on
  kHidden,     // its subtree is no part of what a reader sees
  kLineBreak,  // <br>
  kItem,       // <li>: a line of its own, "- " first
  kCell,       // <td>, <th>: a blank apart
  kBlock,      // a paragraph apart (a line, inside a list item)
  kLine,       // a line apart
  kPre,        // a block whose line breaks stay
};

Role RoleOf(const xmlChar* name) {
  struct Entry {
    std::string_view name;
    Role role;
  };
  // Sorted by name.
  static constexpr Entry kRoles[] = {
      {"address", Role::kBlock},    {"article", Role::kBlock},    {"aside", Role::kBlock},
      {"blockquote", Role::kBlock}, {"body", Role::kBlock},       {"br", Role::kLineBreak},
      {"button", Role::kHidden},    {"caption", Role::kLine},     {"center", Role::kBlock},
      {"dd", Role::kLine},          {"details", Role::kBlock},    {"div", Role::kBlock},
      {"dl", Role::kBlock},         {"dt", Role::kLine},          {"embed", Role::kHidden},
      {"fieldset", Role::kBlock},   {"figcaption", Role::kBlock}, {"figure", Role::kBlock},
      {"footer", Role::kBlock},     {"form", Role::kBlock},       {"h1", Role::kBlock},
      {"h2", Role::kBlock},         {"h3", Role::kBlock},         {"h4", Role::kBlock},
      {"h5", Role::kBlock},         {"h6", Role::kBlock},         {"head", Role::kHidden},
      {"header", Role::kBlock},     {"hr", Role::kBlock},         {"html", Role::kBlock},
      {"iframe", Role::kHidden},    {"legend", Role::kLine},      {"li", Role::kItem},
      {"main", Role::kBlock},       {"math", Role::kHidden},      {"nav", Role::kBlock},
      {"noscript", Role::kHidden},  {"object", Role::kHidden},    {"ol", Role::kBlock},
      {"p", Role::kBlock},          {"pre", Role::kPre},          {"script", Role::kHidden},
      {"section", Role::kBlock},    {"select", Role::kHidden},    {"style", Role::kHidden},
      {"summary", Role::kBlock},    {"svg", Role::kHidden},       {"table", Role::kBlock},
      {"td", Role::kCell},          {"template", Role::kHidden},  {"th", Role::kCell},
      {"title", Role::kHidden},     {"tr", Role::kLine},          {"ul", Role::kBlock},
  };
  static_assert(std::is_sorted(std::begin(kRoles), std::end(kRoles),
                               [](const Entry& a, const Entry& b) { return a.name < b.name; }));
  if (!name) return Role::kInline;
  // The HTML parser gives names in small letters; XHTML has them so too.
  char lower[16];
  size_t n = 0;
  for (const xmlChar* c = name; *c; ++c) {
    if (n == sizeof lower) return Role::kInline;
    lower[n++] = static_cast<char>(std::tolower(*c));
  }
  std::string_view key(lower, n);
  auto it = std::lower_bound(std::begin(kRoles), std::end(kRoles), key,
                             [](const Entry& e, std::string_view k) { return e.name < k; });
  return it != std::end(kRoles) && it->name == key ? it->role : Role::kInline;
}

// Inside a list item, a paragraph of it is only a line of it.
Break BlockBreak(int items) {
  return items > 0 ? Break::kLine : Break::kParagraph;
}

void Open(Role role, TextBuilder& b, int items) {
  switch (role) {
    case Role::kLineBreak:
    case Role::kLine:
      b.Want(Break::kLine);
      break;
    case Role::kItem:
      b.Item();
      break;
    case Role::kCell:
      b.Want(Break::kBlank);
      break;
    case Role::kBlock:
    case Role::kPre:
      b.Want(BlockBreak(items));
      break;
    case Role::kInline:
    case Role::kHidden:
      break;
  }
}

void Close(Role role, TextBuilder& b, int items) {
  if (role == Role::kItem || role == Role::kLine)
    b.Want(Break::kLine);
  else if (role == Role::kBlock || role == Role::kPre)
    b.Want(BlockBreak(items));
  else if (role == Role::kCell)
    b.Want(Break::kBlank);
}

// The elements whose nesting changes how the text inside reads.
struct Nesting {
  int pre = 0;    // <pre> open around the node
  int items = 0;  // <li> open around the node
  void Enter(Role role, int by) {
    if (role == Role::kPre) pre += by;
    if (role == Role::kItem) items += by;
  }
};

void Walk(const xmlNode* root, TextBuilder& b) {
  Nesting nest;
  const xmlNode* n = root;
  while (n) {
    bool descend = false;
    if (n->type == XML_ELEMENT_NODE) {
      Role role = RoleOf(n->name);
      if (role != Role::kHidden) {
        Open(role, b, nest.items);
        descend = n->children != nullptr;
        if (descend)
          nest.Enter(role, 1);
        else
          Close(role, b, nest.items);
      }
    } else if ((n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) && n->content) {
      b.Text(reinterpret_cast<const char*>(n->content), nest.pre > 0);
    }
    if (descend) {
      n = n->children;
      continue;
    }
    // Up until a node with a next sibling, closing the elements left.
    while (n && n != root && !n->next) {
      n = n->parent;
      if (n && n->type == XML_ELEMENT_NODE) {
        Role role = RoleOf(n->name);
        nest.Enter(role, -1);
        Close(role, b, nest.items);
      }
    }
    if (!n || n == root) break;
    n = n->next;
  }
}

struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};

// The character a reference names ("amp", "#8217", "#x2019"), or 0.
uint32_t Reference(std::string_view name) {
  if (name.size() > 1 && name[0] == '#') {
    bool hex = name[1] == 'x' || name[1] == 'X';
    std::string_view digits = name.substr(hex ? 2 : 1);
    if (digits.empty() || digits.size() > 8) return 0;
    uint32_t v = 0;
    for (char c : digits) {
      int d = c >= '0' && c <= '9'          ? c - '0'
              : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
              : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                            : -1;
      if (d < 0) return 0;
      v = v * (hex ? 16 : 10) + static_cast<uint32_t>(d);
    }
    bool valid = v > 0 && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF);
    return valid ? v : 0;
  }
  std::string n(name);
  const htmlEntityDesc* e = htmlEntityLookup(reinterpret_cast<const xmlChar*>(n.c_str()));
  return e ? e->value : 0;
}

std::string DecodeReferences(std::string_view s) {
  constexpr size_t kLongestName = 32;
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '&') {
      size_t end = s.find(';', i + 1);
      if (end != std::string_view::npos && end - i - 1 <= kLongestName) {
        if (uint32_t c = Reference(s.substr(i + 1, end - i - 1))) {
          tarnell::AppendUtf8(c, out);
          i = end;
          continue;
        }
      }
    }
    out += s[i];
  }
  return out;
}

}  // namespace

std::string HtmlToText(std::string_view html) {
  if (html.empty()) return {};
  constexpr int kOptions = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                           HTML_PARSE_NONET | HTML_PARSE_COMPACT | HTML_PARSE_IGNORE_ENC;
  auto size = static_cast<int>(std::min<size_t>(html.size(), INT_MAX));
  std::unique_ptr<xmlDoc, DocFree> doc(
      htmlReadMemory(html.data(), size, nullptr, "UTF-8", kOptions));
  if (!doc) return OneLine(html);
  TextBuilder b;
  for (const xmlNode* n = doc->children; n; n = n->next) {
    // A node of its own per top-level node, so that the walk stops there.
    Walk(n, b);
  }
  return b.Take();
}

std::string PlainToText(std::string_view text, bool entities) {
  std::string decoded = entities ? DecodeReferences(text) : std::string(text);
  TextBuilder b;
  std::string_view rest(decoded);
  while (!rest.empty()) {
    size_t end = std::min(rest.find('\n'), rest.size());
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (line.find_first_not_of(" \t\r\f") == std::string_view::npos) {
      b.Want(Break::kParagraph);
    } else {
      b.Want(Break::kBlank);
      b.Text(line, false);
    }
  }
  return b.Take();
}

std::string OneLine(std::string_view text) {
  TextBuilder b;
  b.Text(text, false);
  return b.Take();
}

}  // namespace quillan
