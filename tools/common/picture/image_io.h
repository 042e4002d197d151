// Reading and writing the pictures that velune-fx hands to the filters: PNG,
// JPEG, TIFF and WebP through their codec libraries, at 8 or 16 bits, grey
// or colour, with or without alpha, with the pictures' ICC profile, EXIF and
// XMP carried along.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>
#include <condition_variable>
#include <mutex>


namespace velune::tools {

enum class ImageFormat { kPng, kJpeg, kTiff, kWebp };

// "png", "jpg"/"jpeg", "tif"/"tiff", "webp", in any case.
bool FormatFromName(const std::string& name, ImageFormat* format);
// From the path's extension (the text after the last dot of the last path
// component); false when there is none or it names no supported format.
bool FormatFromExtension(const std::string& path, ImageFormat* format);
// "png", "jpeg", "tiff" or "webp".
const char* FormatName(ImageFormat format);

// What a picture carries besides its pixels, as the file held it: the ICC
// profile, the EXIF block (TIFF-structured, starting with the byte order
// mark "II" or "MM") and the XMP packet.
struct Metadata {
  std::vector<uint8_t> icc;
  std::vector<uint8_t> exif;
  std::string xmp;
};

struct Image {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> rgba;  // width * height * 4 bytes, R G B A, row after row
  Metadata metadata;
  ImageFormat format = ImageFormat::kPng;  // what ReadImage read it from
  // The channels the file held, colour or grey, with or without alpha: what
  // the writers write (RGBA unless a reader says otherwise), widened by
  // SettleLayout to what the pixels need.
  bool colour = true;
  bool alpha = true;
  // A 16-bit picture's samples, width * height * 4, R G B A, row after row;
  // empty for an 8-bit picture. rgba then holds their 8-bit values
  // (EightBitOf) or is empty. PNG and TIFF write these; JPEG and WebP their
  // 8-bit values (EncodeOptions::rounded).
  std::vector<uint16_t> rgba16;
};

// colour set where a pixel is not grey or the ICC profile is of RGB, alpha
// where a pixel is not opaque, so that a grey or opaque picture's light is
// written whole. A grey profile of a picture made colour is dropped (and
// named in *dropped, when given).
void SettleLayout(Image* image, std::vector<std::string>* dropped = nullptr);
// image->rgba made from image->rgba16 (EightBitOf); false when the memory
// cannot be had.
bool FillEightBit(Image* image);

// The largest picture the tools accept, in pixels: 2^28 pixels are 2^30
// bytes of RGBA. The size is checked from the file's header before anything
// is decoded.
constexpr uint64_t kMaxPixels = uint64_t{1} << 28;

// The zlib level PNG is written with unless told otherwise.
constexpr int kDefaultPngCompression = 1;

// Reads one picture from the stream (a file or standard input), the format
// known from its first bytes. Every picture comes as 8-bit RGBA (grey as
// R = G = B, palette entries looked up, opaque without alpha), a 16-bit PNG
// or TIFF also as its 16-bit samples (rgba16), and colour and alpha say
// which channels the file held. Memory stays bounded by the picture's size: a stream that is no
// picture fails at its first bytes, and compressed data that would unpack
// beyond the picture is an error. name is only for messages. On failure
// returns false and a one-line reason in *error; *video, when given, tells
// whether the stream's first bytes are those of a video file (MP4,
// QuickTime, Matroska, WebM, AVI, ...), which a tool may point elsewhere.
bool ReadImage(std::FILE* in, const std::string& name, Image* image, std::string* error, bool* video = nullptr);

// The kind of video file whose first bytes head holds ("MP4", "Matroska or
// WebM"), null when they are none's.
const char* VideoContainer(const uint8_t* head, size_t size);

// Whether the path's extension is one of a video file's ("mp4", "mkv",
// "mov", ...), in any case.
bool IsVideoExtension(const std::string& path);

// What a run may hold in pictures at once, in bytes. Take waits until the
// pictures under way leave room for bytes more, and is false at once with a
// reason when bytes alone exceed the whole budget.
class MemoryBudget {
 public:
  explicit MemoryBudget(uint64_t bytes) : total_(bytes) {}
  bool Take(uint64_t bytes, const std::string& name, std::string* error);
  void Give(uint64_t bytes);
  uint64_t total() const { return total_; }

 private:
  uint64_t total_;
  uint64_t taken_ = 0;
  std::mutex mutex_;
  std::condition_variable freed_;
};

// The memory a run may use: three quarters of the smaller of the machine's
// memory and the process's address-space limit (ulimit -v).
uint64_t DefaultMemoryBudget();

// What one picture of width x height pixels holds while it is read, rendered
// and written: its pixels, the rendered copy and the encoder's output.
constexpr uint64_t PictureMemory(uint64_t width, uint64_t height) { return width * height * 4 * 3; }

// While a budget is set on the calling thread, every picture read there
// takes its PictureMemory from it before its buffer is allocated (and adds
// it to *taken, which the caller gives back when the picture is done).
void SetReadBudget(MemoryBudget* budget, uint64_t* taken);

struct EncodeOptions {
  ImageFormat format = ImageFormat::kPng;
  int quality = 92;                           // JPEG and WebP, 1 to 100
  int compression = kDefaultPngCompression;  // PNG's zlib level, 0 to 9
  bool strip = false;                         // leave the metadata out
  int32_t threads = 0;                        // PNG's deflate threads, 0: all cores
  // When set, what of the metadata the format could not hold (one phrase
  // each, "the EXIF block (70000 bytes, a JPEG holds 65527)").
  std::vector<std::string>* dropped = nullptr;
  // When set, made true when a 16-bit picture went to a format of 8 bits.
  bool* rounded = nullptr;
};

// Encodes the picture to the stream the caller opened (a temporary file, a
// device or standard output). The bytes do not depend on options.threads.
// On failure returns false and a one-line reason in *error; what becomes of
// the stream's file is the caller's choice.
bool WriteImage(const Image& image, const EncodeOptions& options, std::FILE* out, std::string* error);

class OutputFile;
// Encodes the picture to an opened output and commits it; the reason of a
// failure names the output ("cannot write OUT: No space left on device").
bool CommitImage(const Image& image, const EncodeOptions& options, OutputFile* out, std::string* error);


}  // namespace velune::tools
