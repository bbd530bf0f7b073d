// library_snippet.cpp - the README's C++ example: measure one file with the library.
//   library_snippet [FILE]   (default examples/demo.raw, from the source tree)
#include <cstdio>

#include "stereo_ratio/stereo_ratio.h"

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "examples/demo.raw";
  stereo_ratio::Options options;
  options.set_checksums(true);  // also the CRC-32 of each coded stream
  const stereo_ratio::Measurement m = stereo_ratio::measure_file(path, options);
  if (!m.ok()) {
    std::fprintf(stderr, "%s\n", m.error().message().c_str());  // "FILE: what went wrong"
    return 1;
  }
  const stereo_ratio::Result& r = m.result();
  std::printf("%d frames: lead %.17g, follow %.17g, lead stream crc32 %08x\n", r.frames(),
              r.lead().ratio(), r.follow().ratio(), static_cast<unsigned>(r.lead().stream_crc32()));
  return r.lead().mismatch_index() == 0 && r.follow().mismatch_index() == 0 ? 0 : 2;
}
