// The Windows plug-in's settings records as the controls of a run.
#include "filters/params/filter_params.h"

namespace velune {

FilterParams FromSettings(const FlareSettings& settings) {
  FilterParams params;
  params.kind = FilterKind::kFlare;
  // The record sets range, value and source; every other control keeps what FilterParams starts
  // with.
  ApplySettings(settings, &params);
  return params;
}

FilterParams FromSettings(const TwincleSettings& settings) {
  FilterParams params;
  params.kind = FilterKind::kTwincle;
  ApplySettings(settings, &params);
  return params;
}

// Overwrites just the fields the record holds, so params may already carry a kind and other
// controls, which stay.
void ApplySettings(const FlareSettings& settings, FilterParams* params) {
  params->range = settings.Range;
  params->value = settings.Value;
  params->source = settings.Replace;
}

void ApplySettings(const TwincleSettings& settings, FilterParams* params) {
  params->range = settings.Range;
  params->value = settings.Value;
  params->source = settings.Replace;
  params->pattern = settings.Hoko;
}

// Values go in by position, in the record's field order. Controls without a field there, such as
// threshold or tint, are dropped.
FlareSettings FlareSettingsOf(const FilterParams& params) {
  return FlareSettings{params.range, params.value, params.source};
}

TwincleSettings TwincleSettingsOf(const FilterParams& params) {
  return TwincleSettings{params.range, params.value, params.source, params.pattern};
}

}  // namespace velune
