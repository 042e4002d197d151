// TIFF reading and writing through libtiff, on memory buffers: a TIFF's
// directory may lie anywhere in the file, so the file is taken in whole
// (up to the largest picture's uncompressed size), and written whole before
// it goes to the stream (which may be a pipe). 8-bit RGB and RGBA pictures
// in strips are read row by row into the RGBA buffer, keeping unassociated
// alpha as it is; every other kind goes through libtiff's RGBA conversion.
// The ICC profile and the XMP packet travel in their tags; EXIF, which TIFF
// keeps as a directory of its own, is not carried.
#include <sys/stat.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include <tiffio.h>

#include "tools/common/codecs.h"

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
int NoMap(thandle_t, void**, toff_t*) { return 0; }
void NoUnmap(thandle_t, void*, toff_t) {}

int KeepError(TIFF*, void* user, const char* module, const char* format, va_list args) {
  auto* m = static_cast<Memory*>(user);
  if (m->error.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    // libtiff starts most messages with the file's name, which the caller
    // adds itself.
    const std::string prefix = m->name + ": ";
    m->error = std::strncmp(text, prefix.c_str(), prefix.size()) == 0 ? text + prefix.size() : text;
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
                                &MemorySize, &NoMap, &NoUnmap, options.get()),
              &TIFFClose);
}

bool ReadRows(TIFF* tif, uint16_t channels, Image* image) {
  const size_t width = static_cast<size_t>(image->width);
  std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize64(tif)));
  if (row.size() < width * channels) return false;
  for (int32_t y = 0; y < image->height; ++y) {
    uint8_t* out = image->rgba.data() + static_cast<size_t>(y) * width * 4;
    if (TIFFReadScanline(tif, row.data(), static_cast<uint32_t>(y), 0) < 0) return false;
    for (size_t x = 0; x < width; ++x) {
      const uint8_t* p = row.data() + x * channels;
      out[4 * x] = p[0];
      out[4 * x + 1] = p[1];
      out[4 * x + 2] = p[2];
      out[4 * x + 3] = channels == 4 ? p[3] : 255;
    }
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
    ReserveLarge(&memory.bytes, static_cast<size_t>(info.st_size));
  }
  uint8_t buffer[65536];
  for (;;) {
    const size_t got = in.Read(buffer, sizeof buffer);
    if (got == 0) break;
    if (memory.bytes.size() + got > kFileLimit) {
      *error = in.Problem("the file is larger than the largest picture accepted");
      return false;
    }
    memory.bytes.insert(memory.bytes.end(), buffer, buffer + got);
  }
  if (in.error()) {
    *error = in.Problem("");
    return false;
  }
  Tiff tif = Open(&memory, in.name(), "rm");
  const auto problem = [&](const std::string& what) {
    *error = in.Problem(memory.error.empty() ? what : memory.error);
    return false;
  };
  if (!tif) return problem("a damaged TIFF header");
  uint32_t width = 0;
  uint32_t height = 0;
  if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height))
    return problem("no picture size");
  if (!AllocateRgba(in.name(), image, width, height, 0, error)) return false;
  uint16_t bits = 0, channels = 0, planar = PLANARCONFIG_CONTIG, photometric = 0, extraCount = 0;
  uint16_t* extra = nullptr;
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &channels);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
  TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric);
  const bool rows = bits == 8 && planar == PLANARCONFIG_CONTIG && photometric == PHOTOMETRIC_RGB &&
                    !TIFFIsTiled(tif.get()) &&
                    (channels == 3 || (channels == 4 && extraCount == 1 && extra[0] != EXTRASAMPLE_ASSOCALPHA));
  if (rows) {
    if (!ReadRows(tif.get(), channels, image)) return problem("damaged image data");
  } else {
    auto* raster = reinterpret_cast<uint32_t*>(image->rgba.data());
    if (!TIFFReadRGBAImageOriented(tif.get(), width, height, raster, ORIENTATION_TOPLEFT, 1))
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
  return true;
}

bool WriteTiff(const Image& image, const EncodeOptions& options, std::FILE* out, std::string* error) {
  if (options.compression < 0 || options.compression > 9) {
    *error = "the compression level must be 0 to 9";
    return false;
  }
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  Memory memory;
  {
    Tiff tif = Open(&memory, "output", "w");
    if (!tif) {
      *error = "cannot set up the TIFF encoder";
      return false;
    }
    TIFF* t = tif.get();
    const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    const size_t rowBytes = size_t{4} * static_cast<size_t>(image.width);
    const uint32_t rowsPerStrip = static_cast<uint32_t>(std::max<size_t>(1, (size_t{256} << 10) / rowBytes));
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(image.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(image.height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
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
    // The predictor works in place, so each strip is copied first.
    std::vector<uint8_t> strip;
    for (uint32_t y = 0, s = 0; y < static_cast<uint32_t>(image.height); y += rowsPerStrip, ++s) {
      const uint32_t rows = std::min(rowsPerStrip, static_cast<uint32_t>(image.height) - y);
      const uint8_t* start = image.rgba.data() + size_t{y} * rowBytes;
      strip.assign(start, start + size_t{rows} * rowBytes);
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
  return WriteAll(out, memory.bytes.data(), memory.bytes.size(), error);
}

}  // namespace velune::tools::codecs
