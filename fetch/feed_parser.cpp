// The SAX side keeps only where it is (the element depth, the open item,
// the open field of that item) and the fields of the one item being read.
// Fields are the item's direct children; markup inside a field (Atom's
// XHTML content, or HTML a feed put in without escaping it) is written back
// as bare tags, so that every field of markup reaches the HTML reader as
// HTML text.
#include "fetch/feed_parser.h"

#include <libxml/HTMLparser.h>
#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>
#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>

#include "fetch/feed_dates.h"
#include "fetch/feed_links.h"
#include "fetch/html_text.h"
#include "fetch/left_out.h"
#include "fetch/libxml_errors.h"
#include "fetch/xml_repair.h"

namespace quillan {
namespace {

constexpr std::string_view kAtomNs = "http://www.w3.org/2005/Atom";
constexpr std::string_view kAtom03Ns = "http://purl.org/atom/ns#";
constexpr std::string_view kRss1Ns = "http://purl.org/rss/1.0/";
constexpr std::string_view kRdfNs = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr std::string_view kContentNs = "http://purl.org/rss/1.0/modules/content/";
constexpr std::string_view kDcNs = "http://purl.org/dc/elements/1.1/";
constexpr std::string_view kItunesNs = "http://www.itunes.com/dtds/podcast-1.0.dtd";
constexpr std::string_view kXmlNs = "http://www.w3.org/XML/1998/namespace";
constexpr size_t kShortFieldMax = 8 * 1024;  // titles, links, dates
// xml:base attributes in force at once, outside the items' markup: a feed
// has them on its root, its channel, an item or a link; more are ignored.
constexpr size_t kBasesMax = 16;
// Deeper than any feed nests (libxml2's own limit is lifted, so that an
// item's XHTML may nest as deep as a page does, but the parser's stacks
// stay bounded).
constexpr int kDepthMax = 4096;
// How much of the document's start is held to see whether it names its
// encoding: a BOM, or the XML declaration.
constexpr size_t kDeclarationMax = 512;

enum class Kind { kUnknown, kRss, kRdf, kAtom };
// How a field's characters are to be read: plain text; HTML; XHTML (its
// characters are escaped as they are written back with its tags); RSS's
// titles, plain text that feeds often escape twice or fill with markup.
enum class Markup { kText, kHtml, kXhtml, kTitle };
// What the end of the open field does with its characters.
enum class OnClose { kKeep, kLink, kComments, kChannelLink, kCreator };

struct RawItem {
  std::string title, link, guid, description, content, summary;
  std::string pubDate, dcDate, published, updated;
  Markup titleMarkup = Markup::kText;
  Markup contentMarkup = Markup::kText;
  Markup summaryMarkup = Markup::kText;
  bool guidIsLink = true;
  std::string comments, duration, itunesAuthor, rssAuthor;
  std::string name;  // the dc:creator, or Atom author's name, being read
  std::vector<std::string> creators, atomAuthors;
  std::vector<Enclosure> enclosures;
};

std::string_view View(const xmlChar* s) {
  return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}

// The value of attribute `name` (no namespace) of a SAX2 start tag.
std::string_view Attribute(int count, const xmlChar** attrs, std::string_view name) {
  for (int i = 0; i < count; ++i) {
    const xmlChar** a = attrs + 5 * i;
    if (!a[2] && View(a[0]) == name)
      return std::string_view(reinterpret_cast<const char*>(a[3]),
                              static_cast<size_t>(a[4] - a[3]));
  }
  return {};
}

Markup AtomMarkup(std::string_view type) {
  if (type == "html" || type == "text/html") return Markup::kHtml;
  if (type == "xhtml" || type == "application/xhtml+xml") return Markup::kXhtml;
  return Markup::kText;
}

bool VoidElement(std::string_view name) {
  return name == "br" || name == "hr" || name == "img" || name == "wbr";
}

std::string Trim(std::string_view s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string_view::npos) return {};
  size_t b = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(a, b - a + 1));
}

// "47:12" or "1:02:03" for an itunes:duration given in seconds ("2832") or
// as [[H:]M:]S ("00:47:12"); "" for anything else.
std::string DurationText(std::string_view raw) {
  std::string_view d = raw.substr(0, raw.find('.'));  // "2832.5": the seconds
  int64_t total = 0;
  size_t parts = 0;
  for (std::string_view rest = d;; ++parts) {
    std::string_view part = rest.substr(0, rest.find(':'));
    if (part.empty() || part.size() > 7 || parts == 3) return "";
    int64_t n = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return "";
      n = n * 10 + (c - '0');
    }
    total = total * 60 + n;
    if (part.size() == rest.size()) break;
    rest.remove_prefix(part.size() + 1);
  }
  if (total <= 0) return "";
  char text[32];
  if (total >= 3600)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(total / 3600),
                  static_cast<long long>(total / 60 % 60), static_cast<long long>(total % 60));
  else
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(total / 60),
                  static_cast<long long>(total % 60));
  return text;
}

// The value of xml:base on a SAX2 start tag.
std::string_view XmlBase(int count, const xmlChar** attrs) {
  for (int i = 0; i < count; ++i) {
    const xmlChar** a = attrs + 5 * i;
    if (View(a[0]) == "base" && View(a[2]) == kXmlNs)
      return std::string_view(reinterpret_cast<const char*>(a[3]),
                              static_cast<size_t>(a[4] - a[3]));
  }
  return {};
}

std::string TextOf(const std::string& raw, Markup markup, std::string* problem = nullptr) {
  switch (markup) {
    case Markup::kHtml:
    case Markup::kXhtml:
      return HtmlToText(raw, problem);
    case Markup::kTitle:
      return raw.find('<') != std::string::npos ? HtmlToText(raw, problem) : PlainToText(raw, true);
    case Markup::kText:
      break;
  }
  return PlainToText(raw, false);
}

// An entity a feed may use undeclared: an HTML one, handed to libxml2 as if
// it were predefined like &amp;, so that its character simply goes in.
struct KnownEntity {
  std::string name;
  std::string value;
  xmlEntity entity{};
};

}  // namespace

struct FeedParser::State {
  xmlParserCtxtPtr ctxt = nullptr;
  size_t keep = 0;
  Kind kind = Kind::kUnknown;
  std::string rootNs;
  int depth = 0;
  int itemDepth = -1;            // the open item's depth, -1 outside any
  int fieldDepth = -1;           // the open field's depth, -1 outside any
  std::string* field = nullptr;  // where the open field's characters go; null: nowhere
  Markup fieldMarkup = Markup::kText;
  size_t fieldMax = 0;
  RawItem raw;
  std::vector<FeedItem> items;
  // Once `keep` items are kept: the date of the oldest of them. An item no
  // newer can never be among the newest `keep`, so it is not even turned
  // into text. INT64_MAX when all of them are undated (undated ones come
  // first).
  std::optional<int64_t> oldestKept;
  std::string error;
  std::vector<std::string> warnings;  // text cut short, though the feed is good
  XmlRepair repair;
  // The charset the answer's Content-Type names, for a document that names
  // none itself; its first bytes are held until that is known.
  std::string charset;
  bool decided = true;  // the parser has been given the document's start
  std::string start;
  std::string head;  // the document's first bytes, to name what it is when it is no XML
  // The HTML entities met so far: at most the 253 names HTML has.
  std::map<std::string, KnownEntity, std::less<>> entities;
  // Where the links point from: the feed's address, the channel's link
  // (absolute), the xml:base values in force by the depth they were given
  // at, and what a relative link standing here is joined to.
  std::string address;
  std::string channelLink, channelBase;
  std::vector<std::pair<int, std::string>> xmlBases;
  std::string base;
  int channelDepth = -1;  // the channel's (Atom: the feed's) depth
  std::string feedTitle;
  Markup feedTitleMarkup = Markup::kTitle;
  OnClose onClose = OnClose::kKeep;
  bool atomAuthor = false;  // the open field is an Atom <author>

  void Stop(std::string why) {
    if (error.empty()) error = std::move(why);
    xmlStopParser(ctxt);
  }
  void Append(std::string_view s) {
    if (!field || field->size() >= fieldMax) return;
    field->append(s.substr(0, fieldMax - field->size()));
  }
  void AppendEscaped(std::string_view s) {
    for (char c : s) {
      if (c == '<')
        Append("&lt;");
      else if (c == '&')
        Append("&amp;");
      else
        Append(std::string_view(&c, 1));
    }
  }
  void Root(std::string_view local, std::string_view uri);
  bool IsItem(std::string_view local, std::string_view uri) const;
  void OpenField(std::string_view local, std::string_view uri, int nAttrs, const xmlChar** attrs);
  void OpenAtomField(std::string_view local, int nAttrs, const xmlChar** attrs);
  void OpenChannelField(std::string_view local, std::string_view uri, int nAttrs,
                        const xmlChar** attrs);
  void AtomLink(int nAttrs, const xmlChar** attrs);
  void AddEnclosure(std::string_view url, std::string_view type);
  void CloseField();
  void PushBase(int at, std::string_view value);
  void PopBase(int at);
  void FindBase();
  std::string Author() const;
  std::string FeedName() const;
  void FinishItem();
};

void FeedParser::State::FindBase() {
  if (xmlBases.empty()) {
    base = channelBase.empty() ? address : channelBase;
    return;
  }
  // Each xml:base is taken against the one around it, the outermost against
  // the document's own address (RFC 3986 5.1).
  base = address.empty() ? channelBase : address;
  for (const auto& b : xmlBases) base = ResolveLink(base, b.second);
}

void FeedParser::State::PushBase(int at, std::string_view value) {
  if (value.empty() || xmlBases.size() >= kBasesMax) return;
  xmlBases.emplace_back(at, std::string(value.substr(0, kShortFieldMax)));
  FindBase();
}

void FeedParser::State::PopBase(int at) {
  if (xmlBases.empty() || xmlBases.back().first != at) return;
  xmlBases.pop_back();
  FindBase();
}

void FeedParser::State::AddEnclosure(std::string_view url, std::string_view type) {
  std::string u = ResolveLink(base, url);
  if (u.empty() || raw.enclosures.size() >= FeedParser::kEnclosuresMax) return;
  for (const Enclosure& e : raw.enclosures)
    if (e.url == u) return;
  raw.enclosures.push_back({std::move(u), OneLine(Trim(type.substr(0, 255))), ""});
}

// An Atom <link>: the item's page, its comments page or an enclosure.
void FeedParser::State::AtomLink(int nAttrs, const xmlChar** attrs) {
  std::string rel = Trim(Attribute(nAttrs, attrs, "rel"));
  std::string_view href = Attribute(nAttrs, attrs, "href");
  std::string_view type = Attribute(nAttrs, attrs, "type");
  if ((rel.empty() || rel == "alternate") && raw.link.empty())
    raw.link = ResolveLink(base, href);
  else if (rel == "replies" && (type.empty() || type == "text/html") && raw.comments.empty())
    raw.comments = ResolveLink(base, href);
  else if (rel == "enclosure")
    AddEnclosure(href, type);
}

void FeedParser::State::CloseField() {
  switch (onClose) {
    case OnClose::kLink:
      raw.link = ResolveLink(base, raw.link);
      break;
    case OnClose::kComments:
      raw.comments = ResolveLink(base, raw.comments);
      break;
    case OnClose::kChannelLink:
      channelBase = ResolveLink(base, channelLink);
      if (!HasScheme(channelBase)) channelBase.clear();
      FindBase();
      break;
    case OnClose::kCreator:
      if (raw.creators.size() < FeedParser::kAuthorsMax) raw.creators.push_back(raw.name);
      raw.name.clear();
      break;
    case OnClose::kKeep:
      break;
  }
  onClose = OnClose::kKeep;
  atomAuthor = false;
  fieldDepth = -1;
  field = nullptr;
}

// The channel's title and link (Atom: the feed's), which name the items'
// source and make their relative links whole.
void FeedParser::State::OpenChannelField(std::string_view local, std::string_view uri, int nAttrs,
                                         const xmlChar** attrs) {
  field = nullptr;
  fieldMarkup = Markup::kText;
  fieldMax = kShortFieldMax;
  if (kind == Kind::kAtom) {
    if (uri != rootNs) return;
    if (local == "title" && feedTitle.empty()) {
      field = &feedTitle;
      fieldMarkup = feedTitleMarkup = AtomMarkup(Attribute(nAttrs, attrs, "type"));
    } else if (local == "link" && channelBase.empty()) {
      std::string rel = Trim(Attribute(nAttrs, attrs, "rel"));
      if (!rel.empty() && rel != "alternate") return;
      channelLink = Attribute(nAttrs, attrs, "href");
      onClose = OnClose::kChannelLink;
    }
    return;
  }
  if (!uri.empty() && uri != kRss1Ns) return;
  if (local == "title" && feedTitle.empty()) {
    field = &feedTitle;
    fieldMarkup = feedTitleMarkup = Markup::kTitle;
  } else if (local == "link" && channelLink.empty()) {
    field = &channelLink;
    onClose = OnClose::kChannelLink;
  }
}

void FeedParser::State::Root(std::string_view local, std::string_view uri) {
  if (local == "rss" && uri.empty())
    kind = Kind::kRss;
  else if (local == "RDF" && uri == kRdfNs)
    kind = Kind::kRdf;
  else if (local == "feed" && (uri == kAtomNs || uri == kAtom03Ns))
    kind = Kind::kAtom;
  else
    return Stop("not an RSS or Atom feed (the document is <" + std::string(local) + ">)");
  rootNs = uri;
  if (kind == Kind::kAtom) channelDepth = 1;
}

bool FeedParser::State::IsItem(std::string_view local, std::string_view uri) const {
  switch (kind) {
    case Kind::kRss:
      return local == "item" && uri.empty();
    case Kind::kRdf:
      return local == "item" && uri == kRss1Ns;
    case Kind::kAtom:
      return local == "entry" && uri == rootNs;
    case Kind::kUnknown:
      break;
  }
  return false;
}

void FeedParser::State::OpenAtomField(std::string_view local, int nAttrs, const xmlChar** attrs) {
  std::string_view type = Attribute(nAttrs, attrs, "type");
  if (local == "title") {
    field = &raw.title;
    fieldMarkup = raw.titleMarkup = AtomMarkup(type);
  } else if (local == "link") {
    AtomLink(nAttrs, attrs);
  } else if ((local == "content" || local == "summary") &&
             Attribute(nAttrs, attrs, "src").empty()) {
    bool content = local == "content";
    field = content ? &raw.content : &raw.summary;
    fieldMarkup = AtomMarkup(type);
    (content ? raw.contentMarkup : raw.summaryMarkup) = fieldMarkup;
    fieldMax = FeedParser::kFieldMax;
  } else if (local == "published" || local == "issued") {
    field = &raw.published;
  } else if (local == "updated" || local == "modified") {
    field = &raw.updated;
  } else if (local == "author") {
    atomAuthor = true;  // its <name> is read as it opens
  }
}

void FeedParser::State::OpenField(std::string_view local, std::string_view uri, int nAttrs,
                                  const xmlChar** attrs) {
  field = nullptr;
  fieldMarkup = Markup::kText;
  fieldMax = kShortFieldMax;
  onClose = OnClose::kKeep;
  atomAuthor = false;
  // The modules a feed of either kind may use.
  if (uri == kDcNs && local == "creator") {
    field = &raw.name;
    fieldMarkup = Markup::kTitle;
    onClose = OnClose::kCreator;
    return;
  }
  if (uri == kItunesNs) {
    if (local == "author") field = &raw.itunesAuthor;
    if (local == "duration") field = &raw.duration;
    fieldMarkup = Markup::kTitle;
    return;
  }
  if (kind == Kind::kAtom) {
    if (uri == rootNs) OpenAtomField(local, nAttrs, attrs);
    return;
  }
  bool core = uri.empty() || uri == kRss1Ns;
  if (core && local == "title") {
    field = &raw.title;
    fieldMarkup = raw.titleMarkup = Markup::kTitle;
  } else if (core && local == "link" && raw.link.empty()) {
    field = &raw.link;
    onClose = OnClose::kLink;
  } else if (core && local == "guid") {
    field = &raw.guid;
    raw.guidIsLink = Attribute(nAttrs, attrs, "isPermaLink") != "false";
  } else if (core && local == "pubDate") {
    field = &raw.pubDate;
  } else if ((core && local == "description") || (uri == kContentNs && local == "encoded")) {
    field = local == "encoded" ? &raw.content : &raw.description;
    fieldMarkup = Markup::kHtml;
    fieldMax = FeedParser::kFieldMax;
  } else if (uri == kDcNs && local == "date") {
    field = &raw.dcDate;
  } else if (core && local == "comments" && raw.comments.empty()) {
    field = &raw.comments;
    onClose = OnClose::kComments;
  } else if (core && local == "author") {
    field = &raw.rssAuthor;
    fieldMarkup = Markup::kTitle;
  } else if (core && local == "enclosure") {
    AddEnclosure(Attribute(nAttrs, attrs, "url"), Attribute(nAttrs, attrs, "type"));
  }
}

namespace {

std::string Joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) {
    std::string one = OneLine(TextOf(n, Markup::kTitle));
    if (one.empty()) continue;
    if (!out.empty()) out += ", ";
    out += one;
  }
  return out;
}

// RSS's author is an e-mail address, with the name in brackets after it
// where the feed gives one: "desk@example.com (Dana Whitfield)".
std::string RssAuthor(const std::string& raw) {
  std::string a = OneLine(TextOf(raw, Markup::kTitle));
  size_t open = a.find(" (");
  if (open != std::string::npos && a.size() > open + 3 && a.back() == ')' &&
      a.substr(0, open).find('@') != std::string::npos)
    return a.substr(open + 2, a.size() - open - 3);
  return a;
}

}  // namespace

std::string FeedParser::State::Author() const {
  std::string a = Joined(raw.creators);
  if (a.empty()) a = Joined(raw.atomAuthors);
  if (a.empty()) a = OneLine(TextOf(raw.itunesAuthor, Markup::kTitle));
  if (a.empty()) a = RssAuthor(raw.rssAuthor);
  return a;
}

std::string FeedParser::State::FeedName() const {
  std::string name = OneLine(TextOf(feedTitle, feedTitleMarkup));
  if (name.empty()) name = HostOf(address);
  if (name.empty()) name = HostOf(channelBase);
  return name;
}

void FeedParser::State::FinishItem() {
  FeedItem item;
  if (kind == Kind::kAtom)
    item.date = ParseFeedDate(Trim(raw.published.empty() ? raw.updated : raw.published));
  else
    item.date = ParseFeedDate(Trim(raw.pubDate.empty() ? raw.dcDate : raw.pubDate));
  if (item.date && oldestKept && *item.date <= *oldestKept) {
    raw = RawItem();
    return;
  }
  item.title = OneLine(TextOf(raw.title, raw.titleMarkup));
  bool content = !Trim(raw.content).empty();
  std::string problem;
  if (kind == Kind::kAtom)
    item.text = TextOf(content ? raw.content : raw.summary,
                       content ? raw.contentMarkup : raw.summaryMarkup, &problem);
  else
    item.text = TextOf(content ? raw.content : raw.description, Markup::kHtml, &problem);
  if (!problem.empty()) {
    std::string title = item.title;
    std::erase(title, kLeftOut);
    warnings.push_back("the text of \"" + title + "\" is cut short: " + problem);
  }
  CutText(item.text, FeedParser::kTextMax);
  item.link = Trim(raw.link);
  std::string guid = Trim(raw.guid);
  if (item.link.empty() && raw.guidIsLink &&
      (guid.rfind("http://", 0) == 0 || guid.rfind("https://", 0) == 0))
    item.link = ResolveLink("", guid);
  item.author = Author();
  if (raw.comments != item.link) item.comments = std::move(raw.comments);
  std::string duration = DurationText(Trim(raw.duration));
  for (Enclosure& e : raw.enclosures) {
    if (e.url == item.link) continue;
    e.duration = duration;
    item.enclosures.push_back(std::move(e));
  }
  raw = RawItem();
  if (item.title.empty() && item.text.empty()) return;
  items.push_back(std::move(item));
  if (items.size() >= 2 * keep + 1) {
    KeepNewest(items, keep);
    oldestKept = items.back().date.value_or(INT64_MAX);
  }
}

namespace {

using State = FeedParser::State;

void StartElement(void* ctx, const xmlChar* local, const xmlChar*, const xmlChar* uri, int,
                  const xmlChar**, int nAttrs, int, const xmlChar** attrs) {
  auto* s = static_cast<State*>(ctx);
  int depth = ++s->depth;
  std::string_view name = View(local);
  if (s->fieldDepth < 0) s->PushBase(depth, XmlBase(nAttrs, attrs));
  if (depth == 1) return s->Root(name, View(uri));
  if (depth > kDepthMax)
    return s->Stop("elements nested more than " + std::to_string(kDepthMax) + " deep");
  if (s->fieldDepth >= 0) {
    // An Atom author's name is the one part of it kept.
    if (s->atomAuthor && depth == s->fieldDepth + 1 && name == "name" && View(uri) == s->rootNs) {
      s->field = &s->raw.name;
      s->raw.name.clear();
      return;
    }
    // Markup inside a field: kept as a bare tag where the field is markup.
    if (s->fieldMarkup == Markup::kHtml || s->fieldMarkup == Markup::kXhtml) {
      s->Append("<");
      s->Append(name);
      s->Append(">");
    }
    return;
  }
  if (s->itemDepth < 0) {
    if (s->IsItem(name, View(uri))) {
      s->itemDepth = depth;
      s->raw = RawItem();
    } else if (depth == 2 && name == "channel" && s->kind != Kind::kAtom) {
      s->channelDepth = depth;
    } else if (depth == s->channelDepth + 1) {
      s->fieldDepth = depth;
      s->OpenChannelField(name, View(uri), nAttrs, attrs);
    }
    return;
  }
  if (depth == s->itemDepth + 1) {
    s->fieldDepth = depth;
    s->OpenField(name, View(uri), nAttrs, attrs);
  }
}

void EndElement(void* ctx, const xmlChar* local, const xmlChar*, const xmlChar*) {
  auto* s = static_cast<State*>(ctx);
  int depth = s->depth--;
  if (s->fieldDepth >= 0) {
    if (depth == s->fieldDepth) {
      s->CloseField();
    } else if (s->atomAuthor && depth == s->fieldDepth + 1) {
      if (s->field && s->raw.atomAuthors.size() < FeedParser::kAuthorsMax)
        s->raw.atomAuthors.push_back(std::move(s->raw.name));
      s->field = nullptr;
    } else if ((s->fieldMarkup == Markup::kHtml || s->fieldMarkup == Markup::kXhtml) &&
               !VoidElement(View(local))) {
      s->Append("</");
      s->Append(View(local));
      s->Append(">");
    }
  } else if (depth == s->itemDepth) {
    s->itemDepth = -1;
    s->FinishItem();
  } else if (depth == s->channelDepth && s->kind != Kind::kAtom) {
    s->channelDepth = -1;  // RSS 1.0's <image> and <textinput> follow it
  }
  s->PopBase(depth);
}

void Characters(void* ctx, const xmlChar* ch, int len) {
  auto* s = static_cast<State*>(ctx);
  std::string_view text(reinterpret_cast<const char*>(ch), static_cast<size_t>(len));
  if (s->fieldMarkup == Markup::kXhtml)
    s->AppendEscaped(text);
  else
    s->Append(text);
}

void RefuseEntity(void* ctx, const xmlChar* name) {
  static_cast<State*>(ctx)->Stop("the document declares an entity (" + std::string(View(name)) +
                                 "), and feeds that do are refused: entities can expand "
                                 "without bound or read local files");
}

void EntityDecl(void* ctx, const xmlChar* name, int, const xmlChar*, const xmlChar*, xmlChar*) {
  RefuseEntity(ctx, name);
}

void UnparsedEntityDecl(void* ctx, const xmlChar* name, const xmlChar*, const xmlChar*,
                        const xmlChar*) {
  RefuseEntity(ctx, name);
}

xmlEntityPtr GetEntity(void* ctx, const xmlChar* name) {
  auto* s = static_cast<State*>(ctx);
  std::string_view key = View(name);
  if (auto it = s->entities.find(key); it != s->entities.end()) return &it->second.entity;
  const htmlEntityDesc* html = htmlEntityLookup(name);
  if (!html) return nullptr;
  KnownEntity& e = s->entities[std::string(key)];
  e.name = key;
  // The character as UTF-8, through libxml2's own encoder.
  xmlChar buf[8] = {};
  int n = xmlCopyCharMultiByte(buf, static_cast<int>(html->value));
  e.value.assign(reinterpret_cast<const char*>(buf), static_cast<size_t>(std::max(n, 0)));
  e.entity.type = XML_ENTITY_DECL;
  e.entity.etype = XML_INTERNAL_PREDEFINED_ENTITY;
  e.entity.name = reinterpret_cast<const xmlChar*>(e.name.c_str());
  e.entity.content = reinterpret_cast<xmlChar*>(e.value.data());
  e.entity.length = static_cast<int>(e.value.size());
  return &e.entity;
}

void StructuredError(void* ctx, xmlErrorPtr e) {
  auto* s = static_cast<State*>(ctx);
  // Only what stops the parser: libxml2 reports some mistakes it reads on
  // past (an undeclared namespace prefix) as errors too, and feeds have them.
  if (!e || e->level != XML_ERR_FATAL || !s->error.empty()) return;
  std::string message = e->message ? e->message : "unknown error";
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  s->error = "malformed XML (line " + std::to_string(e->line) + ": " + message + ")";
}

// A byte the document's charset cannot read is reported by libxml2's
// decoder, which knows no parser (fetch/libxml_errors.h), and the parser
// then stops with a bare code: for the length of a chunk, such reports come
// here and name what is wrong.
void DecoderError(void* ctx, xmlErrorPtr e) {
  auto* s = static_cast<State*>(ctx);
  if (!e || e->domain != XML_FROM_I18N || !s->error.empty()) return;
  std::string message = e->message ? e->message : "";
  size_t bytes = message.find("bytes ");
  const xmlCharEncodingHandler* decoder =
      s->ctxt && s->ctxt->input && s->ctxt->input->buf ? s->ctxt->input->buf->encoder : nullptr;
  std::string charset = decoder && decoder->name ? decoder->name : "its charset";
  s->error = "bytes that are not proper " + charset;
  if (bytes != std::string::npos) {
    std::string shown = message.substr(bytes + 6);
    while (!shown.empty() && (shown.back() == '\n' || shown.back() == ' ')) shown.pop_back();
    s->error += " (" + shown + ")";
  }
}

xmlSAXHandler Handler() {
  xmlSAXHandler h;
  std::memset(&h, 0, sizeof h);
  h.initialized = XML_SAX2_MAGIC;
  h.startElementNs = StartElement;
  h.endElementNs = EndElement;
  h.characters = Characters;
  h.cdataBlock = Characters;
  h.entityDecl = EntityDecl;
  h.unparsedEntityDecl = UnparsedEntityDecl;
  h.getEntity = GetEntity;
  h.serror = StructuredError;
  // No externalSubset and no resolveEntity: nothing outside is ever read.
  return h;
}

}  // namespace

FeedParser::FeedParser(size_t keep, std::string address) : state_(std::make_unique<State>()) {
  state_->keep = std::max<size_t>(keep, 1);
  state_->address = std::move(address);
  state_->FindBase();
  xmlSAXHandler h = Handler();
  state_->ctxt = xmlCreatePushParserCtxt(&h, state_.get(), nullptr, 0, nullptr);
  if (!state_->ctxt) {
    state_->error = "out of memory";
    return;
  }
  xmlCtxtUseOptions(state_->ctxt,
                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE);
}

FeedParser::~FeedParser() {
  if (!state_->ctxt) return;
  // libxml2 makes a document of its own to hold a declared entity even for
  // a SAX reader ("SAX compatibility mode"), and leaves it to the caller.
  if (state_->ctxt->myDoc) xmlFreeDoc(state_->ctxt->myDoc);
  xmlFreeParserCtxt(state_->ctxt);
}

void FeedParser::SetCharset(std::string_view charset) {
  State& s = *state_;
  std::string c(charset);
  for (char& ch : c) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (c.empty() || c == "utf-8" || c == "utf8" || c == "us-ascii") return;
  s.charset = std::move(c);
  s.decided = false;
}

namespace {

// Whether the document's start names its encoding, and whether enough of
// it is there to tell.
enum class Named { kYes, kNo, kNotYet };
Named NamesItsEncoding(std::string_view start, bool last) {
  for (std::string_view bom : {"\xEF\xBB\xBF", "\xFE\xFF", "\xFF\xFE"}) {
    if (start.rfind(bom, 0) == 0) return Named::kYes;
    if (!last && start.size() < bom.size() && bom.substr(0, start.size()) == start)
      return Named::kNotYet;
  }
  constexpr std::string_view kDeclaration = "<?xml";
  if (start.size() < kDeclaration.size())
    return last || kDeclaration.substr(0, start.size()) != start ? Named::kNo : Named::kNotYet;
  if (start.rfind(kDeclaration, 0) != 0) return Named::kNo;
  size_t end = start.find("?>");
  if (end == std::string_view::npos && !last && start.size() < kDeclarationMax)
    return Named::kNotYet;
  return start.substr(0, end).find("encoding") != std::string_view::npos ? Named::kYes : Named::kNo;
}

}  // namespace

// The document's start held until it shows whether it names its encoding;
// where it does not, the parser reads it in the answer's charset.
bool FeedParser::Parse(std::string_view bytes, bool last) {
  State& s = *state_;
  if (!s.decided) {
    s.start.append(bytes);
    Named named = NamesItsEncoding(s.start, last);
    if (named == Named::kNotYet) return true;
    s.decided = true;
    if (named == Named::kNo) {
      xmlCharEncodingHandlerPtr handler = xmlFindCharEncodingHandler(s.charset.c_str());
      if (handler) xmlSwitchToEncoding(s.ctxt, handler);
    }
    std::string start = std::move(s.start);
    return Parse(start, last);
  }
  while (!bytes.empty() || last) {
    auto n = static_cast<int>(std::min<size_t>(bytes.size(), 1 << 20));
    bool end = last && static_cast<size_t>(n) == bytes.size();
    int rc = 0;
    {
      LibxmlErrors decoder(DecoderError, &s);
      rc = xmlParseChunk(s.ctxt, bytes.data(), n, end ? 1 : 0);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
    if (!s.error.empty()) return false;
    if (rc != 0 || (end && !s.ctxt->wellFormed)) {
      s.error = "malformed XML (error " + std::to_string(rc) + ")";
      return false;
    }
    if (end) break;
  }
  return true;
}

namespace {

constexpr size_t kHeadMax = 64;

// What a document that fails is, where that says more than the parser's
// first complaint: nothing at all, or no XML (a text file, a JSON answer).
std::string WhatItIs(std::string_view head) {
  if (head.rfind("\xEF\xBB\xBF", 0) == 0) head.remove_prefix(3);
  size_t text = head.find_first_not_of(" \t\r\n");
  if (text == std::string_view::npos)
    return head.size() < kHeadMax ? "an empty document: no feed in it" : "";
  if (head[text] == '<' || head[text] == '\0' || head.rfind("\xFE\xFF", 0) == 0 ||
      head.rfind("\xFF\xFE", 0) == 0)
    return "";
  std::string shown;
  for (char c : head.substr(text, 24)) shown += c >= 0x20 && c < 0x7F ? c : '?';
  return "no feed: the document is no XML (it starts \"" + shown + "\")";
}

}  // namespace

bool FeedParser::Push(std::string_view bytes) {
  State& s = *state_;
  if (s.head.size() < kHeadMax) s.head.append(bytes.substr(0, kHeadMax - s.head.size()));
  if (!s.error.empty() || !s.ctxt) return false;
  return Parse(s.repair.Push(bytes), false);
}

ParsedFeed FeedParser::Finish() {
  State& s = *state_;
  if (s.error.empty() && s.ctxt) {
    Parse(s.repair.Finish(), true);
    if (s.error.empty() && s.kind == Kind::kUnknown) s.error = "an empty document";
  }
  if (!s.error.empty() && s.kind == Kind::kUnknown)
    if (std::string what = WhatItIs(s.head); !what.empty()) s.error = what;
  ParsedFeed feed;
  feed.error = s.error;
  if (feed.error.empty()) {
    feed.items = std::move(s.items);
    feed.warnings = std::move(s.warnings);
    KeepNewest(feed.items, s.keep);
    std::string name = s.FeedName();
    for (FeedItem& item : feed.items) item.feed = name;
  }
  return feed;
}

ParsedFeed ParseFeed(std::string_view document, size_t keep, std::string address) {
  FeedParser p(keep, std::move(address));
  p.Push(document);
  return p.Finish();
}

void KeepNewest(std::vector<FeedItem>& items, size_t keep) {
  std::stable_sort(items.begin(), items.end(), [](const FeedItem& a, const FeedItem& b) {
    if (!a.date || !b.date) return !a.date && b.date;
    return *a.date > *b.date;
  });
  if (items.size() > keep) items.resize(keep);
}

}  // namespace quillan
