// 16-bit and interlaced PNG pictures where libspng is not built (Debian ships
// it for Linux only, so the Windows build goes without it): the chunks walked
// and checked as on the fast path, the image data inflated whole by zlib into
// a buffer of the rows' exact size, then each pass's rows unfiltered, cut to
// 8 bits a sample (the high byte, as libspng cuts them), widened to RGBA by
// the fast path's own code and put in their places. The picture comes out as
// libspng gives it to velune-fx, pixel for pixel.
#include <algorithm>
#include <new>

#include "framework/image_view.h"
#include "tools/common/picture/png_internal.h"

namespace velune::tools::codecs::png {

namespace {

// Adam7: where each pass starts and its steps, across and down; a picture
// that is not interlaced is one pass over every pixel.
struct Pass {
  unsigned x, y, dx, dy;
};
constexpr Pass kWhole[1] = {{0, 0, 1, 1}};
constexpr Pass kAdam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                            {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

uint32_t Count(uint32_t size, unsigned start, unsigned step) {
  return size > start ? (size - start + step - 1) / step : 0;
}

// The header of one pass, pixels across.
Header PassHeader(const Header& header, const Pass& pass) {
  Header h = header;
  h.width = Count(header.width, pass.x, pass.dx);
  h.height = Count(header.height, pass.y, pass.dy);
  return h;
}

// The bytes of the rows once inflated, filter bytes included.
uint64_t FilteredBytes(const Header& header, const Pass* passes, size_t count) {
  uint64_t total = 0;
  for (size_t i = 0; i < count; ++i) {
    const Header h = PassHeader(header, passes[i]);
    if (h.width > 0 && h.height > 0) total += uint64_t{h.height} * (PackedRowBytes(h) + 1);
  }
  return total;
}

}  // namespace

bool ReadDeepOrInterlaced(InputBytes& in, const Header& header, Image* image, std::string* error) {
  const bool interlaced = header.interlace != 0;
  const Pass* passes = interlaced ? kAdam7 : kWhole;
  const size_t passCount = interlaced ? 7 : 1;
  const uint64_t filtered = FilteredBytes(header, passes, passCount);
  Chunks chunks;
  if (!ReadChunks(in, header, filtered, &chunks, image, error)) return false;
  if (!AllocateRgba(in.name(), image, header.width, header.height, 0, error)) return false;
  std::vector<uint8_t> rows;
  try {
    if (filtered > SIZE_MAX / 2) throw std::bad_alloc();
    rows.resize(static_cast<size_t>(filtered));
  } catch (const std::bad_alloc&) {
    image->rgba = {};
    *error = "not enough memory for " + in.name() + ": " + std::to_string(header.width) + "x" +
             std::to_string(header.height) + " pixels";
    return false;
  }
  if (!InflateRows(in, &chunks, rows.data(), rows.size(), error)) {
    image->rgba = {};
    return false;
  }

  const bool deep = header.depth == 16;
  const size_t samples = Samples(header.colour);
  const size_t bpp = std::max<size_t>(1, samples * header.depth / 8);
  // A 16-bit colour key is compared on the 16-bit samples, before the cut
  // to 8 bits.
  const std::vector<uint8_t>& transparency = chunks.transparency;
  const bool key16 = deep && ((header.colour == 0 && transparency.size() == 2) ||
                              (header.colour == 2 && transparency.size() == 6));
  const std::vector<uint8_t> noKey;
  const std::vector<uint8_t>& expandTransparency = deep ? noKey : transparency;
  const uint8_t* source = rows.data();
  std::vector<uint8_t> prev, cur, cut, widened;
  for (size_t p = 0; p < passCount; ++p) {
    const Pass& pass = passes[p];
    Header narrow = PassHeader(header, pass);
    if (narrow.width == 0 || narrow.height == 0) continue;
    const size_t rowBytes = PackedRowBytes(narrow);
    narrow.depth = deep ? 8 : header.depth;
    prev.assign(rowBytes, 0);
    cur.resize(rowBytes);
    cut.resize(size_t{narrow.width} * samples);
    widened.resize(size_t{narrow.width} * 4);
    for (uint32_t y = 0; y < narrow.height; ++y, source += rowBytes + 1) {
      if (!Unfilter(source[0], source + 1, prev.data(), cur.data(), rowBytes, bpp)) {
        image->rgba = {};
        *error = in.Problem("row " + std::to_string(y) + " has an unknown filter type " + std::to_string(source[0]));
        return false;
      }
      const uint8_t* row = cur.data();
      if (deep) {
        // The nearest 8-bit level, the rule velune-fx's 16-bit render uses.
        for (size_t i = 0; i < cut.size(); ++i)
          cut[i] = EightBitOf(static_cast<uint16_t>(cur[2 * i] << 8 | cur[2 * i + 1]));
        row = cut.data();
      }
      uint8_t* out = interlaced ? widened.data()
                                : image->rgba.data() + size_t{y} * header.width * 4;
      if (!ExpandRow(narrow, row, out, chunks.palette, expandTransparency)) {
        image->rgba = {};
        *error = PaletteProblem(in, chunks.palette);
        return false;
      }
      if (key16) {
        for (uint32_t x = 0; x < narrow.width; ++x) {
          const uint8_t* s = cur.data() + size_t{x} * samples * 2;
          if (std::equal(s, s + samples * 2, transparency.begin())) out[4 * size_t{x} + 3] = 0;
        }
      }
      if (interlaced) {
        uint8_t* line = image->rgba.data() + (size_t{pass.y} + size_t{y} * pass.dy) * header.width * 4;
        for (uint32_t x = 0; x < narrow.width; ++x)
          std::copy_n(widened.data() + 4 * size_t{x}, 4, line + (size_t{pass.x} + size_t{x} * pass.dx) * 4);
      }
      std::swap(prev, cur);
    }
  }
  return true;
}

}  // namespace velune::tools::codecs::png
