// The number of heap allocations made so far by the program (every form of operator new counts), when
// CountingAllocator.cpp is linked into it.
#pragma once
#include <cstdint>

std::uint64_t heapAllocations();
