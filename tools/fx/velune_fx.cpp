// velune-fx: runs the Flare or Twincle filter over pictures (PNG, JPEG, TIFF,
// WebP), a batch of them, or raw RGBA frames.
//
//   velune-fx flare|twincle IN OUT [options]              (- for standard input/output)
//   velune-fx flare|twincle IN... --out-dir DIR [--suffix S] [options]
//   velune-fx flare|twincle --raw WxH [options] <frames >frames
//   velune-fx --list | --help | --version
//
// Exit status: 0 on success, 1 when a file cannot be read, decoded or
// written, 2 on a bad command line. On any failure an output file is left
// untouched.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "filters/params/filter_params.h"
#include "filters/params/settings_file.h"
#include "framework/texts.h"
#include "settings/ini_file.h"
#include "settings/settings.h"
#include "tools/common/cli/cli_args.h"
#include "tools/common/files/file_ops.h"
#include "tools/common/picture/image_io.h"
#include "tools/fx/fx_run.h"

#ifndef VELUNE_VERSION
// Used by --version when the build defines no VELUNE_VERSION of its own.
#define VELUNE_VERSION "0.0.0"
#endif

namespace velune::tools {
namespace {

constexpr char kTool[] = "velune-fx";

// What the command line says. Controls left unset come from --settings, or
// from the filter's defaults.
struct FxOptions {
  // The controls of the filter's parameter table that were given, in order.
  std::vector<std::pair<const ParamDef*, double>> given;
  // Kept apart from given because ResolveSettings applies it after that list; a later --source
  // clears it again, so the last of the two options wins.
  std::optional<int32_t> replace;  // --replace, the raw source setting
  // Set only when --pattern's text names no choice of the table; a named pattern goes into given
  // and clears this.
  std::optional<int32_t> pattern;  // --pattern N, the raw pattern setting
  // Left unset without --rect, which RenderJob takes as the whole picture.
  std::optional<FilterRect> rect;
  // Empty means no --settings was given, which is why the option refuses an empty name.
  std::string settingsFile;
  bool quiet = false;
  int32_t threads = 0;  // 0: every core
  // Unset: the format comes from each output's extension.
  std::optional<ImageFormat> format;
  EncodeOptions encode;
  // Non-empty selects batch mode in Main, so an empty name is refused while parsing.
  std::string outDir;
  // Optional rather than plain text so that Main can reject --suffix without --out-dir even when
  // the suffix given is empty.
  std::optional<std::string> suffix;
  // Main hands right and bottom to RunRaw as width and height; that works because left and top are
  // 0.
  std::optional<FilterRect> raw;  // the frame size as 0, 0, width, height
};

// On failure the field keeps what it held and only error is set, so a caller may go on to replace
// the message with a better one, as ParseControl does for the pattern.
bool ApplyInt(std::optional<int32_t>* field, const std::string& value, std::string* error) {
  int32_t number = 0;
  if (!ParseInt32(value, &number)) {
    *error = "not a 32-bit integer";
    return false;
  }
  *field = number;
  return true;
}

// An integer from low to high.
bool ApplyBounded(int* field, const std::string& value, int32_t low, int32_t high, const char* what,
                  std::string* error) {
  // Parsed into a local, so a refused value leaves the field at its default. With 1 to 100, "100"
  // is stored, while "101" gives "expected a quality from 1 to 100".
  int32_t number = 0;
  if (!ParseInt32(value, &number) || number < low || number > high) {
    *error = std::string("expected ") + what + " from " + std::to_string(low) + " to " + std::to_string(high);
    return false;
  }
  *field = number;
  return true;
}

// The controls of every filter, each once, in the list's order: the options made
// from the parameter tables.
const std::vector<const ParamDef*>& ControlDefs() {
  static const std::vector<const ParamDef*> defs = [] {
    std::vector<const ParamDef*> all;
    for (const FilterDescriptor* descriptor : kFilters)
      for (const ParamDef& def : descriptor->params) {
        bool known = false;
        for (const ParamDef* d : all) known = known || std::string(d->name) == def.name;
        if (!known) all.push_back(&def);
      }
    return all;
  }();
  return defs;
}

// The choices of an enum control and then last, if given: "whole or draw",
// "cross, sunny, snow, diagonal or a 32-bit integer".
std::string ChoiceList(const ParamDef& def, const char* last) {
  std::vector<std::string> words;
  // With three words a, b and c the loop below gives "a", then ", b", then " or c"; with two it
  // gives "a or b", without a comma.
  for (size_t i = 0; i < def.choiceCount; ++i) words.push_back(def.choices[i].name);
  if (last != nullptr) words.push_back(last);
  std::string text;
  for (size_t i = 0; i < words.size(); ++i)
    text += (i == 0 ? "" : (i + 1 == words.size() ? " or " : ", ")) + words[i];
  return text;
}

// A control's value from its option's text, checked against its range.
bool ParseControl(const ParamDef& def, const std::string& text, FxOptions& o, std::string* error) {
  double value = 0;
  switch (def.type) {
    case ParamType::kBool: value = 1; break;
    case ParamType::kColor: {
      DrawColor color{};
      if (!ParseDrawColorOption(text, &color, error)) return false;
      value = PackedColor(color);
      break;
    }
    case ParamType::kEnum: {
      if (const ParamChoice* choice = FindChoice(def, text)) {
        value = choice->value;
        break;
      }
      // The pattern also takes the raw setting, as a Filters.ini holds it.
      if (def.Is(&FilterParams::pattern)) {
        std::optional<int32_t> raw;
        if (ApplyInt(&raw, text, error)) {
          o.pattern = raw;
          return true;
        }
        *error = "expected " + ChoiceList(def, "a 32-bit integer");
        return false;
      }
      *error = "expected " + ChoiceList(def, nullptr);
      return false;
    }
    case ParamType::kInt: {
      int32_t number = 0;
      if (!ParseInt32(text, &number)) {
        *error = def.minimum <= INT32_MIN && def.maximum >= INT32_MAX ? "not a 32-bit integer"
                                                                      : "expected a whole number " + RangeText(def);
        return false;
      }
      value = number;
      break;
    }
    case ParamType::kDouble: {
      if (!ParseDecimal(text, &value)) {
        *error = "expected a number " + RangeText(def);
        return false;
      }
      break;
    }
  }
  if (!CheckParam(def, value)) {
    *error = "expected " + std::string(def.type == ParamType::kDouble ? "a number " : "a whole number ") +
             RangeText(def);
    return false;
  }
  if (def.Is(&FilterParams::pattern)) o.pattern.reset();
  if (def.Is(&FilterParams::source)) o.replace.reset();
  o.given.emplace_back(&def, value);
  return true;
}

// An option's handler is a plain function pointer and isn't told which option called it. The
// control's index is therefore built into the function as I, one instance per slot.
template <size_t I>
bool ApplyControl(FxOptions& o, const std::string& value, std::string* error) {
  return ParseControl(*ControlDefs()[I], value, o, error);
}

// --no-NAME of a bool control: off.
template <size_t I>
bool ApplyControlOff(FxOptions& o, const std::string&, std::string*) {
  // Joins the same ordered list as --NAME, so with both on the command line the later one counts.
  // The 0.0 needs no text to be parsed.
  o.given.emplace_back(ControlDefs()[I], 0.0);
  return true;
}

using ApplyFn = bool (*)(FxOptions&, const std::string&, std::string*);

// Expands the index sequence 0, 1, 2 and so on into an array whose entry i is the address of
// ApplyControl<i>, so that a run-time loop can pick the instance for control i.
template <size_t... I>
constexpr std::array<ApplyFn, sizeof...(I)> ApplyFns(std::index_sequence<I...>) {
  return {&ApplyControl<I>...};
}

// The same table for the --no-NAME handlers.
template <size_t... I>
constexpr std::array<ApplyFn, sizeof...(I)> ApplyOffFns(std::index_sequence<I...>) {
  return {&ApplyControlOff<I>...};
}

// Enough option slots for every control of every filter.
constexpr size_t kControlSlots = kMaxParamCount * std::size(kFilters);

// What a control's option takes and its default, as the help shows them:
// "N" and "10", "RRGGBB" and "FFFFFF", "whole|draw" and "whole".
std::pair<std::string, std::string> ControlWords(const ParamDef& def) {
  std::string metavar = "N";
  std::string value = std::to_string(static_cast<long long>(def.defaultValue));
  if (def.type == ParamType::kDouble) {
    metavar = "X";
    char text[32];
    std::snprintf(text, sizeof text, "%g", def.defaultValue);
    value = text;
  } else if (def.type == ParamType::kColor) {
    metavar = "RRGGBB";
    value = ColorHex(def.defaultValue);
  } else if (def.type == ParamType::kEnum) {
    metavar.clear();
    for (size_t c = 0; c < def.choiceCount; ++c) {
      metavar += std::string(c == 0 ? "" : "|") + def.choices[c].name;
      if (def.choices[c].value == def.defaultValue) value = def.choices[c].name;
    }
    if (def.Is(&FilterParams::pattern)) metavar += "|N";
  }
  return {metavar, value};
}

// A control's help: its description (the filter's own, or, for the options
// of both filters, each filter's where they differ) and its default.
std::string ControlHelp(const ParamDef& def, const std::optional<FilterKind>& filter) {
  std::string help = def.description;
  // The filters that have the control, and whether their descriptions differ.
  std::string owners;
  std::string each;
  bool differ = false;
  size_t count = 0;
  for (const FilterDescriptor* descriptor : kFilters) {
    if (const ParamDef* own = FindParam(descriptor->kind, def.name)) {
      differ = differ || std::string(own->description) != def.description;
      owners += std::string(owners.empty() ? "" : ", ") + descriptor->name;
      each += std::string(each.empty() ? "" : "; ") + descriptor->name + ": " + own->description;
      ++count;
    }
  }
  if (!filter && differ) help = each;
  if (def.Is(&FilterParams::pattern)) help += ", or the raw setting";
  // In the lower case of the tool's own option lines.
  if (!help.empty()) help[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(help[0])));
  if (!filter && count < std::size(kFilters)) help = owners + " only: " + help;
  if (def.type != ParamType::kBool) {
    help += " (default " + ControlWords(def).second + ")";
  } else if (filter) {
    help += std::string(" (default ") + (def.defaultValue != 0 ? "on" : "off") + ")";
  } else {
    std::string defaults;
    for (const FilterDescriptor* descriptor : kFilters)
      if (const ParamDef* own = FindParam(descriptor->kind, def.name))
        defaults += std::string(defaults.empty() ? "" : ", ") + descriptor->name + (own->defaultValue != 0 ? " on" : " off");
    help += " (default: " + defaults + ")";
  }
  return help;
}

// Text that lives as long as the program, for the option tables' pointers.
const char* Kept(std::string text) {
  // A deque doesn't move its elements when it grows at the end, so pointers returned earlier stay
  // valid. In a vector, growth would move the strings, and short texts held inside the string
  // object would change address. Nothing may ever be removed from it.
  static std::deque<std::string> kept;
  kept.push_back(std::move(text));
  return kept.back().c_str();
}

// One option per control: --NAME with the table's word, its values and its
// default; a bool control also has --no-NAME.
std::vector<OptionDef<FxOptions>> ControlOptions() {
  static constexpr std::array<ApplyFn, kControlSlots> kApply = ApplyFns(std::make_index_sequence<kControlSlots>());
  static constexpr std::array<ApplyFn, kControlSlots> kApplyOff =
      ApplyOffFns(std::make_index_sequence<kControlSlots>());
  const std::vector<const ParamDef*>& defs = ControlDefs();
  std::vector<OptionDef<FxOptions>> options;
  for (size_t i = 0; i < defs.size(); ++i) {
    const ParamDef& def = *defs[i];
    options.push_back(OptionDef<FxOptions>{Kept(std::string("--") + def.name),
                                           def.type == ParamType::kBool ? nullptr : Kept(ControlWords(def).first),
                                           Kept(ControlHelp(def, std::nullopt)), kApply.at(i)});
  }
  for (size_t i = 0; i < defs.size(); ++i)
    if (defs[i]->type == ParamType::kBool)
      options.push_back(OptionDef<FxOptions>{Kept(std::string("--no-") + defs[i]->name), nullptr,
                                             Kept(std::string("the opposite of --") + defs[i]->name), kApplyOff.at(i)});
  return options;
}

// "WxH": two positive integers whose product is at most kMaxPixels.
bool ApplyRaw(FxOptions& o, const std::string& value, std::string* error) {
  // For "640x480", x is 3: the part before it gives 640 and the part after it 480. A second x
  // would land in the height and make it fail to parse.
  const size_t x = value.find('x');
  int32_t width = 0;
  int32_t height = 0;
  if (x == std::string::npos || !ParseInt32(value.substr(0, x), &width) ||
      !ParseInt32(value.substr(x + 1), &height) || width <= 0 || height <= 0) {
    *error = "expected WIDTHxHEIGHT, two positive integers";
    return false;
  }
  // Multiplied in 64 bits, because two valid 32-bit sizes can overflow a 32-bit product:
  // 65536x65536 is already 2^32. Both are known to be positive here, so the casts keep their
  // values.
  if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > kMaxPixels) {
    *error = "frames of more than " + std::to_string(kMaxPixels) + " pixels are refused";
    return false;
  }
  o.raw = FilterRect{0, 0, width, height};
  return true;
}

const OptionDef<FxOptions> kToolOptions[] = {
    {"--replace", "N", "the raw source-mode setting: 1 whole image, any other value drawing colour only",
     [](FxOptions& o, const std::string& v, std::string* e) { return ApplyInt(&o.replace, v, e); }},
    {"--rect", "L,T,R,B", "rectangle to filter, right and bottom exclusive (default: the whole picture)",
     [](FxOptions& o, const std::string& v, std::string* e) { return ParseRectOption(v, &o.rect, e); }},
    {"--settings", "FILE.ini", "read the filter's section of a Filters.ini file; options given here win",
     [](FxOptions& o, const std::string& v, std::string* e) {
       if (v.empty()) {
         *e = "empty file name";
         return false;
       }
       o.settingsFile = v;
       return true;
     }},
    {"--threads", "N", "threads for the filter (default 0: every core)",
     [](FxOptions& o, const std::string& v, std::string* e) {
       if (!ParseInt32(v, &o.threads) || o.threads < 0) {
         *e = "expected a thread count of 0 or more";
         return false;
       }
       return true;
     }},
    {"--format", "png|jpeg|tiff|webp", "output format (default: from the output's extension; for -, the input's)",
     [](FxOptions& o, const std::string& v, std::string* e) {
       ImageFormat format;
       if (!FormatFromName(v, &format)) {
         *e = "expected png, jpeg, jpg, tiff, tif or webp";
         return false;
       }
       o.format = format;
       return true;
     }},
    {"--quality", "1-100", "JPEG and WebP quality (default 92)",
     [](FxOptions& o, const std::string& v, std::string* e) {
       return ApplyBounded(&o.encode.quality, v, 1, 100, "a quality", e);
     }},
    {"--compression", "0-9", "PNG compression level: 1 fast (default), 9 smallest",
     [](FxOptions& o, const std::string& v, std::string* e) {
       return ApplyBounded(&o.encode.compression, v, 0, 9, "a level", e);
     }},
    {"--strip", nullptr, "leave the input's ICC profile, EXIF and XMP out of the output",
     [](FxOptions& o, const std::string&, std::string*) {
       o.encode.strip = true;
       return true;
     }},
    {"--out-dir", "DIR", "batch: write each input's result into DIR under the input's name",
     [](FxOptions& o, const std::string& v, std::string* e) {
       if (v.empty()) {
         *e = "empty directory name";
         return false;
       }
       o.outDir = v;
       return true;
     }},
    {"--suffix", "TEXT", "batch: added to each output name before its extension",
     [](FxOptions& o, const std::string& v, std::string* e) {
       if (v.find('/') != std::string::npos) {
         *e = "a suffix holds no /";
         return false;
       }
       o.suffix = v;
       return true;
     }},
    {"--raw", "WxH", "read raw RGBA frames of W x H pixels from standard input, write them to standard output",
     &ApplyRaw},
    {"--quiet", nullptr, "no progress bar",
     [](FxOptions& o, const std::string&, std::string*) {
       o.quiet = true;
       return true;
     }},
};

// Every option: the controls of the parameter tables, then the tool's own.
const std::vector<OptionDef<FxOptions>>& AllOptions() {
  // Built once, on first use. Parsing and both help texts read this same list, so an option added
  // to a table shows up in all of them.
  static const std::vector<OptionDef<FxOptions>> options = [] {
    std::vector<OptionDef<FxOptions>> all = ControlOptions();
    all.insert(all.end(), std::begin(kToolOptions), std::end(kToolOptions));
    return all;
  }();
  return options;
}

const char kExamples[] =
    "examples:\n"
    "  Draw the sample picture, then give every light a glow:\n"
    "    velune-sample night.png\n"
    "    velune-fx flare night.png glow.png\n"
    "  Snow-crystal streaks in the upper part of the picture only:\n"
    "    velune-fx twincle night.png stars.png --pattern snow --range 14 \\\n"
    "      --rect 0,0,320,120\n"
    "  A batch into one folder, as JPEG:\n"
    "    velune-fx flare *.png --out-dir glow --suffix -glow --format jpeg\n";

void PrintUsage(std::FILE* out) {
  std::fprintf(out,
               "usage: %s flare|twincle IN OUT [options]\n"
               "       %s flare|twincle IN... --out-dir DIR [--suffix TEXT] [options]\n"
               "       %s flare|twincle --raw WxH [options] <frames >frames\n"
               "       %s help [flare|twincle] | --list | --help | --version\n"
               "\n"
               "Runs a light filter over the picture IN and writes OUT. PNG, JPEG, TIFF and\n"
               "WebP are read (the format known from the file's content) and written (the\n"
               "format from OUT's extension, or --format; OUT - without --format takes IN's).\n"
               "IN or OUT may be - for standard input or output. A 16-bit PNG or TIFF is\n"
               "written at 16 bits (JPEG and WebP hold 8: it is rounded, and said), grey and\n"
               "RGB stay grey and RGB unless the light needs colour or alpha.\n"
               "The ICC profile, EXIF and XMP go into the output where its format holds them.\n"
               "Pixels outside the rectangle keep their input values. Pictures of more than\n"
               "%llu pixels are refused. An existing output is replaced only once the\n"
               "new one is complete, and never one that may not be written.\n"
               "\n"
               "With --out-dir, every IN is written to DIR under its own name (with --suffix\n"
               "before the extension, and the extension of --format if given), several at\n"
               "once; a picture that fails is reported and the others go on. With --raw,\n"
               "frames of W x H RGBA pixels are read from standard input until it ends and\n"
               "written, rendered, to standard output (as for ffmpeg -f rawvideo -pix_fmt\n"
               "rgba). Colours are RRGGBB, #RRGGBB or 0xRRGGBB. %s help FILTER tells one\n"
               "filter's controls.\n"
               "\n"
               "options:\n%s"
               "\n"
               "exit status: 0 success, 1 a file could not be read or written (in a batch:\n"
               "any of them), 2 bad command line.\n"
               "\n%s",
               kTool, kTool, kTool, kTool, static_cast<unsigned long long>(kMaxPixels), kTool,
               OptionsHelp(AllOptions()).c_str(), kExamples);
}

// One filter's help: its controls with its own descriptions, the tool's
// options, and three examples with it.
void PrintFilterHelp(FilterKind filter, std::FILE* out) {
  // Walks the filter's table and picks the matching options, so the list follows the filter's own
  // order and leaves out controls it lacks. Each keeps its name and handler from AllOptions but
  // gets help written for this filter alone.
  std::vector<OptionDef<FxOptions>> controls;
  for (const ParamDef& def : ParamsOf(filter))
    for (const OptionDef<FxOptions>& option : AllOptions())
      if (option.name == std::string("--") + def.name)
        controls.push_back(OptionDef<FxOptions>{option.name, option.metavar, Kept(ControlHelp(def, filter)),
                                                option.apply});
  for (const ParamDef& def : ParamsOf(filter))
    for (const OptionDef<FxOptions>& option : AllOptions())
      if (option.name == std::string("--no-") + def.name) controls.push_back(option);
  const char* name = FilterName(filter);
  // WrapText breaks this paragraph into lines; the title and description come from the filter's
  // own texts.
  const std::string about = std::string(TextOf(filter).title) + ": " + TextOf(filter).description + ".";
  std::fprintf(out,
               "usage: %s %s IN OUT [options]\n"
               "       %s %s IN... --out-dir DIR [--suffix TEXT] [options]\n"
               "       %s %s --raw WxH [options] <frames >frames\n"
               "\n%s"
               "\n"
               "controls:\n%s"
               "\n"
               "options:\n%s"
               "\n"
               "examples:\n"
               "  %s %s night.png out.png --range 20\n"
               "  %s %s night.png lamps.png --source draw --draw-color '#FFC878'\n"
               "  %s %s *.png --out-dir out --suffix -%s --format jpeg\n",
               kTool, name, kTool, name, kTool, name, WrapText(about, 0, 80).c_str(), OptionsHelp(controls).c_str(),
               OptionsHelp(kToolOptions).c_str(), kTool, name, kTool, name, kTool, name, name);
}

// Returns the status so that Main can report and leave in one statement. The message goes to
// standard error, which keeps standard output free for picture data.
int UsageError(const std::string& message) {
  std::fprintf(stderr, "%s: %s (see %s --help)\n", kTool, message.c_str(), kTool);
  return kExitUsage;
}

int ListFilters() {
  for (const FilterDescriptor* descriptor : kFilters)
    std::printf("%s\t%s\t%s\n", descriptor->name, Cp932ToUtf8(texts::kCameraKind).c_str(), Cp932ToUtf8(descriptor->dllName).c_str());
  return 0;
}

// The controls of a run: the defaults, then the file's settings where
// given (with every new control neutral, as the file means today), then
// the command line's.
bool ResolveSettings(FilterKind filter, const FxOptions& options, RenderJob* job, std::string* error) {
  job->params = PhotoDefaults(filter);
  if (!options.settingsFile.empty()) {
    std::vector<unsigned char> bytes;
    if (!ReadFileAtMost(options.settingsFile, kIniMaxFileBytes, &bytes, error)) return false;
    const DrawColor drawColor = job->params.drawColor;
    job->params = ParamsFromSettingsBytes(filter, reinterpret_cast<const char*>(bytes.data()), bytes.size());
    job->params.drawColor = drawColor;
  }
  for (const auto& [def, value] : options.given) SetParam(job->params, *def, value);
  if (options.replace) job->params.source = *options.replace;
  if (options.pattern) job->params.pattern = *options.pattern;
  job->rect = options.rect;
  job->threads = options.threads;
  job->quiet = options.quiet;
  job->encode = options.encode;
  return true;
}

// A control's value as its option takes it: a choice's name, a number.
std::string OptionValue(const ParamDef& def, double value) {
  for (size_t i = 0; i < def.choiceCount; ++i)
    if (def.choices[i].value == value) return def.choices[i].name;
  if (def.type == ParamType::kColor) return ColorHex(value);
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// Says once, on standard error, of every control given that does nothing
// with the run's other controls ("--tint has no effect while light-color is
// source"); the run goes on.
void WarnMootOptions(const FxOptions& options, const FilterParams& params) {
  std::vector<const ParamDef*> said;
  auto warn = [&](const ParamDef& def) {
    const ParamDef* by = MootBy(params, def);
    if (by == nullptr || std::find(said.begin(), said.end(), &def) != said.end()) return;
    said.push_back(&def);
    std::fprintf(stderr, "%s: warning: --%s has no effect while %s is %s\n", kTool, def.name, by->name,
                 OptionValue(*by, GetParam(params, *by)).c_str());
  };
  for (const auto& given : options.given)
    if (const ParamDef* def = FindParam(params.kind, given.first->name)) warn(*def);
  if (options.pattern)
    if (const ParamDef* def = FindParam(params.kind, "pattern")) warn(*def);
}

// "flare or twincle": every filter's name.
std::string FilterNames() {
  std::string text;
  for (size_t i = 0; i < std::size(kFilters); ++i)
    text += std::string(i == 0 ? "" : (i + 1 == std::size(kFilters) ? " or " : ", ")) + kFilters[i]->name;
  return text;
}

// "twincle": the filters that have the control.
std::string Owners(const std::string& control) {
  std::string text;
  for (const FilterDescriptor* descriptor : kFilters)
    if (FindParam(descriptor->kind, control) != nullptr) text += std::string(text.empty() ? "" : ", ") + descriptor->name;
  return text;
}

// The options given that the filter has no control for.
std::string ForeignControl(FilterKind filter, const FxOptions& options) {
  for (const auto& given : options.given)
    if (FindParam(filter, given.first->name) == nullptr) return given.first->name;
  if (options.pattern && FindParam(filter, "pattern") == nullptr) return "pattern";
  return std::string();
}

// The file name of path without its directory.
std::string BaseName(const std::string& path) {
  // A path that ends in a slash gives an empty name, which PlanBatch refuses.
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The extension an output of the format gets in a batch.
const char* Extension(ImageFormat format) {
  // PNG leaves the switch for the final return, so the function returns a value on every path.
  switch (format) {
    case ImageFormat::kJpeg:
      return "jpg";
    case ImageFormat::kTiff:
      return "tif";
    case ImageFormat::kWebp:
      return "webp";
    case ImageFormat::kPng:
      break;
  }
  return "png";
}

std::string NoFormat(const std::string& path) {
  return "the extension of '" + path + "' names no format written here (png, jpg, jpeg, tif, tiff, webp); give --format";
}

// Why OUT is no output file, pointing the way: to --out-dir for a folder,
// to --raw for a video, to --format for a name without a known extension.
std::string NoOutputFile(FilterKind filter, const std::string& input, const std::string& output) {
  if (NamesAFolder(output))
    return "'" + output + "' is a folder: write into it with --out-dir " + output + " (each input under its own name)";
  if (IsVideoExtension(output))
    return "'" + output + "' names a video, not a picture; " + RawPipeHint(filter, IsVideoExtension(input) ? input : "IN.mp4", output);
  std::string text = NoFormat(output);
  if (output.find('.', output.rfind('/') == std::string::npos ? 0 : output.rfind('/')) == std::string::npos)
    text += ", or --out-dir " + output + " to write into a folder";
  return text;
}

// The outputs of a batch: DIR/NAME+SUFFIX.EXT for every input NAME.EXT, EXT
// replaced by --format's. Two inputs may not give the same output, and no
// output may replace another input of the batch (which that input's own
// picture then might not be read from); replacing its own input is fine.
bool PlanBatch(const FxOptions& options, const std::vector<std::string>& inputs, std::vector<FileTask>* tasks,
               std::string* error) {
  // Keeps the identity of each planned output, to catch two inputs that meet in one file.
  std::set<std::string> outputs;
  std::set<std::string> inputFiles;
  // Collected in full before any output is planned, so that an output is also checked against
  // inputs that come later on the command line.
  for (const std::string& input : inputs) inputFiles.insert(FileIdentity(input));
  // Needs a non-empty outDir, which Main ensures by calling this only in batch mode.
  const std::string dir = options.outDir.back() == '/' ? options.outDir : options.outDir + "/";
  for (const std::string& input : inputs) {
    if (input == "-") {
      *error = "a batch reads files only, not standard input";
      return false;
    }
    const std::string base = BaseName(input);
    const size_t dot = base.rfind('.');
    // A leading dot doesn't start an extension: ".png" is all stem, while "night.tar.png" has the
    // stem "night.tar" and the extension ".png".
    const std::string stem = dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
    const std::string extension = stem.size() == base.size() ? std::string() : base.substr(dot);
    FileTask task;
    task.input = input;
    if (options.format) {
      task.format = *options.format;
      // For in/night.png with --out-dir glow --suffix -glow --format jpeg this gives
      // glow/night-glow.jpg.
      task.output = dir + stem + options.suffix.value_or("") + "." + Extension(*options.format);
    } else {
      task.output = dir + stem + options.suffix.value_or("") + extension;
      // Without --format the input's own extension is kept and must name a format that can be
      // written.
      if (!FormatFromExtension(task.output, &task.format)) {
        *error = NoFormat(input);
        return false;
      }
    }
    if (base.empty()) {
      *error = "not a file name: '" + input + "'";
      return false;
    }
    // Compared by FileIdentity and not by the path as typed.
    const std::string output = FileIdentity(task.output);
    // For example a/x.png and b/x.png, which share a base name; insert reports the second as
    // already present.
    if (!outputs.insert(output).second) {
      *error = "two inputs would both be written to " + task.output;
      return false;
    }
    // RunBatch works on several tasks at once, so another input could be overwritten before its
    // own task has read it. An output that is its own input is let through.
    if (output != FileIdentity(input) && inputFiles.count(output) != 0) {
      *error = "the output of " + input + " would replace the input " + task.output;
      return false;
    }
    // Only planning so far: when a later input is refused, Main drops the whole list and no
    // picture has been written.
    tasks->push_back(task);
  }
  return true;
}

int Main(int argc, char** argv) {
  if (argc < 2) return UsageError("no filter given");
  const std::string command = argv[1];
  if (command == "--help" || command == "-h") {
    PrintUsage(stdout);
    return 0;
  }
  if (command == "help") {
    if (argc == 2) {
      PrintUsage(stdout);
      return 0;
    }
    FilterKind kind;
    if (argc > 3 || !FilterFromName(argv[2], &kind))
      return UsageError("help takes " + FilterNames() + ", not '" + argv[argc > 3 ? 3 : 2] + "'");
    PrintFilterHelp(kind, stdout);
    return 0;
  }
  if (command == "--version") {
    std::printf("%s %s\n", kTool, VELUNE_VERSION);
    return 0;
  }
  if (command == "--list") {
    if (argc > 2) return UsageError("--list takes no arguments");
    return ListFilters();
  }
  FilterKind filter;
  if (FilterFromName(command, &filter)) {
  } else if (command.size() > 1 && command[0] == '-') return UsageError("unknown option " + command);
  else return UsageError("unknown filter '" + command + "' (expected " + FilterNames() + ")");

  // FILTER --help anywhere before "--": that filter's help.
  for (int i = 2; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      PrintFilterHelp(filter, stdout);
      return 0;
    }
  }

  FxOptions options;
  std::vector<std::string> positionals;
  std::string error;
  if (!ParseOptions(argc, argv, 2, AllOptions(), options, &positionals, &error)) return UsageError(error);
  const std::string foreign = ForeignControl(filter, options);
  if (!foreign.empty()) return UsageError("--" + foreign + " applies to " + Owners(foreign) + " only");
  if (options.suffix && options.outDir.empty()) return UsageError("--suffix applies to --out-dir only");

  std::vector<FileTask> tasks;
  if (options.raw) {
    if (!positionals.empty()) return UsageError("--raw reads standard input: unexpected argument '" + positionals[0] + "'");
    if (!options.outDir.empty() || options.format || options.encode.strip)
      return UsageError("--out-dir, --format and --strip do not apply to --raw");
  } else if (!options.outDir.empty()) {
    if (positionals.empty()) return UsageError("expected input files for --out-dir");
    if (!PlanBatch(options, positionals, &tasks, &error)) return UsageError(error);
  } else {
    if (positionals.size() != 2) {
      if (positionals.size() < 2) return UsageError("expected IN and OUT");
      if (NamesAFolder(positionals.back()))
        return UsageError("several inputs into the folder '" + positionals.back() + "' need --out-dir " +
                          positionals.back());
      return UsageError("unexpected argument '" + positionals[2] + "' (several inputs need --out-dir)");
    }
    FileTask task{positionals[0], positionals[1], ImageFormat::kPng};
    if (task.output != "-" && NamesAFolder(task.output)) return UsageError(NoOutputFile(filter, task.input, task.output));
    if (options.format) task.format = *options.format;
    else if (task.output == "-") task.formatOfInput = true;
    else if (!FormatFromExtension(task.output, &task.format))
      return UsageError(NoOutputFile(filter, task.input, task.output));
    tasks.push_back(task);
  }

  if (options.settingsFile == "-" && (options.raw || (!tasks.empty() && tasks[0].input == "-")))
    return UsageError("standard input cannot hold both the settings and the picture");
  RenderJob job;
  if (!ResolveSettings(filter, options, &job, &error)) return Fail(kExitFailure, error);
  WarnMootOptions(options, job.params);
  RemoveTemporaryFilesOnInterrupt();
  if (options.raw) return RunRaw(job, options.raw->right, options.raw->bottom);
  if (options.outDir.empty()) return RunOne(job, tasks[0]);
  struct stat dirInfo {};
  const bool created = ::mkdir(options.outDir.c_str(), 0777) == 0;
  if (!created && errno != EEXIST)
    return Fail(kExitFailure, "cannot create " + options.outDir + ": " + std::strerror(errno));
  if (::stat(options.outDir.c_str(), &dirInfo) != 0 || !S_ISDIR(dirInfo.st_mode))
    return Fail(kExitFailure, "cannot write into " + options.outDir + ": " + std::strerror(ENOTDIR));
  const int status = RunBatch(job, tasks);
  // A folder made for a batch that wrote nothing goes again (rmdir leaves
  // one that holds anything).
  if (created && status != 0) ::rmdir(options.outDir.c_str());
  return status;
}

}  // namespace
}  // namespace velune::tools

int main(int argc, char** argv) {
  // Memory can run out anywhere below, for instance on a large picture; caught here, it ends with
  // a message and status 1 instead of an abort.
  try {
    return velune::tools::Main(argc, argv);
  } catch (const std::bad_alloc&) {
    // A fixed text, because Fail takes a std::string and building one might need the memory that
    // has just run out.
    std::fprintf(stderr, "velune-fx: not enough memory\n");
    return 1;
  }
}
