// The controls of both filters, their defaults, values and frei0r scale, and
// the reach of their light.
#include "filters/params/filter_params.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace velune {

namespace {

// The full int32 span as bounds for range and value: SetParam clamps to it before its cast to
// int32_t, so a value such as 1e12 cannot make that cast undefined.
constexpr double kIntMin = std::numeric_limits<int32_t>::min();
constexpr double kIntMax = std::numeric_limits<int32_t>::max();

constexpr ParamChoice kSourceChoices[] = {
    {"whole", "Whole picture", kWholeImage},
    {"draw", "Drawing colour only", kDrawColorOnly},
};
constexpr ParamChoice kPatternChoices[] = {
    {"cross", "Cross", kCross},
    {"sunny", "Sunny cross", kSunnyCross},
    {"snow", "Snow cross", kSnowCross},
    {"diagonal", "Diagonal cross", kDiagonalCross},
};

// The drawing colour's default is white, the colour the DLL itself falls back
// to when its host gives none: a light source of the drawing colour is then
// a pure white pixel, where black would make every black pixel shine with
// the smallest amount of light.
constexpr double kWhite = 0xFFFFFF;

constexpr ParamChoice kLightColorChoices[] = {
    {"source", "Source colour", kOwnColor},
    {"tinted", "Tinted", kTintedColor},
    {"tint", "Tint only", kTintColor},
};

// The photo defaults of the new controls: light from the highlights only,
// growing over a soft knee above the threshold.
constexpr double kPhotoThreshold = 240;
// With the threshold at 240 the light is full from 250 on; a brightness of 245 sits at x = 0.5 of
// the knee and emits half its light.
constexpr double kPhotoSoftness = 10;

// Entries are positional, in ParamDef's field order, so a new field there has to be added to every
// entry here. The last entry has no trailing comma; the table using the macro supplies it.
#define VELUNE_HIGHLIGHT_PARAMS                                                                                    \
  {ParamId::kThreshold, "threshold", "Threshold", ParamType::kInt, kPhotoThreshold, 0, 255, 0, 255, "levels",       \
   "Pixels of this brightness (their brightest channel) or less emit no light; 0 lets every source shine",        \
   nullptr, 0, nullptr, "threshold", 0, 255},                                                                     \
      {ParamId::kSoftness, "softness", "Softness", ParamType::kInt, kPhotoSoftness, 0, 255, 0, 255, "levels",       \
       "Width of the knee above the threshold over which the light grows smoothly from nothing to full (none at threshold 0)", nullptr,  \
       0, nullptr, "softness", 0, 255},                                                                           \
      {ParamId::kLightColor, "light-color", "Light colour", ParamType::kEnum, kOwnColor, kOwnColor, kTintColor,     \
       kOwnColor, kTintColor, "", "The light in the source's own colour, tinted half way towards tint, or in tint alone", \
       kLightColorChoices, 3, nullptr, "light-color", 0, 1},                                                      \
      {ParamId::kTint, "tint", "Tint", ParamType::kColor, kWhite, 0, kWhite, 0, kWhite, "",                         \
       "The colour of light-color tinted and tint", nullptr, 0, nullptr, "tint", 0, 1}

// The argument is only the default of one-per-highlight, the one thing in which the two filters
// differ here.
#define VELUNE_OUTPUT_PARAMS(onePerHighlight)                                                                      \
  {ParamId::kEffectOnly, "effect-only", "Effect only", ParamType::kBool, 0, 0, 1, 0, 1, "",                         \
   "The light alone on transparency, for a layer of its own in an additive blend mode", nullptr, 0, nullptr,       \
   "effect-only", 0, 1},                                                                                          \
      {ParamId::kOnePerHighlight, "one-per-highlight", "One per highlight", ParamType::kBool, onePerHighlight, 0, 1, \
       0, 1, "",                                                                                                  \
       "One light source per highlight (each patch of touching emitting pixels), at its brightest pixel; not at threshold 0", nullptr, \
       0, nullptr, "one-per-highlight", 0, 1}

// settingsDefaults has to name a constant expression, since the tables are constexpr. The lower
// bound of source is the drawing colour's value and the upper the whole picture's, an order
// std::clamp in SetParam relies on.
#define VELUNE_COMMON_PARAMS(rangeText, valueText, settingsDefaults)                                              \
  {ParamId::kRange, "range", "Range", ParamType::kInt, settingsDefaults.Range, kIntMin, kIntMax, 0, 100, "pixels",  \
   rangeText, nullptr, 0, "Range", "range", 0, 100},                                                              \
      {ParamId::kValue, "value", "Value", ParamType::kInt, settingsDefaults.Value, kIntMin, kIntMax, 0, 100, "",     \
       valueText, nullptr, 0, "Value", "value", 0, 100},                                                          \
      {ParamId::kSource, "source", "Light sources", ParamType::kEnum, kWholeImage, kDrawColorOnly, kWholeImage,     \
       kDrawColorOnly, kWholeImage, "",                                                                           \
       "Every visible pixel that is not black, or the pixels of the drawing colour only", kSourceChoices, 2,       \
       "Replace", "draw-color-only", 0, 1},                                                                       \
      {ParamId::kDrawColor, "draw-color", "Drawing colour", ParamType::kColor, kWhite, 0, kWhite, 0, kWhite, "",    \
       "The colour of the light sources when only the drawing colour shines", nullptr, 0, nullptr, "draw-color", 0, \
       1}

// Ten controls. Without the pattern entry, threshold stands at index 4 here but at 5 in the
// Twincle table, so an index means something only together with its filter.
constexpr ParamDef kFlareParams[] = {
    VELUNE_COMMON_PARAMS("Glow radius in pixels; 0 or less adds no glow", "Strength of the glow", kFlareDefaults),
    VELUNE_HIGHLIGHT_PARAMS,
    // A glow from every pixel of a highlight, as a bloom's.
    VELUNE_OUTPUT_PARAMS(0),
};

// Thirteen controls. The angle is the only kDouble among them and so the only one that keeps a
// fraction; the pattern's bounds are its first and last choice.
constexpr ParamDef kTwincleParams[] = {
    VELUNE_COMMON_PARAMS("Length of the streaks in pixels; below 0 draws none", "Strength of the streaks",
                         kTwincleDefaults),
    {ParamId::kPattern, "pattern", "Pattern", ParamType::kEnum, kTwincleDefaults.Hoko, kCross, kDiagonalCross, kCross,
     kDiagonalCross, "", "The streaks of every light source", kPatternChoices, 4, "Hoko", "pattern", 0, 1},
    VELUNE_HIGHLIGHT_PARAMS,
    {ParamId::kArms, "arms", "Star arms", ParamType::kInt, 0, 0, 16, 0, 16, "",
     "A star of this many arms at equal angles in place of the pattern; 0 draws the pattern", nullptr, 0, nullptr,
     "arms", 0, 16},
    {ParamId::kAngle, "angle", "Star angle", ParamType::kDouble, 0, -360, 360, 0, 360, "degrees",
     "The direction of the star's first arm, counter-clockwise from the right", nullptr, 0, nullptr, "angle", 0, 360},
    // One star per highlight, as a lens's star filter draws them.
    VELUNE_OUTPUT_PARAMS(1),
};

#undef VELUNE_COMMON_PARAMS
#undef VELUNE_HIGHLIGHT_PARAMS
#undef VELUNE_OUTPUT_PARAMS

constexpr FilterText kFlareText{
    "Flare", "A soft glow of its own colour around every light source, fading from the centre to the rim"};
constexpr FilterText kTwincleText{
    "Twincle",
    "Thin streaks of its own colour from every light source, fading along their length, in one of four patterns"};

// The negated comparison is also true for NaN, which therefore becomes 0 instead of slipping
// through both tests.
double UnitInterval(double x) {
  if (!(x >= 0.0)) return 0.0;
  return x <= 1.0 ? x : 1.0;
}

// Colours, bools and enums count as whole too, so SetParam rounds them and CheckParam refuses a
// fraction.
bool Whole(ParamType type) { return type != ParamType::kDouble; }

}  // namespace

const char* FilterName(FilterKind kind) { return kind == FilterKind::kFlare ? "flare" : "twincle"; }

// The match is exact, case included. On an unknown name *kind is left as it was, so a caller has
// to look at the result before using it.
bool FilterFromName(const std::string& name, FilterKind* kind) {
  if (name == "flare") *kind = FilterKind::kFlare;
  else if (name == "twincle") *kind = FilterKind::kTwincle;
  else return false;
  return true;
}

// The table only points into the constant arrays above, so it is cheap to copy, and the ParamDef
// pointers FindParam takes from it stay valid for the whole run of the program.
ParamTable ParamsOf(FilterKind kind) {
  if (kind == FilterKind::kFlare) return ParamTable{kFlareParams, sizeof kFlareParams / sizeof kFlareParams[0]};
  return ParamTable{kTwincleParams, sizeof kTwincleParams / sizeof kTwincleParams[0]};
}

// Either name finds the same entry: "source" and "draw-color-only" both give the light source
// control. Asking Flare for "pattern", "arms" or "angle" gives null, so the result needs a check
// before it is dereferenced.
const ParamDef* FindParam(FilterKind kind, const std::string& name) {
  for (const ParamDef& def : ParamsOf(kind))
    if (name == def.name || name == def.frei0rName) return &def;
  return nullptr;
}

const ParamDef* FindParam(FilterKind kind, ParamId id) {
  for (const ParamDef& def : ParamsOf(kind))
    if (def.id == id) return &def;
  return nullptr;
}

// A control without choices has a null list and a count of 0, so the loop never touches the
// pointer.
const ParamChoice* FindChoice(const ParamDef& def, const std::string& name) {
  for (size_t i = 0; i < def.choiceCount; ++i)
    if (name == def.choices[i].name) return &def.choices[i];
  return nullptr;
}

const FilterText& TextOf(FilterKind kind) { return kind == FilterKind::kFlare ? kFlareText : kTwincleText; }

// Controls outside the settings record keep the initial values of FilterParams, for which
// NewControlsNeutral holds.
FilterParams SettingsDefaults(FilterKind kind) {
  FilterParams params = kind == FilterKind::kFlare ? FromSettings(kFlareDefaults) : FromSettings(kTwincleDefaults);
  return params;
}

// Goes through SetParam so that defaults take the same clamping, rounding and colour conversion as
// a host's values. Fields the filter has no control for, such as pattern in Flare, keep their
// initial values.
FilterParams PhotoDefaults(FilterKind kind) {
  FilterParams params;
  params.kind = kind;
  for (const ParamDef& def : ParamsOf(kind)) SetParam(params, def, def.defaultValue);
  return params;
}

FilterParams FromSettings(const FlareSettings& settings) {
  FilterParams params;
  params.kind = FilterKind::kFlare;
  ApplySettings(settings, &params);
  return params;
}

FilterParams FromSettings(const TwincleSettings& settings) {
  FilterParams params;
  params.kind = FilterKind::kTwincle;
  ApplySettings(settings, &params);
  return params;
}

// The kind is not touched: the record has to belong to the filter params already stands for.
// FromSettings sets it before calling here.
void ApplySettings(const FlareSettings& settings, FilterParams* params) {
  params->range = settings.Range;
  params->value = settings.Value;
  params->replace = settings.Replace;
}

void ApplySettings(const TwincleSettings& settings, FilterParams* params) {
  params->range = settings.Range;
  params->value = settings.Value;
  params->replace = settings.Replace;
  params->pattern = settings.Hoko;
}

FlareSettings FlareSettingsOf(const FilterParams& params) {
  return FlareSettings{params.range, params.value, params.replace};
}

// Positional like the Flare one: the order has to follow the fields of the record, and as the
// int32 members would convert into one another, a swap would compile silently.
TwincleSettings TwincleSettingsOf(const FilterParams& params) {
  return TwincleSettings{params.range, params.value, params.replace, params.pattern};
}

// RenderFilter takes its short way, straight to the settings record's render, when this is true. A
// new control that can change the picture by itself has to be tested here, or it would have no
// effect while the others are neutral.
bool NewControlsNeutral(const FilterParams& params) {
  return params.threshold == 0 && params.lightColor == kOwnColor && params.arms == 0 && !params.effectOnly;
}

// Each cast keeps the low eight bits, so anything above the 24 colour bits is dropped: 0xFFC878
// gives red FF, green C8 and blue 78.
DrawColor ColorFromPacked(uint32_t rgb) {
  return DrawColorFromRgb(static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb));
}

// Byte 0 is blue and byte 2 red, so the bytes 78, C8, FF give 0xFFC878; the fourth byte is left
// out. Widening to uint32_t first keeps the shifts unsigned.
uint32_t PackedColor(const DrawColor& color) {
  return uint32_t{color.bytes[2]} << 16 | uint32_t{color.bytes[1]} << 8 | color.bytes[0];
}

// Six digits and the terminating null fit the eight bytes, as the mask cuts off higher bits. The
// value has to be non-negative and fit an unsigned before the mask is applied.
std::string ColorHex(double packed) {
  char text[8];
  std::snprintf(text, sizeof text, "%06X", static_cast<unsigned>(packed) & 0xFFFFFFu);
  return text;
}

// Reads the field as it stands, without holding it to the control's range: a replace or pattern
// taken from a settings record may come back as a number none of the choices has.
double GetParam(const FilterParams& p, const ParamDef& def) {
  switch (def.id) {
    case ParamId::kRange: return p.range;
    case ParamId::kValue: return p.value;
    case ParamId::kSource: return p.replace;
    case ParamId::kDrawColor: return PackedColor(p.drawColor);
    case ParamId::kPattern: return p.pattern;
    case ParamId::kThreshold: return p.threshold;
    case ParamId::kSoftness: return p.softness;
    case ParamId::kLightColor: return p.lightColor;
    case ParamId::kTint: return PackedColor(p.tint);
    case ParamId::kArms: return p.arms;
    case ParamId::kAngle: return p.angle;
    case ParamId::kEffectOnly: return p.effectOnly ? 1 : 0;
    case ParamId::kOnePerHighlight: return p.onePerHighlight ? 1 : 0;
  }
  return 0;
}

// The one way from a host's number into the fields, so the order of the steps counts: NaN first,
// then the range, then rounding, and only then the cast. A threshold of 300 becomes 255, one of
// 99.5 becomes 100.
void SetParam(FilterParams& p, const ParamDef& def, double value) {
  // std::clamp would hand NaN on, since its comparisons with it are false, and converting NaN to
  // int32_t is undefined.
  if (std::isnan(value)) value = def.defaultValue;
  value = std::clamp(value, def.minimum, def.maximum);
  // The bounds of the whole types are themselves whole, so rounding after the clamp cannot leave
  // the range again.
  if (Whole(def.type)) value = std::round(value);
  // For the angle this cut-off copy goes unused; its case stores the double itself.
  const auto whole = static_cast<int32_t>(value);
  switch (def.id) {
    case ParamId::kRange: p.range = whole; break;
    case ParamId::kValue: p.value = whole; break;
    case ParamId::kSource: p.replace = whole; break;
    case ParamId::kDrawColor: p.drawColor = ColorFromPacked(static_cast<uint32_t>(whole)); break;
    case ParamId::kPattern: p.pattern = whole; break;
    case ParamId::kThreshold: p.threshold = whole; break;
    case ParamId::kSoftness: p.softness = whole; break;
    case ParamId::kLightColor: p.lightColor = whole; break;
    case ParamId::kTint: p.tint = ColorFromPacked(static_cast<uint32_t>(whole)); break;
    case ParamId::kArms: p.arms = whole; break;
    case ParamId::kAngle: p.angle = value; break;
    case ParamId::kEffectOnly: p.effectOnly = whole != 0; break;
    case ParamId::kOnePerHighlight: p.onePerHighlight = whole != 0; break;
  }
}

// Written as a negated conjunction so that NaN is refused as well. A threshold of 1.5 fails here,
// where SetParam would store 2.
bool CheckParam(const ParamDef& def, double value) {
  if (!(value >= def.minimum && value <= def.maximum)) return false;
  return !Whole(def.type) || std::round(value) == value;
}

std::string RangeText(const ParamDef& def) {
  // std::to_string writes six decimals, so 10 arrives as "10.000000". Stripping the zeros stops at
  // the point, which protects the zero of the 10, and the point goes last. Colour bounds are
  // either black or white, hence just two texts.
  const auto text = [&](double v) {
    if (def.type == ParamType::kColor) return std::string(v == 0 ? "000000" : "FFFFFF");
    std::string s = std::to_string(v);
    s.erase(s.find_last_not_of('0') + 1);
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
  };
  return "from " + text(def.minimum) + " to " + text(def.maximum);
}

// Only the span from frei0rLow to frei0rHigh can be reached, which for range and value is narrower
// than what SetParam admits: x = 0.1 gives a range of 10 and x = 1 gives 100.
double Frei0rToValue(const ParamDef& def, double x) {
  x = UnitInterval(x);
  switch (def.type) {
    case ParamType::kBool: return x >= 0.5 ? 1 : 0;
    case ParamType::kEnum: {
      // At x = 1 the product equals the count, one past the end, so it is held to the last choice.
      // With four patterns, 0.5 gives index 2, the snow cross, and 1 gives index 3.
      const auto part = std::min(static_cast<size_t>(x * static_cast<double>(def.choiceCount)), def.choiceCount - 1);
      return def.choices[part].value;
    }
    case ParamType::kInt: return std::round(def.frei0rLow + x * (def.frei0rHigh - def.frei0rLow));
    case ParamType::kDouble: return def.frei0rLow + x * (def.frei0rHigh - def.frei0rLow);
    case ParamType::kColor: break;
  }
  return 0;
}

// The way back is exact only for values on the scale: a range of 250 becomes 1, which
// Frei0rToValue reads as 100. Colours give 0.
double ValueToFrei0r(const ParamDef& def, double value) {
  switch (def.type) {
    case ParamType::kBool: return value != 0 ? 1 : 0;
    case ParamType::kEnum:
      // Gives the lower end of the choice's part, which maps back to the same choice: the sunny
      // cross is 1 of 4, so 0.25, and 0.25 times 4 is 1 again. A value no choice has becomes 0,
      // the first choice.
      for (size_t i = 0; i < def.choiceCount; ++i)
        if (def.choices[i].value == value) return static_cast<double>(i) / static_cast<double>(def.choiceCount);
      return 0;
    case ParamType::kInt:
    case ParamType::kDouble:
      // The two ends of a number's scale have to differ, or this divides by zero; a new int or
      // double control needs a real span in the table.
      return UnitInterval((value - def.frei0rLow) / (def.frei0rHigh - def.frei0rLow));
    case ParamType::kColor: break;
  }
  return 0;
}

// At a range of 10 a flare reaches 10 and a twincle 11. The strength is not considered, so a value
// of 0 still asks for the full reach. With one source per highlight the result of 2^32 is more
// than any distance between two int32 coordinates, and NeededArea then returns the whole picture.
int64_t Reach(const FilterParams& params) {
  // A highlight may stretch across the whole picture, and where its light
  // comes from depends on all of it.
  if (params.onePerHighlight && params.threshold > 0) return int64_t{1} << 32;
  // Widened before the sum below, as range + 1 would overflow an int32 at the largest range
  // admitted.
  const int64_t range = params.range;
  if (params.kind == FilterKind::kFlare) {
    // A glow covers the rows and columns from range before its source up to
    // range - 1 after it, cut at the rectangle; the cut adds no rule of its
    // own, so range is the whole reach. Range 0 or less adds no light.
    return range > 0 ? range : 0;
  }
  // Straight arms end range steps from their source, the diagonal and
  // oblique ones sooner; even range 0 draws on the source's own pixel under
  // the border rules, hence the extra pixel. A negative range draws nothing.
  return range >= 0 ? range + 1 : 0;
}

// Right and bottom are exclusive, so areas that only touch share nothing, and a negative size also
// ends as the empty Area. Columns 0 to 100 and 90 to 120 give x = 90 and a width of 10.
Area Intersect(const Area& a, const Area& b) {
  const int64_t left = std::max<int64_t>(a.x, b.x);
  const int64_t top = std::max<int64_t>(a.y, b.y);
  // The far edges are summed in 64 bits, since an origin and a width that each fit an int32 may
  // not do so together.
  const int64_t right = std::min<int64_t>(int64_t{a.x} + a.width, int64_t{b.x} + b.width);
  const int64_t bottom = std::min<int64_t>(int64_t{a.y} + a.height, int64_t{b.y} + b.height);
  if (right <= left || bottom <= top) return Area{};
  return Area{static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right - left),
              static_cast<int32_t>(bottom - top)};
}

// For a twincle of range 10 in a 1000 by 800 picture at the origin, a region of 50 by 50 at (100,
// 100) grows by 11 on each side to 72 by 72 at (89, 89). At reach 0 the region comes back cut to
// the picture.
Area NeededArea(const FilterParams& params, const Area& picture, const Area& region) {
  // Cut before growing: a region wholly outside the picture has no pixels to render, and growing
  // it first could bring it back in.
  const Area inside = Intersect(picture, region);
  if (inside.Empty()) return Area{};
  const int64_t reach = Reach(params);
  // In 64 bits: a reach of up to 2^31 around a region near the int32 limits.
  const int64_t left = std::max<int64_t>(picture.x, inside.x - reach);
  const int64_t top = std::max<int64_t>(picture.y, inside.y - reach);
  const int64_t right = std::min<int64_t>(int64_t{picture.x} + picture.width, int64_t{inside.x} + inside.width + reach);
  const int64_t bottom =
      std::min<int64_t>(int64_t{picture.y} + picture.height, int64_t{inside.y} + inside.height + reach);
  // The casts lose nothing, as the result lies within the picture, whose origin and size are int32
  // values.
  return Area{static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right - left),
              static_cast<int32_t>(bottom - top)};
}

}  // namespace velune
