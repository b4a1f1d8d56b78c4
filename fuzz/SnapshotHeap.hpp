// A heap whose whole contents are saved and put back: a fuzz target builds what every input starts from
// (games brought to a prepared state, a server with its players) in it once, saves it, and puts the saved
// bytes back before each input instead of building it all again.
//
// While a heap is the current one of a thread (HeapScope), every operator new of that thread takes its
// memory from the heap's own region, which stays at one address for the life of the process; operator
// delete gives memory back to the heap it came from, whichever is current. Putting an image back makes
// every object in the region exactly what it was when the image was saved, pointers among them included,
// and forgets whatever was allocated since. So what the objects in the heap refer to must be in the heap
// too, or never change while an input runs; and nothing outside the heap may keep a pointer into it across
// a restore. Two things of the program break that on their own, and are taken care of here: a
// function-local static initialised while a heap is current (its initialisation allocates from the
// ordinary heap: the program links with --wrap=__cxa_guard_acquire, __cxa_guard_release and
// __cxa_guard_abort), and the caches the C++ library adds to the global locale the first time a stream
// formats or reads a number (filled once before any heap is made current, by warmUpLibrary()).
//
// Under AddressSanitizer the heap poisons what may not be touched, as the sanitizer's own heap does: each
// block's header, the rest of its size class past the bytes asked for, the region past the last block, and
// freed blocks, which wait in a quarantine of the last 1024 before they are reused. Overflows and uses after
// free of the objects in it are found as before, reported as uses after poison (without the stacks of the
// block's allocation and release, which the sanitizer only keeps for its own heap). An image keeps the
// sanitizer's shadow of the region beside its bytes, and putting it back puts that back too. Memory the
// objects in the heap lose is forgotten at the next restore rather than reported as a leak.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrune::fuzz {

class SnapshotHeap {
  public:
    // The contents of a heap as saved.
    struct Image {
        std::vector<unsigned char> bytes;
        std::vector<unsigned char> shadow; // under AddressSanitizer, the poisoning of those bytes
    };

    // Reserves `reserveBytes` of address space (memory is only used as blocks take it). A heap is never
    // freed: objects may stay in it to the end of the process.
    explicit SnapshotHeap(std::size_t reserveBytes);
    SnapshotHeap(const SnapshotHeap&) = delete;
    SnapshotHeap& operator=(const SnapshotHeap&) = delete;

    Image save() const;
    // Every block as it was when the image was saved (an image of this heap only).
    void restore(const Image& image);
    // No blocks: everything in the heap is forgotten, never destroyed.
    void clear();
    // Bytes the blocks take, from the start of the region.
    std::size_t used() const;

    bool owns(const void* p) const;
    void* allocate(std::size_t bytes, std::size_t alignment);
    void release(void* p);

  private:
    unsigned char* base_;
    std::size_t reserve_;
};

// Makes a heap the current one of this thread while it lives (nullptr: the ordinary heap), then the one
// before it again.
class HeapScope {
  public:
    explicit HeapScope(SnapshotHeap* heap);
    ~HeapScope();
    HeapScope(const HeapScope&) = delete;
    HeapScope& operator=(const HeapScope&) = delete;

  private:
    SnapshotHeap* before_;
};

// Lets the C++ library add its lazy caches to the global locale from the ordinary heap; run before a heap
// is first made current.
void warmUpLibrary();

} // namespace kestrune::fuzz
