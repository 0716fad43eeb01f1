#pragma once

#include <cstddef>
#include <cstdint>

// Counts the heap allocations of the whole process, by interposing malloc
// and its family: operator new and the JSON library's own string copies
// both end up there. Link AllocationCounter.cpp into an executable to use it
// (not with a sanitizer, which interposes malloc itself).
namespace allocation_counter {

// Allocations made so far (malloc, calloc, realloc, aligned forms).
std::uint64_t Count();
// Bytes allocated and not yet freed (as the allocator sized the blocks).
std::int64_t LiveBytes();

}  // namespace allocation_counter
