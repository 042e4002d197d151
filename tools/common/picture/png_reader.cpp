// PNG reading. Every chunk's CRC and the image data's Adler-32 are checked,
// and the compressed data may not exceed what the picture's rows can hold.
//
// Pictures of up to 8 bits per sample without interlacing (what cameras,
// editors and velune-fx itself write) take a fast path: the chunks are
// walked here, the image data inflated in one piece (libdeflate in the
// native build, about twice as fast as zlib's streaming inflate, which
// libspng and libpng use; zlib in the Windows build) straight into the
// picture's own buffer, and the rows unfiltered and widened to RGBA in
// place. 16-bit and interlaced pictures go to png_spng.cpp (or, where
// libspng is not built, png_without_spng.cpp).
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <zlib.h>

#include "tools/common/picture/codecs.h"
#include "tools/common/picture/png_internal.h"

namespace velune::tools::codecs {

namespace png {

namespace {

// The IHDR fields from the first 33 bytes.
bool ParseHeader(const InputBytes& in, const uint8_t* bytes, size_t size, Header* header, std::string* error) {
  if (size < kHeaderBytes) {
    *error = in.Problem("the file ends inside its header (it is cut short)");
    return false;
  }
  if (BigEndian32(bytes + 8) != 13 || std::memcmp(bytes + 12, "IHDR", 4) != 0) {
    *error = in.Problem("the first chunk is not a 13-byte IHDR");
    return false;
  }
  if (static_cast<uint32_t>(crc32(0, bytes + 12, 17)) != BigEndian32(bytes + 29)) {
    *error = in.Problem("the IHDR chunk has a wrong CRC (the file is damaged)");
    return false;
  }
  *header = Header{BigEndian32(bytes + 16), BigEndian32(bytes + 20), bytes[24], bytes[25], bytes[26], bytes[27],
                   bytes[28]};
  if (header->width == 0 || header->height == 0 || header->width > 0x7fffffffu || header->height > 0x7fffffffu) {
    *error = in.Problem("the header gives a size of " + std::to_string(header->width) + "x" +
                        std::to_string(header->height) + " pixels");
    return false;
  }
  const unsigned d = header->depth;
  const bool depthFits = header->colour == 0   ? (d == 1 || d == 2 || d == 4 || d == 8 || d == 16)
                         : header->colour == 3 ? (d == 1 || d == 2 || d == 4 || d == 8)
                         : (header->colour == 2 || header->colour == 4 || header->colour == 6) && (d == 8 || d == 16);
  if (!depthFits || header->compression != 0 || header->filter != 0 || header->interlace > 1) {
    *error = in.Problem("the header gives an unknown kind of picture (colour type " + std::to_string(header->colour) +
                        ", " + std::to_string(d) + " bits)");
    return false;
  }
  return CheckedSize(in.name(), header->width, header->height, error);
}

#ifdef __SSE2__
// The Paeth filter undone for 4 bytes per pixel, a pixel at a time in 16-bit
// lanes and without branches (the byte loop's branches on the three
// distances mispredict on photographs: twice the time of the whole decode
// of a 6 MP picture otherwise).
void UnfilterPaeth4(const uint8_t* src, const uint8_t* prev, uint8_t* cur, size_t length) {
  const __m128i zero = _mm_setzero_si128();
  const auto load = [](const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
  };
  const auto abs16 = [&](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(zero, v)); };
  const auto choose = [](__m128i mask, __m128i yes, __m128i no) {
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
  };
  __m128i a = zero;
  __m128i c = zero;
  for (size_t i = 0; i < length; i += 4) {
    const __m128i b = _mm_unpacklo_epi8(load(prev + i), zero);
    const __m128i pa = abs16(_mm_sub_epi16(b, c));
    const __m128i pb = abs16(_mm_sub_epi16(a, c));
    const __m128i pc = abs16(_mm_sub_epi16(_mm_add_epi16(a, b), _mm_add_epi16(c, c)));
    const __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
    const __m128i predictor = choose(_mm_cmpeq_epi16(pa, smallest), a, choose(_mm_cmpeq_epi16(pb, smallest), b, c));
    const __m128i sum = _mm_add_epi8(load(src + i), _mm_packus_epi16(predictor, zero));
    const int32_t out = _mm_cvtsi128_si32(sum);
    std::memcpy(cur + i, &out, 4);
    a = _mm_unpacklo_epi8(sum, zero);
    c = b;
  }
}
#endif

}  // namespace

bool Unfilter(uint8_t filter, const uint8_t* src, const uint8_t* prev, uint8_t* cur, size_t length, size_t bpp) {
#ifdef __SSE2__
  if (filter == 4 && bpp == 4) {
    UnfilterPaeth4(src, prev, cur, length);
    return true;
  }
#endif
  switch (filter) {
    case 0:
      std::memcpy(cur, src, length);
      return true;
    case 1:
      for (size_t i = 0; i < bpp; ++i) cur[i] = src[i];
      for (size_t i = bpp; i < length; ++i) cur[i] = static_cast<uint8_t>(src[i] + cur[i - bpp]);
      return true;
    case 2:
      for (size_t i = 0; i < length; ++i) cur[i] = static_cast<uint8_t>(src[i] + prev[i]);
      return true;
    case 3:
      for (size_t i = 0; i < bpp; ++i) cur[i] = static_cast<uint8_t>(src[i] + (prev[i] >> 1));
      for (size_t i = bpp; i < length; ++i)
        cur[i] = static_cast<uint8_t>(src[i] + ((unsigned{cur[i - bpp]} + prev[i]) >> 1));
      return true;
    case 4:
      for (size_t i = 0; i < bpp; ++i) cur[i] = static_cast<uint8_t>(src[i] + prev[i]);
      for (size_t i = bpp; i < length; ++i) {
        const int a = cur[i - bpp], b = prev[i], c = prev[i - bpp];
        const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
        const int predictor = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
        cur[i] = static_cast<uint8_t>(src[i] + predictor);
      }
      return true;
    default:
      return false;
  }
}

namespace {

// An inflated zlib stream of at most limit bytes (the ICC profile).
bool InflateBounded(const uint8_t* data, size_t size, size_t limit, std::vector<uint8_t>* out) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  out->clear();
  uint8_t buffer[16384];
  z.next_in = const_cast<uint8_t*>(data);
  z.avail_in = static_cast<uInt>(size);
  int result = Z_OK;
  while (result == Z_OK) {
    z.next_out = buffer;
    z.avail_out = sizeof buffer;
    result = inflate(&z, Z_NO_FLUSH);
    out->insert(out->end(), buffer, buffer + (sizeof buffer - z.avail_out));
    if (out->size() > limit || (result == Z_BUF_ERROR && z.avail_in == 0)) break;
  }
  inflateEnd(&z);
  return result == Z_STREAM_END;
}

// The kept chunks of the fast path into the picture's metadata. Damaged
// ancillary chunks are left out, as other readers do.
void KeepMetadata(const uint8_t type[4], const std::vector<uint8_t>& data, Metadata* metadata) {
  if (std::memcmp(type, "iCCP", 4) == 0) {
    const auto nul = std::find(data.begin(), data.end(), 0);
    if (nul == data.end() || data.end() - nul < 2 || nul[1] != 0) return;
    const size_t start = static_cast<size_t>(nul - data.begin()) + 2;
    if (!InflateBounded(data.data() + start, data.size() - start, kMetadataLimit, &metadata->icc))
      metadata->icc.clear();
  } else if (std::memcmp(type, "eXIf", 4) == 0) {
    metadata->exif = data;
  } else if (std::memcmp(type, "iTXt", 4) == 0) {
    const size_t keyword = sizeof kXmpKeyword;  // with its NUL
    if (data.size() < keyword + 2 || std::memcmp(data.data(), kXmpKeyword, keyword) != 0) return;
    if (data[keyword] != 0) return;  // compressed XMP: not written by the usual tools
    size_t p = keyword + 2;
    for (int field = 0; field < 2; ++field) {  // language tag, translated keyword
      while (p < data.size() && data[p] != 0) ++p;
      if (p++ >= data.size()) return;
    }
    metadata->xmp.assign(reinterpret_cast<const char*>(data.data()) + p, data.size() - p);
  }
}

}  // namespace

bool ExpandRow(const Header& header, const uint8_t* row, uint8_t* out, const std::vector<uint8_t>& palette,
               const std::vector<uint8_t>& transparency) {
  const uint32_t width = header.width;
  const unsigned depth = header.depth;
  const unsigned mask = (1u << depth) - 1;
  const auto sample = [&](uint32_t x) -> unsigned {
    if (depth == 8) return row[x];
    const size_t bit = size_t{x} * depth;
    return (row[bit / 8] >> (8 - depth - bit % 8)) & mask;
  };
  switch (header.colour) {
    case 6:
      std::memcpy(out, row, size_t{width} * 4);
      return true;
    case 2: {
      const bool key = transparency.size() == 6 && transparency[0] == 0 && transparency[2] == 0 && transparency[4] == 0;
      for (uint32_t x = 0; x < width; ++x) {
        const uint8_t* p = row + 3 * size_t{x};
        uint8_t* o = out + 4 * size_t{x};
        o[0] = p[0];
        o[1] = p[1];
        o[2] = p[2];
        o[3] = key && p[0] == transparency[1] && p[1] == transparency[3] && p[2] == transparency[5] ? 0 : 255;
      }
      return true;
    }
    case 4:
      for (uint32_t x = 0; x < width; ++x) {
        uint8_t* o = out + 4 * size_t{x};
        o[0] = o[1] = o[2] = row[2 * size_t{x}];
        o[3] = row[2 * size_t{x} + 1];
      }
      return true;
    case 0: {
      const bool key = transparency.size() == 2;
      const unsigned keyValue = key ? (unsigned{transparency[0]} << 8) | transparency[1] : 0;
      const unsigned scale = 255 / mask;
      for (uint32_t x = 0; x < width; ++x) {
        const unsigned v = sample(x);
        uint8_t* o = out + 4 * size_t{x};
        o[0] = o[1] = o[2] = static_cast<uint8_t>(v * scale);
        o[3] = key && v == keyValue ? 0 : 255;
      }
      return true;
    }
    default: {
      const size_t entries = palette.size() / 3;
      for (uint32_t x = 0; x < width; ++x) {
        const unsigned i = sample(x);
        if (i >= entries) return false;
        uint8_t* o = out + 4 * size_t{x};
        o[0] = palette[3 * i];
        o[1] = palette[3 * i + 1];
        o[2] = palette[3 * i + 2];
        o[3] = i < transparency.size() ? transparency[i] : 255;
      }
      return true;
    }
  }
}

std::string PaletteProblem(const InputBytes& in, const std::vector<uint8_t>& palette) {
  return in.Problem("a pixel uses an index beyond the palette's " + std::to_string(palette.size() / 3) + " entries");
}

bool ReadChunks(InputBytes& in, const Header& header, uint64_t filtered, Chunks* chunks, Image* image,
                std::string* error) {
  const std::string& name = in.name();
  uint8_t start[kHeaderBytes];
  if (!in.ReadExactly(start, sizeof start)) {
    *error = in.Problem("the file ends inside its header (it is cut short)");
    return false;
  }
  // A deflate stream grows data by a few bytes per 64 KiB at worst; anything
  // far beyond the rows' size would inflate beyond the picture.
  const uint64_t idatLimit = filtered + filtered / 4 + (uint64_t{1} << 20);
  PieceBuffer idat;
  try {
    // Room for all the image data a file can hold (so that it is never
    // copied), no more than it holds, so that a header's promise alone takes
    // nothing; a pipe: room for the rows stored uncompressed, at most 64 MiB
    // to start with, and pieces beyond.
    uint64_t room = filtered + filtered / 1024 + 65536;
    struct stat info {};
    const int fd = in.file() != nullptr ? ::fileno(in.file()) : -1;
    if (fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
      room = std::min<uint64_t>(idatLimit, static_cast<uint64_t>(info.st_size));
    else
      room = std::min<uint64_t>(room, uint64_t{64} << 20);
    idat.Reserve(room);
  } catch (const std::bad_alloc&) {
    *error = "not enough memory for " + name + ": " + std::to_string(header.width) + "x" +
             std::to_string(header.height) + " pixels";
    return false;
  }
  std::vector<uint8_t> chunk;
  std::vector<uint8_t>& transparency = chunks->transparency;
  std::vector<uint8_t>& palette = chunks->palette;
  size_t metadataBytes = 0;
  Animation animation;
  bool sawIdat = false;
  bool idatEnded = false;
  for (;;) {
    uint8_t head[8];
    const size_t got = in.Read(head, sizeof head);
    if (got < sizeof head) {
      *error = in.Problem(got == 0 ? "the file ends before its IEND chunk (it is cut short)"
                                   : "the file ends inside a chunk (it is cut short)");
      return false;
    }
    const uint32_t length = BigEndian32(head);
    const uint8_t* type = head + 4;
    if (length > 0x7fffffffu || !std::all_of(type, type + 4, [](uint8_t c) { return std::isalpha(c) != 0; })) {
      *error = in.Problem("a damaged chunk header at byte " + std::to_string(in.position() - 8));
      return false;
    }
    const std::string typeName(reinterpret_cast<const char*>(type), 4);
    const bool isIdat = typeName == "IDAT";
    const bool keep = typeName == "iCCP" || typeName == "eXIf" || typeName == "iTXt" || typeName == "tRNS" ||
                      typeName == "PLTE" || (!sawIdat && typeName == "acTL");
    if (isIdat && idatEnded) {
      *error = in.Problem("its image data is split by other chunks");
      return false;
    }
    if (isIdat && !sawIdat && !animation.Still(in, error)) return false;
    if (sawIdat && !isIdat) idatEnded = true;
    uint32_t crc = static_cast<uint32_t>(crc32(0, type, 4));
    if (isIdat) {
      if (idat.size() + length > idatLimit) {
        *error = in.Problem("its image data exceeds what a " + std::to_string(header.width) + "x" +
                            std::to_string(header.height) + " picture can hold");
        return false;
      }
      sawIdat = true;
      // In pieces, so that the buffer grows only with data that is there.
      for (uint32_t left = length; left > 0;) {
        const size_t piece = std::min<size_t>(left, size_t{1} << 20);
        uint8_t* to = idat.Extend(piece);
        if (!in.ReadExactly(to, piece)) {
          *error = in.Problem("the file ends inside its image data (it is cut short)");
          return false;
        }
        crc = Crc32(crc, to, piece);
        left -= static_cast<uint32_t>(piece);
      }
    } else if (keep) {
      metadataBytes += length;
      if (metadataBytes > kMetadataLimit) {
        *error = in.Problem("its metadata chunks exceed " + std::to_string(kMetadataLimit >> 20) + " MiB");
        return false;
      }
      chunk.resize(length);
      if (!in.ReadExactly(chunk.data(), length)) {
        *error = in.Problem("the file ends inside a chunk (it is cut short)");
        return false;
      }
      crc = static_cast<uint32_t>(crc32(crc, chunk.data(), length));
    } else {
      if ((type[0] & 0x20) == 0 && typeName != "IEND") {
        *error = in.Problem("an unknown critical chunk " + typeName);
        return false;
      }
      uint8_t buffer[16384];
      for (uint32_t left = length; left > 0;) {
        const size_t piece = std::min<size_t>(left, sizeof buffer);
        if (!in.ReadExactly(buffer, piece)) {
          *error = in.Problem("the file ends inside a chunk (it is cut short)");
          return false;
        }
        crc = static_cast<uint32_t>(crc32(crc, buffer, static_cast<uInt>(piece)));
        left -= static_cast<uint32_t>(piece);
      }
    }
    uint8_t stored[4];
    if (!in.ReadExactly(stored, 4)) {
      *error = in.Problem("the file ends inside a chunk (it is cut short)");
      return false;
    }
    if (BigEndian32(stored) != crc) {
      *error = in.Problem("chunk " + typeName + " has a wrong CRC (the file is damaged)");
      return false;
    }
    if (typeName == "IEND") break;
    if (typeName == "tRNS") transparency = chunk;
    else if (typeName == "PLTE") palette = chunk;
    else if (keep) KeepMetadata(type, chunk, &image->metadata);
    if (!sawIdat) animation.See(type, chunk.data(), typeName == "acTL" ? chunk.size() : 0);
  }
  if (!sawIdat) {
    *error = in.Problem("it has no image data");
    return false;
  }
  // Deflate packs at most 258 bytes into two bits or so, about 1032 to 1:
  // image data far too short for the rows is refused before the picture's
  // buffer is taken.
  if (filtered / 1100 > idat.size() + 64) {
    *error = in.Problem("its image data is far too short for a " + std::to_string(header.width) + "x" +
                        std::to_string(header.height) + " picture");
    return false;
  }
  if (header.colour == 3 && (palette.empty() || palette.size() % 3 != 0 || palette.size() > 3 * 256)) {
    *error = in.Problem("its palette is missing or damaged");
    return false;
  }
  chunks->idat = idat.Join();
  return true;
}

bool InflateRows(const InputBytes& in, Chunks* chunks, uint8_t* rows, size_t size, std::string* error) {
  size_t produced = 0;
  const InflateResult result = InflateZlib(chunks->idat.data(), chunks->idat.size(), rows, size, &produced);
  chunks->idat = {};
  if (result == InflateResult::kDone && produced == size) return true;
  *error = in.Problem(result == InflateResult::kOutputFull ? "its image data inflates beyond the picture's size"
                      : result == InflateResult::kDone     ? "its image data ends before the last row"
                                                           : "its image data is damaged (bad deflate data or Adler-32)");
  return false;
}

namespace {

bool ReadFast(InputBytes& in, const Header& header, Image* image, std::string* error) {
  const size_t rowBytes = PackedRowBytes(header);
  const size_t bpp = std::max<size_t>(1, Samples(header.colour) * header.depth / 8);
  const uint64_t filtered = uint64_t{header.height} * (rowBytes + 1);
  Chunks chunks;
  if (!ReadChunks(in, header, filtered, &chunks, image, error)) return false;
  const std::vector<uint8_t>& palette = chunks.palette;
  const std::vector<uint8_t>& transparency = chunks.transparency;

  // The inflated rows go to the end of the picture's buffer, which has one
  // byte of room per row: each row is unfiltered into a row buffer and
  // written, widened, to its place before that place's filtered bytes are
  // needed.
  const size_t rgbaBytes = size_t{header.width} * header.height * 4;
  if (!AllocateRgba(in.name(), image, header.width, header.height, header.height, error)) return false;
  uint8_t* buffer = image->rgba.data();
  uint8_t* source = buffer + (rgbaBytes + header.height - filtered);
  if (!InflateRows(in, &chunks, source, static_cast<size_t>(filtered), error)) return false;
  std::vector<uint8_t> rows(2 * rowBytes, 0);
  uint8_t* prev = rows.data();
  uint8_t* cur = rows.data() + rowBytes;
  for (uint32_t y = 0; y < header.height; ++y) {
    const uint8_t* row = source + size_t{y} * (rowBytes + 1);
    if (!Unfilter(row[0], row + 1, prev, cur, rowBytes, bpp)) {
      *error = in.Problem("row " + std::to_string(y) + " has an unknown filter type " + std::to_string(row[0]));
      return false;
    }
    if (!ExpandRow(header, cur, buffer + size_t{y} * header.width * 4, palette, transparency)) {
      *error = PaletteProblem(in, palette);
      return false;
    }
    std::swap(prev, cur);
  }
  image->rgba.resize(rgbaBytes);
  return true;
}

}  // namespace

}  // namespace png

bool ReadPng(InputBytes& in, Image* image, std::string* error) {
  using namespace png;
  const uint8_t* bytes = nullptr;
  const size_t size = in.Peek(kHeaderBytes, &bytes);
  if (size < sizeof kSignature || std::memcmp(bytes, kSignature, sizeof kSignature) != 0) {
    *error = in.Problem("not a PNG file");
    return false;
  }
  Header header{};
  if (!ParseHeader(in, bytes, size, &header, error)) return false;
  // The channels the file holds (a palette's colours, transparency as the
  // pixels show it).
  image->colour = header.colour == 2 || header.colour == 3 || header.colour == 6;
  image->alpha = header.colour == 4 || header.colour == 6;
  if (header.depth <= 8 && header.interlace == 0) return ReadFast(in, header, image, error);
  return ReadDeepOrInterlaced(in, header, image, error);
}

}  // namespace velune::tools::codecs
