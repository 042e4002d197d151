// A small INI reader and writer with the rules of the platform's
// private-profile service, for builds that do not have that service.
//
// The in-memory functions work on the bytes of a whole file and never touch
// the disk; the file functions read the whole file, and write by building the
// new bytes, writing them to a temporary file beside the old one and renaming
// it over, so that a failed write leaves the old file as it was.
//
// Syntax, as the reader sees it:
// - Lines end at "\r\n", "\n" or a lone "\r". White space (space, \t, \v,
//   \f and ^Z, 0x1A) at both ends of a line is not part of its content. A
//   UTF-8 byte order mark at the start of the file is skipped.
// - Encodings: the bytes as they are (UTF-8 or the ANSI code page, with or
//   without the UTF-8 mark), or UTF-16 in either byte order when the file
//   starts with its byte order mark (FF FE or FE FF, what a text editor saves
//   as "Unicode"): a UTF-16 file is read as its UTF-8 text, by the same rules.
// - A section header is a line whose content starts with "["; the name runs to
//   the LAST "]" of the line, white space around it trimmed; anything after
//   that "]" is ignored. A line starting with "[" without any "]" is not a
//   header (it is an ordinary line of the section it stands in).
// - Any other non-blank line is a key line of the section above it. With an
//   "=", the name is the text before the first "=" and the value the text after
//   it, both trimmed of white space. Without an "=", the whole line is the name
//   of a key that has no value: reading it gives the default, writing it gives
//   the line a value. Comment lines (";...", "#...") need no rule of their
//   own: they are keys whose names start with ";" or "#", which the settings
//   never use (a lookup of ";k" does find ";k=1", as on the platform).
// - Lines before the first header belong to the section with the empty name.
// - Names of sections and keys compare without regard to the case of ASCII
//   letters; the requested names are trimmed of white space like the file's.
//   Bytes of double-byte characters (code page 932) compare exactly, and the
//   second byte of such a character is never taken for a letter.
// - A value enclosed in a matching pair of '"' or '\'' is read without them.
// - Of two sections with the same name only the first counts (reading and
//   writing); of two keys with the same name in a section only the first.
//
// Writing:
// - An existing key keeps its line: only its value text is replaced, white
//   space before and after the value and the line ending stay as they were.
// - A new key goes right after the last non-blank line of its section (after
//   a comment that ends the section, before the blank lines that separate it
//   from the next one); a new section goes to the end of the file. Lines added
//   end like the file's first line (CRLF, LF or CR; LF for a file without any
//   line ending), and a last line without line ending gets one first.
// - A null value removes the key's line, a null key removes the section (its
//   header and every line up to the next header).
// - Names and values that would break the line structure are refused: an empty
//   key name, line breaks anywhere, "=" in a key name, or a key name starting
//   with "[".
// - Every byte that the change does not concern stays as it was.
// - A UTF-16 file is not written (the write is refused, the file stays as it
//   is): only the platform's service writes those.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace velune {

// Files larger than this are not read (reading gives the default) and not
// written (the write fails and the file stays as it is).
constexpr size_t kIniMaxFileBytes = size_t{64} * 1024 * 1024;

// Where a value lies in the file bytes (quotes already removed).
struct IniValue {
  const char* data;
  size_t size;
};

// The text of a UTF-16 file (see the encodings above): true, with *text its
// UTF-8 text without the byte order mark (an unpaired surrogate, a second
// mark right after the first and an odd last byte each become U+FFFD). False,
// *text untouched, for a file in any other encoding, whose bytes are its
// text. Throws std::bad_alloc.
//
// Text outside ASCII comes as UTF-8, where the platform's service gives it in
// the ANSI code page (as '?' where that has no such character): the settings
// are numbers and the module's names ASCII, so no setting reads differently.
bool IniUtf16Text(const char* bytes, size_t size, std::string* text);

// Looks up (section, key) in the bytes of a file. The bytes are taken as they
// are: a UTF-16 file goes through IniUtf16Text first. False when the section or the
// key does not exist or the key has no "=".
bool IniFind(const char* bytes, size_t size, const char* section, const char* key, IniValue* value);

// Sets (section, key) to value, or removes the key (value null) or the section
// (key and value null). The new bytes go to *out. False, and *out left as it
// was, when a name or the value is refused, the file is UTF-16 or memory runs
// out.
bool IniSet(const char* bytes, size_t size, const char* section, const char* key, const char* value,
            std::string* out);

// The read of the private-profile service on the bytes of a file (null bytes:
// there is no file), in any of the encodings above: the value, or def (trailing spaces removed; null for an
// empty text) when the file, the section or the key is missing or section or
// key is null, cut to outSize - 1 bytes and terminated. Nothing is written for
// outSize 0. Returns the number of bytes copied, terminator not counted.
uint32_t IniGetString(const char* bytes, size_t size, const char* section, const char* key, const char* def,
                      char* out, uint32_t outSize);

// The file functions (native builds, ini_file_native.cpp).
//
// IniReadString is IniGetString on the file at path. A file that is missing,
// cannot be read or is larger than kIniMaxFileBytes gives the default. The
// file is only read, never created.
uint32_t IniReadString(const char* path, const char* section, const char* key, const char* def, char* out,
                       uint32_t outSize);

// The write of the private-profile service: IniSet on the file's bytes (an
// empty file when it does not exist yet), written to a temporary file beside
// it that then replaces it, keeping its permissions; a symbolic link is
// followed and its target replaced. A null section is the flush call: every
// write is on disk on return already, so it does nothing and succeeds. False,
// with the file untouched and no temporary file left, if anything fails (the
// file cannot be read or is too large, a name is refused, the directory is not
// writable, the disk is full).
bool IniWriteString(const char* path, const char* section, const char* key, const char* value);

}  // namespace velune
