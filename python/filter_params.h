// The filters' parameters as the Python module offers them: the settings
// record one render takes, each filter's table of parameters (name, kind,
// default, range, unit, description, and the record field it fills), and the
// reach of a record. The Python functions, their docstrings and the type
// stubs are made from the table, so that a parameter is described here once.
#pragma once

#include <pybind11/pybind11.h>

#include <array>
#include <cstdint>
#include <string>

#include "settings/settings.h"

namespace velune::python {

// The settings of one render: the filters' settings record and the drawing
// colour as red, green, blue. pattern is read by Twincle only.
struct Record {
  int32_t range = 10;
  int32_t value = 10;
  int32_t replace = kWholeImage;
  int32_t pattern = kSunnyCross;
  std::array<uint8_t, 3> drawColor{{0, 0, 0}};
};

// The filter's parameters ("flare" or "twincle"), in the order of the
// function's keyword arguments: a list of dicts with the keys name, kind
// ("int", "choice" or "color"), field (the Record field), default, minimum
// and maximum (int), choices (choice: a dict of names to record values),
// unit and description. ValueError for any other filter.
pybind11::list ParameterTable(const std::string& filter);

// How far, in rows or columns, the light of the record's sources reaches
// beyond them, plus the one pixel of the border rules; 0 when the filter
// adds no light.
int64_t FilterReach(const std::string& filter, const Record& record);

}  // namespace velune::python
