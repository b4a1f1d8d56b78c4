// Replaces every form of the global allocation functions with ones that count, for the one program it is
// linked into (a test or a benchmark of heap allocations). Memory comes from malloc and goes back to free.
#include "allocation/CountingAllocator.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {
// Routes the operator new forms through countedAllocation, which adds one to a shared counter and
// then takes the memory; the throwing forms go by way of countedOrThrow. The delete forms hand the
// pointer to free and count nothing, so the counter only rises. A caller reads heapAllocations
// before and after a piece of work and takes the difference.
std::atomic<std::uint64_t> counted{0};

void* countedAllocation(std::size_t size, std::size_t alignment) noexcept {
    // Counted before the attempt, so a request that fails counts too. Relaxed order is enough: the
    // number guards no other data.
    counted.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which countedOrThrow would take for a lack of memory.
    if (size == 0) size = 1;
    if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
    void* p = nullptr;
    // posix_memalign reports failure by its return value. Its memory may go to free like malloc's,
    // so the delete forms need not know which call supplied it.
    return ::posix_memalign(&p, alignment, size) == 0 ? p : nullptr;
}

void* countedOrThrow(std::size_t size, std::size_t alignment) {
    if (void* p = countedAllocation(size, alignment)) return p;
    throw std::bad_alloc();
}

constexpr std::size_t plain = alignof(std::max_align_t);
} // namespace

void* operator new(std::size_t n) {
    return countedOrThrow(n, plain);
}
void* operator new[](std::size_t n) {
    return countedOrThrow(n, plain);
}
void* operator new(std::size_t n, std::align_val_t a) {
    return countedOrThrow(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a) {
    return countedOrThrow(n, static_cast<std::size_t>(a));
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return countedAllocation(n, plain);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return countedAllocation(n, plain);
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return countedAllocation(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return countedAllocation(n, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
// The size and alignment passed to delete go unused, because free needs only the pointer.
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(p);
}

std::uint64_t heapAllocations() {
    return counted.load(std::memory_order_relaxed);
}
