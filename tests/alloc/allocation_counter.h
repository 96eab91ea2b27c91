// Counts every heap allocation and release the process makes, through the
// C allocator (malloc, calloc, realloc, the aligned forms) and every form of
// operator new and delete, and can make the next allocation fail. The
// replacements live in the test executable, so the shared library's calls
// resolve to them as well.
#ifndef KX_TESTS_ALLOC_ALLOCATION_COUNTER_H_
#define KX_TESTS_ALLOC_ALLOCATION_COUNTER_H_

#include <cstddef>

namespace kx::test {

struct AllocationCounts {
  size_t allocations;  // successful allocations, realloc included
  size_t releases;     // releases of a non-null block, realloc's included

  bool operator==(const AllocationCounts& o) const {
    return allocations == o.allocations && releases == o.releases;
  }
};

AllocationCounts CurrentAllocationCounts();

// The block of the latest successful allocation and of the latest release.
const void* LastAllocation();
const void* LastRelease();

// The next allocation of any kind fails (null, or std::bad_alloc from the
// throwing operator new). Returns whether an earlier request is still
// pending, that is, nothing has allocated since.
bool FailNextAllocation();
bool AllocationFailurePending();

}  // namespace kx::test

#endif  // KX_TESTS_ALLOC_ALLOCATION_COUNTER_H_
