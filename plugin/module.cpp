// What happens when the host loads the module: the registry is built by the
// static initialisation, then the entry point fills it. The registry is a
// static object, so the runtime's exit processing destroys it, and with it the
// filters, when the module leaves the process.
#include <windows.h>

#include <new>

#include "filters/flare/flare_filter.h"
#include "filters/twincle/twincle_filter.h"
#include "framework/bounded_copy.h"
#include "framework/module_handle.h"
#include "framework/texts.h"
#include "plugin/filter_registry.h"
#include "plugin/module.h"

// The C++ runtime's release of its exception reserve (libstdc++; not in its
// public headers).
namespace __gnu_cxx {
void __freeres() noexcept;
}  // namespace __gnu_cxx

namespace velune {

namespace {
// The statically linked C++ runtime keeps a reserve for exceptions that it
// never frees, and each load of the module gets its own: without this every
// load and unload would lose it (about 18 KiB). Defined before the registry,
// so that it is destroyed after it, when nothing can throw any more.
struct ExceptionReserveRelease {
  ~ExceptionReserveRelease() { __gnu_cxx::__freeres(); }
} exceptionReserveRelease;
}  // namespace

FilterRegistry filterRegistry;

void RegisterFilters() {
  BoundedCopy(filterRegistry.notice, texts::kModuleNotice, FilterRegistry::kNoticeLength);
  // A filter that cannot be allocated leaves an empty slot, so the other one
  // keeps its index.
  filterRegistry.AddFilter(new (std::nothrow) TwincleFilter());
  filterRegistry.AddFilter(new (std::nothrow) FlareFilter());
}

}  // namespace velune

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    velune::SetModuleHandle(instance);
    velune::RegisterFilters();
  }
  return TRUE;
}
