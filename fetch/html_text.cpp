// The walk over the parsed tree is iterative (child, next, parent), so a
// deeply nested page costs no stack; libxml2's HTML parser is told to take
// any depth (300 unclosed <font> tags of a careless editor, or 256 nested
// <div>, are ordinary pages), and should it stop on anything all the same
// the caller learns so.
#include "fetch/html_text.h"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <memory>

#include "fetch/libxml_errors.h"
#include "fetch/text_builder.h"
#include "support/utf8.h"

namespace quillan {
namespace {

// What an element does to the text around it.
enum class Role {
  kInline,     // nothing: its text runs on
  kHidden,     // its subtree is no part of what a reader sees
  kLineBreak,  // <br>
  kItem,       // <li>: a line of its own, "- " first
  kCell,       // <td>, <th>: " | " apart
  kSubhead,    // <h1> - <h6>: a paragraph in capitals
  kSup,        // <sup>: a footnote's mark as "[1]"
  kImage,      // <img>: its alt text as "[Image: ...]"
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
      {"footer", Role::kBlock},     {"form", Role::kBlock},       {"h1", Role::kSubhead},
      {"h2", Role::kSubhead},       {"h3", Role::kSubhead},       {"h4", Role::kSubhead},
      {"h5", Role::kSubhead},       {"h6", Role::kSubhead},       {"head", Role::kHidden},
      {"header", Role::kBlock},     {"hr", Role::kBlock},         {"html", Role::kBlock},
      {"iframe", Role::kHidden},    {"img", Role::kImage},        {"legend", Role::kLine},
      {"li", Role::kItem},          {"main", Role::kBlock},       {"math", Role::kHidden},
      {"nav", Role::kBlock},        {"noscript", Role::kHidden},  {"object", Role::kHidden},
      {"ol", Role::kBlock},         {"p", Role::kBlock},          {"pre", Role::kPre},
      {"script", Role::kHidden},    {"section", Role::kBlock},    {"select", Role::kHidden},
      {"style", Role::kHidden},     {"summary", Role::kBlock},    {"sup", Role::kSup},
      {"svg", Role::kHidden},       {"table", Role::kBlock},      {"td", Role::kCell},
      {"template", Role::kHidden},  {"th", Role::kCell},          {"title", Role::kHidden},
      {"tr", Role::kLine},          {"ul", Role::kBlock},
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

std::string_view Property(const xmlNode* n, const char* name) {
  for (const xmlAttr* a = n->properties; a; a = a->next)
    if (a->name && std::string_view(reinterpret_cast<const char*>(a->name)) == name &&
        a->children && a->children->type == XML_TEXT_NODE && a->children->content)
      return reinterpret_cast<const char*>(a->children->content);
  return {};
}

// A <sup> that names itself a footnote's mark (id="fnref-1", class="fn").
bool FootnoteNamed(const xmlNode* n) {
  for (const char* name : {"id", "class"}) {
    std::string v(Property(n, name));
    std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return std::tolower(c); });
    if (v.find("fn") != std::string::npos || v.find("foot") != std::string::npos ||
        v.find("note") != std::string::npos)
      return true;
  }
  return false;
}

bool AllOf(std::string_view s, int (*is)(int)) {
  return !s.empty() && std::all_of(s.begin(), s.end(),
                                   [is](char c) { return is(static_cast<unsigned char>(c)) != 0; });
}

// The elements whose nesting changes how the text inside reads.
struct Nesting {
  int items = 0;          // <li> open around the node
  int sup = 0;            // <sup> open around it
  size_t supFrom = 0;     // where the outermost one's text starts
  bool supNamed = false;  // it names itself a footnote's mark, or holds a link
};

class Walker {
 public:
  explicit Walker(TextBuilder& b) : b_(b) {}
  void Walk(const xmlNode* root);

 private:
  void Open(const xmlNode* n, Role role);
  void Close(const xmlNode* n, Role role);
  void Image(const xmlNode* n);
  void EndSup();

  TextBuilder& b_;
  Nesting nest_;
};

void Walker::Open(const xmlNode* n, Role role) {
  switch (role) {
    case Role::kLineBreak:
    case Role::kLine:
      b_.Want(Break::kLine);
      break;
    case Role::kItem:
      b_.Item();
      ++nest_.items;
      break;
    case Role::kCell:
      b_.Want(Break::kCell);
      break;
    case Role::kBlock:
      b_.Want(BlockBreak(nest_.items));
      break;
    case Role::kPre:
      b_.Want(BlockBreak(nest_.items));
      b_.Pre(1);
      break;
    case Role::kSubhead:
      b_.Want(BlockBreak(nest_.items));
      b_.Capitals(1);
      break;
    case Role::kSup:
      if (nest_.sup++ == 0) {
        nest_.supFrom = b_.Size();
        nest_.supNamed = FootnoteNamed(n);
      }
      break;
    case Role::kImage:
      Image(n);
      break;
    case Role::kInline:
      if (nest_.sup > 0 && n->name &&
          std::string_view(reinterpret_cast<const char*>(n->name)) == "a")
        nest_.supNamed = true;
      break;
    case Role::kHidden:
      break;
  }
}

void Walker::Close(const xmlNode*, Role role) {
  switch (role) {
    case Role::kItem:
      --nest_.items;
      b_.Want(Break::kLine);
      break;
    case Role::kLine:
      b_.Want(Break::kLine);
      break;
    case Role::kBlock:
      b_.Want(BlockBreak(nest_.items));
      break;
    case Role::kPre:
      b_.Pre(-1);
      b_.Want(BlockBreak(nest_.items));
      break;
    case Role::kSubhead:
      b_.Capitals(-1);
      b_.Want(BlockBreak(nest_.items));
      break;
    case Role::kSup:
      if (--nest_.sup == 0) EndSup();
      break;
    default:
      break;
  }
}

// An image a reader would have seen: its alt text where it has one, else
// it is only a thing left out.
void Walker::Image(const xmlNode* n) {
  TextBuilder alt;
  alt.Text(Property(n, "alt"));
  std::string text = alt.Take();
  if (text.empty()) return b_.LeftOut();
  b_.Want(Break::kBlank);
  b_.Text("[Image: " + text + "]");
  b_.Want(Break::kBlank);
}

// A footnote's mark as "[1]", so that it does not run into the word before
// it ("rules.1"). An ordinal's letters (1<sup>st</sup>) run on; digits
// right after a letter or digit that name no footnote are a power (m^2).
void Walker::EndSup() {
  std::string mark(b_.Since(nest_.supFrom));
  if (mark.empty() || mark.size() > 12 || mark.find_first_of(" \n") != std::string::npos) return;
  bool afterWord = std::isalnum(static_cast<unsigned char>(b_.Before(nest_.supFrom))) != 0;
  if (!nest_.supNamed && afterWord && AllOf(mark, std::isalpha)) return;
  if (!nest_.supNamed && afterWord && AllOf(mark, std::isdigit))
    b_.ReplaceSince(nest_.supFrom, "^" + mark);
  else
    b_.ReplaceSince(nest_.supFrom, "[" + mark + "]");
}

void Walker::Walk(const xmlNode* root) {
  const xmlNode* n = root;
  while (n) {
    bool descend = false;
    if (n->type == XML_ELEMENT_NODE) {
      Role role = RoleOf(n->name);
      if (role == Role::kHidden) {
        b_.LeftOut();
      } else {
        Open(n, role);
        descend = n->children != nullptr;
        if (!descend) Close(n, role);
      }
    } else if ((n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) && n->content) {
      b_.Text(reinterpret_cast<const char*>(n->content));
    }
    if (descend) {
      n = n->children;
      continue;
    }
    // Up until a node with a next sibling, closing the elements left.
    while (n && n != root && !n->next) {
      n = n->parent;
      if (n && n->type == XML_ELEMENT_NODE) Close(n, RoleOf(n->name));
    }
    if (!n || n == root) break;
    n = n->next;
  }
}

struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
struct CtxtFree {
  void operator()(htmlParserCtxt* c) const { htmlFreeParserCtxt(c); }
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

std::string HtmlToText(std::string_view html, std::string* problem) {
  if (html.empty()) return {};
  constexpr int kOptions = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                           HTML_PARSE_NONET | HTML_PARSE_COMPACT | HTML_PARSE_IGNORE_ENC |
                           XML_PARSE_HUGE;
  auto size = static_cast<int>(std::min<size_t>(html.size(), INT_MAX));
  std::unique_ptr<htmlParserCtxt, CtxtFree> ctxt(htmlNewParserCtxt());
  if (!ctxt) {
    if (problem) *problem = "out of memory";
    return OneLine(html);
  }
  LibxmlErrors quiet;  // what stops the reader is asked of its context below
  std::unique_ptr<xmlDoc, DocFree> doc(
      htmlCtxtReadMemory(ctxt.get(), html.data(), size, nullptr, "UTF-8", kOptions));
  // Recovery reads on past every slip of the markup; what stops the parser
  // all the same (memory, or a limit of its own) would cut the text short.
  const xmlError* e = xmlCtxtGetLastError(ctxt.get());
  if (problem && e && (e->code == XML_ERR_INTERNAL_ERROR || e->code == XML_ERR_NO_MEMORY)) {
    std::string message = e->message ? e->message : "unknown error";
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
      message.pop_back();
    *problem = "the HTML reader stopped at line " + std::to_string(e->line) + " (" + message + ")";
  }
  if (!doc) return OneLine(html);
  TextBuilder b;
  Walker w(b);
  for (const xmlNode* n = doc->children; n; n = n->next) {
    // A walk of its own per top-level node, so that the walk stops there.
    w.Walk(n);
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
      b.Text(line);
    }
  }
  return b.Take();
}

std::string OneLine(std::string_view text) {
  TextBuilder b;
  b.Text(text);
  return b.Take();
}

void CutText(std::string& text, size_t max) {
  if (text.size() <= max) return;
  size_t at = max;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  size_t blank = text.find_last_of(" \n", at);
  if (blank != std::string::npos && blank > max / 2) at = blank;
  text.resize(at);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.pop_back();
  text += " ...";
}

}  // namespace quillan
