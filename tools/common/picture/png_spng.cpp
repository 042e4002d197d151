// 16-bit and interlaced PNG pictures, streamed through libspng; palette ones
// as indices that are widened by the reader's own ExpandRow, so that an index
// beyond the palette is an error on either path.
#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "framework/image_view.h"
#include "tools/common/picture/png_internal.h"

namespace velune::tools::codecs::png {

namespace {

std::string SpngProblem(const InputBytes& in, int code) {
  switch (code) {
    case SPNG_IO_EOF:
    case SPNG_EOF:
      return in.Problem("the file ends early, before its IEND chunk (it is cut short)");
    case SPNG_ECHUNK_CRC:
      return in.Problem("a chunk has a wrong CRC (the file is damaged)");
    case SPNG_EIDAT_STREAM:
    case SPNG_EZLIB:
      return in.Problem("its image data is damaged (a wrong CRC or Adler-32, or bad deflate data)");
    default:
      return in.Problem(spng_strerror(code));
  }
}

}  // namespace

bool ReadDeepOrInterlaced(InputBytes& in, const Header& header, Image* image, std::string* error) {
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), &spng_ctx_free);
  if (!ctx) {
    *error = "not enough memory to read " + in.name();
    return false;
  }
  spng_ctx* c = ctx.get();
  // The whole file may hold the rows as stored deflate data, the metadata
  // and little more.
  const uint64_t rows = uint64_t{header.height} * (PackedRowBytes(header) + 1);
  const uint64_t limit = rows + rows / 4 + kMetadataLimit + (uint64_t{1} << 20);
  // The whole file first (it is far smaller than the picture), so that its
  // chunks are known before the picture's buffer is taken: image data far
  // too short for the rows, or a file cut anywhere before the end of its
  // IEND chunk, is refused without it.
  std::vector<uint8_t> file;
  {
    PieceBuffer whole;
    const ReadResult read = ReadRest(in, limit, &whole);
    if (read != ReadResult::kDone) {
      *error = in.Problem(read == ReadResult::kFailed ? ""
                                                      : "its data exceeds what a " + std::to_string(header.width) +
                                                            "x" + std::to_string(header.height) + " picture can hold");
      return false;
    }
    file = whole.Join();
  }
  uint64_t idatBytes = 0;
  bool sawIend = false;
  Animation animation;
  bool sawIdat = false;
  for (size_t at = 8; at + 12 <= file.size();) {
    const uint32_t length = BigEndian32(file.data() + at);
    if (length > 0x7fffffffu || length > file.size() - at - 12) break;
    const uint8_t* type = file.data() + at + 4;
    if (std::memcmp(type, "IDAT", 4) == 0) {
      if (!sawIdat && !animation.Still(in, error)) return false;
      sawIdat = true;
      idatBytes += length;
    } else if (!sawIdat) {
      animation.See(type, type + 4, length);
    }
    if (std::memcmp(type, "IEND", 4) == 0) {
      sawIend = static_cast<uint32_t>(crc32(0, type, 4 + length)) == BigEndian32(type + 4 + length);
      if (!sawIend) {
        *error = in.Problem("chunk IEND has a wrong CRC (the file is damaged)");
        return false;
      }
      break;
    }
    at += 12 + length;
  }
  if (!sawIend) {
    *error = in.Problem("the file ends before the end of its IEND chunk (it is cut short)");
    return false;
  }
  // As on the fast path: deflate packs at most about 1032 bytes into one.
  if (rows / 1100 > idatBytes + 64) {
    *error = in.Problem("its image data is far too short for a " + std::to_string(header.width) + "x" +
                        std::to_string(header.height) + " picture");
    return false;
  }
  int r = spng_set_png_buffer(c, file.data(), file.size());
  if (r == 0) r = spng_set_crc_action(c, SPNG_CRC_ERROR, SPNG_CRC_ERROR);
  if (r == 0) r = spng_set_chunk_limits(c, kMetadataLimit, kMetadataLimit);
  if (r == 0) r = spng_set_image_limits(c, header.width, header.height);
  if (r != 0) {
    *error = SpngProblem(in, r);
    return false;
  }
  if (!AllocateRgba(in.name(), image, header.width, header.height, 0, error)) return false;
  std::vector<uint8_t> indices;
  if (header.colour == 3) {
    // Palette pictures come as their packed rows of indices.
    size_t size = 0;
    r = spng_decoded_image_size(c, SPNG_FMT_PNG, &size);
    if (r == 0) {
      try {
        indices.resize(size);
      } catch (const std::bad_alloc&) {
        r = SPNG_EMEM;
      }
    }
    if (r == 0) r = spng_decode_image(c, indices.data(), indices.size(), SPNG_FMT_PNG, 0);
  } else if (header.depth == 16) {
    // Every bit: the 16-bit samples, and their 8-bit values beside them.
    try {
      image->rgba16.resize(image->rgba.size());
    } catch (const std::bad_alloc&) {
      r = SPNG_EMEM;
    }
    if (r == 0)
      r = spng_decode_image(c, image->rgba16.data(), image->rgba16.size() * 2, SPNG_FMT_RGBA16, SPNG_DECODE_TRNS);
    if (r == 0)
      for (size_t i = 0; i < image->rgba16.size(); ++i) image->rgba[i] = EightBitOf(image->rgba16[i]);
  } else {
    r = spng_decode_image(c, image->rgba.data(), image->rgba.size(), SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
  }
  // The rest of the file up to IEND, so that its chunks' CRCs are checked
  // and metadata after the image data is found.
  if (r == 0) r = spng_decode_chunks(c);
  if (r != 0) {
    image->rgba = {};
    image->rgba16 = {};
    *error = SpngProblem(in, r);
    return false;
  }
  if (header.colour == 3) {
    spng_plte plte{};
    spng_trns trns{};
    std::vector<uint8_t> palette;
    std::vector<uint8_t> transparency;
    if (spng_get_plte(c, &plte) == 0)
      for (uint32_t i = 0; i < plte.n_entries && i < 256; ++i)
        palette.insert(palette.end(), {plte.entries[i].red, plte.entries[i].green, plte.entries[i].blue});
    if (spng_get_trns(c, &trns) == 0)
      transparency.assign(trns.type3_alpha, trns.type3_alpha + std::min<uint32_t>(trns.n_type3_entries, 256));
    const size_t rowBytes = PackedRowBytes(header);
    for (uint32_t y = 0; y < header.height; ++y) {
      if (!ExpandRow(header, indices.data() + size_t{y} * rowBytes, image->rgba.data() + size_t{y} * header.width * 4,
                     palette, transparency)) {
        image->rgba = {};
        *error = PaletteProblem(in, palette);
        return false;
      }
    }
  }
  spng_iccp iccp{};
  if (spng_get_iccp(c, &iccp) == 0) image->metadata.icc.assign(iccp.profile, iccp.profile + iccp.profile_len);
  spng_exif exif{};
  if (spng_get_exif(c, &exif) == 0) image->metadata.exif.assign(exif.data, exif.data + exif.length);
  uint32_t texts = 0;
  if (spng_get_text(c, nullptr, &texts) == 0 && texts > 0) {
    std::vector<spng_text> text(texts);
    if (spng_get_text(c, text.data(), &texts) == 0)
      for (const spng_text& t : text)
        if (t.type == SPNG_ITXT && std::strcmp(t.keyword, kXmpKeyword) == 0)
          image->metadata.xmp.assign(t.text, t.length);
  }
  return true;
}

}  // namespace velune::tools::codecs::png
