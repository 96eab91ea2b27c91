// Several threads at once, each driving mappers of its own over the same
// sessions (the same record bytes, read concurrently), must read exactly the
// results of a single-threaded run. Separate mappers share nothing but
// constant tables; a hidden shared buffer or a static scratch value would
// show here as a mismatch, and under ThreadSanitizer as a race.
//
// A plain executable rather than a GoogleTest one, so that ThreadSanitizer
// sees only the mapper's threads and none of the framework's internals.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "KX_IExpressionMapper.h"
#include "session_records.h"

namespace {

// Threads started at once, mappers each thread interleaves, and passes each
// mapper makes over every session.
constexpr int ThreadCount = 8;
constexpr int MappersPerThread = 2;
constexpr int PassCount = 200;

// One call of a session: a Start or an Update with a record, or a Reset.
enum class Call { Start, Update, Reset };
struct SessionCall {
  Call call;
  int record;
};

// Each session begins with a Start; refused records sit between good ones.
const std::vector<std::vector<SessionCall>> Sessions = {
    {{Call::Start, KX_REC_NEUTRAL_22_V1},
     {Call::Update, KX_REC_EYES_CLOSING_22_V1},
     {Call::Update, KX_REC_MOUTH_NARROW_22_V1},
     {Call::Update, KX_REC_TRUNCATED_3_BYTES},
     {Call::Update, KX_REC_HEAD_SCALE_2_22_V1},
     {Call::Update, KX_REC_NEUTRAL_14_V2},
     {Call::Reset, 0},
     {Call::Update, KX_REC_MOUTH_NARROW_22_V1}},
    {{Call::Start, KX_REC_NEUTRAL_14_V2},
     {Call::Update, KX_REC_MOUTH_NARROW_14_V2},
     {Call::Update, KX_REC_BLOCK_PAST_END_22_V1},
     {Call::Update, KX_REC_EYES_CLOSING_14_V2},
     {Call::Start, KX_REC_NEUTRAL_14_V1},
     {Call::Update, KX_REC_MOUTH_NARROW_14_V2}},
};

// What a host reads after one call.
struct Reading {
  int32_t result;
  float weights[KX_CHANNEL_COUNT];
  KX_HeadPose pose;
};

Reading Run(KX_IExpressionMapper* m, const SessionCall& c) {
  const SessionRecord& r = SessionRecords[c.record];
  Reading out{};
  switch (c.call) {
    case Call::Start:
      out.result = m->Start(r.bytes, r.size, 640, 480, 0.7854f);
      break;
    case Call::Update:
      out.result = m->Update(r.bytes, r.size);
      break;
    case Call::Reset:
      m->Reset();
      break;
  }
  std::memcpy(out.weights, m->GetChannelWeights(), sizeof out.weights);
  m->GetHeadPose(&out.pose);
  return out;
}

bool SameBits(const Reading& a, const Reading& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// The readings of every session, run alone on one mapper.
std::vector<std::vector<Reading>> Reference() {
  std::vector<std::vector<Reading>> readings;
  for (const auto& session : Sessions) {
    KX_IExpressionMapper* m = KX_IExpressionMapper_New(0);
    std::vector<Reading> one;
    for (const SessionCall& c : session) one.push_back(Run(m, c));
    KX_IExpressionMapper_Delete(m);
    readings.push_back(one);
  }
  return readings;
}

}  // namespace

int main() {
  const std::vector<std::vector<Reading>> reference = Reference();
  std::atomic<int> ready{0};
  std::atomic<long> mismatches{0};
  std::atomic<long> calls{0};

  std::vector<std::thread> threads;
  for (int t = 0; t < ThreadCount; ++t) {
    threads.emplace_back([&, t] {
      KX_IExpressionMapper* mappers[MappersPerThread];
      for (auto& m : mappers) m = KX_IExpressionMapper_New(0);
      // Start together, so that the threads' calls overlap.
      ready.fetch_add(1);
      while (ready.load() < ThreadCount) std::this_thread::yield();
      for (int pass = 0; pass < PassCount; ++pass) {
        // Threads walk the sessions from different ends.
        for (size_t k = 0; k < Sessions.size(); ++k) {
          const size_t s = (k + static_cast<size_t>(t)) % Sessions.size();
          for (size_t i = 0; i < Sessions[s].size(); ++i) {
            for (KX_IExpressionMapper* m : mappers) {
              if (!SameBits(Run(m, Sessions[s][i]), reference[s][i])) {
                mismatches.fetch_add(1);
              }
              calls.fetch_add(1);
            }
          }
        }
      }
      for (KX_IExpressionMapper* m : mappers) KX_IExpressionMapper_Delete(m);
    });
  }
  for (std::thread& t : threads) t.join();

  std::printf(
      "%ld calls on %d threads, %ld differ from the single-threaded run\n",
      calls.load(), ThreadCount, mismatches.load());
  return mismatches.load() == 0 && calls.load() > 0 ? 0 : 1;
}
