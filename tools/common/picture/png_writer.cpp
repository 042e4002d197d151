// PNG writing over the worker threads. The picture is cut into bands of rows
// whose size depends on the row length only (never on the thread count, so
// the bytes are the same for every thread count). Each band chooses one
// filter for its rows (the one with the smallest sum of absolute filtered
// bytes over a sample of the band's rows, the usual heuristic), and is deflated on its own
// thread as a raw deflate stream primed with the 32 KiB of filtered data
// before it and ended with a sync flush; the streams one after another,
// behind one zlib header and followed by the Adler-32 that adler32_combine
// makes of the bands' own, are one valid zlib stream. Each band's output is
// one IDAT chunk.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <zlib.h>

#include "framework/parallel.h"
#include "tools/common/picture/codecs.h"

namespace velune::tools::codecs {

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// Filtered bytes per band: small enough for a few dozen bands on a picture
// of a few megapixels, large enough that the bands' seams cost little.
constexpr size_t kBandBytes = size_t{256} << 10;
constexpr size_t kWindow = 32768;
// The filter of a band is chosen on every fourth of its rows.
constexpr uint32_t kChoiceStep = 4;

void Put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

#ifdef __SSE2__
__m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
__m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }

// Filters of 4-byte pixels from byte 4 on, 16 bytes at a time (8 for Paeth,
// in 16-bit lanes); returns where the byte loop takes over.
size_t FilterRowSse2(int f, const uint8_t* row, const uint8_t* prev, uint8_t* out, size_t rowBytes) {
  size_t i = 4;
  const __m128i zero = _mm_setzero_si128();
  switch (f) {
    case 1:
      for (; i + 16 <= rowBytes; i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_sub_epi8(Load16(row + i), Load16(row + i - 4)));
      break;
    case 2:
      for (; i + 16 <= rowBytes; i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_sub_epi8(Load16(row + i), Load16(prev + i)));
      break;
    case 3: {
      const __m128i ones = _mm_set1_epi8(1);
      for (; i + 16 <= rowBytes; i += 16) {
        const __m128i a = Load16(row + i - 4);
        const __m128i b = Load16(prev + i);
        const __m128i mean = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), ones));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_sub_epi8(Load16(row + i), mean));
      }
      break;
    }
    default: {
      const auto abs16 = [&](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(zero, v)); };
      const auto choose = [](__m128i mask, __m128i yes, __m128i no) {
        return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
      };
      for (; i + 8 <= rowBytes; i += 8) {
        const __m128i a = _mm_unpacklo_epi8(Load8(row + i - 4), zero);
        const __m128i b = _mm_unpacklo_epi8(Load8(prev + i), zero);
        const __m128i c = _mm_unpacklo_epi8(Load8(prev + i - 4), zero);
        const __m128i pa = abs16(_mm_sub_epi16(b, c));
        const __m128i pb = abs16(_mm_sub_epi16(a, c));
        const __m128i pc = abs16(_mm_sub_epi16(_mm_add_epi16(a, b), _mm_add_epi16(c, c)));
        const __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
        const __m128i predictor =
            choose(_mm_cmpeq_epi16(pa, smallest), a, choose(_mm_cmpeq_epi16(pb, smallest), b, c));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i),
                         _mm_sub_epi8(Load8(row + i), _mm_packus_epi16(predictor, zero)));
      }
      break;
    }
  }
  return i;
}
#endif

// A row filtered with filter f into out (rowBytes bytes, the filter byte
// not included); prev is the row above, all zeros for the first row.
void FilterRow(int f, const uint8_t* row, const uint8_t* prev, uint8_t* out, size_t rowBytes, size_t bpp) {
  if (f == 0) {
    std::memcpy(out, row, rowBytes);
    return;
  }
  // The first pixel has no left neighbour: Sub keeps it, Average halves the
  // byte above, Up and Paeth subtract it.
  for (size_t i = 0; i < bpp && i < rowBytes; ++i)
    out[i] = static_cast<uint8_t>(row[i] - (f == 1 ? 0 : f == 3 ? prev[i] >> 1 : prev[i]));
  size_t i = bpp;
#ifdef __SSE2__
  if (bpp == 4) i = FilterRowSse2(f, row, prev, out, rowBytes);
#endif
  switch (f) {
    case 1:
      for (; i < rowBytes; ++i) out[i] = static_cast<uint8_t>(row[i] - row[i - bpp]);
      break;
    case 2:
      for (; i < rowBytes; ++i) out[i] = static_cast<uint8_t>(row[i] - prev[i]);
      break;
    case 3:
      for (; i < rowBytes; ++i) out[i] = static_cast<uint8_t>(row[i] - ((unsigned{row[i - bpp]} + prev[i]) >> 1));
      break;
    default:
      for (; i < rowBytes; ++i) {
        const int a = row[i - bpp], b = prev[i], c = prev[i - bpp];
        const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
        const int predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        out[i] = static_cast<uint8_t>(row[i] - predictor);
      }
      break;
  }
}

// The sum of the filtered bytes taken as signed distances from zero.
uint64_t Cost(const uint8_t* filtered, size_t size) {
  uint64_t sum = 0;
  size_t i = 0;
#ifdef __SSE2__
  const __m128i zero = _mm_setzero_si128();
  __m128i total = zero;
  for (; i + 16 <= size; i += 16) {
    const __m128i v = Load16(filtered + i);
    total = _mm_add_epi64(total, _mm_sad_epu8(_mm_min_epu8(v, _mm_sub_epi8(zero, v)), zero));
  }
  uint64_t halves[2];  // stored: a 32-bit build has no move of a 64-bit lane
  _mm_storeu_si128(reinterpret_cast<__m128i*>(halves), total);
  sum = halves[0] + halves[1];
#endif
  for (; i < size; ++i) sum += static_cast<uint64_t>(std::abs(static_cast<int8_t>(filtered[i])));
  return sum;
}

struct Band {
  uint32_t first = 0;  // first row
  uint32_t rows = 0;
  int filter = 0;
  std::vector<uint8_t> data;  // IDAT chunk data: the band's deflate output
  uint32_t adler = 1;         // of its filtered bytes
  uint32_t crc = 0;           // of "IDAT" and data
  bool failed = false;
};

class PngBands {
 public:
  // The rows of pixels, height rows of rowBytes, pixels of bpp bytes.
  PngBands(const uint8_t* pixels, uint32_t height, size_t rowBytes, size_t bpp, int level)
      : pixels_(pixels), level_(level), rowBytes_(rowBytes), bpp_(bpp), zeros_(rowBytes_) {
    const size_t perBand = std::max<size_t>(1, kBandBytes / (rowBytes_ + 1));
    for (uint32_t y = 0; y < height; y += static_cast<uint32_t>(perBand)) {
      Band band;
      band.first = y;
      band.rows = std::min<uint32_t>(static_cast<uint32_t>(perBand), height - y);
      bands_.push_back(std::move(band));
    }
  }

  std::vector<Band>& bands() { return bands_; }

  const uint8_t* Row(uint32_t y) const { return pixels_ + size_t{y} * rowBytes_; }
  const uint8_t* Above(uint32_t y) const { return y > 0 ? Row(y - 1) : zeros_.data(); }

  void ChooseFilter(Band* band) const {
    std::vector<uint8_t> scratch(rowBytes_);
    uint64_t best = UINT64_MAX;
    for (int f = 0; f < 5; ++f) {
      uint64_t cost = 0;
      for (uint32_t y = band->first; y < band->first + band->rows; y += kChoiceStep) {
        FilterRow(f, Row(y), Above(y), scratch.data(), rowBytes_, bpp_);
        cost += Cost(scratch.data(), rowBytes_) + static_cast<uint64_t>(f > 0);
      }
      if (cost < best) {
        best = cost;
        band->filter = f;
      }
    }
  }

  // Deflates band i, primed with the filtered bytes of the band before.
  void Compress(size_t i) {
    Band& band = bands_[i];
    try {
      z_stream z{};
      if (deflateInit2(&z, level_, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        band.failed = true;
        return;
      }
      std::vector<uint8_t> row(rowBytes_ + 1);
      if (i > 0) {
        const Band& before = bands_[i - 1];
        const uint32_t rows =
            std::min<uint32_t>(before.rows, static_cast<uint32_t>((kWindow + rowBytes_) / (rowBytes_ + 1)));
        std::vector<uint8_t> dictionary;
        dictionary.reserve(size_t{rows} * (rowBytes_ + 1));
        for (uint32_t y = before.first + before.rows - rows; y < before.first + before.rows; ++y) {
          row[0] = static_cast<uint8_t>(before.filter);
          FilterRow(before.filter, Row(y), Above(y), row.data() + 1, rowBytes_, bpp_);
          dictionary.insert(dictionary.end(), row.begin(), row.end());
        }
        const size_t keep = std::min(dictionary.size(), kWindow);
        deflateSetDictionary(&z, dictionary.data() + (dictionary.size() - keep), static_cast<uInt>(keep));
      }
      const bool last = i + 1 == bands_.size();
      band.data.resize(deflateBound(&z, static_cast<uLong>(band.rows * (rowBytes_ + 1))) + 16 +
                       (i == 0 ? 2 : 0));
      size_t at = 0;
      if (i == 0) {
        // The zlib header: deflate with a 32 KiB window, the level's class.
        const int levelClass = level_ <= 1 ? 0 : level_ <= 5 ? 1 : level_ == 6 ? 2 : 3;
        const unsigned header = (0x78u << 8) | (static_cast<unsigned>(levelClass) << 6);
        band.data[0] = 0x78;
        band.data[1] = static_cast<uint8_t>((header & 0xc0) | (31 - header % 31));
        at = 2;
      }
      z.next_out = band.data.data() + at;
      z.avail_out = static_cast<uInt>(band.data.size() - at);
      uint32_t adler = static_cast<uint32_t>(adler32(0, nullptr, 0));
      for (uint32_t y = band.first; y < band.first + band.rows; ++y) {
        row[0] = static_cast<uint8_t>(band.filter);
        FilterRow(band.filter, Row(y), Above(y), row.data() + 1, rowBytes_, bpp_);
        adler = static_cast<uint32_t>(adler32(adler, row.data(), static_cast<uInt>(row.size())));
        z.next_in = row.data();
        z.avail_in = static_cast<uInt>(row.size());
        const bool end = y + 1 == band.first + band.rows;
        const int flush = end ? (last ? Z_FINISH : Z_SYNC_FLUSH) : Z_NO_FLUSH;
        const int result = deflate(&z, flush);
        if (result == Z_STREAM_ERROR || z.avail_in != 0 || (flush == Z_FINISH && result != Z_STREAM_END)) {
          band.failed = true;
          break;
        }
      }
      band.data.resize(band.data.size() - z.avail_out);
      deflateEnd(&z);
      band.adler = adler;
      uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>("IDAT"), 4));
      band.crc = static_cast<uint32_t>(crc32(crc, band.data.data(), static_cast<uInt>(band.data.size())));
    } catch (const std::bad_alloc&) {
      band.failed = true;
    }
  }

 private:
  const uint8_t* pixels_;
  int level_;
  size_t rowBytes_;
  size_t bpp_;
  std::vector<uint8_t> zeros_;
  std::vector<Band> bands_;
};

bool WriteChunk(std::FILE* out, const char* type, const uint8_t* data, size_t size, std::string* error) {
  uint8_t head[8];
  Put32(head, static_cast<uint32_t>(size));
  std::memcpy(head + 4, type, 4);
  uint32_t crc = static_cast<uint32_t>(crc32(0, head + 4, 4));
  if (size > 0) crc = static_cast<uint32_t>(crc32(crc, data, static_cast<uInt>(size)));
  uint8_t tail[4];
  Put32(tail, crc);
  return WriteAll(out, head, 8, error) && WriteAll(out, data, size, error) && WriteAll(out, tail, 4, error);
}

bool WriteMetadata(const Metadata& metadata, std::FILE* out, std::string* error) {
  if (!metadata.icc.empty()) {
    uLongf size = compressBound(static_cast<uLong>(metadata.icc.size()));
    static constexpr char kName[] = "ICC profile";
    std::vector<uint8_t> data(sizeof kName + 1 + size);
    std::memcpy(data.data(), kName, sizeof kName);  // with its NUL, then method 0
    data[sizeof kName] = 0;
    if (compress2(data.data() + sizeof kName + 1, &size, metadata.icc.data(), static_cast<uLong>(metadata.icc.size()),
                  Z_BEST_COMPRESSION) != Z_OK) {
      *error = "cannot compress the ICC profile";
      return false;
    }
    data.resize(sizeof kName + 1 + size);
    if (!WriteChunk(out, "iCCP", data.data(), data.size(), error)) return false;
  }
  if (!metadata.exif.empty() && !WriteChunk(out, "eXIf", metadata.exif.data(), metadata.exif.size(), error))
    return false;
  if (!metadata.xmp.empty()) {
    // Keyword, NUL, uncompressed, method 0, empty language tag and
    // translated keyword, then the packet.
    std::vector<uint8_t> data(kXmpKeyword, kXmpKeyword + sizeof kXmpKeyword);
    data.insert(data.end(), {0, 0, 0, 0});
    data.insert(data.end(), metadata.xmp.begin(), metadata.xmp.end());
    if (!WriteChunk(out, "iTXt", data.data(), data.size(), error)) return false;
  }
  return true;
}

}  // namespace

bool WritePng(const Image& image, const EncodeOptions& options, std::FILE* out, std::string* error) {
  if (options.compression < 0 || options.compression > 9) {
    *error = "the PNG compression level must be 0 to 9";
    return false;
  }
  uint8_t header[13];
  Put32(header, static_cast<uint32_t>(image.width));
  Put32(header + 4, static_cast<uint32_t>(image.height));
  // The file's layout: 8-bit RGBA straight from the picture, any other
  // packed first (16-bit samples big-endian).
  const codecs::WriteLayout layout = codecs::LayoutOf(image);
  const size_t bpp = static_cast<size_t>(layout.channels * layout.bits / 8);
  const size_t rowBytes = bpp * static_cast<size_t>(image.width);
  std::vector<uint8_t> packed;
  const uint8_t* pixels = image.rgba.data();
  if (layout.channels != 4 || layout.bits != 8) {
    packed.resize(rowBytes * static_cast<size_t>(image.height));
    for (uint32_t y = 0; y < static_cast<uint32_t>(image.height); ++y)
      codecs::PackRow(image, layout, y, true, packed.data() + y * rowBytes);
    pixels = packed.data();
  }
  header[8] = static_cast<uint8_t>(layout.bits);  // bits per sample
  header[9] = static_cast<uint8_t>(layout.channels == 1 ? 0 : layout.channels == 2 ? 4 : layout.channels == 3 ? 2 : 6);
  header[10] = header[11] = header[12] = 0;
  if (!WriteAll(out, kSignature, sizeof kSignature, error) || !WriteChunk(out, "IHDR", header, sizeof header, error))
    return false;
  if (!options.strip && !WriteMetadata(image.metadata, out, error)) return false;

  PngBands png(pixels, static_cast<uint32_t>(image.height), rowBytes, bpp, options.compression);
  std::vector<Band>& bands = png.bands();
  // The bands go out in groups of a few per thread, so that only a group's
  // compressed data is held at a time; the bytes do not depend on it.
  WorkerTeam team(ResolveThreadCount(options.threads), HelperStart::kWhenWorthIt);
  const size_t group = 4 * static_cast<size_t>(team.size());
  const int32_t count = static_cast<int32_t>(bands.size());
  team.Run(count, [&](int32_t i) { png.ChooseFilter(&bands[static_cast<size_t>(i)]); });
  uint32_t adler = 1;
  for (size_t start = 0; start < bands.size(); start += group) {
    const size_t end = std::min(bands.size(), start + group);
    team.Run(static_cast<int32_t>(end - start), [&](int32_t i) { png.Compress(start + static_cast<size_t>(i)); });
    for (size_t i = start; i < end; ++i) {
      Band& band = bands[i];
      if (band.failed) {
        *error = "not enough memory to encode the picture";
        return false;
      }
      const size_t filtered = size_t{band.rows} * (rowBytes + 1);
      adler = static_cast<uint32_t>(adler32_combine(adler, band.adler, static_cast<z_off_t>(filtered)));
      if (i + 1 == bands.size()) {
        // The last chunk ends with the Adler-32 of all the bands.
        uint8_t trailer[4];
        Put32(trailer, adler);
        band.data.insert(band.data.end(), trailer, trailer + 4);
        if (!WriteChunk(out, "IDAT", band.data.data(), band.data.size(), error)) return false;
        break;
      }
      uint8_t head[8];
      Put32(head, static_cast<uint32_t>(band.data.size()));
      std::memcpy(head + 4, "IDAT", 4);
      uint8_t tail[4];
      Put32(tail, band.crc);
      if (!WriteAll(out, head, 8, error) || !WriteAll(out, band.data.data(), band.data.size(), error) ||
          !WriteAll(out, tail, 4, error))
        return false;
      band.data = {};
    }
  }
  return WriteChunk(out, "IEND", nullptr, 0, error);
}

}  // namespace velune::tools::codecs
