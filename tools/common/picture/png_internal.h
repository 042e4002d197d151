// What the PNG reader's parts share: the header, the chunk walk that checks
// every CRC and gathers the image data, the rows widened to RGBA, and the
// seam over the inflater (libdeflate where Debian ships it, zlib elsewhere).
//
//   png_reader.cpp        the header, the chunk walk and the fast path
//                         (up to 8 bits a sample, not interlaced);
//   png_spng.cpp          16-bit and interlaced pictures through libspng;
//   png_without_spng.cpp  the same pictures where libspng is not built (the
//                         Windows build), decoded over the fast path's code;
//   png_inflate_libdeflate.cpp, png_inflate_zlib.cpp  the seam.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tools/common/picture/codecs.h"

namespace velune::tools::codecs::png {

inline constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
inline constexpr size_t kHeaderBytes = 8 + 8 + 13 + 4;  // signature and IHDR chunk
// The chunks that are kept (palette, transparency, profile, EXIF, XMP) may
// hold this much together; beyond it the file is refused rather than held in
// memory.
inline constexpr size_t kMetadataLimit = size_t{64} << 20;

inline uint32_t BigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

struct Header {
  uint32_t width, height;
  uint8_t depth, colour, compression, filter, interlace;
};

// The samples per pixel of a colour type.
inline size_t Samples(uint8_t colour) { return colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1; }

// The bytes of one unfiltered row.
inline size_t PackedRowBytes(const Header& header) {
  return (size_t{header.width} * Samples(header.colour) * header.depth + 7) / 8;
}

// An animated PNG (APNG) says so in an acTL chunk before its image data,
// with its number of frames; a frame control chunk (fcTL) before the image
// data makes the default image the first frame. Such a file is read only
// when the default image is its one frame: a reader of still pictures
// would show the first frame of many, or a default image that players of
// the animation never show.
struct Animation {
  bool animated = false;
  uint32_t frames = 0;
  bool defaultIsFrame = false;
  // Each chunk before the image data, its data whole.
  void See(const uint8_t* type, const uint8_t* data, size_t size) {
    if (std::memcmp(type, "acTL", 4) == 0 && size >= 4) {
      animated = true;
      frames = BigEndian32(data);
    } else if (std::memcmp(type, "fcTL", 4) == 0) {
      defaultIsFrame = true;
    }
  }
  // At the first IDAT chunk: false with the reason for an animation.
  bool Still(const InputBytes& in, std::string* error) const {
    if (!animated || (frames == 1 && defaultIsFrame)) return true;
    *error = in.Problem("an animated PNG of " + std::to_string(frames) + (frames == 1 ? " frame" : " frames") +
                        (defaultIsFrame ? "" : " besides its default image") +
                        ": only still pictures are read (take its frames apart first)");
    return false;
  }
};

// What the chunk walk gathers besides the metadata, which goes to the picture.
struct Chunks {
  std::vector<uint8_t> idat;  // the image data, all IDAT chunks joined
  std::vector<uint8_t> palette;
  std::vector<uint8_t> transparency;
};

// Walks the chunks from the signature to the end of IEND, checking every CRC,
// the order of the image data and its size against filtered (the bytes of
// the rows once inflated, filter bytes included): data beyond what such rows
// can take, or far too short for them, is refused before the picture's
// buffer is taken. Kept chunks go to image->metadata.
bool ReadChunks(InputBytes& in, const Header& header, uint64_t filtered, Chunks* chunks, Image* image,
                std::string* error);

// The gathered image data inflated into rows (exactly size bytes) and let
// go; false with the reason when it inflates to more or less, or is damaged.
bool InflateRows(const InputBytes& in, Chunks* chunks, uint8_t* rows, size_t size, std::string* error);

// One row unfiltered: cur = filtered src undone against the row above (prev,
// zeros for the first row). bpp is the bytes per pixel (at least 1). False
// for an unknown filter type.
bool Unfilter(uint8_t filter, const uint8_t* src, const uint8_t* prev, uint8_t* cur, size_t length, size_t bpp);

// One row of up to 8 bits per sample widened to RGBA: grey levels scaled to
// 0..255, palette indices looked up (false for one beyond the palette), the
// tRNS chunk's colour key or palette alphas applied.
bool ExpandRow(const Header& header, const uint8_t* row, uint8_t* out, const std::vector<uint8_t>& palette,
               const std::vector<uint8_t>& transparency);
std::string PaletteProblem(const InputBytes& in, const std::vector<uint8_t>& palette);

// 16-bit or interlaced pictures (png_spng.cpp or png_without_spng.cpp).
bool ReadDeepOrInterlaced(InputBytes& in, const Header& header, Image* image, std::string* error);

// The seam over the inflater. A whole zlib stream inflated into out (at most
// size bytes), its Adler-32 checked.
enum class InflateResult { kDone, kOutputFull, kDamaged };
InflateResult InflateZlib(const uint8_t* data, size_t size, uint8_t* out, size_t outSize, size_t* produced);
// The CRC-32 of PNG chunks, continued from crc (0 to start).
uint32_t Crc32(uint32_t crc, const uint8_t* data, size_t size);

}  // namespace velune::tools::codecs::png
