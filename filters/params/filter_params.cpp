// The controls of both filters, their defaults, values and frei0r scale, and
// the reach of their light.
#include "filters/params/filter_params.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace velune {

namespace {

double UnitInterval(double x) {
  // Written as a negation so that NaN, which fails every comparison, also gives 0.
  if (!(x >= 0.0)) return 0.0;
  return x <= 1.0 ? x : 1.0;
}

bool Whole(ParamType type) { return type != ParamType::kDouble; }

// A number's value at x of frei0r's scale, and back: straight from low to
// high, or through the knee.
double ScaleValue(const ParamDef& def, double x) {
  // A knee outside the open interval (0, 1) means one straight scale, which also keeps the
  // divisions by the knee and by 1 minus the knee away from zero. With low 0, high 1000 and a knee
  // of 100 at 0.5, x = 0.25 gives 50 and x = 0.75 gives 550.
  if (def.frei0rKneeX <= 0 || def.frei0rKneeX >= 1) return def.frei0rLow + x * (def.frei0rHigh - def.frei0rLow);
  if (x <= def.frei0rKneeX) return def.frei0rLow + x / def.frei0rKneeX * (def.frei0rKneeValue - def.frei0rLow);
  return def.frei0rKneeValue + (x - def.frei0rKneeX) / (1 - def.frei0rKneeX) * (def.frei0rHigh - def.frei0rKneeValue);
}

// The inverse of ScaleValue, choosing the part by the value and not by x: on the scale 0 to 1000
// with its knee of 100 at 0.5, 550 goes back to 0.5 + 450 / 900 * 0.5 = 0.75. This relies on low,
// knee value and high rising in that order. Values off the scale end at 0 or 1.
double ScalePosition(const ParamDef& def, double value) {
  if (def.frei0rKneeX <= 0 || def.frei0rKneeX >= 1)
    return UnitInterval((value - def.frei0rLow) / (def.frei0rHigh - def.frei0rLow));
  if (value <= def.frei0rKneeValue)
    return UnitInterval((value - def.frei0rLow) / (def.frei0rKneeValue - def.frei0rLow) * def.frei0rKneeX);
  return UnitInterval(def.frei0rKneeX +
                      (value - def.frei0rKneeValue) / (def.frei0rHigh - def.frei0rKneeValue) * (1 - def.frei0rKneeX));
}

}  // namespace

const FilterDescriptor& DescriptorOf(FilterKind kind) {
  switch (kind) {
    case FilterKind::kFlare: return kFlareDescriptor;
    case FilterKind::kTwincle: return kTwincleDescriptor;
  }
  std::abort();  // not a FilterKind
}

bool FilterFromName(const std::string& name, FilterKind* kind) {
  for (const FilterDescriptor* descriptor : kFilters) {
    if (name == descriptor->name) {
      *kind = descriptor->kind;
      // Only a match writes kind; on false the caller's value is untouched.
      return true;
    }
  }
  return false;
}

const ParamDef* FindParam(FilterKind kind, const std::string& name) {
  for (const ParamDef& def : ParamsOf(kind))
    if (name == def.name || name == def.frei0rName) return &def;
  return nullptr;
}

const ParamChoice* FindChoice(const ParamDef& def, const std::string& name) {
  for (size_t i = 0; i < def.choiceCount; ++i)
    if (name == def.choices[i].name) return &def.choices[i];
  return nullptr;
}

FilterParams SettingsDefaults(FilterKind kind) {
  FilterParams params;
  params.kind = kind;
  // Fills in the record's fields only; the other controls stay at the neutral values FilterParams
  // is constructed with.
  DescriptorOf(kind).settings.applyDefaults(&params);
  return params;
}

FilterParams PhotoDefaults(FilterKind kind) {
  FilterParams params;
  params.kind = kind;
  // Goes through SetParam, so a table default is clamped and rounded like a host's value. A field
  // without a row in this filter's table keeps its initialiser.
  for (const ParamDef& def : ParamsOf(kind)) SetParam(params, def, def.defaultValue);
  return params;
}

bool NewControlsNeutral(const FilterParams& params) {
  return params.threshold == 0 && params.lightColor == kOwnColor && params.arms == 0 && !params.effectOnly;
}

DrawColor ColorFromPacked(uint32_t rgb) {
  return DrawColorFromRgb(static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb));
}

uint32_t PackedColor(const DrawColor& color) {
  // The bytes lie blue, green, red from index 0, so red comes from bytes[2]; the fourth byte is
  // dropped.
  return uint32_t{color.bytes[2]} << 16 | uint32_t{color.bytes[1]} << 8 | color.bytes[0];
}

std::string ColorHex(double packed) {
  char text[8];
  // The mask holds the text to six digits, which with the terminator fits the eight bytes.
  std::snprintf(text, sizeof text, "%06X", static_cast<unsigned>(packed) & 0xFFFFFFu);
  return text;
}

double GetParam(const FilterParams& p, const ParamDef& def) {
  // The type decides which member pointer is followed; the others in the row are null, so type and
  // bound field must agree.
  switch (def.type) {
    case ParamType::kInt:
    case ParamType::kEnum: return p.*def.whole;
    case ParamType::kDouble: return p.*def.real;
    case ParamType::kBool: return p.*def.flag ? 1 : 0;
    case ParamType::kColor: return PackedColor(p.*def.color);
  }
  return 0;
}

void SetParam(FilterParams& p, const ParamDef& def, double value) {
  // NaN has to go first: std::clamp would let it through, and converting it to an integer is
  // undefined.
  if (std::isnan(value)) value = def.defaultValue;
  value = std::clamp(value, def.minimum, def.maximum);
  // Rounds halves away from zero, so 2.5 is stored as 3 and a bool given as 0.4 is off.
  if (Whole(def.type)) value = std::round(value);
  const auto whole = static_cast<int32_t>(value);
  switch (def.type) {
    case ParamType::kInt:
    case ParamType::kEnum: p.*def.whole = whole; break;
    case ParamType::kDouble: p.*def.real = value; break;
    case ParamType::kBool: p.*def.flag = whole != 0; break;
    case ParamType::kColor: p.*def.color = ColorFromPacked(static_cast<uint32_t>(whole)); break;
  }
}

bool SetSettingsValue(FilterParams& p, const ParamDef& def, int32_t value) {
  if (def.settingsKey == nullptr || def.whole == nullptr) return false;
  // Stored without the clamp of SetParam, so the field may afterwards hold a value that CheckParam
  // refuses.
  p.*def.whole = value;
  return true;
}

bool CheckParam(const ParamDef& def, double value) {
  // The negated test refuses NaN too.
  if (!(value >= def.minimum && value <= def.maximum)) return false;
  return !Whole(def.type) || std::round(value) == value;
}

std::string RangeText(const ParamDef& def) {
  const auto text = [&](double v) {
    if (def.type == ParamType::kColor) return std::string(v == 0 ? "000000" : "FFFFFF");
    std::string s = std::to_string(v);
    // std::to_string writes six decimals, so "0.500000" becomes "0.5" and "100.000000" becomes
    // "100."; the point stops the trimming before the whole part's zeros and is then removed
    // itself.
    s.erase(s.find_last_not_of('0') + 1);
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
  };
  return "from " + text(def.minimum) + " to " + text(def.maximum);
}

const ParamDef* MootBy(const FilterParams& params, const ParamDef& def) {
  if (def.moot.control == nullptr) return nullptr;
  const ParamDef* other = FindParam(params.kind, def.moot.control);
  // A name that is not in this filter's table counts as no condition, so the control is taken to
  // act.
  if (other == nullptr) return nullptr;
  const double value = GetParam(params, *other);
  return value >= def.moot.low && value <= def.moot.high ? other : nullptr;
}

double Frei0rToValue(const ParamDef& def, double x) {
  x = UnitInterval(x);
  switch (def.type) {
    case ParamType::kBool: return x >= 0.5 ? 1 : 0;
    case ParamType::kEnum: {
      // With four choices x = 0.3 falls in part 1. At x = 1 the product is 4, one past the end,
      // and std::min brings it back to 3. The table must hold at least one choice.
      const auto part = std::min(static_cast<size_t>(x * static_cast<double>(def.choiceCount)), def.choiceCount - 1);
      return def.choices[part].value;
    }
    case ParamType::kInt: return std::round(ScaleValue(def, x));
    case ParamType::kDouble: return ScaleValue(def, x);
    case ParamType::kColor: break;
  }
  return 0;
}

double ValueToFrei0r(const ParamDef& def, double value) {
  switch (def.type) {
    case ParamType::kBool: return value != 0 ? 1 : 0;
    case ParamType::kEnum:
      // Gives the lower edge of the choice's part, so choice 1 of 4 is 0.25, which Frei0rToValue
      // reads as choice 1 again. A value that is no choice gives 0.
      for (size_t i = 0; i < def.choiceCount; ++i)
        if (def.choices[i].value == value) return static_cast<double>(i) / static_cast<double>(def.choiceCount);
      return 0;
    case ParamType::kInt:
    case ParamType::kDouble:
      return ScalePosition(def, value);
    case ParamType::kColor: break;
  }
  return 0;
}

int64_t Reach(const FilterParams& params) {
  // A highlight may stretch across the whole picture, and where its light
  // comes from depends on all of it.
  if (params.onePerHighlight && params.threshold > 0) return int64_t{1} << 32;
  return DescriptorOf(params.kind).reach(params);
}

Area Intersect(const Area& a, const Area& b) {
  // Edges are compared in 64 bits because an origin plus a size can pass the int32_t limit.
  // Rectangles that merely touch give the empty Area at 0, 0.
  const int64_t left = std::max<int64_t>(a.x, b.x);
  const int64_t top = std::max<int64_t>(a.y, b.y);
  const int64_t right = std::min<int64_t>(int64_t{a.x} + a.width, int64_t{b.x} + b.width);
  const int64_t bottom = std::min<int64_t>(int64_t{a.y} + a.height, int64_t{b.y} + b.height);
  if (right <= left || bottom <= top) return Area{};
  return Area{static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right - left),
              static_cast<int32_t>(bottom - top)};
}

Area NeededArea(const FilterParams& params, const Area& picture, const Area& region) {
  // The region is cut to the picture before it grows; grown first, one lying wholly outside could
  // still reach in and ask for pixels it has no use for.
  const Area inside = Intersect(picture, region);
  if (inside.Empty()) return Area{};
  const int64_t reach = Reach(params);
  // In 64 bits: a reach of up to 2^31 around a region near the int32 limits.
  const int64_t left = std::max<int64_t>(picture.x, inside.x - reach);
  const int64_t top = std::max<int64_t>(picture.y, inside.y - reach);
  // A region from 100 to 150 with a reach of 20 in a picture 1000 wide needs 80 to 170. Cutting to
  // the picture also makes the edges fit int32_t again.
  const int64_t right = std::min<int64_t>(int64_t{picture.x} + picture.width, int64_t{inside.x} + inside.width + reach);
  const int64_t bottom =
      std::min<int64_t>(int64_t{picture.y} + picture.height, int64_t{inside.y} + inside.height + reach);
  return Area{static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right - left),
              static_cast<int32_t>(bottom - top)};
}

}  // namespace velune
