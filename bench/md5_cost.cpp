// md5_cost.cpp - what the content key (audio_md5) costs: a whole measurement of one recording
// with the key and without it, in turn, round after round, so that both see the same machine.
//
// usage: md5_cost [--threads N] [--rounds R] FILE
//
// Loads the recording as the tool does, then measures it 2R times (default R 5), alternating
// with the key and without, with N threads (default 0: as many as the process may run on), and
// prints each way's median wall-clock seconds and process CPU seconds, their ratios, and the
// median of each round's wall-clock ratio (with over the without right after it):
//   with S cpu C without S cpu C wall_ratio X cpu_ratio Y pair_ratio Z threads N key HEX
// Run it under taskset to see a machine of fewer cores. Status 0, or 1 with a message on stderr
// when the file cannot be read or the two ways' figures differ.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "bench/recording_bench.h"
#include "lib/measure/measure.h"
#include "lib/measure/workers.h"

namespace {

double cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  bench::RecordingRun run;
  int status = 0;
  if (!bench::prepare_run(argc, argv, "md5_cost", 5, run, status)) return status;
  const int threads = run.threads;
  const int rounds = run.rounds;
  const input::Recording& recording = run.recording;
  const std::string& path = run.path;
  measure::MeasureOptions measure_options;
  measure_options.threads = measure::thread_count(threads);
  std::vector<double> wall[2], cpu[2];
  uint64_t bytes[2] = {0, 0};
  common::Md5Digest key{};
  for (int round = 0; round < 2 * rounds; ++round) {
    const int with = round % 2 == 0 ? 1 : 0;
    measure_options.audio_md5 = with == 1;
    const double cpu_start = cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    const measure::MeasureReport report = measure::measure_recording(recording, measure_options);
    const auto end = std::chrono::steady_clock::now();
    if (report.failure.failed()) {
      std::fprintf(stderr, "md5_cost: %s: %s\n", path.c_str(), report.failure.message.c_str());
      return 1;
    }
    cpu[with].push_back(cpu_seconds() - cpu_start);
    wall[with].push_back(std::chrono::duration<double>(end - start).count());
    const uint64_t stream = report.channels[0].stream_bytes + report.channels[1].stream_bytes;
    if (bytes[with] != 0 && bytes[with] != stream) {
      std::fprintf(stderr, "md5_cost: %s: the figures differ between rounds\n", path.c_str());
      return 1;
    }
    bytes[with] = stream;
    if (with == 1) key = report.audio_md5;
  }
  if (bytes[0] != bytes[1]) {
    std::fprintf(stderr, "md5_cost: %s: the key changed the figures\n", path.c_str());
    return 1;
  }
  std::vector<double> pairs;
  for (std::size_t k = 0; k < wall[0].size(); ++k) pairs.push_back(wall[1][k] / wall[0][k]);
  std::printf(
      "with %.3f cpu %.3f without %.3f cpu %.3f wall_ratio %.4f cpu_ratio %.4f pair_ratio %.4f "
      "threads %d key ",
      median(wall[1]), median(cpu[1]), median(wall[0]), median(cpu[0]),
      median(wall[1]) / median(wall[0]), median(cpu[1]) / median(cpu[0]), median(pairs),
      measure_options.threads);
  for (const uint8_t byte : key) std::printf("%02x", byte);
  std::printf("\n");
  return 0;
}
