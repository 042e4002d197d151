// Writes what video editors show of the frei0r filters, made from the
// filters' parameter tables at build time:
//
//   velune-video-descriptions KDENLIVE_DIR MLT_DIR
//
// KDENLIVE_DIR/frei0r_velune_flare.xml (and _twincle): Kdenlive's effect
// descriptions, for its effects folder. MLT_DIR/filter_frei0r.velune_flare.yml
// (and _twincle): MLT's metadata, read from MLT's own frei0r data folder in
// place of what MLT makes of the plug-in's parameter names; it is what
// `melt -query filter=frei0r.velune_flare` prints.
//
// KDENLIVE_DIR/presets/frei0r.velune_flare.json (and _twincle): a few common
// looks in Kdenlive's preset format, which Kdenlive reads from the user's
// data folder only (~/.local/share/kdenlive/effects/presets/).
//
// A host hands frei0r numbers on its [0, 1] scale; both files show them in
// the control's own units, through the table's mapping (Kdenlive: the value
// shown is the frei0r value times factor plus offset). Choices are lists
// (each the frei0r value of its choice), colours colours, bools
// check boxes.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#ifndef VELUNE_VERSION
#define VELUNE_VERSION "0.0.0"
#endif

#include "filters/params/filter_params.h"
#include "tools/common/files/file_ops.h"

namespace velune {
namespace {

// A number as XML and YAML take it: the shortest text that reads back the same.
std::string Number(double x) {
  char text[32];
  if (x == static_cast<double>(static_cast<long long>(x)) && x > -1e15 && x < 1e15) {
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(x));
    return text;
  }
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, x);
    if (std::stod(text) == x) break;
  }
  return text;
}

std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// The name a user reads: "Range (pixels)".
std::string Title(const ParamDef& def) {
  std::string title = def.label;
  if (def.unit[0] != '\0') title += std::string(" (") + def.unit + ")";
  return title;
}

bool IsNumber(const ParamDef& def) { return def.type == ParamType::kInt || def.type == ParamType::kDouble; }

// A number whose frei0r scale bends (Range and Value): straight below the
// knee, where Kdenlive can show the control's own value, steeper above.
bool HasKnee(const ParamDef& def) { return def.frei0rKneeX > 0 && def.frei0rKneeX < 1; }

// The knee in words: "x × 100 up to 0.5 (one step every 0.01), then 50 + (x − 0.5) × 1900, 1000 at 1".
std::string KneeText(const ParamDef& def, const std::string& unit) {
  const double below = (def.frei0rKneeValue - def.frei0rLow) / def.frei0rKneeX;
  const double above = (def.frei0rHigh - def.frei0rKneeValue) / (1 - def.frei0rKneeX);
  return Number(def.frei0rLow) + unit + " at 0, x × " + Number(below) + " up to " + Number(def.frei0rKneeX) +
         " (one step every " + Number(1 / below) + "), then " + Number(def.frei0rKneeValue) + " + (x - " +
         Number(def.frei0rKneeX) + ") × " + Number(above) + ", " + Number(def.frei0rHigh) + unit + " at 1";
}

// The frei0r value of each choice, "0;1", and their labels, "Cross,Sunny cross".
std::string ChoiceValues(const ParamDef& def, const char* separator) {
  std::string text;
  for (size_t i = 0; i < def.choiceCount; ++i)
    text += (i == 0 ? "" : separator) + Number(ValueToFrei0r(def, def.choices[i].value));
  return text;
}

// The DLL's own name of the filter, in UTF-8: "Flare...|透過光...".
std::string NativeName(FilterKind kind) { return tools::Cp932ToUtf8(DescriptorOf(kind).dllName); }

// Its Japanese half, without the dots: "透過光".
std::string NativeTitle(FilterKind kind) {
  std::string name = NativeName(kind);
  name.erase(0, name.find('|') + 1);
  while (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

std::string KdenliveEffect(FilterKind kind) {
  const FilterText& text = TextOf(kind);
  const std::string tag = std::string("frei0r.velune_") + FilterName(kind);
  std::ostringstream xml;
  xml << "<?xml version=\"1.0\"?>\n<!DOCTYPE kpartgui>\n"
      << "<effect LC_NUMERIC=\"C\" tag=\"" << tag << "\" id=\"" << tag << "\">\n"
      << "    <name>" << text.title << "</name>\n"
      << "    <description>Velune: " << Escape(text.description) << " (" << NativeTitle(kind) << ")</description>\n"
      << "    <author>the Velune developers</author>\n";
  for (const ParamDef& def : ParamsOf(kind)) {
    const double frei0rDefault = def.type == ParamType::kColor ? 0 : ValueToFrei0r(def, def.defaultValue);
    xml << "    <parameter name=\"" << def.frei0rName << "\" ";
    std::string comment = def.description;
    if (IsNumber(def) && HasKnee(def)) {
      // Kdenlive shows x × factor: the control's own value up to the knee
      // (50 at 0.5); above it the shown value S is kneeValue + (S − 50) × 19.
      const double factor = (def.frei0rKneeValue - def.frei0rLow) / def.frei0rKneeX;
      xml << "type=\"animated\" default=\"" << Number(frei0rDefault) << "\" min=\"0\" max=\"" << Number(factor)
          << "\" factor=\"" << Number(factor) << "\" decimals=\"1\">\n";
      comment += ". Up to " + Number(def.frei0rKneeValue) + " as it is" +
                 (def.unit[0] != '\0' ? std::string(" (") + def.unit + ")" : std::string()) + "; above, S means " +
                 Number(def.frei0rKneeValue) + " + (S - " + Number(def.frei0rKneeValue) + ") × " +
                 Number((def.frei0rHigh - def.frei0rKneeValue) / (factor - def.frei0rKneeValue)) + ", " +
                 Number(def.frei0rHigh) + " at " + Number(factor);
    } else if (IsNumber(def)) {
      xml << "type=\"animated\" default=\"" << Number(frei0rDefault) << "\" min=\"" << Number(def.frei0rLow)
          << "\" max=\"" << Number(def.frei0rHigh) << "\" factor=\"" << Number(def.frei0rHigh - def.frei0rLow) << "\"";
      if (def.frei0rLow != 0) xml << " offset=\"" << Number(def.frei0rLow) << "\"";
      xml << " decimals=\"" << (def.type == ParamType::kInt ? 0 : 1) << "\"";
      if (def.unit[0] != '\0') xml << " suffix=\" " << def.unit << "\"";
      xml << ">\n";
    } else if (def.type == ParamType::kEnum) {
      xml << "type=\"list\" default=\"" << Number(frei0rDefault) << "\" paramlist=\"" << ChoiceValues(def, ";")
          << "\">\n        <paramlistdisplay>";
      for (size_t i = 0; i < def.choiceCount; ++i) xml << (i == 0 ? "" : ",") << Escape(def.choices[i].label);
      xml << "</paramlistdisplay>\n";
    } else if (def.type == ParamType::kBool) {
      xml << "type=\"bool\" default=\"" << (def.defaultValue != 0 ? 1 : 0) << "\">\n";
    } else {
      xml << "type=\"color\" default=\"0x" << ColorHex(def.defaultValue) << "ff\">\n";
    }
    xml << "        <name>" << Escape(def.label) << "</name>\n"
        << "        <comment>" << Escape(comment) << "</comment>\n"
        << "    </parameter>\n";
  }
  xml << "</effect>\n";
  return xml.str();
}

// A YAML scalar in double quotes.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string MltMetadata(FilterKind kind) {
  const FilterText& text = TextOf(kind);
  std::ostringstream yml;
  yml << "schema_version: 0.3\n"
      << "type: filter\n"
      << "identifier: frei0r.velune_" << FilterName(kind) << "\n"
      << "title: " << Quoted(std::string("Velune ") + text.title) << "\n"
      << "version: " << VELUNE_VERSION << "\n"
      << "copyright: the Velune developers\n"
      << "creator: the Velune developers\n"
      << "license: MIT\n"
      << "language: en\n"
      << "tags:\n  - Video\n"
      << "description: " << Quoted(std::string(text.description) + " (" + NativeTitle(kind) + ")") << "\n"
      << "parameters:\n";
  for (const ParamDef& def : ParamsOf(kind)) {
    std::string description = def.description;
    yml << "  - identifier: " << def.frei0rName << "\n"
        << "    title: " << Quoted(Title(def)) << "\n";
    if (IsNumber(def)) {
      const std::string unit = def.unit[0] != '\0' ? std::string(" ") + def.unit : std::string();
      if (HasKnee(def)) {
        description += ". On frei0r's scale from 0 to 1: " + KneeText(def, unit);
      } else {
        description += ". On frei0r's scale from 0 to 1: " + Number(def.frei0rLow) + unit + " at 0, " +
                       Number(def.frei0rHigh) + unit + " at 1" +
                       (def.type == ParamType::kInt ? ", one step every " + Number(1 / (def.frei0rHigh - def.frei0rLow))
                                                    : std::string());
      }
      yml << "    type: float\n"
          << "    default: " << Number(ValueToFrei0r(def, def.defaultValue)) << "\n"
          << "    minimum: 0\n    maximum: 1\n"
          << "    mutable: yes\n    animation: yes\n    widget: spinner\n";
    } else if (def.type == ParamType::kEnum) {
      description += ". One of:";
      for (size_t i = 0; i < def.choiceCount; ++i) {
        description += std::string(i == 0 ? " " : ", ") + Number(ValueToFrei0r(def, def.choices[i].value)) + " " +
                       def.choices[i].label;
      }
      yml << "    type: float\n"
          << "    default: " << Number(ValueToFrei0r(def, def.defaultValue)) << "\n"
          << "    values:\n";
      for (size_t i = 0; i < def.choiceCount; ++i)
        yml << "      - " << Number(ValueToFrei0r(def, def.choices[i].value)) << "\n";
      yml << "    mutable: yes\n    widget: combo\n";
    } else if (def.type == ParamType::kBool) {
      yml << "    type: boolean\n"
          << "    default: " << (def.defaultValue != 0 ? 1 : 0) << "\n"
          << "    mutable: yes\n    widget: checkbox\n";
    } else {
      yml << "    type: color\n"
          << "    default: \"#" << ColorHex(def.defaultValue) << "\"\n"
          << "    mutable: yes\n    widget: color\n";
    }
    yml << "    description: " << Quoted(description) << "\n";
  }
  return yml.str();
}

// A common look: a few controls in their own units (a choice by its name,
// a colour 0xRRGGBB), the others at the photo defaults.
struct LookValue {
  const char* control;
  double value;
  const char* choice = nullptr;
};
struct Look {
  FilterKind kind;
  const char* name;
  std::vector<LookValue> values;
};

const std::vector<Look>& Looks() {
  static const std::vector<Look> looks = {
      {FilterKind::kFlare, "Soft glow", {{"range", 20}, {"value", 30}, {"threshold", 230}, {"softness", 20}}},
      {FilterKind::kFlare, "Warm lamps",
       {{"range", 40}, {"value", 45}, {"threshold", 220}, {"light-color", 0, "tinted"}, {"tint", 0xFFC878}}},
      {FilterKind::kFlare, "Wide bloom (4K)", {{"range", 160}, {"value", 35}, {"threshold", 235}, {"softness", 15}}},
      {FilterKind::kTwincle, "Six-point star",
       {{"range", 60}, {"value", 40}, {"threshold", 240}, {"arms", 6}, {"angle", 30}}},
      {FilterKind::kTwincle, "Snow sparkle", {{"range", 30}, {"value", 30}, {"threshold", 235}, {"pattern", 0, "snow"}}},
      {FilterKind::kTwincle, "Long cross (4K)",
       {{"range", 300}, {"value", 40}, {"threshold", 245}, {"pattern", 0, "cross"}}},
  };
  return looks;
}

// A control's value as Kdenlive keeps it in a preset: an animated number
// as one keyframe at frame 0, a list entry or a bool as its frei0r value, a
// colour 0xRRGGBBff.
std::string KdenliveValue(const ParamDef& def, double value) {
  if (def.type == ParamType::kColor) return "0x" + ColorHex(value) + "ff";
  if (def.type == ParamType::kBool) return value != 0 ? "1" : "0";
  if (IsNumber(def)) return "0=" + Number(ValueToFrei0r(def, value));
  return Number(ValueToFrei0r(def, value));
}

// Kdenlive's preset file of the filter (its effects/presets/ID.json): a list
// of objects, each a preset's name and its parameters' names and values.
std::string KdenlivePresets(FilterKind kind) {
  std::ostringstream json;
  json << "[\n";
  bool first = true;
  for (const Look& look : Looks()) {
    if (look.kind != kind) continue;
    const FilterParams defaults = PhotoDefaults(kind);
    json << (first ? "" : ",\n") << "    {\n        \"" << look.name << "\": [\n";
    first = false;
    bool firstParam = true;
    for (const ParamDef& def : ParamsOf(kind)) {
      double value = GetParam(defaults, def);
      for (const LookValue& given : look.values) {
        if (std::string(given.control) != def.name) continue;
        value = given.value;
        if (given.choice != nullptr) value = FindChoice(def, given.choice)->value;
      }
      json << (firstParam ? "" : ",\n") << "            {\"name\": \"" << def.frei0rName << "\", \"value\": \""
           << KdenliveValue(def, value) << "\"}";
      firstParam = false;
    }
    json << "\n        ]\n    }";
  }
  json << "\n]\n";
  return json.str();
}

bool Write(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  out.close();
  if (out) return true;
  std::cerr << "velune-video-descriptions: cannot write " << path << "\n";
  return false;
}

}  // namespace
}  // namespace velune

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: velune-video-descriptions KDENLIVE_DIR MLT_DIR\n";
    return 2;
  }
  const std::string kdenlive = argv[1];
  const std::string mlt = argv[2];
  for (const velune::FilterDescriptor* descriptor : velune::kFilters) {
    const velune::FilterKind kind = descriptor->kind;
    const std::string name = std::string("velune_") + descriptor->name;
    if (!velune::Write(kdenlive + "/frei0r_" + name + ".xml", velune::KdenliveEffect(kind)) ||
        !velune::Write(kdenlive + "/presets/frei0r." + name + ".json", velune::KdenlivePresets(kind)) ||
        !velune::Write(mlt + "/filter_frei0r." + name + ".yml", velune::MltMetadata(kind))) {
      return 1;
    }
  }
  return 0;
}
