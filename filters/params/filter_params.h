// Every control of both filters, described once: the table each host builds
// its options, properties or parameters from, the values of one run, the
// defaults, the area a region of the output depends on, and the one render
// call that takes it all.
//
// How to use it from a host (velune-fx, GEGL, frei0r, a binding):
//
//   FilterKind kind;                            // kFlare or kTwincle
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

enum class FilterKind { kFlare, kTwincle };

// "flare" or "twincle".
const char* FilterName(FilterKind kind);
bool FilterFromName(const std::string& name, FilterKind* kind);

enum class ParamType { kInt, kDouble, kBool, kEnum, kColor };

enum class ParamId {
  kRange,
  kValue,
  kSource,
  kDrawColor,
  kPattern,
  kThreshold,
  kSoftness,
  kLightColor,
  kTint,
  kArms,
  kAngle,
  kEffectOnly,
  kOnePerHighlight,
};

// The colour of the light: the source's own, the source's tinted half way
// towards `tint`, or `tint` alone at the source's brightness.
enum LightColor : int32_t { kOwnColor = 0, kTintedColor = 1, kTintColor = 2 };

struct ParamChoice {
  const char* name;   // the word of the command line and of saved graphs: "sunny"
  const char* label;  // what a host shows: "Sunny cross"
  int32_t value;      // the setting
};

struct ParamDef {
  ParamId id;
  const char* name;         // the one word every host uses: "range", "draw-color"
  const char* label;        // "Range"
  ParamType type;
  double defaultValue;      // the photo default
  double minimum;           // the values admitted
  double maximum;
  double uiMinimum;         // what a slider offers
  double uiMaximum;
  const char* unit;         // "pixels", "levels", "degrees" or ""
  const char* description;  // one line
  const ParamChoice* choices;  // kEnum only
  size_t choiceCount;
  const char* settingsKey;  // the settings record's field ("Range"), null for a control outside it
  // frei0r: the parameter's name (the same word, but for the source, which
  // frei0r has always offered as the bool "draw-color-only"), and the values
  // at 0 and 1 of its [0, 1] scale for numbers.
  const char* frei0rName;
  double frei0rLow;
  double frei0rHigh;
};

struct ParamTable {
  const ParamDef* defs;
  size_t count;
  const ParamDef* begin() const { return defs; }
  const ParamDef* end() const { return defs + count; }
  const ParamDef& operator[](size_t i) const { return defs[i]; }
};

ParamTable ParamsOf(FilterKind kind);
// The control of that name (or frei0r name), null when the filter has none.
const ParamDef* FindParam(FilterKind kind, const std::string& name);
const ParamDef* FindParam(FilterKind kind, ParamId id);
// The choice of that name, null when there is none.
const ParamChoice* FindChoice(const ParamDef& def, const std::string& name);

// What a host shows of a filter.
struct FilterText {
  const char* title;        // "Flare"
  const char* description;  // one line
};
const FilterText& TextOf(FilterKind kind);

// Every control of one run. Colours are in Pixel32 order (DrawColorFromRgb
// makes one).
struct FilterParams {
  FilterKind kind = FilterKind::kFlare;
  int32_t range = 10;
  int32_t value = 10;
  int32_t replace = kWholeImage;    // the source: kWholeImage or any other value, the drawing colour only
  int32_t pattern = kSunnyCross;    // Twincle only: the raw pattern setting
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

// Whether every new control is at its neutral value (threshold 0, which
// makes softness and tint moot unless light-color asks for the tint; arms
// 0; no effect-only; one-per-highlight acts only above threshold 0): the
// render is then the settings record's exactly.
bool NewControlsNeutral(const FilterParams& params);

double GetParam(const FilterParams& params, const ParamDef& def);
// Sets the control, held to its range.
void SetParam(FilterParams& params, const ParamDef& def, double value);
// Whether value lies in the control's range (and is whole for whole types).
bool CheckParam(const ParamDef& def, double value);
// "from 0 to 255", for messages.
std::string RangeText(const ParamDef& def);

// frei0r's [0, 1] scale: x clamped (NaN as 0); numbers low + x (high - low),
// rounded for whole types; a bool is x >= 0.5; an enum's choices share the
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
// Throws std::bad_alloc when the memory of the controls cannot be had.
void RenderFilter(const ImageView& image, const FilterRect& rect, const FilterParams& params,
                  const RenderOptions& options = {}, ProgressSink* progress = nullptr);

}  // namespace velune
