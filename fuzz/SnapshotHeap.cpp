// The snapshot heap: size classes with free lists and a quarantine, a header before each block, all of its
// bookkeeping inside its own region so that an image of the region is an image of the heap; the global
// operator new and delete that use it; the wrapped static-initialisation guards.
#include "SnapshotHeap.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>
#include <string>

#include <sys/mman.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTRUNE_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KESTRUNE_ASAN 1
#endif

#if KESTRUNE_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#define KESTRUNE_POISON(p, n) __asan_poison_memory_region((p), (n))
#define KESTRUNE_UNPOISON(p, n) __asan_unpoison_memory_region((p), (n))
#else
#define KESTRUNE_POISON(p, n) ((void)(p), (void)(n))
#define KESTRUNE_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

// The heap's own reading and writing of headers and free lists, which are poisoned for everyone else.
#define KESTRUNE_HEAP_CODE __attribute__((no_sanitize_address))

namespace kestrune::fuzz {

namespace {

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "snapshot heap: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

// Size classes: multiples of 16 bytes up to 4 KiB, then powers of two.
constexpr std::uint32_t smallClasses = 256;
constexpr std::uint32_t classCount = smallClasses + 40;
constexpr std::size_t alignment = 16;
constexpr std::size_t quarantineSlots = 1024;

std::uint32_t classOf(std::size_t n) {
    if (n == 0) n = 1;
    if (n <= smallClasses * alignment) return static_cast<std::uint32_t>((n + alignment - 1) / alignment);
    std::uint32_t c = smallClasses + 1;
    for (std::size_t size = 2 * smallClasses * alignment; size < n; size *= 2)
        ++c;
    return c;
}
std::size_t classSize(std::uint32_t c) {
    if (c <= smallClasses) return std::size_t{c} * alignment;
    return (smallClasses * alignment) << (c - smallClasses);
}

constexpr std::uint32_t inUse = 0x5a11c0de, released = 0xf4eef4ee;

struct Header {
    std::uint32_t cls;
    std::uint32_t state;
    std::uint64_t requested;
};
static_assert(sizeof(Header) == alignment);

// At the start of the region. Offsets count from the region's start; 0 is none.
struct Meta {
    std::uint64_t top;
    std::uint64_t freeHead[classCount + 1];
    std::uint64_t quarantine[quarantineSlots];
    std::uint64_t quarantineFirst, quarantineCount;
};
constexpr std::size_t firstBlock = (sizeof(Meta) + 63) / 64 * 64;

// Every heap, for operator delete to find the owner of a pointer.
constexpr int maxHeaps = 8;
SnapshotHeap* heaps[maxHeaps];
int heapCount = 0;

thread_local SnapshotHeap* current = nullptr;

// The heaps of the static initialisations under way on this thread, innermost last.
constexpr int maxNestedStatics = 32;
thread_local SnapshotHeap* beforeStatic[maxNestedStatics];
thread_local int nestedStatics = 0;

} // namespace

SnapshotHeap::SnapshotHeap(std::size_t reserveBytes) : reserve_(reserveBytes) {
    if (heapCount == maxHeaps) broken("too many heaps");
    void* p =
        ::mmap(nullptr, reserve_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) broken("no address space for the region");
    base_ = static_cast<unsigned char*>(p);
    heaps[heapCount++] = this;
#if KESTRUNE_ASAN
    // Pointers to the ordinary heap that only the region holds are not leaks.
    __lsan_register_root_region(base_, reserve_);
#endif
    clear();
}

KESTRUNE_HEAP_CODE void SnapshotHeap::clear() {
    auto* meta = reinterpret_cast<Meta*>(base_);
    // A new region is all zeros, and all of it is poisoned once.
    const std::size_t top = meta->top ? meta->top : reserve_;
    KESTRUNE_UNPOISON(base_, sizeof(Meta));
    std::memset(static_cast<void*>(meta), 0, sizeof(Meta));
    meta->top = firstBlock;
    KESTRUNE_POISON(base_, top);
}

KESTRUNE_HEAP_CODE std::size_t SnapshotHeap::used() const {
    return reinterpret_cast<const Meta*>(base_)->top;
}

bool SnapshotHeap::owns(const void* p) const {
    const auto* b = static_cast<const unsigned char*>(p);
    return b >= base_ && b < base_ + reserve_;
}

KESTRUNE_HEAP_CODE void* SnapshotHeap::allocate(std::size_t bytes, std::size_t align) {
    if (align > alignment)
        broken("an allocation aligned to more than 16 bytes, which this heap does not make");
    if (bytes > (std::size_t{1} << 40)) throw std::bad_alloc();
    auto* meta = reinterpret_cast<Meta*>(base_);
    const std::uint32_t c = classOf(bytes);
    const std::size_t size = classSize(c);
    std::uint64_t at = meta->freeHead[c];
    if (at) {
        meta->freeHead[c] = *reinterpret_cast<std::uint64_t*>(base_ + at + sizeof(Header));
    } else {
        at = meta->top;
        if (at + sizeof(Header) + size > reserve_) broken("the region is full");
        meta->top = at + sizeof(Header) + size;
    }
    auto* h = reinterpret_cast<Header*>(base_ + at);
    h->cls = c;
    h->state = inUse;
    h->requested = bytes;
    unsigned char* payload = base_ + at + sizeof(Header);
    KESTRUNE_UNPOISON(payload, bytes);
    return payload;
}

KESTRUNE_HEAP_CODE void SnapshotHeap::release(void* p) {
    auto* meta = reinterpret_cast<Meta*>(base_);
    auto* payload = static_cast<unsigned char*>(p);
    const std::uint64_t at = static_cast<std::uint64_t>(payload - base_) - sizeof(Header);
    auto* h = reinterpret_cast<Header*>(base_ + at);
    if (at < firstBlock || at >= meta->top || (at - firstBlock) % alignment != 0 || h->cls == 0 ||
        h->cls > classCount)
        broken("operator delete of a pointer that no block of the heap starts at");
    if (h->state != inUse) broken("a block freed twice");
    h->state = released;
    KESTRUNE_POISON(payload, classSize(h->cls));
    // The oldest block of a full quarantine goes back to its free list.
    if (meta->quarantineCount == quarantineSlots) {
        const std::uint64_t old = meta->quarantine[meta->quarantineFirst];
        meta->quarantineFirst = (meta->quarantineFirst + 1) % quarantineSlots;
        --meta->quarantineCount;
        const std::uint32_t c = reinterpret_cast<Header*>(base_ + old)->cls;
        *reinterpret_cast<std::uint64_t*>(base_ + old + sizeof(Header)) = meta->freeHead[c];
        meta->freeHead[c] = old;
    }
    meta->quarantine[(meta->quarantineFirst + meta->quarantineCount) % quarantineSlots] = at;
    ++meta->quarantineCount;
}

#if KESTRUNE_ASAN
// The sanitizer's shadow byte of an address of the region.
unsigned char* shadowOf(const void* p) {
    static std::size_t scale = 0, offset = 0;
    if (!offset) __asan_get_shadow_mapping(&scale, &offset);
    return reinterpret_cast<unsigned char*>((reinterpret_cast<std::uintptr_t>(p) >> scale) + offset);
}
std::size_t shadowBytes(std::size_t n) {
    std::size_t scale = 0, offset = 0;
    __asan_get_shadow_mapping(&scale, &offset);
    return n >> scale;
}
// Copies to or from shadow memory, which neither memcpy's interceptor nor instrumented code may touch.
// Both ends are 8-byte aligned (a page's shadow, a vector's data); the loop is volatile so that it stays a
// loop.
KESTRUNE_HEAP_CODE void copyShadow(unsigned char* to, const unsigned char* from, std::size_t n) {
    volatile std::uint64_t* t = reinterpret_cast<std::uint64_t*>(to);
    const volatile std::uint64_t* f = reinterpret_cast<const std::uint64_t*>(from);
    const std::size_t words = n / 8;
    for (std::size_t i = 0; i < words; ++i)
        t[i] = f[i];
    volatile unsigned char* tb = to;
    const volatile unsigned char* fb = from;
    for (std::size_t i = words * 8; i < n; ++i)
        tb[i] = fb[i];
}
#endif

KESTRUNE_HEAP_CODE SnapshotHeap::Image SnapshotHeap::save() const {
    const std::size_t top = used();
    Image image;
    image.bytes.resize(top);
#if KESTRUNE_ASAN
    // Blocks are a multiple of 16 bytes long, and the region starts on a page: whole shadow bytes.
    image.shadow.resize(shadowBytes(top));
    copyShadow(image.shadow.data(), shadowOf(base_), image.shadow.size());
    KESTRUNE_UNPOISON(base_, top);
#endif
    std::memcpy(image.bytes.data(), base_, top);
#if KESTRUNE_ASAN
    copyShadow(shadowOf(base_), image.shadow.data(), image.shadow.size());
#endif
    return image;
}

KESTRUNE_HEAP_CODE void SnapshotHeap::restore(const Image& image) {
    const std::size_t top = used(), size = image.bytes.size();
    if (size < firstBlock || size > reserve_) broken("an image of another heap");
    KESTRUNE_UNPOISON(base_, size > top ? size : top);
    std::memcpy(base_, image.bytes.data(), size);
#if KESTRUNE_ASAN
    copyShadow(shadowOf(base_), image.shadow.data(), image.shadow.size());
#endif
    if (top > size) KESTRUNE_POISON(base_ + size, top - size);
}

HeapScope::HeapScope(SnapshotHeap* heap) : before_(current) {
    current = heap;
}

HeapScope::~HeapScope() {
    current = before_;
}

void warmUpLibrary() {
    HeapScope ordinary(nullptr);
    std::ostringstream out;
    out << 1.5 << ' ' << 2 << ' ' << true << ' ' << 3u << ' ' << 4L << ' ' << 5.0f;
    std::istringstream in(out.str());
    double d = 0;
    int i = 0;
    in >> d >> i;
    std::wostringstream wide;
    wide << 1.5 << 2;
}

} // namespace kestrune::fuzz

namespace {

using kestrune::fuzz::SnapshotHeap;

SnapshotHeap* owner(const void* p) {
    for (int i = 0; i < kestrune::fuzz::heapCount; ++i)
        if (kestrune::fuzz::heaps[i]->owns(p)) return kestrune::fuzz::heaps[i];
    return nullptr;
}

void* allocate(std::size_t n, std::size_t align, bool nothrow) {
    using kestrune::fuzz::current;
    if (current) {
        if (!nothrow) return current->allocate(n, align);
        try {
            return current->allocate(n, align);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    void* p = nullptr;
    if (align <= alignof(std::max_align_t))
        p = std::malloc(n ? n : 1);
    else if (::posix_memalign(&p, align, n ? n : 1) != 0)
        p = nullptr;
    if (!p && !nothrow) throw std::bad_alloc();
    return p;
}

void release(void* p) {
    if (!p) return;
    if (SnapshotHeap* h = owner(p))
        h->release(p);
    else
        std::free(p);
}

} // namespace

// The replaceable allocation functions of the whole program.
void* operator new(std::size_t n) {
    return allocate(n, alignof(std::max_align_t), false);
}
void* operator new[](std::size_t n) {
    return allocate(n, alignof(std::max_align_t), false);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return allocate(n, alignof(std::max_align_t), true);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return allocate(n, alignof(std::max_align_t), true);
}
void* operator new(std::size_t n, std::align_val_t a) {
    return allocate(n, static_cast<std::size_t>(a), false);
}
void* operator new[](std::size_t n, std::align_val_t a) {
    return allocate(n, static_cast<std::size_t>(a), false);
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(n, static_cast<std::size_t>(a), true);
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(n, static_cast<std::size_t>(a), true);
}
void operator delete(void* p) noexcept {
    release(p);
}
void operator delete[](void* p) noexcept {
    release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    release(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    release(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    release(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    release(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    release(p);
}

// A function-local static is initialised from the ordinary heap: it outlives every restore.
extern "C" int __real___cxa_guard_acquire(std::int64_t* guard);
extern "C" void __real___cxa_guard_release(std::int64_t* guard);
extern "C" void __real___cxa_guard_abort(std::int64_t* guard);

extern "C" int __wrap___cxa_guard_acquire(std::int64_t* guard) {
    using namespace kestrune::fuzz;
    const int initialise = __real___cxa_guard_acquire(guard);
    if (initialise) {
        if (nestedStatics == maxNestedStatics) broken("static initialisations nested too deep");
        beforeStatic[nestedStatics++] = current;
        current = nullptr;
    }
    return initialise;
}

extern "C" void __wrap___cxa_guard_release(std::int64_t* guard) {
    using namespace kestrune::fuzz;
    if (nestedStatics > 0) current = beforeStatic[--nestedStatics];
    __real___cxa_guard_release(guard);
}

extern "C" void __wrap___cxa_guard_abort(std::int64_t* guard) {
    using namespace kestrune::fuzz;
    if (nestedStatics > 0) current = beforeStatic[--nestedStatics];
    __real___cxa_guard_abort(guard);
}
