// The settings dialog that PBF_Setup has open on this thread, for the Windows
// tests that drive it from a thread timer, which the dialog's modal loop
// dispatches.
#pragma once

#include <windows.h>

#include <cstring>

namespace velune::testing {

enum class Shown { kVisibleOnly, kAny };

namespace detail {
struct DialogSearch {
  Shown shown;
  HWND found;
};

inline BOOL CALLBACK TakeDialog(HWND w, LPARAM arg) {
  DialogSearch& search = *reinterpret_cast<DialogSearch*>(arg);
  char cls[32] = {};
  GetClassNameA(w, cls, sizeof cls);
  if (std::strcmp(cls, "#32770") != 0 || (search.shown == Shown::kVisibleOnly && !IsWindowVisible(w))) return TRUE;
  search.found = w;
  return FALSE;
}
}  // namespace detail

// The thread's dialog window (class #32770), or null while it has none (or,
// for kVisibleOnly, none that is visible yet).
inline HWND FindThreadDialog(Shown shown = Shown::kVisibleOnly) {
  detail::DialogSearch search{shown, nullptr};
  EnumThreadWindows(GetCurrentThreadId(), detail::TakeDialog, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

}  // namespace velune::testing
