// The inflater where libdeflate is not built (the Windows build): zlib's
// inflate, called in one piece over the whole stream.
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <new>

#include "tools/common/picture/png_internal.h"

namespace velune::tools::codecs::png {

InflateResult InflateZlib(const uint8_t* data, size_t size, uint8_t* out, size_t outSize, size_t* produced) {
  z_stream z{};
  *produced = 0;
  const int init = inflateInit(&z);
  if (init == Z_MEM_ERROR) throw std::bad_alloc();
  if (init != Z_OK) return InflateResult::kDamaged;
  z.next_in = const_cast<uint8_t*>(data);
  z.next_out = out;
  size_t inLeft = size, outLeft = outSize;
  uint8_t probe = 0;
  bool probing = false;
  int result = Z_OK;
  // zlib counts in 32-bit words: larger spans go in slices.
  while (result == Z_OK) {
    if (z.avail_in == 0 && inLeft > 0) {
      z.avail_in = static_cast<uInt>(std::min<size_t>(inLeft, UINT_MAX));
      inLeft -= z.avail_in;
    }
    if (z.avail_out == 0 && outLeft > 0) {
      z.avail_out = static_cast<uInt>(std::min<size_t>(outLeft, UINT_MAX));
      outLeft -= z.avail_out;
    } else if (z.avail_out == 0) {
      if (probing) break;  // a byte beyond the output: the stream holds more
      // The output is full: one byte more tells whether the stream ends here.
      probing = true;
      z.next_out = &probe;
      z.avail_out = 1;
    }
    result = inflate(&z, Z_NO_FLUSH);
  }
  const bool beyond = probing && z.avail_out == 0;
  *produced = probing ? outSize : static_cast<size_t>(z.next_out - out);
  inflateEnd(&z);
  if (result == Z_MEM_ERROR) throw std::bad_alloc();
  if (beyond) return InflateResult::kOutputFull;
  // Data after the end of the stream, as for libdeflate, is no fault.
  return result == Z_STREAM_END ? InflateResult::kDone : InflateResult::kDamaged;
}

uint32_t Crc32(uint32_t crc, const uint8_t* data, size_t size) {
  while (size > 0) {
    const uInt piece = static_cast<uInt>(std::min<size_t>(size, UINT_MAX));
    crc = static_cast<uint32_t>(crc32(crc, data, piece));
    data += piece;
    size -= piece;
  }
  return crc;
}

}  // namespace velune::tools::codecs::png
