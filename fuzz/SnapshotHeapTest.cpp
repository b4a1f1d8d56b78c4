// The snapshot heap: objects built in it come back exactly as saved, pointers among them included, however
// they were changed, grown or freed since; allocations after a restore never overlap what the image holds;
// a function-local static first reached in the heap outlives restores; and under AddressSanitizer a use
// after free and an overflow in the heap are still found.
#include "SnapshotHeap.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTRUNE_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KESTRUNE_TEST_ASAN 1
#endif

namespace kestrune::fuzz {
namespace {

SnapshotHeap& testHeap() {
    static SnapshotHeap* heap = new SnapshotHeap(std::size_t{16} << 20);
    return *heap;
}

struct Node {
    std::string name;
    std::vector<int> values;
    std::unique_ptr<Node> next;
    Node* back = nullptr;
};

TEST(SnapshotHeap, ARestoreGivesBackEveryObjectAsItWasSaved) {
    SnapshotHeap& heap = testHeap();
    heap.clear();
    std::map<std::string, std::vector<std::string>>* table = nullptr;
    Node* chain = nullptr;
    {
        HeapScope in(&heap);
        table = new std::map<std::string, std::vector<std::string>>;
        for (int i = 0; i < 200; ++i)
            (*table)["key " + std::to_string(i)].assign(static_cast<std::size_t>(i % 7), std::string(i, 'x'));
        chain = new Node{"first", {1, 2, 3}, nullptr, nullptr};
        chain->next =
            std::make_unique<Node>(Node{"second a name too long for a short string", {4}, nullptr, chain});
    }
    EXPECT_TRUE(heap.owns(table));
    EXPECT_TRUE(heap.owns(chain->next.get()));
    const auto expected = *table; // a copy in the ordinary heap
    const SnapshotHeap::Image image = heap.save();

    for (int round = 0; round < 3; ++round) {
        {
            HeapScope in(&heap);
            // Changed, grown, shrunk and freed in every way.
            table->erase("key 5");
            for (int i = 0; i < 300; ++i)
                (*table)["new " + std::to_string(i)].push_back(std::string(300, 'y'));
            (*table)["key 9"].clear();
            (*table)["key 9"].shrink_to_fit();
            chain->name = "changed to something that needs the heap";
            chain->values.resize(10000, 7);
            chain->next.reset();
        }
        heap.restore(image);
        EXPECT_EQ(*table, expected);
        EXPECT_EQ(chain->name, "first");
        EXPECT_EQ(chain->values, (std::vector<int>{1, 2, 3}));
        ASSERT_TRUE(chain->next);
        EXPECT_EQ(chain->next->name, "second a name too long for a short string");
        EXPECT_EQ(chain->next->back, chain);
    }
}

TEST(SnapshotHeap, WhatIsAllocatedAfterARestoreIsNeverWhatTheImageHolds) {
    SnapshotHeap& heap = testHeap();
    heap.clear();
    std::vector<std::unique_ptr<std::string>>* kept = nullptr;
    {
        HeapScope in(&heap);
        kept = new std::vector<std::unique_ptr<std::string>>;
        // Some freed before the save: their memory is free in the image too.
        for (int i = 0; i < 3000; ++i) {
            auto s = std::make_unique<std::string>(static_cast<std::size_t>(20 + i % 300), 'a');
            if (i % 3) kept->push_back(std::move(s));
        }
    }
    const SnapshotHeap::Image image = heap.save();
    std::set<const void*> live;
    for (const auto& s : *kept) {
        live.insert(s.get());
        live.insert(s->data());
    }
    for (int round = 0; round < 2; ++round) {
        heap.restore(image);
        HeapScope in(&heap);
        for (int i = 0; i < 5000; ++i) {
            auto* s = new std::string(static_cast<std::size_t>(20 + i % 300), 'b');
            EXPECT_FALSE(live.count(s)) << i;
            EXPECT_FALSE(live.count(s->data())) << i;
            if (i % 2) delete s;
        }
        for (const auto& s : *kept)
            ASSERT_EQ(s->find_first_not_of('a'), std::string::npos);
    }
}

// Reached for the first time while the heap is current.
const std::vector<std::string>& lazyTable() {
    static const std::vector<std::string> table(50, std::string(100, 's'));
    return table;
}

TEST(SnapshotHeap, AStaticFirstReachedInTheHeapOutlivesItsRestores) {
    SnapshotHeap& heap = testHeap();
    heap.clear();
    const SnapshotHeap::Image empty = heap.save();
    const std::vector<std::string>* table = nullptr;
    {
        HeapScope in(&heap);
        table = &lazyTable();
    }
    EXPECT_FALSE(heap.owns(table->data())) << "the static's memory came from the region";
    heap.restore(empty);
    {
        // The region's memory is handed out again and written over.
        HeapScope in(&heap);
        for (int i = 0; i < 100; ++i)
            new std::string(100, 'z');
    }
    for (const std::string& s : lazyTable())
        EXPECT_EQ(s, std::string(100, 's'));
}

TEST(SnapshotHeap, AnImageIsOfItsOwnHeap) {
    SnapshotHeap& heap = testHeap();
    SnapshotHeap::Image none;
    EXPECT_DEATH(heap.restore(none), "an image of another heap");
}

#if KESTRUNE_TEST_ASAN
TEST(SnapshotHeap, UsesAfterFreeAndOverflowsInTheHeapAreFound) {
    SnapshotHeap& heap = testHeap();
    EXPECT_DEATH(
        {
            HeapScope in(&heap);
            auto* v = new std::vector<int>(10, 1);
            int* data = v->data();
            delete v;
            volatile int x = data[0]; // the vector's buffer, freed
            (void)x;
        },
        "use-after-poison");
    EXPECT_DEATH(
        {
            HeapScope in(&heap);
            // One past the end, out of the compiler's sight.
            char* volatile p = new char[24];
            volatile std::size_t past = 24;
            p[past] = 1;
        },
        "use-after-poison");
    EXPECT_DEATH(
        {
            heap.clear();
            const SnapshotHeap::Image image = heap.save();
            char* p = nullptr;
            {
                HeapScope in(&heap);
                p = new char[16];
            }
            heap.restore(image); // p is not in the image
            volatile char* q = p;
            q[0] = 1;
        },
        "use-after-poison");
}
#endif

} // namespace
} // namespace kestrune::fuzz
