// The temporary names of replacements, the same on every platform.
#include "platform/replace_file.h"

#include <atomic>
#include <chrono>
#include <cstdint>

namespace velune::replace_file_detail {

namespace {

// Six characters for a temporary name, different on every call.
std::string UniqueSuffix() {
  static std::atomic<uint64_t> counter{0};
  static const uint64_t start = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  uint64_t x = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) ^ (start << 17) ^
               (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull) ^ reinterpret_cast<uintptr_t>(&counter);
  x ^= x >> 31;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 29;
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string suffix(6, '0');
  for (char& c : suffix) {
    c = kDigits[x % 62];
    x /= 62;
  }
  return suffix;
}

// The longest start of base, in bytes, that fits limit and ends on a
// character of UTF-8 (a name cut inside a character would be less readable
// for whoever finds a temporary file, and some file systems refuse it).
std::string CutName(const std::string& base, size_t limit) {
  if (base.size() <= limit) return base;
  size_t size = limit;
  while (size > 0 && (static_cast<unsigned char>(base[size]) & 0xC0) == 0x80) --size;
  return base.substr(0, size);
}

}  // namespace

std::string TemporaryName(const std::string& target, size_t nameLimit) {
  const size_t slash = target.find_last_of("/\\");
  const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  const std::string prefix = ".", suffix = ".tmp-";
  const size_t extra = prefix.size() + suffix.size() + 6;
  return dir + prefix + CutName(base, nameLimit > extra ? nameLimit - extra : 0) + suffix + UniqueSuffix();
}

}  // namespace velune::replace_file_detail
