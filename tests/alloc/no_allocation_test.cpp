// The mapper allocates once, when it is created, and never again: every
// operation after KX_IExpressionMapper_New, successful or refused, leaves the
// process's allocation counts as they were. Runs against the shared library
// that hosts load, with the process's allocator replaced by a counter.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>

#include "KX_IExpressionMapper.h"
#include "alloc/allocation_counter.h"
#include "session_records.h"

namespace kx::test {
namespace {

const SessionRecord& Record(int index) { return SessionRecords[index]; }

int32_t StartOn(KX_IExpressionMapper* m, int record, uint32_t width = 640) {
  return m->Start(Record(record).bytes, Record(record).size, width, 480,
                  0.7854f);
}

int32_t UpdateWith(KX_IExpressionMapper* m, int record) {
  return m->Update(Record(record).bytes, Record(record).size);
}

// Guards the setup: were the mapper linked into the test from the internal
// objects, the counts would say nothing about the library a host loads.
TEST(NoAllocation, MapperComesFromTheSharedLibrary) {
  Dl_info info{};
  void* symbol = dlsym(RTLD_DEFAULT, "KX_IExpressionMapper_New");
  ASSERT_NE(symbol, nullptr);
  ASSERT_NE(dladdr(symbol, &info), 0);
  EXPECT_NE(std::strstr(info.dli_fname, "libkx_expression_mapper"), nullptr)
      << info.dli_fname;
}

// A block stored here has escaped, so the compiler may not drop the
// allocation that made it.
void* volatile escaped;

TEST(NoAllocation, CounterSeesEveryAllocatorEntry) {
  // Without this the other tests would pass with a counter that sees nothing.
  const AllocationCounts before = CurrentAllocationCounts();
  escaped = std::malloc(8);
  escaped = std::realloc(escaped, 64);
  std::free(escaped);
  escaped = std::calloc(2, 8);
  std::free(escaped);
  int* one = new int(1);
  escaped = one;
  delete one;
  int* three = new int[3];
  escaped = three;
  delete[] three;
  escaped = ::operator new(8, std::nothrow);
  ::operator delete(escaped, std::nothrow);
  escaped = ::operator new (64, std::align_val_t{64});
  ::operator delete (escaped, std::align_val_t{64});
  const AllocationCounts after = CurrentAllocationCounts();
  // realloc counts as one release and one allocation.
  EXPECT_EQ(after.allocations - before.allocations, 7u);
  EXPECT_EQ(after.releases - before.releases, 7u);
}

TEST(NoAllocation, NewAllocatesOneObjectAndDeleteReleasesIt) {
  const AllocationCounts before = CurrentAllocationCounts();
  KX_IExpressionMapper* mapper = KX_IExpressionMapper_New(0);
  const AllocationCounts created = CurrentAllocationCounts();
  const void* block = LastAllocation();
  ASSERT_NE(mapper, nullptr);
  EXPECT_EQ(created.allocations - before.allocations, 1u);
  EXPECT_EQ(created.releases, before.releases);
  // Single inheritance: the interface sits at the start of the object.
  EXPECT_EQ(static_cast<const void*>(mapper), block);

  KX_IExpressionMapper_Delete(mapper);
  const AllocationCounts deleted = CurrentAllocationCounts();
  EXPECT_EQ(deleted.allocations, created.allocations);
  EXPECT_EQ(deleted.releases - created.releases, 1u);
  EXPECT_EQ(LastRelease(), block);
}

TEST(NoAllocation, NewWithNonZeroArgumentAllocatesNothing) {
  const AllocationCounts before = CurrentAllocationCounts();
  EXPECT_EQ(KX_IExpressionMapper_New(1), nullptr);
  EXPECT_EQ(CurrentAllocationCounts(), before);
}

TEST(NoAllocation, NewReturnsNullWhenItsAllocationFails) {
  const AllocationCounts before = CurrentAllocationCounts();
  ASSERT_FALSE(FailNextAllocation());
  KX_IExpressionMapper* mapper = KX_IExpressionMapper_New(0);
  const bool pending = AllocationFailurePending();
  const AllocationCounts after = CurrentAllocationCounts();
  EXPECT_EQ(mapper, nullptr);
  EXPECT_FALSE(pending) << "New made no allocation to fail";
  // Nothing obtained, nothing left behind.
  EXPECT_EQ(after, before);
  KX_IExpressionMapper_Delete(mapper);

  // The failure was the allocation's only: the next New works.
  KX_IExpressionMapper* next = KX_IExpressionMapper_New(0);
  EXPECT_NE(next, nullptr);
  KX_IExpressionMapper_Delete(next);
}

// Every operation after creation, in session order on one mapper. Each row
// states the result it expects, so a row that did not reach the library
// would fail on its result, not pass on its counts.
struct Call {
  int line;
  const char* what;
  std::function<int32_t(KX_IExpressionMapper*)> run;
  int32_t expected;
};

TEST(NoAllocation, NoOperationAfterCreationAllocates) {
  KX_HeadPose pose;
  const Call calls[] = {
      {__LINE__, "Update before any Start",
       [](KX_IExpressionMapper* m) {
         return UpdateWith(m, KX_REC_NEUTRAL_22_V1);
       },
       KX_RESULT_UNSUPPORTED},
      {__LINE__, "Start refused for its width",
       [](KX_IExpressionMapper* m) {
         return StartOn(m, KX_REC_NEUTRAL_22_V1, 0);
       },
       KX_RESULT_INVALID_ARGUMENT},
      {__LINE__, "Start refused for its record",
       [](KX_IExpressionMapper* m) {
         return StartOn(m, KX_REC_BLOCK_PAST_END_22_V1);
       },
       KX_RESULT_INVALID_ARGUMENT},
      {__LINE__, "Start",
       [](KX_IExpressionMapper* m) { return StartOn(m, KX_REC_NEUTRAL_22_V1); },
       KX_RESULT_SUCCESS},
      {__LINE__, "Update",
       [](KX_IExpressionMapper* m) {
         return UpdateWith(m, KX_REC_MOUTH_NARROW_22_V1);
       },
       KX_RESULT_SUCCESS},
      {__LINE__, "Update refused: 3 bytes",
       [](KX_IExpressionMapper* m) {
         return UpdateWith(m, KX_REC_TRUNCATED_3_BYTES);
       },
       KX_RESULT_INVALID_ARGUMENT},
      {__LINE__, "Update refused: null packet",
       [](KX_IExpressionMapper* m) { return m->Update(nullptr, 100); },
       KX_RESULT_INVALID_ARGUMENT},
      {__LINE__, "Update refused: other point count",
       [](KX_IExpressionMapper* m) {
         return UpdateWith(m, KX_REC_NEUTRAL_14_V2);
       },
       KX_RESULT_UNSUPPORTED},
      {__LINE__, "Reset",
       [](KX_IExpressionMapper* m) {
         m->Reset();
         return m->GetChannelWeights()[11] == 0.0f ? KX_RESULT_SUCCESS : -1;
       },
       KX_RESULT_SUCCESS},
      {__LINE__, "GetNumChannels",
       [](KX_IExpressionMapper* m) { return m->GetNumChannels(); },
       KX_CHANNEL_COUNT},
      {__LINE__, "GetChannelNames",
       [](KX_IExpressionMapper* m) {
         return std::strcmp(m->GetChannelNames()[16], "MTMouthPullL");
       },
       0},
      {__LINE__, "GetChannelIds",
       [](KX_IExpressionMapper* m) { return m->GetChannelIds()[16]; }, 18},
      {__LINE__, "GetChannelWeights",
       [](KX_IExpressionMapper* m) {
         return m->GetChannelWeights() != nullptr ? KX_RESULT_SUCCESS : -1;
       },
       KX_RESULT_SUCCESS},
      {__LINE__, "GetHeadPose",
       [&pose](KX_IExpressionMapper* m) { return m->GetHeadPose(&pose); },
       KX_RESULT_SUCCESS},
      {__LINE__, "GetHeadPose into null",
       [](KX_IExpressionMapper* m) { return m->GetHeadPose(nullptr); },
       KX_RESULT_INVALID_ARGUMENT},
      {__LINE__, "C function Start",
       [](KX_IExpressionMapper* m) {
         return KX_IExpressionMapper_Start(
             m, Record(KX_REC_NEUTRAL_14_V2).bytes,
             Record(KX_REC_NEUTRAL_14_V2).size, 640, 480, 0.7854f);
       },
       KX_RESULT_SUCCESS},
      {__LINE__, "C function Update",
       [](KX_IExpressionMapper* m) {
         return KX_IExpressionMapper_Update(
             m, Record(KX_REC_EYES_CLOSING_14_V2).bytes,
             Record(KX_REC_EYES_CLOSING_14_V2).size);
       },
       KX_RESULT_SUCCESS},
      {__LINE__, "C function Update refused",
       [](KX_IExpressionMapper* m) {
         return KX_IExpressionMapper_Update(m, nullptr, 0);
       },
       KX_RESULT_INVALID_ARGUMENT},
      {__LINE__, "C function readers",
       [&pose](KX_IExpressionMapper* m) {
         KX_IExpressionMapper_Reset(m);
         const bool read =
             KX_IExpressionMapper_GetNumChannels(m) == KX_CHANNEL_COUNT &&
             KX_IExpressionMapper_GetChannelNames(m) != nullptr &&
             KX_IExpressionMapper_GetChannelIds(m) != nullptr &&
             KX_IExpressionMapper_GetChannelWeights(m) != nullptr;
         return read ? KX_IExpressionMapper_GetHeadPose(m, &pose) : -1;
       },
       KX_RESULT_SUCCESS},
      {__LINE__, "KX_ResultCodeMessage",
       [](KX_IExpressionMapper*) {
         return KX_ResultCodeMessage(KX_RESULT_UNSUPPORTED) != nullptr &&
                        KX_ResultCodeMessage(99) != nullptr
                    ? KX_RESULT_SUCCESS
                    : -1;
       },
       KX_RESULT_SUCCESS},
      {__LINE__, "Delete of null",
       [](KX_IExpressionMapper*) {
         KX_IExpressionMapper_Delete(nullptr);
         return KX_RESULT_SUCCESS;
       },
       KX_RESULT_SUCCESS},
  };

  KX_IExpressionMapper* mapper = KX_IExpressionMapper_New(0);
  ASSERT_NE(mapper, nullptr);
  for (const Call& call : calls) {
    SCOPED_TRACE(call.line);
    const AllocationCounts before = CurrentAllocationCounts();
    const int32_t result = call.run(mapper);
    const AllocationCounts after = CurrentAllocationCounts();
    EXPECT_EQ(result, call.expected) << call.what;
    EXPECT_EQ(after.allocations - before.allocations, 0u) << call.what;
    EXPECT_EQ(after.releases - before.releases, 0u) << call.what;
  }
  KX_IExpressionMapper_Delete(mapper);
}

}  // namespace
}  // namespace kx::test
