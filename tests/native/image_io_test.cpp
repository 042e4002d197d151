// The picture codecs of velune-fx: the PNG writer's bytes for every thread
// count, PNG pictures of every kind decoded as libspng decodes them, the
// metadata and pixels through every format, every writer read back at its
// largest side, the TIFFs and animated PNGs the readers read or refuse, and
// a picture read from a pipe.
// Damaged and hostile files are tried end to end by
// scripts/tests/hostile-images.sh, and the files written are decoded by
// other readers in scripts/tests/formats.sh.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spng.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <zlib.h>

#include "framework/image_view.h"
#include "tools/common/picture/image_io.h"

namespace velune::tools {
namespace {

// A picture with smooth parts, bands of noise (unless smooth) and
// transparency, so that the PNG writer's bands choose different filters.
Image TestPicture(int32_t width, int32_t height, bool smooth = false) {
  // The picture depends on nothing but the arguments, so calls with equal arguments give equal
  // bytes, and a test may encode it repeatedly and compare the results.
  Image image;
  image.width = width;
  image.height = height;
  // Four bytes a pixel, rows packed without padding. Both factors are widened before the
  // multiplication, so the product is not formed in 32 bits.
  image.rgba.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  uint32_t seed = 12345;
  for (size_t i = 0; i < image.rgba.size(); i += 4) {
    const size_t p = i / 4;
    const size_t x = p % static_cast<size_t>(width);
    const size_t y = p / static_cast<size_t>(width);
    // A linear congruential generator that relies on unsigned wrap-around. It steps for smooth
    // pixels too, so the noise at a pixel depends only on that pixel's index. The noise takes the
    // top byte because the low bits of such a generator repeat after short periods.
    seed = seed * 1664525u + 1013904223u;
    // Bands of 37 rows alternate: rows 0 to 36 are smooth, 37 to 73 noisy in red, 74 to 110 smooth
    // again. A picture of 37 rows or fewer therefore has no noise at all.
    const bool noisy = !smooth && (y / 37) % 2 == 1;
    image.rgba[i] = static_cast<uint8_t>(noisy ? seed >> 24 : x);
    image.rgba[i + 1] = static_cast<uint8_t>(y * 3);
    image.rgba[i + 2] = static_cast<uint8_t>(x + y);
    // Columns 0, 7, 14 and so on are half transparent. Column 0 is among them, so even a picture
    // one pixel wide has an alpha value other than 255.
    image.rgba[i + 3] = static_cast<uint8_t>(x % 7 == 0 ? 128 : 255);
  }
  return image;
}

// Writes through a temporary file and returns its bytes. WriteImage must leave the stream open and
// positioned at the end of its output, since ftell there gives the size. The checks are EXPECT and
// not ASSERT because a fatal assertion returns without a value and does not compile in a function
// that returns one.
std::vector<uint8_t> Encode(const Image& image, const EncodeOptions& options) {
  std::FILE* file = std::tmpfile();
  std::string error;
  EXPECT_TRUE(WriteImage(image, options, file, &error)) << error;
  std::vector<uint8_t> bytes(static_cast<size_t>(std::ftell(file)));
  std::rewind(file);
  EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), file), bytes.size());
  std::fclose(file);
  return bytes;
}

// The reverse of Encode: puts the bytes in a temporary file and has ReadImage decode them. The
// result and the error text go back to the caller, which decides whether a failure is fatal. The
// rewind is needed twice over: reading must start at the first byte, and C requires a
// repositioning between writing and reading on one stream.
bool Decode(const std::vector<uint8_t>& bytes, Image* image, std::string* error) {
  std::FILE* file = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::rewind(file);
  const bool ok = ReadImage(file, "test", image, error);
  std::fclose(file);
  return ok;
}

TEST(PngWriter, SameBytesForEveryThreadCountAndDecodesToThePixels) {
  struct Case {
    int32_t width, height;
    int compression;
  };
  // One row, one column, one pixel, and pictures of many bands.
  for (const Case c : {Case{1, 1, 1}, Case{700, 1, 1}, Case{1, 900, 1}, Case{613, 401, 1}, Case{613, 401, 6},
                       Case{613, 401, 0}, Case{400, 150, 9}}) {
    // The trace names the failing case, since the checks below are shared by all the sizes and
    // levels.
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " level " + std::to_string(c.compression));
    const Image image = TestPicture(c.width, c.height);
    EncodeOptions options;
    options.compression = c.compression;
    options.threads = 1;
    // The bytes made with one thread are the yardstick. The loop then changes only the thread
    // count, so a difference can come from nothing but the way the work was divided.
    const std::vector<uint8_t> one = Encode(image, options);
    for (int32_t threads : {2, 3, 8, 0}) {
      options.threads = threads;
      EXPECT_EQ(Encode(image, options), one) << threads << " threads";
    }
    Image back;
    std::string error;
    // Fatal, so that a failed decode ends the test here instead of adding misleading differences
    // in size and pixels.
    ASSERT_TRUE(Decode(one, &back, &error)) << error;
    EXPECT_EQ(back.width, c.width);
    EXPECT_EQ(back.height, c.height);
    // PNG is lossless, so the comparison is exact, alpha included. Comparing vectors covers their
    // lengths as well as their bytes.
    EXPECT_EQ(back.rgba, image.rgba);
  }
}

TEST(JpegWriter, BandsJoinedByRestartMarkersDecodeAsOneEncodersPicture) {
  // Heights of one band, one band and a row, and several bands with a short last one.
  for (int32_t height : {128, 129, 700}) {
    SCOPED_TRACE(height);
    // The width of 301 is no multiple of 16, the block width of 4:2:0 sampling: 18 blocks cover
    // 288 columns and the last holds only 13 real ones. Of the heights, 129 leaves a single row
    // for the second band, and 700 makes five bands of 128 rows and one of 60.
    const Image image = TestPicture(301, height, true);
    EncodeOptions options;
    options.format = ImageFormat::kJpeg;
    options.threads = 1;
    const std::vector<uint8_t> one = Encode(image, options);
    options.threads = 0;
    EXPECT_EQ(Encode(image, options), one);
    Image back;
    std::string error;
    ASSERT_TRUE(Decode(one, &back, &error)) << error;
    // TurboJPEG's own single encoding of the whole picture.
    tjhandle tj = tjInitCompress();
    // The null pointer and zero size let tjCompress2 allocate the output itself. That memory
    // belongs to TurboJPEG's allocator and has to go back through tjFree, not free.
    unsigned char* whole = nullptr;
    unsigned long size = 0;
    // A pitch of 0 means tightly packed rows, here width times 4 bytes. Quality is taken from the
    // same options as the banded encoding; with another quality or subsampling the pixels could
    // not be expected to agree.
    ASSERT_EQ(tjCompress2(tj, image.rgba.data(), image.width, 0, image.height, TJPF_RGBA, &whole, &size, TJSAMP_420,
                          options.quality, 0),
              0);
    tjDestroy(tj);
    Image reference;
    // The reference goes through the same Decode as the banded file, so a difference points to the
    // encoding and not to the decoder. The vector copies the bytes, which is why the buffer can be
    // freed right after.
    ASSERT_TRUE(Decode(std::vector<uint8_t>(whole, whole + size), &reference, &error)) << error;
    tjFree(whole);
    // JPEG is lossy, so the result is held against the reference and not against the source
    // picture. Pixels are compared and not file bytes, because restart markers make the files
    // differ even where the picture is the same.
    EXPECT_EQ(back.rgba, reference.rgba);
  }
}

// A PNG of the given kind made by libspng's encoder, with every filter type
// allowed, and its pixels as libspng decodes them to RGBA.
struct Reference {
  std::vector<uint8_t> png;
  std::vector<uint8_t> rgba;
  std::vector<uint16_t> rgba16;  // 16-bit pictures: libspng's 16-bit samples
};

Reference SpngPicture(uint8_t colour, uint8_t depth, uint32_t width, uint32_t height, bool withTrns) {
  Reference ref;
  spng_ctx* enc = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(enc, SPNG_ENCODE_TO_BUFFER, 1);
  spng_set_option(enc, SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_ALL);
  spng_ihdr ihdr{};
  ihdr.width = width;
  ihdr.height = height;
  ihdr.bit_depth = depth;
  ihdr.color_type = colour;
  spng_set_ihdr(enc, &ihdr);
  if (colour == SPNG_COLOR_TYPE_INDEXED) {
    spng_plte plte{};
    plte.n_entries = 1u << depth;
    for (uint32_t i = 0; i < plte.n_entries; ++i)
      plte.entries[i] = {static_cast<uint8_t>(i * 13), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 7), 0};
    spng_set_plte(enc, &plte);
  }
  if (withTrns) {
    spng_trns trns{};
    if (colour == SPNG_COLOR_TYPE_INDEXED) {
      trns.n_type3_entries = 2;
      trns.type3_alpha[0] = 0;
      trns.type3_alpha[1] = 77;
    } else if (colour == SPNG_COLOR_TYPE_GRAYSCALE) {
      trns.gray = 1;
    } else {
      trns.red = 3;
      trns.green = 3;
      trns.blue = 3;
    }
    spng_set_trns(enc, &trns);
  }
  const size_t channels = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
  const size_t rowBytes = (width * channels * depth + 7) / 8;
  std::vector<uint8_t> raw(rowBytes * height);
  uint32_t seed = 99;
  for (size_t i = 0; i < raw.size(); ++i) {
    seed = seed * 1103515245u + 12345u;
    // Runs of equal bytes and noise, and the colour keys of tRNS.
    raw[i] = static_cast<uint8_t>((i / 5) % 3 == 0 ? (seed >> 16) : (i % 11 == 0 ? 3 : i / rowBytes));
  }
  EXPECT_EQ(spng_encode_image(enc, raw.data(), raw.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE), 0);
  size_t size = 0;
  int result = 0;
  void* png = spng_get_png_buffer(enc, &size, &result);
  ref.png.assign(static_cast<uint8_t*>(png), static_cast<uint8_t*>(png) + size);
  std::free(png);
  spng_ctx_free(enc);

  spng_ctx* dec = spng_ctx_new(0);
  spng_set_png_buffer(dec, ref.png.data(), ref.png.size());
  spng_decoded_image_size(dec, SPNG_FMT_RGBA8, &size);
  ref.rgba.resize(size);
  EXPECT_EQ(spng_decode_image(dec, ref.rgba.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS), 0);
  if (depth == 16) {
    // The 8-bit values are the nearest levels of the 16-bit samples.
    spng_ctx_free(dec);
    dec = spng_ctx_new(0);
    spng_set_png_buffer(dec, ref.png.data(), ref.png.size());
    spng_decoded_image_size(dec, SPNG_FMT_RGBA16, &size);
    ref.rgba16.resize(size / 2);
    EXPECT_EQ(spng_decode_image(dec, ref.rgba16.data(), size, SPNG_FMT_RGBA16, SPNG_DECODE_TRNS), 0);
    for (size_t i = 0; i < ref.rgba16.size(); ++i) ref.rgba[i] = EightBitOf(ref.rgba16[i]);
  }
  spng_ctx_free(dec);
  return ref;
}

TEST(PngReader, EveryKindDecodesAsLibspngDecodesIt) {
  struct Kind {
    uint8_t colour, depth;
  };
  const Kind kinds[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1}, {3, 2},
                        {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
  for (const Kind k : kinds) {
    for (bool trns : {false, true}) {
      if (trns && (k.colour == 4 || k.colour == 6)) continue;  // they have alpha of their own
      for (uint32_t width : {1u, 13u, 64u}) {
        SCOPED_TRACE("colour " + std::to_string(k.colour) + ", " + std::to_string(k.depth) + " bits, width " +
                     std::to_string(width) + (trns ? ", tRNS" : ""));
        const Reference ref = SpngPicture(k.colour, k.depth, width, 9, trns);
        Image image;
        std::string error;
        ASSERT_TRUE(Decode(ref.png, &image, &error)) << error;
        EXPECT_EQ(image.rgba, ref.rgba);
        EXPECT_EQ(image.rgba16, ref.rgba16);
        EXPECT_EQ(image.colour, k.colour == 2 || k.colour == 3 || k.colour == 6);
      }
    }
  }
}

TEST(Codecs, MetadataThroughEveryFormatAndStrip) {
  Image image = TestPicture(40, 30);
  image.metadata.icc.assign(3000, 0);
  // An arbitrary pattern, not a real profile: it has to come through the codecs as plain bytes.
  for (size_t i = 0; i < image.metadata.icc.size(); ++i) image.metadata.icc[i] = static_cast<uint8_t>(i * 7);
  // EXIF as the usual tools lay it out, big-endian: Artist in the first
  // directory, ExposureTime 1/250 in the EXIF directory.
  const std::vector<uint8_t> bigEndian = {
      'M', 'M', 0, 42, 0, 0, 0, 8,                                // header
      0, 2,                                                       // first directory
      0x01, 0x3b, 0, 2, 0, 0, 0, 7, 0, 0, 0, 38,                  // Artist
      0x87, 0x69, 0, 4, 0, 0, 0, 1, 0, 0, 0, 46,                  // EXIF directory
      0, 0, 0, 0, 'V', 'e', 'l', 'u', 'n', 'e', 0, 0,             // its text
      0, 1,                                                       // EXIF directory
      0x82, 0x9a, 0, 5, 0, 0, 0, 1, 0, 0, 0, 64, 0, 0, 0, 0,      // ExposureTime
      0, 0, 0, 1, 0, 0, 0, 250};
  // The same little-endian.
  const std::vector<uint8_t> littleEndian = {
      'I', 'I', 42, 0, 8, 0, 0, 0,
      2, 0,
      0x3b, 0x01, 2, 0, 7, 0, 0, 0, 38, 0, 0, 0,
      0x69, 0x87, 4, 0, 1, 0, 0, 0, 46, 0, 0, 0,
      0, 0, 0, 0, 'V', 'e', 'l', 'u', 'n', 'e', 0, 0,
      1, 0,
      0x9a, 0x82, 5, 0, 1, 0, 0, 0, 64, 0, 0, 0, 0, 0, 0, 0,
      1, 0, 0, 0, 250, 0, 0, 0};
  image.metadata.xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">velune</x:xmpmeta>";
  for (const std::vector<uint8_t>* exif : {&bigEndian, &littleEndian}) {
    // Offsets in both blocks count from the byte order letters. The header's 8 bytes, a count of
    // 2, two entries of 12 and a link of 4 put the text at 38. Its 7 bytes and one of padding put
    // the EXIF directory at 46, and 2 + 12 + 4 more put the fraction at 64. An added entry moves
    // all of these.
    image.metadata.exif = *exif;
    for (ImageFormat format : {ImageFormat::kPng, ImageFormat::kJpeg, ImageFormat::kTiff, ImageFormat::kWebp}) {
      for (bool strip : {false, true}) {
        SCOPED_TRACE(std::string(FormatName(format)) + (strip ? ", stripped" : "") + ", EXIF " +
                     static_cast<char>((*exif)[0]));
        EncodeOptions options;
        options.format = format;
        options.strip = strip;
        Image back;
        std::string error;
        ASSERT_TRUE(Decode(Encode(image, options), &back, &error)) << error;
        const Metadata none;
        // A stripped file is compared with a default Metadata, so all three blocks must come back
        // equal to its initial state.
        const Metadata& m = strip ? none : image.metadata;
        EXPECT_EQ(back.metadata.icc, m.icc);
        // TIFF holds the first directory's tags and the EXIF directory in the
        // file's own structure; read back they make the same block.
        EXPECT_EQ(back.metadata.exif, m.exif);
        EXPECT_EQ(back.metadata.xmp, m.xmp);
      }
    }
  }
}

// XMP beyond one marker segment through a JPEG: every property is read back
// (the standard part and the extended part joined into one packet), none
// twice, whatever the packet's layout, and a second JPEG keeps the packet as
// the first read it.
TEST(JpegXmp, LargePacketsOfEveryLayoutReadBackWhole) {
  // A JPEG segment's length field has 16 bits and counts itself, so a segment holds at most 65533
  // bytes. This one value alone goes beyond that, and no way of sharing out whole properties could
  // make it fit.
  const std::string big(70000, 'x');
  const std::string rights(30000, 'y');
  const std::string head = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
                           "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n";
  const std::string tail = "\n</rdf:RDF>\n</x:xmpmeta>\n" + std::string(4000, ' ') + "\n<?xpacket end=\"w\"?>";
  const std::string dc = "xmlns:dc='http://purl.org/dc/elements/1.1/'";
  struct Case {
    const char* what;
    std::string xmp;
    std::vector<std::string> parts;  // texts that must each be read back once
  };
  // Two packets hold traps for a plain search for end tags: a comment containing
  // </rdf:Description> and a CDATA section containing </dc:rights>. A splitter that stopped at
  // either would cut a property in two.
  const std::vector<Case> cases = {
      {"elements in two descriptions, large ones first",
       head + "<rdf:Description rdf:about='' " + dc + ">\n<dc:description><rdf:Alt><rdf:li xml:lang='x-default'>" +
           big + "</rdf:li></rdf:Alt></dc:description>\n<dc:title>Night</dc:title>\n</rdf:Description>\n" +
           "<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/'>\n<xmp:Rating>3</xmp:Rating>" +
           "<!-- a comment with </rdf:Description> in it -->\n<xmp:Label>" + rights + "</xmp:Label>\n" +
           "</rdf:Description>" + tail,
       {big, rights, "<dc:title>Night</dc:title>", "<xmp:Rating>3</xmp:Rating>"}},
      {"properties as attributes and a nested structure",
       head + "<rdf:Description rdf:about=\"\" " + dc + " xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"4\">" +
           "<dc:subject><rdf:Bag><rdf:li>sky</rdf:li><rdf:li>stars</rdf:li></rdf:Bag></dc:subject>" +
           "<dc:rights><rdf:Alt><rdf:li xml:lang=\"x-default\"><![CDATA[" + big + "</dc:rights>]]></rdf:li></rdf:Alt>" +
           "</dc:rights></rdf:Description>" + tail,
       {big, "xmp:Rating=\"4\"", "<rdf:li>stars</rdf:li>"}},
      {"a note of an earlier split brought along",
       head + "<rdf:Description rdf:about='' xmlns:xmpNote='http://ns.adobe.com/xmp/note/' " +
           "xmpNote:HasExtendedXMP='0123456789ABCDEF0123456789ABCDEF'/>\n<rdf:Description rdf:about='' " + dc +
           "><dc:source>" + big + "</dc:source><dc:title>Far</dc:title></rdf:Description>" + tail,
       {big, "<dc:title>Far</dc:title>"}},
      {"a packet of no known layout", "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">" + big + "</x:xmpmeta>", {big}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Image image = TestPicture(16, 16);
    image.metadata.xmp = c.xmp;
    EncodeOptions options;
    options.format = ImageFormat::kJpeg;
    std::vector<std::string> dropped;
    options.dropped = &dropped;
    Image once;
    Image twice;
    std::string error;
    ASSERT_TRUE(Decode(Encode(image, options), &once, &error)) << error;
    // Nothing may be reported as left out: the extended part has to carry whatever does not fit
    // the first segment.
    EXPECT_TRUE(dropped.empty());
    for (const std::string& part : c.parts) {
      const size_t at = once.metadata.xmp.find(part);
      EXPECT_NE(at, std::string::npos) << part.substr(0, 40);
      // The search resumes one character further on to find a second copy. If the first search
      // failed, npos + 1 wraps to 0 and this one fails to find the text too, so only the check
      // above reports. The messages are cut to 40 characters because a part can have 70000.
      EXPECT_EQ(once.metadata.xmp.find(part, at + 1), std::string::npos) << part.substr(0, 40);
    }
    // The note that links the standard part to the extended part belongs to the file's split form.
    // It must be gone after joining, including the stale one that the third packet brings along.
    EXPECT_EQ(once.metadata.xmp.find("HasExtendedXMP"), std::string::npos);
    ASSERT_TRUE(Decode(Encode(once, options), &twice, &error)) << error;
    // Splitting and joining the joined packet once more must give the same text, so repeated
    // saving does not let it grow or drift.
    EXPECT_EQ(twice.metadata.xmp, once.metadata.xmp);
  }
}

TEST(Codecs, PixelsThroughEveryFormat) {
  const Image image = TestPicture(97, 64, true);
  struct Case {
    ImageFormat format;
    int quality;
    double meanError;  // per colour channel; alpha is kept by all but JPEG
  };
  // A mean error of 0 demands exact pixels from PNG and TIFF. The lossy formats may be off by 8 of
  // 255 on average, which tolerates compression but not, for instance, swapped channels.
  for (const Case c : {Case{ImageFormat::kPng, 92, 0}, Case{ImageFormat::kTiff, 92, 0},
                       Case{ImageFormat::kJpeg, 95, 8}, Case{ImageFormat::kWebp, 95, 8}}) {
    SCOPED_TRACE(FormatName(c.format));
    EncodeOptions options;
    options.format = c.format;
    options.quality = c.quality;
    Image back;
    std::string error;
    ASSERT_TRUE(Decode(Encode(image, options), &back, &error)) << error;
    // Fatal, because the loop below indexes both pictures by the size of the first.
    ASSERT_EQ(back.rgba.size(), image.rgba.size());
    double sum = 0;
    size_t alphaWrong = 0;
    for (size_t i = 0; i < image.rgba.size(); ++i) {
      if (i % 4 == 3) {
        // JPEG has no alpha channel, so its pixels must read back opaque. The comparison yields 0
        // or 1 and so counts the wrong values.
        alphaWrong += back.rgba[i] != (c.format == ImageFormat::kJpeg ? 255 : image.rgba[i]);
      } else {
        sum += std::abs(int{back.rgba[i]} - int{image.rgba[i]});
      }
    }
    // Three bytes in four are colour: 97 x 64 x 4 = 24832 bytes, of which 18624 went into the sum.
    EXPECT_LE(sum / (static_cast<double>(image.rgba.size()) * 0.75), c.meanError);
    EXPECT_EQ(alphaWrong, 0u);
  }
}

TEST(Codecs, QualityAndCompressionOutsideTheirRangesAreRefused) {
  const Image image = TestPicture(4, 4);
  struct Case {
    ImageFormat format;
    int quality, compression;
  };
  // Each case sets one value outside the range that its own format uses: quality 0 and 101,
  // compression 10 and -1.
  for (const Case c : {Case{ImageFormat::kJpeg, 0, 1}, Case{ImageFormat::kWebp, 101, 1},
                       Case{ImageFormat::kPng, 92, 10}, Case{ImageFormat::kTiff, 92, -1}}) {
    EncodeOptions options;
    options.format = c.format;
    options.quality = c.quality;
    options.compression = c.compression;
    std::FILE* file = std::tmpfile();
    std::string error;
    EXPECT_FALSE(WriteImage(image, options, file, &error)) << FormatName(c.format);
    // A refusal must also leave a message, not just return false.
    EXPECT_FALSE(error.empty());
    std::fclose(file);
  }
}

TEST(Codecs, ReadsFromAPipe) {
  const Image image = TestPicture(300, 200);
  for (ImageFormat format : {ImageFormat::kPng, ImageFormat::kJpeg, ImageFormat::kTiff, ImageFormat::kWebp}) {
    SCOPED_TRACE(FormatName(format));
    EncodeOptions options;
    options.format = format;
    const std::vector<uint8_t> bytes = Encode(image, options);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // A pipe holds a limited amount, so writing the whole picture before reading would block for
    // good; hence the second thread. It uses the locals by reference and must be joined before
    // they go out of scope.
    std::thread writer([&] {
      size_t done = 0;
      while (done < bytes.size()) {
        // A write may take fewer bytes than offered, so the count done so far decides where the
        // next one starts. Closing the descriptor after the loop is what gives the reader its end
        // of file.
        const ssize_t n = ::write(fds[1], bytes.data() + done, std::min<size_t>(4096, bytes.size() - done));
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      ::close(fds[1]);
    });
    // The stream takes over the read end, so fclose below closes the descriptor as well.
    std::FILE* in = ::fdopen(fds[0], "rb");
    Image back;
    std::string error;
    // Not fatal on purpose of the thread: leaving the test while the writer is still joinable
    // would end the whole process.
    EXPECT_TRUE(ReadImage(in, "standard input", &back, &error)) << error;
    // Closed before the join. If ReadImage stopped early, the writer could be waiting on a full
    // pipe, and with the read end still open the join would never return.
    std::fclose(in);
    writer.join();
    EXPECT_EQ(back.width, 300);
    EXPECT_EQ(back.height, 200);
  }
}

// Every writer at its format's largest side, one pixel wide or high, and one
// pixel beyond it: what a writer writes, its own reader reads back (JPEG's
// frame header holds 65 535 rows, libjpeg reads 65 500), and what it refuses
// leaves the stream untouched. PNG and TIFF have no side of their own below
// the pixel limit (2^28, 1 GiB of RGBA): 2^20 rows or columns stand in.
TEST(Codecs, WritersReadTheirOutputBackAtTheirLargestSides) {
  struct Case {
    ImageFormat format;
    int32_t side;
    bool refusedBeyond;
  };
  for (const Case c : {Case{ImageFormat::kJpeg, 65500, true}, Case{ImageFormat::kWebp, 16383, true},
                       Case{ImageFormat::kPng, 1 << 20, false}, Case{ImageFormat::kTiff, 1 << 20, false}}) {
    const bool lossless = c.format == ImageFormat::kPng || c.format == ImageFormat::kTiff;
    for (const bool tall : {false, true}) {
      for (const int32_t side : {c.side, c.side + 1}) {
        const bool beyond = side > c.side;
        if (beyond && !c.refusedBeyond) continue;
        SCOPED_TRACE(std::string(FormatName(c.format)) + (tall ? " 1x" : " ") + std::to_string(side) +
                     (tall ? "" : "x1"));
        Image image = TestPicture(tall ? 1 : side, tall ? side : 1, true);
        EncodeOptions options;
        options.format = c.format;
        std::FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        std::string error;
        const bool written = WriteImage(image, options, file, &error);
        if (beyond) {
          EXPECT_FALSE(written);
          EXPECT_NE(error.find(std::to_string(c.side)), std::string::npos) << error;
          EXPECT_EQ(std::ftell(file), 0L);
          std::fclose(file);
          continue;
        }
        ASSERT_TRUE(written) << error;
        std::rewind(file);
        Image back;
        EXPECT_TRUE(ReadImage(file, "test", &back, &error)) << error;
        std::fclose(file);
        EXPECT_EQ(back.width, image.width);
        EXPECT_EQ(back.height, image.height);
        if (lossless) {
          EXPECT_TRUE(back.rgba == image.rgba);
        }
      }
    }
  }
}

// A TIFF of the given kind written by libtiff: samples counting up from 1
// (times 257 at 16 bits, so that they read back as the 8-bit ones), in
// strips or in tiles of tile x tile, pages behind it and their kind.
struct TiffKind {
  const char* label;
  uint32_t width, height;
  uint16_t channels, bits, format;
  uint32_t tile;  // 0: one strip
  int pages;      // directories in all
  bool reducedFirst, reducedRest;
  const char* refusal;  // what the reason must say, or null: read back
};

std::vector<uint8_t> WriteTestTiff(const TiffKind& k) {
  const std::string path = ::testing::TempDir() + "/velune-kind.tif";
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  EXPECT_NE(tif, nullptr);
  for (int page = 0; page < k.pages; ++page) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, k.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, k.height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, k.channels);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, k.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, k.format);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, k.channels == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    if (page == 0 ? k.reducedFirst : k.reducedRest) TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
    const size_t sampleBytes = k.bits / 8;
    const auto fill = [&](std::vector<uint8_t>* data, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h) {
      data->assign(size_t{w} * h * k.channels * sampleBytes, 0);
      for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
          for (uint16_t ch = 0; ch < k.channels; ++ch) {
            const bool inside = x0 + x < k.width && y0 + y < k.height;
            const uint32_t v = inside ? ((y0 + y) * k.width + x0 + x) * k.channels + ch + 1 : 0;
            const size_t at = ((size_t{y} * w + x) * k.channels + ch) * sampleBytes;
            if (sampleBytes == 1) {
              (*data)[at] = static_cast<uint8_t>(v % 251);
            } else {
              const uint16_t wide = static_cast<uint16_t>((v % 251) * 257);
              std::memcpy(data->data() + at, &wide, 2);
            }
          }
    };
    std::vector<uint8_t> data;
    if (k.tile > 0) {
      TIFFSetField(tif, TIFFTAG_TILEWIDTH, k.tile);
      TIFFSetField(tif, TIFFTAG_TILELENGTH, k.tile);
      for (uint32_t y = 0; y < k.height; y += k.tile)
        for (uint32_t x = 0; x < k.width; x += k.tile) {
          fill(&data, x, y, k.tile, k.tile);
          EXPECT_GE(TIFFWriteTile(tif, data.data(), x, y, 0, 0), 0);
        }
    } else {
      TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, k.height);
      fill(&data, 0, 0, k.width, k.height);
      EXPECT_GE(TIFFWriteEncodedStrip(tif, 0, data.data(), static_cast<tmsize_t>(data.size())), 0);
    }
    EXPECT_TRUE(TIFFWriteDirectory(tif));
  }
  TIFFClose(tif);
  std::FILE* file = std::fopen(path.c_str(), "rb");
  std::vector<uint8_t> bytes;
  for (int c; (c = std::fgetc(file)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
  std::fclose(file);
  std::remove(path.c_str());
  return bytes;
}

// Tiles of any byte size, and what the reader refuses rather than read as
// what it is not: signed and floating-point samples, samples beyond 16 bits,
// a second page (a thumbnail behind the picture is no page; a thumbnail in
// its place is no picture).
TEST(TiffReader, TilesOfEverySizeAndRefusalsOfWhatItCannotReadHonestly) {
  constexpr uint16_t kUint = SAMPLEFORMAT_UINT;
  const TiffKind kinds[] = {
      {"16x16 RGB in one tile of 768 bytes", 16, 16, 3, 8, kUint, 16, 1, false, false, nullptr},
      {"16x16 grey in one tile of 256 bytes", 16, 16, 1, 8, kUint, 16, 1, false, false, nullptr},
      {"48x48 RGB in one tile", 48, 48, 3, 8, kUint, 48, 1, false, false, nullptr},
      {"80x80 RGB in one tile", 80, 80, 3, 8, kUint, 80, 1, false, false, nullptr},
      {"16x16 16-bit RGB in one tile", 16, 16, 3, 16, kUint, 16, 1, false, false, nullptr},
      {"40x24 RGB in tiles of 16, edges cut", 40, 24, 3, 8, kUint, 16, 1, false, false, nullptr},
      {"samples of no stated format", 5, 3, 1, 8, SAMPLEFORMAT_VOID, 0, 1, false, false, nullptr},
      {"a picture and its thumbnail", 5, 3, 3, 8, kUint, 0, 2, false, true, nullptr},
      {"signed 8-bit grey", 5, 3, 1, 8, SAMPLEFORMAT_INT, 0, 1, false, false, "signed integers"},
      {"signed 16-bit RGB", 5, 3, 3, 16, SAMPLEFORMAT_INT, 16, 1, false, false, "signed integers"},
      {"32-bit floating-point grey", 5, 3, 1, 32, SAMPLEFORMAT_IEEEFP, 0, 1, false, false, "floating-point"},
      {"32-bit unsigned grey", 5, 3, 1, 32, kUint, 0, 1, false, false, "32 bits"},
      {"two pages", 5, 3, 3, 8, kUint, 0, 2, false, false, "2 pages"},
      {"three pages in tiles", 16, 16, 3, 8, kUint, 16, 3, false, false, "3 pages"},
      {"a thumbnail alone", 5, 3, 3, 8, kUint, 0, 1, true, false, "reduced-resolution"},
  };
  for (const TiffKind& k : kinds) {
    SCOPED_TRACE(k.label);
    Image image;
    std::string error;
    const bool read = Decode(WriteTestTiff(k), &image, &error);
    if (k.refusal != nullptr) {
      EXPECT_FALSE(read);
      EXPECT_NE(error.find(k.refusal), std::string::npos) << error;
      EXPECT_EQ(error.find('\n'), std::string::npos) << error;
      continue;
    }
    ASSERT_TRUE(read) << error;
    ASSERT_EQ(image.width, static_cast<int32_t>(k.width));
    ASSERT_EQ(image.height, static_cast<int32_t>(k.height));
    size_t wrong = 0;
    for (size_t p = 0; p < size_t{k.width} * k.height; ++p)
      for (size_t ch = 0; ch < 3; ++ch) {
        const size_t v = p * k.channels + (k.channels == 1 ? 0 : ch) + 1;
        wrong += image.rgba[4 * p + ch] != v % 251;
      }
    EXPECT_EQ(wrong, 0u);
  }
  // A damaged directory behind the picture (ImageWidth alone) ends the walk
  // and is no page; the picture is read, not what libtiff left of the
  // damaged one.
  std::vector<uint8_t> bytes = WriteTestTiff({"", 5, 3, 3, 8, kUint, 0, 1, false, false, nullptr});
  ASSERT_EQ(bytes[0], 'I');
  const auto get = [&](size_t at, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | bytes[at + static_cast<size_t>(i)];
    return v;
  };
  const uint32_t first = get(4, 4);
  const size_t next = first + 2 + 12 * size_t{get(first, 2)};
  const uint32_t damaged = static_cast<uint32_t>(bytes.size());
  const std::vector<uint8_t> widthAlone = {1, 0, 0, 1, 4, 0, 1, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0};
  bytes.insert(bytes.end(), widthAlone.begin(), widthAlone.end());
  for (size_t i = 0; i < 4; ++i) bytes[next + i] = static_cast<uint8_t>(damaged >> (8 * i));
  Image image;
  std::string error;
  ASSERT_TRUE(Decode(bytes, &image, &error)) << error;
  EXPECT_EQ(image.width, 5);
  EXPECT_EQ(image.height, 3);
}

// PNG chunks by hand: an animated PNG is read only when its default image is
// its one frame, on both decoding paths (8-bit, and 16-bit through libspng).
std::vector<uint8_t> PngChunk(const std::string& type, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> body(type.begin(), type.end());
  body.insert(body.end(), data.begin(), data.end());
  std::vector<uint8_t> out;
  const auto put32 = [&](uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
  };
  put32(static_cast<uint32_t>(data.size()));
  out.insert(out.end(), body.begin(), body.end());
  put32(static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
  return out;
}

TEST(PngReader, AnimatedPngsAreReadOnlyAsTheirOneFrame) {
  struct Case {
    const char* label;
    uint8_t depth;
    uint32_t frames;  // in acTL; 0: no acTL
    bool fcTLFirst;   // a frame control chunk before the image data
    const char* refusal;
  };
  for (const Case c : {Case{"a still picture", 8, 0, false, nullptr},
                       Case{"one frame, the default image", 8, 1, true, nullptr},
                       Case{"two frames", 8, 2, true, "animated PNG of 2 frames"},
                       Case{"one frame besides the default image", 8, 1, false, "1 frame besides its default image"},
                       Case{"16-bit, one frame", 16, 1, true, nullptr},
                       Case{"16-bit, three frames", 16, 3, true, "animated PNG of 3 frames"}}) {
    SCOPED_TRACE(c.label);
    const uint32_t width = 3, height = 2;
    const std::vector<uint8_t> ihdr = {0, 0, 0, width, 0, 0, 0, height, c.depth, 2, 0, 0, 0};
    std::vector<uint8_t> rows;
    for (uint32_t y = 0; y < height; ++y) {
      rows.push_back(0);
      for (uint32_t i = 0; i < width * 3 * c.depth / 8; ++i) rows.push_back(static_cast<uint8_t>(y * 40 + i));
    }
    std::vector<uint8_t> idat(compressBound(rows.size()));
    uLongf size = idat.size();
    ASSERT_EQ(compress(idat.data(), &size, rows.data(), rows.size()), Z_OK);
    idat.resize(size);
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    const auto add = [&](const std::vector<uint8_t>& chunk) { png.insert(png.end(), chunk.begin(), chunk.end()); };
    add(PngChunk("IHDR", ihdr));
    if (c.frames > 0) add(PngChunk("acTL", {0, 0, 0, static_cast<uint8_t>(c.frames), 0, 0, 0, 0}));
    // sequence 0, the whole picture at 0,0, 1/10 s, no disposal or blending
    const std::vector<uint8_t> fctl = {0, 0, 0, 0, 0, 0, 0, width, 0, 0, 0, height, 0, 0, 0, 0,
                                       0, 0, 0, 0, 0, 1, 0, 10, 0, 0};
    if (c.fcTLFirst) add(PngChunk("fcTL", fctl));
    add(PngChunk("IDAT", idat));
    add(PngChunk("IEND", {}));
    Image image;
    std::string error;
    const bool read = Decode(png, &image, &error);
    if (c.refusal != nullptr) {
      EXPECT_FALSE(read);
      EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
    } else {
      EXPECT_TRUE(read) << error;
      EXPECT_EQ(image.width, static_cast<int32_t>(width));
    }
  }
}

TEST(ImageFormat, NamesAndExtensions) {
  struct Case {
    const char* path;
    bool known;
    ImageFormat format;
  };
  // Letter case does not matter, and only a dot in the last path component counts: "dir.png/noext"
  // and "png" have no extension. In the rows marked false the format is a filler that is not
  // checked.
  for (const Case c : {Case{"a.png", true, ImageFormat::kPng}, Case{"dir.x/B.JPG", true, ImageFormat::kJpeg},
                       Case{"c.jpeg", true, ImageFormat::kJpeg}, Case{"d.Tif", true, ImageFormat::kTiff},
                       Case{"e.tiff", true, ImageFormat::kTiff}, Case{"f.webp", true, ImageFormat::kWebp},
                       Case{"g.gif", false, ImageFormat::kPng}, Case{"dir.png/noext", false, ImageFormat::kPng},
                       Case{"png", false, ImageFormat::kPng}, Case{"h.", false, ImageFormat::kPng}}) {
    ImageFormat format = ImageFormat::kPng;
    EXPECT_EQ(FormatFromExtension(c.path, &format), c.known) << c.path;
    if (c.known) {
      EXPECT_EQ(format, c.format) << c.path;
    }
  }
  // Each format's name must lead back to the same format, which keeps FormatName and
  // FormatFromName in step.
  for (ImageFormat f : {ImageFormat::kPng, ImageFormat::kJpeg, ImageFormat::kTiff, ImageFormat::kWebp}) {
    ImageFormat back = ImageFormat::kPng;
    EXPECT_TRUE(FormatFromName(FormatName(f), &back));
    EXPECT_EQ(back, f);
  }
}

// A picture in one of the four layouts: grey has R = G = B, no alpha is
// opaque; at 16 bits most samples lie between the 8-bit levels.
Image LayoutPicture(bool colour, bool alpha, bool deep) {
  Image image = TestPicture(70, 41);
  image.colour = colour;
  image.alpha = alpha;
  for (size_t i = 0; i < image.rgba.size(); i += 4) {
    if (!colour) image.rgba[i + 1] = image.rgba[i + 2] = image.rgba[i];
    if (!alpha) image.rgba[i + 3] = 255;
  }
  if (deep) {
    image.rgba16.resize(image.rgba.size());
    for (size_t i = 0; i < image.rgba.size(); ++i) {
      const bool opaque = i % 4 == 3 && image.rgba[i] == 255;
      image.rgba16[i] = static_cast<uint16_t>(opaque ? 65535 : image.rgba[i] * 256 + (i / 4) % 256);
    }
    for (size_t i = 0; i < image.rgba16.size(); i += 4)
      if (!colour) image.rgba16[i + 1] = image.rgba16[i + 2] = image.rgba16[i];
    FillEightBit(&image);
  }
  return image;
}

// Every writer of 16 bits writes every layout at 16 bits and 8, and reads
// back as it was written: its samples, its channels.
TEST(Codecs, EveryLayoutAndDepthReadsBackAsWritten) {
  for (const ImageFormat format : {ImageFormat::kPng, ImageFormat::kTiff})
    for (const bool deep : {false, true})
      for (const bool colour : {false, true})
        for (const bool alpha : {false, true})
          for (const int compression : {0, 6}) {
            SCOPED_TRACE(std::string(FormatName(format)) + (deep ? " 16-bit" : " 8-bit") + (colour ? " colour" : " grey") +
                         (alpha ? " with alpha" : "") + " level " + std::to_string(compression));
            const Image image = LayoutPicture(colour, alpha, deep);
            EncodeOptions options;
            options.format = format;
            options.compression = compression;
            bool rounded = false;
            options.rounded = &rounded;
            Image back;
            std::string error;
            ASSERT_TRUE(Decode(Encode(image, options), &back, &error)) << error;
            EXPECT_FALSE(rounded);
            EXPECT_EQ(back.colour, colour);
            EXPECT_EQ(back.alpha, alpha);
            EXPECT_EQ(back.rgba16, image.rgba16);
            EXPECT_EQ(back.rgba, image.rgba);
          }
}

// The layout a picture is written in: widened to what its pixels and its
// profile need, and a grey profile dropped, and named, once the picture is colour.
TEST(Codecs, SettleLayoutWidensToWhatThePixelsAndTheProfileNeed) {
  struct Case {
    const char* what;
    const char* space;  // the profile's colour space
    bool deep, colouredPixel, translucentPixel;
    bool colour, alpha, profileKept;
  };
  const Case cases[] = {
      {"grey stays grey", "GRAY", false, false, false, false, false, true},
      {"a coloured pixel, a grey profile", "GRAY", false, true, false, true, false, false},
      {"an RGB profile", "RGB ", false, false, false, true, false, true},
      {"16 bits, a translucent pixel", "GRAY", true, false, true, false, true, true},
      {"16 bits, a coloured pixel", "", true, true, false, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Image image = LayoutPicture(false, false, c.deep);
    image.metadata.icc.assign(128, 0);
    std::memcpy(image.metadata.icc.data() + 16, c.space, std::strlen(c.space));
    if (c.deep) {
      if (c.colouredPixel) image.rgba16[40] = static_cast<uint16_t>(image.rgba16[41] + 1);
      if (c.translucentPixel) image.rgba16[43] = 65534;
    } else {
      if (c.colouredPixel) image.rgba[40] = static_cast<uint8_t>(image.rgba[41] + 1);
      if (c.translucentPixel) image.rgba[43] = 254;
    }
    std::vector<std::string> dropped;
    SettleLayout(&image, &dropped);
    EXPECT_EQ(image.colour, c.colour);
    EXPECT_EQ(image.alpha, c.alpha);
    EXPECT_EQ(!image.metadata.icc.empty(), c.profileKept);
    EXPECT_EQ(dropped.size(), c.profileKept ? 0u : 1u);
  }
}

// JPEG and WebP hold 8 bits: a 16-bit picture goes out as its 8-bit values,
// and the caller is told.
TEST(Codecs, EightBitFormatsRoundADeepPictureAndSaySo) {
  const Image image = LayoutPicture(true, true, true);
  for (const ImageFormat format : {ImageFormat::kJpeg, ImageFormat::kWebp}) {
    SCOPED_TRACE(FormatName(format));
    EncodeOptions options;
    options.format = format;
    bool rounded = false;
    options.rounded = &rounded;
    Image back;
    std::string error;
    ASSERT_TRUE(Decode(Encode(image, options), &back, &error)) << error;
    EXPECT_TRUE(rounded);
    EXPECT_TRUE(back.rgba16.empty());
    EXPECT_EQ(back.width, image.width);
    EXPECT_EQ(back.height, image.height);
  }
}

}  // namespace
}  // namespace velune::tools
