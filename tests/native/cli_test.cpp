// velune-fx as a user runs it: every bad command line or input gets exit
// status 1 or 2, one line on standard error and no new or changed output
// file; a good run writes what the filter renders, with the pixels outside
// the rectangle as they came in.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <stb_image_write.h>

#include "filters/flare/flare_filter.h"
#include "filters/twincle/twincle_filter.h"
#include "framework/filter_base.h"
#include "tests/native/temp_files.h"
#include "tools/common/image_io.h"

#ifdef VELUNE_FX_PATH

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

// Runs velune-fx with args in dir; standard output and error are collected
// in files outside dir, so that dir holds only what the tool leaves there.
RunResult RunFx(const std::vector<std::string>& args, const std::string& dir) {
  const std::string errPath = dir + ".stderr";
  const std::string outPath = dir + ".stdout";
  const pid_t pid = fork();
  if (pid == 0) {
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err < 0 || out < 0 || ::chdir(dir.c_str()) != 0) _exit(120);
    ::dup2(err, 2);
    ::dup2(out, 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(VELUNE_FX_PATH));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(VELUNE_FX_PATH, argv.data());
    _exit(121);
  }
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  const int status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return RunResult{status, TakeFile(errPath), TakeFile(outPath)};
}

using testing::ReadFile;
using testing::WriteFile;

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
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

void AppendPng(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

// A PNG of width x height with comp channels (1 grey, 3 RGB, 4 RGBA).
std::string MakePng(int width, int height, int comp, const std::vector<unsigned char>& data) {
  std::string png;
  stbi_write_png_to_func(&AppendPng, &png, width, height, comp, data.data(), width * comp);
  return png;
}

// The header of a PNG that claims width x height pixels and holds no data.
std::string PngHeaderOnly(uint32_t width, uint32_t height) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  const unsigned char ihdr[] = {0,
                                0,
                                0,
                                13,
                                'I',
                                'H',
                                'D',
                                'R',
                                static_cast<unsigned char>(width >> 24),
                                static_cast<unsigned char>(width >> 16),
                                static_cast<unsigned char>(width >> 8),
                                static_cast<unsigned char>(width),
                                static_cast<unsigned char>(height >> 24),
                                static_cast<unsigned char>(height >> 16),
                                static_cast<unsigned char>(height >> 8),
                                static_cast<unsigned char>(height),
                                8,
                                6,
                                0,
                                0,
                                0,
                                0,
                                0,
                                0,
                                0};
  png.append(reinterpret_cast<const char*>(ihdr), sizeof ihdr);
  return png;
}

class FxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::MakeTempDir("velune-cli-");
    ASSERT_FALSE(dir_.empty());
    // An 8 x 6 RGBA picture with a few lights on black.
    std::vector<unsigned char> rgba(8 * 6 * 4, 0);
    for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
    auto set = [&](int x, int y, unsigned char r, unsigned char g, unsigned char b, unsigned char a) {
      unsigned char* p = &rgba[static_cast<size_t>((y * 8 + x) * 4)];
      p[0] = r;
      p[1] = g;
      p[2] = b;
      p[3] = a;
    };
    set(2, 2, 255, 255, 255, 255);
    set(5, 3, 255, 40, 10, 255);
    set(6, 1, 30, 200, 120, 128);
    set(1, 4, 255, 200, 120, 0);
    WriteFile(dir_ + "/in.png", MakePng(8, 6, 4, rgba));
  }
  void TearDown() override {
    ASSERT_EQ(testing::RemoveTree(dir_), 0);
  }

  std::string dir_;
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
      {"colour with #", {"flare", "in.png", "OUT", "--draw-color", "#FFC878"}, 2, "--draw-color"},
      {"bad pattern", {"twincle", "in.png", "OUT", "--pattern", "star"}, 2, "--pattern"},
      {"pattern for flare", {"flare", "in.png", "OUT", "--pattern", "snow"}, 2, "twincle only"},
      {"rect with three parts", {"flare", "in.png", "OUT", "--rect", "0,0,4"}, 2, "--rect"},
      {"rect with five parts", {"flare", "in.png", "OUT", "--rect", "0,0,4,4,4"}, 2, "--rect"},
      {"rect with a bad part", {"flare", "in.png", "OUT", "--rect", "0,,4,4"}, 2, "--rect"},
      {"rect past the right edge", {"flare", "in.png", "OUT", "--rect", "0,0,9,6"}, 2, "not inside the 8x6"},
      {"rect past the bottom", {"twincle", "in.png", "OUT", "--rect", "0,0,8,7"}, 2, "not inside"},
      {"rect left of the picture", {"flare", "in.png", "OUT", "--rect", "-1,0,4,4"}, 2, "not inside"},
      {"rect turned over", {"flare", "in.png", "OUT", "--rect", "5,0,2,6"}, 2, "not inside"},
      {"one file only", {"flare", "in.png"}, 2, "expected IN.png and OUT.png"},
      {"three files", {"flare", "in.png", "OUT", "more.png"}, 2, "unexpected argument 'more.png'"},
      {"missing input", {"flare", "missing.png", "OUT"}, 1, "cannot open missing.png"},
      {"input is a directory", {"twincle", "adir.png", "OUT"}, 1, "adir.png"},
      {"input is not a PNG", {"flare", "text.png", "OUT"}, 1, "text.png is not a PNG file"},
      {"input cut short", {"twincle", "cut.png", "OUT"}, 1, "cannot decode cut.png"},
      {"input too large", {"flare", "huge.png", "OUT"}, 1, "too large: 20000x20000"},
      {"input too wide", {"flare", "wide.png", "OUT"}, 1, "too large: 536870912x1"},
      {"input one row too large", {"flare", "big.png", "OUT"}, 1, "too large: 16384x16385"},
      {"missing settings file", {"flare", "in.png", "OUT", "--settings", "none.ini"}, 1, "none.ini"},
      {"output in a missing directory", {"flare", "in.png", "nodir/out.png"}, 1, "nodir"},
      {"output is a directory", {"flare", "in.png", "adir.png"}, 1, "cannot write adir.png"},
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
      if (outputExists) EXPECT_EQ(ReadFile(out), "earlier output");
      else EXPECT_FALSE(Exists(out));
      EXPECT_EQ(Listing(dir_), before);
      EXPECT_EQ(Listing(dir_ + "/adir.png"), std::vector<std::string>{});
    }
  }
}

// What the filters render in-process from the same picture, as RGBA bytes.
template <typename Filter, typename Settings>
std::vector<unsigned char> Expected(const tools::Image& input, const FilterRect& rect, const Settings& settings,
                                    const DrawColor& colour) {
  std::vector<Pixel32> destination = input.pixels;
  SetNativeHostDrawColor(&colour);
  Filter filter;
  ExecuteParams params{};
  params.source = input.pixels.data();
  params.destination = destination.data();
  params.rect = &rect;
  params.pitch = input.width;
  filter.Render(&params, settings);
  std::vector<unsigned char> rgba;
  for (const Pixel32& p : destination) rgba.insert(rgba.end(), {p.r, p.g, p.b, p.a});
  return rgba;
}

std::vector<unsigned char> OutputRgba(const std::string& path) {
  tools::Image image;
  std::string error;
  EXPECT_TRUE(tools::ReadPng(path, &image, &error)) << error;
  std::vector<unsigned char> rgba;
  for (const Pixel32& p : image.pixels) rgba.insert(rgba.end(), {p.r, p.g, p.b, p.a});
  return rgba;
}

TEST_F(FxTest, WritesWhatTheFilterRendersAndKeepsThePixelsOutsideTheRectangle) {
  tools::Image input;
  std::string error;
  ASSERT_TRUE(tools::ReadPng(dir_ + "/in.png", &input, &error)) << error;
  const DrawColor lamp{{120, 200, 255, 0}};
  const DrawColor black{{0, 0, 0, 0}};

  RunResult r = RunFx({"twincle", "in.png", "t.png", "--range", "3", "--pattern", "cross", "--rect", "1,1,7,5"},
                      dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");  // standard error is no terminal: no progress bar
  const std::vector<unsigned char> twincle = OutputRgba(dir_ + "/t.png");
  EXPECT_EQ(twincle, (Expected<TwincleFilter>(input, FilterRect{1, 1, 7, 5}, TwincleSettings{3, 10, 1, 0}, black)));
  // Row 0 lies outside the rectangle: byte for byte the input.
  std::vector<unsigned char> inputRgba;
  for (const Pixel32& p : input.pixels) inputRgba.insert(inputRgba.end(), {p.r, p.g, p.b, p.a});
  EXPECT_TRUE(std::equal(inputRgba.begin(), inputRgba.begin() + 8 * 4, twincle.begin()));

  r = RunFx({"flare", "in.png", "f.png", "--range=2", "--value=30", "--source", "draw", "--draw-color", "ffc878"},
            dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(OutputRgba(dir_ + "/f.png"),
            (Expected<FlareFilter>(input, FilterRect{0, 0, 8, 6}, FlareSettings{2, 30, 0}, lamp)));

  // The settings file gives what the command line leaves open.
  WriteFile(dir_ + "/Filters.ini", "[vl_light]\nRange=4\nValue=3\n[vl_twincle]\nRange=2\nValue=7\nHoko=2\n");
  r = RunFx({"twincle", "in.png", "s.png", "--settings", "Filters.ini", "--value", "20", "--replace", "5"}, dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(OutputRgba(dir_ + "/s.png"),
            (Expected<TwincleFilter>(input, FilterRect{0, 0, 8, 6}, TwincleSettings{2, 20, 5, 2}, black)));
  r = RunFx({"flare", "in.png", "s.png", "--settings", "Filters.ini"}, dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(OutputRgba(dir_ + "/s.png"),
            (Expected<FlareFilter>(input, FilterRect{0, 0, 8, 6}, FlareSettings{4, 3, 1}, black)));
}

TEST_F(FxTest, GreyAndRgbPicturesBecomeOpaque) {
  WriteFile(dir_ + "/grey.png", MakePng(3, 2, 1, {0, 90, 255, 0, 10, 0}));
  WriteFile(dir_ + "/rgb.png", MakePng(2, 1, 3, {10, 20, 30, 0, 0, 0}));
  // A rectangle of no pixels leaves the picture as it came in.
  ASSERT_EQ(RunFx({"flare", "grey.png", "g.png", "--rect", "1,1,1,2"}, dir_).status, 0);
  EXPECT_EQ(OutputRgba(dir_ + "/g.png"), (std::vector<unsigned char>{0,  0,  0,  255, 90, 90, 90, 255, 255, 255, 255,
                                                                      255, 0, 0, 0,  255, 10, 10, 10, 255, 0,  0,
                                                                      0,   255}));
  ASSERT_EQ(RunFx({"twincle", "rgb.png", "r.png", "--range", "-1"}, dir_).status, 0);
  EXPECT_EQ(OutputRgba(dir_ + "/r.png"), (std::vector<unsigned char>{10, 20, 30, 255, 0, 0, 0, 255}));
}

TEST_F(FxTest, ListHelpAndVersionGoToStandardOutput) {
  const struct {
    const char* arg;
    const char* part;
  } cases[] = {{"--list", "twincle\tCamera|\xe6\x92\xae\xe5\xbd\xb1\xe5\x8a\xb9\xe6\x9e\x9c\tTwincle...|\xe5\x85\x89\xe6\x9d\xa1...\n"},
               {"--help", "usage: velune-fx flare|twincle"},
               {"--version", "velune-fx "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    const RunResult r = RunFx({c.arg}, dir_);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(c.part), std::string::npos) << r.out;
  }
}

}  // namespace
}  // namespace velune

#endif  // VELUNE_FX_PATH
