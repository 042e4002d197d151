// Reading and writing the 8-bit RGBA pictures that the tools hand to the
// filters, and the conversion to and from the module's pixel order
// (blue, green, red, alpha).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/host_types.h"

namespace velune::tools {

// The largest picture the tools accept, in pixels. The encoder and decoder
// count bytes in int, and a picture of 2^28 pixels is 2^30 bytes of RGBA, so
// everything stays well inside that; the size is checked from the file's
// header before anything is decoded.
constexpr uint64_t kMaxPixels = uint64_t{1} << 28;

struct Image {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<Pixel32> pixels;  // row after row, pitch = width
};

// Reads a PNG file (any bit depth and colour type; grey and RGB become opaque
// RGBA, 16-bit channels are reduced to 8 bits). On failure returns false and
// a one-line reason in *error.
bool ReadPng(const std::string& path, Image* image, std::string* error);

// The zlib level both tools write with unless told otherwise: fast, and the
// same in both, so that their files stay byte for byte alike.
constexpr int kDefaultPngCompression = 1;

// Encodes the picture as an 8-bit RGBA PNG. The pixels are reordered in place
// to save a copy of the picture, so the image is consumed. compressionLevel
// is the encoder's zlib level; a negative value means kDefaultPngCompression.
bool EncodePng(Image&& image, int compressionLevel, std::vector<unsigned char>* png, std::string* error);

// Writes a PNG file through a temporary file in the same directory that is
// renamed over the destination only once it is complete: on failure the
// destination is left as it was and no temporary file remains.
bool WritePng(const std::string& path, Image&& image, int compressionLevel, std::string* error);

}  // namespace velune::tools
