// The format names, the format recognised from a stream's first bytes, and
// the calls that hand a picture to the reader or writer of its format.
#include "tools/common/picture/image_io.h"

#ifdef __linux__
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#endif
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <new>

#include "framework/image_view.h"
#include "tools/common/picture/codecs.h"
#include "tools/common/files/file_ops.h"

namespace velune::tools {

namespace codecs {

// Takes bytes left over from Peek first and then goes on in the file, so a reader sees the stream
// from its start although the head was already looked at. After Peek(12), a Read of 20 copies 12
// held bytes and reads 8 from the file. A count below size means the end or a failure, which
// error() tells apart. position_ counts bytes handed out, not bytes fetched from the file.
size_t InputBytes::Read(void* buffer, size_t size) {
  auto* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  if (prefixUsed_ < prefix_.size()) {
    done = std::min(size, prefix_.size() - prefixUsed_);
    std::memcpy(out, prefix_.data() + prefixUsed_, done);
    prefixUsed_ += done;
    if (prefixUsed_ == prefix_.size()) prefix_ = {};
  }
  while (done < size) {
    const size_t got = std::fread(out + done, 1, size - done, file_);
    if (got == 0) break;
    done += got;
  }
  position_ += done;
  return done;
}

// Fills the prefix from the file without moving position_, so the next Read returns the same bytes
// again. More is fetched only before the first Read, since later the bytes would no longer be the
// head. The count returned may be less than size for a short stream, and *bytes must not be used
// once Read has used up the prefix.
size_t InputBytes::Peek(size_t size, const uint8_t** bytes) {
  if (prefix_.size() < size && position_ == 0) {
    const size_t had = prefix_.size();
    prefix_.resize(size);
    size_t got = had;
    while (got < size) {
      const size_t piece = std::fread(prefix_.data() + got, 1, size - got, file_);
      if (piece == 0) break;
      got += piece;
    }
    prefix_.resize(got);
  }
  *bytes = prefix_.data();
  return std::min(size, prefix_.size());
}

// A failure of the stream outranks what the reader believed was wrong, because a read cut short
// otherwise looks like a damaged picture. In that case the text in what is dropped.
std::string InputBytes::Problem(const std::string& what) const {
  if (error()) return "cannot read " + name_ + ": " + std::strerror(errno != 0 ? errno : EIO);
  return "cannot read " + name_ + ": " + what;
}

void ReserveLarge(std::vector<uint8_t>* buffer, size_t size) {
  buffer->reserve(size);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // Large buffers in huge pages where the system gives them on request: the
  // first touch of a picture's buffer otherwise takes one page fault per
  // 4 KiB, a good part of a decode's time.
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  const auto start = reinterpret_cast<uintptr_t>(buffer->data());
  // The start is rounded up and the end down, so that the advice covers whole 2 MiB pages inside
  // the buffer. With data at 0x10201000 and a capacity of 4 MiB, first is 0x10400000 and end
  // 0x10600000, one huge page. A buffer without a whole page in it is skipped, and a refusal by
  // the system is ignored because this is only a hint.
  const uintptr_t first = (start + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t end = (start + buffer->capacity()) & ~(kHuge - 1);
  if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#endif
}

// Works only while no piece exists, since bytes are no longer added to start_ after that. Growing
// start_ may move it, so pointers from earlier Extend calls must not be kept across this call. A
// size too large for a vector is ignored here, and Extend then allocates as the data comes.
void PieceBuffer::Reserve(uint64_t size) {
  if (pieces_.empty() && size > start_.capacity() && size <= SIZE_MAX / 2)
    ReserveLarge(&start_, static_cast<size_t>(size));
}

size_t PieceBuffer::Spare() const {
  if (pieces_.empty()) return start_.capacity() - start_.size();
  return pieces_.back().size - pieces_.back().used;
}

// Returns room for n contiguous bytes at the end and counts them as used at once; the caller fills
// them and returns the unfilled tail with Drop. start_ is extended only within its capacity, so
// its bytes do not move. Once a piece exists, start_ is closed even if it has room, which keeps
// the bytes in order for Join.
uint8_t* PieceBuffer::Extend(size_t n) {
  size_ += n;
  if (pieces_.empty() && start_.capacity() - start_.size() >= n) {
    const size_t at = start_.size();
    start_.resize(at + n);
    return start_.data() + at;
  }
  if (pieces_.empty() || pieces_.back().size - pieces_.back().used < n) {
    // From 1 MiB, doubling to 64 MiB: a short stream takes little, and a
    // long one few pieces, each beyond the size that malloc keeps for
    // itself once freed.
    constexpr size_t kFirst = size_t{1} << 20;
    constexpr size_t kLargest = size_t{64} << 20;
    const size_t next = pieces_.empty() ? kFirst : std::min(kLargest, 2 * pieces_.back().size);
    // A request above the usual step gets a piece of its own size: 100 MiB asked for gives a 100
    // MiB piece, and the next one goes back to 64 MiB. Room left in the previous piece stays
    // unused, and Join skips it by copying only used bytes.
    const size_t size = std::max(n, next);
    try {
      pieces_.push_back(Piece{std::unique_ptr<uint8_t[]>(new uint8_t[size]), size, 0});
    } catch (...) {
      // The count was raised before the allocation, so it is put back to match the bytes really
      // held.
      size_ -= n;
      throw;
    }
  }
  Piece& piece = pieces_.back();
  piece.used += n;
  return piece.bytes.get() + piece.used - n;
}

// Takes bytes off the end of the last Extend. n must not exceed what that call gave, because only
// the newest piece, or start_, is shortened.
void PieceBuffer::Drop(size_t n) {
  size_ -= n;
  if (pieces_.empty()) start_.resize(start_.size() - n);
  else pieces_.back().used -= n;
}

// Leaves the buffer empty and ready for use again. Without pieces start_ is moved out and nothing
// is copied. Otherwise the whole size is reserved before any source is touched, so a failed
// allocation there loses no data.
std::vector<uint8_t> PieceBuffer::Join() {
  std::vector<uint8_t> all;
  if (pieces_.empty()) {
    all = std::move(start_);
  } else {
    ReserveLarge(&all, static_cast<size_t>(size_));
    all.insert(all.end(), start_.begin(), start_.end());
    start_ = {};
    for (Piece& piece : pieces_) {
      all.insert(all.end(), piece.bytes.get(), piece.bytes.get() + piece.used);
      // Each piece is freed as soon as it is copied, so that the memory in use falls while the
      // joined copy fills up.
      piece.bytes.reset();
    }
    pieces_.clear();
  }
  start_ = {};
  size_ = 0;
  return all;
}

// Appends the rest of the stream to the buffer, where most limits the buffer's whole size,
// including what it held before the call. The file size from fstat is only used to refuse early
// and to reserve; the loop ends on a read of zero bytes, so pipes and files that change their
// length are read by the same path.
ReadResult ReadRest(InputBytes& in, uint64_t most, PieceBuffer* buffer) {
  struct stat info {};
  if (in.file() != nullptr && ::fstat(::fileno(in.file()), &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<uint64_t>(info.st_size) > in.position()) {
    // A file that says it is too long is not read; one byte of room beyond
    // the end, so that the end is found without a piece.
    const uint64_t left = static_cast<uint64_t>(info.st_size) - in.position();
    if (buffer->size() + left > most) return ReadResult::kTooLong;
    buffer->Reserve(buffer->size() + left + 1);
  }
  constexpr size_t kStep = size_t{1} << 20;
  for (;;) {
    if (buffer->size() > most) return ReadResult::kTooLong;
    // Up to one byte beyond the limit, which tells a stream that is too long.
    const size_t spare = buffer->Spare();
    // With most 100 and an empty buffer, up to 101 bytes are asked for. A stream of 150 fills them
    // and the next round reports kTooLong; a stream of exactly 100 leaves one byte to ask for,
    // reads nothing and ends as kDone.
    const size_t want = static_cast<size_t>(
        std::min<uint64_t>(spare > 0 ? std::min(spare, kStep) : kStep, most + 1 - buffer->size()));
    uint8_t* room = buffer->Extend(want);
    const size_t got = in.Read(room, want);
    buffer->Drop(want - got);
    if (got == 0) return in.error() ? ReadResult::kFailed : ReadResult::kDone;
  }
}

// The product is formed in 64 bits, which two sides of up to 32 bits cannot overflow.
bool CheckedSize(const std::string& name, uint64_t width, uint64_t height, std::string* error) {
  if (width == 0 || height == 0 || width * height > kMaxPixels) {
    *error = name + (width == 0 || height == 0 ? " has no pixels: " : " is too large: ") + std::to_string(width) +
             "x" + std::to_string(height) + " pixels, at most " + std::to_string(kMaxPixels) + " are accepted";
    return false;
  }
  return true;
}

namespace {
// One pair per thread, so that threads decoding side by side can each count what their own picture
// took. t_taken must be set whenever t_budget is.
thread_local MemoryBudget* t_budget = nullptr;
thread_local uint64_t* t_taken = nullptr;
}  // namespace

// Gives the image its pixel buffer, with extra bytes behind the pixels. The budget is charged
// first and may make the thread wait. The charge stays in *t_taken even if the allocation then
// fails, so that counter is what has to be given back. SettleLayout and WriteImage compare the
// buffer's size with width * height * 4 exactly, so a reader that asks for extra has to cut it off
// afterwards.
bool AllocateRgba(const std::string& name, Image* image, uint32_t width, uint32_t height, size_t extra,
                  std::string* error) {
  if (!CheckedSize(name, width, height, error)) return false;
  if (t_budget != nullptr) {
    const uint64_t need = PictureMemory(width, height) + extra;
    if (!t_budget->Take(need, name, error)) return false;
    *t_taken += need;
  }
  const uint64_t bytes = uint64_t{width} * height * 4 + extra;
  try {
    if (bytes > SIZE_MAX / 2) throw std::bad_alloc();
    // Reserving comes before resize because resize writes zeros to the whole buffer: the huge page
    // advice has to be in place before that first touch.
    ReserveLarge(&image->rgba, static_cast<size_t>(bytes));
    image->rgba.resize(static_cast<size_t>(bytes));
  } catch (const std::bad_alloc&) {
    image->rgba = {};
    *error = "not enough memory for " + name + ": " + std::to_string(width) + "x" + std::to_string(height) +
             " pixels need " + std::to_string(bytes >> 20) + " MiB";
    return false;
  }
  image->width = static_cast<int32_t>(width);
  image->height = static_cast<int32_t>(height);
  return true;
}

// The message's opening words are matched by CommitImage, which puts the output's name in their
// place, so the two texts must stay the same.
bool WriteAll(std::FILE* out, const void* data, size_t size, std::string* error) {
  if (size == 0 || std::fwrite(data, 1, size, out) == size) return true;
  *error = std::string("cannot write the picture: ") + std::strerror(errno != 0 ? errno : EIO);
  return false;
}

}  // namespace codecs

bool MemoryBudget::Take(uint64_t bytes, const std::string& name, std::string* error) {
  // A request above the whole budget could not be met however much is given back, and would wait
  // for ever below.
  if (bytes > total_) {
    *error = name + " needs " + std::to_string(bytes >> 20) + " MiB, more than the memory budget of " +
             std::to_string(total_ >> 20) + " MiB";
    return false;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  // With a total of 100 and 60 taken, a request for 50 sleeps until at most 50 are taken.
  freed_.wait(lock, [&] { return taken_ + bytes <= total_; });
  taken_ += bytes;
  return true;
}

void MemoryBudget::Give(uint64_t bytes) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Giving back more than is taken stops at zero instead of wrapping round to a huge amount that
    // would block later requests.
    taken_ -= std::min(bytes, taken_);
  }
  // All waiters are woken because they wait for different amounts: a single one woken might still
  // not fit while another would.
  freed_.notify_all();
}

uint64_t DefaultMemoryBudget() {
  uint64_t memory = UINT64_MAX;
#ifdef __linux__
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages > 0 && pageSize > 0) memory = static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    memory = std::min<uint64_t>(memory, limit.rlim_cur);
#endif
  // Three quarters of the memory found, 12 GiB of 16 GiB. Dividing first keeps the product from
  // overflowing when no limit was found and memory is still UINT64_MAX.
  return memory / 4 * 3;
}

// Applies to the calling thread's reads until the next call, and a null budget turns the
// accounting off. Both objects must outlive the reads, since only their addresses are kept.
void SetReadBudget(MemoryBudget* budget, uint64_t* taken) {
  codecs::t_budget = budget;
  codecs::t_taken = taken;
}

bool FormatFromName(const std::string& name, ImageFormat* format) {
  std::string lower;
  for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "png") *format = ImageFormat::kPng;
  else if (lower == "jpg" || lower == "jpeg") *format = ImageFormat::kJpeg;
  else if (lower == "tif" || lower == "tiff") *format = ImageFormat::kTiff;
  else if (lower == "webp") *format = ImageFormat::kWebp;
  else return false;
  return true;
}

bool FormatFromExtension(const std::string& path, ImageFormat* format) {
  const size_t slash = path.find_last_of("/\\");
  const size_t dot = path.find_last_of('.');
  // A dot before the last separator belongs to a directory: "scans.png/page" has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  return FormatFromName(path.substr(dot + 1), format);
}

const char* FormatName(ImageFormat format) {
  switch (format) {
    case ImageFormat::kPng: return "png";
    case ImageFormat::kJpeg: return "jpeg";
    case ImageFormat::kTiff: return "tiff";
    case ImageFormat::kWebp: return "webp";
  }
  return "png";
}

// Names the container for the error message, or returns null when the head shows no known video.
// The tests look no further than byte 12, which is as much as ReadImage peeks.
const char* VideoContainer(const uint8_t* head, size_t size) {
  const auto at = [&](size_t offset, const char* text) {
    const size_t length = std::strlen(text);
    return size >= offset + length && std::memcmp(head + offset, text, length) == 0;
  };
  if (at(4, "ftyp")) {
    // The ISO base media file: a video unless its brand is a still picture's (HEIF, AVIF).
    for (const char* still : {"avif", "avis", "heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1"})
      if (at(8, still)) return nullptr;
    return at(8, "qt  ") ? "QuickTime" : "MP4";
  }
  for (const char* atom : {"moov", "mdat", "wide", "free", "skip"})
    if (at(4, atom)) return "QuickTime";
  if (at(0, "\x1a\x45\xdf\xa3")) return "Matroska or WebM";
  if (at(0, "RIFF") && at(8, "AVI ")) return "AVI";
  if (at(0, "FLV\x01")) return "FLV";
  if (at(0, "OggS")) return "Ogg";
  // Compared byte by byte because the helper measures its text with strlen, which would stop at
  // the leading zero.
  if (size >= 4 && head[0] == 0 && head[1] == 0 && head[2] == 1 && (head[3] == 0xba || head[3] == 0xb3)) return "MPEG";
  if (at(0, "\x30\x26\xb2\x75\x8e\x66\xcf\x11")) return "ASF";
  return nullptr;
}

bool IsVideoExtension(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  std::string lower;
  for (char c : path.substr(dot + 1)) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* video : {"mp4", "m4v", "mov", "mkv", "webm", "avi", "mpg", "mpeg", "ts", "m2ts", "mts", "flv",
                            "ogv", "wmv", "3gp", "mxf"})
    if (lower == video) return true;
  return false;
}

namespace {

// The reader for the format that the first bytes show.
bool ReadKnownFormat(codecs::InputBytes& bytes, size_t size, const uint8_t* head, const std::string& name,
                     Image* image, std::string* error, bool* video) {
  bool ok = false;
  if (size == 0 && !bytes.error()) {
    *error = name + " is empty";
  } else if (size >= 8 && std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0) {
    ok = codecs::ReadPng(bytes, image, error);
    image->format = ImageFormat::kPng;
  } else if (size >= 3 && head[0] == 0xff && head[1] == 0xd8 && head[2] == 0xff) {
    ok = codecs::ReadJpeg(bytes, image, error);
    image->format = ImageFormat::kJpeg;
  } else if (size >= 4 && (std::memcmp(head, "II*\0", 4) == 0 || std::memcmp(head, "MM\0*", 4) == 0 ||
                           std::memcmp(head, "II+\0", 4) == 0 || std::memcmp(head, "MM\0+", 4) == 0)) {
    // Reached for both byte orders, and for BigTIFF, whose mark has "+" in place of "*".
    ok = codecs::ReadTiff(bytes, image, error);
    image->format = ImageFormat::kTiff;
  } else if (size >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WEBP", 4) == 0) {
    ok = codecs::ReadWebp(bytes, image, error);
    image->format = ImageFormat::kWebp;
  } else if (bytes.error()) {
    *error = bytes.Problem("");
  } else if (const char* container = VideoContainer(head, size)) {
    *error = name + " is a video (" + container + "), not a picture";
    // Lets the caller tell a video from other unreadable input without parsing the message.
    if (video != nullptr) *video = true;
  } else {
    *error = name + " is not a PNG, JPEG, TIFF or WebP picture";
  }
  return ok;
}

}  // namespace

bool ReadImage(std::FILE* in, const std::string& name, Image* image, std::string* error, bool* video) {
  *image = Image();
  if (video != nullptr) *video = false;
  codecs::InputBytes bytes(in, name);
  const uint8_t* head = nullptr;
  const size_t size = bytes.Peek(12, &head);
  bool ok = false;
  try {
    ok = ReadKnownFormat(bytes, size, head, name, image, error, video);
  } catch (const std::bad_alloc&) {
    *error = "not enough memory to read " + name;
  }
  // A reader may fail with the picture half filled, so the caller gets an empty image rather than
  // partial pixels.
  if (!ok) *image = Image();
  return ok;
}

namespace {

// The colour space an ICC profile's header names ("RGB ", "GRAY", ...), or "".
std::string ProfileSpace(const std::vector<uint8_t>& icc) {
  return icc.size() >= 20 ? std::string(icc.begin() + 16, icc.begin() + 20) : std::string();
}

}  // namespace

// Sets the colour and alpha flags from the pixels; they are only ever raised, never cleared. A
// pixel of 10, 10, 11 makes the picture colour, and an alpha below the full value makes it
// transparent. The scan stops once both are set. 16-bit pixels are preferred to 8-bit ones when
// both are there.
void SettleLayout(Image* image, std::vector<std::string>* dropped) {
  // A profile of RGB describes colour: the picture is written as colour.
  if (ProfileSpace(image->metadata.icc) == "RGB ") image->colour = true;
  const bool grey = !image->colour;
  const size_t n = static_cast<size_t>(image->width) * static_cast<size_t>(image->height);
  const auto settle = [&](const auto* p, auto opaque) {
    for (size_t i = 0; i < n && !(image->colour && image->alpha); ++i, p += 4) {
      if (p[0] != p[1] || p[1] != p[2]) image->colour = true;
      if (p[3] != opaque) image->alpha = true;
    }
  };
  if (image->rgba16.size() == n * 4) settle(image->rgba16.data(), uint16_t{65535});
  else if (image->rgba.size() == n * 4) settle(image->rgba.data(), uint8_t{255});
  // A grey profile cannot describe the colour the light brought.
  if (grey && image->colour && ProfileSpace(image->metadata.icc) == "GRAY") {
    image->metadata.icc.clear();
    if (dropped != nullptr) dropped->push_back("the grey ICC profile (the light made the picture colour)");
  }
}

// Meant for a picture with 16-bit pixels: with rgba16 empty, rgba would be emptied too. The 16-bit
// values stay, so the picture still counts as deep in LayoutOf and WriteImage.
bool FillEightBit(Image* image) {
  try {
    image->rgba.resize(image->rgba16.size());
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (size_t i = 0; i < image->rgba16.size(); ++i) image->rgba[i] = EightBitOf(image->rgba16[i]);
  return true;
}

namespace codecs {

// Grey is 1 channel, grey with alpha 2, colour 3 and colour with alpha 4. Only the flags are read,
// so they must already match the pixels.
WriteLayout LayoutOf(const Image& image) {
  return WriteLayout{(image.colour ? 3 : 1) + (image.alpha ? 1 : 0), image.rgba16.empty() ? 8 : 16};
}

// Writes width * channels * bits / 8 bytes to out, 800 for 100 pixels of 16-bit RGBA. Grey takes
// the first channel alone, which loses nothing only if the three are equal. Without big, 16-bit
// values keep the machine's own byte order.
void PackRow(const Image& image, const WriteLayout& layout, uint32_t y, bool big, uint8_t* out) {
  const size_t width = static_cast<size_t>(image.width);
  const size_t first = size_t{y} * width * 4;
  const bool colour = layout.channels >= 3, alpha = layout.channels % 2 == 0;
  const auto put = [&](auto get) {
    for (size_t x = 0; x < width; ++x) {
      const size_t p = first + 4 * x;
      if (colour) {
        get(p);
        get(p + 1);
        get(p + 2);
      } else {
        get(p);
      }
      if (alpha) get(p + 3);
    }
  };
  if (layout.bits == 8) {
    put([&](size_t i) { *out++ = image.rgba[i]; });
  } else {
    put([&](size_t i) {
      const uint16_t v = image.rgba16[i];
      if (big) {
        *out++ = static_cast<uint8_t>(v >> 8);
        *out++ = static_cast<uint8_t>(v);
      } else {
        // Copied bytewise because out need not be aligned for a 16-bit store.
        std::memcpy(out, &v, 2);
        out += 2;
      }
    });
  }
}

}  // namespace codecs

bool WriteImage(const Image& image, const EncodeOptions& options, std::FILE* out, std::string* error) {
  const uint64_t pixels = static_cast<uint64_t>(image.width) * static_cast<uint64_t>(image.height);
  const bool deep = !image.rgba16.empty();
  if (image.width <= 0 || image.height <= 0 || pixels > kMaxPixels ||
      (deep ? image.rgba16.size() : image.rgba.size()) != pixels * 4) {
    *error = "cannot encode a picture of " + std::to_string(image.width) + "x" + std::to_string(image.height) +
             " pixels";
    return false;
  }
  try {
    if (deep && (options.format == ImageFormat::kJpeg || options.format == ImageFormat::kWebp)) {
      // A format of 8 bits: the picture's 8-bit values, and the caller told.
      Image eight;
      // The copy has no 16-bit pixels, so the call below does not come back here. Fields not
      // copied keep their defaults: one that the JPEG or WebP writer needs has to be added to this
      // list.
      eight.width = image.width;
      eight.height = image.height;
      eight.metadata = image.metadata;
      eight.colour = image.colour;
      eight.alpha = image.alpha;
      eight.rgba.resize(image.rgba16.size());
      for (size_t i = 0; i < image.rgba16.size(); ++i) eight.rgba[i] = EightBitOf(image.rgba16[i]);
      if (options.rounded != nullptr) *options.rounded = true;
      return WriteImage(eight, options, out, error);
    }
    bool ok = false;
    switch (options.format) {
      case ImageFormat::kPng: ok = codecs::WritePng(image, options, out, error); break;
      case ImageFormat::kJpeg: ok = codecs::WriteJpeg(image, options, out, error); break;
      case ImageFormat::kTiff: ok = codecs::WriteTiff(image, options, out, error); break;
      case ImageFormat::kWebp: ok = codecs::WriteWebp(image, options, out, error); break;
    }
    // Buffered bytes may fail to reach the disk only now; without the flush a full disk could pass
    // for success.
    if (ok && std::fflush(out) != 0) {
      *error = std::string("cannot write the picture: ") + std::strerror(errno);
      return false;
    }
    return ok;
  } catch (const std::bad_alloc&) {
    *error = std::string("not enough memory to encode the picture as ") + FormatName(options.format);
    return false;
  }
}

bool CommitImage(const Image& image, const EncodeOptions& options, OutputFile* out, std::string* error) {
  std::FILE* stream = out->Stream(error);
  if (stream == nullptr) return false;
  if (!WriteImage(image, options, stream, error)) {
    // The encoders do not know the output's name, nor always the reason.
    const std::string shown = DisplayName(out->path(), true);
    const std::string generic = "cannot write the picture: ";
    // A failed write hands only its reason to WriteFailure, without the general opening. Other
    // errors keep their text and get the output's name in front. Neither path reaches Commit,
    // which is called only after a complete encode.
    if (error->compare(0, generic.size(), generic) == 0)
      *error = "cannot write " + shown + ": " + out->WriteFailure(error->substr(generic.size()));
    else *error = shown + ": " + *error;
    return false;
  }
  return out->Commit(error);
}

}  // namespace velune::tools
