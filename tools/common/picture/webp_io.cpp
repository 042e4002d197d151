// WebP reading and writing through libwebp: the RIFF size and the picture's
// size come from the first bytes, before the rest is taken in; the decoder
// writes straight into the RGBA buffer. ICC profile, EXIF and XMP travel in
// the container's ICCP, EXIF and "XMP " chunks (libwebpmux and
// libwebpdemux).
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include "tools/common/picture/codecs.h"

namespace velune::tools::codecs {

namespace {

constexpr size_t kHeadBytes = 64;
// Pictures beyond this (a buffer of 64 MiB) are decoded small first.
constexpr uint64_t kProbePixels = uint64_t{1} << 24;
// The chunks a file may hold.
constexpr size_t kMostChunks = 1024;

void Keep(const WebPDemuxer* demux, const char* fourcc, std::vector<uint8_t>* out) {
  WebPChunkIterator chunk;
  if (WebPDemuxGetChunk(demux, fourcc, 1, &chunk)) out->assign(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
  WebPDemuxReleaseChunkIterator(&chunk);
}

int WriteToFile(const uint8_t* data, size_t size, const WebPPicture* picture) {
  return std::fwrite(data, 1, size, static_cast<std::FILE*>(picture->custom_ptr)) == size ? 1 : 0;
}

}  // namespace

bool ReadWebp(InputBytes& in, Image* image, std::string* error) {
  std::vector<uint8_t> file(kHeadBytes);
  file.resize(in.Read(file.data(), file.size()));
  WebPBitstreamFeatures features;
  if (file.size() < 12 || WebPGetFeatures(file.data(), file.size(), &features) != VP8_STATUS_OK) {
    *error = in.Problem(file.size() < kHeadBytes ? "the file ends in its first bytes" : "a damaged WebP header");
    return false;
  }
  if (features.has_animation) {
    *error = in.Problem("animated WebP is not supported");
    return false;
  }
  const uint32_t width = static_cast<uint32_t>(features.width);
  const uint32_t height = static_cast<uint32_t>(features.height);
  if (!CheckedSize(in.name(), width, height, error)) return false;
  const uint64_t total =
      (uint64_t{file[4]} | (uint64_t{file[5]} << 8) | (uint64_t{file[6]} << 16) | (uint64_t{file[7]} << 24)) + 8;
  if (total > uint64_t{width} * height * 4 + (uint64_t{64} << 20)) {
    *error = in.Problem("it claims more data than a " + std::to_string(width) + "x" + std::to_string(height) +
                        " picture needs");
    return false;
  }
  // In pieces, so that the buffer grows only with data that is there; a
  // regular file that holds it all is read into room of its size.
  {
    PieceBuffer whole(std::move(file));
    struct stat info {};
    if (::fstat(::fileno(in.file()), &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<uint64_t>(info.st_size) >= total)
      whole.Reserve(total);
    while (whole.size() < total) {
      const size_t piece = static_cast<size_t>(std::min<uint64_t>(total - whole.size(), size_t{1} << 20));
      if (!in.ReadExactly(whole.Extend(piece), piece)) {
        *error = in.Problem("the file ends early (it is cut short)");
        return false;
      }
    }
    file = whole.Join();
  }
  file.resize(static_cast<size_t>(total));
  // libwebp's demuxer keeps a record of some 40 bytes for every chunk, and a
  // chunk takes 8 bytes: a file of empty chunks (of zeros) took five times
  // its size. A still picture has a few chunks, so they are counted first.
  {
    size_t chunks = 0;
    for (uint64_t at = 12; at + 8 <= file.size(); ++chunks) {
      if (chunks == kMostChunks) {
        *error = in.Problem("it holds more than " + std::to_string(kMostChunks) +
                            " chunks, where a still picture has a few");
        return false;
      }
      const uint64_t size = uint64_t{file[at + 4]} | (uint64_t{file[at + 5]} << 8) |
                            (uint64_t{file[at + 6]} << 16) | (uint64_t{file[at + 7]} << 24);
      at += 8 + size + (size & 1);
    }
  }
  // The container must hold the picture's bitstream, whose own header must
  // agree with the size, before the picture's buffer is taken: an extended
  // header alone claims any size in a few bytes.
  {
    WebPData whole{file.data(), file.size()};
    std::unique_ptr<WebPDemuxer, void (*)(WebPDemuxer*)> check(WebPDemux(&whole), &WebPDemuxDelete);
    WebPIterator frame;
    const bool found = check && WebPDemuxGetFrame(check.get(), 1, &frame);
    int frameWidth = 0;
    int frameHeight = 0;
    const bool fits = found && frame.fragment.size > 0 &&
                      WebPGetInfo(frame.fragment.bytes, frame.fragment.size, &frameWidth, &frameHeight) &&
                      static_cast<uint32_t>(frameWidth) == width && static_cast<uint32_t>(frameHeight) == height;
    if (found) WebPDemuxReleaseIterator(&frame);
    if (!fits) {
      *error = in.Problem("its image data is missing or does not match its " + std::to_string(width) + "x" +
                          std::to_string(height) + " header");
      return false;
    }
  }
  // Lossless and lossy coding both pack a plain picture into almost
  // nothing, so the data's size gives no bound: a large lossy picture is
  // decoded first at an eighth of its size (a 64th of the buffer), which
  // fails on data cut short or damaged before its whole buffer is taken. The
  // lossless decoder works at full size whatever the scale asked for, so a
  // probe would cost what the picture does: a lossless picture goes straight
  // to its buffer, which the memory budget has to allow first.
  WebPBitstreamFeatures coding;
  const bool lossless = WebPGetFeatures(file.data(), file.size(), &coding) == VP8_STATUS_OK && coding.format == 2;
  if (!lossless && uint64_t{width} * height > kProbePixels) {
    WebPDecoderConfig probe;
    WebPInitDecoderConfig(&probe);
    probe.output.colorspace = MODE_RGBA;
    probe.options.use_scaling = 1;
    probe.options.scaled_width = static_cast<int>((width + 7) / 8);
    probe.options.scaled_height = static_cast<int>((height + 7) / 8);
    const VP8StatusCode status = WebPDecode(file.data(), file.size(), &probe);
    WebPFreeDecBuffer(&probe.output);
    if (status != VP8_STATUS_OK) {
      *error = in.Problem("its data cannot fill a " + std::to_string(width) + "x" + std::to_string(height) +
                          " picture (bad WebP data, libwebp status " + std::to_string(static_cast<int>(status)) + ")");
      return false;
    }
  }
  if (!AllocateRgba(in.name(), image, width, height, 0, error)) return false;
  WebPDecoderConfig config;
  WebPInitDecoderConfig(&config);
  config.output.colorspace = MODE_RGBA;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = image->rgba.data();
  config.output.u.RGBA.stride = static_cast<int>(width * 4);
  config.output.u.RGBA.size = image->rgba.size();
  config.options.use_threads = 1;
  const VP8StatusCode status = WebPDecode(file.data(), file.size(), &config);
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) {
    *error = in.Problem("bad WebP data (libwebp status " + std::to_string(static_cast<int>(status)) + ")");
    return false;
  }
  WebPData data{file.data(), file.size()};
  std::unique_ptr<WebPDemuxer, void (*)(WebPDemuxer*)> demux(WebPDemux(&data), &WebPDemuxDelete);
  if (demux) {
    Keep(demux.get(), "ICCP", &image->metadata.icc);
    Keep(demux.get(), "EXIF", &image->metadata.exif);
    std::vector<uint8_t> xmp;
    Keep(demux.get(), "XMP ", &xmp);
    image->metadata.xmp.assign(xmp.begin(), xmp.end());
  }
  return true;
}

bool WriteWebp(const Image& image, const EncodeOptions& options, std::FILE* out, std::string* error) {
  if (options.quality < 1 || options.quality > 100) {
    *error = "the WebP quality must be 1 to 100";
    return false;
  }
  if (image.width > WEBP_MAX_DIMENSION || image.height > WEBP_MAX_DIMENSION) {
    *error = "WebP holds at most " + std::to_string(WEBP_MAX_DIMENSION) + " pixels a side";
    return false;
  }
  WebPConfig config;
  WebPPicture picture;
  if (!WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, static_cast<float>(options.quality)) ||
      !WebPPictureInit(&picture)) {
    *error = "cannot set up the WebP encoder";
    return false;
  }
  config.thread_level = 1;
  picture.use_argb = 0;
  picture.width = image.width;
  picture.height = image.height;
  if (!WebPPictureImportRGBA(&picture, image.rgba.data(), image.width * 4)) {
    *error = "not enough memory to encode the picture as WebP";
    return false;
  }
  std::unique_ptr<WebPPicture, void (*)(WebPPicture*)> owned(&picture, &WebPPictureFree);
  const Metadata& m = image.metadata;
  const bool metadata = !options.strip && (!m.icc.empty() || !m.exif.empty() || !m.xmp.empty());
  WebPMemoryWriter memory;
  WebPMemoryWriterInit(&memory);
  std::unique_ptr<WebPMemoryWriter, void (*)(WebPMemoryWriter*)> memoryOwned(&memory, &WebPMemoryWriterClear);
  if (metadata) {
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &memory;
  } else {
    picture.writer = WriteToFile;
    picture.custom_ptr = out;
  }
  errno = 0;
  if (!WebPEncode(&config, &picture)) {
    if (picture.error_code == VP8_ENC_ERROR_BAD_WRITE || picture.error_code == VP8_ENC_OK || std::ferror(out))
      *error = std::string("cannot write the picture: ") + std::strerror(errno != 0 ? errno : EIO);
    else if (picture.error_code == VP8_ENC_ERROR_OUT_OF_MEMORY || picture.error_code == VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY)
      *error = "not enough memory to encode the picture as WebP";
    else
      *error = "cannot encode the picture as WebP (libwebp error " +
               std::to_string(static_cast<int>(picture.error_code)) + ")";
    return false;
  }
  if (!metadata) return true;
  // The chunks go in through the container library, which writes the
  // extended header that announces them.
  std::unique_ptr<WebPMux, void (*)(WebPMux*)> mux(WebPMuxNew(), &WebPMuxDelete);
  WebPData encoded{memory.mem, memory.size};
  if (!mux || WebPMuxSetImage(mux.get(), &encoded, 0) != WEBP_MUX_OK) {
    *error = "cannot add the metadata to the WebP picture";
    return false;
  }
  const WebPData icc{m.icc.data(), m.icc.size()};
  const WebPData exif{m.exif.data(), m.exif.size()};
  const WebPData xmp{reinterpret_cast<const uint8_t*>(m.xmp.data()), m.xmp.size()};
  if ((!m.icc.empty() && WebPMuxSetChunk(mux.get(), "ICCP", &icc, 0) != WEBP_MUX_OK) ||
      (!m.exif.empty() && WebPMuxSetChunk(mux.get(), "EXIF", &exif, 0) != WEBP_MUX_OK) ||
      (!m.xmp.empty() && WebPMuxSetChunk(mux.get(), "XMP ", &xmp, 0) != WEBP_MUX_OK)) {
    *error = "cannot add the metadata to the WebP picture";
    return false;
  }
  WebPData assembled{nullptr, 0};
  if (WebPMuxAssemble(mux.get(), &assembled) != WEBP_MUX_OK) {
    *error = "cannot add the metadata to the WebP picture";
    return false;
  }
  const bool ok = WriteAll(out, assembled.bytes, assembled.size, error);
  WebPDataClear(&assembled);
  return ok;
}

}  // namespace velune::tools::codecs
