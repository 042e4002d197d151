// velune-host: a small host that loads a filter plug-in DLL and drives it
// through its exports, for trying the module outside the paint program.
//
//   velune-host list PLUGIN
//   velune-host run PLUGIN INDEX IN.png OUT.png [--rect L,T,R,B] [--draw-color RRGGBB] [--quiet]
//   velune-host setup PLUGIN INDEX [--draw-color RRGGBB]
//   velune-host --help | --version
//
// The host exports PBF_QueryClientInfo, which the plug-in asks for the
// drawing colour while it loads. Settings live in "Filters.ini" beside
// velune-host.exe, where the plug-in looks for them.
//
// Exit status: 0 on success, 1 when a file or the plug-in cannot be used,
// 2 on a bad command line. On any failure the output file is left untouched.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/host_types.h"
#include "plugin/exports.h"
#include "tools/common/cli/cli_args.h"
#include "tools/common/files/file_ops.h"
#include "tools/common/cli/progress_bar.h"
#include "tools/common/picture/image_io.h"

namespace {

// The drawing colour handed to the plug-in, in the byte order of a pixel.
velune::DrawColor g_drawColor{{0, 0, 0, 0}};

}  // namespace

// Query kind 1 fills the 4-byte drawing colour; other kinds are not known.
extern "C" __declspec(dllexport) int32_t __stdcall PBF_QueryClientInfo(int32_t kind, void* buffer) {
  if (kind != 1 || buffer == nullptr) return 0;
  std::memcpy(buffer, g_drawColor.bytes, sizeof g_drawColor.bytes);
  return 1;
}

namespace velune::tools {
namespace {

constexpr char kTool[] = "velune-host";
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr uint32_t kTextLength = 127;

void SwapRedAndBlue(std::vector<uint8_t>* pixels) {
  for (size_t i = 0; i + 3 < pixels->size(); i += 4) std::swap((*pixels)[i], (*pixels)[i + 2]);
}

int Fail(int status, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kTool, message.c_str());
  return status;
}

int UsageError(const std::string& message) {
  std::fprintf(stderr, "%s: %s (see %s --help)\n", kTool, message.c_str(), kTool);
  return kExitUsage;
}

struct HostOptions {
  std::optional<FilterRect> rect;
  bool quiet = false;
};

bool ApplyDrawColor(HostOptions&, const std::string& value, std::string* error) {
  return ParseDrawColorOption(value, &g_drawColor, error);
}

const OptionDef<HostOptions> kOptions[] = {
    {"--rect", "L,T,R,B", "run: rectangle to filter, right and bottom exclusive (default: whole picture)",
     [](HostOptions& o, const std::string& v, std::string* e) { return ParseRectOption(v, &o.rect, e); }},
    {"--draw-color", "RRGGBB", "the drawing colour the plug-in is told while it loads (default 000000)",
     &ApplyDrawColor},
    {"--quiet", nullptr, "run: no progress bar",
     [](HostOptions& o, const std::string&, std::string*) {
       o.quiet = true;
       return true;
     }},
};

void PrintUsage(std::FILE* out) {
  std::fprintf(out,
               "usage: %s list PLUGIN\n"
               "       %s run PLUGIN INDEX IN.png OUT.png [options]\n"
               "       %s setup PLUGIN INDEX [options]\n"
               "       %s --help | --version\n"
               "\n"
               "Loads a filter plug-in and lists its filters, runs one over a PNG picture, or\n"
               "shows its settings dialog. Settings are kept in Filters.ini beside this program.\n"
               "\n"
               "options:\n%s"
               "\n"
               "exit status: 0 success, 1 a file or the plug-in could not be used, 2 bad command line.\n",
               kTool, kTool, kTool, kTool, OptionsHelp(kOptions).c_str());
}

// A loaded plug-in and the exports a command needs.
class Plugin {
 public:
  ~Plugin() {
    if (module_ != nullptr) FreeLibrary(module_);
  }

  bool Load(const std::string& path, std::string* error) {
    module_ = LoadLibraryA(path.c_str());
    if (module_ == nullptr) {
      *error = "cannot load the plug-in " + path + " (error " + std::to_string(GetLastError()) + ")";
      return false;
    }
    path_ = path;
    return true;
  }

  template <typename Fn>
  bool Export(const char* name, Fn* fn, std::string* error) const {
    FARPROC address = GetProcAddress(module_, name);
    if (address == nullptr) {
      *error = "the plug-in " + path_ + " has no export " + name;
      return false;
    }
    *fn = ExportAs<Fn>(address);
    return true;
  }

  // The filter count, and whether index is one of the filters.
  bool CheckIndex(int32_t index, std::string* error) const {
    FilterCountFn count = nullptr;
    if (!Export("PBF_FilterCount", &count, error)) return false;
    const int32_t filters = count();
    if (index < 0 || index >= filters) {
      *error = "filter index " + std::to_string(index) + " is out of range: the plug-in has " +
               std::to_string(filters) + " filter(s)";
      return false;
    }
    return true;
  }

 private:
  HMODULE module_ = nullptr;
  std::string path_;
};

int ParseIndex(const std::string& text, int32_t* index) {
  if (!ParseInt32(text, index)) return UsageError("bad filter index '" + text + "'");
  return 0;
}

int List(const Plugin& plugin) {
  GetPluginInfoFn info = nullptr;
  FilterCountFn count = nullptr;
  GetNameFn getName = nullptr;
  std::string error;
  if (!plugin.Export("PB_GetPluginInfo", &info, &error) || !plugin.Export("PBF_FilterCount", &count, &error) ||
      !plugin.Export("PBF_GetName", &getName, &error))
    return Fail(kExitFailure, error);
  char notice[kTextLength + 1] = {};
  info(notice, kTextLength);
  const int32_t filters = count();
  std::printf("notice: %s\n", Cp932ToUtf8(notice).c_str());
  std::printf("filters: %d\n", static_cast<int>(filters));
  for (int32_t i = 0; i < filters; ++i) {
    char kind[kTextLength + 1] = {};
    char name[kTextLength + 1] = {};
    getName(i, kind, kTextLength, name, kTextLength);
    std::printf("%d\t%s\t%s\n", static_cast<int>(i), Cp932ToUtf8(kind).c_str(), Cp932ToUtf8(name).c_str());
  }
  return 0;
}

int Run(const Plugin& plugin, int32_t index, const std::string& inPath, const std::string& outPath,
        const HostOptions& options) {
  ExecuteFn execute = nullptr;
  std::string error;
  if (!plugin.Export("PBF_Execute", &execute, &error) || !plugin.CheckIndex(index, &error))
    return Fail(kExitFailure, error);

  // The output is opened before any work, so that one that cannot be written
  // costs none, and its temporary file is known to the Ctrl-C handler from
  // the start.
  OutputFile out;
  if (!out.Open(outPath, &error)) return Fail(kExitFailure, error);
  std::FILE* in = nullptr;
  if (!OpenInput(inPath, &in, &error)) return Fail(kExitFailure, error);
  Image result;
  {
    Image image;
    const bool read = ReadImage(in, DisplayName(inPath, false), &image, &error);
    if (in != stdin) std::fclose(in);
    if (!read) return Fail(kExitFailure, error);
    FilterRect rect{};
    if (!ChooseRect(options.rect, image.width, image.height, &rect, &error)) return UsageError(error);
    // The module's pixels are blue, green, red, alpha.
    SwapRedAndBlue(&image.rgba);
    try {
      result.rgba = image.rgba;  // outside the rectangle the input stays as it is
    } catch (const std::bad_alloc&) {
      return Fail(kExitFailure, "not enough memory for a " + std::to_string(image.width) + "x" +
                                    std::to_string(image.height) + " picture");
    }
    result.width = image.width;
    result.height = image.height;
    result.metadata = std::move(image.metadata);

    ProgressBar bar("filter " + std::to_string(index), stderr, !options.quiet && IsTerminal(stderr));
    execute(index, 0, reinterpret_cast<Pixel32*>(image.rgba.data()), reinterpret_cast<Pixel32*>(result.rgba.data()),
            0, &rect, 0, image.width, 0, bar.callback(), bar.userData());
    bar.Finish();
  }
  SwapRedAndBlue(&result.rgba);

  if (!CommitImage(result, EncodeOptions(), &out, &error)) return Fail(kExitFailure, error);
  return 0;
}

// Whether a window of this process can be seen: the window station is the
// interactive one (not a service's), a window can be made, and, under Wine,
// the graphics driver is not the null one, whose windows nobody sees (and
// whose dialogs no one can ever close).
bool WindowsCanBeShown() {
  USEROBJECTFLAGS flags{};
  DWORD size = 0;
  if (GetUserObjectInformationA(GetProcessWindowStation(), UOI_FLAGS, &flags, sizeof flags, &size) &&
      (flags.dwFlags & WSF_VISIBLE) == 0) {
    return false;
  }
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Wine\\Drivers", 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
    char driver[64] = {};
    DWORD bytes = sizeof driver - 1;
    DWORD type = 0;
    const bool null = RegQueryValueExA(key, "Graphics", nullptr, &type, reinterpret_cast<BYTE*>(driver), &bytes) ==
                          ERROR_SUCCESS &&
                      type == REG_SZ && _stricmp(driver, "null") == 0;
    RegCloseKey(key);
    if (null) return false;
  }
  HWND probe = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  if (probe == nullptr) return false;
  DestroyWindow(probe);
  return true;
}

int Setup(const Plugin& plugin, int32_t index) {
  SetupFn setup = nullptr;
  std::string error;
  if (!plugin.Export("PBF_Setup", &setup, &error) || !plugin.CheckIndex(index, &error))
    return Fail(kExitFailure, error);
  if (!WindowsCanBeShown())
    return Fail(kExitFailure, "setup needs a display to show the settings dialog on, and there is none here");
  const int32_t result = setup(index, nullptr, 0, 0, 0);
  std::printf("setup: %d (%s)\n", static_cast<int>(result), result == 1 ? "accepted" : "cancelled");
  return 0;
}

int Main(int argc, char** argv) {
  if (argc < 2) return UsageError("no command given");
  const std::string command = argv[1];
  if (command == "--help" || command == "-h") {
    PrintUsage(stdout);
    return 0;
  }
  if (command == "--version") {
    std::printf("%s %s\n", kTool, VELUNE_VERSION);
    return 0;
  }
  size_t wanted = 0;
  if (command == "list") wanted = 1;
  else if (command == "run") wanted = 4;
  else if (command == "setup") wanted = 2;
  else if (command.size() > 1 && command[0] == '-') return UsageError("unknown option " + command);
  else return UsageError("unknown command '" + command + "' (expected list, run or setup)");

  HostOptions options;
  std::vector<std::string> positionals;
  std::string error;
  if (!ParseOptions(argc, argv, 2, kOptions, options, &positionals, &error)) return UsageError(error);
  if (positionals.size() != wanted) {
    return UsageError(positionals.size() < wanted ? "too few arguments for " + command
                                                  : "unexpected argument '" + positionals[wanted] + "'");
  }
  if (command != "run" && (options.rect || options.quiet)) return UsageError("--rect and --quiet apply to run only");
  int32_t index = 0;
  if (wanted >= 2) {
    if (const int status = ParseIndex(positionals[1], &index)) return status;
  }

  // A folder as OUT is a mistake of the command line, as in velune-fx: it is
  // named before the plug-in loads.
  if (command == "run" && NamesAFolder(positionals[3]))
    return UsageError("'" + DisplayName(positionals[3], true) + "' is a folder: velune-host writes one picture file");
  ImageFormat format = ImageFormat::kPng;
  if (command == "run" && (!FormatFromExtension(positionals[3], &format) || format != ImageFormat::kPng))
    return UsageError("the extension of '" + DisplayName(positionals[3], true) +
                      "' names no format written here (velune-host writes png only)");

  // The drawing colour must be set before the plug-in loads: it asks once.
  Plugin plugin;
  if (!plugin.Load(positionals[0], &error)) return Fail(kExitFailure, error);
  if (command == "list") return List(plugin);
  if (command == "run") return Run(plugin, index, positionals[2], positionals[3], options);
  return Setup(plugin, index);
}

}  // namespace
}  // namespace velune::tools

int main(int argc, char** argv) {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  SetConsoleOutputCP(CP_UTF8);
  velune::tools::RemoveTemporaryFilesOnInterrupt();
  try {
    return velune::tools::Main(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "velune-host: not enough memory\n");
    return 1;
  }
}
