// The formats other than PNG in a build without their codecs (the Windows
// build: Debian ships libturbojpeg, libtiff and libwebp for Linux only).
// Such a picture is recognised and refused by name.
#include "tools/common/picture/codecs.h"

namespace velune::tools::codecs {

namespace {

bool NotRead(const InputBytes& in, const char* format, std::string* error) {
  *error = in.name() + " is a " + format + " picture, which this build does not read (it reads PNG only)";
  return false;
}

bool NotWritten(const char* format, std::string* error) {
  *error = std::string("this build does not write ") + format + " (it writes PNG only)";
  return false;
}

}  // namespace

bool ReadJpeg(InputBytes& in, Image*, std::string* error) { return NotRead(in, "JPEG", error); }
bool ReadTiff(InputBytes& in, Image*, std::string* error) { return NotRead(in, "TIFF", error); }
bool ReadWebp(InputBytes& in, Image*, std::string* error) { return NotRead(in, "WebP", error); }

bool WriteJpeg(const Image&, const EncodeOptions&, std::FILE*, std::string* error) { return NotWritten("JPEG", error); }
bool WriteTiff(const Image&, const EncodeOptions&, std::FILE*, std::string* error) { return NotWritten("TIFF", error); }
bool WriteWebp(const Image&, const EncodeOptions&, std::FILE*, std::string* error) { return NotWritten("WebP", error); }

}  // namespace velune::tools::codecs
