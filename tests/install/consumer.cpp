// consumer.cpp - a program built against the installed library, as a user builds one.
#include <cstdio>
#include <vector>

#include "stereo_ratio/stereo_ratio.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const stereo_ratio::Measurement m = stereo_ratio::measure_file(argv[1]);
  if (!m.ok()) {
    std::fprintf(stderr, "%s\n", m.error().message().c_str());
    return 1;
  }
  const stereo_ratio::Result& result = m.result();
  std::printf("%s %d %.17g %.17g\n", stereo_ratio::version(), result.frames(),
              result.lead().ratio(), result.follow().ratio());
  return 0;
}
