// The page is read once with libxml2's HTML parser (forgiving, as browsers
// are); every walk over its tree is iterative (child, next, parent), so a
// deeply nested page costs no stack. The element chosen is written back out
// as HTML and read by HtmlToText, so that a story's page and a feed's text
// are made into the door's text by the same rules.
#include "fetch/story_extractor.h"

#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>
#include <libxml/tree.h>
#include <strings.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "fetch/feed_parser.h"
#include "fetch/html_text.h"
#include "fetch/libxml_errors.h"
#include "support/utf8.h"

namespace quillan {
namespace {

using nlohmann::json;

struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};

bool NameIs(const xmlNode* n, const char* name) {
  return n->type == XML_ELEMENT_NODE && n->name &&
         strcasecmp(reinterpret_cast<const char*>(n->name), name) == 0;
}

std::string Attribute(const xmlNode* n, const char* name) {
  xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(name));
  std::string s = v ? reinterpret_cast<const char*>(v) : "";
  xmlFree(v);
  return s;
}

// The next node of a walk in document order that goes into `n`'s children
// when `descend`; nullptr past the last node under `root`.
const xmlNode* Next(const xmlNode* n, const xmlNode* root, bool descend) {
  if (descend && n->children) return n->children;
  while (n && n != root && !n->next) n = n->parent;
  return n && n != root ? n->next : nullptr;
}

// ---- JSON-LD ----

bool IsArticleType(const std::string& type) {
  std::string_view t(type);
  for (std::string_view prefix : {"http://schema.org/", "https://schema.org/", "schema:"})
    if (t.substr(0, prefix.size()) == prefix) t.remove_prefix(prefix.size());
  return t == "Article" || t == "NewsArticle" || t == "BlogPosting" || t == "ReportageNewsArticle";
}

bool HasArticleType(const json& object) {
  auto it = object.find("@type");
  if (it == object.end()) return false;
  if (it->is_string()) return IsArticleType(it->get_ref<const std::string&>());
  if (!it->is_array()) return false;
  return std::any_of(it->begin(), it->end(), [](const json& t) {
    return t.is_string() && IsArticleType(t.get_ref<const std::string&>());
  });
}

// The longest articleBody of an article anywhere in the value (at the top,
// in a list, under "@graph" or any other key).
void FindArticleBody(const json& root, std::string& best) {
  std::vector<const json*> todo{&root};
  while (!todo.empty()) {
    const json* v = todo.back();
    todo.pop_back();
    if (v->is_object() && HasArticleType(*v)) {
      auto body = v->find("articleBody");
      if (body != v->end() && body->is_string() &&
          body->get_ref<const std::string&>().size() > best.size())
        best = body->get_ref<const std::string&>();
    }
    if (v->is_structured())
      for (const json& child : *v) todo.push_back(&child);
  }
}

// A value with nothing deeper than kJsonDepth kept, so neither the value
// nor the search over it grows with a hostile script's nesting.
json ParseJson(const std::string& text) {
  json::parser_callback_t shallow = [](int depth, json::parse_event_t event, json&) {
    bool opens =
        event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
    return !opens || static_cast<size_t>(depth) < kJsonDepth;
  };
  return json::parse(text, shallow, /*allow_exceptions=*/false, /*ignore_comments=*/true);
}

// An articleBody is plain text as a rule, HTML on some sites.
std::string BodyText(const std::string& body) {
  bool markup = body.find("</") != std::string::npos || body.find("<br") != std::string::npos ||
                body.find("<p>") != std::string::npos;
  if (markup) return HtmlToText(body);
  std::string paragraphs;
  paragraphs.reserve(body.size() + body.size() / 8);
  for (char c : body) {
    if (c == '\n') paragraphs += '\n';
    paragraphs += c;
  }
  return PlainToText(paragraphs, true);
}

std::string JsonLdStory(const xmlNode* root) {
  std::string best;
  for (const xmlNode* n = root; n; n = Next(n, root, true)) {
    if (!NameIs(n, "script")) continue;
    std::string type = Attribute(n, "type");
    if (strncasecmp(type.c_str(), "application/ld+json", 19) != 0) continue;
    xmlChar* content = xmlNodeGetContent(n);
    std::string text = content ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    if (text.size() > kJsonMax) continue;
    json value = ParseJson(text);
    if (!value.is_discarded()) FindArticleBody(value, best);
  }
  return best.empty() ? "" : BodyText(best);
}

// ---- <article> and <main> ----

// What a class or id names as no part of the story.
bool NamesClutter(const std::string& names) {
  static constexpr std::array<std::string_view, 6> kWords = {"menu",      "cookie",  "share",
                                                             "subscribe", "related", "comment"};
  // Words that hold one of those and are the story all the same.
  static constexpr std::array<std::string_view, 2> kStory = {"commentar", "shareholder"};
  size_t i = 0;
  while (i < names.size()) {
    size_t end = i;
    std::string token;
    while (end < names.size() && std::isalnum(static_cast<unsigned char>(names[end])))
      token += static_cast<char>(std::tolower(static_cast<unsigned char>(names[end++])));
    i = end + 1;
    auto in = [&token](std::string_view w) { return token.find(w) != std::string::npos; };
    if (std::any_of(kWords.begin(), kWords.end(), in) &&
        std::none_of(kStory.begin(), kStory.end(), in))
      return true;
  }
  return false;
}

bool IsClutter(const xmlNode* n) {
  static constexpr const char* kParts[] = {"nav",  "header", "footer", "aside",
                                           "form", "script", "style",  "noscript"};
  if (std::any_of(std::begin(kParts), std::end(kParts),
                  [n](const char* name) { return NameIs(n, name); }))
    return true;
  // A page's whole body or main part may carry such a class ("comments-open").
  if (NameIs(n, "html") || NameIs(n, "body") || NameIs(n, "main")) return false;
  return NamesClutter(Attribute(n, "class")) || NamesClutter(Attribute(n, "id"));
}

void RemoveClutter(xmlNode* root) {
  std::vector<xmlNode*> gone;
  for (const xmlNode* n = root; n;) {
    bool clutter = n->type == XML_ELEMENT_NODE && IsClutter(n);
    if (clutter) gone.push_back(const_cast<xmlNode*>(n));
    n = Next(n, root, !clutter);
  }
  for (xmlNode* n : gone) {
    xmlUnlinkNode(n);
    xmlFreeNode(n);
  }
}

size_t VisibleBytes(const xmlChar* text) {
  size_t count = 0;
  for (const xmlChar* c = text; *c; ++c) count += !std::isspace(*c);
  return count;
}

struct Largest {
  const xmlNode* node = nullptr;
  size_t bytes = 0;
  void Offer(const xmlNode* n, size_t b) {
    if (b > bytes) {
      node = n;
      bytes = b;
    }
  }
};

// The largest <article> and <main> by the text they hold, counted in one
// walk (each element's count is added to its parent's as it closes).
void FindLargest(const xmlNode* root, Largest& article, Largest& main) {
  std::vector<size_t> open{0};  // the text counted so far in each open element
  auto close = [&](const xmlNode* e) {
    size_t bytes = open.back();
    open.pop_back();
    open.back() += bytes;
    if (NameIs(e, "article")) article.Offer(e, bytes);
    if (NameIs(e, "main")) main.Offer(e, bytes);
  };
  const xmlNode* n = root;
  while (n) {
    if (n->type == XML_TEXT_NODE && n->content) open.back() += VisibleBytes(n->content);
    if (n->type == XML_ELEMENT_NODE) open.push_back(0);
    if (n->type == XML_ELEMENT_NODE && n->children) {
      n = n->children;
      continue;
    }
    if (n->type == XML_ELEMENT_NODE) close(n);
    while (n != root && !n->next) {
      n = n->parent;
      close(n);
    }
    n = n == root ? nullptr : n->next;
  }
}

// A page's bytes are whatever its server sent: a page that is no proper
// UTF-8 and declares nothing else can leave stray bytes in what the parser
// writes back out (in a processing instruction, say), and the story must be
// proper UTF-8 (the state file keeps only that).
std::string ProperUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t start = i;
    if (tarnell::NextUtf8(text, i)) out.append(text, start, i - start);
  }
  return out;
}

std::string ElementText(xmlDoc* doc, const xmlNode* element) {
  std::unique_ptr<xmlOutputBuffer, decltype(&xmlOutputBufferClose)> out(
      xmlAllocOutputBuffer(nullptr), xmlOutputBufferClose);
  if (!out) return "";
  htmlNodeDumpFormatOutput(out.get(), doc, const_cast<xmlNode*>(element), "UTF-8", 0);
  const xmlChar* html = xmlOutputBufferGetContent(out.get());
  if (!html) return "";
  return HtmlToText(ProperUtf8(
      std::string(reinterpret_cast<const char*>(html), xmlOutputBufferGetSize(out.get()))));
}

}  // namespace

Story ExtractStory(std::string_view page) {
  Story story;
  if (page.empty() || page.size() > kPageMax) return story;
  constexpr int kOptions = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                           HTML_PARSE_NONET | HTML_PARSE_COMPACT | XML_PARSE_HUGE;
  // No encoding given: the page's own <meta charset> is honoured.
  // A page its charset cannot read whole is read as far as it goes, and
  // without a word: the feed's own text stands for it then.
  LibxmlErrors quiet;
  std::unique_ptr<xmlDoc, DocFree> doc(
      htmlReadMemory(page.data(), static_cast<int>(page.size()), nullptr, nullptr, kOptions));
  xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
  if (!root) return story;
  story.text = JsonLdStory(root);
  if (!story.text.empty()) {
    story.from = Story::From::kJsonLd;
  } else {
    RemoveClutter(root);
    Largest article, main;
    FindLargest(root, article, main);
    const Largest& chosen = article.node ? article : main;
    if (chosen.node) story.text = ElementText(doc.get(), chosen.node);
    if (!story.text.empty()) story.from = article.node ? Story::From::kArticle : Story::From::kMain;
  }
  CutText(story.text, FeedParser::kTextMax);
  return story;
}

}  // namespace quillan
