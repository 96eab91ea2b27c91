/*
 * Where every fuzz target's checks register a broken invariant: one place to
 * set a breakpoint, and one message that a fuzzing log is searched for.
 * Plain C, so that the C target shares it.
 */
#ifndef KX_FUZZ_INVARIANT_H_
#define KX_FUZZ_INVARIANT_H_

#include <stdio.h>
#include <stdlib.h>

/* Names the invariant and aborts, which libFuzzer reports as a crash. */
static inline void Fail(const char* what) {
  fprintf(stderr, "invariant broken: %s\n", what);
  abort();
}

static inline void Require(int holds, const char* what) {
  if (!holds) Fail(what);
}

#endif /* KX_FUZZ_INVARIANT_H_ */
