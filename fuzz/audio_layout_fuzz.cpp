// audio_layout_fuzz.cpp - arbitrary bytes as a whole file walked chunk by chunk: where the header
// puts the audio data, how much it gives, and whether it can be right.
//
// Only the containers' own chunk walks run (nothing is decoded), so this
// target explores the header parsing many times faster than audio_file_fuzz;
// see fuzz::run_audio_layout for what must hold. Seeds: fuzz/corpus-layout,
// written by fuzz/make_layout_corpus.py, and fuzz/corpus-audio.
#include <cstdio>
#include <cstdlib>

#include "fuzz/pipeline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const fuzz::AudioLayoutRun run = fuzz::run_audio_layout(data, size);
  if (!run.violation.empty()) {
    std::fprintf(stderr, "broken invariant: %s\n", run.violation.c_str());
    std::abort();
  }
  return 0;
}
