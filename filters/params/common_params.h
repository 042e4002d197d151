// The rows of the controls both filters have, for their descriptors'
// tables: each filter lists the ones it offers, adding its own default or
// description where they differ (filters/flare/flare_descriptor.cpp).
#pragma once

#include <limits>

#include "filters/params/filter_params.h"

namespace velune::rows {

inline constexpr double kIntMin = std::numeric_limits<int32_t>::min();
inline constexpr double kIntMax = std::numeric_limits<int32_t>::max();

inline constexpr ParamChoice kSourceChoices[] = {
    {"whole", "Whole picture", kWholeImage},
    {"draw", "Drawing colour only", kDrawColorOnly},
};

inline constexpr ParamChoice kLightColorChoices[] = {
    {"source", "Source colour", kOwnColor},
    {"tinted", "Tinted", kTintedColor},
    {"tint", "Tint only", kTintColor},
};

// The drawing colour's default is white, the colour the DLL itself falls back
// to when its host gives none: a light source of the drawing colour is then
// a pure white pixel, where black would make every black pixel shine with
// the smallest amount of light.
inline constexpr double kWhite = 0xFFFFFF;

// The settings record's controls; each filter gives range and value their
// default (the record's) and description. On frei0r's [0, 1] scale both run
// as they always have below the knee, 0.01 a step (0.1 is 10), and on to
// 1000 above it, 19 a step of 0.01 (0.75 is 525, 1 is 1000): fine where
// glows and streaks are small, far enough for 4K video.
inline constexpr double kFrei0rKneeX = 0.5;
inline constexpr double kFrei0rKneeValue = 50;
inline constexpr double kFrei0rTop = 1000;
inline constexpr ParamDef kRange = ParamDef::Int("range", &FilterParams::range)
                                       .Label("Range")
                                       .Values(kIntMin, kIntMax)
                                       .Slider(0, 100)
                                       .Unit("pixels")
                                       .InSettings(kRangeKey)
                                       .Frei0r(0, kFrei0rTop)
                                       .Frei0rKnee(kFrei0rKneeX, kFrei0rKneeValue);

inline constexpr ParamDef kValue = ParamDef::Int("value", &FilterParams::value)
                                       .Label("Value")
                                       .Values(kIntMin, kIntMax)
                                       .Slider(0, 100)
                                       .InSettings(kValueKey)
                                       .Frei0r(0, kFrei0rTop)
                                       .Frei0rKnee(kFrei0rKneeX, kFrei0rKneeValue);

inline constexpr ParamDef kSource =
    ParamDef::Enum("source", &FilterParams::source, kSourceChoices)
        .Label("Light sources")
        .Default(kWholeImage)
        .Describe("Every visible pixel that is not black, or the pixels of the drawing colour only")
        .InSettings(kSourceKey)
        .Frei0rName("draw-color-only");

inline constexpr ParamDef kDrawColor = ParamDef::Color("draw-color", &FilterParams::drawColor)
                                           .Label("Drawing colour")
                                           .Default(kWhite)
                                           .Describe("The colour of the light sources when only the drawing colour shines")
                                           .MootWhile("source", kWholeImage);

// The highlights: light from the highlights only, growing over a soft knee
// above the threshold (the photo defaults).
inline constexpr ParamDef kThreshold =
    ParamDef::Int("threshold", &FilterParams::threshold)
        .Label("Threshold")
        .Default(240)
        .Values(0, 255)
        .Unit("levels")
        .Describe("Pixels of this brightness (their brightest channel) or less emit no light; 0 lets every source shine")
        .Frei0r(0, 255);

inline constexpr ParamDef kSoftness =
    ParamDef::Int("softness", &FilterParams::softness)
        .Label("Softness")
        .Default(10)
        .Values(0, 255)
        .Unit("levels")
        .Describe("Width of the knee above the threshold over which the light grows smoothly from nothing to full "
                  "(none at threshold 0)")
        .Frei0r(0, 255)
        .MootWhile("threshold", 0);

inline constexpr ParamDef kLightColor =
    ParamDef::Enum("light-color", &FilterParams::lightColor, kLightColorChoices)
        .Label("Light colour")
        .Default(kOwnColor)
        .Describe("The light in the source's own colour, tinted half way towards tint, or in tint alone");

inline constexpr ParamDef kTint = ParamDef::Color("tint", &FilterParams::tint)
                                      .Label("Tint")
                                      .Default(kWhite)
                                      .Describe("The colour of light-color tinted and tint")
                                      .MootWhile("light-color", kOwnColor);

// The output; each filter gives one-per-highlight its default.
inline constexpr ParamDef kEffectOnly =
    ParamDef::Bool("effect-only", &FilterParams::effectOnly)
        .Label("Effect only")
        .Describe("The light alone on transparency, for a layer of its own in an additive blend mode");

inline constexpr ParamDef kOnePerHighlight =
    ParamDef::Bool("one-per-highlight", &FilterParams::onePerHighlight)
        .Label("One per highlight")
        .Describe("One light source per highlight (each patch of touching emitting pixels), at its brightest pixel; "
                  "not at threshold 0")
        .MootWhile("threshold", 0);

}  // namespace velune::rows
