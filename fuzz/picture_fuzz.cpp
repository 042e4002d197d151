// One picture reader with any bytes: it answers true with a picture whose
// buffer matches its size, or false with a one-line reason, and never takes
// more memory than the input can fill (the fuzzer's -malloc_limit_mb turns a
// buffer taken for a header's promise into a crash). Built once per reader:
// VELUNE_FUZZ_READER picks which, and the input's first bytes are made that
// reader's signature so that every input reaches it.
//   1 the PNG fast path (8 bits or fewer, not interlaced)
//   2 PNG through libspng (the header's interlace flag is set)
//   3 JPEG, 4 TIFF, 5 WebP
//   6 PNG as velune-host reads it (zlib's inflate, and 16-bit and
//     interlaced pictures decoded without libspng)

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "tools/common/picture/image_io.h"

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

// An arithmetic-coded JPEG frame: its data gives no bound on the picture
// (the coder packs a plain picture into a few bytes, and its decoder reads
// the end of the data as zeros), so a header's size is taken at its word and
// only the memory budget of a batch governs it. Left out here, where the
// fuzzer's memory limit would report every such header.
bool ArithmeticJpeg(const std::vector<uint8_t>& bytes) {
  for (size_t i = 0; i + 1 < bytes.size(); ++i)
    if (bytes[i] == 0xff && bytes[i + 1] >= 0xc9 && bytes[i + 1] <= 0xcf && bytes[i + 1] != 0xcc) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes = Shaped(data, size);
  if (VELUNE_FUZZ_READER == 3 && ArithmeticJpeg(bytes)) return 0;
  std::string error;
#if VELUNE_FUZZ_READER == 4 || VELUNE_FUZZ_READER == 5
  // WebP's codings, and TIFF's fax codings, pack a plain picture into a few
  // bytes, so an honest small file may need a large buffer: here the memory
  // budget of a batch (which refuses it by name) stands between it and the
  // fuzzer's limit.
  velune::tools::MemoryBudget budget(uint64_t{192} << 20);
  uint64_t taken = 0;
  velune::tools::SetReadBudget(&budget, &taken);
#endif
  std::FILE* in = ::fmemopen(const_cast<uint8_t*>(bytes.data()), bytes.size(), "rb");
  VL_CHECK(in != nullptr);
  velune::tools::Image image;
  const bool ok = velune::tools::ReadImage(in, "input", &image, &error);
  std::fclose(in);
#if VELUNE_FUZZ_READER == 4 || VELUNE_FUZZ_READER == 5
  velune::tools::SetReadBudget(nullptr, nullptr);
#endif
  if (ok) VL_CHECK(image.rgba.size() == static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4);
  if (!ok) VL_CHECK(!error.empty() && error.find('\n') == std::string::npos);
  return 0;
}
