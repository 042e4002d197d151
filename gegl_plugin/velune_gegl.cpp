// The GEGL module: the operations velune:flare and velune:twincle, thin
// adapters over the core's render call. The properties are made from the
// filters' parameter tables (named as velune-fx's options); pixels travel as
// R'G'B'A at the input's precision (u8, u16 or float) in the input's own
// colour space, so an 8-bit picture reaches the renderer byte for byte and a
// deeper one keeps every bit the light does not reach. The whole input picture is the filter's rectangle: it is rendered
// once and kept in GEGL's cache, and every region GEGL asks for is cut from
// it. The input a region depends on is declared as its NeededArea.
//
// Nothing here lets an exception or a failed allocation reach GEGL: a region
// that cannot be rendered gets the input's pixels unchanged.
#include <gegl-plugin.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "filters/params/filter_params.h"
#include "filters/params/host_kit.h"
#include "framework/render_frame.h"

namespace velune::gegl_plugin {
namespace {

// The instance: GeglOperationFilter's, then every control's value by table
// position, property id - 1 (numbers, bools and enums as the table's
// doubles, colours as GeglColor beside them).
struct VeluneOp {
  GeglOperationFilter parent;
  ParamValues values;
  GeglColor* colors[kMaxParamCount];
};

struct VeluneOpClass {
  GeglOperationFilterClass parent;
  FilterKind filter;
};

// The enum types of the module, one per enum control, registered with it
// (so that GEGL may unload and load it again). The value names are the
// labels that hosts show; the nicks are what the gegl command line and saved
// graphs use, velune-fx's option words.
struct EnumType {
  int32_t FilterParams::*field;
  GType type;
  std::vector<GEnumValue> values;
};
std::vector<EnumType>& EnumTypes() {
  static std::vector<EnumType> types;
  return types;
}

GType EnumTypeOf(const ParamDef& def) {
  for (const EnumType& e : EnumTypes())
    if (def.Is(e.field)) return e.type;
  return G_TYPE_INVALID;
}

// "draw-color" as "VeluneGeglDrawColor" (an enum control's type), "flare"
// as "VeluneGeglFlare" (an operation's).
std::string TypeName(const char* name) {
  std::string out = "VeluneGegl";
  bool upper = true;
  for (const char* c = name; *c != '\0'; ++c) {
    if (*c == '-') {
      upper = true;
      continue;
    }
    out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
    upper = false;
  }
  return out;
}

void RegisterEnumTypes(GTypeModule* module) {
  std::vector<EnumType>& types = EnumTypes();
  for (const FilterDescriptor* descriptor : kFilters) {
    for (const ParamDef& def : descriptor->params) {
      if (def.type != ParamType::kEnum) continue;
      bool known = false;
      for (const EnumType& e : types) known = known || def.Is(e.field);
      if (known) continue;
      EnumType e{def.whole, G_TYPE_INVALID, {}};
      for (size_t i = 0; i < def.choiceCount; ++i)
        e.values.push_back(GEnumValue{def.choices[i].value, def.choices[i].label, def.choices[i].name});
      e.values.push_back(GEnumValue{0, nullptr, nullptr});
      types.push_back(std::move(e));
      types.back().type = g_type_module_register_enum(module, TypeName(def.name).c_str(), types.back().values.data());
    }
  }
}

gpointer parentClass = nullptr;

VeluneOp* AsOp(gpointer object) { return static_cast<VeluneOp*>(object); }

FilterKind FilterOf(gpointer object) {
  return reinterpret_cast<VeluneOpClass*>(G_OBJECT_GET_CLASS(object))->filter;
}

Area ToArea(const GeglRectangle& r) { return Area{r.x, r.y, r.width, r.height}; }
GeglRectangle ToRectangle(const Area& a) { return GeglRectangle{a.x, a.y, a.width, a.height}; }

// The input picture; false when there is none or it is the infinite plane,
// which has no whole picture to render: the input then passes through.
bool InputPicture(GeglOperation* operation, Area* picture) {
  const GeglRectangle* box = gegl_operation_source_get_bounding_box(operation, "input");
  if (box == nullptr || gegl_rectangle_is_infinite_plane(box)) return false;
  *picture = ToArea(*box);
  return true;
}

// The precision of the input's own format: 8 bits (or no input), 16 bits,
// or float for anything else (32-bit integers, half and full float), so a
// 16-bit or float image keeps its precision.
SampleType InputSample(GeglOperation* operation) {
  const Babl* in = gegl_operation_get_source_format(operation, "input");
  if (in == nullptr) return SampleType::kU8;
  const Babl* type = babl_format_get_type(in, 0);
  if (type == babl_type("u8")) return SampleType::kU8;
  if (type == babl_type("u16")) return SampleType::kU16;
  return SampleType::kF32;
}

// The pixel format of both pads: R'G'B'A at the input's precision, in the
// input's colour space. R'G'B' at every depth, so that a deeper picture's
// 8-bit values (RenderFilter's rule for it) are those an 8-bit one would have.
const Babl* PixelFormat(GeglOperation* operation, SampleType sample) {
  const char* name = sample == SampleType::kU8    ? "R'G'B'A u8"
                     : sample == SampleType::kU16 ? "R'G'B'A u16"
                                                  : "R'G'B'A float";
  return babl_format_with_space(name, gegl_operation_get_source_space(operation, "input"));
}

// The run's controls, each held to its declared range.
FilterParams SettingsOf(GeglOperation* operation) {
  VeluneOp* op = AsOp(operation);
  ParamValues values = op->values;
  for (size_t i = 0; i < values.Count(); ++i) {
    if (values.Def(i).type != ParamType::kColor) continue;
    // A colour in the pixels' own encoding, so that the source test compares
    // like with like.
    uint8_t rgb[3] = {0, 0, 0};
    if (op->colors[i] != nullptr) {
      gegl_color_get_pixel(op->colors[i],
                           babl_format_with_space("R'G'B' u8", gegl_operation_get_source_space(operation, "input")),
                           rgb);
    }
    values[i] = static_cast<double>(PackedColor(DrawColorFromRgb(rgb[0], rgb[1], rgb[2])));
  }
  return values.Params();
}

void Prepare(GeglOperation* operation) {
  const Babl* format = PixelFormat(operation, InputSample(operation));
  gegl_operation_set_format(operation, "input", format);
  gegl_operation_set_format(operation, "output", format);
}

// What a node has rendered region by region since its settings last
// changed: the pixels of those renders, reach included. Kept on the
// operation as object data.
struct AloneRenders {
  std::mutex lock;
  FilterParams settings;
  double pixels = 0;
};

// The same run: the same filter and every control of its table alike.
bool SameSettings(const FilterParams& a, const FilterParams& b) {
  if (a.kind != b.kind) return false;
  for (const ParamDef& def : ParamsOf(a.kind)) {
    if (GetParam(a, def) != GetParam(b, def)) return false;
  }
  return true;
}

AloneRenders& AloneRendersOf(GeglOperation* operation) {
  static const GQuark key = g_quark_from_static_string("velune-alone-renders");
  auto* renders = static_cast<AloneRenders*>(g_object_get_qdata(G_OBJECT(operation), key));
  if (renders == nullptr) {
    renders = new AloneRenders;
    g_object_set_qdata_full(G_OBJECT(operation), key, renders,
                            [](gpointer data) { delete static_cast<AloneRenders*>(data); });
  }
  return *renders;
}

// A small region (a zoomed preview, the tiles of a view) is rendered alone,
// with the reach its light needs. The whole picture is rendered at once and
// kept in GEGL's cache, so that later regions (the chunks of a render) are
// cut from it, when a region with its reach would take at least half of the
// picture's pixels, or when the regions a node has rendered alone since its
// settings changed would, with this one, pass that half: one render on the
// module's threads beats one per chunk with its borders.
GeglRectangle CachedRegion(GeglOperation* operation, const GeglRectangle* roi) {
  Area picture;
  if (!InputPicture(operation, &picture)) return *roi;
  const FilterParams settings = SettingsOf(operation);
  const Area needed = NeededArea(settings, picture, ToArea(*roi));
  const double half = static_cast<double>(picture.width) * picture.height / 2;
  const double pixels = static_cast<double>(needed.width) * needed.height;
  AloneRenders& alone = AloneRendersOf(operation);
  const std::lock_guard<std::mutex> hold(alone.lock);
  if (!SameSettings(alone.settings, settings)) {
    alone.settings = settings;
    alone.pixels = 0;
  }
  if (alone.pixels + pixels >= half) return ToRectangle(picture);
  alone.pixels += pixels;
  return *roi;
}

// The input a region depends on: the region grown by the light's reach, cut
// to the picture.
GeglRectangle RequiredForOutput(GeglOperation* operation, const gchar*, const GeglRectangle* roi) {
  Area picture;
  if (!InputPicture(operation, &picture)) return *roi;
  return ToRectangle(NeededArea(SettingsOf(operation), picture, ToArea(*roi)));
}

// Light spreads as far as it is gathered from: a change of the input reaches
// the same distance into the output.
GeglRectangle InvalidatedByChange(GeglOperation* operation, const gchar* pad, const GeglRectangle* roi) {
  return RequiredForOutput(operation, pad, roi);
}

// The input's pixels copied to the output region: the result when a region
// cannot be rendered.
void PassThrough(GeglBuffer* input, GeglBuffer* output, const GeglRectangle* roi) {
  if (input != nullptr) gegl_buffer_copy(input, roi, GEGL_ABYSS_NONE, output, roi);
}

int32_t GeglThreads() {
  gint threads = 0;
  g_object_get(gegl_config(), "threads", &threads, nullptr);
  return threads > 0 ? threads : 0;
}

// The render's progress as GEGL's, for hosts that show it: a fraction of
// both passes, handed on at each hundredth.
class OperationProgress final : public ProgressSink {
 public:
  explicit OperationProgress(GeglOperation* operation) : operation_(operation) {}
  void Begin(int32_t height) override {
    rows_ = 2 * static_cast<int64_t>(height);
    Report(0);
  }
  void Row(int32_t position) override {
    const int64_t step = rows_ > 0 ? (int64_t{position} + 1) * kSteps / rows_ : kSteps;
    if (step > reported_) Report(step);
  }
  void End() override {
    if (reported_ < kSteps) Report(kSteps);
  }

 private:
  static constexpr int64_t kSteps = 100;
  void Report(int64_t step) {
    reported_ = step;
    gegl_operation_progress(operation_, static_cast<gdouble>(step) / kSteps, const_cast<gchar*>(""));
  }
  GeglOperation* operation_;
  int64_t rows_ = 0;
  int64_t reported_ = -1;
};

// Renders one region from the area it needs (the host kit's RenderRegion).
bool RenderOneRegion(GeglOperation* operation, GeglBuffer* input, GeglBuffer* output, const Area& region) {
  Area picture;
  if (input == nullptr || !InputPicture(operation, &picture)) return false;
  const SampleType sample = InputSample(operation);
  const Babl* format = PixelFormat(operation, sample);
  const int pixelBytes = 4 * SampleBytes(sample);
  RenderOptions options;
  options.threads = GeglThreads();
  OperationProgress progress(operation);
  return RenderRegion(
      SettingsOf(operation), picture, region, options, &progress,
      [&](const Area& area, uint8_t* pixels) {
        const GeglRectangle rect = ToRectangle(area);
        gegl_buffer_get(input, &rect, 1.0, format, pixels, area.width * pixelBytes, GEGL_ABYSS_NONE);
      },
      [&](const Area& inside, const uint8_t* pixels, size_t rowBytes) {
        const GeglRectangle rect = ToRectangle(inside);
        gegl_buffer_set(output, &rect, 0, format, pixels, static_cast<gint>(rowBytes));
      },
      sample);
}

gboolean Process(GeglOperation* operation, GeglBuffer* input, GeglBuffer* output, const GeglRectangle* roi,
                 gint) {
  bool rendered = false;
  try {
    rendered = RenderOneRegion(operation, input, output, ToArea(*roi));
  } catch (...) {
    rendered = false;
  }
  if (!rendered) PassThrough(input, output, roi);
  return TRUE;
}

const ParamDef* DefOf(gpointer object, guint id) {
  const ParamTable table = ParamsOf(FilterOf(object));
  return id >= 1 && id <= table.count ? &table[id - 1] : nullptr;
}

void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  VeluneOp* op = AsOp(object);
  const ParamDef* def = DefOf(object, id);
  if (def == nullptr) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    return;
  }
  double& slot = op->values[id - 1];
  switch (def->type) {
    case ParamType::kInt: slot = g_value_get_int(value); break;
    case ParamType::kDouble: slot = g_value_get_double(value); break;
    case ParamType::kBool: slot = g_value_get_boolean(value) ? 1 : 0; break;
    case ParamType::kEnum: slot = g_value_get_enum(value); break;
    case ParamType::kColor: {
      GeglColor* color = static_cast<GeglColor*>(g_value_dup_object(value));
      if (op->colors[id - 1] != nullptr) g_object_unref(op->colors[id - 1]);
      op->colors[id - 1] = color;
      break;
    }
  }
}

void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  VeluneOp* op = AsOp(object);
  const ParamDef* def = DefOf(object, id);
  if (def == nullptr) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    return;
  }
  const double slot = op->values[id - 1];
  switch (def->type) {
    case ParamType::kInt: g_value_set_int(value, static_cast<gint>(slot)); break;
    case ParamType::kDouble: g_value_set_double(value, slot); break;
    case ParamType::kBool: g_value_set_boolean(value, slot != 0); break;
    case ParamType::kEnum: g_value_set_enum(value, static_cast<gint>(slot)); break;
    case ParamType::kColor: g_value_set_object(value, op->colors[id - 1]); break;
  }
}

void Finalize(GObject* object) {
  VeluneOp* op = AsOp(object);
  for (GeglColor*& color : op->colors) {
    if (color != nullptr) g_object_unref(color);
    color = nullptr;
  }
  G_OBJECT_CLASS(parentClass)->finalize(object);
}

// Every property is set at construction (to its default unless given) and
// may be changed later; like GEGL's own operations', each may also be driven
// through a pad of its own.
constexpr GParamFlags kPropertyFlags =
    static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_CONSTRUCT | GEGL_PARAM_PAD_INPUT);

// The property of a control: its range is what the control admits (Range
// and Value the whole int32 span, as the filters define a picture for every
// setting), its ui range what a host's slider offers.
GParamSpec* PropertyOf(const ParamDef& def) {
  switch (def.type) {
    case ParamType::kInt:
      return gegl_param_spec_int(def.name, def.label, def.description, static_cast<gint>(def.minimum),
                                 static_cast<gint>(def.maximum), static_cast<gint>(def.defaultValue),
                                 static_cast<gint>(def.uiMinimum), static_cast<gint>(def.uiMaximum), 1.0,
                                 kPropertyFlags);
    case ParamType::kDouble:
      return gegl_param_spec_double(def.name, def.label, def.description, def.minimum, def.maximum, def.defaultValue,
                                    def.uiMinimum, def.uiMaximum, 1.0, kPropertyFlags);
    case ParamType::kBool:
      return g_param_spec_boolean(def.name, def.label, def.description, def.defaultValue != 0, kPropertyFlags);
    case ParamType::kEnum:
      return gegl_param_spec_enum(def.name, def.label, def.description, EnumTypeOf(def),
                                  static_cast<gint>(def.defaultValue), kPropertyFlags);
    case ParamType::kColor: {
      const std::string text = "#" + ColorHex(def.defaultValue);
      return gegl_param_spec_color_from_string(def.name, def.label, def.description, text.c_str(), kPropertyFlags);
    }
  }
  return nullptr;
}

void ClassInit(gpointer klass, gpointer classData) {
  const FilterKind filter = *static_cast<const FilterKind*>(classData);
  parentClass = g_type_class_peek_parent(klass);
  reinterpret_cast<VeluneOpClass*>(klass)->filter = filter;

  GObjectClass* objectClass = G_OBJECT_CLASS(klass);
  objectClass->set_property = SetProperty;
  objectClass->get_property = GetProperty;
  objectClass->finalize = Finalize;

  GeglOperationClass* operationClass = GEGL_OPERATION_CLASS(klass);
  operationClass->prepare = Prepare;
  operationClass->get_required_for_output = RequiredForOutput;
  operationClass->get_invalidated_by_change = InvalidatedByChange;
  operationClass->get_cached_region = CachedRegion;
  // A region is one render on the module's own threads (as many as GEGL is
  // configured for); GEGL's splitting of it would render borders many times.
  operationClass->threaded = FALSE;
  GEGL_OPERATION_FILTER_CLASS(klass)->process = Process;

  const std::string name = std::string("velune:") + FilterName(filter);
  const FilterText& text = TextOf(filter);
  gegl_operation_class_set_keys(operationClass, "name", name.c_str(), "title", text.title, "categories", "light",
                                "description", text.description, "gimp:menu-path",
                                "<Image>/Filters/Light and Shadow", nullptr);

  const ParamTable table = ParamsOf(filter);
  for (size_t i = 0; i < table.count; ++i)
    g_object_class_install_property(objectClass, static_cast<guint>(i + 1), PropertyOf(table[i]));
}

void InstanceInit(GTypeInstance* instance, gpointer klass) {
  VeluneOp* op = AsOp(instance);
  // GObject hands the instance zeroed and unconstructed.
  new (&op->values) ParamValues(static_cast<VeluneOpClass*>(klass)->filter);
  for (GeglColor*& color : op->colors) color = nullptr;
}

void RegisterOperation(GTypeModule* module, const FilterDescriptor& descriptor) {
  const std::string typeName = TypeName(descriptor.name);
  GTypeInfo info{};
  info.class_size = sizeof(VeluneOpClass);
  info.class_init = ClassInit;
  info.class_data = &descriptor.kind;
  info.instance_size = sizeof(VeluneOp);
  info.instance_init = InstanceInit;
  g_type_module_register_type(module, GEGL_TYPE_OPERATION_FILTER, typeName.c_str(), &info, GTypeFlags{});
}

const GeglModuleInfo kModuleInfo = {GEGL_MODULE_ABI_VERSION};

}  // namespace
}  // namespace velune::gegl_plugin

// The module's two entry points, which GEGL looks up by name.
extern "C" {

G_MODULE_EXPORT const GeglModuleInfo* gegl_module_query(GTypeModule*) {
  return &velune::gegl_plugin::kModuleInfo;
}

G_MODULE_EXPORT gboolean gegl_module_register(GTypeModule* module) {
  using namespace velune::gegl_plugin;
  RegisterEnumTypes(module);
  for (const velune::FilterDescriptor* descriptor : velune::kFilters) RegisterOperation(module, *descriptor);
  return TRUE;
}

}  // extern "C"
