// frames_fuzz.cpp - arbitrary bytes as the frames after a zero header.
//
// The header is never read, so mutating it is wasted work: this target spends
// every mutation on the frames (and the trailing bytes after the last one).
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz/pipeline.h"
#include "lib/common/frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static std::vector<uint8_t> file;
  file.assign(static_cast<std::size_t>(common::kHeaderSkip), 0);
  file.insert(file.end(), data, data + size);
  const fuzz::PipelineRun run = fuzz::run_pipeline(file.data(), file.size());
  if (!run.violation.empty()) {
    std::fprintf(stderr, "broken invariant: %s\n", run.violation.c_str());
    std::abort();
  }
  return 0;
}
