// added_consumer.cpp - a program built against the header with the fields added
// (STEREO_RATIO_ABI_TEST_ADDED_FIELDS): the library built with them has them, so that the run of
// consumer.cpp against it is a run against a library whose records did change.
//   added_consumer RECORDING
#include <cstdio>

#include "stereo_ratio/stereo_ratio.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  stereo_ratio::Options options;
  options.set_added_option(7).set_checksums(true);
  const stereo_ratio::Options copy = options;
  const stereo_ratio::Measurement m = stereo_ratio::measure_file(argv[1], copy);
  if (!m.ok()) return 1;
  std::printf("added option %d, added figure %d, lead %.17g\n", copy.added_option(),
              m.result().added_figure(), m.result().lead().ratio());
  return 0;
}
