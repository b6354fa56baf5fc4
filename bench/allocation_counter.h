// Bytes held in the allocator, counted as they are handed out and given
// back, cheaply enough to read every millisecond: the program replaces
// malloc and its relatives (glibc only) with wrappers that add each block's
// usable size to a counter of the calling thread. Walking the allocator's
// own lists (mallinfo2) takes milliseconds once a flood has fragmented them.
#pragma once

#include <cstdint>

namespace flood {

// Bytes in blocks handed out and not yet freed, over every thread, blocks
// allocated before the program's first thread included; 0 where the
// allocator is not counted (not glibc).
int64_t CountedBytes();

}  // namespace flood
