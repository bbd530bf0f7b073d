// audio_file_fuzz.cpp - arbitrary bytes as a file read by content: audio files decoded, the rest
// read as raw.
//
// The bytes go through the public API from memory (libsndfile's virtual I/O),
// as they are and with 16-bit conversion allowed; see fuzz::run_audio_file
// for what must hold. Seeds: fuzz/corpus-audio, written by
// fuzz/make_audio_corpus.py.
#include <cstdio>
#include <cstdlib>

#include "fuzz/pipeline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const fuzz::AudioFileRun run = fuzz::run_audio_file(data, size);
  if (!run.violation.empty()) {
    std::fprintf(stderr, "broken invariant: %s\n", run.violation.c_str());
    std::abort();
  }
  return 0;
}
