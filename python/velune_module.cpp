// The Python module velune._velune: NumPy arrays through the filters' render
// calls, the filters' parameter tables, their reach, and the settings file's
// reader. velune/__init__.py makes the public functions from these.
//
// An array is rendered where it lies when its pixels are four bytes side by
// side and its rows a whole number of pixels apart, with the same row step
// as the other array; otherwise the rectangle's pixels are copied into a
// packed RGBA buffer first (RGB gets an opaque alpha) and the result copied
// back. A destination that shares memory with the source gets a copy of the
// source's rectangle first, so that in place gives the bytes of a new array.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "filters/flare/flare_render.h"
#include "filters/twincle/twincle_render.h"
#include "framework/image_view.h"
#include "framework/render_frame.h"
#include "framework/render_options.h"
#include "python/filter_params.h"
#include "settings/ini_file.h"
#include "settings/settings.h"

namespace py = pybind11;

namespace velune::python {
namespace {

// An array of H x W x C uint8 as NumPy describes it, strides in bytes.
struct Layout {
  uint8_t* data = nullptr;
  int64_t height = 0;
  int64_t width = 0;
  int64_t channels = 0;
  int64_t rowStride = 0;
  int64_t pixelStride = 0;
  int64_t channelStride = 0;

  // Rendered where it lies: pixels of four adjacent bytes, rows a positive
  // whole number of pixels apart, on a four-byte boundary.
  bool Packable() const {
    return channels == 4 && channelStride == 1 && pixelStride == 4 && rowStride >= 4 * width &&
           rowStride % 4 == 0 && rowStride / 4 <= std::numeric_limits<int32_t>::max() &&
           reinterpret_cast<uintptr_t>(data) % 4 == 0;
  }

  // The byte range [first, last] the array's elements span.
  void Span(uintptr_t* first, uintptr_t* last) const {
    int64_t low = 0;
    int64_t high = 0;
    for (const auto& [count, stride] : {std::pair{height, rowStride}, std::pair{width, pixelStride},
                                        std::pair{channels, channelStride}}) {
      const int64_t reach = (count - 1) * stride;
      (reach < 0 ? low : high) += reach;
    }
    *first = reinterpret_cast<uintptr_t>(data) + static_cast<uintptr_t>(low);
    *last = reinterpret_cast<uintptr_t>(data) + static_cast<uintptr_t>(high);
  }

  uint8_t* At(int64_t y, int64_t x) const { return data + y * rowStride + x * pixelStride; }
};

Layout LayoutOf(const py::array& array, const char* what, bool writable) {
  if (array.dtype().kind() != 'u' || array.itemsize() != 1)
    throw py::type_error(std::string(what) + " must be an array of uint8, not " + std::string(py::str(array.dtype())));
  if (array.ndim() != 3 || (array.shape(2) != 3 && array.shape(2) != 4))
    throw py::value_error(std::string(what) + " must have the shape (height, width, 3) or (height, width, 4)");
  if (writable && !array.writeable()) throw py::value_error(std::string(what) + " is not writable");
  if (array.shape(0) > std::numeric_limits<int32_t>::max() || array.shape(1) > std::numeric_limits<int32_t>::max())
    throw py::value_error(std::string(what) + " has more than 2147483647 rows or columns");
  Layout layout;
  layout.data = static_cast<uint8_t*>(const_cast<void*>(array.data()));
  layout.height = array.shape(0);
  layout.width = array.shape(1);
  layout.channels = array.shape(2);
  layout.rowStride = array.strides(0);
  layout.pixelStride = array.strides(1);
  layout.channelStride = array.strides(2);
  return layout;
}

bool Overlap(const Layout& a, const Layout& b) {
  if (a.height == 0 || a.width == 0 || b.height == 0 || b.width == 0) return false;
  uintptr_t a0 = 0, a1 = 0, b0 = 0, b1 = 0;
  a.Span(&a0, &a1);
  b.Span(&b0, &b1);
  return a0 <= b1 && b0 <= a1;
}

// The rectangle's pixels of from as packed RGBA rows (alpha 255 for RGB).
void Pack(const Layout& from, const FilterRect& rect, uint8_t* to) {
  const int64_t width = rect.right - rect.left;
  for (int64_t y = rect.top; y < rect.bottom; ++y) {
    uint8_t* row = to + (y - rect.top) * width * 4;
    for (int64_t x = 0; x < width; ++x) {
      const uint8_t* pixel = from.At(y, rect.left + x);
      for (int64_t c = 0; c < from.channels; ++c) row[4 * x + c] = pixel[c * from.channelStride];
      if (from.channels == 3) row[4 * x + 3] = 255;
    }
  }
}

// The reverse of Pack: packed RGBA rows into the rectangle of to (alpha
// dropped for RGB).
void Unpack(const uint8_t* from, const FilterRect& rect, const Layout& to) {
  const int64_t width = rect.right - rect.left;
  for (int64_t y = rect.top; y < rect.bottom; ++y) {
    const uint8_t* row = from + (y - rect.top) * width * 4;
    if (to.Packable()) {
      std::memcpy(to.At(y, rect.left), row, static_cast<size_t>(width) * 4);
      continue;
    }
    for (int64_t x = 0; x < width; ++x) {
      uint8_t* pixel = to.At(y, rect.left + x);
      for (int64_t c = 0; c < to.channels; ++c) pixel[c * to.channelStride] = row[4 * x + c];
    }
  }
}

std::vector<uint8_t> PackedBuffer(const FilterRect& rect) {
  const uint64_t pixels = uint64_t(rect.right - rect.left) * uint64_t(rect.bottom - rect.top);
  if (pixels > std::numeric_limits<size_t>::max() / 4) throw std::bad_alloc();
  return std::vector<uint8_t>(static_cast<size_t>(pixels) * 4);
}

void RenderView(const std::string& filter, const ImageView& view, const FilterRect& rect, const Record& record,
                int32_t threads) {
  RenderOptions options;
  options.threads = threads;
  const DrawColor color = DrawColorFromRgb(record.drawColor[0], record.drawColor[1], record.drawColor[2]);
  if (filter == "flare") {
    RenderFlare(view, rect, FlareSettings{record.range, record.value, record.replace}, color, options);
  } else {
    RenderTwincle(view, rect, TwincleSettings{record.range, record.value, record.replace, record.pattern}, color,
                  options);
  }
}

// Renders rect of image into out (same shape); pixels of out outside rect are
// not touched.
void Render(const std::string& filter, const py::array& image, const py::array& out,
            const std::array<int64_t, 4>& area, const Record& record, int32_t threads,
            const std::string& channelOrder) {
  if (filter != "flare" && filter != "twincle") throw py::value_error("filter must be 'flare' or 'twincle'");
  if (channelOrder != "rgba" && channelOrder != "bgra")
    throw py::value_error("channel_order must be 'rgba' or 'bgra', not '" + channelOrder + "'");
  const Layout source = LayoutOf(image, "image", false);
  const Layout destination = LayoutOf(out, "out", true);
  if (source.height != destination.height || source.width != destination.width ||
      source.channels != destination.channels)
    throw py::value_error("out must have the shape of image");
  if (area[0] < 0 || area[1] < 0 || area[2] > source.width || area[3] > source.height || area[0] > area[2] ||
      area[1] > area[3])
    throw py::value_error("rect must lie inside the picture");
  const FilterRect rect{static_cast<int32_t>(area[0]), static_cast<int32_t>(area[1]), static_cast<int32_t>(area[2]),
                        static_cast<int32_t>(area[3])};
  if (rect.left == rect.right || rect.top == rect.bottom) return;
  const ChannelOrder order = channelOrder == "rgba" ? ChannelOrder::kRgba : ChannelOrder::kBgra;

  py::gil_scoped_release release;
  const bool direct = source.Packable() && destination.Packable() && source.rowStride == destination.rowStride &&
                      !Overlap(source, destination);
  if (direct) {
    const ImageView view{source.data, destination.data, static_cast<int32_t>(source.width),
                         static_cast<int32_t>(source.height), static_cast<int32_t>(source.rowStride / 4), order};
    RenderView(filter, view, rect, record, threads);
    return;
  }
  const FilterRect local{0, 0, rect.right - rect.left, rect.bottom - rect.top};
  std::vector<uint8_t> packedSource = PackedBuffer(rect);
  std::vector<uint8_t> packedDestination = PackedBuffer(rect);
  Pack(source, rect, packedSource.data());
  RenderView(filter, PackedView(packedSource.data(), packedDestination.data(), local.right, local.bottom, order),
             local, record, threads);
  Unpack(packedDestination.data(), rect, destination);
}

// The settings file's bytes as the settings reader's backend.
class SettingsBytes final : public ProfileBackend {
 public:
  explicit SettingsBytes(std::string bytes) : bytes_(std::move(bytes)) {}
  bool ExecutablePath(char*) override { return false; }
  char PathSeparator() const override { return '/'; }
  void GetString(const char* section, const char* key, const char* def, char* out, uint32_t size,
                 const char*) override {
    IniGetString(bytes_.data(), bytes_.size(), section, key, def, out, size);
  }
  void WriteString(const char*, const char*, const char*, const char*) override {}

 private:
  std::string bytes_;
};

const char* SettingsFileName() { return kSettingsFileName; }

// The filter's section of a Filters.ini file's bytes, read by the rules of
// the settings loader: the record as the plug-in would hold it.
Record LoadSettings(const std::string& filter, const py::bytes& bytes) {
  SettingsBytes profile{std::string(bytes)};
  Record record;
  if (filter == "flare") {
    FlareSettings flare{};
    LoadFlareSettings(profile, &SettingsFileName, &flare);
    record.range = flare.Range;
    record.value = flare.Value;
    record.replace = flare.Replace;
  } else if (filter == "twincle") {
    TwincleSettings twincle{};
    LoadTwincleSettings(profile, &SettingsFileName, &twincle);
    record.range = twincle.Range;
    record.value = twincle.Value;
    record.replace = twincle.Replace;
    record.pattern = twincle.Hoko;
  } else {
    throw py::value_error("filter must be 'flare' or 'twincle'");
  }
  return record;
}

}  // namespace
}  // namespace velune::python

PYBIND11_MODULE(_velune, m) {
  using namespace velune::python;
  m.doc() = "The render calls of the Velune filters over NumPy arrays (used by the velune package).";
  py::class_<Record>(m, "Record")
      .def(py::init<>())
      .def_readwrite("range", &Record::range)
      .def_readwrite("value", &Record::value)
      .def_readwrite("replace", &Record::replace)
      .def_readwrite("pattern", &Record::pattern)
      .def_readwrite("draw_color", &Record::drawColor);
  m.def("parameters", &ParameterTable, py::arg("filter"),
        "The filter's parameters: a list of dicts with name, kind, default, minimum, maximum, choices, unit "
        "and description.");
  m.def("reach", &FilterReach, py::arg("filter"), py::arg("record"),
        "How far, in pixels, the light of a source reaches, plus the pixel of the border rules.");
  m.def("render", &Render, py::arg("filter"), py::arg("image"), py::arg("out"), py::arg("rect"), py::arg("record"),
        py::arg("threads"), py::arg("channel_order"));
  m.def("load_settings", &LoadSettings, py::arg("filter"), py::arg("data"));
  m.attr("settings_size_limit") = velune::kIniMaxFileBytes;
}
