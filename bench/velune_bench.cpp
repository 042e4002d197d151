// Speed of the fast renderers against the plain ones on two generated
// 3000 × 2000 pictures, with the time of a plain copy of the rectangle (the
// memory floor) and the extra heap memory a run needs at its peak.
//
//   velune_bench [benchmark flags]          the renderer cases
//   velune_bench --write-bright=FILE.png    writes the bright picture and exits
//   velune_bench --write-night=FILE.png     writes the night picture and exits
//   VELUNE_BENCH_PNG=FILE.png velune_bench  adds decode, render and encode rows
//                                           of the velune-fx pipeline
//   velune_bench --large[=WxH,...]          instead, the large-picture cases:
//                                           grey, bright and night at 3000 × 2000
//                                           and each size given (10000 × 10000 by
//                                           default), Flare range 10 and 40 and
//                                           Twincle SunnyCross range 10 and 100 on
//                                           every core, with the time per pixel
//                                           and the peak extra heap memory
//
// scripts/bench.sh runs all of it and prints one table.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "tests/shared/bench_images.h"
#include "filters/flare/flare_render.h"
#include "filters/twincle/twincle_render.h"
#include "framework/render_frame.h"
#include "framework/worker_team.h"
#include "tools/common/picture/image_io.h"

// Heap accounting for the peak-memory column: every allocation carries its
// size in a small header.
namespace {
// Bytes now held through the operators below, as callers asked for them, headers left out. Atomic
// because worker threads allocate too, and signed so that differences can be taken directly.
std::atomic<int64_t> g_live{0};
// Highest g_live since the last reset. A render case stores the current live count here before
// each iteration, so peak minus that count is what the iteration added.
std::atomic<int64_t> g_peak{0};
// Sixteen rather than sizeof(size_t): a block that malloc aligns to 16 bytes stays so aligned
// after the header.
constexpr size_t kHeader = 16;

// A request for 100 bytes takes 116 from malloc, adds 100 to g_live and returns the address 16
// bytes into the block. That pointer has to go back through CountedFree, as std::free needs the
// start of the block.
void* CountedAlloc(size_t size) {
  void* block = std::malloc(size + kHeader);
  if (block == nullptr) throw std::bad_alloc();
  *static_cast<size_t*>(block) = size;
  // fetch_add returns the value before the addition, so adding size again gives the total that
  // this very allocation reached. A separate load could already include other threads' changes.
  const int64_t live = g_live.fetch_add(static_cast<int64_t>(size)) + static_cast<int64_t>(size);
  int64_t peak = g_peak.load();
  // A failed exchange reloads peak, so the loop ends once this total is stored or another thread
  // has stored one at least as high. With live 500 and peak 400, a rival store of 600 makes the
  // exchange fail, peak becomes 600 and nothing is written.
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  return static_cast<char*>(block) + kHeader;
}

void CountedFree(void* p) {
  // Deleting null is legal and has no header to read.
  if (p == nullptr) return;
  void* block = static_cast<char*>(p) - kHeader;
  // The size must be read before the block is freed, since it lives inside it.
  g_live.fetch_sub(static_cast<int64_t>(*static_cast<size_t*>(block)));
  std::free(block);
}
}  // namespace

// Replacing the global operators makes containers and library code that use new count as well.
// Memory taken straight from malloc is not counted.
void* operator new(size_t size) { return CountedAlloc(size); }
void* operator new[](size_t size) { return CountedAlloc(size); }
// The nothrow forms turn bad_alloc into null. An exception leaving a noexcept function would end
// the program.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return CountedAlloc(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  try {
    return CountedAlloc(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { CountedFree(p); }
void operator delete[](void* p) noexcept { CountedFree(p); }
// The size the compiler passes is ignored, because the header already holds it.
void operator delete(void* p, size_t) noexcept { CountedFree(p); }
void operator delete[](void* p, size_t) noexcept { CountedFree(p); }

namespace velune::bench {
namespace {

// The first call draws both pictures, whichever is asked for. Callers fetch the picture before
// their timing loop, so the drawing is not timed, and its memory is already live when the baseline
// is taken.
const std::vector<Pixel32>& Picture(bool bright) {
  static const std::vector<Pixel32> night = MakeNight();
  static const std::vector<Pixel32> day = MakeBright();
  return bright ? day : night;
}

// One renderer setting. hoko is read for Twincle alone; the Flare cases pass 0 there.
struct Case {
  std::string name;
  bool flare;
  int32_t range;
  int32_t hoko;
  int32_t replace;
};

const FilterRect kRect{0, 0, kWidth, kHeight};
constexpr double kPixels = static_cast<double>(kWidth) * kHeight;

// Times one case on the night or bright picture. Source and destination exist before the loop, so
// the extra memory is what the renderer itself allocates. A threads value of 0 leaves the count to
// ResolveThreadCount, whose answer is reported as threads_used.
void RunCase(benchmark::State& state, const Case& c, bool bright, bool reference, int32_t threads) {
  const std::vector<Pixel32>& source = Picture(bright);
  std::vector<Pixel32> destination(source.size());
  const ImageView view{source.data(), destination.data(), kWidth, kHeight, kWidth, ChannelOrder::kBgra};
  RenderOptions options;
  options.reference = reference;
  options.threads = threads;
  // Draw-colour mode looks for the night picture's white lights.
  const DrawColor white = DrawColorFromRgb(255, 255, 255);
  int64_t extra = 0;
  for (auto _ : state) {
    const int64_t before = g_live.load();
    // The peak restarts from the live count, otherwise an earlier case's higher peak would show up
    // here. A baseline of 48,000,000 and a peak of 54,000,000 bytes give 6,000,000 extra, or 1
    // byte per pixel at 3000 x 2000.
    g_peak.store(before);
    if (c.flare)
      RenderFlare(view, kRect, FlareSettings{c.range, 10, c.replace}, white, options);
    else
      RenderTwincle(view, kRect, TwincleSettings{c.range, 10, c.replace, c.hoko}, white, options);
    extra = std::max(extra, g_peak.load() - before);
    // Nothing reads the destination afterwards. These two calls make the compiler treat the pixels
    // as used, so the writes cannot be dropped.
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  state.counters["extra_bytes_per_px"] = static_cast<double>(extra) / kPixels;
  state.counters["threads_used"] = ResolveThreadCount(threads);
}

void Copy(benchmark::State& state, bool bright) {
  const std::vector<Pixel32>& source = Picture(bright);
  std::vector<Pixel32> destination(source.size());
  for (auto _ : state) {
    for (int32_t y = 0; y < kHeight; ++y)
      std::memcpy(&destination[static_cast<size_t>(y) * kWidth], &source[static_cast<size_t>(y) * kWidth],
                  sizeof(Pixel32) * kWidth);
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
}

// The picture's pixels as R, G, B, A bytes, as velune-fx holds them.
std::vector<uint8_t> ToRgba(const std::vector<Pixel32>& pixels) {
  std::vector<uint8_t> rgba(pixels.size() * 4);
  for (size_t i = 0; i < pixels.size(); ++i) {
    const Pixel32& p = pixels[i];
    // Copied by channel name, because the renderers are told these pixels are kBgra and a plain
    // memcpy would swap red and blue. Pixel 2 fills bytes 8 to 11.
    rgba[4 * i] = p.r;
    rgba[4 * i + 1] = p.g;
    rgba[4 * i + 2] = p.b;
    rgba[4 * i + 3] = p.a;
  }
  return rgba;
}

bool ReadFile(const std::string& path, tools::Image* image, std::string* error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *error = "cannot open " + path;
    return false;
  }
  const bool ok = tools::ReadImage(file, path, image, error);
  std::fclose(file);
  return ok;
}

// The three stages of a velune-fx run of Twincle SunnyCross range 100.
void Pipeline(const std::string& png) {
  // The lambdas here capture by value, because they run from RunSpecifiedBenchmarks, after this
  // function has returned. Each iteration opens the file and decodes into a new Image, so file
  // access and allocation are part of the time.
  benchmark::RegisterBenchmark("fx_decode", [png](benchmark::State& state) {
    for (auto _ : state) {
      tools::Image image;
      std::string error;
      if (!ReadFile(png, &image, &error)) state.SkipWithError(error.c_str());
    }
  })->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
  const auto render = [](const tools::Image& image, tools::Image* rendered) {
    *rendered = image;
    // The view is taken after the assignment above, which gives rendered its size and buffer;
    // pointers taken earlier could be stale. That copy counts towards fx_render's time.
    const ImageView view = PackedView(image.rgba.data(), rendered->rgba.data(), image.width, image.height, ChannelOrder::kRgba);
    RenderTwincle(view, WholePicture(view), TwincleSettings{100, 10, 1, kSunnyCross}, DrawColorFromRgb(255, 255, 255));
  };
  benchmark::RegisterBenchmark("fx_render", [png, render](benchmark::State& state) {
    tools::Image image;
    std::string error;
    if (!ReadFile(png, &image, &error)) state.SkipWithError(error.c_str());
    // Kept outside the loop so that later iterations can reuse its buffer.
    tools::Image rendered;
    for (auto _ : state) render(image, &rendered);
  })->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
  // The encoder gets what velune-fx writes: the rendered picture.
  for (int level : {1, 6, 9}) {
    for (int32_t threads : {1, 0}) {
      const std::string name =
          "fx_encode/level:" + std::to_string(level) + "/threads:" + (threads == 0 ? "all" : std::to_string(threads));
      // Decoding and rendering happen once, before the loop, so the rows compare encoding alone.
      // Threads 0 is named "all", as in fx_encode/level:6/threads:all.
      benchmark::RegisterBenchmark(name.c_str(), [png, level, threads, render](benchmark::State& state) {
        tools::Image image;
        std::string error;
        if (!ReadFile(png, &image, &error)) state.SkipWithError(error.c_str());
        tools::Image rendered;
        render(image, &rendered);
        tools::EncodeOptions options;
        options.compression = level;
        options.threads = threads;
        std::FILE* out = std::tmpfile();
        long bytes = 0;
        for (auto _ : state) {
          // Each iteration overwrites the same temporary file from its start, so ftell gives the
          // length of one image and not the sum of all iterations.
          std::rewind(out);
          if (!tools::WriteImage(rendered, options, out, &error)) state.SkipWithError(error.c_str());
          bytes = std::ftell(out);
        }
        std::fclose(out);
        state.counters["png_bytes"] = static_cast<double>(bytes);
      })->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
    }
  }
}

// The large-picture cases. One picture is held at a time (two at 16000 ×
// 12000 would not fit beside their destinations on a small machine).
struct LargePicture {
  // Empty at first, so the first request never matches and draws its picture.
  std::string kind;
  int32_t width = 0, height = 0;
  std::vector<Pixel32> pixels;
};

// Returns the held picture, redrawing it when kind or size differs. The reference's pixels last
// only until a call that asks for another picture.
const std::vector<Pixel32>& LargeSource(const std::string& kind, int32_t width, int32_t height) {
  static LargePicture held;
  if (held.kind != kind || held.width != width || held.height != height) {
    // clear() keeps the capacity, so shrink_to_fit asks for it to be given back before the next
    // picture is drawn. Otherwise old and new would exist together: at 16000 x 12000 and four
    // bytes a pixel, about 732 MiB each.
    held.pixels.clear();
    held.pixels.shrink_to_fit();
    held.pixels = kind == "grey" ? MakeGrey(width, height) : kind == "bright" ? MakeBright(width, height)
                                                                              : MakeNight(width, height);
    held.kind = kind;
    held.width = width;
    held.height = height;
  }
  return held.pixels;
}

// Measures as RunCase does, but with the renderers' default options and with the picture drawn, if
// needed, before the loop.
void RunLarge(benchmark::State& state, const Case& c, const std::string& kind, int32_t width, int32_t height) {
  const std::vector<Pixel32>& source = LargeSource(kind, width, height);
  std::vector<Pixel32> destination(source.size());
  const ImageView view{source.data(), destination.data(), width, height, width, ChannelOrder::kBgra};
  const FilterRect rect{0, 0, width, height};
  int64_t extra = 0;
  for (auto _ : state) {
    const int64_t before = g_live.load();
    g_peak.store(before);
    if (c.flare)
      RenderFlare(view, rect, FlareSettings{c.range, 10, c.replace}, DrawColorFromRgb(255, 255, 255));
    else
      RenderTwincle(view, rect, TwincleSettings{c.range, 10, c.replace, c.hoko}, DrawColorFromRgb(255, 255, 255));
    extra = std::max(extra, g_peak.load() - before);
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  const double pixels = static_cast<double>(width) * height;
  // kIsRate divides the value by the elapsed seconds and kInvert turns the result over, leaving
  // nanoseconds per pixel. Two iterations of 6,000,000 pixels give 0.012; if they took 0.024 s,
  // the counter shows 0.024 / 0.012 = 2.
  state.counters["ns_per_px"] =
      benchmark::Counter(pixels * static_cast<double>(state.iterations()) * 1e-9, benchmark::Counter::kIsRate |
                                                                                   benchmark::Counter::kInvert);
  state.counters["extra_MiB"] = static_cast<double>(extra) / (1024.0 * 1024.0);
}

void RegisterLarge(const std::string& sizes) {
  std::vector<std::pair<int32_t, int32_t>> list{{kWidth, kHeight}};
  size_t at = 0;
  while (at < sizes.size()) {
    // find returns npos for the last item, and min cuts that to the end of the text. For
    // "8000x6000,16000x12000" the commas are taken at 9 and 21, and at = 22 then ends the loop.
    const size_t comma = std::min(sizes.find(',', at), sizes.size());
    const std::string item = sizes.substr(at, comma - at);
    const size_t x = item.find('x');
    if (x != std::string::npos)
      list.emplace_back(std::atoi(item.substr(0, x).c_str()), std::atoi(item.substr(x + 1).c_str()));
    at = comma + 1;
  }
  const Case cases[] = {
      {"flare_r10", true, 10, 0, kWholeImage},
      {"flare_r40", true, 40, 0, kWholeImage},
      {"sunny_r10", false, 10, kSunnyCross, kWholeImage},
      {"sunny_r100", false, 100, kSunnyCross, kWholeImage},
  };
  // The cases form the innermost loop, so in registration order the four cases of a picture follow
  // each other and LargeSource draws it once.
  for (const auto& [width, height] : list)
    for (const std::string kind : {"grey", "bright", "night"})
      for (const Case& c : cases) {
        const std::string name = "large/" + c.name + "/" + kind + "/" + std::to_string(width) + "x" + std::to_string(height);
        // width and height are structured bindings, which need the explicit name = name form to be
        // captured before C++20.
        benchmark::RegisterBenchmark(name.c_str(), [c, kind, width = width, height = height](benchmark::State& st) {
          RunLarge(st, c, kind, width, height);
        })->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
      }
}

void RegisterAll() {
  const Case cases[] = {
      {"flare_r10", true, 10, 0, kWholeImage},          {"flare_r40", true, 40, 0, kWholeImage},
      {"sunny_r10", false, 10, kSunnyCross, kWholeImage}, {"sunny_r100", false, 100, kSunnyCross, kWholeImage},
      {"cross_r10", false, 10, kCross, kWholeImage},    {"cross_r300", false, 300, kCross, kWholeImage},
      {"snow_r50", false, 50, kSnowCross, kWholeImage}, {"flare_r40_drawcolor", true, 40, 0, kDrawColorOnly},
  };
  // Night gets the copy row and 8 cases of 5 rows, 41 in all; bright skips the draw-colour case
  // and gets 36.
  for (bool bright : {false, true}) {
    const std::string image = bright ? "bright" : "night";
    benchmark::RegisterBenchmark(("copy/" + image).c_str(), [bright](benchmark::State& s) { Copy(s, bright); })
        ->Unit(benchmark::kMillisecond)
        ->MinTime(0.5);
    for (const Case& c : cases) {
      if (c.replace != kWholeImage && bright) continue;  // the draw-colour case runs on the night picture
      const std::string base = c.name + "/" + image + "/";
      benchmark::RegisterBenchmark((base + "reference").c_str(), [c, bright](benchmark::State& s) {
        RunCase(s, c, bright, true, 1);
      })->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
      for (int32_t threads : {1, 2, 4, 0}) {
        const std::string name = base + "fast/threads:" + (threads == 0 ? std::string("all") : std::to_string(threads));
        // Wall time is reported because the default CPU time covers the calling thread and would
        // miss work done by helpers.
        benchmark::RegisterBenchmark(name.c_str(), [c, bright, threads](benchmark::State& s) {
          RunCase(s, c, bright, false, threads);
        })->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
      }
    }
  }
}

}  // namespace
}  // namespace velune::bench

int main(int argc, char** argv) {
  // The write options are looked for first, anywhere on the command line, and the first one found
  // ends the program before a benchmark is registered.
  for (int i = 1; i < argc; ++i) {
    for (const bool bright : {true, false}) {
      const char* const option = bright ? "--write-bright=" : "--write-night=";
      const size_t length = std::strlen(option);
      if (std::strncmp(argv[i], option, length) != 0) continue;
      velune::tools::Image image;
      image.width = velune::bench::kWidth;
      image.height = velune::bench::kHeight;
      image.rgba = velune::bench::ToRgba(bright ? velune::bench::MakeBright() : velune::bench::MakeNight());
      const char* path = argv[i] + length;
      std::FILE* out = std::fopen(path, "wb");
      // Filled in beforehand for a failed fopen, which sets no text; WriteImage gets the same
      // string for its own reason. fclose is checked too, since buffered bytes may fail to reach
      // the disk only then.
      std::string error = std::string("cannot create ") + path;
      if (out == nullptr || !velune::tools::WriteImage(image, velune::tools::EncodeOptions(), out, &error) ||
          std::fclose(out) != 0) {
        std::fprintf(stderr, "velune_bench: %s\n", error.c_str());
        return 1;
      }
      return 0;
    }
  }
  std::string large;
  bool wantLarge = false;
  for (int i = 1; i < argc; ++i) {
    const char kLarge[] = "--large";
    if (std::strncmp(argv[i], kLarge, sizeof kLarge - 1) != 0) continue;
    wantLarge = true;
    // sizeof counts the terminating zero: index 7 is the character after "--large", and offset 8
    // is the text after '='. "--large=8000x6000" yields "8000x6000".
    large = argv[i][sizeof kLarge - 1] == '=' ? std::string(argv[i] + sizeof kLarge) : std::string("10000x10000");
    // The option is taken out of argv, because ReportUnrecognizedArguments would otherwise reject
    // it and the program would exit with 2.
    for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
    --argc;
    break;
  }
  if (wantLarge) {
    velune::bench::RegisterLarge(large);
  } else {
    velune::bench::RegisterAll();
  }
  if (const char* png = std::getenv("VELUNE_BENCH_PNG"); !wantLarge && png != nullptr && *png != '\0')
    velune::bench::Pipeline(png);
  // Initialize removes the flags it knows, so whatever is left is an error. Running comes last, as
  // it sees only what has been registered by then.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
