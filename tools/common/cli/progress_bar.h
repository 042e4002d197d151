// A text progress bar on a terminal, driven by a filter's progress calls.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "framework/host_types.h"
#include "framework/image_view.h"

namespace velune::tools {

// Driven either as a host's progress callback (the plug-in runner) or as a
// render call's progress sink (velune-fx).
class ProgressBar final : public ProgressSink {
 public:
  // A disabled bar draws nothing; the caller then passes no callback at all.
  ProgressBar(std::string label, std::FILE* out, bool enabled);
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;
  ~ProgressBar() override;

  bool enabled() const { return enabled_; }

  // The callback to hand to a filter (null when disabled) and its user value.
  ProgressProc callback() const { return enabled_ ? &ProgressBar::Callback : nullptr; }
  uintptr_t userData() const { return reinterpret_cast<uintptr_t>(this); }

  // As a render's progress sink: the run's 2 × height rows.
  void Begin(int32_t height) override;
  void Row(int32_t position) override { Update(position, maximum_); }
  void End() override { Update(maximum_, maximum_); }

  // Ends the bar's line, if anything was drawn.
  void Finish();

  // Prints a line of text (a message about one picture of a batch) above the
  // bar: the bar's line is cleared, the text written, the bar drawn again
  // below it. Without a bar on the screen the line is simply printed.
  void Print(const std::string& line);

  // Draws position of maximum; redraws only when the shown percentage changes.
  void Update(int32_t position, int32_t maximum);

 private:
  void Draw();

  static int32_t VL_STDCALL Callback(int32_t position, int32_t maximum, uintptr_t userData);

  std::string label_;
  std::FILE* out_;
  bool enabled_;
  int shown_ = -1;
  int32_t maximum_ = 0;
};

}  // namespace velune::tools
