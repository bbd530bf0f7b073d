// recording_fuzz.cpp - arbitrary bytes as a whole recording file, header included.
#include <cstdio>
#include <cstdlib>

#include "fuzz/pipeline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const fuzz::PipelineRun run = fuzz::run_pipeline(data, size);
  if (!run.violation.empty()) {
    std::fprintf(stderr, "broken invariant: %s\n", run.violation.c_str());
    std::abort();
  }
  return 0;
}
