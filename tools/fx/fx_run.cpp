// One picture, a batch and raw frames: reading, rendering and writing for
// velune-fx.
#include "tools/fx/fx_run.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "framework/image_view.h"
#include "framework/render_options.h"
#include "tools/common/cli/cli_args.h"
#include "tools/common/files/file_ops.h"
#include "tools/common/cli/progress_bar.h"

namespace velune::tools {

namespace {

constexpr char kTool[] = "velune-fx";

// Renders a picture of width x height RGBA pixels from source into
// destination, which already holds a copy of source (outside the rectangle it
// stays as it is).
void Render(const RenderJob& job, const uint8_t* source, uint8_t* destination, int32_t width, int32_t height,
            const FilterRect& rect, int32_t threads, ProgressSink* progress) {
  const ImageView view = PackedView(source, destination, width, height, ChannelOrder::kRgba);
  RenderOptions options;
  options.threads = threads;
  RenderFilter(view, rect, job.params, options, progress);
}

std::string NoMemory(int32_t width, int32_t height) {
  return "not enough memory for a " + std::to_string(width) + "x" + std::to_string(height) + " picture";
}

// One picture from its input to its output. The output is opened first, so
// that one that cannot be written costs no decoding; it stays as it was on
// any failure. The status is 0, kExitFailure, or kExitUsage when the
// rectangle does not fit the picture.
int RunTask(const RenderJob& job, const FileTask& task, int32_t threads, ProgressSink* progress, std::string* error) {
  OutputFile out;
  if (!out.Open(task.output, error)) return kExitFailure;
  std::FILE* in = nullptr;
  if (!OpenInput(task.input, &in, error)) return kExitFailure;
  Image result;
  std::vector<std::string> dropped;
  {
    Image image;
    bool video = false;
    const bool read = ReadImage(in, DisplayName(task.input, false), &image, error, &video);
    if (in != stdin) std::fclose(in);
    if (!read) {
      if (video) {
        const std::string output = IsVideoExtension(task.output) ? task.output : std::string("OUT.mp4");
        *error += "; " + RawPipeHint(job.params.kind, task.input == "-" ? "IN.mp4" : task.input, output);
      }
      return kExitFailure;
    }
    FilterRect rect{};
    if (!ChooseRect(job.rect, image.width, image.height, &rect, error)) {
      if (task.input != "-") *error = DisplayName(task.input, false) + ": " + *error;
      return kExitUsage;
    }
    if (!image.rgba16.empty()) {
      // A 16-bit picture is rendered in place at its depth (the light of its
      // 8-bit values added to it, RenderFilter), its 8-bit copy let go.
      image.rgba = {};
      const ImageView view = PackedView(image.rgba16.data(), image.rgba16.data(), image.width, image.height,
                                        SampleType::kU16, PixelLayout::kRgba);
      RenderOptions options;
      options.threads = threads;
      try {
        RenderFilter(view, rect, job.params, options, progress);
      } catch (const std::bad_alloc&) {
        *error = NoMemory(image.width, image.height);
        return kExitFailure;
      }
      result = std::move(image);
    } else {
      try {
        result.rgba = image.rgba;  // outside the rectangle the input stays as it is
      } catch (const std::bad_alloc&) {
        *error = NoMemory(image.width, image.height);
        return kExitFailure;
      }
      result.width = image.width;
      result.height = image.height;
      result.metadata = std::move(image.metadata);
      result.format = image.format;
      result.colour = image.colour;
      result.alpha = image.alpha;
      Render(job, image.rgba.data(), result.rgba.data(), image.width, image.height, rect, threads, progress);
    }
    // Grey and opaque pictures stay so unless the light needs colour or alpha.
    SettleLayout(&result, &dropped);
  }
  EncodeOptions encode = job.encode;
  encode.format = task.formatOfInput ? result.format : task.format;
  encode.threads = threads;
  encode.dropped = &dropped;
  bool rounded = false;
  encode.rounded = &rounded;
  if (!CommitImage(result, encode, &out, error)) return kExitFailure;
  if (rounded) Fail(0, DisplayName(task.output, true) + " holds 8 bits: the 16-bit picture was rounded");
  // What the format could not hold is said once, on one line.
  if (!dropped.empty()) {
    std::string line = DisplayName(task.output, true) + ": not kept:";
    for (size_t i = 0; i < dropped.size(); ++i) line += (i == 0 ? " " : "; ") + dropped[i];
    Fail(0, line);
  }
  return 0;
}

}  // namespace

int32_t ThreadBudget(int32_t requested) {
  if (requested > 0) return requested;
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? static_cast<int32_t>(std::min(cores, 1024u)) : 1;
}

std::string RawPipeHint(FilterKind filter, const std::string& input, const std::string& output) {
  return std::string("velune-fx renders a video's frames with --raw through ffmpeg: ffmpeg -i ") + input +
         " -f rawvideo -pix_fmt rgba - | velune-fx " + FilterName(filter) +
         " --raw WxH [options] | ffmpeg -f rawvideo -pix_fmt rgba -s WxH -r RATE -i - -i " + input +
         " -map 0:v -map 1:a? " + output + " (WxH and RATE the video's: ffprobe -v error -select_streams v:0 "
         "-show_entries stream=width,height,r_frame_rate -of csv=p=0 " + input + ")";
}

int Fail(int status, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kTool, message.c_str());
  return status;
}

int RunOne(const RenderJob& job, const FileTask& task) {
  ProgressBar bar(FilterName(job.params.kind), stderr, !job.quiet && IsTerminal(stderr));
  std::string error;
  const int status = RunTask(job, task, job.threads, bar.enabled() ? &bar : nullptr, &error);
  bar.Finish();
  return status == 0 ? 0 : Fail(status, error);
}

namespace {

// The progress of a whole batch on one bar: every picture counts as
// kUnits, of which its render rows fill kRenderUnits and its written output
// the rest. Pictures report from their own threads.
class BatchProgress {
 public:
  static constexpr int64_t kUnits = 1000;
  static constexpr int64_t kRenderUnits = 900;

  BatchProgress(const char* label, size_t pictures, bool enabled)
      : bar_(label, stderr, enabled), total_(static_cast<int64_t>(pictures) * kUnits) {}

  bool enabled() const { return bar_.enabled(); }
  void Add(int64_t units) {
    const int64_t done = done_.fetch_add(units) + units;
    std::lock_guard<std::mutex> lock(mutex_);
    bar_.Update(static_cast<int32_t>(done * 10000 / std::max<int64_t>(total_, 1)), 10000);
  }
  // A line above the bar.
  void Print(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    bar_.Print(line);
  }
  void Finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    bar_.Finish();
  }

 private:
  ProgressBar bar_;
  int64_t total_;
  std::atomic<int64_t> done_{0};
  std::mutex mutex_;
};

// One picture's share of the batch bar, as the render's progress sink.
class PictureProgress final : public ProgressSink {
 public:
  explicit PictureProgress(BatchProgress* batch) : batch_(batch) {}
  void Begin(int32_t height) override { maximum_ = height > 0 ? 2 * int64_t{height} - 1 : 0; }
  void Row(int32_t position) override { MoveTo(maximum_ > 0 ? position * BatchProgress::kRenderUnits / maximum_ : 0); }
  void End() override { MoveTo(BatchProgress::kRenderUnits); }
  void Done() { MoveTo(BatchProgress::kUnits); }

 private:
  void MoveTo(int64_t units) {
    units = std::min(units, BatchProgress::kUnits);
    if (units <= reported_) return;
    batch_->Add(units - reported_);
    reported_ = units;
  }
  BatchProgress* batch_;
  int64_t maximum_ = 0;
  int64_t reported_ = 0;
};

}  // namespace

int RunBatch(const RenderJob& job, const std::vector<FileTask>& tasks) {
  // As many pictures at once as there are threads (the reading and writing
  // of one overlap the rendering of others). Each picture's render and
  // encoding get an equal part of the budget for the pictures that can be
  // under way with it: one thread while the batch keeps every worker busy,
  // more for the last pictures of a batch, the very last one every thread.
  const int32_t budget = ThreadBudget(job.threads);
  const size_t workers = std::min<size_t>({tasks.size(), static_cast<size_t>(budget), 32});
  BatchProgress progress(FilterName(job.params.kind), tasks.size(), !job.quiet && IsTerminal(stderr));
  std::atomic<size_t> next{0};
  std::atomic<bool> anyFailed{false};
  // The pictures under way at once hold no more than the memory budget: a
  // worker whose picture does not fit beside the others' waits for them (a
  // picture that alone exceeds it is refused).
  MemoryBudget memory(DefaultMemoryBudget());
  auto work = [&] {
    uint64_t taken = 0;
    SetReadBudget(&memory, &taken);
    for (size_t i = next.fetch_add(1); i < tasks.size(); i = next.fetch_add(1)) {
      const size_t alongside = std::min(workers, tasks.size() - i);
      const int32_t threads = std::max<int32_t>(1, budget / static_cast<int32_t>(alongside));
      PictureProgress picture(&progress);
      std::string error;
      int status = kExitFailure;
      try {
        status = RunTask(job, tasks[i], threads, progress.enabled() ? &picture : nullptr, &error);
      } catch (const std::bad_alloc&) {
        error = "not enough memory for " + tasks[i].input;
      }
      memory.Give(taken);
      taken = 0;
      picture.Done();
      if (status != 0) {
        anyFailed.store(true);
        progress.Print(std::string(kTool) + ": " + error);
      }
    }
    SetReadBudget(nullptr, nullptr);
  };
  std::vector<std::thread> threads;
  for (size_t w = 1; w < workers; ++w) threads.emplace_back(work);
  work();
  for (std::thread& t : threads) t.join();
  progress.Finish();
  return anyFailed.load() ? kExitFailure : 0;
}

namespace {

// A queue of frame buffers between the threads of a raw run. Pop waits for a
// buffer and returns null once the queue is closed and empty.
class FrameQueue {
 public:
  void Push(std::vector<uint8_t>* frame) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      frames_.push_back(frame);
    }
    ready_.notify_one();
  }
  std::vector<uint8_t>* Pop() {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [&] { return closed_ || !frames_.empty(); });
    if (frames_.empty()) return nullptr;
    std::vector<uint8_t>* frame = frames_.front();
    frames_.pop_front();
    return frame;
  }
  void Close() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::vector<uint8_t>*> frames_;
  bool closed_ = false;
};

// Reads count bytes or up to the end of the input; the bytes read.
size_t ReadFully(std::FILE* in, uint8_t* data, size_t count) {
  size_t done = 0;
  while (done < count) {
    const size_t got = std::fread(data + done, 1, count - done, in);
    if (got == 0) break;
    done += got;
  }
  return done;
}

}  // namespace

int RunRaw(const RenderJob& job, int32_t width, int32_t height) {
  FilterRect rect{};
  std::string error;
  if (!ChooseRect(job.rect, width, height, &rect, &error)) return Fail(kExitUsage, error);
  const size_t frameBytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;

  // The first frame is read into a buffer that grows with what arrives, so
  // that an input that is empty or ends early costs no more than its bytes;
  // the other buffers are taken once it is whole.
  auto first = std::make_unique<std::vector<uint8_t>>();
  size_t have = 0;
  try {
    while (have < frameBytes) {
      const size_t piece = std::min(frameBytes - have, std::max<size_t>(have, size_t{1} << 20));
      first->resize(have + piece);
      const size_t read = ReadFully(stdin, first->data() + have, piece);
      have += read;
      if (read < piece) break;
    }
  } catch (const std::bad_alloc&) {
    return Fail(kExitFailure, NoMemory(width, height));
  }
  if (std::ferror(stdin)) return Fail(kExitFailure, std::string("cannot read standard input: ") + std::strerror(errno));
  if (have == 0) return 0;
  if (have < frameBytes)
    return Fail(kExitFailure, "standard input ends " + std::to_string(have) + " bytes into frame 1 (a frame is " +
                                  std::to_string(frameBytes) + " bytes); that frame is not written");

  // Three stages that overlap: a reader thread fills input frames, this thread
  // renders each into an output frame, a writer thread writes those. Two
  // buffers per side keep every stage busy.
  constexpr int kBuffersPerSide = 2;
  std::vector<std::unique_ptr<std::vector<uint8_t>>> buffers;
  FrameQueue freeInputs, filled, freeOutputs, rendered;
  buffers.push_back(std::move(first));
  filled.Push(buffers.back().get());
  try {
    for (int i = 1; i < 2 * kBuffersPerSide; ++i) {
      buffers.push_back(std::make_unique<std::vector<uint8_t>>(frameBytes));
      (i < kBuffersPerSide ? freeInputs : freeOutputs).Push(buffers.back().get());
    }
  } catch (const std::bad_alloc&) {
    return Fail(kExitFailure, NoMemory(width, height));
  }

  std::string readError;
  std::thread reader([&] {
    for (uint64_t frame = 1;; ++frame) {
      std::vector<uint8_t>* buffer = freeInputs.Pop();
      if (buffer == nullptr) break;
      const size_t got = ReadFully(stdin, buffer->data(), frameBytes);
      if (got == frameBytes) {
        filled.Push(buffer);
        continue;
      }
      if (std::ferror(stdin)) readError = std::string("cannot read standard input: ") + std::strerror(errno);
      else if (got > 0)
        readError = "standard input ends " + std::to_string(got) + " bytes into frame " + std::to_string(frame + 1) +
                    " (a frame is " + std::to_string(frameBytes) + " bytes); that frame is not written";
      break;
    }
    filled.Close();
  });

  std::atomic<bool> writeFailed{false};
  std::atomic<int> writeErrno{0};
  std::thread writer([&] {
    for (std::vector<uint8_t>* frame = rendered.Pop(); frame != nullptr; frame = rendered.Pop()) {
      if (!writeFailed.load() && std::fwrite(frame->data(), 1, frameBytes, stdout) != frameBytes) {
        writeErrno = errno;
        writeFailed.store(true);
      }
      freeOutputs.Push(frame);
    }
    if (!writeFailed.load() && std::fflush(stdout) != 0) {
      writeErrno = errno;
      writeFailed.store(true);
    }
  });

  const int32_t threads = ThreadBudget(job.threads);
  for (std::vector<uint8_t>* source = filled.Pop(); source != nullptr; source = filled.Pop()) {
    if (writeFailed.load()) {
      // Nothing more can be written; the reader may be waiting on an input
      // that never ends, so the process ends here.
      Fail(kExitFailure, std::string("cannot write standard output: ") + std::strerror(writeErrno.load()));
      std::fflush(stderr);
      std::_Exit(kExitFailure);
    }
    std::vector<uint8_t>* destination = freeOutputs.Pop();
    std::memcpy(destination->data(), source->data(), frameBytes);
    try {
      Render(job, source->data(), destination->data(), width, height, rect, threads, nullptr);
    } catch (const std::bad_alloc&) {
      // The reader may be waiting on an input that never ends: the process
      // ends here, as when nothing more can be written.
      Fail(kExitFailure, NoMemory(width, height));
      std::fflush(stderr);
      std::_Exit(kExitFailure);
    }
    freeInputs.Push(source);
    rendered.Push(destination);
  }
  freeInputs.Close();
  reader.join();
  rendered.Close();
  writer.join();
  if (writeFailed.load()) return Fail(kExitFailure, std::string("cannot write standard output: ") + std::strerror(writeErrno.load()));
  if (!readError.empty()) return Fail(kExitFailure, readError);
  return 0;
}

}  // namespace velune::tools
