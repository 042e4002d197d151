// The one definition of stb's PNG decoder and encoder, for the PNG fixtures
// of the command-line tests.
#include <cstdlib>
#include <new>

namespace {

// The encoder grows its compressed output with realloc and, when that fails,
// goes on writing into the old block. Its allocations throw std::bad_alloc
// instead, which the tools report as a failed write (the encoder's blocks of
// that moment are not freed: the tool ends right after).
void* EncoderMalloc(size_t size) {
  void* block = std::malloc(size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void* EncoderRealloc(void* block, size_t size) {
  void* grown = std::realloc(block, size);
  if (grown == nullptr) throw std::bad_alloc();
  return grown;
}

}  // namespace

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#define STBIW_MALLOC(size) EncoderMalloc(size)
#define STBIW_REALLOC(block, size) EncoderRealloc(block, size)
#define STBIW_FREE(block) std::free(block)
#include <stb_image.h>
#include <stb_image_write.h>
