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

// The frei0r value of each choice, "0;1", and their labels, "Cross,Sunny cross".
std::string ChoiceValues(const ParamDef& def, const char* separator) {
  std::string text;
  for (size_t i = 0; i < def.choiceCount; ++i)
    text += (i == 0 ? "" : separator) + Number(ValueToFrei0r(def, def.choices[i].value));
  return text;
}

// The DLL's own name of the filter, in UTF-8: "Flare...|透過光...".
std::string NativeName(FilterKind kind) { return tools::Cp932ToUtf8(SpecOf(kind).dllName); }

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
      << "    <name>Velune " << text.title << "</name>\n"
      << "    <description>" << Escape(text.description) << " (" << NativeTitle(kind) << ")</description>\n"
      << "    <author>the Velune developers</author>\n";
  for (const ParamDef& def : ParamsOf(kind)) {
    const double frei0rDefault = def.type == ParamType::kColor ? 0 : ValueToFrei0r(def, def.defaultValue);
    xml << "    <parameter name=\"" << def.frei0rName << "\" ";
    if (IsNumber(def)) {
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
        << "        <comment>" << Escape(def.description) << "</comment>\n"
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
      description += ". On frei0r's scale from 0 to 1: " + Number(def.frei0rLow) + unit + " at 0, " +
                     Number(def.frei0rHigh) + unit + " at 1" +
                     (def.type == ParamType::kInt ? ", one step every " + Number(1 / (def.frei0rHigh - def.frei0rLow))
                                                  : std::string());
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
  for (const velune::FilterSpec* spec : velune::kFilters) {
    const velune::FilterKind kind = spec->kind;
    const std::string name = std::string("velune_") + spec->name;
    if (!velune::Write(kdenlive + "/frei0r_" + name + ".xml", velune::KdenliveEffect(kind)) ||
        !velune::Write(mlt + "/filter_frei0r." + name + ".yml", velune::MltMetadata(kind))) {
      return 1;
    }
  }
  return 0;
}
