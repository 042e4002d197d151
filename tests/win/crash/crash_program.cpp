// A Windows program that crashes on purpose, for the test of the Wine wrapper:
//
//   velune_crash_program none|null-write|illegal-instruction
//
// "none" returns 0 at once; the others raise an exception that nothing
// handles, which is where Wine would start its debugger.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: velune_crash_program none|null-write|illegal-instruction\n");
    return 2;
  }
  if (std::strcmp(argv[1], "none") == 0) return 0;
  if (std::strcmp(argv[1], "null-write") == 0) {
    // Volatile both ways, so that the compiler keeps the store.
    volatile int* volatile target = nullptr;
    *target = 1;
  } else if (std::strcmp(argv[1], "illegal-instruction") == 0) {
    __builtin_trap();
  }
  std::fprintf(stderr, "velune_crash_program: unknown kind %s\n", argv[1]);
  return 2;
}
