// Flare's descriptor: its name, texts, controls, settings record and render
// call, as the core and every host see them (filters/params/filter_params.h).
#include "filters/flare/flare_render.h"
#include "filters/params/common_params.h"
#include "filters/params/filter_params.h"
#include "framework/texts.h"

namespace velune {
namespace {

constexpr FilterText kText{"Flare", "A soft glow of its own colour around every light source, fading from the centre to the rim"};

constexpr ParamDef kFlareParams[] = {
    rows::kRange.Default(kFlareDefaults.Range).Describe("Glow radius in pixels; 0 or less adds no glow"),
    rows::kValue.Default(kFlareDefaults.Value).Describe("Strength of the glow").MootWhile("range", rows::kIntMin, 0),
    rows::kSource,
    rows::kDrawColor,
    rows::kThreshold,
    rows::kSoftness,
    rows::kLightColor,
    rows::kTint,
    rows::kEffectOnly,
    // A glow from every pixel of a highlight, as a bloom's.
    rows::kOnePerHighlight.Default(0),
};

// A glow covers the rows and columns from range before its source up to
// range - 1 after it, cut at the rectangle; the cut adds no rule of its own,
// so range is the whole reach. Range 0 or less adds no light.
int64_t FlareReach(const FilterParams& params) { return params.range > 0 ? params.range : 0; }

bool ReadsSourcesAbove(const FilterParams&) { return true; }

void Render(const ImageView& image, const FilterRect& rect, const FilterParams& params, const DrawColor& drawColor,
            const RenderOptions& options, ProgressSink* progress) {
  RenderFlare(image, rect, FlareSettingsOf(params), drawColor, options, progress);
}

}  // namespace

const FilterDescriptor kFlareDescriptor{FilterKind::kFlare, "flare", kText, texts::kFlareName, TableOf(kFlareParams),
                            RecordSettings<FlareSettings, kFlareDefaults, LoadFlareSettings>(kFlareSection),
                            FlareReach, ReadsSourcesAbove, Render};

}  // namespace velune
