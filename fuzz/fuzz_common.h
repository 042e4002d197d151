// Shared bits of the fuzz targets: a reader over the fuzzer's bytes and a
// check that aborts with a message, so that libFuzzer saves the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace velune::fuzz {

[[noreturn]] inline void Fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
  std::abort();
}

#define VL_CHECK(cond)                                       \
  do {                                                       \
    if (!(cond)) ::velune::fuzz::Fail(#cond, __FILE__, __LINE__); \
  } while (0)

// Takes values off the front of the input; once it is used up every value is 0.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  uint8_t Byte() {
    if (pos_ >= size_) return 0;
    return data_[pos_++];
  }
  uint32_t U32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(Byte()) << (8 * i);
    return v;
  }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  // A value in [lo, hi].
  int32_t Range(int32_t lo, int32_t hi) {
    const uint32_t span = static_cast<uint32_t>(static_cast<int64_t>(hi) - lo) + 1u;
    const uint32_t raw = span == 0 ? U32() : U32() % span;
    return static_cast<int32_t>(static_cast<int64_t>(lo) + raw);
  }
  // Everything that is left.
  const uint8_t* Rest(size_t* n) {
    *n = size_ - pos_;
    const uint8_t* p = data_ + pos_;
    pos_ = size_;
    return p;
  }
  size_t Left() const { return size_ - pos_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Settings values that matter more than random ones: the boundaries where
// the arithmetic changes and the ends of the 32-bit range.
inline int32_t InterestingSetting(Input& in, int32_t smallLo, int32_t smallHi) {
  static constexpr int32_t kValues[] = {INT32_MIN, INT32_MIN + 1, -1000, -2, -1, 0, 1, 2, 3, 4, 255, 509,
                                        510,       764,           765,   8421504, 8421505, INT32_MAX - 1,
                                        INT32_MAX};
  const uint8_t pick = in.Byte();
  if (pick < 200) return in.Range(smallLo, smallHi);
  return kValues[pick % (sizeof kValues / sizeof kValues[0])];
}

}  // namespace velune::fuzz
