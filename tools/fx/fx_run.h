// The three ways velune-fx runs a filter once its command line is read: one
// picture, a batch of pictures into a directory, and a stream of raw RGBA
// frames from standard input to standard output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "filters/params/filter_params.h"
#include "framework/host_types.h"
#include "settings/settings.h"
#include "tools/common/picture/image_io.h"

namespace velune::tools {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// What every picture of a run is rendered and written with.
struct RenderJob {
  FilterParams params = PhotoDefaults(FilterKind::kFlare);
  std::optional<FilterRect> rect;  // unset: the whole picture
  int32_t threads = 0;             // the run's thread budget, 0: every core
  bool quiet = false;              // no progress bar
  EncodeOptions encode;            // format is per output
};

// One input and the output it is written to.
struct FileTask {
  std::string input;   // "-": standard input
  std::string output;  // "-": standard output
  ImageFormat format = ImageFormat::kPng;
  bool formatOfInput = false;  // written in the input's format, not format
};

// The thread budget made concrete: the given count, or every core.
int32_t ThreadBudget(int32_t requested);

// The pipe through ffmpeg that renders a video's frames with --raw, for
// messages: "ffmpeg -i IN -f rawvideo -pix_fmt rgba - | velune-fx FILTER
// --raw WxH | ffmpeg ... OUT", WxH and RATE the video's, as ffprobe tells.
std::string RawPipeHint(FilterKind filter, const std::string& input, const std::string& output);

// Prints "velune-fx: message" on standard error and returns status.
int Fail(int status, const std::string& message);

// Runs one picture; the exit status (0, kExitFailure, or kExitUsage when the
// rectangle does not lie inside the picture). Errors are printed.
int RunOne(const RenderJob& job, const FileTask& task);

// Runs every task, several at once within the thread budget. A failing task
// is reported on a line of its own and the others go on; 0 when all
// succeeded, kExitFailure when any failed.
int RunBatch(const RenderJob& job, const std::vector<FileTask>& tasks);

// Renders frames of width x height RGBA from standard input to standard
// output until the input ends; a frame cut short by the end of the input is
// an error and nothing of it is written.
int RunRaw(const RenderJob& job, int32_t width, int32_t height);

}  // namespace velune::tools
