// The work of a host process started by velune_host_test: load the plug-in,
// render a few probes with both filters and report, in the exit code, which
// probes glowed.
#pragma once

#include <cstdint>

namespace velune::test {

// How a child process sets the colour that its PBF_QueryClientInfo hands out
// (a no-op in a host without that export). Colours are 0xRRGGBB.
using SetHostColorFn = void (*)(uint32_t rgb);

// argv: PROGRAM --render-child DLL LOADCOLOR LATERCOLOR PROBE0 PROBE1, colours
// as RRGGBB hex. The host colour is LOADCOLOR while the DLL loads and
// LATERCOLOR afterwards. Each probe is one opaque pixel of that colour in the
// middle of an opaque black 9x9 image, run through PBF_Execute of filter 0
// and filter 1 with the settings the DLL finds. The result has bit
// 2 * filter + probe set when light reached any other pixel; kChildFailed
// and up when the child could not do its work.
int RunRenderChild(int argc, char** argv, SetHostColorFn setHostColor);

constexpr char kRenderChildFlag[] = "--render-child";
constexpr int kChildFailed = 100;

}  // namespace velune::test
