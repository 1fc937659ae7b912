// SPDX-License-Identifier: MIT
#include "failing_allocator_posix.hpp"

#include <cerrno>
#include <cstdlib>
#include <new>

extern "C" {
// AddressSanitizer's allocator, present only in the sanitized build. (Were
// it present under other names, memory from the C library would reach
// AddressSanitizer's free and the program would stop at once.)
void* __interceptor_malloc(std::size_t size) __attribute__((weak));
void* __interceptor_calloc(std::size_t count, std::size_t size) __attribute__((weak));
void* __interceptor_realloc(void* p, std::size_t size) __attribute__((weak));
// The C library's allocator under its own names.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
}

namespace {

// What fails on a thread that armed failures: every allocation of at least
// `fail_from` bytes, and the allocation `countdown` calls on (none when
// negative). `failures` counts the refusals.
thread_local bool armed = false;
thread_local std::size_t fail_from = SIZE_MAX;
thread_local long countdown = -1;
thread_local std::size_t failures = 0;

bool refuse(std::size_t size) {
  if (!armed) return false;
  bool fail = size >= fail_from;
  if (countdown >= 0 && countdown-- == 0) fail = true;
  if (fail) ++failures;
  return fail;
}

}  // namespace

extern "C" void* malloc(std::size_t size) {
  if (refuse(size)) return nullptr;
  return __interceptor_malloc != nullptr ? __interceptor_malloc(size) : __libc_malloc(size);
}

extern "C" void* calloc(std::size_t count, std::size_t size) {
  if (refuse(size != 0 && count > SIZE_MAX / size ? SIZE_MAX : count * size)) return nullptr;
  return __interceptor_calloc != nullptr ? __interceptor_calloc(count, size) : __libc_calloc(count, size);
}

extern "C" void* realloc(void* p, std::size_t size) {
  if (refuse(size)) return nullptr;
  return __interceptor_realloc != nullptr ? __interceptor_realloc(p, size) : __libc_realloc(p, size);
}

extern "C" void* reallocarray(void* p, std::size_t count, std::size_t size) {
  if (size != 0 && count > SIZE_MAX / size) {
    errno = ENOMEM;
    return nullptr;
  }
  return realloc(p, count * size);
}

void* operator new(std::size_t size) {
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace veskador::testing {

failing_allocations::failing_allocations(std::size_t from_size, long after) {
  fail_from = from_size;
  countdown = after;
  failures = 0;
  armed = true;
}

failing_allocations::~failing_allocations() { disarm(); }

std::size_t failing_allocations::disarm() {
  armed = false;
  fail_from = SIZE_MAX;
  countdown = -1;
  return failures;
}

}  // namespace veskador::testing
