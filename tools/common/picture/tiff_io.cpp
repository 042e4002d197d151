// TIFF reading and writing through libtiff, on memory buffers: a TIFF's
// directory may lie anywhere in the file, so the file is taken in whole
// (up to the largest picture's uncompressed size), and written whole before
// it goes to the stream (which may be a pipe). A file holds one picture
// (its thumbnails aside) of unsigned samples of 1 to 16 bits; other files
// are refused. 8-bit RGB and RGBA pictures
// in strips are read row by row into the RGBA buffer, keeping unassociated
// alpha as it is; every other kind goes through libtiff's RGBA conversion.
// The ICC profile and the XMP packet travel in their tags, EXIF in the
// file's own directory (its text tags) and an EXIF directory.
#include <sys/stat.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include <tiffio.h>

#include "tools/common/picture/codecs.h"

namespace velune::tools::codecs {

namespace {

// The largest file read: an uncompressed picture of the largest size, and
// room for its directories and metadata.
constexpr uint64_t kFileLimit = kMaxPixels * 4 + (uint64_t{64} << 20);

struct Memory {
  std::vector<uint8_t> bytes;
  uint64_t at = 0;
  std::string error;  // libtiff's first error message
  std::string name;   // the name libtiff was given
};

tmsize_t MemoryRead(thandle_t h, void* buffer, tmsize_t size) {
  auto* m = static_cast<Memory*>(h);
  const uint64_t left = m->at < m->bytes.size() ? m->bytes.size() - m->at : 0;
  const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(size), left);
  std::memcpy(buffer, m->bytes.data() + m->at, static_cast<size_t>(n));
  m->at += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t MemoryWrite(thandle_t h, void* buffer, tmsize_t size) {
  auto* m = static_cast<Memory*>(h);
  try {
    const uint64_t end = m->at + static_cast<uint64_t>(size);
    if (end > m->bytes.size()) m->bytes.resize(static_cast<size_t>(end));
  } catch (const std::bad_alloc&) {
    return -1;
  }
  std::memcpy(m->bytes.data() + m->at, buffer, static_cast<size_t>(size));
  m->at += static_cast<uint64_t>(size);
  return size;
}

toff_t MemorySeek(thandle_t h, toff_t offset, int whence) {
  auto* m = static_cast<Memory*>(h);
  const uint64_t base = whence == SEEK_CUR ? m->at : whence == SEEK_END ? m->bytes.size() : 0;
  m->at = base + offset;
  return m->at;
}

int MemoryClose(thandle_t) { return 0; }
toff_t MemorySize(thandle_t h) { return static_cast<Memory*>(h)->bytes.size(); }
// The file in memory is libtiff's map of it: its strips and tiles are read
// where they lie, with no buffer of libtiff's own. (Unmapped, libtiff reads
// an uncompressed tile into a buffer rounded up to 1 KiB, then refuses the
// tile for not filling it.)
int MapMemory(thandle_t h, void** base, toff_t* size) {
  auto* m = static_cast<Memory*>(h);
  *base = m->bytes.data();
  *size = m->bytes.size();
  return 1;
}
void NoUnmap(thandle_t, void*, toff_t) {}

int KeepError(TIFF*, void* user, const char* module, const char* format, va_list args) {
  auto* m = static_cast<Memory*>(user);
  if (m->error.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    // libtiff starts most messages with the file's name, which the caller
    // adds itself.
    const std::string prefix = m->name + ": ";
    std::string message = std::strncmp(text, prefix.c_str(), prefix.size()) == 0 ? text + prefix.size() : text;
    // Some messages run over several lines ("Tag InkNames:\n  Value 1 of
    // ..."): one line, each run of white space one blank.
    std::string line;
    for (const char c : message) {
      const bool blank = c == ' ' || c == '\n' || c == '\r' || c == '\t';
      if (!blank) line += c;
      else if (!line.empty() && line.back() != ' ') line += ' ';
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    m->error = line.empty() ? "damaged TIFF" : line;
    static_cast<void>(module);
  }
  return 1;
}

int IgnoreWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

using Tiff = std::unique_ptr<TIFF, void (*)(TIFF*)>;

Tiff Open(Memory* memory, const std::string& name, const char* mode) {
  memory->name = name;
  std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(), &TIFFOpenOptionsFree);
  if (!options) return Tiff(nullptr, &TIFFClose);
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), &KeepError, memory);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), &IgnoreWarning, memory);
  return Tiff(TIFFClientOpenExt(name.c_str(), mode, memory, &MemoryRead, &MemoryWrite, &MemorySeek, &MemoryClose,
                                &MemorySize, &MapMemory, &NoUnmap, options.get()),
              &TIFFClose);
}

// The rows of a plain picture (contiguous strips of grey, grey + alpha, RGB
// or RGBA samples of T) into image's RGBA, of bytes or (16 bits) rgba16.
template <typename T>
bool ReadRows(TIFF* tif, uint16_t channels, bool colour, Image* image) {
  const size_t width = static_cast<size_t>(image->width);
  std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize64(tif)));
  if (row.size() < width * channels * sizeof(T)) return false;
  std::vector<T> samples(width * channels);
  const bool alpha = channels == (colour ? 4 : 2);
  for (int32_t y = 0; y < image->height; ++y) {
    const size_t first = static_cast<size_t>(y) * width * 4;
    T* out;
    if constexpr (sizeof(T) == 1) out = image->rgba.data() + first;
    else out = image->rgba16.data() + first;
    if (TIFFReadScanline(tif, row.data(), static_cast<uint32_t>(y), 0) < 0) return false;
    std::memcpy(samples.data(), row.data(), samples.size() * sizeof(T));
    for (size_t x = 0; x < width; ++x) {
      const T* p = samples.data() + x * channels;
      out[4 * x] = p[0];
      out[4 * x + 1] = colour ? p[1] : p[0];
      out[4 * x + 2] = colour ? p[2] : p[0];
      out[4 * x + 3] = alpha ? p[channels - 1] : static_cast<T>(~T{0});
    }
  }
  return true;
}

// EXIF between TIFF files and EXIF blocks. An EXIF block is itself a small
// TIFF structure: its first directory holds a few text tags (the same tags
// in a TIFF file's own directory) and the offset of the EXIF directory. The
// EXIF directory and the interoperability directory within it are copied
// with their values, offsets rebased; both sides keep the byte order of the
// EXIF block (a TIFF is written in it).
constexpr uint16_t kExifIfdTag = 34665;
constexpr uint16_t kInteropIfdTag = 40965;
constexpr uint16_t kGpsIfdTag = 34853;
constexpr uint16_t kOrientationTag = 274;
// ImageDescription, Make, Model, Software, DateTime, Artist, Copyright.
constexpr uint16_t kTextTags[] = {270, 271, 272, 305, 306, 315, 33432};

uint16_t Get16(const uint8_t* p, bool big) {
  return static_cast<uint16_t>(big ? (p[0] << 8) | p[1] : (p[1] << 8) | p[0]);
}
uint32_t Get32(const uint8_t* p, bool big) {
  return big ? (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]
             : (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}
void Put16(uint8_t* p, uint16_t v, bool big) {
  p[big ? 0 : 1] = static_cast<uint8_t>(v >> 8);
  p[big ? 1 : 0] = static_cast<uint8_t>(v);
}
void Put32(uint8_t* p, uint32_t v, bool big) {
  for (int i = 0; i < 4; ++i) p[big ? 3 - i : i] = static_cast<uint8_t>(v >> (8 * i));
}

size_t TypeSize(uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
  }
}

// Appends the directory at src[offset] and its values to out, whose offsets
// count from out's start; returns where it went, or 0 when it is damaged.
uint32_t CopyIfd(const std::vector<uint8_t>& src, uint64_t offset, bool big, std::vector<uint8_t>* out, int depth) {
  if (offset + 2 > src.size()) return 0;
  const size_t count = Get16(&src[offset], big);
  if (count == 0 || count > 1000 || offset + 2 + 12 * count + 4 > src.size() || out->size() > 0xfffffff0u) return 0;
  const size_t at = out->size() + (out->size() & 1);
  out->resize(at + 2 + 12 * count + 4, 0);
  Put16(&(*out)[at], static_cast<uint16_t>(count), big);
  for (size_t i = 0; i < count; ++i) {
    const size_t entry = static_cast<size_t>(offset) + 2 + 12 * i;
    const size_t to = at + 2 + 12 * i;
    std::memcpy(&(*out)[to], &src[entry], 12);
    const uint16_t tag = Get16(&src[entry], big);
    const uint64_t bytes = uint64_t{TypeSize(Get16(&src[entry + 2], big))} * Get32(&src[entry + 4], big);
    const uint32_t value = Get32(&src[entry + 8], big);
    uint32_t moved = value;
    if (tag == kInteropIfdTag && depth == 0) {
      moved = CopyIfd(src, value, big, out, depth + 1);
    } else if (bytes > 4) {
      if (bytes > src.size() || value + bytes > src.size()) return 0;
      const size_t data = out->size() + (out->size() & 1);
      out->resize(data);
      out->insert(out->end(), src.begin() + value, src.begin() + static_cast<std::ptrdiff_t>(value + bytes));
      moved = static_cast<uint32_t>(data);
    }
    if (moved == 0 && value != 0) return 0;
    Put32(&(*out)[to + 8], moved, big);
  }
  return static_cast<uint32_t>(at);
}

// The EXIF block of a TIFF file (in memory), empty when it has none: the
// text tags and the Orientation of the file's own directory, its EXIF
// directory and its GPS directory.
std::vector<uint8_t> ExifOfTiff(TIFF* tif, const std::vector<uint8_t>& file) {
  if (file.size() < 8 || Get16(&file[2], file[0] == 'M') != 42) return {};
  const bool big = file[0] == 'M';
  uint64_t exifOffset = 0;
  uint64_t gpsOffset = 0;
  uint16_t orientation = 0;
  const bool hasExif = TIFFGetField(tif, TIFFTAG_EXIFIFD, &exifOffset) != 0;
  const bool hasGps = TIFFGetField(tif, TIFFTAG_GPSIFD, &gpsOffset) != 0;
  const bool hasOrientation = TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation) != 0;
  std::vector<std::pair<uint16_t, std::string>> texts;
  for (uint16_t tag : kTextTags) {
    char* text = nullptr;
    if (TIFFGetField(tif, tag, &text) && text != nullptr) texts.emplace_back(tag, text);
  }
  if (!hasExif && !hasGps && !hasOrientation) return {};
  // The entries in the order of their tags, as a directory keeps them.
  struct Entry {
    uint16_t tag;
    const std::string* text;  // null for the others
  };
  std::vector<Entry> entries;
  for (const auto& text : texts) entries.push_back({text.first, &text.second});
  if (hasOrientation) entries.push_back({kOrientationTag, nullptr});
  if (hasExif) entries.push_back({kExifIfdTag, nullptr});
  if (hasGps) entries.push_back({kGpsIfdTag, nullptr});
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
  std::vector<uint8_t> block(8 + 2 + 12 * entries.size() + 4, 0);
  std::memcpy(block.data(), big ? "MM\0*" : "II*\0", 4);
  Put32(&block[4], 8, big);
  Put16(&block[8], static_cast<uint16_t>(entries.size()), big);
  for (size_t i = 0; i < entries.size(); ++i) {
    const size_t e = 10 + 12 * i;
    const uint16_t tag = entries[i].tag;
    Put16(&block[e], tag, big);
    if (entries[i].text != nullptr) {
      const std::string& text = *entries[i].text;
      Put16(&block[e + 2], 2, big);
      Put32(&block[e + 4], static_cast<uint32_t>(text.size() + 1), big);
      if (text.size() < 4) {
        std::memcpy(&block[e + 8], text.c_str(), text.size() + 1);
      } else {
        Put32(&block[e + 8], static_cast<uint32_t>(block.size()), big);
        block.insert(block.end(), text.c_str(), text.c_str() + text.size() + 1);
      }
    } else if (tag == kOrientationTag) {
      Put16(&block[e + 2], 3, big);
      Put32(&block[e + 4], 1, big);
      Put16(&block[e + 8], orientation, big);
    } else {
      const uint32_t copied = CopyIfd(file, tag == kExifIfdTag ? exifOffset : gpsOffset, big, &block,
                                      tag == kExifIfdTag ? 0 : 1);
      if (copied == 0) return {};
      Put16(&block[e + 2], 4, big);
      Put32(&block[e + 4], 1, big);
      Put32(&block[e + 8], copied, big);
    }
  }
  return block;
}

// What an EXIF block's first directory holds for a TIFF file's own: the
// text tags, the Orientation (0 when there is none) and the offsets of the
// EXIF and GPS directories (0 when there are none); false when damaged.
struct ExifParts {
  std::vector<std::pair<uint16_t, std::string>> texts;
  uint16_t orientation = 0;
  uint32_t exifIfd = 0;
  uint32_t gpsIfd = 0;
};

bool ParseExif(const std::vector<uint8_t>& exif, ExifParts* parts) {
  if (exif.size() < 8 || (exif[0] != 'M' && exif[0] != 'I')) return false;
  const bool big = exif[0] == 'M';
  const uint32_t ifd = Get32(&exif[4], big);
  if (Get16(&exif[2], big) != 42 || uint64_t{ifd} + 2 > exif.size()) return false;
  const size_t count = Get16(&exif[ifd], big);
  if (uint64_t{ifd} + 2 + 12 * count > exif.size()) return false;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* e = &exif[ifd + 2 + 12 * i];
    const uint16_t tag = Get16(e, big);
    const uint32_t n = Get32(e + 4, big);
    if (tag == kExifIfdTag) parts->exifIfd = Get32(e + 8, big);
    if (tag == kGpsIfdTag) parts->gpsIfd = Get32(e + 8, big);
    if (tag == kOrientationTag && Get16(e + 2, big) == 3 && n == 1) {
      const uint16_t value = Get16(e + 8, big);
      if (value >= 1 && value <= 8) parts->orientation = value;
    }
    const bool text = std::find(std::begin(kTextTags), std::end(kTextTags), tag) != std::end(kTextTags);
    if (!text || Get16(e + 2, big) != 2 || n == 0) continue;
    const uint64_t at = n <= 4 ? static_cast<uint64_t>(e + 8 - exif.data()) : Get32(e + 8, big);
    if (at + n > exif.size()) return false;
    parts->texts.emplace_back(tag, std::string(reinterpret_cast<const char*>(&exif[at]), n - 1).c_str());
  }
  return true;
}

// A file of one picture: every directory behind the first must be a
// reduced-resolution copy of it (a thumbnail, which a rendered picture
// leaves behind), for a page would be lost in the output; nor may the
// first be such a copy (a raw camera file's preview, its picture elsewhere).
// The directories are read ahead here, then the first again; a damaged
// directory behind the first ends the count (as it ends every reader's
// walk), and libtiff's complaints about it are not the picture's.
bool OnePicture(TIFF* tif, Memory* memory, const InputBytes& in, std::string* error) {
  const auto reduced = [&] {
    uint32_t type = 0;
    return TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &type) != 0 && (type & FILETYPE_REDUCEDIMAGE) != 0;
  };
  const std::string before = memory->error;
  const bool firstReduced = reduced();
  uint64_t pages = 1;
  while (TIFFReadDirectory(tif))
    if (!reduced()) ++pages;
  // Also when no directory was read: one that fails has already let the
  // first one go.
  const bool back = TIFFSetDirectory(tif, 0) != 0;
  memory->error = before;
  if (!back) {
    *error = in.Problem("its first directory cannot be read again");
    return false;
  }
  if (pages > 1) {
    *error = in.Problem("a TIFF of " + std::to_string(pages) +
                        " pages: only single pictures are read (split it into its pages first)");
    return false;
  }
  if (firstReduced) {
    *error = in.Problem("its first image is a reduced-resolution copy (as a raw camera file's preview), not the picture");
    return false;
  }
  return true;
}

// Samples that the reader turns into 8-bit RGBA as they are meant: unsigned
// integers (or samples of no stated format, which TIFF itself
// says to read as such) of 1, 2, 4, 8 or 16 bits, of a kind libtiff's RGBA
// conversion takes; the rest is refused before the picture's buffer is
// taken, rather than read as what it is not (a signed -52 as 204).
bool SamplesRead(TIFF* tif, uint16_t bits, const InputBytes& in, std::string* error) {
  uint16_t format = SAMPLEFORMAT_UINT;
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  if (format != SAMPLEFORMAT_UINT && format != SAMPLEFORMAT_VOID) {
    const std::string kind = format == SAMPLEFORMAT_INT             ? "signed integers"
                             : format == SAMPLEFORMAT_IEEEFP        ? "floating-point numbers"
                             : format == SAMPLEFORMAT_COMPLEXINT    ? "complex integers"
                             : format == SAMPLEFORMAT_COMPLEXIEEEFP ? "complex floating-point numbers"
                                                                    : "of sample format " + std::to_string(format);
    *error = in.Problem("its samples are " + kind + ", which are not read (unsigned integers only)");
    return false;
  }
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) {
    *error = in.Problem("its samples have " + std::to_string(bits) + " bits, which are not read (1, 2, 4, 8 or 16 only)");
    return false;
  }
  char why[1024] = "";
  if (!TIFFRGBAImageOK(tif, why)) {
    *error = in.Problem(why[0] != 0 ? why : "a kind of TIFF that is not read");
    return false;
  }
  return true;
}

}  // namespace

bool ReadTiff(InputBytes& in, Image* image, std::string* error) {
  // libtiff's process-wide handlers would print; its messages come back
  // through the handle's own.
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  Memory memory;
  // A regular file says its size: one beyond the limit costs nothing, one
  // within it is read into a buffer of its size.
  struct stat info {};
  if (::fstat(::fileno(in.file()), &info) == 0 && S_ISREG(info.st_mode)) {
    if (static_cast<uint64_t>(info.st_size) > kFileLimit) {
      *error = in.Problem("the file is larger than the largest picture accepted");
      return false;
    }
  }
  // The first directory's place, from the header: one inside the header
  // (a file of zeros behind "II*") is refused before the file is read.
  {
    const uint8_t* head = nullptr;
    if (in.Peek(8, &head) == 8 && (head[0] == 'I' || head[0] == 'M') && Get16(head + 2, head[0] == 'M') == 42 &&
        Get32(head + 4, head[0] == 'M') < 8) {
      *error = in.Problem("a damaged TIFF header (its first directory would lie inside the header)");
      return false;
    }
  }
  {
    // A pipe that never ends is refused at the limit, holding no more.
    PieceBuffer file;
    const ReadResult read = ReadRest(in, kFileLimit, &file);
    if (read != ReadResult::kDone) {
      *error = in.Problem(read == ReadResult::kFailed ? "" : "the file is larger than the largest picture accepted");
      return false;
    }
    memory.bytes = file.Join();
  }
  Tiff tif = Open(&memory, in.name(), "r");
  const auto problem = [&](const std::string& what) {
    *error = in.Problem(memory.error.empty() ? what : memory.error);
    return false;
  };
  if (!tif) return problem("a damaged TIFF header");
  if (!OnePicture(tif.get(), &memory, in, error)) return false;
  uint32_t width = 0;
  uint32_t height = 0;
  if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height))
    return problem("no picture size");
  if (!CheckedSize(in.name(), width, height, error)) return false;
  uint16_t bits = 0, channels = 0, planar = PLANARCONFIG_CONTIG, photometric = 0, extraCount = 0;
  uint16_t compression = COMPRESSION_NONE;
  uint16_t* extra = nullptr;
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &channels);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_COMPRESSION, &compression);
  if (!SamplesRead(tif.get(), bits, in, error)) return false;
  // The image data inside the file must be able to fill the picture before
  // its buffer is taken: all of it when stored uncompressed, a 64th with
  // PackBits (128 bytes from 2), a 1500th with deflate or LZW (beyond what
  // they reach on the plainest picture), a 4096th with the others (the
  // fax codings pack a blank row into a few bits, so theirs is no bound).
  {
    const uint64_t stored = (uint64_t{width} * height * std::max<uint16_t>(channels, 1) * std::max<uint16_t>(bits, 1) + 7) / 8;
    uint64_t* counts = nullptr;
    uint64_t* offsets = nullptr;
    const bool tiled = TIFFIsTiled(tif.get()) != 0;
    const uint32_t pieces = tiled ? TIFFNumberOfTiles(tif.get()) : TIFFNumberOfStrips(tif.get());
    uint64_t inside = 0;
    if (TIFFGetField(tif.get(), tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts) &&
        TIFFGetField(tif.get(), tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &offsets) && counts != nullptr &&
        offsets != nullptr) {
      const uint64_t size = memory.bytes.size();
      for (uint32_t i = 0; i < pieces; ++i)
        if (offsets[i] < size) inside += std::min(counts[i], size - offsets[i]);
    }
    const uint64_t ratio = compression == COMPRESSION_NONE       ? 1
                           : compression == COMPRESSION_PACKBITS ? 64
                           : (compression == COMPRESSION_LZW || compression == COMPRESSION_ADOBE_DEFLATE ||
                              compression == COMPRESSION_DEFLATE)
                               ? 1500
                               : 4096;
    const uint64_t needed = stored / ratio;
    if (inside < needed || inside == 0) {
      *error = in.Problem("its image data is far too short for a " + std::to_string(width) + "x" +
                          std::to_string(height) + " picture");
      return false;
    }
  }
  if (!AllocateRgba(in.name(), image, width, height, 0, error)) return false;
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
  TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric);
  // The channels the file holds.
  image->colour = photometric != PHOTOMETRIC_MINISBLACK && photometric != PHOTOMETRIC_MINISWHITE;
  image->alpha = extraCount > 0;
  const bool unassociated = extraCount == 1 && extra[0] != EXTRASAMPLE_ASSOCALPHA;
  const bool rgb = photometric == PHOTOMETRIC_RGB && (channels == 3 || (channels == 4 && unassociated));
  const bool grey = photometric == PHOTOMETRIC_MINISBLACK && (channels == 1 || (channels == 2 && unassociated));
  const bool rows = (bits == 8 || bits == 16) && planar == PLANARCONFIG_CONTIG && !TIFFIsTiled(tif.get()) &&
                    (rgb || grey);
  if (rows && bits == 16) {
    // Every bit: the 16-bit samples, and their 8-bit values beside them.
    try {
      image->rgba16.resize(image->rgba.size());
    } catch (const std::bad_alloc&) {
      *error = "not enough memory for " + in.name() + "'s 16-bit samples";
      return false;
    }
    if (!ReadRows<uint16_t>(tif.get(), channels, rgb, image) || !FillEightBit(image)) {
      image->rgba16 = {};
      return problem("damaged image data");
    }
  } else if (rows) {
    if (!ReadRows<uint8_t>(tif.get(), channels, rgb, image)) return problem("damaged image data");
  } else {
    auto* raster = reinterpret_cast<uint32_t*>(image->rgba.data());
    // The rows in the order they are stored, as on the row path: the
    // Orientation tag travels with the picture and says how to show it.
    uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ORIENTATION, &orientation);
    if (orientation < ORIENTATION_TOPLEFT || orientation > ORIENTATION_LEFTBOT) orientation = ORIENTATION_TOPLEFT;
    if (!TIFFReadRGBAImageOriented(tif.get(), width, height, raster, orientation, 1))
      return problem("image data that cannot be read");
    for (size_t i = 0; i < size_t{width} * height; ++i) {
      const uint32_t v = raster[i];
      uint8_t* p = image->rgba.data() + 4 * i;
      p[0] = static_cast<uint8_t>(TIFFGetR(v));
      p[1] = static_cast<uint8_t>(TIFFGetG(v));
      p[2] = static_cast<uint8_t>(TIFFGetB(v));
      p[3] = static_cast<uint8_t>(TIFFGetA(v));
    }
  }
  if (!memory.error.empty()) return problem("");
  uint32_t size = 0;
  void* data = nullptr;
  if (TIFFGetField(tif.get(), TIFFTAG_ICCPROFILE, &size, &data) && data != nullptr)
    image->metadata.icc.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
  if (TIFFGetField(tif.get(), TIFFTAG_XMLPACKET, &size, &data) && data != nullptr)
    image->metadata.xmp.assign(static_cast<char*>(data), size);
  image->metadata.exif = ExifOfTiff(tif.get(), memory.bytes);
  return true;
}

bool WriteTiff(const Image& image, const EncodeOptions& options, std::FILE* out, std::string* error) {
  if (options.compression < 0 || options.compression > 9) {
    *error = "the compression level must be 0 to 9";
    return false;
  }
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  // With EXIF the file takes the EXIF block's byte order, so that its
  // directory is copied as it is.
  ExifParts parts;
  const std::vector<uint8_t>& exif = image.metadata.exif;
  const bool withExif = !options.strip && ParseExif(exif, &parts);
  const bool big = withExif && exif[0] == 'M';
  Memory memory;
  {
    Tiff tif = Open(&memory, "output", big ? "wb" : "wl");
    if (!tif) {
      *error = "cannot set up the TIFF encoder";
      return false;
    }
    TIFF* t = tif.get();
    const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    const WriteLayout layout = LayoutOf(image);
    const size_t rowBytes = static_cast<size_t>(layout.channels * layout.bits / 8) * static_cast<size_t>(image.width);
    const uint32_t rowsPerStrip = static_cast<uint32_t>(std::max<size_t>(1, (size_t{256} << 10) / rowBytes));
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(image.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(image.height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, layout.bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, layout.channels);
    if (image.alpha) TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, image.colour ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    if (options.compression > 0) {
      TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
      TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
      TIFFSetField(t, TIFFTAG_ZIPQUALITY, options.compression);
    } else {
      TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    }
    const Metadata& m = image.metadata;
    if (!options.strip && !m.icc.empty())
      TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(m.icc.size()), m.icc.data());
    if (!options.strip && !m.xmp.empty())
      TIFFSetField(t, TIFFTAG_XMLPACKET, static_cast<uint32_t>(m.xmp.size()), m.xmp.data());
    for (const auto& text : parts.texts) TIFFSetField(t, text.first, text.second.c_str());
    if (parts.orientation != 0) TIFFSetField(t, TIFFTAG_ORIENTATION, parts.orientation);
    // The EXIF and GPS directories go behind everything libtiff writes;
    // their offsets are filled in then.
    if (parts.exifIfd != 0) TIFFSetField(t, TIFFTAG_EXIFIFD, uint64_t{0});
    if (parts.gpsIfd != 0) TIFFSetField(t, TIFFTAG_GPSIFD, uint64_t{0});
    // The predictor works in place, so each strip is copied first.
    std::vector<uint8_t> strip;
    for (uint32_t y = 0, s = 0; y < static_cast<uint32_t>(image.height); y += rowsPerStrip, ++s) {
      const uint32_t rows = std::min(rowsPerStrip, static_cast<uint32_t>(image.height) - y);
      strip.resize(size_t{rows} * rowBytes);
      for (uint32_t r = 0; r < rows; ++r) PackRow(image, layout, y + r, false, strip.data() + r * rowBytes);
      if (TIFFWriteEncodedStrip(t, s, strip.data(), static_cast<tmsize_t>(strip.size())) < 0) {
        *error = "cannot encode the picture as TIFF: " + memory.error;
        return false;
      }
    }
    if (!TIFFWriteDirectory(t)) {
      *error = "cannot encode the picture as TIFF: " + memory.error;
      return false;
    }
  }
  if (!memory.error.empty()) {
    *error = "cannot encode the picture as TIFF: " + memory.error;
    return false;
  }
  for (const uint16_t tag : {kExifIfdTag, kGpsIfdTag}) {
    const uint32_t from = tag == kExifIfdTag ? parts.exifIfd : parts.gpsIfd;
    if (from == 0) continue;
    std::vector<uint8_t>& file = memory.bytes;
    const uint32_t ifd = Get32(&file[4], big);
    const uint32_t copied = CopyIfd(exif, from, big, &file, tag == kExifIfdTag ? 0 : 1);
    const size_t count = Get16(&file[ifd], big);
    for (size_t i = 0; i < count && copied != 0; ++i) {
      uint8_t* e = &file[ifd + 2 + 12 * i];
      if (Get16(e, big) == tag) Put32(e + 8, copied, big);
    }
  }
  return WriteAll(out, memory.bytes.data(), memory.bytes.size(), error);
}

}  // namespace velune::tools::codecs
