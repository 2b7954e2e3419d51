// Memory that runs out, for a program built with the address sanitizer. A limit of the address space
// (ulimit -v) cannot be put on such a program, which reserves terabytes for the sanitizer's own use, and
// the sanitizer's allocator ends the program where memory runs out instead of failing the request.
// Loaded before the sanitizer (LD_PRELOAD, with ASAN_OPTIONS=verify_asan_link_order=0), this library
// takes the program's operator new, the libraries' too, and fails a request as an allocator does where
// the system gives no more memory (std::bad_alloc, or nullptr for the nothrow forms) while the memory the
// program holds (what the sanitizer counts) and the request would exceed KV_HEAP_LIMIT_MB. Memory that
// is freed makes room again. In a program without the sanitizer it limits nothing.
#include <dlfcn.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace {

size_t LimitBytes() {
  static const size_t limit = [] {
    const char* text = std::getenv("KV_HEAP_LIMIT_MB");
    return text ? size_t(std::strtoull(text, nullptr, 10)) << 20 : size_t(0);
  }();
  return limit;
}

bool Refused(size_t size) {
  const size_t limit = LimitBytes();
  return limit > 0 && __sanitizer_get_current_allocated_bytes &&
         (size > limit || __sanitizer_get_current_allocated_bytes() > limit - size);
}

// The operator of that symbol further down the chain (the sanitizer's), found once into `found`.
template <typename Function>
Function Next(std::atomic<void*>& found, const char* symbol) {
  void* next = found.load(std::memory_order_acquire);
  if (!next) {
    next = ::dlsym(RTLD_NEXT, symbol);
    if (!next) std::abort();
    found.store(next, std::memory_order_release);
  }
  return reinterpret_cast<Function>(next);
}

std::atomic<void*> nextNew, nextNewArray, nextNewNothrow, nextNewArrayNothrow, nextNewAligned,
    nextNewArrayAligned;

}  // namespace

void* operator new(size_t size) {
  if (Refused(size)) throw std::bad_alloc();
  return Next<void* (*)(size_t)>(nextNew, "_Znwm")(size);
}

void* operator new[](size_t size) {
  if (Refused(size)) throw std::bad_alloc();
  return Next<void* (*)(size_t)>(nextNewArray, "_Znam")(size);
}

void* operator new(size_t size, const std::nothrow_t& tag) noexcept {
  if (Refused(size)) return nullptr;
  return Next<void* (*)(size_t, const std::nothrow_t&)>(nextNewNothrow, "_ZnwmRKSt9nothrow_t")(size, tag);
}

void* operator new[](size_t size, const std::nothrow_t& tag) noexcept {
  if (Refused(size)) return nullptr;
  return Next<void* (*)(size_t, const std::nothrow_t&)>(nextNewArrayNothrow, "_ZnamRKSt9nothrow_t")(size,
                                                                                                    tag);
}

void* operator new(size_t size, std::align_val_t alignment) {
  if (Refused(size)) throw std::bad_alloc();
  return Next<void* (*)(size_t, std::align_val_t)>(nextNewAligned, "_ZnwmSt11align_val_t")(size, alignment);
}

void* operator new[](size_t size, std::align_val_t alignment) {
  if (Refused(size)) throw std::bad_alloc();
  return Next<void* (*)(size_t, std::align_val_t)>(nextNewArrayAligned, "_ZnamSt11align_val_t")(size,
                                                                                                alignment);
}
