// XMP packets too large for one JPEG marker segment, split and joined in the
// extended-XMP layout other tools read: the standard part in the usual APP1
// segment holds what fits and a note (xmpNote:HasExtendedXMP) naming the
// extended part by its GUID, the MD5 of the extended part in 32 upper-case
// hex digits; the extended part, a packet of its own without the packet
// wrapper, follows in APP1 segments of the extension namespace, each with
// the GUID, the full length and the piece's offset.
//
// The packets are walked as far as the split needs: the rdf:Description
// elements inside rdf:RDF and their property elements. A property moves
// whole, so both parts stay well-formed; a packet not laid out so goes whole
// into the extended part behind a standard part of the note alone.
#include <nettle/md5.h>

#include <cstring>
#include <map>

#include "tools/common/picture/codecs.h"

namespace velune::tools::codecs {

namespace {

constexpr char kNoteNamespace[] = "http://ns.adobe.com/xmp/note/";
constexpr char kNoteName[] = "xmpNote:HasExtendedXMP";
constexpr size_t kGuidSize = 32;

struct Span {
  size_t begin = 0;
  size_t end = 0;
};

struct Description {
  Span start;  // the start tag (the whole element when it closes itself)
  bool closed = false;
  std::vector<Span> properties;  // the property elements, whole
  Span end;                      // the end tag
};

// rdf:RDF's content and the descriptions in it.
struct Layout {
  Span content;
  std::vector<Description> descriptions;
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The end of the markup that starts with '<' at at (a tag, a comment, a
// processing instruction or a CDATA section), or npos.
size_t MarkupEnd(const std::string& s, size_t at) {
  const auto past = [&](const char* close) {
    const size_t found = s.find(close, at + 1);
    return found == std::string::npos ? found : found + std::strlen(close);
  };
  if (s.compare(at, 4, "<!--") == 0) return past("-->");
  if (s.compare(at, 9, "<![CDATA[") == 0) return past("]]>");
  if (s.compare(at, 2, "<?") == 0) return past("?>");
  char quote = 0;
  for (size_t i = at + 1; i < s.size(); ++i) {
    if (quote != 0) {
      if (s[i] == quote) quote = 0;
    } else if (s[i] == '"' || s[i] == '\'') {
      quote = s[i];
    } else if (s[i] == '>') {
      return i + 1;
    }
  }
  return std::string::npos;
}

bool IsStartTag(const std::string& s, size_t at) {
  return at + 1 < s.size() && s[at] == '<' && s[at + 1] != '/' && s[at + 1] != '!' && s[at + 1] != '?';
}

bool ClosesItself(const std::string& s, const Span& tag) { return tag.end >= 2 && s[tag.end - 2] == '/'; }

// The end of the element whose start tag begins at at, or npos.
size_t ElementEnd(const std::string& s, size_t at) {
  size_t depth = 0;
  for (size_t i = at; i < s.size();) {
    if (s[i] != '<') {
      ++i;
      continue;
    }
    const size_t end = MarkupEnd(s, i);
    if (end == std::string::npos) return end;
    if (s[i + 1] == '/') {
      if (--depth == 0) return end;
    } else if (IsStartTag(s, i) && !ClosesItself(s, {i, end})) {
      ++depth;
    } else if (depth == 0) {
      return end;
    }
    i = end;
  }
  return std::string::npos;
}

// The next markup at or after at that is no comment, skipping white space
// and comments; npos when something else comes first.
size_t NextElement(const std::string& s, size_t at, size_t limit) {
  while (at < limit) {
    if (IsSpace(s[at])) {
      ++at;
    } else if (s.compare(at, 4, "<!--") == 0) {
      at = MarkupEnd(s, at);
      if (at == std::string::npos) return at;
    } else {
      return s[at] == '<' ? at : std::string::npos;
    }
  }
  return at;
}

bool NameAt(const std::string& s, size_t at, const char* name) {
  const size_t n = std::strlen(name);
  return s.compare(at, n, name) == 0 && at + n < s.size() && (IsSpace(s[at + n]) || s[at + n] == '>' || s[at + n] == '/');
}

bool Walk(const std::string& s, Layout* layout) {
  const size_t rdf = s.find("<rdf:RDF");
  if (rdf == std::string::npos || !NameAt(s, rdf + 1, "rdf:RDF")) return false;
  const size_t open = MarkupEnd(s, rdf);
  if (open == std::string::npos || ClosesItself(s, {rdf, open})) return false;
  layout->content.begin = open;
  for (size_t at = open;;) {
    at = NextElement(s, at, s.size());
    if (at == std::string::npos || at >= s.size()) return false;
    if (s.compare(at, 2, "</") == 0) {
      if (!NameAt(s, at + 2, "rdf:RDF")) return false;
      layout->content.end = at;
      return true;
    }
    if (!NameAt(s, at + 1, "rdf:Description")) return false;
    Description d;
    d.start = {at, MarkupEnd(s, at)};
    if (d.start.end == std::string::npos) return false;
    d.closed = ClosesItself(s, d.start);
    at = d.start.end;
    while (!d.closed) {
      at = NextElement(s, at, s.size());
      if (at == std::string::npos || at >= s.size()) return false;
      if (s.compare(at, 2, "</") == 0) {
        d.end = {at, MarkupEnd(s, at)};
        if (d.end.end == std::string::npos) return false;
        at = d.end.end;
        break;
      }
      if (!IsStartTag(s, at)) return false;
      const size_t end = ElementEnd(s, at);
      if (end == std::string::npos) return false;
      d.properties.push_back({at, end});
      at = end;
    }
    layout->descriptions.push_back(d);
  }
}

struct Attribute {
  Span whole;  // with the white space before it
  std::string name;
  std::string value;  // as written, without its quotes
};

// The attributes of the start tag.
std::vector<Attribute> Attributes(const std::string& s, const Span& tag) {
  std::vector<Attribute> out;
  size_t at = tag.begin + 1;
  while (at < tag.end && !IsSpace(s[at]) && s[at] != '>' && s[at] != '/') ++at;
  for (;;) {
    const size_t before = at;
    while (at < tag.end && IsSpace(s[at])) ++at;
    const size_t nameAt = at;
    while (at < tag.end && s[at] != '=' && !IsSpace(s[at]) && s[at] != '>' && s[at] != '/') ++at;
    if (at == nameAt) return out;
    Attribute a;
    a.name = s.substr(nameAt, at - nameAt);
    while (at < tag.end && (IsSpace(s[at]) || s[at] == '=')) ++at;
    if (at >= tag.end || (s[at] != '"' && s[at] != '\'')) return out;
    const size_t close = s.find(s[at], at + 1);
    if (close == std::string::npos || close >= tag.end) return out;
    a.value = s.substr(at + 1, close - at - 1);
    at = close + 1;
    a.whole = {before, at};
    out.push_back(a);
  }
}

bool Structural(const std::string& name) {
  return name.compare(0, 5, "xmlns") == 0 || name.compare(0, 4, "rdf:") == 0 || name.compare(0, 4, "xml:") == 0;
}

// The start tag with its property attributes left out.
std::string StructuralStart(const std::string& s, const Span& tag) {
  std::string out = "<rdf:Description";
  for (const Attribute& a : Attributes(s, tag))
    if (Structural(a.name)) out += s.substr(a.whole.begin, a.whole.end - a.whole.begin);
  return out + ">";
}

// The text from an xpacket wrapper's end marker on, with the padding
// before it reduced to a line break.
std::string Unpadded(const std::string& s, size_t from) {
  std::string tail = s.substr(from);
  const size_t end = tail.find("<?xpacket end");
  if (end == std::string::npos) return tail;
  size_t pad = end;
  while (pad > 0 && IsSpace(tail[pad - 1])) --pad;
  return tail.substr(0, pad) + "\n" + tail.substr(end);
}

// The packet without its xpacket wrapper.
std::string Unwrapped(const std::string& s) {
  size_t begin = 0;
  const size_t wrapper = s.find("<?xpacket begin");
  if (wrapper != std::string::npos && wrapper < 8) {
    const size_t end = s.find("?>", wrapper);
    begin = end == std::string::npos ? 0 : end + 2;
  }
  size_t end = s.rfind("<?xpacket end");
  if (end == std::string::npos || end < begin) end = s.size();
  while (begin < end && IsSpace(s[begin])) ++begin;
  while (end > begin && IsSpace(s[end - 1])) --end;
  return s.substr(begin, end - begin) + "\n";
}

std::string Guid(const std::string& extended) {
  md5_ctx md5;
  md5_init(&md5);
  md5_update(&md5, extended.size(), reinterpret_cast<const uint8_t*>(extended.data()));
  uint8_t digest[MD5_DIGEST_SIZE];
  md5_digest(&md5, sizeof digest, digest);
  static const char kHex[] = "0123456789ABCDEF";
  std::string guid;
  for (const uint8_t byte : digest) {
    guid += kHex[byte >> 4];
    guid += kHex[byte & 15];
  }
  return guid;
}

std::string Note(const std::string& about, const std::string& guid) {
  return "<rdf:Description rdf:about=\"" + about + "\" xmlns:xmpNote=\"" + kNoteNamespace + "\" " + kNoteName +
         "=\"" + guid + "\"/>";
}

std::string About(const std::string& s, const Layout& layout) {
  if (layout.descriptions.empty()) return "";
  // The note's attribute is in double quotes.
  for (const Attribute& a : Attributes(s, layout.descriptions[0].start))
    if (a.name == "rdf:about") return a.value.find('"') == std::string::npos ? a.value : "";
  return "";
}

std::string Text(const std::string& s, const Span& span) { return s.substr(span.begin, span.end - span.begin); }

// The packet's descriptions without a note naming an extended part (its
// attribute or its element, and a description left with nothing to say);
// *kept tells whether any property is left.
std::string DescriptionsWithoutNote(const std::string& s, const Layout& layout, bool* kept) {
  std::string out;
  *kept = false;
  for (const Description& d : layout.descriptions) {
    std::string start = Text(s, d.start);
    const std::vector<Attribute> attributes = Attributes(s, d.start);
    for (auto a = attributes.rbegin(); a != attributes.rend(); ++a)
      if (a->name == kNoteName) start.erase(a->whole.begin - d.start.begin, a->whole.end - a->whole.begin);
    bool says = false;
    for (const Attribute& a : Attributes(start, {0, start.size()})) says = says || !Structural(a.name);
    std::string body;
    for (const Span& p : d.properties) {
      if (NameAt(s, p.begin + 1, kNoteName)) continue;
      body += "\n   " + Text(s, p);
      says = true;
    }
    if (!says) continue;
    *kept = true;
    out += "\n " + start + body;
    if (!d.closed) out += "\n " + Text(s, d.end);
  }
  return out;
}

std::string WithoutNote(const std::string& s, const Layout& layout) {
  bool kept = false;
  return s.substr(0, layout.content.begin) + DescriptionsWithoutNote(s, layout, &kept) + "\n" +
         s.substr(layout.content.end);
}

}  // namespace

bool SplitXmp(const std::string& packet, size_t most, SplitPacket* out) {
  // A note the packet brought along names no part of this split.
  Layout layout;
  const std::string xmp = Walk(packet, &layout) ? WithoutNote(packet, layout) : packet;
  layout = Layout();
  if (Walk(xmp, &layout)) {
    const std::string head = xmp.substr(0, layout.content.begin);
    const std::string tail = Unpadded(xmp, layout.content.end);
    const std::string note = "\n " + Note(About(xmp, layout), std::string(kGuidSize, '0'));
    // What the standard part holds whatever is moved: its frame, every
    // description's tags (property attributes included) and the note.
    size_t fixed = head.size() + tail.size() + note.size();
    for (const Description& d : layout.descriptions)
      fixed += 2 + (d.start.end - d.start.begin) + (d.closed ? 0 : 2 + d.end.end - d.end.begin);
    if (fixed <= most) {
      // Properties in order, each into the standard part while it has room.
      size_t room = most - fixed;
      std::vector<std::vector<bool>> stays(layout.descriptions.size());
      bool moved = false;
      for (size_t i = 0; i < layout.descriptions.size(); ++i) {
        for (const Span& p : layout.descriptions[i].properties) {
          const size_t size = 4 + p.end - p.begin;
          stays[i].push_back(size <= room);
          if (size <= room) room -= size;
          else moved = true;
        }
      }
      std::string standard = head;
      std::string extended = Unwrapped(head);
      extended.resize(extended.size() - 1);
      for (size_t i = 0; i < layout.descriptions.size(); ++i) {
        const Description& d = layout.descriptions[i];
        standard += "\n " + Text(xmp, d.start);
        bool any = false;
        for (size_t k = 0; k < d.properties.size(); ++k) {
          if (stays[i][k]) {
            standard += "\n   " + Text(xmp, d.properties[k]);
          } else {
            if (!any) extended += "\n " + StructuralStart(xmp, d.start);
            any = true;
            extended += "\n   " + Text(xmp, d.properties[k]);
          }
        }
        if (!d.closed) standard += "\n " + Text(xmp, d.end);
        if (any) extended += "\n </rdf:Description>";
      }
      if (!moved) {
        out->standard = standard + tail;
        out->extended.clear();
        out->guid.clear();
        return out->standard.size() <= most;
      }
      extended += "\n" + Unwrapped(tail);
      out->extended = extended;
      out->guid = Guid(extended);
      out->standard = standard + "\n " + Note(About(xmp, layout), out->guid) + tail;
      return true;
    }
  }
  // Not laid out for a split (or its frame alone too large): all of it in
  // the extended part.
  out->extended = Unwrapped(xmp);
  out->guid = Guid(out->extended);
  out->standard = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                  "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
                  "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n " +
                  Note("", out->guid) + "\n</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
  return out->standard.size() <= most;
}

std::string ExtendedGuid(const std::string& standard) {
  Layout layout;
  if (!Walk(standard, &layout)) return "";
  for (const Description& d : layout.descriptions) {
    for (const Attribute& a : Attributes(standard, d.start))
      if (a.name == kNoteName) return a.value.size() == kGuidSize ? a.value : "";
    for (const Span& p : d.properties) {
      if (!NameAt(standard, p.begin + 1, kNoteName)) continue;
      const size_t open = MarkupEnd(standard, p.begin);
      const size_t close = standard.rfind("</", p.end);
      return close != std::string::npos && close >= open && close - open == kGuidSize
                 ? standard.substr(open, kGuidSize)
                 : "";
    }
  }
  return "";
}

std::string JoinXmp(const std::string& standard, const std::string& extended) {
  Layout main;
  Layout more;
  if (!Walk(standard, &main)) return standard;
  bool kept = false;
  std::string joined = standard.substr(0, main.content.begin) + DescriptionsWithoutNote(standard, main, &kept);
  if (!kept) return extended;
  if (!Walk(extended, &more)) return standard;
  for (const Description& d : more.descriptions)
    joined += "\n " + extended.substr(d.start.begin, (d.closed ? d.start.end : d.end.end) - d.start.begin);
  return joined + "\n" + standard.substr(main.content.end);
}

}  // namespace velune::tools::codecs
