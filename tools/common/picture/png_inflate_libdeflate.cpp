// The inflater of the native build: libdeflate, which inflates a whole
// stream in one call about twice as fast as zlib's streaming inflate (the
// figures are in docs/formats.md), and its CRC-32 (carry-less multiply where
// the processor has it).
#include <libdeflate.h>

#include <memory>

#include "tools/common/picture/png_internal.h"

namespace velune::tools::codecs::png {

InflateResult InflateZlib(const uint8_t* data, size_t size, uint8_t* out, size_t outSize, size_t* produced) {
  std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> inflater(
      libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
  if (!inflater) throw std::bad_alloc();
  *produced = 0;
  const libdeflate_result result = libdeflate_zlib_decompress(inflater.get(), data, size, out, outSize, produced);
  if (result == LIBDEFLATE_INSUFFICIENT_SPACE) return InflateResult::kOutputFull;
  return result == LIBDEFLATE_SUCCESS ? InflateResult::kDone : InflateResult::kDamaged;
}

uint32_t Crc32(uint32_t crc, const uint8_t* data, size_t size) { return libdeflate_crc32(crc, data, size); }

}  // namespace velune::tools::codecs::png
