// velune-host's PNG reading and writing over stb, with the checks stb leaves
// out: every chunk's CRC, the IHDR-first and IEND-last structure (a file cut
// short says so), and palette indices beyond the palette.
#include "tools/common/picture/host_png.h"

#include <climits>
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
    if (length > 0x7fffffffu) {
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

stbi_uc* Decode(const std::vector<unsigned char>& file) {
  int width = 0;
  int height = 0;
  int channels = 0;
  return stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &width, &height, &channels, 4);
}

}  // namespace

bool ReadHostPng(const std::string& path, PixelImage* image, std::string* error) {
  std::vector<unsigned char> file;
  if (!ReadWholeFile(path, &file, error)) return false;
  if (file.size() > static_cast<size_t>(INT_MAX)) {
    *error = path + " is too large a file";
    return false;
  }
  Layout layout;
  if (!CheckChunks(file, path, &layout, error)) return false;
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
