/*
 * Turns image files into pixels in memory and back through the stb libraries, and maps names and
 * extensions to formats. ReadImage and WriteImage work on an open stream and keep the decoder's R,
 * G, B, A bytes, while ReadPng, EncodePng and WritePng handle PNG with blue and red swapped on the
 * way in and out. Both readers hold the picture's size against kMaxPixels before decoding. The
 * compression level is a global of the stb writer that both encoders set and restore, so two
 * encodes must not overlap.
 */
#include "tools/common/image_io.h"

#include <cctype>
#include <climits>
#include <cstring>
#include <new>
#include <utility>

#include <stb_image.h>
#include <stb_image_write.h>

#include "tools/common/file_ops.h"

namespace velune::tools {

namespace {

constexpr unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// Callback for the stb writer: context is the byte vector that grows by each block handed over.
void AppendBytes(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<unsigned char>*>(context);
  const auto* bytes = static_cast<const unsigned char*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

uint32_t BigEndian32(const unsigned char* p) {
  // Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would
  // overflow a signed int. The bytes 00 00 02 80 give 640.
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

std::string TooLarge(const std::string& path, uint64_t width, uint64_t height) {
  return path + " is too large: " + std::to_string(width) + "x" + std::to_string(height) + " pixels, at most " +
         std::to_string(kMaxPixels) + " are accepted";
}

}  // namespace

bool FormatFromName(const std::string& name, ImageFormat* format) {
  std::string lower;
  // tolower is undefined for negative values, which a plain char above 0x7f can be, hence the
  // cast.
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
  // A dot before the last separator belongs to a directory: "a.b/c" has no extension, while
  // "a.b/c.JPG" yields "JPG" and so kJpeg.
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
  // Reached only by a value that is none of the enumerators.
  return "png";
}

// Interim: PNG only, read whole.
bool ReadImage(std::FILE* in, const std::string& name, Image* image, std::string* error) {
  std::vector<unsigned char> file;
  unsigned char buffer[65536];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) file.insert(file.end(), buffer, buffer + got);
  int width = 0;
  int height = 0;
  int channels = 0;
  // The length test comes first because stb takes the length as an int; the product is formed in
  // 64 bits so that it cannot wrap.
  if (file.size() > static_cast<size_t>(INT_MAX) ||
      stbi_info_from_memory(file.data(), static_cast<int>(file.size()), &width, &height, &channels) == 0 ||
      static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > kMaxPixels) {
    *error = "cannot read " + name;
    return false;
  }
  // The final 4 asks for four bytes per pixel whatever the file holds; channels receives the
  // file's own count.
  stbi_uc* rgba = stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &width, &height, &channels, 4);
  if (rgba == nullptr) {
    *error = "cannot decode " + name;
    return false;
  }
  image->width = width;
  image->height = height;
  image->rgba.assign(rgba, rgba + static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  stbi_image_free(rgba);
  return true;
}

// Interim: PNG only.
bool WriteImage(const Image& image, const EncodeOptions& options, std::FILE* out, std::string* error) {
  std::vector<unsigned char> png;
  const int savedLevel = stbi_write_png_compression_level;
  stbi_write_png_compression_level = options.compression;
  const int written = stbi_write_png_to_func(&AppendBytes, &png, image.width, image.height, 4, image.rgba.data(),
                                             image.width * 4);
  stbi_write_png_compression_level = savedLevel;
  // fwrite may leave bytes in the stream's buffer, so a full disk can still show up when the
  // caller flushes or closes.
  if (written == 0 || std::fwrite(png.data(), 1, png.size(), out) != png.size()) {
    *error = "cannot write the picture";
    return false;
  }
  return true;
}

bool ReadPng(const std::string& path, Image* image, std::string* error) {
  std::vector<unsigned char> file;
  if (!ReadWholeFile(path, &file, error)) return false;
  if (file.size() < sizeof kPngSignature || std::memcmp(file.data(), kPngSignature, sizeof kPngSignature) != 0) {
    *error = path + " is not a PNG file";
    return false;
  }
  if (file.size() > static_cast<size_t>(INT_MAX)) {
    *error = path + " is too large a file";
    return false;
  }
  // The size from the header chunk, checked before the decoder sees it (it
  // refuses some large pictures itself, with a less telling reason).
  if (file.size() >= 24 && std::memcmp(file.data() + 12, "IHDR", 4) == 0) {
    const uint64_t w = BigEndian32(file.data() + 16);
    const uint64_t h = BigEndian32(file.data() + 20);
    // Two 32-bit factors cannot overflow the 64-bit product.
    if (w * h > kMaxPixels) {
      *error = TooLarge(path, w, h);
      return false;
    }
  }
  const int length = static_cast<int>(file.size());
  int width = 0;
  int height = 0;
  int channels = 0;
  if (stbi_info_from_memory(file.data(), length, &width, &height, &channels) == 0) {
    *error = "cannot read " + path + ": " + stbi_failure_reason();
    return false;
  }
  // Checked again with the decoder's own numbers, since the test above is skipped when IHDR is not
  // at offset 12.
  const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  if (pixels > kMaxPixels) {
    *error = TooLarge(path, static_cast<uint64_t>(width), static_cast<uint64_t>(height));
    return false;
  }
  stbi_uc* rgba = stbi_load_from_memory(file.data(), length, &width, &height, &channels, 4);
  if (rgba == nullptr) {
    *error = "cannot decode " + path + ": " + stbi_failure_reason();
    return false;
  }
  file.clear();
  // clear alone keeps the capacity; the compressed bytes are released before the second pixel
  // buffer is allocated, to lower the peak.
  file.shrink_to_fit();
  try {
    image->pixels.resize(static_cast<size_t>(pixels));
  } catch (const std::bad_alloc&) {
    // The decoder's buffer has no owner that would free it, so this early exit must.
    stbi_image_free(rgba);
    *error = "not enough memory for " + path;
    return false;
  }
  for (size_t i = 0; i < static_cast<size_t>(pixels); ++i) {
    const stbi_uc* p = rgba + 4 * i;
    // The decoded bytes 10, 20, 30, 255 (R, G, B, A) become {30, 20, 10, 255}.
    image->pixels[i] = Pixel32{p[2], p[1], p[0], p[3]};
  }
  stbi_image_free(rgba);
  image->width = width;
  image->height = height;
  return true;
}

bool EncodePng(Image&& image, int compressionLevel, std::vector<unsigned char>* png, std::string* error) {
  png->clear();
  const uint64_t pixels = static_cast<uint64_t>(image.width) * static_cast<uint64_t>(image.height);
  // The sign tests are needed beside the product: -1 by -1, cast to 64 bits, multiplies to 1. The
  // pixel count must match exactly because the encoder reads width times height pixels from the
  // buffer.
  if (image.width <= 0 || image.height <= 0 || pixels > kMaxPixels || image.pixels.size() != pixels) {
    *error = "cannot encode a picture of " + std::to_string(image.width) + "x" + std::to_string(image.height) +
             " pixels";
    return false;
  }
  // Blue and red change places: the module's pixel becomes R, G, B, A.
  for (Pixel32& p : image.pixels) {
    // The swap is done in place to spare a second buffer, which is why the image is taken as an
    // rvalue: its pixels are used up.
    const uint8_t blue = p.b;
    p.b = p.r;
    p.r = blue;
  }
  const int savedLevel = stbi_write_png_compression_level;
  // A negative level selects the default.
  stbi_write_png_compression_level = compressionLevel >= 0 ? compressionLevel : kDefaultPngCompression;
  const int written = stbi_write_png_to_func(&AppendBytes, png, image.width, image.height, 4,
                                             image.pixels.data(), image.width * 4);
  stbi_write_png_compression_level = savedLevel;
  // The raw pixels are dropped on success and failure alike, before the caller goes on with the
  // encoded bytes.
  image.pixels.clear();
  image.pixels.shrink_to_fit();
  if (written == 0 || png->empty()) {
    *error = "cannot encode the picture as PNG";
    return false;
  }
  return true;
}

bool WritePng(const std::string& path, Image&& image, int compressionLevel, std::string* error) {
  std::vector<unsigned char> png;
  try {
    if (!EncodePng(std::move(image), compressionLevel, &png, error)) return false;
  } catch (const std::bad_alloc&) {
    *error = "not enough memory to encode " + path;
    return false;
  }
  // The file is touched only once the whole PNG is in memory, so a failed encode leaves an
  // existing one as it was.
  return ReplaceFileContents(path, png, error);
}

}  // namespace velune::tools
