// Every filter and its controls, described once: each filter's descriptor
// (FilterDescriptor, listed in kFilters), the table each host builds its options,
// properties or parameters from, the values of one run, the defaults, the
// area a region of the output depends on, and the one render call that takes
// it all.
//
// How to use it from a host (velune-fx, GEGL, frei0r, a binding):
//
//   for (const FilterDescriptor* descriptor : kFilters)     // every filter: descriptor->name, descriptor->text
//   FilterKind kind;
//   FilterFromName("twincle", &kind);           // the word of the command line
//   const ParamTable table = ParamsOf(kind);    // the controls, in host order
//   for (const ParamDef& def : table) {
//     def.name, def.label, def.type, def.description, def.unit
//     def.defaultValue                          // the photo default (colours: 0xRRGGBB)
//     def.minimum, def.maximum                  // what the control admits
//     def.uiMinimum, def.uiMaximum              // what a slider offers
//     def.choices                               // kEnum: name, label, value
//     def.settingsKey                           // the settings record's field, or null
//   }
//   FilterParams params = PhotoDefaults(kind);  // or SettingsDefaults(kind): today's
//   SetParam(params, *FindParam(kind, "threshold"), 200);   // held to the range
//   double v = GetParam(params, def);
//   RenderFilter(view, rect, params, options, progress);
//
// Values travel as doubles: every int32 is exact in one, a colour is
// 0xRRGGBB, a bool 0 or 1, an enum its choice's value. SetParam holds a value
// to [minimum, maximum] (rounded for whole types; NaN becomes the default);
// CheckParam says whether it lies there, for hosts that refuse instead.
// frei0r's [0, 1] values go through Frei0rToValue / ValueToFrei0r.
//
// The table's order is the frei0r parameter order; a control added later is
// appended, so a parameter index never changes meaning.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/host_types.h"
#include "framework/image_view.h"
#include "framework/render_frame.h"
#include "framework/render_options.h"
#include "settings/settings.h"

namespace velune {

// Which filter a run is. Every filter has one descriptor (FilterDescriptor, below),
// listed once in kFilters; code that must still tell the filters apart
// switches on the kind with no default, so a new filter fails to compile
// where it is missing.
enum class FilterKind { kFlare, kTwincle };

enum class ParamType { kInt, kDouble, kBool, kEnum, kColor };

// The colour of the light: the source's own, the source's tinted half way
// towards `tint`, or `tint` alone at the source's brightness.
enum LightColor : int32_t { kOwnColor = 0, kTintedColor = 1, kTintColor = 2 };

// Every control of one run. Colours are in Pixel32 order (DrawColorFromRgb
// makes one).
struct FilterParams {
  FilterKind kind = FilterKind::kFlare;
  int32_t range = 10;
  int32_t value = 10;
  int32_t source = kWholeImage;     // the settings record's Replace: kWholeImage or any other value, the drawing colour only
  int32_t pattern = kSunnyCross;    // Twincle only: the raw pattern setting (the record's Hoko)
  DrawColor drawColor{{255, 255, 255, 0}};
  int32_t threshold = 0;            // 0..255: a pixel of this brightness or less emits nothing
  int32_t softness = 0;             // 0..255: the knee above the threshold (none at threshold 0)
  int32_t lightColor = kOwnColor;
  DrawColor tint{{255, 255, 255, 0}};
  int32_t arms = 0;                 // Twincle only: 0 the pattern, else a star of this many arms
  double angle = 0.0;               // Twincle only: the first arm's direction, degrees counter-clockwise from right
  bool effectOnly = false;          // the light alone on transparency
  bool onePerHighlight = false;     // one light source per highlight, at its brightest pixel (threshold > 0 only)
};

struct ParamChoice {
  const char* name;   // the word of the command line and of saved graphs: "sunny"
  const char* label;  // what a host shows: "Sunny cross"
  int32_t value;      // the setting
};

// When a control has no effect: while another control of the same table
// (by name) holds a value from low to high, as GetParam gives it. Hosts say
// so (velune-fx warns of a moot option) or grey the control.
struct ParamMoot {
  const char* control = nullptr;  // null: the control always acts
  double low = 0;
  double high = 0;
};

// One control: what every host shows of it and the FilterParams field it
// sets. A row is written as one statement of named parts:
//
//   ParamDef::Int("range", &FilterParams::range)
//       .Label("Range").Default(10).Values(kIntMin, kIntMax).Slider(0, 100)
//       .Unit("pixels").Describe("Glow radius in pixels").InSettings("Range")
//
// A part left out keeps its default: no unit, the slider over the values,
// frei0r's name the control's and its scale [0, 1] (Frei0r sets another).
struct ParamDef {
  const char* name = "";         // the one word every host uses: "range", "draw-color"
  const char* label = "";        // "Range"
  ParamType type = ParamType::kInt;
  double defaultValue = 0;       // the photo default
  double minimum = 0;            // the values admitted
  double maximum = 1;
  double uiMinimum = 0;          // what a slider offers
  double uiMaximum = 1;
  const char* unit = "";         // "pixels", "levels", "degrees" or ""
  const char* description = "";  // one line
  const ParamChoice* choices = nullptr;  // kEnum only
  size_t choiceCount = 0;
  const char* settingsKey = nullptr;  // the settings record's field ("Range"), null for a control outside it
  // frei0r: the parameter's name (the same word, but for the source, which
  // frei0r has always offered as the bool "draw-color-only"), and the values
  // at 0 and 1 of its [0, 1] scale for numbers.
  const char* frei0rName = "";
  double frei0rLow = 0;
  double frei0rHigh = 1;
  // A knee of frei0r's scale (Frei0rKnee): x from 0 to kneeX runs from low to
  // kneeValue, the rest from kneeValue to high, each part straight; kneeX 0
  // for one straight scale.
  double frei0rKneeX = 0;
  double frei0rKneeValue = 0;
  ParamMoot moot;  // when the control does nothing (MootWhile)
  // The field of FilterParams the control is: one of these, by type
  // (kInt and kEnum whole, kDouble real, kBool flag, kColor color).
  int32_t FilterParams::*whole = nullptr;
  double FilterParams::*real = nullptr;
  bool FilterParams::*flag = nullptr;
  DrawColor FilterParams::*color = nullptr;

  static constexpr ParamDef Int(const char* name, int32_t FilterParams::*field) {
    return Named(name, ParamType::kInt).Bound(field);
  }
  static constexpr ParamDef Real(const char* name, double FilterParams::*field) {
    return Named(name, ParamType::kDouble).Bound(field);
  }
  static constexpr ParamDef Bool(const char* name, bool FilterParams::*field) {
    return Named(name, ParamType::kBool).Bound(field);
  }
  template <size_t N>
  static constexpr ParamDef Enum(const char* name, int32_t FilterParams::*field, const ParamChoice (&choices)[N]) {
    ParamDef def = Named(name, ParamType::kEnum).Bound(field);
    def.choices = choices;
    def.choiceCount = N;
    return def.Values(choices[0].value, choices[0].value).WithChoiceRange(choices, N);
  }
  // A colour, 0xRRGGBB, from black to white.
  static constexpr ParamDef Color(const char* name, DrawColor FilterParams::*field) {
    return Named(name, ParamType::kColor).Bound(field).Values(0, 0xFFFFFF);
  }

  constexpr ParamDef Label(const char* text) const { ParamDef d = *this; d.label = text; return d; }
  constexpr ParamDef Describe(const char* text) const { ParamDef d = *this; d.description = text; return d; }
  constexpr ParamDef Unit(const char* text) const { ParamDef d = *this; d.unit = text; return d; }
  constexpr ParamDef Default(double value) const { ParamDef d = *this; d.defaultValue = value; return d; }
  // The values admitted; the slider offers them too unless Slider says less.
  constexpr ParamDef Values(double low, double high) const {
    ParamDef d = *this;
    d.minimum = d.uiMinimum = low;
    d.maximum = d.uiMaximum = high;
    return d;
  }
  constexpr ParamDef Slider(double low, double high) const {
    ParamDef d = *this;
    d.uiMinimum = low;
    d.uiMaximum = high;
    return d;
  }
  // The field of the settings record (Filters.ini's key) the control is.
  constexpr ParamDef InSettings(const char* key) const { ParamDef d = *this; d.settingsKey = key; return d; }
  // frei0r's scale: the values at 0 and 1.
  constexpr ParamDef Frei0r(double low, double high) const {
    ParamDef d = *this;
    d.frei0rLow = low;
    d.frei0rHigh = high;
    return d;
  }
  constexpr ParamDef Frei0rName(const char* text) const { ParamDef d = *this; d.frei0rName = text; return d; }
  // frei0r's scale bent at x: low to value over [0, x], value to high over [x, 1].
  constexpr ParamDef Frei0rKnee(double x, double value) const {
    ParamDef d = *this;
    d.frei0rKneeX = x;
    d.frei0rKneeValue = value;
    return d;
  }
  // The control does nothing while the control named so holds a value from
  // low to high (low alone: that value).
  constexpr ParamDef MootWhile(const char* control, double low, double high) const {
    ParamDef d = *this;
    d.moot = ParamMoot{control, low, high};
    return d;
  }
  constexpr ParamDef MootWhile(const char* control, double value) const { return MootWhile(control, value, value); }

  // Whether the control is that field of FilterParams.
  constexpr bool Is(int32_t FilterParams::*field) const { return whole == field; }
  constexpr bool Is(double FilterParams::*field) const { return real == field; }
  constexpr bool Is(bool FilterParams::*field) const { return flag == field; }
  constexpr bool Is(DrawColor FilterParams::*field) const { return color == field; }

 private:
  constexpr ParamDef Bound(int32_t FilterParams::*field) const { ParamDef d = *this; d.whole = field; return d; }
  constexpr ParamDef Bound(double FilterParams::*field) const { ParamDef d = *this; d.real = field; return d; }
  constexpr ParamDef Bound(bool FilterParams::*field) const { ParamDef d = *this; d.flag = field; return d; }
  constexpr ParamDef Bound(DrawColor FilterParams::*field) const { ParamDef d = *this; d.color = field; return d; }
  static constexpr ParamDef Named(const char* name, ParamType type) {
    ParamDef def;
    def.name = name;
    def.frei0rName = name;
    def.type = type;
    return def;
  }
  constexpr ParamDef WithChoiceRange(const ParamChoice* list, size_t count) const {
    ParamDef d = *this;
    for (size_t i = 0; i < count; ++i) {
      const double v = list[i].value;
      if (v < d.minimum) d.minimum = d.uiMinimum = v;
      if (v > d.maximum) d.maximum = d.uiMaximum = v;
    }
    return d;
  }
};

// The most controls a filter has: what a host that keeps values by table
// position sizes its storage by (filter_params.cpp asserts every table fits).
inline constexpr size_t kMaxParamCount = 16;

struct ParamTable {
  const ParamDef* defs;
  size_t count;
  const ParamDef* begin() const { return defs; }
  const ParamDef* end() const { return defs + count; }
  const ParamDef& operator[](size_t i) const { return defs[i]; }
};

// A descriptor's table of its rows, which fit every host's storage.
template <size_t N>
constexpr ParamTable TableOf(const ParamDef (&rows)[N]) {
  static_assert(N <= kMaxParamCount, "more controls than the hosts keep: raise kMaxParamCount");
  return ParamTable{rows, N};
}

// What a host shows of a filter.
struct FilterText {
  const char* title;        // "Flare"
  const char* description;  // one line
};

// A filter's settings record in Filters.ini, as the controls of a run
// (RecordSettings makes one for a record type).
struct FilterSettings {
  const char* section;  // its section of Filters.ini
  // The record's fields from a settings file into params (its defaults where
  // the file is silent), the rest left.
  void (*load)(ProfileBackend& backend, SettingsPathFn settingsPath, FilterParams* params);
  // The record's defaults put into params, the rest left (a record may
  // serve several filters: the params keep their kind).
  void (*applyDefaults)(FilterParams* params);
};

// One filter, all that the core and the hosts know of it: its name and
// texts, its controls, its settings record's section and conversions, the
// reach of its light and its render call. Each filter's descriptor is in
// its own folder (filters/flare/flare_descriptor.cpp).
struct FilterDescriptor {
  FilterKind kind;
  const char* name;           // the word of the command line, and the hosts' names: "flare"
  FilterText text;
  const char* dllName;        // the Windows plug-in's menu name, code page 932 (framework/texts.h)
  ParamTable params;          // the controls, in host order (frei0r's parameter order): TableOf(rows)
  FilterSettings settings;    // its settings record in Filters.ini
  // How far the light of a source reaches beyond it (see Reach), above threshold 0 without one-per-highlight.
  int64_t (*reach)(const FilterParams& params);
  // Whether the fast renderer may take the threshold in its source test
  // (RenderOptions::sourceAbove) for these controls.
  bool (*readsSourcesAbove)(const FilterParams& params);
  // Renders the settings-record part of params (range, value, source,
  // pattern, star) with drawColor in the view's channel order: the filter's
  // own render call.
  void (*render)(const ImageView& image, const FilterRect& rect, const FilterParams& params, const DrawColor& drawColor,
                 const RenderOptions& options, ProgressSink* progress);
};

// The descriptors, defined in each filter's folder.
extern const FilterDescriptor kFlareDescriptor;
extern const FilterDescriptor kTwincleDescriptor;

// Every filter, in the order hosts list them: the one list.
inline constexpr const FilterDescriptor* kFilters[] = {&kFlareDescriptor, &kTwincleDescriptor};

const FilterDescriptor& DescriptorOf(FilterKind kind);

// "flare" or "twincle".
inline const char* FilterName(FilterKind kind) { return DescriptorOf(kind).name; }
// The filter of that name; false when there is none.
bool FilterFromName(const std::string& name, FilterKind* kind);
// The controls of the filter, in host order.
inline ParamTable ParamsOf(FilterKind kind) { return DescriptorOf(kind).params; }
inline const FilterText& TextOf(FilterKind kind) { return DescriptorOf(kind).text; }

// The control of that name (or frei0r name), null when the filter has none.
const ParamDef* FindParam(FilterKind kind, const std::string& name);
// The choice of that name, null when there is none.
const ParamChoice* FindChoice(const ParamDef& def, const std::string& name);

// The defaults every host starts from: with which a photo gets light on its
// highlights only.
FilterParams PhotoDefaults(FilterKind kind);
// The module's settings file's defaults with every new control neutral:
// today's results, the DLL's.
FilterParams SettingsDefaults(FilterKind kind);

// The settings record and the params holding it (new controls neutral).
FilterParams FromSettings(const FlareSettings& settings);
FilterParams FromSettings(const TwincleSettings& settings);
FlareSettings FlareSettingsOf(const FilterParams& params);
TwincleSettings TwincleSettingsOf(const FilterParams& params);
// Puts a record read from a Filters.ini into params, leaving the rest.
void ApplySettings(const FlareSettings& settings, FilterParams* params);
void ApplySettings(const TwincleSettings& settings, FilterParams* params);

// A descriptor's settings over a settings record: its section, its
// defaults, and a file's record (the record's loader) put into params.
template <typename Record, const Record& kDefaults, void (*Load)(ProfileBackend&, SettingsPathFn, Record*)>
void LoadRecord(ProfileBackend& backend, SettingsPathFn settingsPath, FilterParams* params) {
  Record record = kDefaults;
  Load(backend, settingsPath, &record);
  ApplySettings(record, params);
}
template <typename Record, const Record& kDefaults>
void ApplyRecordDefaults(FilterParams* params) {
  ApplySettings(kDefaults, params);
}
template <typename Record, const Record& kDefaults, void (*Load)(ProfileBackend&, SettingsPathFn, Record*)>
constexpr FilterSettings RecordSettings(const char* section) {
  return FilterSettings{section, &LoadRecord<Record, kDefaults, Load>, &ApplyRecordDefaults<Record, kDefaults>};
}

// Whether every new control is at its neutral value (threshold 0, which
// makes softness and tint moot unless light-color asks for the tint; arms
// 0; no effect-only; one-per-highlight acts only above threshold 0): the
// render is then the settings record's exactly.
bool NewControlsNeutral(const FilterParams& params);

double GetParam(const FilterParams& params, const ParamDef& def);
// Sets the control, held to its range.
void SetParam(FilterParams& params, const ParamDef& def, double value);
// Sets a field of the settings record to any value the record holds, as a
// Filters.ini may give it (a raw pattern or source); false, and nothing
// set, for a control outside the record.
bool SetSettingsValue(FilterParams& params, const ParamDef& def, int32_t value);
// Whether value lies in the control's range (and is whole for whole types).
bool CheckParam(const ParamDef& def, double value);
// "from 0 to 255", for messages.
std::string RangeText(const ParamDef& def);
// The control of params's table whose value makes def do nothing, null when
// def acts with these params.
const ParamDef* MootBy(const FilterParams& params, const ParamDef& def);

// frei0r's [0, 1] scale: x clamped (NaN as 0); numbers low + x (high - low),
// or in the two straight parts of a knee (Frei0rKnee), rounded for whole types; a bool is x >= 0.5; an enum's choices share the
// scale in equal parts, in table order, the last one closed. Colours are
// not on this scale.
double Frei0rToValue(const ParamDef& def, double x);
double ValueToFrei0r(const ParamDef& def, double value);

// The drawing colour of 0xRRGGBB, in Pixel32 order, and back.
DrawColor ColorFromPacked(uint32_t rgb);
uint32_t PackedColor(const DrawColor& color);
// A colour control's value (0xRRGGBB) as its six hex digits, "FFC878": the
// text every host shows a colour's default in.
std::string ColorHex(double packed);

// How far, in rows or columns, the light of a source reaches beyond it, plus
// the one pixel of the border rules; 0 when the filter adds no light. Grows
// with range and may exceed any picture; with one-per-highlight (above
// threshold 0) it is beyond every picture, a highlight's source depending
// on all of the highlight.
int64_t Reach(const FilterParams& params);

// A rectangle of the plane: origin and size.
struct Area {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;

  bool Empty() const { return width <= 0 || height <= 0; }
};

Area Intersect(const Area& a, const Area& b);

// The part of picture that the output region depends on: region grown by
// the filter's reach and cut to the picture. The whole picture is the
// filter's rectangle, so a render of this area with its own edges as the
// rectangle's gives region exactly the pixels of a whole-picture render:
// every source whose light reaches region lies inside, and the edges where
// the area stops short of the picture lie at least one pixel outside region,
// so the border rules of the arms (no arm writes the first or last row or
// column of the rectangle it moves towards) fall on pixels outside region only.
Area NeededArea(const FilterParams& params, const Area& picture, const Area& region);

// Renders rect of image with every control of params: RenderFlare or
// RenderTwincle with the settings record, through the highlights, colour,
// star and output controls when any is not neutral. Nothing outside the
// rectangle is read or written; with effectOnly the rectangle of the
// destination gets the light alone (transparent black where none fell).
// A view of another depth or layout takes the light of its 8-bit values at
// its own depth, its untouched pixels bit for bit (RenderDeep,
// deep_render.h). Throws std::bad_alloc when the memory of the controls cannot be had.
void RenderFilter(const ImageView& image, const FilterRect& rect, const FilterParams& params,
                  const RenderOptions& options = {}, ProgressSink* progress = nullptr);

}  // namespace velune
