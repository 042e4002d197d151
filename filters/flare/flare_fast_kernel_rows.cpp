// Spreading by kernel rows: every source adds, row by row of its disc, a
// ready-made row of amounts to planes of the band's sums, 16 bytes at a time
// with saturating adds (SSE2), in place of one table look-up and one AddLight
// per offset and channel.
//
// A source's amount at an offset depends only on its channel value and the
// offset's ring, so the disc of one channel value is a fixed picture, its
// kernel: kernel(v)[a][b] = the amount of v at the ring of (a rows, b
// columns), for a = 0 .. reach (the rows a above and a below are alike) and
// b = -halfWidth[a] .. halfWidth[a]. Values whose amounts agree at every ring
// share one kernel (amounts grow with the value, so these are runs of
// neighbouring values); with Value 10 there are 33 kernels, with large
// Values at most 256. The table is built once per run when it fits
// kKernelTableMaxBytes; otherwise the band is spread offset by offset.
//
// Why the bytes stay equal: every amount is non-negative and at most 255, and
// saturating byte adds of such amounts end as min(255, their sum) whatever
// the order. The planes start at 0, so each holds min(255, S) of the sum S of
// all amounts that reach the pixel; AddLight of it onto the copy-pass value
// gives min(255, copy + min(255, S)) = min(255, copy + S), what the plain
// renderer's sequence of AddLight calls gives. The lit plane marks every
// offset of every disc, so a pixel turns opaque exactly when the plain
// renderer touches it, amounts of 0 included.
//
// Measured (velune-fx flare, the 6000 x 4000 night picture of velune-sample,
// whole process, 15 cores of a shared machine at a load of about 11, medians
// of three runs side by side):
//                          Range 10   Range 100   Range 200
//   offset by offset         0.56 s     4.40 s     13.38 s
//   kernel rows              0.46 s     0.62 s      1.18 s
// On one thread the 3000 x 2000 night picture of velune_bench took 36 ms at
// Range 10 and 73 ms at Range 40 (60 and 119 ms offset by offset).
// Summed-area tables per ring band and differences along rows were set
// aside: a disc row crosses about as many rings as it has pixels near its
// middle, and each channel value truncates its amounts apart, so either
// needs about one step per pixel of a disc row, without the 16 lanes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "filters/flare/flare_fast_internal.h"

namespace velune {

using namespace flare_fast;

namespace {

// Bytes added at once: one SSE2 register. Every kernel row is followed by
// kLanes - 1 zeros and every plane row by kLanes - 1 spare bytes, so that a
// row whose right end is not cut adds whole blocks.
constexpr int64_t kLanes = 16;

// dst[n] = min(255, dst[n] + add[n]) for n < count; with whole, for the
// whole 16-byte blocks that cover count (both buffers hold them).
inline void AddSaturating(uint8_t* dst, const uint8_t* add, int64_t count, bool whole) {
  int64_t n = 0;
#if defined(__SSE2__)
  const int64_t blocks = whole ? count : count - kLanes + 1;
  for (; n < blocks; n += kLanes) {
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + n));
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(add + n));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + n), _mm_adds_epu8(d, a));
  }
#else
  (void)whole;
#endif
  for (; n < count; ++n) {
    const uint32_t sum = uint32_t{dst[n]} + add[n];
    dst[n] = sum > 255u ? uint8_t{255} : static_cast<uint8_t>(sum);
  }
}

}  // namespace

void FlareFastPlan::BuildKernels() {
  kernelRowCentre.resize(static_cast<size_t>(rowReach + 1));
  size_t perKernel = 0;
  for (int64_t a = 0; a <= rowReach; ++a) {
    const size_t hw = static_cast<size_t>(halfWidth[static_cast<size_t>(a)]);
    kernelRowCentre[static_cast<size_t>(a)] = perKernel + hw;
    perKernel += 2 * hw + 1 + static_cast<size_t>(kLanes - 1);
  }
  // The kernel of each value: a new one where its amounts differ at some
  // level from the previous value's; none where it adds nothing anywhere.
  kernelOf.assign(kValues, -1);
  std::vector<size_t> firstValue;  // the value each kernel is built from
  const size_t levels = levelStart.size();
  for (size_t v = 0; v < kValues; ++v) {
    bool any = false, same = v > 0 && kernelOf[v - 1] >= 0;
    for (size_t level = 0; level < levels; ++level) {
      const uint8_t* row = AmountsOf(static_cast<int64_t>(level));
      any = any || row[v] != 0;
      same = same && row[v] == row[v - 1];
    }
    if (!any) continue;
    if (same) {
      kernelOf[v] = kernelOf[v - 1];
      continue;
    }
    kernelOf[v] = static_cast<int32_t>(firstValue.size());
    firstValue.push_back(v);
  }
  if (firstValue.empty() || perKernel > kKernelTableMaxBytes / firstValue.size()) {
    kernelOf.clear();  // too large: spread offset by offset
    return;
  }
  kernelBytes = perKernel;
  kernels.assign(perKernel * firstValue.size(), 0);
  for (size_t n = 0; n < firstValue.size(); ++n) {
    uint8_t* kernel = kernels.data() + n * perKernel;
    for (int64_t a = 0; a <= rowReach; ++a) {
      const int64_t hw = halfWidth[static_cast<size_t>(a)];
      const uint32_t* ringRow = RingRow(a);
      uint8_t* centre = kernel + kernelRowCentre[static_cast<size_t>(a)];
      for (int64_t b = 0; b <= hw; ++b) {
        const uint8_t amount = AmountsOf(LevelAt(ringRow, a, b))[firstValue[n]];
        centre[b] = amount;
        centre[-b] = amount;
      }
    }
  }
}

bool FlareFastPlan::SpreadKernelRows(int32_t rowBegin, int32_t rowEnd) const {
  if (kernels.empty()) return false;
  // Planes of red, green, blue and lit for a few rows at a time, so that
  // they stay within kKernelScratchBytes however wide the picture.
  const int64_t stride = static_cast<int64_t>(w) + kLanes - 1;
  const int64_t planeRows =
      std::clamp<int64_t>(static_cast<int64_t>(kKernelScratchBytes / (4 * static_cast<size_t>(stride))), 1, rowEnd - rowBegin);
  std::vector<uint8_t> planes;
  try {
    planes.resize(static_cast<size_t>(planeRows * stride) * 4);
  } catch (const std::exception&) {
    return false;  // nothing written: spread offset by offset
  }
  const int64_t plane = planeRows * stride;
  for (int32_t top = rowBegin; top < rowEnd; top += static_cast<int32_t>(planeRows)) {
    const int32_t bottom = static_cast<int32_t>(std::min<int64_t>(rowEnd, top + planeRows));
    std::fill(planes.begin(), planes.end(), uint8_t{0});
    uint8_t* const sums = planes.data();
    ForEachSource(RowsReaching(top, bottom), [&](int32_t i, int32_t j) {
      const Pixel32 source = src[i * pitch + j];
      const uint8_t* kernel[kChannels];
      for (int c = 0; c < kChannels; ++c) {
        const int32_t n = kernelOf[source.*kChannelOf[c]];
        kernel[c] = n < 0 ? nullptr : kernels.data() + static_cast<size_t>(n) * kernelBytes;
      }
      ForEachDiscRow(top, bottom, i, j, [&](int64_t k, int64_t a, int64_t hw, int64_t lo, int64_t hi) {
        if (hi < lo) return;
        const int64_t at = (k - top) * stride + j + lo;
        const bool whole = hi == hw;  // the kernel row's zeros follow
        const ptrdiff_t from = static_cast<ptrdiff_t>(static_cast<int64_t>(kernelRowCentre[static_cast<size_t>(a)]) + lo);
        for (int c = 0; c < kChannels; ++c)
          if (kernel[c] != nullptr) AddSaturating(sums + c * plane + at, kernel[c] + from, hi - lo + 1, whole);
        std::memset(sums + 3 * plane + at, 0xFF, static_cast<size_t>(hi - lo + 1));
      });
    });
    for (int32_t k = top; k < bottom; ++k) {
      const int64_t row = (k - top) * stride;
      Pixel32* out = dst + k * pitch;
      for (int64_t l = 0; l < w; ++l) {
        const int64_t n = row + l;
        if (sums[3 * plane + n] == 0) continue;
        out[l] = AddLight(out[l], sums[n], sums[plane + n], sums[2 * plane + n]);
      }
    }
  }
  return true;
}

}  // namespace velune
