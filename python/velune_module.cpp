// The Python module velune._velune: NumPy arrays through the core's render
// call, the filters' parameter tables as Python sees them, their reach, and
// the settings file's reader. velune/__init__.py makes the public functions,
// their keyword arguments, docstrings and type stubs from these.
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
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "filters/params/filter_params.h"
#include "filters/params/settings_file.h"
#include "framework/image_view.h"
#include "framework/render_frame.h"
#include "framework/render_options.h"
#include "settings/ini_file.h"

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

FilterKind KindOf(const std::string& filter) {
  FilterKind kind;
  if (!FilterFromName(filter, &kind)) {
    std::string names;
    for (size_t i = 0; i < std::size(kFilters); ++i)
      names += std::string(i == 0 ? "" : (i + 1 == std::size(kFilters) ? " or " : ", ")) + "'" + kFilters[i]->name + "'";
    throw py::value_error("filter must be " + names + ", not '" + filter + "'");
  }
  return kind;
}

// A control's name in Python: "draw-color" is draw_color.
std::string PythonName(const char* name) {
  std::string text(name);
  std::replace(text.begin(), text.end(), '-', '_');
  return text;
}

py::object PythonColor(double packed) {
  const auto rgb = static_cast<uint32_t>(packed);
  return py::make_tuple((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

const char* KindName(ParamType type) {
  switch (type) {
    case ParamType::kInt: return "int";
    case ParamType::kDouble: return "float";
    case ParamType::kBool: return "bool";
    case ParamType::kEnum: return "choice";
    case ParamType::kColor: return "color";
  }
  return "int";
}

// A control's value as Python holds it: int, float, bool, the choice's value
// (an int) or (red, green, blue).
py::object PythonValue(const ParamDef& def, double value) {
  switch (def.type) {
    case ParamType::kDouble: return py::float_(value);
    case ParamType::kBool: return py::bool_(value != 0);
    case ParamType::kColor: return PythonColor(value);
    default: return py::int_(static_cast<int64_t>(value));
  }
}

// The filter's table as a list of dicts (see velune.parameters).
py::list ParameterTable(const std::string& filter) {
  py::list table;
  for (const ParamDef& def : ParamsOf(KindOf(filter))) {
    py::dict p;
    p["name"] = PythonName(def.name);
    p["label"] = def.label;
    p["kind"] = KindName(def.type);
    p["default"] = PythonValue(def, def.defaultValue);
    if (def.type == ParamType::kInt || def.type == ParamType::kDouble) {
      p["minimum"] = PythonValue(def, def.minimum);
      p["maximum"] = PythonValue(def, def.maximum);
      p["slider_minimum"] = PythonValue(def, def.uiMinimum);
      p["slider_maximum"] = PythonValue(def, def.uiMaximum);
    }
    if (def.type == ParamType::kEnum) {
      py::dict choices;
      for (size_t i = 0; i < def.choiceCount; ++i) choices[def.choices[i].name] = def.choices[i].value;
      p["choices"] = choices;
      for (size_t i = 0; i < def.choiceCount; ++i)
        if (def.choices[i].value == def.defaultValue) p["default"] = def.choices[i].name;
    }
    p["unit"] = def.unit;
    p["description"] = def.description;
    p["settings_key"] = def.settingsKey ? py::object(py::str(def.settingsKey)) : py::object(py::none());
    table.append(p);
  }
  return table;
}

// Sets a control to a value already checked by the Python layer; a field of
// the settings record also takes any raw value the record holds.
void SetValue(FilterParams& params, const ParamDef& def, double value) {
  if (CheckParam(def, value) || def.settingsKey == nullptr) {
    SetParam(params, def, value);
    return;
  }
  SetSettingsValue(params, def, static_cast<int32_t>(value));
}

// The controls of one run: the photo defaults, then values (Python names to
// the table's numbers; colours 0xRRGGBB).
FilterParams MakeParams(const std::string& filter, const py::dict& values) {
  const FilterKind kind = KindOf(filter);
  FilterParams params = PhotoDefaults(kind);
  for (const ParamDef& def : ParamsOf(kind)) {
    const std::string name = PythonName(def.name);
    if (values.contains(name)) SetValue(params, def, values[name.c_str()].cast<double>());
  }
  return params;
}

// Holds renders for the tests: while held, a render waits, with the
// interpreter's lock let go, until it is let through (or a minute passes, so
// that a render that kept the lock cannot hang the interpreter), and counts
// as waiting meanwhile. A test thread that sees a render waiting has run
// Python while the render was inside.
struct RenderGate {
  std::atomic<bool> held{false};
  std::mutex mutex;
  std::condition_variable changed;
  int waiting = 0;
};

RenderGate& Gate() {
  static RenderGate gate;
  return gate;
}

void PassGate() {
  RenderGate& gate = Gate();
  if (!gate.held.load()) return;
  std::unique_lock<std::mutex> lock(gate.mutex);
  ++gate.waiting;
  gate.changed.wait_for(lock, std::chrono::minutes(1), [&gate] { return !gate.held.load(); });
  --gate.waiting;
}

void HoldRenders(bool held) {
  RenderGate& gate = Gate();
  {
    std::lock_guard<std::mutex> lock(gate.mutex);
    gate.held = held;
  }
  gate.changed.notify_all();
}

int RendersWaiting() {
  RenderGate& gate = Gate();
  std::lock_guard<std::mutex> lock(gate.mutex);
  return gate.waiting;
}

// Renders rect of image into out (same shape); pixels of out outside rect are
// not touched.
void Render(const py::array& image, const py::array& out, const std::array<int64_t, 4>& area,
            const FilterParams& params, int32_t threads, const std::string& channelOrder) {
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

  RenderOptions options;
  options.threads = threads;
  py::gil_scoped_release release;
  PassGate();
  const bool direct = source.Packable() && destination.Packable() && source.rowStride == destination.rowStride &&
                      !Overlap(source, destination);
  if (direct) {
    const ImageView view{source.data, destination.data, static_cast<int32_t>(source.width),
                         static_cast<int32_t>(source.height), static_cast<int32_t>(source.rowStride / 4), order};
    RenderFilter(view, rect, params, options);
    return;
  }
  const FilterRect local{0, 0, rect.right - rect.left, rect.bottom - rect.top};
  std::vector<uint8_t> packedSource = PackedBuffer(rect);
  std::vector<uint8_t> packedDestination = PackedBuffer(rect);
  Pack(source, rect, packedSource.data());
  RenderFilter(PackedView(packedSource.data(), packedDestination.data(), local.right, local.bottom, order), local,
               params, options);
  Unpack(packedDestination.data(), rect, destination);
}

// The filter's section of a Filters.ini file's bytes, read by the rules of
// the settings loader, with every new control neutral: the controls as the
// plug-in renders with them, by Python name. The drawing colour is the
// painting program's, not the file's, and is left out.
py::dict LoadSettings(const std::string& filter, const py::bytes& bytes) {
  const FilterKind kind = KindOf(filter);
  const std::string data(bytes);
  const FilterParams params = ParamsFromSettingsBytes(kind, data.data(), data.size());
  py::dict values;
  for (const ParamDef& def : ParamsOf(kind)) {
    if (def.Is(&FilterParams::drawColor)) continue;
    values[PythonName(def.name).c_str()] = PythonValue(def, GetParam(params, def));
  }
  return values;
}

}  // namespace
}  // namespace velune::python

PYBIND11_MODULE(_velune, m) {
  using namespace velune;
  using namespace velune::python;
  m.doc() = "The core's render call over NumPy arrays (used by the velune package).";
  py::class_<FilterParams>(m, "FilterParams");
  m.def("parameters", &ParameterTable, py::arg("filter"),
        "The filter's controls: a list of dicts with name, label, kind, default, minimum, maximum, slider_minimum and "
        "slider_maximum (numbers), "
        "choices (choice), unit, description and settings_key.");
  m.def("summary", [](const std::string& filter) { return TextOf(KindOf(filter)).description; }, py::arg("filter"));
  m.def("make_params", &MakeParams, py::arg("filter"), py::arg("values"));
  m.def("reach", [](const FilterParams& params) { return Reach(params); }, py::arg("params"),
        "How far, in pixels, the light of a source reaches, plus the pixel of the border rules.");
  m.def("render", &Render, py::arg("image"), py::arg("out"), py::arg("rect"), py::arg("params"), py::arg("threads"),
        py::arg("channel_order"));
  m.def("_hold_renders", &HoldRenders, py::arg("held"),
        "For the tests: while held, a render waits inside, its lock let go, until let through.");
  m.def("_renders_waiting", &RendersWaiting, "For the tests: how many renders wait at the hold.");
  m.def("load_settings", &LoadSettings, py::arg("filter"), py::arg("data"));
  m.attr("settings_size_limit") = kIniMaxFileBytes;
  m.attr("__version__") = VELUNE_VERSION;  // the top-level project()'s (python/CMakeLists.txt)
  py::list filters;
  for (const FilterDescriptor* descriptor : kFilters) filters.append(descriptor->name);
  m.attr("filters") = filters;
}
