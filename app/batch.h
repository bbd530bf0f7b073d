// batch.h - several files measured side by side, their results handed on in the order given.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "app/progress.h"
#include "stereo_ratio/stereo_ratio.h"

namespace app {

// Receives file index's measurement; returns false to stop (files not yet
// started are then skipped).
using EmitMeasurement = std::function<bool(std::size_t index, stereo_ratio::Measurement&)>;

// Measures each file with options, up to `workers` at a time in threads of
// their own, and calls emit from the calling thread for file 0, 1, 2, ... in
// turn, each as soon as it and every file before it are done. With one
// worker (or when no thread can be started) the calling thread measures the
// files itself. Never throws from a measurement: whatever one throws becomes
// its Measurement's error (kOutOfMemory for std::bad_alloc). A file that
// meets no free file descriptor while other measurements hold theirs waits
// for one of them to end and is measured again, and fewer files are measured
// at once from then on. With options.threads 0 (automatic), the CPUs the
// process may run on are shared out: a file starting takes its share of the
// CPUs the running files leave, counting those that can start beside it
// (about CPUs / min(workers, files) each, at least one). Each file's
// progress goes to progress, which the calling thread also redraws while it
// waits.
//   IN  files    paths, "-" for standard input
//   IN  options  for every file; its progress callback is replaced
//   IN  workers  1 or more
//   OUT          false when emit stopped the batch, true otherwise
// The threads for a measurement that starts now: the CPUs the running ones
// leave, over this one and those that can start beside it (as many as the
// free places and the files not yet started allow), at least one.
//   IN  cpus        the CPUs the process may run on
//   IN  cpus_taken  threads the other running measurements hold
//   IN  running     measurements running, this one included
//   IN  allowed     measurements allowed at once
//   IN  to_start    files not yet started, this one not counted
int cpu_share(int cpus, int cpus_taken, int running, int allowed, std::size_t to_start);

bool measure_in_order(const std::vector<std::string>& files, const stereo_ratio::Options& options,
                      int workers, Progress& progress, const EmitMeasurement& emit);

}  // namespace app
