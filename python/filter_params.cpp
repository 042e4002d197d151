// The filters' parameter tables for Python, over the settings records.
#include "python/filter_params.h"

#include <limits>

#include "gegl_plugin/region_render.h"

namespace py = pybind11;

namespace velune::python {
namespace {

// The bounds are those of Record's int32_t fields, widened to int64_t. They limit only what the
// field can hold, so zero and negative settings stay within them.
constexpr int64_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

py::dict IntParameter(const char* name, const char* field, int64_t def, const char* unit, const char* description) {
  py::dict p;
  p["name"] = name;
  p["kind"] = "int";
  p["field"] = field;
  p["default"] = def;
  p["minimum"] = kInt32Min;
  p["maximum"] = kInt32Max;
  p["unit"] = unit;
  p["description"] = description;
  return p;
}

// def is one of the names in choices, not the record value it maps to, and nothing here checks
// that it is present. The dict is held by reference, so the entry shares the caller's choices
// object.
py::dict ChoiceParameter(const char* name, const char* field, const char* def, py::dict choices,
                         const char* description) {
  py::dict p;
  p["name"] = name;
  p["kind"] = "choice";
  p["field"] = field;
  p["default"] = def;
  p["choices"] = choices;
  // Set even without a unit, so that every entry of a table has this key.
  p["unit"] = "";
  p["description"] = description;
  return p;
}

// The one parameter whose Python name differs from its field: source="draw" puts kDrawColorOnly in
// Record::replace. The default "whole" has to stay in step with that field's initial value.
py::dict SourceParameter() {
  py::dict choices;
  choices["whole"] = kWholeImage;
  choices["draw"] = kDrawColorOnly;
  return ChoiceParameter("source", "replace", "whole", choices,
                         "light sources: every visible non-black pixel (whole) or the pixels of draw_color (draw)");
}

py::dict DrawColorParameter() {
  py::dict p;
  p["name"] = "draw_color";
  p["kind"] = "color";
  p["field"] = "draw_color";
  p["default"] = py::make_tuple(0, 0, 0);
  p["unit"] = "";
  p["description"] = "the colour of the light sources for source='draw': (red, green, blue) or 'RRGGBB'";
  return p;
}

}  // namespace

// Each call builds new dicts, so a caller may change the result without affecting later calls.
// Append order matters, as it gives the order of the keyword arguments. The name match is exact:
// "Flare" raises ValueError.
py::list ParameterTable(const std::string& filter) {
  py::list table;
  if (filter == "flare") {
    table.append(IntParameter("range", "range", kFlareDefaults.Range, "px",
                              "radius of the glow in pixels; 0 or less adds no light"));
    table.append(IntParameter("value", "value", kFlareDefaults.Value, "",
                              "strength of the glow; 0 or less adds the least light"));
    table.append(SourceParameter());
    table.append(DrawColorParameter());
  } else if (filter == "twincle") {
    table.append(IntParameter("range", "range", kTwincleDefaults.Range, "px",
                              "length of the streaks in pixels; negative draws no streaks"));
    table.append(IntParameter("value", "value", kTwincleDefaults.Value, "",
                              "strength of the streaks; 0 or less adds the least light"));
    table.append(SourceParameter());
    table.append(DrawColorParameter());
    py::dict patterns;
    // The braces yield an int32_t, the type of Record::pattern, and reject at compile time a
    // constant that would not fit.
    patterns["cross"] = int32_t{kCross};
    patterns["sunny"] = int32_t{kSunnyCross};
    patterns["snow"] = int32_t{kSnowCross};
    patterns["diagonal"] = int32_t{kDiagonalCross};
    table.append(ChoiceParameter("pattern", "pattern", "sunny", patterns,
                                 "streak pattern: cross (4 arms), sunny (8 arms), snow (6 arms) or diagonal (4 "
                                 "diagonal arms), or the raw setting as an int"));
  } else {
    throw py::value_error("filter must be 'flare' or 'twincle', not '" + filter + "'");
  }
  return table;
}

// Only the filter and range are handed on; the other settings keep their initial values, so
// records that differ just in value, pattern or source get the same reach. An unknown name throws
// before Reach is called.
int64_t FilterReach(const std::string& filter, const Record& record) {
  gegl_plugin::RunSettings settings;
  if (filter == "flare") settings.filter = gegl_plugin::Filter::kFlare;
  else if (filter == "twincle") settings.filter = gegl_plugin::Filter::kTwincle;
  else throw py::value_error("filter must be 'flare' or 'twincle', not '" + filter + "'");
  settings.range = record.range;
  return gegl_plugin::Reach(settings);
}

}  // namespace velune::python
