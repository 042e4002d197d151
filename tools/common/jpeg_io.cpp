// JPEG reading and writing through libjpeg-turbo's TurboJPEG calls, which
// decode straight into the RGBA buffer and encode straight from it. The
// marker segments up to the first scan are walked here, to learn the size
// before the compressed data is taken in (which is then bounded by it) and
// to find the EXIF (APP1 "Exif"), XMP (APP1) and ICC profile (APP2
// "ICC_PROFILE", in numbered pieces); the writer puts them back behind the
// start-of-image marker.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include <turbojpeg.h>

#include "tools/common/codecs.h"

namespace velune::tools::codecs {

namespace {

constexpr char kIccSignature[] = "ICC_PROFILE";  // and its NUL, then piece number and count
constexpr size_t kHeaderLimit = size_t{64} << 20;
constexpr size_t kSegmentMax = 65533;  // payload bytes of one marker segment

using Handle = std::unique_ptr<void, int (*)(tjhandle)>;

bool IsSof(uint8_t marker) {
  return marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
}

// The segments before the first scan: appended to file; the size from the
// frame header; the metadata.
bool ReadHeaders(InputBytes& in, std::vector<uint8_t>* file, uint32_t* width, uint32_t* height, Metadata* metadata,
                 std::string* error) {
  uint8_t soi[2];
  if (!in.ReadExactly(soi, 2)) {
    *error = in.Problem("the file ends in its first bytes");
    return false;
  }
  file->assign(soi, soi + 2);
  std::map<int, std::vector<uint8_t>> iccPieces;
  bool sawFrame = false;
  for (;;) {
    uint8_t head[4];
    if (!in.ReadExactly(head, 2)) {
      *error = in.Problem("the file ends before its image data (it is cut short)");
      return false;
    }
    // Fill bytes before a marker.
    while (head[0] == 0xff && head[1] == 0xff) {
      if (!in.ReadExactly(head + 1, 1)) {
        *error = in.Problem("the file ends before its image data (it is cut short)");
        return false;
      }
    }
    if (head[0] != 0xff || head[1] == 0xd8 || head[1] == 0xd9 || (head[1] >= 0xd0 && head[1] <= 0xd7)) {
      *error = in.Problem("a damaged marker at byte " + std::to_string(in.position() - 2));
      return false;
    }
    if (!in.ReadExactly(head + 2, 2)) {
      *error = in.Problem("the file ends before its image data (it is cut short)");
      return false;
    }
    const size_t length = (size_t{head[2]} << 8) | head[3];
    if (length < 2 || file->size() + 2 + length > kHeaderLimit) {
      *error = in.Problem(length < 2 ? "a marker segment with a bad length" : "its headers exceed 64 MiB");
      return false;
    }
    const size_t at = file->size();
    file->insert(file->end(), head, head + 4);
    file->resize(at + 2 + length);
    uint8_t* data = file->data() + at + 4;
    const size_t size = length - 2;
    if (!in.ReadExactly(data, size)) {
      *error = in.Problem("the file ends before its image data (it is cut short)");
      return false;
    }
    const uint8_t marker = head[1];
    if (IsSof(marker) && size >= 5) {
      *height = (uint32_t{data[1]} << 8) | data[2];
      *width = (uint32_t{data[3]} << 8) | data[4];
      sawFrame = true;
    } else if (marker == 0xe1 && size >= 6 && std::memcmp(data, kJpegExifSignature, 6) == 0) {
      metadata->exif.assign(data + 6, data + size);
    } else if (marker == 0xe1 && size > sizeof kJpegXmpSignature &&
               std::memcmp(data, kJpegXmpSignature, sizeof kJpegXmpSignature) == 0) {
      metadata->xmp.assign(reinterpret_cast<const char*>(data) + sizeof kJpegXmpSignature,
                           size - sizeof kJpegXmpSignature);
    } else if (marker == 0xe2 && size > sizeof kIccSignature + 2 &&
               std::memcmp(data, kIccSignature, sizeof kIccSignature) == 0) {
      const uint8_t* piece = data + sizeof kIccSignature;
      iccPieces[piece[0]].assign(piece + 2, static_cast<const uint8_t*>(data + size));
    } else if (marker == 0xda) {
      break;
    }
  }
  if (!sawFrame) {
    *error = in.Problem("its image data comes before a frame header");
    return false;
  }
  for (const auto& piece : iccPieces) metadata->icc.insert(metadata->icc.end(), piece.second.begin(), piece.second.end());
  return CheckedSize(in.name(), *width, *height, error);
}

// Marker segment bytes: marker, big-endian length, signature, payload.
void AppendSegment(std::vector<uint8_t>* out, uint8_t marker, const void* signature, size_t signatureSize,
                   const uint8_t* payload, size_t payloadSize) {
  const size_t length = 2 + signatureSize + payloadSize;
  out->insert(out->end(), {0xff, marker, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
  const auto* s = static_cast<const uint8_t*>(signature);
  out->insert(out->end(), s, s + signatureSize);
  out->insert(out->end(), payload, payload + payloadSize);
}

}  // namespace

bool ReadJpeg(InputBytes& in, Image* image, std::string* error) {
  std::vector<uint8_t> file;
  uint32_t width = 0;
  uint32_t height = 0;
  if (!ReadHeaders(in, &file, &width, &height, &image->metadata, error)) return false;
  // The scans: a JPEG takes far fewer bytes than its pixels do.
  const uint64_t limit = uint64_t{width} * height * 4 + file.size() + (uint64_t{1} << 20);
  uint8_t buffer[65536];
  for (;;) {
    const size_t got = in.Read(buffer, sizeof buffer);
    if (got == 0) break;
    if (file.size() + got > limit) {
      *error = in.Problem("it holds more data than a " + std::to_string(width) + "x" + std::to_string(height) +
                          " picture needs");
      return false;
    }
    file.insert(file.end(), buffer, buffer + got);
  }
  if (in.error()) {
    *error = in.Problem("");
    return false;
  }
  Handle decoder(tjInitDecompress(), &tjDestroy);
  if (!decoder) {
    *error = "not enough memory to read " + in.name();
    return false;
  }
  if (!AllocateRgba(in.name(), image, width, height, 0, error)) return false;
  // Warnings (a file cut short, damaged data) are errors: nothing made up
  // goes into the picture.
  if (tjDecompress2(decoder.get(), file.data(), file.size(), image->rgba.data(), static_cast<int>(width), 0,
                    static_cast<int>(height), TJPF_RGBA, TJFLAG_STOPONWARNING) != 0) {
    *error = in.Problem(std::string("bad JPEG data: ") + tjGetErrorStr2(decoder.get()));
    return false;
  }
  return true;
}

bool WriteJpeg(const Image& image, const EncodeOptions& options, std::FILE* out, std::string* error) {
  if (options.quality < 1 || options.quality > 100) {
    *error = "the JPEG quality must be 1 to 100";
    return false;
  }
  Handle encoder(tjInitCompress(), &tjDestroy);
  if (!encoder) {
    *error = "not enough memory to encode the picture as JPEG";
    return false;
  }
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  // 4:2:0 chroma, as the usual encoders choose; alpha is dropped.
  if (tjCompress2(encoder.get(), image.rgba.data(), image.width, 0, image.height, TJPF_RGBA, &jpeg, &size, TJSAMP_420,
                  options.quality, 0) != 0) {
    *error = std::string("cannot encode the picture as JPEG: ") + tjGetErrorStr2(encoder.get());
    tjFree(jpeg);
    return false;
  }
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(jpeg, &tjFree);
  std::vector<uint8_t> markers;
  const Metadata& m = image.metadata;
  if (!options.strip) {
    if (!m.exif.empty() && m.exif.size() + 6 <= kSegmentMax)
      AppendSegment(&markers, 0xe1, kJpegExifSignature, 6, m.exif.data(), m.exif.size());
    if (!m.xmp.empty() && m.xmp.size() + sizeof kJpegXmpSignature <= kSegmentMax)
      AppendSegment(&markers, 0xe1, kJpegXmpSignature, sizeof kJpegXmpSignature,
                    reinterpret_cast<const uint8_t*>(m.xmp.data()), m.xmp.size());
    // The profile in numbered pieces of at most a segment each.
    const size_t pieceMax = kSegmentMax - sizeof kIccSignature - 2;
    const size_t pieces = (m.icc.size() + pieceMax - 1) / pieceMax;
    for (size_t i = 0; i < pieces && pieces <= 255; ++i) {
      uint8_t signature[sizeof kIccSignature + 2];
      std::memcpy(signature, kIccSignature, sizeof kIccSignature);
      signature[sizeof kIccSignature] = static_cast<uint8_t>(i + 1);
      signature[sizeof kIccSignature + 1] = static_cast<uint8_t>(pieces);
      const size_t start = i * pieceMax;
      AppendSegment(&markers, 0xe2, signature, sizeof signature, m.icc.data() + start,
                    std::min(pieceMax, m.icc.size() - start));
    }
  }
  // The markers go behind the start-of-image marker and the encoder's JFIF
  // segment (APP0), where readers look for them.
  size_t at = 2;
  if (size >= 6 && jpeg[2] == 0xff && jpeg[3] == 0xe0) at = 4 + ((size_t{jpeg[4]} << 8) | jpeg[5]);
  return WriteAll(out, jpeg, at, error) && WriteAll(out, markers.data(), markers.size(), error) &&
         WriteAll(out, jpeg + at, size - at, error);
}

}  // namespace velune::tools::codecs
