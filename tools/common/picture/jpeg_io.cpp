// JPEG reading and writing through libjpeg-turbo's TurboJPEG calls, which
// decode straight into the RGBA buffer and encode straight from it. The
// marker segments up to the first scan are walked here, to learn the size
// before the compressed data is taken in (which is then bounded by it) and
// to find the EXIF (APP1 "Exif"), XMP (APP1) and ICC profile (APP2
// "ICC_PROFILE", in numbered pieces), an XMP packet beyond one segment
// being joined from its extended part (jpeg_xmp.cpp); the writer puts them
// back behind the start-of-image marker.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include <turbojpeg.h>

#include "framework/parallel.h"
#include "tools/common/picture/codecs.h"

namespace velune::tools::codecs {

namespace {

constexpr char kIccSignature[] = "ICC_PROFILE";  // and its NUL, then piece number and count
constexpr size_t kHeaderLimit = size_t{64} << 20;
constexpr size_t kSegmentMax = 65533;  // payload bytes of one marker segment
// libjpeg's largest side (JPEG_MAX_DIMENSION): the frame header holds up to
// 65 535, but no libjpeg reads beyond 65 500.
constexpr int32_t kJpegMaxSide = 65500;
// TurboJPEG's limit with TJFLAG_LIMITSCANS.
constexpr uint64_t kMaxScans = 500;

using Handle = std::unique_ptr<void, int (*)(tjhandle)>;

// An extended XMP segment: the signature, the GUID (32 hex digits), the full
// length and the piece's offset (32 bits each, big-endian), then the piece.
constexpr size_t kExtendedHead = sizeof kJpegExtendedXmpSignature + 32 + 8;

struct ExtendedXmp {
  uint32_t full = 0;
  std::map<uint32_t, std::string> pieces;  // by offset
};

uint32_t BigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

bool IsSof(uint8_t marker) {
  return marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
}

// The segments before the first scan: appended to file; the size from the
// frame header; the metadata.
bool ReadHeaders(InputBytes& in, std::vector<uint8_t>* file, uint32_t* width, uint32_t* height, bool* huffman,
                 Metadata* metadata, std::string* error) {
  uint8_t soi[2];
  if (!in.ReadExactly(soi, 2)) {
    *error = in.Problem("the file ends in its first bytes");
    return false;
  }
  file->assign(soi, soi + 2);
  std::map<int, std::vector<uint8_t>> iccPieces;
  std::map<std::string, ExtendedXmp> extended;  // by GUID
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
      *huffman = marker < 0xc8;
      sawFrame = true;
    } else if (marker == 0xe1 && size >= 6 && std::memcmp(data, kJpegExifSignature, 6) == 0) {
      metadata->exif.assign(data + 6, data + size);
    } else if (marker == 0xe1 && size > sizeof kJpegXmpSignature &&
               std::memcmp(data, kJpegXmpSignature, sizeof kJpegXmpSignature) == 0) {
      metadata->xmp.assign(reinterpret_cast<const char*>(data) + sizeof kJpegXmpSignature,
                           size - sizeof kJpegXmpSignature);
    } else if (marker == 0xe1 && size > kExtendedHead &&
               std::memcmp(data, kJpegExtendedXmpSignature, sizeof kJpegExtendedXmpSignature) == 0) {
      const uint8_t* piece = data + sizeof kJpegExtendedXmpSignature;
      ExtendedXmp& part = extended[std::string(reinterpret_cast<const char*>(piece), 32)];
      const uint32_t full = BigEndian32(piece + 32);
      if (part.pieces.empty()) part.full = full;
      if (part.full == full)
        part.pieces[BigEndian32(piece + 36)].assign(reinterpret_cast<const char*>(data) + kExtendedHead,
                                                    size - kExtendedHead);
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
  for (const auto& piece : iccPieces)
    metadata->icc.insert(metadata->icc.end(), piece.second.begin(), piece.second.end());
  // The extended XMP the standard part names, when its pieces are all there.
  const auto named = extended.find(ExtendedGuid(metadata->xmp));
  if (named != extended.end()) {
    std::string whole;
    for (const auto& piece : named->second.pieces)
      if (piece.first == whole.size()) whole += piece.second;
    if (whole.size() == named->second.full) metadata->xmp = JoinXmp(metadata->xmp, whole);
  }
  if (*width > kJpegMaxSide || *height > kJpegMaxSide) {
    *error = in.Problem("a JPEG of " + std::to_string(*width) + "x" + std::to_string(*height) +
                        " pixels, beyond the " + std::to_string(kJpegMaxSide) + " a side that libjpeg reads");
    return false;
  }
  return CheckedSize(in.name(), *width, *height, error);
}

// Whether the data from at (behind the first scan's header) reach the
// end-of-image marker: the entropy-coded segments, where a 0xff byte is
// followed by a stuffed zero or a restart marker, and the marker segments
// between scans. The decoder reads a file without one to its end and then
// warns, which is an error here: this finds it before the picture's buffer
// is taken, for the arithmetic coding, whose data give no bound on the
// picture, above all (a plain 4096 x 4096 picture is 6 bytes of it). The
// scans behind the first are counted into *scans.
bool ReachesEnd(const std::vector<uint8_t>& file, size_t at, uint64_t* scans) {
  while (at < file.size()) {
    const void* mark = std::memchr(file.data() + at, 0xff, file.size() - at);
    if (mark == nullptr) return false;
    at = static_cast<size_t>(static_cast<const uint8_t*>(mark) - file.data()) + 1;
    while (at < file.size() && file[at] == 0xff) ++at;
    if (at >= file.size()) return false;
    const uint8_t marker = file[at++];
    if (marker == 0xd9) return true;
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xd0 && marker <= 0xd8)) continue;
    if (at + 2 > file.size()) return false;
    const size_t length = (size_t{file[at]} << 8) | file[at + 1];
    if (length < 2) return false;
    if (marker == 0xda) ++*scans;
    at += length;
  }
  return false;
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

// Rows per band of the parallel encoder: 8 rows of 16-pixel blocks (the
// 4:2:0 MCU), from the picture's size alone, so that the bytes do not depend
// on the thread count.
constexpr int32_t kBandRows = 128;

struct EncodedBand {
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  std::string error;
  ~EncodedBand() { tjFree(jpeg); }
};

// Where the entropy-coded data of TurboJPEG's baseline output starts (behind
// the SOS segment) and where its frame header (SOF0) is; false when the
// output is not laid out so.
bool FindScan(const unsigned char* jpeg, size_t size, size_t* frame, size_t* scan) {
  *frame = 0;
  for (size_t at = 2; at + 4 <= size && jpeg[at] == 0xff;) {
    const size_t length = (size_t{jpeg[at + 2]} << 8) | jpeg[at + 3];
    if (jpeg[at + 1] == 0xc0) *frame = at;
    if (jpeg[at + 1] == 0xda) {
      *scan = at + 2 + length;
      return *frame != 0 && *scan + 2 <= size && jpeg[size - 2] == 0xff && jpeg[size - 1] == 0xd9;
    }
    at += 2 + length;
  }
  return false;
}

// The picture encoded as bands of rows on the worker threads, each band a
// JPEG of its own, joined into one JPEG whose restart interval is a band:
// a restart marker resets what a band's encoder starts from (the DC
// predictions) and ends the band's bits on a byte, as a new encoder does.
bool EncodeBands(const Image& image, const EncodeOptions& options, std::vector<uint8_t>* jpeg, std::string* error) {
  const int32_t count = (image.height + kBandRows - 1) / kBandRows;
  std::vector<EncodedBand> bands(static_cast<size_t>(count));
  const size_t pitch = 4 * static_cast<size_t>(image.width);
  {
    WorkerTeam team(count > 1 ? ResolveThreadCount(options.threads) : 1, HelperStart::kWhenWorthIt);
    team.Run(count, [&](int32_t i) {
      EncodedBand& band = bands[static_cast<size_t>(i)];
      Handle encoder(tjInitCompress(), &tjDestroy);
      const int32_t rows = std::min(kBandRows, image.height - i * kBandRows);
      // 4:2:0 chroma, as the usual encoders choose; alpha is dropped.
      if (!encoder || tjCompress2(encoder.get(), image.rgba.data() + static_cast<size_t>(i) * kBandRows * pitch,
                                  image.width, 0, rows, TJPF_RGBA, &band.jpeg, &band.size, TJSAMP_420,
                                  options.quality, 0) != 0)
        band.error = encoder ? tjGetErrorStr2(encoder.get()) : "not enough memory";
    });
  }
  for (const EncodedBand& band : bands) {
    if (!band.error.empty()) {
      *error = "cannot encode the picture as JPEG: " + band.error;
      return false;
    }
  }
  const EncodedBand& first = bands[0];
  if (count == 1) {
    jpeg->assign(first.jpeg, first.jpeg + first.size);
    return true;
  }
  size_t frame = 0;
  size_t scan = 0;
  std::vector<size_t> scans(bands.size());
  for (size_t i = 0; i < bands.size(); ++i) {
    size_t bandFrame = 0;
    if (!FindScan(bands[i].jpeg, bands[i].size, &bandFrame, &scans[i])) {
      *error = "cannot encode the picture as JPEG: unexpected encoder output";
      return false;
    }
    if (i == 0) frame = bandFrame;
  }
  scan = scans[0];
  // The first band's headers, with the whole height in the frame header
  // and the restart interval (in MCUs of 16 x 16 pixels) before the scan.
  const size_t sos = [&] {
    size_t at = 2;
    while (first.jpeg[at + 1] != 0xda) at += 2 + ((size_t{first.jpeg[at + 2]} << 8) | first.jpeg[at + 3]);
    return at;
  }();
  jpeg->assign(first.jpeg, first.jpeg + sos);
  (*jpeg)[frame + 5] = static_cast<uint8_t>(image.height >> 8);
  (*jpeg)[frame + 6] = static_cast<uint8_t>(image.height);
  const uint32_t interval = static_cast<uint32_t>((image.width + 15) / 16) * (kBandRows / 16);
  jpeg->insert(jpeg->end(),
               {0xff, 0xdd, 0x00, 0x04, static_cast<uint8_t>(interval >> 8), static_cast<uint8_t>(interval)});
  jpeg->insert(jpeg->end(), first.jpeg + sos, first.jpeg + scan);
  for (size_t i = 0; i < bands.size(); ++i) {
    const EncodedBand& band = bands[i];
    if (i > 0) jpeg->insert(jpeg->end(), {0xff, static_cast<uint8_t>(0xd0 + (i - 1) % 8)});
    jpeg->insert(jpeg->end(), band.jpeg + scans[i], band.jpeg + band.size - 2);
  }
  jpeg->insert(jpeg->end(), {0xff, 0xd9});
  return true;
}

}  // namespace

bool ReadJpeg(InputBytes& in, Image* image, std::string* error) {
  std::vector<uint8_t> file;
  uint32_t width = 0;
  uint32_t height = 0;
  bool huffman = false;
  if (!ReadHeaders(in, &file, &width, &height, &huffman, &image->metadata, error)) return false;
  const size_t headers = file.size();
  // The scans: a JPEG takes far fewer bytes than its pixels do.
  const uint64_t limit = uint64_t{width} * height * 4 + file.size() + (uint64_t{1} << 20);
  {
    PieceBuffer rest(std::move(file));
    const ReadResult read = ReadRest(in, limit, &rest);
    if (read != ReadResult::kDone) {
      *error = in.Problem(read == ReadResult::kFailed ? ""
                                                      : "it holds more data than a " + std::to_string(width) + "x" +
                                                            std::to_string(height) + " picture needs");
      return false;
    }
    file = rest.Join();
  }
  // Huffman coding spends at least one bit on the DC coefficient of every
  // block of 8 x 8 of the first component (the first scan of a progressive
  // file too): data far too short for the picture is refused before its
  // buffer is taken.
  if (huffman && uint64_t{width} * height / 512 > file.size()) {
    *error = in.Problem("its data is far too short for a " + std::to_string(width) + "x" + std::to_string(height) +
                        " picture");
    return false;
  }
  uint64_t scans = 1;
  if (!ReachesEnd(file, headers, &scans)) {
    *error = in.Problem("its data ends before the end-of-image marker (it is cut short)");
    return false;
  }
  // A progressive file is decoded again for every scan: a small file of
  // thousands of scans would keep the decoder busy for minutes, so the
  // scans are counted first (and TurboJPEG holds the decoder to the same
  // limit).
  if (scans > kMaxScans) {
    *error = in.Problem("it has " + std::to_string(scans) + " scans, more than the " + std::to_string(kMaxScans) +
                        " accepted (each scan of a progressive JPEG decodes the whole picture again)");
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
                    static_cast<int>(height), TJPF_RGBA, TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS) != 0) {
    const std::string reason = tjGetErrorStr2(decoder.get());
    if (reason.find("scans") != std::string::npos)
      *error = in.Problem("it has more than 500 progressive scans (refused: each scan decodes the whole picture again)");
    else if (reason.find("color conversion") != std::string::npos)
      *error = in.Problem("CMYK and YCCK JPEGs are not supported (convert it to RGB first)");
    else *error = in.Problem("bad JPEG data: " + reason);
    image->rgba = std::vector<uint8_t>();
    return false;
  }
  return true;
}

bool WriteJpeg(const Image& image, const EncodeOptions& options, std::FILE* out, std::string* error) {
  if (options.quality < 1 || options.quality > 100) {
    *error = "the JPEG quality must be 1 to 100";
    return false;
  }
  // Before anything is encoded or written: a larger picture would be a file
  // that no reader, this one included, reads back.
  if (image.height > kJpegMaxSide || image.width > kJpegMaxSide) {
    *error = "JPEG readers take at most " + std::to_string(kJpegMaxSide) + " pixels a side; the picture is " +
             std::to_string(image.width) + "x" + std::to_string(image.height);
    return false;
  }
  std::vector<uint8_t> jpeg;
  if (!EncodeBands(image, options, &jpeg, error)) return false;
  std::vector<uint8_t> markers;
  const Metadata& m = image.metadata;
  if (!options.strip) {
    const auto drop = [&](const char* what, size_t size, size_t most) {
      if (options.dropped != nullptr)
        options.dropped->push_back(std::string(what) + " (" + std::to_string(size) + " bytes, a JPEG holds " +
                                   std::to_string(most) + ")");
    };
    if (!m.exif.empty() && m.exif.size() + 6 <= kSegmentMax)
      AppendSegment(&markers, 0xe1, kJpegExifSignature, 6, m.exif.data(), m.exif.size());
    else if (!m.exif.empty())
      drop("the EXIF block", m.exif.size(), kSegmentMax - 6);
    if (!m.xmp.empty() && m.xmp.size() + sizeof kJpegXmpSignature <= kSegmentMax) {
      AppendSegment(&markers, 0xe1, kJpegXmpSignature, sizeof kJpegXmpSignature,
                    reinterpret_cast<const uint8_t*>(m.xmp.data()), m.xmp.size());
    } else if (!m.xmp.empty()) {
      // Too large for one segment: what fits, and the rest as extended XMP.
      SplitPacket split;
      if (!SplitXmp(m.xmp, kSegmentMax - sizeof kJpegXmpSignature, &split) || split.extended.size() > UINT32_MAX) {
        drop("the XMP packet", m.xmp.size(), UINT32_MAX);
      } else {
        AppendSegment(&markers, 0xe1, kJpegXmpSignature, sizeof kJpegXmpSignature,
                      reinterpret_cast<const uint8_t*>(split.standard.data()), split.standard.size());
        const size_t pieceMax = kSegmentMax - kExtendedHead;
        const auto full = static_cast<uint32_t>(split.extended.size());
        for (uint32_t offset = 0; offset < full; offset += static_cast<uint32_t>(pieceMax)) {
          uint8_t head[kExtendedHead];
          std::memcpy(head, kJpegExtendedXmpSignature, sizeof kJpegExtendedXmpSignature);
          std::memcpy(head + sizeof kJpegExtendedXmpSignature, split.guid.data(), 32);
          for (size_t i = 0; i < 4; ++i) {
            head[sizeof kJpegExtendedXmpSignature + 32 + i] = static_cast<uint8_t>(full >> (24 - 8 * i));
            head[sizeof kJpegExtendedXmpSignature + 36 + i] = static_cast<uint8_t>(offset >> (24 - 8 * i));
          }
          AppendSegment(&markers, 0xe1, head, sizeof head,
                        reinterpret_cast<const uint8_t*>(split.extended.data()) + offset,
                        std::min<size_t>(pieceMax, full - offset));
        }
      }
    }
    // The profile in numbered pieces of at most a segment each.
    const size_t pieceMax = kSegmentMax - sizeof kIccSignature - 2;
    const size_t pieces = (m.icc.size() + pieceMax - 1) / pieceMax;
    if (pieces > 255) drop("the ICC profile", m.icc.size(), 255 * pieceMax);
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
  if (jpeg.size() >= 6 && jpeg[2] == 0xff && jpeg[3] == 0xe0) at = 4 + ((size_t{jpeg[4]} << 8) | jpeg[5]);
  return WriteAll(out, jpeg.data(), at, error) && WriteAll(out, markers.data(), markers.size(), error) &&
         WriteAll(out, jpeg.data() + at, jpeg.size() - at, error);
}

}  // namespace velune::tools::codecs
