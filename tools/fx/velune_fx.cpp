// velune-fx: runs the Flare or Twincle filter over a PNG picture.
//
//   velune-fx flare|twincle IN.png OUT.png [options]
//   velune-fx --list | --help | --version
//
// Exit status: 0 on success, 1 when a file cannot be read, decoded or
// written, 2 on a bad command line. On any failure the output file is left
// untouched.
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "filters/flare/flare_filter.h"
#include "filters/flare/flare_render.h"
#include "filters/twincle/twincle_filter.h"
#include "filters/twincle/twincle_render.h"
#include "framework/filter_base.h"
#include "settings/settings.h"
#include "tools/common/cli_args.h"
#include "tools/common/file_ops.h"
#include "tools/common/image_io.h"
#include "tools/common/progress_bar.h"

#ifndef VELUNE_VERSION
#define VELUNE_VERSION "0.0.0"
#endif

namespace velune::tools {
namespace {

constexpr char kTool[] = "velune-fx";
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

enum class Filter { kFlare, kTwincle };

// What the command line says. Settings left unset come from --settings, or
// from the filter's defaults.
struct FxOptions {
  std::optional<int32_t> range;
  std::optional<int32_t> value;
  std::optional<int32_t> replace;
  std::optional<int32_t> pattern;
  DrawColor drawColor{{0, 0, 0, 0}};
  std::optional<FilterRect> rect;
  std::string settingsFile;
  bool quiet = false;
  int compressionLevel = 1;  // fast; 9 gives the smallest files
  int32_t threads = 0;       // 0: every core
};

bool ApplyInt(std::optional<int32_t>* field, const std::string& value, std::string* error) {
  int32_t number = 0;
  if (!ParseInt32(value, &number)) {
    *error = "not a 32-bit integer";
    return false;
  }
  *field = number;
  return true;
}

bool ApplySource(FxOptions& o, const std::string& value, std::string* error) {
  if (value == "whole") o.replace = kWholeImage;
  else if (value == "draw") o.replace = kDrawColorOnly;
  else {
    *error = "expected whole or draw";
    return false;
  }
  return true;
}

bool ApplyPattern(FxOptions& o, const std::string& value, std::string* error) {
  static const struct {
    const char* name;
    int32_t hoko;
  } kPatterns[] = {{"cross", kCross}, {"sunny", kSunnyCross}, {"snow", kSnowCross}, {"diagonal", kDiagonalCross}};
  for (const auto& p : kPatterns) {
    if (value == p.name) {
      o.pattern = p.hoko;
      return true;
    }
  }
  if (ApplyInt(&o.pattern, value, error)) return true;
  *error = "expected cross, sunny, snow, diagonal or a 32-bit integer";
  return false;
}

bool ApplyDrawColor(FxOptions& o, const std::string& value, std::string* error) {
  return ParseDrawColorOption(value, &o.drawColor, error);
}

bool ApplyRect(FxOptions& o, const std::string& value, std::string* error) {
  FilterRect rect{};
  if (!ParseRectOption(value, &rect, error)) return false;
  o.rect = rect;
  return true;
}

const OptionDef<FxOptions> kOptions[] = {
    {"--range", "N", "size: glow radius or streak length in pixels (default 10)",
     [](FxOptions& o, const std::string& v, std::string* e) { return ApplyInt(&o.range, v, e); }},
    {"--value", "N", "strength (default 10)",
     [](FxOptions& o, const std::string& v, std::string* e) { return ApplyInt(&o.value, v, e); }},
    {"--source", "whole|draw",
     "light sources: every visible non-black pixel (whole, the default) or the drawing colour only", &ApplySource},
    {"--replace", "N", "the raw source-mode setting: 1 whole image, any other value drawing colour only",
     [](FxOptions& o, const std::string& v, std::string* e) { return ApplyInt(&o.replace, v, e); }},
    {"--draw-color", "RRGGBB", "the drawing colour for --source draw (default 000000)", &ApplyDrawColor},
    {"--pattern", "cross|sunny|snow|diagonal|N", "twincle only: streak pattern, or the raw setting (default sunny)",
     &ApplyPattern},
    {"--rect", "L,T,R,B", "rectangle to filter, right and bottom exclusive (default: the whole picture)", &ApplyRect},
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
    {"--compression", "0-9", "PNG compression level: 1 fast (default), 9 smallest",
     [](FxOptions& o, const std::string& v, std::string* e) {
       int32_t level = 0;
       if (!ParseInt32(v, &level) || level < 0 || level > 9) {
         *e = "expected a level from 0 to 9";
         return false;
       }
       o.compressionLevel = level;
       return true;
     }},
    {"--quiet", nullptr, "no progress bar",
     [](FxOptions& o, const std::string&, std::string*) {
       o.quiet = true;
       return true;
     }},
};

void PrintUsage(std::FILE* out) {
  std::fprintf(out,
               "usage: %s flare|twincle IN.png OUT.png [options]\n"
               "       %s --list | --help | --version\n"
               "\n"
               "Runs a light filter over IN.png and writes OUT.png (8-bit RGBA). Pixels outside\n"
               "the rectangle keep their input values. Pictures of more than %llu pixels are refused.\n"
               "\n"
               "options:\n%s"
               "\n"
               "exit status: 0 success, 1 a file could not be read or written, 2 bad command line.\n",
               kTool, kTool, static_cast<unsigned long long>(kMaxPixels), OptionsHelp(kOptions).c_str());
}

int Fail(int status, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kTool, message.c_str());
  return status;
}

int UsageError(const std::string& message) {
  std::fprintf(stderr, "%s: %s (see %s --help)\n", kTool, message.c_str(), kTool);
  return kExitUsage;
}

int ListFilters() {
  FlareFilter flare;
  TwincleFilter twincle;
  std::printf("flare\t%s\t%s\n", Cp932ToUtf8(flare.kind).c_str(), Cp932ToUtf8(flare.name).c_str());
  std::printf("twincle\t%s\t%s\n", Cp932ToUtf8(twincle.kind).c_str(), Cp932ToUtf8(twincle.name).c_str());
  return 0;
}

// The settings file named by --settings, for the core's loaders.
std::string g_settingsFile;
const char* SettingsFilePath() { return g_settingsFile.c_str(); }

int Run(Filter filter, const std::string& inPath, const std::string& outPath, const FxOptions& options) {
  FlareSettings flare = kFlareDefaults;
  TwincleSettings twincle = kTwincleDefaults;
  if (!options.settingsFile.empty()) {
    std::vector<unsigned char> bytes;
    std::string error;
    if (!ReadWholeFile(options.settingsFile, &bytes, &error)) return Fail(kExitFailure, error);
    g_settingsFile = options.settingsFile;
    if (filter == Filter::kFlare) LoadFlareSettings(PlatformProfile(), &SettingsFilePath, &flare);
    else LoadTwincleSettings(PlatformProfile(), &SettingsFilePath, &twincle);
  }
  if (filter == Filter::kFlare) {
    if (options.range) flare.Range = *options.range;
    if (options.value) flare.Value = *options.value;
    if (options.replace) flare.Replace = *options.replace;
  } else {
    if (options.range) twincle.Range = *options.range;
    if (options.value) twincle.Value = *options.value;
    if (options.replace) twincle.Replace = *options.replace;
    if (options.pattern) twincle.Hoko = *options.pattern;
  }

  Image image;
  std::string error;
  if (!ReadPng(inPath, &image, &error)) return Fail(kExitFailure, error);
  FilterRect rect{};
  if (!ChooseRect(options.rect, image.width, image.height, &rect, &error)) return UsageError(error);

  Image result;
  try {
    result.width = image.width;
    result.height = image.height;
    result.pixels = image.pixels;  // outside the rectangle the input stays as it is
  } catch (const std::bad_alloc&) {
    return Fail(kExitFailure, "not enough memory for a " + std::to_string(image.width) + "x" +
                                  std::to_string(image.height) + " picture");
  }

  ProgressBar bar(filter == Filter::kFlare ? "flare" : "twincle", stderr, !options.quiet && IsTerminal(stderr));
  ImageView view;
  view.source = image.pixels.data();
  view.destination = result.pixels.data();
  view.width = image.width;
  view.height = image.height;
  view.pitch = image.width;
  view.order = ChannelOrder::kBgra;
  RenderOptions renderOptions;
  renderOptions.threads = options.threads;
  ProgressSink* progress = bar.enabled() ? &bar : nullptr;
  if (filter == Filter::kFlare) RenderFlare(view, rect, flare, options.drawColor, renderOptions, progress);
  else RenderTwincle(view, rect, twincle, options.drawColor, renderOptions, progress);
  bar.Finish();
  image = Image();

  if (!WritePng(outPath, std::move(result), options.compressionLevel, &error)) return Fail(kExitFailure, error);
  return 0;
}

int Main(int argc, char** argv) {
  if (argc < 2) return UsageError("no filter given");
  const std::string command = argv[1];
  if (command == "--help" || command == "-h") {
    PrintUsage(stdout);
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
  Filter filter;
  if (command == "flare") filter = Filter::kFlare;
  else if (command == "twincle") filter = Filter::kTwincle;
  else if (command.size() > 1 && command[0] == '-') return UsageError("unknown option " + command);
  else return UsageError("unknown filter '" + command + "' (expected flare or twincle)");

  FxOptions options;
  std::vector<std::string> positionals;
  std::string error;
  if (!ParseOptions(argc, argv, 2, kOptions, options, &positionals, &error)) return UsageError(error);
  if (positionals.size() != 2) {
    return UsageError(positionals.size() < 2 ? "expected IN.png and OUT.png"
                                             : "unexpected argument '" + positionals[2] + "'");
  }
  if (filter == Filter::kFlare && options.pattern) return UsageError("--pattern applies to twincle only");
  return Run(filter, positionals[0], positionals[1], options);
}

}  // namespace
}  // namespace velune::tools

int main(int argc, char** argv) {
  try {
    return velune::tools::Main(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "velune-fx: not enough memory\n");
    return 1;
  }
}
