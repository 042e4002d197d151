// The in-memory half of the INI reader and writer: lookup and change of the
// bytes of a whole file. No file access here, so it builds everywhere.
#include "settings/ini_file.h"

#include <cstring>
#include <new>
#include <stdexcept>

namespace velune {

namespace {

bool IsBlank(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r') || c == 0x1A; }

// First byte of a double-byte character in code page 932.
bool IsLeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

unsigned char FoldAscii(unsigned char c) { return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c; }

struct Span {
  const char* data;
  size_t size;
};

Span Trim(const char* data, size_t size) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
  size_t b = 0;
  size_t e = size;
  while (b < e && IsBlank(p[b])) ++b;
  while (e > b && IsBlank(p[e - 1])) --e;
  return Span{data + b, e - b};
}

Span TrimmedName(const char* name) { return Trim(name, std::strlen(name)); }

bool NamesEqual(Span a, Span b) {
  if (a.size != b.size) return false;
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a.data);
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b.data);
  size_t i = 0;
  while (i < a.size) {
    if (IsLeadByte(x[i]) && i + 1 < a.size) {
      if (x[i] != y[i] || x[i + 1] != y[i + 1]) return false;
      i += 2;
      continue;
    }
    if (FoldAscii(x[i]) != FoldAscii(y[i])) return false;
    ++i;
  }
  return true;
}

enum class LineKind { kBlank, kHeader, kKey };

// One line of the file, offsets into the bytes.
struct Line {
  size_t begin = 0;  // first byte of the line
  size_t end = 0;    // its line-ending byte, or the file size for a last line without one
  size_t next = 0;   // first byte of the following line
  LineKind kind = LineKind::kBlank;
  size_t nameBegin = 0, nameEnd = 0;  // header: section name; key: key name
  bool hasValue = false;              // key: an "=" was there
  size_t valueBegin = 0, valueEnd = 0;  // key: the value text, trimmed (quotes kept)
};

size_t ByteOrderMarkSize(const char* bytes, size_t size) {
  return (size >= 3 && std::memcmp(bytes, "\xEF\xBB\xBF", 3) == 0) ? 3 : 0;
}

// Splits off the line at pos. A line ends at "\r\n", "\n" or a lone "\r".
Line ReadLine(const char* bytes, size_t size, size_t pos) {
  Line line;
  line.begin = pos;
  size_t end = pos;
  while (end < size && bytes[end] != '\n' && bytes[end] != '\r') ++end;
  line.end = end;
  if (end == size) {
    line.next = size;
  } else {
    line.next = (bytes[end] == '\r' && end + 1 < size && bytes[end + 1] == '\n') ? end + 2 : end + 1;
  }

  const size_t start = pos == 0 ? ByteOrderMarkSize(bytes, size) : pos;
  const Span content = Trim(bytes + start, line.end - start);
  if (content.size == 0) return line;
  const size_t b = static_cast<size_t>(content.data - bytes);
  const size_t e = b + content.size;

  if (bytes[b] == '[') {
    const char* close = nullptr;
    for (size_t i = e; i > b + 1; --i) {
      if (bytes[i - 1] == ']') {
        close = bytes + i - 1;
        break;
      }
    }
    if (close != nullptr) {
      const Span name = Trim(bytes + b + 1, static_cast<size_t>(close - (bytes + b + 1)));
      line.kind = LineKind::kHeader;
      line.nameBegin = static_cast<size_t>(name.data - bytes);
      line.nameEnd = line.nameBegin + name.size;
      return line;
    }
  }

  line.kind = LineKind::kKey;
  const void* eq = std::memchr(bytes + b, '=', e - b);
  if (eq == nullptr) {
    line.nameBegin = b;
    line.nameEnd = e;
    return line;
  }
  const size_t eqPos = static_cast<size_t>(static_cast<const char*>(eq) - bytes);
  const Span name = Trim(bytes + b, eqPos - b);
  line.nameBegin = b;
  line.nameEnd = b + name.size;
  line.hasValue = true;
  const Span value = Trim(bytes + eqPos + 1, e - eqPos - 1);
  line.valueBegin = value.size > 0 ? static_cast<size_t>(value.data - bytes) : e;
  line.valueEnd = line.valueBegin + value.size;
  return line;
}

// What one pass over the file finds out about (section, key).
struct Location {
  bool sectionFound = false;
  size_t sectionBegin = 0;  // its header line (the start of the file for the empty name)
  size_t sectionEnd = 0;    // the next header line, or the end of the file
  size_t insertAt = 0;      // right after the section's last non-blank line
  bool insertNeedsBreak = false;  // that line has no line ending
  bool keyFound = false;
  Line keyLine;
};

Location Locate(const char* bytes, size_t size, Span section, const Span* key) {
  Location at;
  // Lines before the first header form the section with the empty name.
  bool inSection = section.size == 0;
  at.sectionFound = inSection;
  at.insertAt = ByteOrderMarkSize(bytes, size);
  at.sectionEnd = size;
  size_t pos = 0;
  while (pos < size) {
    const Line line = ReadLine(bytes, size, pos);
    pos = line.next;
    if (line.kind == LineKind::kHeader) {
      if (inSection) {
        at.sectionEnd = line.begin;
        return at;
      }
      if (NamesEqual(Span{bytes + line.nameBegin, line.nameEnd - line.nameBegin}, section)) {
        inSection = at.sectionFound = true;
        at.sectionBegin = line.begin;
        at.insertAt = line.next;
        at.insertNeedsBreak = line.end == size;
      }
      continue;
    }
    if (!inSection || line.kind == LineKind::kBlank) continue;
    at.insertAt = line.next;
    at.insertNeedsBreak = line.end == size;
    if (key != nullptr && !at.keyFound &&
        NamesEqual(Span{bytes + line.nameBegin, line.nameEnd - line.nameBegin}, *key)) {
      at.keyFound = true;
      at.keyLine = line;
    }
  }
  return at;
}

// The line ending of the file's first line; LF when it has none.
const char* LineEnding(const char* bytes, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (bytes[i] == '\n') return "\n";
    if (bytes[i] == '\r') return (i + 1 < size && bytes[i + 1] == '\n') ? "\r\n" : "\r";
  }
  return "\n";
}

bool HasLineBreak(Span text) {
  return std::memchr(text.data, '\n', text.size) != nullptr || std::memchr(text.data, '\r', text.size) != nullptr;
}

// bytes[0, from) + insert + bytes[to, size)
void Splice(const char* bytes, size_t size, size_t from, size_t to, const std::string& insert, std::string* out) {
  std::string result;
  result.reserve(size - (to - from) + insert.size());
  result.append(bytes, from);
  result.append(insert);
  result.append(bytes + to, size - to);
  out->swap(result);
}

uint32_t CopyCut(const char* text, size_t length, char* out, uint32_t outSize) {
  const size_t n = length < outSize - 1 ? length : outSize - 1;
  if (n > 0) std::memcpy(out, text, n);
  out[n] = '\0';
  return static_cast<uint32_t>(n);
}

enum class Utf16 { kNone, kLittle, kBig };

Utf16 Utf16Of(const char* bytes, size_t size) {
  if (bytes == nullptr || size < 2) return Utf16::kNone;
  const unsigned char a = static_cast<unsigned char>(bytes[0]);
  const unsigned char b = static_cast<unsigned char>(bytes[1]);
  if (a == 0xFF && b == 0xFE) return Utf16::kLittle;
  if (a == 0xFE && b == 0xFF) return Utf16::kBig;
  return Utf16::kNone;
}

void AppendUtf8(uint32_t c, std::string* text) {
  if (c < 0x80) {
    *text += static_cast<char>(c);
  } else if (c < 0x800) {
    *text += static_cast<char>(0xC0 | (c >> 6));
    *text += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *text += static_cast<char>(0xE0 | (c >> 12));
    *text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *text += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *text += static_cast<char>(0xF0 | (c >> 18));
    *text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *text += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

bool IniUtf16Text(const char* bytes, size_t size, std::string* text) {
  const Utf16 order = Utf16Of(bytes, size);
  if (order == Utf16::kNone) return false;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes);
  const size_t units = size / 2;
  const auto unit = [&](size_t i) -> uint32_t {
    const uint32_t first = p[2 * i], second = p[2 * i + 1];
    return order == Utf16::kLittle ? first | (second << 8) : (first << 8) | second;
  };
  std::string result;
  result.reserve(units + units / 2 + 3);
  for (size_t i = 1; i < units; ++i) {  // unit 0 is the byte order mark
    const uint32_t c = unit(i);
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) < 0xE000) {
      AppendUtf8(0x10000 + ((c - 0xD800) << 10) + (unit(i + 1) - 0xDC00), &result);
      ++i;
    } else if ((c >= 0xD800 && c < 0xE000) || (c == 0xFEFF && i == 1)) {
      // A second mark is text, not white space: in UTF-8 at the start it
      // would pass for the mark the byte reader skips.
      AppendUtf8(0xFFFD, &result);
    } else {
      AppendUtf8(c, &result);
    }
  }
  if (size % 2 != 0) AppendUtf8(0xFFFD, &result);  // half a character at the end
  text->swap(result);
  return true;
}

bool IniFind(const char* bytes, size_t size, const char* section, const char* key, IniValue* value) {
  if (bytes == nullptr || section == nullptr || key == nullptr) return false;
  const Span keyName = TrimmedName(key);
  const Location at = Locate(bytes, size, TrimmedName(section), &keyName);
  if (!at.keyFound || !at.keyLine.hasValue) return false;
  const char* v = bytes + at.keyLine.valueBegin;
  size_t n = at.keyLine.valueEnd - at.keyLine.valueBegin;
  if (n >= 2 && (v[0] == '"' || v[0] == '\'') && v[n - 1] == v[0]) {
    ++v;
    n -= 2;
  }
  *value = IniValue{v, n};
  return true;
}

bool IniSet(const char* bytes, size_t size, const char* section, const char* key, const char* value,
            std::string* out) {
  if (section == nullptr || (bytes == nullptr && size != 0)) return false;
  if (bytes == nullptr) bytes = "";
  if (Utf16Of(bytes, size) != Utf16::kNone) return false;
  const Span sectionName = TrimmedName(section);
  if (HasLineBreak(sectionName)) return false;
  Span keyName{nullptr, 0};
  if (key != nullptr) {
    keyName = TrimmedName(key);
    if (keyName.size == 0 || keyName.data[0] == '[' || HasLineBreak(keyName) ||
        std::memchr(keyName.data, '=', keyName.size) != nullptr)
      return false;
  }
  if (value != nullptr && HasLineBreak(Span{value, std::strlen(value)})) return false;

  try {
    const Location at = Locate(bytes, size, sectionName, key != nullptr ? &keyName : nullptr);
    if (key == nullptr) {  // remove the section
      if (at.sectionFound) {
        Splice(bytes, size, at.sectionBegin, at.sectionEnd, std::string(), out);
      } else {
        out->assign(bytes, size);
      }
      return true;
    }
    if (value == nullptr) {  // remove the key
      if (at.keyFound) {
        Splice(bytes, size, at.keyLine.begin, at.keyLine.next, std::string(), out);
      } else {
        out->assign(bytes, size);
      }
      return true;
    }
    if (at.keyFound) {  // replace the value where it stands
      const Line& line = at.keyLine;
      if (line.hasValue) {
        Splice(bytes, size, line.valueBegin, line.valueEnd, value, out);
      } else {
        Splice(bytes, size, line.nameEnd, line.nameEnd, std::string("=") + value, out);
      }
      return true;
    }
    const std::string eol = LineEnding(bytes, size);
    std::string keyLine(keyName.data, keyName.size);
    keyLine += '=';
    keyLine += value;
    keyLine += eol;
    if (at.sectionFound) {  // a new key after the section's last line
      Splice(bytes, size, at.insertAt, at.insertAt, (at.insertNeedsBreak ? eol : std::string()) + keyLine, out);
      return true;
    }
    // A new section at the end of the file.
    std::string added;
    const size_t bom = ByteOrderMarkSize(bytes, size);
    if (size > bom && bytes[size - 1] != '\n' && bytes[size - 1] != '\r') added = eol;
    added += '[';
    added.append(sectionName.data, sectionName.size);
    added += ']';
    added += eol;
    added += keyLine;
    Splice(bytes, size, size, size, added, out);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

uint32_t IniGetString(const char* bytes, size_t size, const char* section, const char* key, const char* def,
                      char* out, uint32_t outSize) {
  if (out == nullptr || outSize == 0) return 0;
  std::string text;
  try {
    if (IniUtf16Text(bytes, size, &text)) {
      bytes = text.data();
      size = text.size();
    }
  } catch (const std::bad_alloc&) {
    bytes = nullptr;  // read as if there were no file: the default
  }
  IniValue value{nullptr, 0};
  if (IniFind(bytes, size, section, key, &value)) return CopyCut(value.data, value.size, out, outSize);
  if (def == nullptr) def = "";
  size_t n = std::strlen(def);
  while (n > 0 && def[n - 1] == ' ') --n;
  return CopyCut(def, n, out, outSize);
}

}  // namespace velune
