// A text progress bar on a terminal, driven by a filter's progress calls.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "framework/host_types.h"

namespace velune::tools {

class ProgressBar {
 public:
  // A disabled bar draws nothing; the caller then passes no callback at all.
  ProgressBar(std::string label, std::FILE* out, bool enabled);
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;
  ~ProgressBar();

  bool enabled() const { return enabled_; }

  // The callback to hand to a filter (null when disabled) and its user value.
  ProgressProc callback() const { return enabled_ ? &ProgressBar::Callback : nullptr; }
  uintptr_t userData() const { return reinterpret_cast<uintptr_t>(this); }

  // Ends the bar's line, if anything was drawn.
  void Finish();

  // Draws position of maximum; redraws only when the shown percentage changes.
  void Update(int32_t position, int32_t maximum);

 private:
  static int32_t VL_STDCALL Callback(int32_t position, int32_t maximum, uintptr_t userData);

  std::string label_;
  std::FILE* out_;
  bool enabled_;
  int shown_ = -1;
};

}  // namespace velune::tools
