// One picture reader with any bytes: it answers true with a picture whose
// buffer matches its size, or false with a one-line reason, and never takes
// more memory than the input can fill (the fuzzer's -malloc_limit_mb turns a
// buffer taken for a header's promise into a crash; see kFuzzBudget). Built once per reader:
// VELUNE_FUZZ_READER picks which, and the input's first bytes are made that
// reader's signature so that every input reaches it.
//   1 the PNG fast path (8 bits or fewer, not interlaced)
//   2 PNG through libspng (the header's interlace flag is set)
//   3 JPEG (and the input as an XMP packet split for a JPEG and joined), 4 TIFF,
//     5 WebP
//   6 PNG as velune-host reads it (zlib's inflate, and 16-bit and
//     interlaced pictures decoded without libspng)

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "framework/image_view.h"
#include "tools/common/picture/image_io.h"
#if VELUNE_FUZZ_READER == 3
#include "tools/common/picture/codecs.h"
#endif

namespace {

uint32_t Crc32(const uint8_t* data, size_t size) {
  uint32_t crc = 0xffffffffu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xedb88320u ^ (crc >> 1) : crc >> 1;
  }
  return crc ^ 0xffffffffu;
}

// The input with the reader's signature in front.
std::vector<uint8_t> Shaped(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  const int reader = VELUNE_FUZZ_READER;
  std::vector<uint8_t> magic;
  if (reader == 1 || reader == 2 || reader == 6) magic.assign(kPng, kPng + 8);
  else if (reader == 3) magic = {0xff, 0xd8};
  else if (reader == 4) magic = {'I', 'I', '*', 0};
  if (bytes.size() < magic.size()) bytes.resize(magic.size());
  std::copy(magic.begin(), magic.end(), bytes.begin());
  if (reader == 5) {
    if (bytes.size() < 12) bytes.resize(12);
    std::copy_n("RIFF", 4, bytes.begin());
    std::copy_n("WEBP", 4, bytes.begin() + 8);
  }
  // The PNG fast path takes at most 8 bits without interlacing, libspng
  // the others: the header says which, its CRC made right.
  if ((reader == 1 || reader == 2) && bytes.size() >= 33 && std::equal(bytes.begin() + 12, bytes.begin() + 16, "IHDR")) {
    if (reader == 1) {
      bytes[28] = 0;
      if (bytes[24] > 8) bytes[24] = 8;
    } else {
      bytes[28] = 1;
    }
    const uint32_t crc = Crc32(bytes.data() + 12, 17);
    for (size_t i = 0; i < 4; ++i) bytes[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  }
  return bytes;
}

// What the readers may hold in pictures while fuzzed: below the fuzzer's
// allocation limit (-malloc_limit_mb=96 in scripts/fuzz.sh). A picture the
// budget allows takes less than the limit, and one beyond it is refused by
// name before its buffer is taken, so a block beyond the limit is memory
// taken outside the budget: a buffer (the reader's or a codec library's)
// sized by a header before the data were seen to fill it. Honest small files
// of large pictures exist (WebP, TIFF's fax codings, arithmetic-coded JPEG
// pack a plain picture into a few bytes): the budget refuses them here.
constexpr uint64_t kFuzzBudget = uint64_t{48} << 20;

}  // namespace

#if VELUNE_FUZZ_READER == 3
// The input as an XMP packet, split for a JPEG into a standard part of at
// most 1 KiB and joined again: the split keeps its bound, the note names the
// extended part, and the join takes any two parts.
void SplitAndJoin(const uint8_t* data, size_t size) {
  namespace codecs = velune::tools::codecs;
  const std::string xmp(reinterpret_cast<const char*>(data), size);
  codecs::SplitPacket split;
  if (codecs::SplitXmp(xmp, 1024, &split)) {
    VL_CHECK(split.standard.size() <= 1024);
    if (!split.extended.empty()) VL_CHECK(split.guid.size() == 32 && codecs::ExtendedGuid(split.standard) == split.guid);
    (void)codecs::JoinXmp(split.standard, split.extended);
  }
  (void)codecs::JoinXmp(xmp, xmp);
}
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
#if VELUNE_FUZZ_READER == 3
  SplitAndJoin(data, size);
#endif
  const std::vector<uint8_t> bytes = Shaped(data, size);
  std::string error;
  velune::tools::MemoryBudget budget(kFuzzBudget);
  uint64_t taken = 0;
  velune::tools::SetReadBudget(&budget, &taken);
  std::FILE* in = ::fmemopen(const_cast<uint8_t*>(bytes.data()), bytes.size(), "rb");
  VL_CHECK(in != nullptr);
  velune::tools::Image image;
  const bool ok = velune::tools::ReadImage(in, "input", &image, &error);
  std::fclose(in);
  velune::tools::SetReadBudget(nullptr, nullptr);
  if (ok) VL_CHECK(image.rgba.size() == static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4);
  // A 16-bit picture: its samples beside their 8-bit values.
  if (ok && !image.rgba16.empty()) {
    VL_CHECK(image.rgba16.size() == image.rgba.size());
    for (size_t i = 0; i < image.rgba.size(); i += 997) VL_CHECK(image.rgba[i] == velune::EightBitOf(image.rgba16[i]));
  }
  if (!ok) VL_CHECK(!error.empty() && error.find('\n') == std::string::npos);
  return 0;
}
