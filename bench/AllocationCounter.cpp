/*
 * Puts counting wrappers in front of glibc's allocator and keeps two process-wide totals. New
 * blocks pass through Counted and blocks about to go through Released. Both ask
 * malloc_usable_size, so a block takes off the same amount it added, whatever size was requested.
 */
#include "AllocationCounter.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>

extern "C" {
// glibc's own entry points; calling malloc from the wrappers below would recurse without end.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* pointer);
}

namespace {

std::atomic<std::uint64_t> allocations{0};
std::atomic<std::int64_t> liveBytes{0};

void* Counted(void* pointer) {
  if (pointer != nullptr) {
    // Relaxed order keeps each total exact across threads but orders no other memory.
    allocations.fetch_add(1, std::memory_order_relaxed);
    liveBytes.fetch_add(static_cast<std::int64_t>(malloc_usable_size(pointer)),
                        std::memory_order_relaxed);
  }
  return pointer;
}

// Must run before the block is freed, while its size can still be read.
void Released(void* pointer) {
  if (pointer != nullptr) {
    liveBytes.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(pointer)),
                        std::memory_order_relaxed);
  }
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) { return Counted(__libc_malloc(size)); }

void* calloc(std::size_t count, std::size_t size) { return Counted(__libc_calloc(count, size)); }

void* realloc(void* pointer, std::size_t size) {
  // Taken off first, since a successful realloc may free the old block. Success counts as one
  // allocation, even when the block stays in place.
  Released(pointer);
  void* moved = __libc_realloc(pointer, size);
  // Null for size 0 means the block was freed, so nothing is added back.
  if (moved == nullptr && size != 0) {
    liveBytes.fetch_add(static_cast<std::int64_t>(malloc_usable_size(pointer)),
                        std::memory_order_relaxed);  // the old block stays
    return nullptr;
  }
  return Counted(moved);
}

void free(void* pointer) {
  Released(pointer);
  __libc_free(pointer);
}

void* memalign(std::size_t alignment, std::size_t size) {
  return Counted(__libc_memalign(alignment, size));
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
  return Counted(__libc_memalign(alignment, size));
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  void* pointer = Counted(__libc_memalign(alignment, size));
  // The error is the return value, and the caller's pointer stays untouched.
  if (pointer == nullptr) return ENOMEM;
  *out = pointer;
  return 0;
}

}  // extern "C"

namespace allocation_counter {

std::uint64_t Count() { return allocations.load(std::memory_order_relaxed); }
std::int64_t LiveBytes() { return liveBytes.load(std::memory_order_relaxed); }

}  // namespace allocation_counter
