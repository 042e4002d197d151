// velune-fx as a user runs it: every bad command line or input gets exit
// status 1 or 2, one line on standard error and no new or changed output
// file; a good run writes what the filter renders, with the pixels outside
// the rectangle as they came in.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "filters/flare/flare_filter.h"
#include "filters/params/filter_params.h"
#include "filters/twincle/twincle_filter.h"
#include "framework/filter_base.h"
#include "tests/native/temp_files.h"
#include "tools/common/picture/image_io.h"

#ifndef VELUNE_FX_PATH
#error "the command-line tests need VELUNE_FX_PATH, the velune-fx they run (tests/native/CMakeLists.txt)"
#endif

namespace velune {
namespace {

struct RunResult {
  int status;
  std::string err;
  std::string out;
};

std::string TakeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  ::unlink(path.c_str());
  return text.str();
}

// How a run is started: its standard input (a file, or empty for /dev/null),
// the user it runs as (-1: this process's) and the program (empty: the
// velune-fx of this build).
struct RunSetup {
  std::string stdinPath;
  uid_t user = static_cast<uid_t>(-1);
  std::string program = std::string();
  bool photoDefaults = false;  // no --threshold 0 added (WithTodaysLight)
};

// Starts velune-fx with args in dir; standard output and error go to files
// outside dir, so that dir holds only what the tool leaves there. The run
// gets at most 1 GiB of address space where no sanitizer needs more, so that
// a read that grows without bound fails instead of taking the machine.
// The tests of files, streams and command lines compare with the settings
// record's render: a filter's run gets --threshold 0 (today's results, one
// option away from the photo defaults) unless it sets its own threshold,
// reads a settings file (whose meaning is today's by itself) or asks for the
// photo defaults.
std::vector<std::string> WithTodaysLight(std::vector<std::string> args, bool photoDefaults) {
  const bool filter = !photoDefaults && !args.empty() && (args[0] == "flare" || args[0] == "twincle");
  if (filter && std::none_of(args.begin(), args.end(), [](const std::string& a) {
        return a.rfind("--threshold", 0) == 0 || a.rfind("--settings", 0) == 0;
      }))
    args.insert(args.begin() + 1, {"--threshold", "0"});
  return args;
}

pid_t StartFx(const std::vector<std::string>& given, const std::string& dir, const RunSetup& setup = {}) {
  const std::vector<std::string> args = WithTodaysLight(given, setup.photoDefaults);
  const std::string errPath = dir + ".stderr";
  const std::string outPath = dir + ".stdout";
  const pid_t pid = fork();
  if (pid == 0) {
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = ::open(setup.stdinPath.empty() ? "/dev/null" : setup.stdinPath.c_str(), O_RDONLY);
    if (err < 0 || out < 0 || in < 0 || ::chdir(dir.c_str()) != 0) _exit(120);
    ::dup2(in, 0);
    ::dup2(err, 2);
    ::dup2(out, 1);
#if !defined(__SANITIZE_ADDRESS__)
    const rlimit limit{rlim_t{1} << 30, rlim_t{1} << 30};
    ::setrlimit(RLIMIT_AS, &limit);
#endif
    if (setup.user != static_cast<uid_t>(-1) && (::setgid(setup.user) != 0 || ::setuid(setup.user) != 0)) _exit(122);
    const char* program = setup.program.empty() ? VELUNE_FX_PATH : setup.program.c_str();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program, argv.data());
    _exit(121);
  }
  return pid;
}

// The exit status, or 128 + the signal that ended the run.
RunResult FinishFx(pid_t pid, const std::string& dir) {
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  const int status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return RunResult{status, TakeFile(dir + ".stderr"), TakeFile(dir + ".stdout")};
}

RunResult RunFx(const std::vector<std::string>& args, const std::string& dir, const RunSetup& setup = {}) {
  return FinishFx(StartFx(args, dir, setup), dir);
}

using testing::ReadFile;
using testing::WriteFile;

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Names in a directory, sorted, to see that no temporary file stays behind.
std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  const std::string command = "ls -A '" + dir + "'";
  if (std::FILE* p = ::popen(command.c_str(), "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, p) != nullptr) {
      std::string name(line);
      if (!name.empty() && name.back() == '\n') name.pop_back();
      names.push_back(name);
    }
    ::pclose(p);
  }
  return names;
}

// A PNG of width x height from RGBA bytes.
std::string MakePng(int width, int height, const std::vector<unsigned char>& rgba) {
  tools::Image image;
  image.width = width;
  image.height = height;
  image.rgba = rgba;
  char* data = nullptr;
  size_t size = 0;
  std::FILE* out = ::open_memstream(&data, &size);
  std::string error;
  EXPECT_TRUE(tools::WriteImage(image, tools::EncodeOptions{}, out, &error)) << error;
  std::fclose(out);
  std::string png(data, size);
  std::free(data);
  return png;
}

// The picture in a file's or a stream's bytes, decoded.
tools::Image Decode(const std::string& bytes) {
  tools::Image image;
  std::string error;
  std::FILE* in = ::fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
  EXPECT_NE(in, nullptr);
  if (in == nullptr) return image;
  EXPECT_TRUE(tools::ReadImage(in, "output", &image, &error)) << error;
  std::fclose(in);
  return image;
}

std::vector<unsigned char> OutputRgba(const std::string& path) { return Decode(ReadFile(path)).rgba; }

// The header of a PNG that claims width x height pixels and holds no data.
std::string PngHeaderOnly(uint32_t width, uint32_t height) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  const unsigned char ihdr[] = {0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                static_cast<unsigned char>(width >> 24), static_cast<unsigned char>(width >> 16),
                                static_cast<unsigned char>(width >> 8), static_cast<unsigned char>(width),
                                static_cast<unsigned char>(height >> 24), static_cast<unsigned char>(height >> 16),
                                static_cast<unsigned char>(height >> 8), static_cast<unsigned char>(height),
                                8, 6, 0, 0, 0, 0, 0, 0, 0};
  png.append(reinterpret_cast<const char*>(ihdr), sizeof ihdr);
  return png;
}

// What the filters render in-process, through the module's own call, from a
// picture of RGBA bytes; the result as RGBA bytes.
template <typename Filter, typename Settings>
std::vector<unsigned char> Expected(const std::vector<unsigned char>& rgba, int32_t width, const FilterRect& rect,
                                    const Settings& settings, const DrawColor& colour) {
  std::vector<Pixel32> source;
  for (size_t i = 0; i < rgba.size(); i += 4) source.push_back(Pixel32{rgba[i + 2], rgba[i + 1], rgba[i], rgba[i + 3]});
  std::vector<Pixel32> destination = source;
  SetNativeHostDrawColor(&colour);
  Filter filter;
  ExecuteParams params{};
  params.source = source.data();
  params.destination = destination.data();
  params.rect = &rect;
  params.pitch = width;
  filter.Render(&params, settings);
  std::vector<unsigned char> result;
  for (const Pixel32& p : destination) result.insert(result.end(), {p.r, p.g, p.b, p.a});
  return result;
}

constexpr DrawColor kBlack{{0, 0, 0, 0}};

class FxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::MakeTempDir("velune-cli-");
    ASSERT_FALSE(dir_.empty());
    // An 8 x 6 RGBA picture with a few lights on black.
    rgba_.assign(8 * 6 * 4, 0);
    for (size_t i = 3; i < rgba_.size(); i += 4) rgba_[i] = 255;
    auto set = [&](int x, int y, unsigned char r, unsigned char g, unsigned char b, unsigned char a) {
      unsigned char* p = &rgba_[static_cast<size_t>((y * 8 + x) * 4)];
      p[0] = r;
      p[1] = g;
      p[2] = b;
      p[3] = a;
    };
    set(2, 2, 255, 255, 255, 255);
    set(5, 3, 255, 40, 10, 255);
    set(6, 1, 30, 200, 120, 128);
    set(1, 4, 255, 200, 120, 0);
    WriteFile(dir_ + "/in.png", MakePng(8, 6, rgba_));
  }
  void TearDown() override {
    ASSERT_EQ(testing::RemoveTree(dir_), 0);
  }

  // The default flare over the whole test picture, as the module renders it.
  std::vector<unsigned char> DefaultFlare() const {
    return Expected<FlareFilter>(rgba_, 8, FilterRect{0, 0, 8, 6}, kFlareDefaults, kBlack);
  }

  std::string dir_;
  std::vector<unsigned char> rgba_;
};

struct ErrorCase {
  const char* what;
  std::vector<std::string> args;  // "OUT" stands for the output file
  int status;
  const char* message;  // a part of the one error line
};

TEST_F(FxTest, BadCommandLinesAndInputsFailCleanlyAndLeaveTheOutputAlone) {
  WriteFile(dir_ + "/text.png", "this is not a picture\n");
  const std::string good = ReadFile(dir_ + "/in.png");
  WriteFile(dir_ + "/cut.png", good.substr(0, 40));
  WriteFile(dir_ + "/huge.png", PngHeaderOnly(20000, 20000));
  WriteFile(dir_ + "/wide.png", PngHeaderOnly(1u << 29, 1));
  WriteFile(dir_ + "/big.png", PngHeaderOnly(16384, 16385));
  ASSERT_EQ(::mkdir((dir_ + "/adir.png").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir_ + "/sub").c_str(), 0755), 0);
  WriteFile(dir_ + "/sub/in.png", good);
  // The first bytes of video files, and of a still HEIF picture in the same
  // kind of file as MP4's.
  WriteFile(dir_ + "/clip.mp4", std::string("\0\0\0\x18" "ftypisom\0\0\2\0isomiso2", 24));
  WriteFile(dir_ + "/clip.mkv", std::string("\x1a\x45\xdf\xa3\x9f\x42\x86\x81\x01\x42\xf7\x81", 12));
  WriteFile(dir_ + "/still.heic", std::string("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24));
  // One byte over the settings limit, as a sparse file.
  WriteFile(dir_ + "/Filters.ini", "");
  ASSERT_EQ(::truncate((dir_ + "/Filters.ini").c_str(), (off_t{64} << 20) + 1), 0);

  const std::vector<ErrorCase> cases = {
      {"no arguments", {}, 2, "no filter"},
      {"unknown filter", {"blur", "in.png", "OUT"}, 2, "unknown filter 'blur'"},
      {"unknown first option", {"--frobnicate"}, 2, "unknown option --frobnicate"},
      {"--list with arguments", {"--list", "x"}, 2, "--list takes no arguments"},
      {"unknown option", {"flare", "in.png", "OUT", "--radius", "3"}, 2, "unknown option --radius"},
      {"missing value", {"flare", "in.png", "OUT", "--range"}, 2, "needs a value"},
      {"flag with a value", {"flare", "in.png", "OUT", "--quiet=1"}, 2, "takes no value"},
      {"range with letters", {"flare", "in.png", "OUT", "--range", "1x"}, 2, "--range"},
      {"range empty", {"flare", "in.png", "OUT", "--range="}, 2, "--range"},
      {"range above int32", {"flare", "in.png", "OUT", "--range", "2147483648"}, 2, "--range"},
      {"value below int32", {"flare", "in.png", "OUT", "--value", "-2147483649"}, 2, "--value"},
      {"value with a space", {"flare", "in.png", "OUT", "--value", " 5"}, 2, "--value"},
      {"replace as hex", {"flare", "in.png", "OUT", "--replace", "0x1"}, 2, "--replace"},
      {"bad source", {"flare", "in.png", "OUT", "--source", "all"}, 2, "expected whole or draw"},
      {"colour too short", {"flare", "in.png", "OUT", "--draw-color", "FFC87"}, 2, "--draw-color"},
      {"colour not hex", {"flare", "in.png", "OUT", "--draw-color", "FFC87G"}, 2, "--draw-color"},
      {"colour with # and five digits", {"flare", "in.png", "OUT", "--draw-color", "#FFC87"}, 2, "--draw-color"},
      {"colour with 0x and seven digits", {"flare", "in.png", "OUT", "--draw-color", "0xFFC8780"}, 2, "#RRGGBB"},
      {"colour with both prefixes", {"flare", "in.png", "OUT", "--draw-color", "#0xFFC878"}, 2, "--draw-color"},
      {"bad pattern", {"twincle", "in.png", "OUT", "--pattern", "star"}, 2, "--pattern"},
      // The new controls: out of range is a usage error naming the range.
      {"threshold above 255", {"flare", "in.png", "OUT", "--threshold", "256"}, 2, "from 0 to 255"},
      {"threshold negative", {"twincle", "in.png", "OUT", "--threshold", "-1"}, 2, "from 0 to 255"},
      {"softness not a number", {"flare", "in.png", "OUT", "--softness", "soft"}, 2, "from 0 to 255"},
      {"arms above 16", {"twincle", "in.png", "OUT", "--arms", "17"}, 2, "from 0 to 16"},
      {"angle beyond a turn", {"twincle", "in.png", "OUT", "--angle", "361"}, 2, "from -360 to 360"},
      {"angle not finite", {"twincle", "in.png", "OUT", "--angle", "nan"}, 2, "from -360 to 360"},
      // Numbers are decimal, whole or not: no hexadecimal, as for --replace.
      {"angle as hex", {"twincle", "in.png", "OUT", "--angle", "0x10"}, 2, "from -360 to 360"},
      {"angle as a hex float", {"twincle", "in.png", "OUT", "--angle", "0x1p3"}, 2, "from -360 to 360"},
      {"angle as infinity", {"twincle", "in.png", "OUT", "--angle", "-inf"}, 2, "from -360 to 360"},
      {"angle with a space", {"twincle", "in.png", "OUT", "--angle", "5 "}, 2, "from -360 to 360"},
      {"angle of a point alone", {"twincle", "in.png", "OUT", "--angle", "."}, 2, "from -360 to 360"},
      {"angle without exponent digits", {"twincle", "in.png", "OUT", "--angle", "1e"}, 2, "from -360 to 360"},
      {"arms for flare", {"flare", "in.png", "OUT", "--arms", "6"}, 2, "--arms applies to twincle only"},
      {"bad light colour", {"flare", "in.png", "OUT", "--light-color", "red"}, 2, "expected source, tinted or tint"},
      {"bad tint", {"flare", "in.png", "OUT", "--tint", "FFF"}, 2, "--tint"},
      {"effect-only with a value", {"flare", "in.png", "OUT", "--effect-only=1"}, 2, "takes no value"},
      {"pattern for flare", {"flare", "in.png", "OUT", "--pattern", "snow"}, 2, "twincle only"},
      {"rect with three parts", {"flare", "in.png", "OUT", "--rect", "0,0,4"}, 2, "--rect"},
      {"rect with five parts", {"flare", "in.png", "OUT", "--rect", "0,0,4,4,4"}, 2, "--rect"},
      {"rect with a bad part", {"flare", "in.png", "OUT", "--rect", "0,,4,4"}, 2, "--rect"},
      {"rect past the right edge", {"flare", "in.png", "OUT", "--rect", "0,0,9,6"}, 2, "not inside the 8x6"},
      {"rect past the bottom", {"twincle", "in.png", "OUT", "--rect", "0,0,8,7"}, 2, "not inside"},
      {"rect left of the picture", {"flare", "in.png", "OUT", "--rect", "-1,0,4,4"}, 2, "not inside"},
      {"rect turned over", {"flare", "in.png", "OUT", "--rect", "5,0,2,6"}, 2, "not inside"},
      {"one file only", {"flare", "in.png"}, 2, "expected IN and OUT"},
      {"three files", {"flare", "in.png", "OUT", "more.png"}, 2, "several inputs need --out-dir"},
      // The output's format is settled before the input is even opened.
      {"output extension of no format", {"flare", "missing.png", "out.gif"}, 2, "'out.gif' names no format"},
      {"output without an extension", {"flare", "in.png", "out"}, 2,
       "'out' names no format written here (png, jpg, jpeg, tif, tiff, webp); give --format, or --out-dir out to "
       "write into a folder"},
      // A folder or a video as the output, a video as the input: the way to
      // what was meant.
      {"output is a folder", {"flare", "in.png", "sub"}, 2, "'sub' is a folder: write into it with --out-dir sub"},
      {"output is a folder to be", {"flare", "in.png", "new/"}, 2, "--out-dir new/"},
      {"several inputs into a folder", {"flare", "in.png", "text.png", "sub"}, 2,
       "several inputs into the folder 'sub' need --out-dir sub"},
      {"output is a video", {"twincle", "clip.mp4", "out.mkv"}, 2,
       "'out.mkv' names a video, not a picture; velune-fx renders a video's frames with --raw through ffmpeg: "
       "ffmpeg -i clip.mp4 -f rawvideo -pix_fmt rgba - | velune-fx twincle --raw WxH [options] | ffmpeg -f rawvideo "
       "-pix_fmt rgba -s WxH -r RATE -i - -i clip.mp4 -map 0:v -map 1:a? out.mkv (WxH and RATE the video's: "
       "ffprobe -v error -select_streams v:0 -show_entries stream=width,height,r_frame_rate -of csv=p=0 clip.mp4)"},
      {"input is an MP4 video", {"flare", "clip.mp4", "OUT"}, 1,
       "clip.mp4 is a video (MP4), not a picture; velune-fx renders a video's frames with --raw through ffmpeg: "
       "ffmpeg -i clip.mp4 -f rawvideo -pix_fmt rgba - | velune-fx flare --raw WxH [options] | ffmpeg"},
      {"input is a Matroska video", {"twincle", "clip.mkv", "OUT"}, 1,
       "clip.mkv is a video (Matroska or WebM), not a picture; velune-fx renders a video's frames with --raw"},
      {"input is a HEIF picture", {"flare", "still.heic", "OUT"}, 1, "still.heic is not a PNG, JPEG, TIFF or WebP"},
      {"help of no filter", {"help", "blur"}, 2, "help takes flare or twincle"},
      {"unknown --format", {"flare", "in.png", "OUT", "--format", "gif"}, 2, "--format"},
      {"quality 0", {"flare", "in.png", "OUT", "--quality", "0"}, 2, "--quality"},
      {"quality 101", {"flare", "in.png", "OUT", "--quality", "101"}, 2, "--quality"},
      {"--suffix alone", {"flare", "in.png", "OUT", "--suffix", "-fx"}, 2, "--suffix applies to --out-dir only"},
      {"batch of standard input", {"flare", "-", "--out-dir", "adir.png"}, 2, "not standard input"},
      {"batch without inputs", {"flare", "--out-dir", "adir.png"}, 2, "expected input files"},
      {"batch input of no format", {"flare", "in.png", "text", "--out-dir", "adir.png"}, 2, "'text' names no format"},
      {"batch outputs that collide", {"flare", "in.png", "sub/in.png", "--out-dir", "adir.png"}, 2, "both"},
      {"batch output over another input", {"flare", "in.png", "sub/in.png", "--out-dir", "sub"}, 2,
       "would replace the input sub/in.png"},
      {"settings and picture both on standard input", {"flare", "-", "OUT", "--settings", "-"}, 2, "both"},
      {"raw size without height", {"flare", "--raw", "8"}, 2, "--raw"},
      {"raw size of zero", {"flare", "--raw", "0x6"}, 2, "--raw"},
      {"raw frame too large", {"flare", "--raw", "20000x20000"}, 2, "refused"},
      {"raw with a file", {"flare", "--raw", "8x6", "in.png"}, 2, "unexpected argument 'in.png'"},
      {"raw with --format", {"flare", "--raw", "8x6", "--format", "png"}, 2, "do not apply to --raw"},
      {"raw rect outside the frame", {"flare", "--raw", "8x6", "--rect", "0,0,9,6"}, 2, "not inside"},
      {"missing input", {"flare", "missing.png", "OUT"}, 1, "cannot open missing.png"},
      {"input is a directory", {"twincle", "adir.png", "OUT"}, 1, "adir.png"},
      {"input is no picture", {"flare", "text.png", "OUT"}, 1, "text.png"},
      {"input cut short", {"twincle", "cut.png", "OUT"}, 1, "cut.png"},
      {"input too large", {"flare", "huge.png", "OUT"}, 1, "huge.png"},
      {"input too wide", {"flare", "wide.png", "OUT"}, 1, "wide.png"},
      {"input one row too large", {"flare", "big.png", "OUT"}, 1, "big.png"},
      {"missing settings file", {"flare", "in.png", "OUT", "--settings", "none.ini"}, 1, "none.ini"},
      {"settings file is a directory", {"flare", "in.png", "OUT", "--settings", "adir.png"}, 1, "adir.png"},
      // Once ignored without a word, the defaults used instead.
      {"settings file over the limit", {"flare", "in.png", "OUT", "--settings", "Filters.ini"}, 1, "too large"},
      // Once read until memory ran out.
      {"settings file that never ends", {"flare", "in.png", "OUT", "--settings", "/dev/zero"}, 1, "too large"},
      {"output in a missing directory", {"flare", "in.png", "nodir/out.png"}, 1, "nodir"},
      {"batch into a file", {"flare", "in.png", "--out-dir", "text.png"}, 1, "cannot write into text.png: Not a directory"},
      {"batch into a missing directory's child", {"flare", "in.png", "--out-dir", "nodir/sub"}, 1, "cannot create nodir/sub"},
      {"output is a directory", {"flare", "in.png", "adir.png"}, 2, "write into it with --out-dir adir.png"},
  };

  for (const ErrorCase& c : cases) {
    for (const bool outputExists : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (outputExists ? ", output already there" : ", no output yet"));
      const std::string out = dir_ + "/out.png";
      ::unlink(out.c_str());
      if (outputExists) WriteFile(out, "earlier output");
      const std::vector<std::string> before = Listing(dir_);
      std::vector<std::string> args;
      for (const std::string& a : c.args) args.push_back(a == "OUT" ? "out.png" : a);

      const RunResult r = RunFx(args, dir_);

      EXPECT_EQ(r.status, c.status);
      ASSERT_FALSE(r.err.empty());
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
      EXPECT_EQ(r.err.rfind("velune-fx: ", 0), 0u) << r.err;
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
      EXPECT_EQ(r.out, "");
      if (outputExists) EXPECT_EQ(ReadFile(out), "earlier output");
      else EXPECT_FALSE(Exists(out));
      EXPECT_EQ(Listing(dir_), before);
      EXPECT_EQ(Listing(dir_ + "/adir.png"), std::vector<std::string>{});
    }
  }
}

TEST_F(FxTest, WritesWhatTheFilterRendersAndKeepsThePixelsOutsideTheRectangle) {
  const DrawColor lamp{{120, 200, 255, 0}};

  RunResult r = RunFx({"twincle", "in.png", "t.png", "--range", "3", "--pattern", "cross", "--rect", "1,1,7,5"},
                      dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");  // standard error is no terminal: no progress bar
  const std::vector<unsigned char> twincle = OutputRgba(dir_ + "/t.png");
  EXPECT_EQ(twincle, (Expected<TwincleFilter>(rgba_, 8, FilterRect{1, 1, 7, 5}, TwincleSettings{3, 10, 1, 0}, kBlack)));
  // Row 0 lies outside the rectangle: byte for byte the input.
  ASSERT_EQ(twincle.size(), rgba_.size());
  EXPECT_TRUE(std::equal(rgba_.begin(), rgba_.begin() + 8 * 4, twincle.begin()));

  // A colour in each of its three forms.
  for (const char* colour : {"ffc878", "#FFC878", "0xffc878"}) {
    SCOPED_TRACE(colour);
    r = RunFx({"flare", "in.png", "f.png", "--range=2", "--value=30", "--source", "draw", "--draw-color", colour},
              dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(OutputRgba(dir_ + "/f.png"),
              (Expected<FlareFilter>(rgba_, 8, FilterRect{0, 0, 8, 6}, FlareSettings{2, 30, 0}, lamp)));
  }

  // The settings file gives what the command line leaves open.
  WriteFile(dir_ + "/Filters.ini", "[vl_light]\nRange=4\nValue=3\n[vl_twincle]\nRange=2\nValue=7\nHoko=2\n");
  r = RunFx({"twincle", "in.png", "s.png", "--settings", "Filters.ini", "--value", "20", "--replace", "5"}, dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(OutputRgba(dir_ + "/s.png"),
            (Expected<TwincleFilter>(rgba_, 8, FilterRect{0, 0, 8, 6}, TwincleSettings{2, 20, 5, 2},
                                     DrawColorFromRgb(255, 255, 255))));  // the drawing colour's default: white
  r = RunFx({"flare", "in.png", "s.png", "--settings", "Filters.ini"}, dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(OutputRgba(dir_ + "/s.png"),
            (Expected<FlareFilter>(rgba_, 8, FilterRect{0, 0, 8, 6}, FlareSettings{4, 3, 1}, kBlack)));
  // The same file as a text editor saves it as "Unicode": UTF-16 in either
  // byte order, with its byte order mark.
  for (const bool big : {false, true}) {
    SCOPED_TRACE(big ? "UTF-16BE" : "UTF-16LE");
    std::string utf16 = big ? "\xFE\xFF" : "\xFF\xFE";
    for (const char c : std::string("[vl_light]\r\nRange=4\r\nValue=3\r\n")) {
      utf16 += big ? '\0' : c;
      utf16 += big ? c : '\0';
    }
    WriteFile(dir_ + "/Unicode.ini", utf16);
    r = RunFx({"flare", "in.png", "s.png", "--settings", "Unicode.ini"}, dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(OutputRgba(dir_ + "/s.png"),
              (Expected<FlareFilter>(rgba_, 8, FilterRect{0, 0, 8, 6}, FlareSettings{4, 3, 1}, kBlack)));
  }
  // The new controls and the photo defaults render as the core's call with
  // the same controls (the file's settings, when given, with every new
  // control neutral).
  const auto core = [&](const FilterParams& params) {
    std::vector<unsigned char> out = rgba_;
    const ImageView view = PackedView(rgba_.data(), out.data(), 8, 6, ChannelOrder::kRgba);
    RenderFilter(view, WholePicture(view), params);
    return out;
  };
  RunSetup photo;
  photo.photoDefaults = true;
  for (const FilterKind kind : {FilterKind::kFlare, FilterKind::kTwincle}) {
    r = RunFx({FilterName(kind), "in.png", "p.png"}, dir_, photo);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(OutputRgba(dir_ + "/p.png"), core(PhotoDefaults(kind))) << FilterName(kind);
    EXPECT_NE(OutputRgba(dir_ + "/p.png"), core(SettingsDefaults(kind))) << FilterName(kind);
  }
  FilterParams star = PhotoDefaults(FilterKind::kTwincle);
  star.threshold = 100;
  star.softness = 30;
  star.lightColor = kTintedColor;
  star.tint = DrawColorFromRgb(0x20, 0x80, 0xff);
  star.arms = 6;
  star.angle = 15.5;
  star.effectOnly = true;
  r = RunFx({"twincle", "in.png", "p.png", "--threshold=100", "--softness", "30", "--light-color", "tinted", "--tint",
             "2080ff", "--arms", "6", "--angle", "15.5", "--effect-only"},
            dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(OutputRgba(dir_ + "/p.png"), core(star));
  // Every decimal spelling of the same angle.
  for (const char* angle : {"+15.50", "1.55e1", "155E-1", ".155e2"}) {
    SCOPED_TRACE(angle);
    r = RunFx({"twincle", "in.png", "p.png", "--threshold=100", "--softness", "30", "--light-color", "tinted",
               "--tint", "2080ff", "--arms", "6", "--angle", angle, "--effect-only"},
              dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(OutputRgba(dir_ + "/p.png"), core(star));
  }
  r = RunFx({"flare", "in.png", "s.png", "--settings", "Filters.ini"}, dir_, photo);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(OutputRgba(dir_ + "/s.png"), core(FromSettings(FlareSettings{4, 3, 1})));

  // A settings file that is no regular file (a pipe, a process substitution)
  // is read as well.
  ASSERT_EQ(::mkfifo((dir_ + "/settings.fifo").c_str(), 0600), 0);
  std::thread feeder([&] { WriteFile(dir_ + "/settings.fifo", "[vl_light]\nRange=4\nValue=3\n"); });
  r = RunFx({"flare", "in.png", "s.png", "--settings", "settings.fifo"}, dir_);
  feeder.join();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(OutputRgba(dir_ + "/s.png"),
            (Expected<FlareFilter>(rgba_, 8, FilterRect{0, 0, 8, 6}, FlareSettings{4, 3, 1}, kBlack)));
}

TEST_F(FxTest, ReadsStandardInputAndWritesStandardOutput) {
  RunResult r = RunFx({"flare", "-", "-", "--format", "png"}, dir_, RunSetup{dir_ + "/in.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Decode(r.out).rgba, DefaultFlare());
  // Nothing but the input in the directory.
  EXPECT_EQ(Listing(dir_), std::vector<std::string>{"in.png"});

  // Without --format, standard output gets the input's format.
  tools::Image image = Decode(ReadFile(dir_ + "/in.png"));
  tools::EncodeOptions jpeg;
  jpeg.format = tools::ImageFormat::kJpeg;
  std::FILE* out = std::fopen((dir_ + "/in.jpg").c_str(), "wb");
  ASSERT_NE(out, nullptr);
  std::string error;
  ASSERT_TRUE(tools::WriteImage(image, jpeg, out, &error)) << error;
  std::fclose(out);
  const struct {
    const char* input;
    const char* magic;
  } cases[] = {{"in.png", "\x89PNG"}, {"in.jpg", "\xff\xd8\xff"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    r = RunFx({"flare", "-", "-"}, dir_, RunSetup{dir_ + "/" + c.input});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind(c.magic, 0), 0u);
    r = RunFx({"flare", c.input, "-"}, dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind(c.magic, 0), 0u);
  }
}

// The output as it is found after a run, by what the path names.
struct Found {
  bool link;
  unsigned mode;  // permission bits of what the path leads to
  uid_t owner;
  gid_t group;
};

Found Look(const std::string& path) {
  struct stat linkInfo {};
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &linkInfo), 0) << path;
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return Found{S_ISLNK(linkInfo.st_mode), info.st_mode & 07777u, info.st_uid, info.st_gid};
}

TEST_F(FxTest, ReplacesOnlyWhatItMayAndKeepsLinksModesAndOwners) {
  const bool root = ::geteuid() == 0;
  ASSERT_EQ(::mkdir((dir_ + "/real").c_str(), 0755), 0);

  // A link is followed, its target replaced, the link kept: relative, into
  // another directory, and dangling (the target is created).
  WriteFile(dir_ + "/real/a.png", "old");
  ASSERT_EQ(::symlink("real/a.png", (dir_ + "/link.png").c_str()), 0);
  ASSERT_EQ(::symlink("real/new.png", (dir_ + "/dangling.png").c_str()), 0);
  ASSERT_EQ(::symlink("link.png", (dir_ + "/chain.png").c_str()), 0);
  for (const char* link : {"link.png", "dangling.png", "chain.png"}) {
    SCOPED_TRACE(link);
    ASSERT_EQ(RunFx({"flare", "in.png", link}, dir_).status, 0);
    EXPECT_TRUE(Look(dir_ + "/" + link).link);
    EXPECT_EQ(OutputRgba(dir_ + "/" + link), DefaultFlare());
  }
  EXPECT_EQ(Listing(dir_ + "/real"), (std::vector<std::string>{"a.png", "new.png"}));

  // A replaced file keeps its mode (once it came back 0644 whatever it was).
  for (const unsigned mode : {0600u, 0640u, 0664u, 0755u}) {
    SCOPED_TRACE(mode);
    WriteFile(dir_ + "/kept.png", "old");
    ASSERT_EQ(::chmod((dir_ + "/kept.png").c_str(), mode), 0);
    ASSERT_EQ(RunFx({"flare", "in.png", "kept.png"}, dir_).status, 0);
    EXPECT_EQ(Look(dir_ + "/kept.png").mode, mode);
    EXPECT_EQ(OutputRgba(dir_ + "/kept.png"), DefaultFlare());
  }
  // A new file gets the mode of a plain create under the umask.
  const mode_t mask = ::umask(022);
  ASSERT_EQ(RunFx({"flare", "in.png", "fresh.png"}, dir_).status, 0);
  ::umask(mask);
  EXPECT_EQ(Look(dir_ + "/fresh.png").mode, 0644u);

  // A file without any write permission is refused, also for root.
  WriteFile(dir_ + "/locked.png", "old");
  ASSERT_EQ(::chmod((dir_ + "/locked.png").c_str(), 0444), 0);
  RunResult r = RunFx({"flare", "in.png", "locked.png"}, dir_);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "velune-fx: cannot write locked.png: Permission denied\n");
  EXPECT_EQ(ReadFile(dir_ + "/locked.png"), "old");
  EXPECT_EQ(Look(dir_ + "/locked.png").mode, 0444u);

  if (!root) {
    std::printf("[  SKIPPED ] the owner, device and other-user cases need root\n");
    EXPECT_EQ(Listing(dir_), (std::vector<std::string>{"chain.png", "dangling.png", "fresh.png", "in.png",
                                                       "kept.png", "link.png", "locked.png", "real"}));
    return;
  }
  // Root keeps the owner and group of what it replaces.
  const uid_t nobody = 65534;
  WriteFile(dir_ + "/theirs.png", "old");
  ASSERT_EQ(::chown((dir_ + "/theirs.png").c_str(), nobody, nobody), 0);
  ASSERT_EQ(::chmod((dir_ + "/theirs.png").c_str(), 0600), 0);
  ASSERT_EQ(RunFx({"flare", "in.png", "theirs.png"}, dir_).status, 0);
  const Found theirs = Look(dir_ + "/theirs.png");
  EXPECT_EQ(theirs.owner, nobody);
  EXPECT_EQ(theirs.group, nobody);
  EXPECT_EQ(theirs.mode, 0600u);

  // A device stays a device: written directly, not replaced by a file (a
  // device of its own, the same as /dev/null).
  ASSERT_EQ(::mknod((dir_ + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  ASSERT_EQ(RunFx({"flare", "in.png", "null", "--format", "png"}, dir_).status, 0);
  struct stat device {};
  ASSERT_EQ(::lstat((dir_ + "/null").c_str(), &device), 0);
  EXPECT_TRUE(S_ISCHR(device.st_mode));

  // Another user may not replace root's file, though the directory lets
  // everyone create files in it.
  ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
  WriteFile(dir_ + "/roots.png", "old");
  ASSERT_EQ(::chmod((dir_ + "/roots.png").c_str(), 0644), 0);
  // The build tree may lie below a directory that the other user cannot
  // enter, so that user runs a copy of the tool from a directory of its own.
  const std::string binDir = testing::MakeTempDir("velune-cli-bin-");
  ASSERT_FALSE(binDir.empty());
  ASSERT_EQ(::chmod(binDir.c_str(), 0755), 0);
  const std::string copy = binDir + "/velune-fx";
  WriteFile(copy, ReadFile(VELUNE_FX_PATH));
  ASSERT_EQ(::chmod(copy.c_str(), 0755), 0);
  r = RunFx({"flare", "in.png", "roots.png"}, dir_, RunSetup{"", nobody, copy});
  ASSERT_EQ(testing::RemoveTree(binDir), 0);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "velune-fx: cannot write roots.png: Permission denied\n");
  EXPECT_EQ(ReadFile(dir_ + "/roots.png"), "old");
  EXPECT_EQ(Listing(dir_), (std::vector<std::string>{"chain.png", "dangling.png", "fresh.png", "in.png", "kept.png",
                                                     "link.png", "locked.png", "null", "real", "roots.png",
                                                     "theirs.png"}));
}

TEST_F(FxTest, WritesAFifoDirectlyWhenItsReaderComes) {
  ASSERT_EQ(::mkfifo((dir_ + "/out.fifo").c_str(), 0600), 0);
  // The tool renders before it opens the FIFO: the reader may come late.
  const pid_t pid = StartFx({"flare", "in.png", "out.fifo", "--format", "png"}, dir_);
  const std::string bytes = ReadFile(dir_ + "/out.fifo");
  const RunResult r = FinishFx(pid, dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Decode(bytes).rgba, DefaultFlare());
  EXPECT_EQ(Listing(dir_), (std::vector<std::string>{"in.png", "out.fifo"}));
}

TEST_F(FxTest, OutputNamesUpToTheNameLimitAreWritten) {
  // The temporary name once added 12 bytes to the output's name, and names
  // of 244 to 255 bytes were refused. A name cut for the temporary file must
  // not split a character either.
  for (const size_t length : {size_t{243}, size_t{244}, size_t{250}, size_t{255}}) {
    SCOPED_TRACE(length);
    std::string name(length - 4, 'a');
    for (size_t i = 200; i + 1 < name.size(); i += 2) name.replace(i, 2, "\xc3\xa9");  // é
    name.resize(length - 4, 'a');
    name += ".png";
    ASSERT_EQ(name.size(), length);
    const RunResult r = RunFx({"flare", "in.png", name}, dir_);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(OutputRgba(dir_ + "/" + name), DefaultFlare());
    ::unlink((dir_ + "/" + name).c_str());
  }
  const RunResult r = RunFx({"flare", "in.png", std::string(252, 'a') + ".png"}, dir_);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("File name too long"), std::string::npos) << r.err;
  EXPECT_EQ(Listing(dir_), std::vector<std::string>{"in.png"});
}

TEST_F(FxTest, AnInterruptRemovesTheTemporaryFileAndEndsWithTheSignal) {
  // The input is a FIFO that a writer holds open and never fills: the tool
  // waits for its picture with the temporary file of the output already made.
  const std::string fifo = dir_ + "/in.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int writer = ::open(fifo.c_str(), O_RDWR);
  ASSERT_GE(writer, 0);
  WriteFile(dir_ + "/out.png", "earlier output");
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    const pid_t pid = StartFx({"flare", "in.fifo", "out.png"}, dir_);
    bool tempSeen = false;
    for (int wait = 0; wait < 12000 && !tempSeen; ++wait) {
      for (const std::string& name : Listing(dir_)) tempSeen = tempSeen || name.rfind(".out.png.", 0) == 0;
      if (!tempSeen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(tempSeen);
    ::kill(pid, signal);
    const RunResult r = FinishFx(pid, dir_);
    EXPECT_EQ(r.status, 128 + signal) << r.err;
    EXPECT_EQ(Listing(dir_), (std::vector<std::string>{"in.fifo", "in.png", "out.png"}));
    EXPECT_EQ(ReadFile(dir_ + "/out.png"), "earlier output");
  }
  // SIGKILL cannot be caught: the output is kept, and the temporary file
  // stays, under the name docs/velune-fx.md tells the user to look for
  // ('.*.tmp-??????': the output's name, six letters and digits).
  const pid_t pid = StartFx({"flare", "in.fifo", "out.png"}, dir_);
  std::vector<std::string> stale;
  for (int wait = 0; wait < 1000 && stale.empty(); ++wait) {
    for (const std::string& name : Listing(dir_))
      if (name.rfind(".out.png.", 0) == 0) stale.push_back(name);
    if (stale.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  EXPECT_EQ(FinishFx(pid, dir_).status, 128 + SIGKILL);
  ASSERT_EQ(stale.size(), 1u);
  EXPECT_EQ(Listing(dir_), (std::vector<std::string>{stale[0], "in.fifo", "in.png", "out.png"}));
  EXPECT_EQ(ReadFile(dir_ + "/out.png"), "earlier output");
  const std::string tail = stale[0].substr(std::string(".out.png").size());
  ASSERT_EQ(tail.size(), 11u) << stale[0];
  EXPECT_EQ(tail.substr(0, 5), ".tmp-");
  for (const char c : tail.substr(5)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << stale[0];
  ::close(writer);
}

// An option that does nothing with the others is said once on standard
// error, and the run renders what it renders without it.
TEST_F(FxTest, AnOptionWithoutEffectIsSaidOnceAndChangesNothing) {
  struct MootCase {
    std::vector<std::string> args;  // FILTER and the options that act
    std::vector<std::string> moot;  // the options that do nothing beside them
    const char* warning;            // the whole standard error
  };
  const std::vector<MootCase> cases = {
      {{"flare"}, {"--tint", "00FF00"}, "velune-fx: warning: --tint has no effect while light-color is source\n"},
      // Said once, however often given.
      {{"flare"}, {"--tint", "00FF00", "--tint=FF0000"},
       "velune-fx: warning: --tint has no effect while light-color is source\n"},
      {{"flare", "--source", "whole"}, {"--draw-color", "FF0000"},
       "velune-fx: warning: --draw-color has no effect while source is whole\n"},
      {{"flare", "--replace", "1"}, {"--draw-color", "FF0000"},
       "velune-fx: warning: --draw-color has no effect while source is whole\n"},
      {{"flare", "--threshold", "0"}, {"--softness", "30", "--one-per-highlight"},
       "velune-fx: warning: --softness has no effect while threshold is 0\n"
       "velune-fx: warning: --one-per-highlight has no effect while threshold is 0\n"},
      {{"flare", "--range", "0"}, {"--value", "40"}, "velune-fx: warning: --value has no effect while range is 0\n"},
      {{"twincle", "--arms", "6"}, {"--pattern", "snow"},
       "velune-fx: warning: --pattern has no effect while arms is 6\n"},
      {{"twincle", "--arms", "3"}, {"--pattern", "2"}, "velune-fx: warning: --pattern has no effect while arms is 3\n"},
      {{"twincle"}, {"--angle", "30"}, "velune-fx: warning: --angle has no effect while arms is 0\n"},
      // The options that act are taken without a word.
      {{"flare", "--tint", "00FF00", "--light-color", "tinted"}, {}, ""},
      {{"flare", "--draw-color", "FF0000", "--replace", "5"}, {}, ""},
      {{"flare", "--threshold", "100", "--softness", "30"}, {}, ""},
      {{"twincle", "--arms", "5", "--angle", "30"}, {}, ""},
  };
  for (const MootCase& c : cases) {
    std::string line;
    for (const std::vector<std::string>* part : {&c.args, &c.moot})
      for (const std::string& a : *part) line += " " + a;
    SCOPED_TRACE(line);
    std::vector<std::string> with = c.args;
    with.insert(with.begin() + 1, {"in.png", "with.png"});
    std::vector<std::string> without = with;
    without[2] = "without.png";
    with.insert(with.end(), c.moot.begin(), c.moot.end());
    const RunResult r = RunFx(with, dir_);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.warning);
    // Without the moot options: the same picture.
    const RunResult plain = RunFx(without, dir_);
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.err, "");
    EXPECT_EQ(OutputRgba(dir_ + "/with.png"), OutputRgba(dir_ + "/without.png"));
  }
  // A batch says it once, for all its pictures.
  WriteFile(dir_ + "/in2.png", ReadFile(dir_ + "/in.png"));
  const RunResult batch = RunFx({"flare", "in.png", "in2.png", "--out-dir", "out", "--tint", "00FF00"}, dir_);
  EXPECT_EQ(batch.status, 0);
  EXPECT_EQ(batch.err, "velune-fx: warning: --tint has no effect while light-color is source\n");
}

TEST_F(FxTest, ABatchWritesEveryPictureItCanAndReportsEachFailure) {
  ASSERT_EQ(::mkdir((dir_ + "/more").c_str(), 0755), 0);
  std::vector<unsigned char> dim = rgba_;
  for (size_t i = 0; i < dim.size(); i += 4) dim[i] = static_cast<unsigned char>(dim[i] / 2);
  WriteFile(dir_ + "/more/dim.png", MakePng(8, 6, dim));
  WriteFile(dir_ + "/broken.png", "not a picture");
  std::vector<std::string> args = {"flare", "in.png", "broken.png", "more/dim.png", "missing.png",
                                   "--out-dir", "out", "--suffix", "-fx", "--threads", "3"};
  RunResult r = RunFx(args, dir_);
  EXPECT_EQ(r.status, 1);
  // One line for each failing picture, in whatever order they finished.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
  EXPECT_NE(r.err.find("velune-fx: cannot open missing.png"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("broken.png"), std::string::npos) << r.err;
  EXPECT_EQ(Listing(dir_ + "/out"), (std::vector<std::string>{"dim-fx.png", "in-fx.png"}));
  EXPECT_EQ(OutputRgba(dir_ + "/out/in-fx.png"), DefaultFlare());
  EXPECT_EQ(OutputRgba(dir_ + "/out/dim-fx.png"),
            Expected<FlareFilter>(dim, 8, FilterRect{0, 0, 8, 6}, kFlareDefaults, kBlack));

  // All good: exit 0; --format gives the outputs its extension.
  r = RunFx({"twincle", "in.png", "more/dim.png", "--out-dir", "out2", "--format", "png"}, dir_);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Listing(dir_ + "/out2"), (std::vector<std::string>{"dim.png", "in.png"}));
  EXPECT_EQ(OutputRgba(dir_ + "/out2/in.png"),
            Expected<TwincleFilter>(rgba_, 8, FilterRect{0, 0, 8, 6}, kTwincleDefaults, kBlack));

  // All failed: the folder the batch made goes again; one that was there stays.
  r = RunFx({"flare", "broken.png", "missing.png", "--out-dir", "none"}, dir_);
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(Exists(dir_ + "/none"));
  ASSERT_EQ(::mkdir((dir_ + "/empty").c_str(), 0755), 0);
  r = RunFx({"flare", "broken.png", "--out-dir", "empty"}, dir_);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Exists(dir_ + "/empty"));
}

TEST_F(FxTest, RawFramesGoThroughOneByOneAndAShortLastFrameIsAnError) {
  // Three frames, each a little different; then the same with a cut last one.
  std::string frames;
  std::vector<unsigned char> expected;
  for (int f = 0; f < 3; ++f) {
    std::vector<unsigned char> frame = rgba_;
    frame[0] = static_cast<unsigned char>(80 * f);  // pixel 0,0 lights up
    frame[3] = 255;
    frames.append(frame.begin(), frame.end());
    const std::vector<unsigned char> rendered =
        Expected<TwincleFilter>(frame, 8, FilterRect{0, 0, 8, 6}, TwincleSettings{3, 10, 1, 1}, kBlack);
    expected.insert(expected.end(), rendered.begin(), rendered.end());
  }
  WriteFile(dir_ + "/frames.rgba", frames);
  RunResult r = RunFx({"twincle", "--raw", "8x6", "--range", "3"}, dir_, RunSetup{dir_ + "/frames.rgba"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::string(expected.begin(), expected.end()));

  WriteFile(dir_ + "/cut.rgba", frames.substr(0, frames.size() - 5));
  r = RunFx({"twincle", "--raw", "8x6", "--range", "3"}, dir_, RunSetup{dir_ + "/cut.rgba"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("187 bytes into frame 3"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, std::string(expected.begin(), expected.begin() + 2 * 8 * 6 * 4));

  r = RunFx({"twincle", "--raw", "8x6"}, dir_);  // no frames at all
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
}

// A 16-bit grey ramp with a light in one corner: PNG and TIFF come back at
// 16 bits and grey, every sample as the core renders the picture at its
// depth (the pixels far from the light as they came in); JPEG and WebP
// hold 8 bits and say that they rounded it.
TEST_F(FxTest, SixteenBitPicturesKeepEveryBitAndEightBitFormatsSayTheyRound) {
  tools::Image ramp;
  ramp.width = 96;
  ramp.height = 64;
  ramp.colour = false;
  ramp.alpha = false;
  ramp.rgba16.resize(size_t{96} * 64 * 4);
  for (size_t i = 0; i < ramp.rgba16.size(); i += 4) {
    const size_t x = (i / 4) % 96, y = (i / 4) / 96;
    const auto v = static_cast<uint16_t>(x < 3 && y < 3 ? 65535 : (i / 4) * 7);
    ramp.rgba16[i] = ramp.rgba16[i + 1] = ramp.rgba16[i + 2] = v;
    ramp.rgba16[i + 3] = 65535;
  }
  ASSERT_TRUE(tools::FillEightBit(&ramp));
  std::vector<uint16_t> expected = ramp.rgba16;
  const ImageView view = PackedView(expected.data(), expected.data(), 96, 64, SampleType::kU16, PixelLayout::kRgba);
  RenderFilter(view, WholePicture(view), PhotoDefaults(FilterKind::kFlare));
  ASSERT_NE(expected, ramp.rgba16);
  RunSetup photo;
  photo.photoDefaults = true;
  for (const char* format : {"png", "tiff"}) {
    SCOPED_TRACE(format);
    const std::string in = dir_ + "/ramp." + format, out = dir_ + "/out." + format;
    tools::EncodeOptions options;
    ASSERT_TRUE(tools::FormatFromName(format, &options.format));
    std::FILE* file = std::fopen(in.c_str(), "wb");
    std::string error;
    ASSERT_TRUE(tools::WriteImage(ramp, options, file, &error)) << error;
    std::fclose(file);
    const RunResult run = RunFx({"flare", in, out}, dir_, photo);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const tools::Image back = Decode(ReadFile(out));
    EXPECT_FALSE(back.colour);
    EXPECT_FALSE(back.alpha);
    EXPECT_EQ(back.rgba16, expected);
    // The far corner keeps every level of the ramp.
    for (size_t i = size_t{96} * 48 * 4; i < expected.size(); ++i) {
      ASSERT_EQ(back.rgba16[i], ramp.rgba16[i]) << i;
    }
  }
  // Effect-only's transparency needs alpha: the far corner is transparent black.
  const RunResult effect = RunFx({"flare", dir_ + "/ramp.png", dir_ + "/e.png", "--effect-only"}, dir_, photo);
  ASSERT_EQ(effect.status, 0) << effect.err;
  const tools::Image light = Decode(ReadFile(dir_ + "/e.png"));
  EXPECT_TRUE(light.alpha);
  ASSERT_EQ(light.rgba16.size(), expected.size());
  EXPECT_EQ(light.rgba16.back(), 0);
  for (const char* name : {"out.jpg", "out.webp"}) {
    const RunResult run = RunFx({"flare", dir_ + "/ramp.png", dir_ + "/" + name}, dir_, photo);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find(std::string(name) + " holds 8 bits: the 16-bit picture was rounded\n"), std::string::npos)
        << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
}

TEST_F(FxTest, GreyAndRgbPicturesStayGreyAndRgb) {
  // Written by ImageMagick, whose PNG writer is not ours.
  const std::string convert = "cd '" + dir_ + "' && convert -size 3x2 xc:'gray(90)' -depth 8 -type Grayscale grey.png"
                              " && convert -size 2x1 xc:'rgb(10,20,30)' -depth 8 -type TrueColor rgb.png";
  ASSERT_EQ(std::system(convert.c_str()), 0);
  // A rectangle of no pixels leaves the picture as it came in.
  ASSERT_EQ(RunFx({"flare", "grey.png", "g.png", "--rect", "1,1,1,2"}, dir_).status, 0);
  std::vector<unsigned char> grey;
  for (int i = 0; i < 6; ++i) grey.insert(grey.end(), {90, 90, 90, 255});
  EXPECT_EQ(OutputRgba(dir_ + "/g.png"), grey);
  ASSERT_EQ(RunFx({"twincle", "rgb.png", "r.png", "--range", "-1"}, dir_).status, 0);
  EXPECT_EQ(OutputRgba(dir_ + "/r.png"), (std::vector<unsigned char>{10, 20, 30, 255, 10, 20, 30, 255}));
  // Written as they came: grey as grey, RGB as RGB, neither with alpha;
  // a coloured light needs colour.
  for (const char* name : {"g.png", "r.png", "g.tif"}) {
    if (std::string(name) == "g.tif") {
      ASSERT_EQ(RunFx({"flare", "grey.png", "g.tif"}, dir_).status, 0);
    }
    const tools::Image back = Decode(ReadFile(dir_ + "/" + name));
    EXPECT_EQ(back.colour, name[0] == 'r') << name;
    EXPECT_FALSE(back.alpha) << name;
  }
  const std::string bigger = "cd '" + dir_ + "' && convert -size 16x16 xc:'gray(200)' -depth 8 -type Grayscale big.png";
  ASSERT_EQ(std::system(bigger.c_str()), 0);
  ASSERT_EQ(RunFx({"flare", "big.png", "c.png", "--light-color", "tint", "--tint", "ff0000", "--threshold", "1"}, dir_).status,
            0);
  EXPECT_TRUE(Decode(ReadFile(dir_ + "/c.png")).colour);
}

TEST_F(FxTest, ListHelpAndVersionGoToStandardOutput) {
  const struct {
    const char* arg;
    const char* part;
  } cases[] = {{"--list", "twincle\tCamera|\xe6\x92\xae\xe5\xbd\xb1\xe5\x8a\xb9\xe6\x9e\x9c\tTwincle...|\xe5\x85\x89\xe6\x9d\xa1...\n"},
               {"--help", "A 16-bit PNG or TIFF is\nwritten at 16 bits"},
               {"--version", "velune-fx "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    const RunResult r = RunFx({c.arg}, dir_);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(c.part), std::string::npos) << r.out;
  }
}

TEST_F(FxTest, HelpOfTheToolAndOfEachFilterFitsEightyColumnsAndEndsWithExamples) {
  const struct {
    std::vector<std::string> args;
    const char* part;     // in the help
    const char* foreign;  // not in it (null: no such check)
  } cases[] = {
      {{"--help"}, "--pattern cross|sunny|snow|diagonal|N", nullptr},
      {{"help"}, "twincle only: ", nullptr},
      {{"help", "flare"}, "usage: velune-fx flare IN OUT", "--pattern"},
      {{"flare", "--help"}, "glow radius in pixels", "twincle"},
      {{"twincle", "in.png", "out.png", "-h"}, "usage: velune-fx twincle IN OUT", "flare"},
      {{"help", "twincle"}, "length of the streaks in pixels", "glow radius"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    const RunResult r = RunFx(c.args, dir_);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(c.part), std::string::npos) << r.out;
    if (c.foreign != nullptr) {
      EXPECT_EQ(r.out.find(c.foreign), std::string::npos) << r.out;
    }
    std::istringstream lines(r.out);
    std::string line;
    int examples = 0;
    bool inExamples = false;
    while (std::getline(lines, line)) {
      EXPECT_LE(line.size(), 80u) << line;
      if (line == "examples:") inExamples = true;
      else if (inExamples && line.find("velune-fx ") != std::string::npos && line.find(": ") == std::string::npos)
        ++examples;
    }
    EXPECT_EQ(examples, 3) << r.out;
    EXPECT_FALSE(Exists(dir_ + "/out.png"));
  }
}

}  // namespace
}  // namespace velune

