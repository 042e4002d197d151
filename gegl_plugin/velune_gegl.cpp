// The GEGL module: the operations velune:flare and velune:twincle, thin
// adapters over the filters' render call. Properties carry the filters'
// settings (named as velune-fx's options); pixels travel as R'G'B'A u8 in the
// input's own colour space, so an 8-bit picture reaches the renderer byte for
// byte. The whole input picture is the filter's rectangle: it is rendered
// once and kept in GEGL's cache, and every region GEGL asks for is cut from
// it. The input a region depends on is declared as its NeededArea.
//
// Nothing here lets an exception or a failed allocation reach GEGL: a region
// that cannot be rendered gets the input's pixels unchanged.
#include <gegl-plugin.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>

#include "framework/render_frame.h"
#include "gegl_plugin/region_render.h"
#include "settings/settings.h"

namespace velune::gegl_plugin {
namespace {

// The instance: GeglOperationFilter's, then the properties.
struct VeluneOp {
  GeglOperationFilter parent;
  gint range;
  gint value;
  gint source;
  gint pattern;
  GeglColor* drawColor;
};

struct VeluneOpClass {
  GeglOperationFilterClass parent;
  Filter filter;
};

enum Property { kPropRange = 1, kPropValue, kPropSource, kPropDrawColor, kPropPattern };

// Enum types of the module, registered with it (so that GEGL may unload and
// load it again).
GType sourceType = 0;
GType patternType = 0;
gpointer parentClass = nullptr;

// The value names are the labels that hosts show; the nicks are what the
// gegl command line and saved graphs use, velune-fx's option words.
const GEnumValue kSourceValues[] = {
    {kWholeImage, "Whole picture", "whole"},
    {kDrawColorOnly, "Drawing colour only", "draw"},
    {0, nullptr, nullptr},
};
const GEnumValue kPatternValues[] = {
    {kCross, "Cross", "cross"},
    {kSunnyCross, "Sunny cross", "sunny"},
    {kSnowCross, "Snow cross", "snow"},
    {kDiagonalCross, "Diagonal cross", "diagonal"},
    {0, nullptr, nullptr},
};

VeluneOp* AsOp(gpointer object) { return static_cast<VeluneOp*>(object); }

Filter FilterOf(GeglOperation* operation) {
  return reinterpret_cast<VeluneOpClass*>(G_OBJECT_GET_CLASS(operation))->filter;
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

// The pixel format of both pads: R'G'B'A u8 in the input's colour space.
const Babl* PixelFormat(GeglOperation* operation) {
  return babl_format_with_space("R'G'B'A u8", gegl_operation_get_source_space(operation, "input"));
}

RunSettings SettingsOf(GeglOperation* operation) {
  VeluneOp* op = AsOp(operation);
  RunSettings settings;
  settings.filter = FilterOf(operation);
  settings.range = op->range;
  settings.value = op->value;
  settings.replace = op->source;
  settings.pattern = op->pattern;
  // The drawing colour in the pixels' own encoding, so that the source test
  // compares like with like.
  uint8_t rgb[3] = {0, 0, 0};
  if (op->drawColor != nullptr) {
    gegl_color_get_pixel(op->drawColor,
                         babl_format_with_space("R'G'B' u8", gegl_operation_get_source_space(operation, "input")),
                         rgb);
  }
  settings.drawColor = DrawColorFromRgb(rgb[0], rgb[1], rgb[2]);
  return settings;
}

void Prepare(GeglOperation* operation) {
  const Babl* format = PixelFormat(operation);
  gegl_operation_set_format(operation, "input", format);
  gegl_operation_set_format(operation, "output", format);
}

// What a node has rendered region by region since its settings last
// changed: the pixels of those renders, reach included. Kept on the
// operation as object data.
struct AloneRenders {
  std::mutex lock;
  RunSettings settings;
  double pixels = 0;
};

bool SameSettings(const RunSettings& a, const RunSettings& b) {
  return a.filter == b.filter && a.range == b.range && a.value == b.value && a.replace == b.replace &&
         a.pattern == b.pattern && std::memcmp(a.drawColor.bytes, b.drawColor.bytes, sizeof a.drawColor.bytes) == 0;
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
  const RunSettings settings = SettingsOf(operation);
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

// Renders one region: the area it needs is read, rendered as a picture of
// its own, and the region's part of the result written.
bool RenderRegion(GeglOperation* operation, GeglBuffer* input, GeglBuffer* output, const Area& region) {
  Area picture;
  if (input == nullptr || !InputPicture(operation, &picture)) return false;
  const RunSettings settings = SettingsOf(operation);
  const Area needed = NeededArea(settings, picture, region);
  if (needed.Empty()) return true;
  const size_t pixels = static_cast<size_t>(needed.width) * static_cast<size_t>(needed.height);
  if (needed.width > std::numeric_limits<gint>::max() / 4 || pixels > std::numeric_limits<size_t>::max() / 8) {
    return false;
  }
  const std::unique_ptr<uint8_t[]> source(new (std::nothrow) uint8_t[pixels * 4]);
  const std::unique_ptr<uint8_t[]> destination(new (std::nothrow) uint8_t[pixels * 4]);
  if (!source || !destination) return false;

  const Babl* format = PixelFormat(operation);
  const gint rowstride = needed.width * 4;
  const GeglRectangle neededRect = ToRectangle(needed);
  gegl_buffer_get(input, &neededRect, 1.0, format, source.get(), rowstride, GEGL_ABYSS_NONE);
  OperationProgress progress(operation);
  if (!RenderPicture(settings, source.get(), destination.get(), needed.width, needed.height, GeglThreads(),
                    &progress)) {
    return false;
  }
  const Area inside = Intersect(needed, region);
  const GeglRectangle insideRect = ToRectangle(inside);
  const size_t offset = (static_cast<size_t>(inside.y - needed.y) * static_cast<size_t>(needed.width) +
                         static_cast<size_t>(inside.x - needed.x)) * 4;
  gegl_buffer_set(output, &insideRect, 0, format, destination.get() + offset, rowstride);
  return true;
}

gboolean Process(GeglOperation* operation, GeglBuffer* input, GeglBuffer* output, const GeglRectangle* roi,
                 gint) {
  bool rendered = false;
  try {
    rendered = RenderRegion(operation, input, output, ToArea(*roi));
  } catch (...) {
    rendered = false;
  }
  if (!rendered) PassThrough(input, output, roi);
  return TRUE;
}

void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  VeluneOp* op = AsOp(object);
  switch (id) {
    case kPropRange: op->range = g_value_get_int(value); break;
    case kPropValue: op->value = g_value_get_int(value); break;
    case kPropSource: op->source = g_value_get_enum(value); break;
    case kPropPattern: op->pattern = g_value_get_enum(value); break;
    case kPropDrawColor: {
      GeglColor* color = static_cast<GeglColor*>(g_value_dup_object(value));
      if (op->drawColor != nullptr) g_object_unref(op->drawColor);
      op->drawColor = color;
      break;
    }
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
  }
}

void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  VeluneOp* op = AsOp(object);
  switch (id) {
    case kPropRange: g_value_set_int(value, op->range); break;
    case kPropValue: g_value_set_int(value, op->value); break;
    case kPropSource: g_value_set_enum(value, op->source); break;
    case kPropPattern: g_value_set_enum(value, op->pattern); break;
    case kPropDrawColor: g_value_set_object(value, op->drawColor); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
  }
}

void Finalize(GObject* object) {
  VeluneOp* op = AsOp(object);
  if (op->drawColor != nullptr) g_object_unref(op->drawColor);
  op->drawColor = nullptr;
  G_OBJECT_CLASS(parentClass)->finalize(object);
}

// Every property is set at construction (to its default unless given) and
// may be changed later; like GEGL's own operations', each may also be driven
// through a pad of its own.
constexpr GParamFlags kPropertyFlags =
    static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_CONSTRUCT | GEGL_PARAM_PAD_INPUT);

// Numbers admit the whole int32 span, as the filters define a picture for
// every setting; the ui range is what a host's slider offers.
GParamSpec* IntProperty(const char* name, const char* label, const char* blurb, gint defaultValue, gint uiMaximum) {
  return gegl_param_spec_int(name, label, blurb, std::numeric_limits<gint>::min(), std::numeric_limits<gint>::max(),
                             defaultValue, 0, uiMaximum, 1.0, kPropertyFlags);
}

struct FilterText {
  const char* name;
  const char* title;
  const char* description;
  const char* rangeBlurb;
  const char* valueBlurb;
};

const FilterText kFlareText{
    "velune:flare", "Flare",
    "A soft glow of its own colour around every light source, fading from the centre to the rim",
    "Glow radius in pixels; 0 or less adds no glow", "Strength of the glow"};
const FilterText kTwincleText{
    "velune:twincle", "Twincle",
    "Thin streaks of its own colour from every light source, fading along their length, in one of four patterns",
    "Length of the streaks in pixels; below 0 draws none", "Strength of the streaks"};

struct Defaults {
  int32_t range;
  int32_t value;
};

Defaults DefaultsOf(Filter filter) {
  return filter == Filter::kFlare ? Defaults{kFlareDefaults.Range, kFlareDefaults.Value}
                                  : Defaults{kTwincleDefaults.Range, kTwincleDefaults.Value};
}

void ClassInit(gpointer klass, gpointer classData) {
  const Filter filter = *static_cast<const Filter*>(classData);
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

  const FilterText& text = filter == Filter::kFlare ? kFlareText : kTwincleText;
  gegl_operation_class_set_keys(operationClass, "name", text.name, "title", text.title, "categories", "light",
                                "description", text.description, "gimp:menu-path",
                                "<Image>/Filters/Light and Shadow", nullptr);

  const Defaults defaults = DefaultsOf(filter);
  g_object_class_install_property(objectClass, kPropRange,
                                  IntProperty("range", "Range", text.rangeBlurb, defaults.range, 100));
  g_object_class_install_property(objectClass, kPropValue,
                                  IntProperty("value", "Value", text.valueBlurb, defaults.value, 100));
  g_object_class_install_property(
      objectClass, kPropSource,
      gegl_param_spec_enum("source", "Light sources",
                           "Every visible pixel that is not black, or the pixels of the drawing colour only",
                           sourceType, kWholeImage, kPropertyFlags));
  g_object_class_install_property(
      objectClass, kPropDrawColor,
      gegl_param_spec_color_from_string("draw-color", "Drawing colour",
                                        "The colour of the light sources when only the drawing colour shines",
                                        "#000000", kPropertyFlags));
  if (filter == Filter::kTwincle) {
    g_object_class_install_property(objectClass, kPropPattern,
                                    gegl_param_spec_enum("pattern", "Pattern", "The streaks of every light source",
                                                         patternType, kTwincleDefaults.Hoko, kPropertyFlags));
  }
}

void InstanceInit(GTypeInstance* instance, gpointer klass) {
  VeluneOp* op = AsOp(instance);
  const Defaults defaults = DefaultsOf(static_cast<VeluneOpClass*>(klass)->filter);
  op->range = defaults.range;
  op->value = defaults.value;
  op->source = kWholeImage;
  op->pattern = kTwincleDefaults.Hoko;
  op->drawColor = nullptr;
}

const Filter kFlareClassData = Filter::kFlare;
const Filter kTwincleClassData = Filter::kTwincle;

void RegisterOperation(GTypeModule* module, const char* typeName, const Filter* classData) {
  GTypeInfo info{};
  info.class_size = sizeof(VeluneOpClass);
  info.class_init = ClassInit;
  info.class_data = classData;
  info.instance_size = sizeof(VeluneOp);
  info.instance_init = InstanceInit;
  g_type_module_register_type(module, GEGL_TYPE_OPERATION_FILTER, typeName, &info, GTypeFlags{});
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
  sourceType = g_type_module_register_enum(module, "VeluneGeglSource", kSourceValues);
  patternType = g_type_module_register_enum(module, "VeluneGeglPattern", kPatternValues);
  RegisterOperation(module, "VeluneGeglFlare", &kFlareClassData);
  RegisterOperation(module, "VeluneGeglTwincle", &kTwincleClassData);
  return TRUE;
}

}  // extern "C"
