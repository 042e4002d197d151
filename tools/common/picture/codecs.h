// The per-format readers and writers behind ReadImage and WriteImage, and
// the input stream they share: the bytes ReadImage looked at to recognise
// the format, then the rest of the file or pipe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tools/common/picture/image_io.h"

namespace velune::tools::codecs {

class InputBytes {
 public:
  InputBytes(std::FILE* file, std::string name) : file_(file), name_(std::move(name)) {}
  const std::string& name() const { return name_; }
  std::FILE* file() const { return file_; }
  // Reads up to size bytes; fewer only at the end of the stream (or on a
  // read error, which error() then tells).
  size_t Read(void* buffer, size_t size);
  // Exactly size bytes, or false.
  bool ReadExactly(void* buffer, size_t size) { return Read(buffer, size) == size; }
  // Looks at the first size bytes without consuming them (only before any
  // Read): they are served again by Read. Returns how many there are.
  size_t Peek(size_t size, const uint8_t** bytes);
  // Bytes served so far.
  uint64_t position() const { return position_; }
  bool error() const { return std::ferror(file_) != 0; }
  // "cannot read NAME: REASON" when the stream failed, else "NAME: what".
  std::string Problem(const std::string& what) const;

 private:
  std::FILE* file_;
  std::string name_;
  std::vector<uint8_t> prefix_;
  size_t prefixUsed_ = 0;
  uint64_t position_ = 0;
};

// Reserves size bytes for a large buffer (without touching them).
void ReserveLarge(std::vector<uint8_t>* buffer, size_t size);

// Bytes that arrive a piece at a time up to a size known only at their end
// (a pipe), held in pieces: a vector that grows holds its old and its new
// buffer at once, twice the bytes, where the pieces are joined once and
// each is let go as soon as it is copied, so that the memory stays within
// the bytes and one piece.
class PieceBuffer {
 public:
  // start: the first bytes; its spare capacity is filled before a piece is
  // taken, and when it holds everything, Join gives it back as it is.
  explicit PieceBuffer(std::vector<uint8_t> start = {}) : start_(std::move(start)), size_(start_.size()) {}
  uint64_t size() const { return size_; }
  // Room for size bytes in all before the first piece (ReserveLarge).
  void Reserve(uint64_t size);
  // How many bytes Extend takes without a new piece.
  size_t Spare() const;
  // The buffer made n bytes longer (n at most 64 MiB); the bytes, at the
  // returned place, are the caller's to fill. Drop(n) takes back the last
  // n bytes of the last Extend.
  uint8_t* Extend(size_t n);
  void Drop(size_t n);
  // All the bytes in one vector; the buffer is empty afterwards.
  std::vector<uint8_t> Join();

 private:
  struct Piece {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size;
    size_t used;
  };
  std::vector<uint8_t> start_;
  std::vector<Piece> pieces_;
  uint64_t size_;
};

// The rest of the stream appended to buffer, at most `most` bytes in all
// (what the buffer held before counted): kTooLong as soon as there are
// more, kFailed when the stream fails (in.Problem("") tells why). A regular
// file is read into room of its size, with no piece and no copy.
enum class ReadResult { kDone, kTooLong, kFailed };
ReadResult ReadRest(InputBytes& in, uint64_t most, PieceBuffer* buffer);

// The picture's RGBA buffer for width x height pixels and extra bytes of
// room behind it; false and a reason when it is too large or memory is short.

bool CheckedSize(const std::string& name, uint64_t width, uint64_t height, std::string* error);
bool AllocateRgba(const std::string& name, Image* image, uint32_t width, uint32_t height, size_t extra,
                  std::string* error);

// What a writer writes of a picture: 1 to 4 channels (grey, grey + alpha,
// RGB, RGBA, from Image::colour and alpha) of 8 or 16 bits (16 where the
// picture has rgba16).
struct WriteLayout {
  int channels;
  int bits;
};
WriteLayout LayoutOf(const Image& image);
// Row y in that layout into out (width x channels x bits / 8 bytes): grey
// the red channel; 16-bit samples big-endian when big, else in the
// machine's order.
void PackRow(const Image& image, const WriteLayout& layout, uint32_t y, bool big, uint8_t* out);

bool ReadPng(InputBytes& in, Image* image, std::string* error);
bool ReadJpeg(InputBytes& in, Image* image, std::string* error);
bool ReadTiff(InputBytes& in, Image* image, std::string* error);
bool ReadWebp(InputBytes& in, Image* image, std::string* error);

bool WritePng(const Image& image, const EncodeOptions& options, std::FILE* out, std::string* error);
bool WriteJpeg(const Image& image, const EncodeOptions& options, std::FILE* out, std::string* error);
bool WriteTiff(const Image& image, const EncodeOptions& options, std::FILE* out, std::string* error);
bool WriteWebp(const Image& image, const EncodeOptions& options, std::FILE* out, std::string* error);

// An XMP packet too large for one JPEG marker segment as the standard part
// (at most `most` bytes, what fits and the note naming the extended part)
// and the extended part with its GUID; extended is empty when the packet fits
// once its padding is gone. False when not even the note fits.
struct SplitPacket {
  std::string standard;
  std::string extended;
  std::string guid;
};
bool SplitXmp(const std::string& xmp, size_t most, SplitPacket* out);
// The GUID the standard part's note names, or "".
std::string ExtendedGuid(const std::string& standard);
// One packet of the two parts, without the note.
std::string JoinXmp(const std::string& standard, const std::string& extended);

// fwrite of the whole span, false with a reason on a short write.
bool WriteAll(std::FILE* out, const void* data, size_t size, std::string* error);

// The XMP packet's name in PNG iTXt chunks and the signatures of the JPEG
// APP markers for EXIF, XMP and ICC profiles.
inline constexpr char kXmpKeyword[] = "XML:com.adobe.xmp";
inline constexpr char kJpegExifSignature[] = "Exif\0\0";  // 6 bytes
inline constexpr char kJpegXmpSignature[] = "http://ns.adobe.com/xap/1.0/";  // and its NUL
inline constexpr char kJpegExtendedXmpSignature[] = "http://ns.adobe.com/xmp/extension/";  // and its NUL

}  // namespace velune::tools::codecs
