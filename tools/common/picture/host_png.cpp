// velune-host's PNG reading and writing over stb, with the checks stb leaves
// out: every chunk's CRC, the IHDR-first and IEND-last structure (a file cut
// short says so), and palette indices beyond the palette.
#include "tools/common/picture/host_png.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include <stb_image.h>
#include <stb_image_write.h>

#include "tools/common/files/file_ops.h"

namespace velune::tools {

namespace {

constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

uint32_t BigEndian32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

void PutBigEndian32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

// The CRC-32 of PNG chunks (polynomial 0xedb88320).
uint32_t Crc32(const unsigned char* data, size_t size) {
  static uint32_t table[256];
  static bool ready = false;
  if (!ready) {
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
      table[n] = c;
    }
    ready = true;
  }
  uint32_t crc = 0xffffffffu;
  for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xff] ^ (crc >> 8);
  return crc ^ 0xffffffffu;
}

void AppendBytes(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<unsigned char>*>(context);
  const auto* bytes = static_cast<const unsigned char*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

// The decoder's reason in words; it gives none, or "outofmem", when one of
// its allocations failed.
std::string StbReason() {
  const char* reason = stbi_failure_reason();
  if (reason == nullptr || *reason == '\0' || std::strcmp(reason, "outofmem") == 0) return "not enough memory";
  return reason;
}

struct Layout {
  uint32_t width = 0;
  uint32_t height = 0;
  unsigned depth = 0;
  unsigned colour = 0;
  size_t plte = 0;  // offset of the PLTE chunk, 0 when there is none
  size_t plteEntries = 0;
};

// The chunk walk: false with a reason for anything stb would take silently.
bool CheckChunks(const std::vector<unsigned char>& file, const std::string& path, Layout* layout, std::string* error) {
  if (file.size() < sizeof kSignature || std::memcmp(file.data(), kSignature, sizeof kSignature) != 0) {
    *error = path + " is not a PNG file";
    return false;
  }
  const std::string cannot = "cannot decode " + path + ": ";
  bool sawData = false;
  for (size_t at = sizeof kSignature;;) {
    if (file.size() - at < 8) {
      *error = cannot + "the file ends before its IEND chunk (it is cut short)";
      return false;
    }
    const uint32_t length = BigEndian32(&file[at]);
    const std::string type(reinterpret_cast<const char*>(&file[at + 4]), 4);
    const bool letters = std::all_of(type.begin(), type.end(), [](char c) {
      return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    });
    if (length > 0x7fffffffu || !letters) {
      *error = cannot + "a damaged chunk header at byte " + std::to_string(at);
      return false;
    }
    if (file.size() - at - 8 < uint64_t{length} + 4) {
      *error = cannot + "the file ends inside its " + type + " chunk (it is cut short)";
      return false;
    }
    if (Crc32(&file[at + 4], length + size_t{4}) != BigEndian32(&file[at + 8 + length])) {
      *error = cannot + "chunk " + type + " has a wrong CRC (the file is damaged)";
      return false;
    }
    const unsigned char* data = &file[at + 8];
    if (at == sizeof kSignature) {
      if (type != "IHDR" || length != 13) {
        *error = cannot + "the first chunk is not a 13-byte IHDR";
        return false;
      }
      layout->width = BigEndian32(data);
      layout->height = BigEndian32(data + 4);
      layout->depth = data[8];
      layout->colour = data[9];
      const uint64_t pixels = uint64_t{layout->width} * layout->height;
      if (pixels == 0 || pixels > kHostMaxPixels) {
        *error = path + (pixels == 0 ? " has no pixels: " : " is too large: ") + std::to_string(layout->width) + "x" +
                 std::to_string(layout->height) + " pixels, at most " + std::to_string(kHostMaxPixels) +
                 " are accepted";
        return false;
      }
    } else if (type == "PLTE") {
      layout->plte = at;
      layout->plteEntries = length / 3;
    } else if (type == "IDAT") {
      sawData = true;
    } else if (type == "IEND") {
      break;
    }
    at += 12 + size_t{length};
  }
  if (!sawData) {
    *error = cannot + "it has no image data";
    return false;
  }
  return true;
}

// The file with its palette filled up to every index the bit depth allows,
// the added entries all of one grey level.
std::vector<unsigned char> PaddedPalette(const std::vector<unsigned char>& file, const Layout& layout,
                                         unsigned char level) {
  const size_t entries = size_t{1} << layout.depth;
  const size_t oldLength = layout.plteEntries * 3;
  std::vector<unsigned char> chunk(12 + entries * 3, level);
  PutBigEndian32(chunk.data(), static_cast<uint32_t>(entries * 3));
  std::memcpy(&chunk[4], "PLTE", 4);
  std::memcpy(&chunk[8], &file[layout.plte + 8], oldLength);
  PutBigEndian32(&chunk[8 + entries * 3], Crc32(&chunk[4], 4 + entries * 3));
  std::vector<unsigned char> out(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(layout.plte));
  out.insert(out.end(), chunk.begin(), chunk.end());
  out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(layout.plte + 12 + oldLength), file.end());
  return out;
}

// The bytes of the image data once inflated: every row of every pass with
// its filter byte.
uint64_t FilteredBytes(const Layout& layout, bool interlaced) {
  const unsigned channels = layout.colour == 2 ? 3 : layout.colour == 4 ? 2 : layout.colour == 6 ? 4 : 1;
  const uint64_t bits = uint64_t{channels} * layout.depth;
  auto rows = [&](uint64_t width, uint64_t height) { return width == 0 ? 0 : height * ((width * bits + 7) / 8 + 1); };
  if (!interlaced) return rows(layout.width, layout.height);
  static const unsigned kStart[7][2] = {{0, 0}, {4, 0}, {0, 4}, {2, 0}, {0, 2}, {1, 0}, {0, 1}};
  static const unsigned kStep[7][2] = {{8, 8}, {8, 8}, {4, 8}, {4, 4}, {2, 4}, {2, 2}, {1, 2}};
  uint64_t total = 0;
  for (int pass = 0; pass < 7; ++pass) {
    const uint64_t w = layout.width > kStart[pass][0] ? (layout.width - kStart[pass][0] + kStep[pass][0] - 1) / kStep[pass][0] : 0;
    const uint64_t h = layout.height > kStart[pass][1] ? (layout.height - kStart[pass][1] + kStep[pass][1] - 1) / kStep[pass][1] : 0;
    if (h > 0) total += rows(w, h);
  }
  return total;
}

uint32_t Adler32(const unsigned char* data, size_t size) {
  uint32_t a = 1, b = 0;
  while (size > 0) {
    const size_t block = size < 5552 ? size : 5552;
    for (size_t i = 0; i < block; ++i) {
      a += data[i];
      b += a;
    }
    a %= 65521;
    b %= 65521;
    data += block;
    size -= block;
  }
  return (b << 16) | a;
}

// The image data inflated once into a buffer of exactly the rows' size, so
// that data that inflates beyond the picture (a bomb), ends before its last
// row or has a wrong Adler-32 is refused before stb decodes it (stb grows
// its output without a bound and checks no Adler-32).
bool CheckImageData(const std::vector<unsigned char>& file, const Layout& layout, bool interlaced,
                    const std::string& path, std::string* error) {
  const std::string cannot = "cannot decode " + path + ": ";
  std::vector<unsigned char> data;
  for (size_t at = sizeof kSignature; at + 12 <= file.size();) {
    const uint32_t length = BigEndian32(&file[at]);
    if (std::memcmp(&file[at + 4], "IDAT", 4) == 0) data.insert(data.end(), &file[at + 8], &file[at + 8 + length]);
    if (std::memcmp(&file[at + 4], "IEND", 4) == 0) break;
    at += 12 + size_t{length};
  }
  const uint64_t expected = FilteredBytes(layout, interlaced);
  // Deflate packs at most about 1032 bytes into one.
  if (expected / 1100 > data.size() + 64) {
    *error = cannot + "its image data is far too short for a " + std::to_string(layout.width) + "x" +
             std::to_string(layout.height) + " picture";
    return false;
  }
  if (data.size() < 6 || expected + 1 > static_cast<uint64_t>(INT_MAX) || data.size() > static_cast<size_t>(INT_MAX)) {
    *error = cannot + "its image data is damaged or too large";
    return false;
  }
  std::vector<char> rows;
  try {
    rows.resize(static_cast<size_t>(expected) + 1);
  } catch (const std::bad_alloc&) {
    *error = "not enough memory for " + path;
    return false;
  }
  const int got = stbi_zlib_decode_buffer(rows.data(), static_cast<int>(rows.size()),
                                          reinterpret_cast<const char*>(data.data()), static_cast<int>(data.size()));
  if (got < 0) {
    const char* reason = stbi_failure_reason();
    *error = cannot + (reason != nullptr && std::strcmp(reason, "output buffer limit") == 0
                           ? "its image data inflates beyond the picture's size"
                           : "its image data is damaged (bad deflate data)");
    return false;
  }
  if (static_cast<uint64_t>(got) != expected) {
    *error = cannot + (static_cast<uint64_t>(got) < expected ? "its image data ends before the last row"
                                                             : "its image data inflates beyond the picture's size");
    return false;
  }
  // The Adler-32 stands in the last four bytes of the zlib stream (nothing
  // may follow it).
  if (Adler32(reinterpret_cast<const unsigned char*>(rows.data()), static_cast<size_t>(expected)) !=
      BigEndian32(&data[data.size() - 4])) {
    *error = cannot + "its image data is damaged (a wrong Adler-32)";
    return false;
  }
  return true;
}

// The file, read no further than a PNG of its header's size can reach: a
// file that does not start as a PNG (a device of zeros, a huge file of
// something else) is refused at its first bytes.
bool ReadBoundedPng(const std::string& path, std::vector<unsigned char>* file, std::string* error) {
  std::FILE* in = nullptr;
  if (!OpenInput(path, &in, error)) return false;
  unsigned char head[33];
  const size_t got = std::fread(head, 1, sizeof head, in);
  if (got < sizeof kSignature || std::memcmp(head, kSignature, sizeof kSignature) != 0) {
    if (in != stdin) std::fclose(in);
    *error = DisplayName(path, false) + " is not a PNG file";
    return false;
  }
  uint64_t limit = uint64_t{64} << 20;
  if (got == sizeof head) {
    const uint64_t pixels = uint64_t{BigEndian32(head + 16)} * BigEndian32(head + 20);
    // Stored (uncompressed) rows of 16-bit RGBA and room for the chunks.
    limit += std::min<uint64_t>(pixels, kHostMaxPixels) * 8 * 5 / 4;
  }
  file->assign(head, head + got);
  unsigned char buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) {
    if (file->size() + n > limit) {
      if (in != stdin) std::fclose(in);
      *error = "cannot decode " + DisplayName(path, false) + ": the file is larger than a PNG of its size can be";
      return false;
    }
    file->insert(file->end(), buffer, buffer + n);
  }
  const bool failed = std::ferror(in) != 0;
  const int code = errno;
  if (in != stdin) std::fclose(in);
  if (failed) {
    *error = "cannot read " + DisplayName(path, false) + ": " + std::strerror(code);
    return false;
  }
  return true;
}

stbi_uc* Decode(const std::vector<unsigned char>& file) {
  int width = 0;
  int height = 0;
  int channels = 0;
  return stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &width, &height, &channels, 4);
}

}  // namespace

bool ReadHostPng(const std::string& path, PixelImage* image, std::string* error) {
  std::vector<unsigned char> file;
  try {
    if (!ReadBoundedPng(path, &file, error)) return false;
  } catch (const std::bad_alloc&) {
    *error = "not enough memory for " + path;
    return false;
  }
  if (file.size() > static_cast<size_t>(INT_MAX)) {
    *error = path + " is too large a file";
    return false;
  }
  Layout layout;
  if (!CheckChunks(file, path, &layout, error)) return false;
  if (!CheckImageData(file, layout, file[8 + 8 + 12] != 0, path, error)) return false;
  const size_t pixels = size_t{layout.width} * layout.height;
  stbi_uc* rgba = nullptr;
  if (layout.colour == 3 && layout.plte != 0 && layout.depth <= 8 && layout.plteEntries < (size_t{1} << layout.depth)) {
    // stb reads indices beyond a short palette from memory it never set.
    // Decoded once with the missing entries black and once white, a pixel
    // that differs uses one of them.
    std::vector<unsigned char> black = PaddedPalette(file, layout, 0);
    std::vector<unsigned char> white = PaddedPalette(file, layout, 255);
    rgba = Decode(black);
    stbi_uc* check = rgba != nullptr ? Decode(white) : nullptr;
    const bool differ = check != nullptr && std::memcmp(rgba, check, pixels * 4) != 0;
    stbi_image_free(check);
    if (rgba != nullptr && (check == nullptr || differ)) {
      stbi_image_free(rgba);
      *error = check == nullptr ? "cannot decode " + path + ": " + StbReason()
                                : "cannot decode " + path + ": a pixel uses an index beyond the palette's " +
                                      std::to_string(layout.plteEntries) + " entries";
      return false;
    }
  } else {
    rgba = Decode(file);
  }
  if (rgba == nullptr) {
    *error = "cannot decode " + path + ": " + StbReason();
    return false;
  }
  file = {};
  try {
    image->pixels.resize(pixels);
  } catch (const std::bad_alloc&) {
    stbi_image_free(rgba);
    *error = "not enough memory for " + path;
    return false;
  }
  for (size_t i = 0; i < pixels; ++i) {
    const stbi_uc* p = rgba + 4 * i;
    image->pixels[i] = Pixel32{p[2], p[1], p[0], p[3]};
  }
  stbi_image_free(rgba);
  image->width = static_cast<int32_t>(layout.width);
  image->height = static_cast<int32_t>(layout.height);
  return true;
}

bool HasPngExtension(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  std::string extension = path.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return extension == "png";
}

bool EncodeHostPng(PixelImage&& image, int compressionLevel, std::vector<unsigned char>* out, std::string* error) {
  std::vector<unsigned char>& png = *out;
  png.clear();
  try {
    // Blue and red change places: the module's pixel becomes R, G, B, A.
    for (Pixel32& p : image.pixels) std::swap(p.b, p.r);
    const int savedLevel = stbi_write_png_compression_level;
    stbi_write_png_compression_level = compressionLevel >= 0 ? compressionLevel : kHostPngCompression;
    const int written = stbi_write_png_to_func(&AppendBytes, &png, image.width, image.height, 4, image.pixels.data(),
                                               image.width * 4);
    stbi_write_png_compression_level = savedLevel;
    image.pixels = {};
    if (written == 0 || png.empty()) {
      *error = "cannot encode the picture as PNG";
      return false;
    }
  } catch (const std::bad_alloc&) {
    *error = "not enough memory to encode the picture";
    return false;
  }
  return true;
}

}  // namespace velune::tools
