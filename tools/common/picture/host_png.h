// velune-host's small PNG code: 8-bit pictures in the module's pixel order
// (blue, green, red, alpha), decoded and encoded by one copy of stb's code.
// The file's chunk structure (signature, CRCs, IHDR first, IEND last) is
// checked here before stb sees it, and palette indices beyond the palette
// are refused, so that damaged files give a reason instead of made-up
// pixels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/host_types.h"

namespace velune::tools {

struct PixelImage {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<Pixel32> pixels;  // row after row, pitch = width
};

// The largest picture read, in pixels (2^30 bytes of pixels).
constexpr uint64_t kHostMaxPixels = uint64_t{1} << 28;
constexpr int kHostPngCompression = 1;

// Reads a PNG file (any bit depth and colour type; grey and RGB become
// opaque, 16-bit channels are cut to 8 bits). On failure returns false and a
// one-line reason.
bool ReadHostPng(const std::string& path, PixelImage* image, std::string* error);

// True when the path's extension (after the last dot of its last component)
// is "png" in any case: the only format velune-host writes.
bool HasPngExtension(const std::string& path);

// Encodes the picture as an 8-bit RGBA PNG into *png. The pixels are
// reordered in place, so the image is consumed. A negative level means
// kHostPngCompression.
bool EncodeHostPng(PixelImage&& image, int compressionLevel, std::vector<unsigned char>* png, std::string* error);

}  // namespace velune::tools
