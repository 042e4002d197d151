// Lists what a plug-in DLL reports: its notice and each filter's category and
// name, converted from code page 932 to UTF-8.
//
//   list_filters.exe [PLUGIN]      (default: velune_a.ppi on the search path)
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "framework/host_types.h"

namespace {

using GetPluginInfoFn = int16_t(VL_STDCALL*)(char*, uint32_t);
using FilterCountFn = int32_t(VL_STDCALL*)();
using GetNameFn = void(VL_STDCALL*)(int32_t, char*, uint32_t, char*, uint32_t);

template <typename Fn>
Fn Resolve(HMODULE module, const char* name) {
  // A missing export stays null through both casts. Nothing checks that Fn fits the function, so
  // the aliases above must match the DLL's signatures.
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Each conversion runs twice, first for the size and then for the text. If a size comes back as 0,
// the input is returned unconverted.
std::string ToUtf8(const char* cp932) {
  const int wide = MultiByteToWideChar(932, 0, cp932, -1, nullptr, 0);
  if (wide <= 0) return cp932;
  std::wstring w(static_cast<size_t>(wide), L'\0');
  MultiByteToWideChar(932, 0, cp932, -1, &w[0], wide);
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return cp932;
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, &out[0], bytes, nullptr, nullptr);
  // The length -1 made the size include the terminator, which must not stay inside the string.
  out.resize(static_cast<size_t>(bytes) - 1);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "velune_a.ppi";
  HMODULE plugin = LoadLibraryA(path);
  if (plugin == nullptr) {
    std::fprintf(stderr, "list_filters: cannot load %s (error %lu)\n", path, GetLastError());
    return 1;
  }
  const auto getPluginInfo = Resolve<GetPluginInfoFn>(plugin, "PB_GetPluginInfo");
  const auto filterCount = Resolve<FilterCountFn>(plugin, "PBF_FilterCount");
  const auto getName = Resolve<GetNameFn>(plugin, "PBF_GetName");
  if (getPluginInfo == nullptr || filterCount == nullptr || getName == nullptr) {
    std::fprintf(stderr, "list_filters: %s lacks the plug-in exports\n", path);
    FreeLibrary(plugin);
    return 1;
  }
  char notice[128] = {};
  // The DLL writes up to the given length and may leave out the terminator. Offering 127 of 128
  // zeroed bytes keeps the last one as the end of the text.
  getPluginInfo(notice, sizeof notice - 1);
  std::printf("notice: %s\n", ToUtf8(notice).c_str());
  const int32_t count = filterCount();
  std::printf("filters: %ld\n", static_cast<long>(count));
  for (int32_t i = 0; i < count; ++i) {
    char kind[128] = {};
    char name[128] = {};
    // One byte of each buffer is held back here too, and both are zeroed anew for each filter, so
    // no text runs on into old bytes.
    getName(i, kind, sizeof kind - 1, name, sizeof name - 1);
    std::printf("%ld: %s / %s\n", static_cast<long>(i), ToUtf8(kind).c_str(), ToUtf8(name).c_str());
  }
  FreeLibrary(plugin);
  return 0;
}
