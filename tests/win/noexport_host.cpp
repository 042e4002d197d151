// A host executable without PBF_QueryClientInfo: the filters must fall back
// to their fixed drawing colour. Started by velune_host_test.
#include <cstdint>
#include <cstring>

#include "tests/win/child_render.h"

namespace {
void NoHostColor(uint32_t) {}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], velune::test::kRenderChildFlag) != 0) return velune::test::kChildFailed;
  return velune::test::RunRenderChild(argc, argv, &NoHostColor);
}
