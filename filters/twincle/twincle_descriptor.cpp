// Twincle's descriptor: its name, texts, controls, settings record and render
// call, as the core and every host see them (filters/params/filter_params.h).
#include "filters/params/common_params.h"
#include "filters/params/filter_params.h"
#include "framework/texts.h"
#include "filters/twincle/twincle_render.h"
#include "filters/twincle/twincle_star.h"

namespace velune {
namespace {

constexpr FilterText kText{
    "Twincle",
    "Thin streaks of its own colour from every light source, fading along their length, in one of four patterns"};

constexpr ParamChoice kPatternChoices[] = {
    {"cross", "Cross", kCross},
    {"sunny", "Sunny cross", kSunnyCross},
    {"snow", "Snow cross", kSnowCross},
    {"diagonal", "Diagonal cross", kDiagonalCross},
};

constexpr ParamDef kTwincleParams[] = {
    rows::kRange.Default(kTwincleDefaults.Range).Describe("Length of the streaks in pixels; below 0 draws none"),
    rows::kValue.Default(kTwincleDefaults.Value).Describe("Strength of the streaks").MootWhile("range", rows::kIntMin, -1),
    rows::kSource,
    rows::kDrawColor,
    ParamDef::Enum("pattern", &FilterParams::pattern, kPatternChoices)
        .Label("Pattern")
        .Default(kTwincleDefaults.Hoko)
        .Describe("The streaks of every light source")
        .InSettings(kPatternKey)
        .MootWhile("arms", 1, rows::kIntMax),
    rows::kThreshold,
    rows::kSoftness,
    rows::kLightColor,
    rows::kTint,
    ParamDef::Int("arms", &FilterParams::arms)
        .Label("Star arms")
        .Values(0, 16)
        .Describe("A star of this many arms at equal angles in place of the pattern; 0 draws the pattern")
        .Frei0r(0, 16),
    ParamDef::Real("angle", &FilterParams::angle)
        .Label("Star angle")
        .Values(-360, 360)
        .Slider(0, 360)
        .Unit("degrees")
        .Describe("The direction of the star's first arm, counter-clockwise from the right")
        .Frei0r(0, 360)
        .MootWhile("arms", 0),
    rows::kEffectOnly,
    // One star per highlight, as a lens's star filter draws them.
    rows::kOnePerHighlight.Default(1),
};

// Straight arms end range steps from their source, the diagonal and oblique
// ones sooner; even range 0 draws on the source's own pixel under the border
// rules, hence the extra pixel. A negative range draws nothing.
int64_t TwincleReach(const FilterParams& params) { return params.range >= 0 ? int64_t{params.range} + 1 : 0; }

// The star's banded pass reads its sources from the picture as it is.
bool ReadsSourcesAbove(const FilterParams& params) { return params.arms <= 0; }

void Render(const ImageView& image, const FilterRect& rect, const FilterParams& params, const DrawColor& drawColor,
            const RenderOptions& options, ProgressSink* progress) {
  if (params.arms > 0) {
    RenderTwincleStar(image, rect, TwincleStarSettings{TwincleSettingsOf(params), params.arms, params.angle, nullptr},
                      drawColor, options, progress);
  } else {
    RenderTwincle(image, rect, TwincleSettingsOf(params), drawColor, options, progress);
  }
}

}  // namespace

const FilterDescriptor kTwincleDescriptor{
    FilterKind::kTwincle, "twincle", kText, texts::kTwincleName, TableOf(kTwincleParams),
    RecordSettings<TwincleSettings, kTwincleDefaults, LoadTwincleSettings>(kTwincleSection),
    TwincleReach, ReadsSourcesAbove, Render};

}  // namespace velune
