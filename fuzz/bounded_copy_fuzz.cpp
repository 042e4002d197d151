// The bounded copy with any source text and any length: exactly n bytes of
// the destination are written (the text up to its NUL, then NULs), nothing
// before or after them, and the source is never read past its NUL or past
// n bytes. The source sits in a buffer of exactly its own size, so that the
// address sanitizer sees any read beyond it.
#include <memory>
#include <vector>

#include "framework/bounded_copy.h"
#include "fuzz/fuzz_common.h"

using namespace velune;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint32_t n = static_cast<uint32_t>(in.Byte()) | (static_cast<uint32_t>(in.Byte() & 0x3) << 8);
  const bool terminated = (in.Byte() & 1) != 0;
  size_t textSize = 0;
  const uint8_t* text = in.Rest(&textSize);

  // Without a terminator the source must hold n bytes.
  std::vector<char> source(text, text + textSize);
  if (terminated) {
    source.push_back('\0');
  } else if (source.size() < n) {
    source.resize(n, 'z');
  }
  const size_t sourceSize = source.size();
  std::unique_ptr<char[]> exact(new char[sourceSize == 0 ? 1 : sourceSize]);
  std::copy(source.begin(), source.end(), exact.get());

  constexpr size_t kGuard = 16;
  std::vector<char> dest(kGuard + n + kGuard, '\x5A');
  BoundedCopy(dest.data() + kGuard, exact.get(), n);

  for (size_t i = 0; i < kGuard; ++i) {
    VL_CHECK(dest[i] == '\x5A');
    VL_CHECK(dest[kGuard + n + i] == '\x5A');
  }
  bool afterNul = false;
  for (uint32_t i = 0; i < n; ++i) {
    const char got = dest[kGuard + i];
    if (afterNul) {
      VL_CHECK(got == '\0');
      continue;
    }
    VL_CHECK(got == source[i]);
    if (source[i] == '\0') afterNul = true;
  }
  return 0;
}
