// 16-bit and interlaced PNG pictures where libspng is not built (Debian
// ships it for Linux only, so the Windows build goes without it). Such a file
// is checked as fully as one that is decoded (every chunk's CRC, the end of
// IEND, the image data inflated and its length and Adler-32 checked, in a
// small buffer), so that a damaged one is named as such; a sound one is then
// refused with the reason.
#include <zlib.h>

#include <new>

#include "tools/common/picture/png_internal.h"

namespace velune::tools::codecs::png {

namespace {

// The bytes of the rows once inflated, filter bytes included: of the whole
// picture, or of the seven passes of an interlaced one.
uint64_t FilteredBytes(const Header& header) {
  const uint64_t bits = uint64_t{Samples(header.colour)} * header.depth;
  const auto rows = [&](uint64_t width, uint64_t height) {
    return width == 0 || height == 0 ? 0 : height * ((width * bits + 7) / 8 + 1);
  };
  if (header.interlace == 0) return rows(header.width, header.height);
  static const unsigned kStart[7][2] = {{0, 0}, {4, 0}, {0, 4}, {2, 0}, {0, 2}, {1, 0}, {0, 1}};
  static const unsigned kStep[7][2] = {{8, 8}, {8, 8}, {4, 8}, {4, 4}, {2, 4}, {2, 2}, {1, 2}};
  uint64_t total = 0;
  for (int pass = 0; pass < 7; ++pass) {
    const auto count = [&](uint32_t size, unsigned start, unsigned step) -> uint64_t {
      return size > start ? (size - start + step - 1) / step : 0;
    };
    total += rows(count(header.width, kStart[pass][0], kStep[pass][0]),
                  count(header.height, kStart[pass][1], kStep[pass][1]));
  }
  return total;
}

// Inflates the image data into a small buffer over and over, counting.
InflateResult InflatedLength(const std::vector<uint8_t>& data, uint64_t limit, uint64_t* length) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) throw std::bad_alloc();
  z.next_in = const_cast<uint8_t*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());  // at most what a 2^28-pixel picture can hold
  uint8_t buffer[65536];
  int result = Z_OK;
  *length = 0;
  while (result == Z_OK && *length <= limit) {
    z.next_out = buffer;
    z.avail_out = sizeof buffer;
    result = inflate(&z, Z_NO_FLUSH);
    *length += sizeof buffer - z.avail_out;
  }
  inflateEnd(&z);
  if (result == Z_MEM_ERROR) throw std::bad_alloc();
  if (*length > limit) return InflateResult::kOutputFull;
  return result == Z_STREAM_END ? InflateResult::kDone : InflateResult::kDamaged;
}

}  // namespace

bool ReadDeepOrInterlaced(InputBytes& in, const Header& header, Image* image, std::string* error) {
  const uint64_t filtered = FilteredBytes(header);
  Chunks chunks;
  if (!ReadChunks(in, header, filtered, &chunks, image, error)) return false;
  uint64_t length = 0;
  const InflateResult result = InflatedLength(chunks.idat, filtered, &length);
  if (result == InflateResult::kOutputFull) {
    *error = in.Problem("its image data inflates beyond the picture's size");
    return false;
  }
  if (result != InflateResult::kDone || length != filtered) {
    *error = in.Problem(result == InflateResult::kDone ? "its image data ends before the last row"
                                                       : "its image data is damaged (bad deflate data or Adler-32)");
    return false;
  }
  const std::string kind = header.depth == 16 ? (header.interlace != 0 ? "a 16-bit interlaced PNG" : "a 16-bit PNG")
                                              : "an interlaced PNG";
  *error = in.Problem(kind +
                      ", which this build does not decode (it has no libspng, which 16-bit and interlaced "
                      "PNG need): save it at 8 bits a sample, not interlaced");
  return false;
}

}  // namespace velune::tools::codecs::png
