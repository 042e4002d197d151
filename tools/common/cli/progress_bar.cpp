/*
 * Draws a one-line text bar that is rewritten in place. The filter callback and the sink methods
 * both lead to Update, which reduces a position to a whole percentage and draws when that changes.
 * The percentage last drawn is the shared state: while it is negative, no bar is on the screen,
 * and Print and Finish act accordingly.
 */
#include "tools/common/cli/progress_bar.h"

#include <utility>

namespace velune::tools {

namespace {
constexpr int kBarWidth = 40;
}

ProgressBar::ProgressBar(std::string label, std::FILE* out, bool enabled)
    : label_(std::move(label)), out_(out), enabled_(enabled) {}

ProgressBar::~ProgressBar() { Finish(); }

int32_t VL_STDCALL ProgressBar::Callback(int32_t position, int32_t maximum, uintptr_t userData) {
  reinterpret_cast<ProgressBar*>(userData)->Update(position, maximum);
  return 1;
}

void ProgressBar::Begin(int32_t height) {
  // Positions run from 0 to 2 * height - 1, so a height of 50 reaches 100% at position 99.
  maximum_ = height > 0 ? 2 * height - 1 : 0;
  Update(0, maximum_);
}

void ProgressBar::Update(int32_t position, int32_t maximum) {
  if (!enabled_) return;
  int percent = 100;
  if (maximum > 0) {
    // 64 bits, because a large position times 100 would overflow an int32.
    const int64_t clamped = position < 0 ? 0 : (position > maximum ? maximum : position);
    percent = static_cast<int>(clamped * 100 / maximum);
  }
  if (percent == shown_) return;
  shown_ = percent;
  Draw();
}

void ProgressBar::Draw() {
  const int filled = shown_ * kBarWidth / 100;
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kBarWidth - filled), '-');
  std::fprintf(out_, "\r%s [%s] %3d%%", label_.c_str(), bar.c_str(), shown_);
  std::fflush(out_);
}

void ProgressBar::Print(const std::string& line) {
  if (!enabled_ || shown_ < 0) {
    std::fprintf(out_, "%s\n", line.c_str());
    std::fflush(out_);
    return;
  }
  // Blanks over the whole bar: label, brackets, bar and percentage.
  const std::string blank(label_.size() + kBarWidth + 8, ' ');
  std::fprintf(out_, "\r%s\r%s\n", blank.c_str(), line.c_str());
  Draw();
}

void ProgressBar::Finish() {
  if (!enabled_ || shown_ < 0) return;
  std::fputc('\n', out_);
  std::fflush(out_);
  // Makes a second call do nothing, so the destructor adds no extra newline after an explicit
  // Finish.
  shown_ = -1;
}

}  // namespace velune::tools
