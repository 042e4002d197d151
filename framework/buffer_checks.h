// Checks a fast renderer makes on the buffers of a run before it takes any
// memory: whether source and destination share bytes, and whether an element
// count fits the address space.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/render_frame.h"

namespace velune {

// True when the rectangle's rows in the source and destination buffers share
// any byte; the fast renderers then leave the run to the plain ones, which
// define what happens when light is read where it is written.
bool BuffersOverlap(const RenderTarget& target);

// The element count a x b for a buffer of elements of the given size; throws
// std::bad_alloc when it would not fit the address space (on the 32-bit build
// a rectangle's pixel count alone can exceed it).
size_t BufferCount(uint64_t a, uint64_t b, size_t elementSize);

}  // namespace velune
