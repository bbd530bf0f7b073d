// chain_floor.cpp - the floor under a measurement's time: the bare range recurrence over one
// recording's own symbols, timed alone.
//
// usage: chain_floor [--ratios] FILE
//
// Each channel's range recurrence is one serial chain that nothing may split,
// since the stream is part of the result: however the rest is arranged, a
// measurement takes at least as long as walking it. This program measures the
// recording as the tool does up to the model (training, solving, counting),
// then reads it once more for each floor, block by block, and forms each
// block's values and symbols untimed; only the walk over the symbols is timed
// (bench/range_chain.h: integer split and renormalisation, no stream bytes).
// Two floors, on one line:
//   parallel S  each channel's chain on a thread of its own, as the default run
//               codes them with two CPUs: the slower thread's seconds ("-" when
//               the process may run on one CPU only)
//   paired S    both channels' chains walked side by side on one thread, as far
//               as they go together, the rest of the longer one alone
// each also as the walking threads' CPU time (parallel_cpu, paired_cpu), and
// each channel's symbol count. With --ratios, for checking that the symbols
// are the tool's, the chains are walked once more, untimed, counting the body
// bytes, and each channel's bytes and the compression ratio they give are
// printed too (as the tool prints it unless a rare split needed the double
// form, which this walk leaves out).
// Status 0, or 1 with a message on stderr when the file cannot be measured.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "bench/range_chain.h"
#include "lib/coding/model.h"
#include "lib/coding/symbols.h"
#include "lib/input/load.h"
#include "lib/measure/counting.h"
#include "lib/measure/measure.h"
#include "lib/measure/pass.h"
#include "lib/measure/workers.h"

namespace {

using Clock = std::chrono::steady_clock;

// One channel's chain and what it has walked.
struct Chain {
  uint32_t range = 0xFFFFFFFFu;
  uint64_t symbols = 0;
  double seconds = 0.0;      // time spent walking
  double cpu_seconds = 0.0;  // the walking thread's CPU time in it
};

// The same chain walked untimed, counting its renormalisations.
struct CountedChain {
  uint32_t range = 0xFFFFFFFFu;
  uint64_t renorms = 0;
};

// Symbols a block of values can take: each value writes 24 bytes however
// short its code (see expand_symbols).
constexpr std::size_t kBlockSymbols =
    static_cast<std::size_t>(measure::kPassFrames) * coding::kModelPositions;

// The block's coded values (value 0 is not coded) as symbol bytes; returns
// how many there are.
std::size_t block_symbols(const measure::Pass& pass, int c, uint8_t* symbols) {
  const int32_t skip = pass.first() == 0 ? 1 : 0;
  return coding::expand_symbols(pass.values(c) + skip, pass.count() - skip, symbols);
}

[[gnu::noinline]] void walk(const coding::SplitTable& table, const uint8_t* symbols,
                            std::size_t count, Chain& chain) {
  uint32_t range = chain.range;
  for (std::size_t i = 0; i < count; ++i) range = bench::range_chain_step(table, range, symbols[i]);
  chain.range = range;
  chain.symbols += count;
}

void walk_counted(const coding::SplitTable& table, const uint8_t* symbols, std::size_t count,
                  CountedChain& chain) {
  for (std::size_t i = 0; i < count; ++i) {
    const uint32_t next = bench::unnormalised_range(table, chain.range, symbols[i]);
    chain.renorms += next < (1u << 24) ? 1 : 0;
    chain.range = bench::renormalised_range(next);
  }
}

[[gnu::noinline]] void walk_pair(const coding::SplitTable& table, const uint8_t* lead,
                                 const uint8_t* follow, std::size_t count, Chain& lead_chain,
                                 Chain& follow_chain) {
  uint32_t lead_range = lead_chain.range;
  uint32_t follow_range = follow_chain.range;
  for (std::size_t i = 0; i < count; ++i) {
    lead_range = bench::range_chain_step(table, lead_range, lead[i]);
    follow_range = bench::range_chain_step(table, follow_range, follow[i]);
  }
  lead_chain.range = lead_range;
  follow_chain.range = follow_range;
  lead_chain.symbols += count;
  follow_chain.symbols += count;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The calling thread's CPU time: unlike the wall clock, it leaves out the time
// other processes held the core, which a shared machine's load puts in.
double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Times f: wall seconds and CPU seconds added to the totals.
template <typename F>
void timed(double& seconds, double& cpu_seconds, F&& f) {
  const double cpu_start = thread_cpu_seconds();
  const Clock::time_point start = Clock::now();
  f();
  seconds += seconds_since(start);
  cpu_seconds += thread_cpu_seconds() - cpu_start;
}

// One channel's chain over the whole recording, timed walk by walk.
input::Failure walk_channel(const input::Recording& recording, measure::PassBuffers& buffers,
                            const coding::SplitTable& table, const double* coefficients, int c,
                            measure::Fingerprint fingerprint, Chain& chain) {
  std::vector<uint8_t> symbols(kBlockSymbols);
  measure::Pass pass(recording, buffers, measure::PassShare{});
  while (pass.next()) {
    pass.predict_channel(c, coefficients);
    const std::size_t count = block_symbols(pass, c, symbols.data());
    timed(chain.seconds, chain.cpu_seconds, [&] { walk(table, symbols.data(), count, chain); });
  }
  return pass.finish(fingerprint);
}

// Both channels' chains on this thread, side by side. What one channel has
// beyond the other is kept for the next block, up to kCarried symbols; past
// that the oldest of it is walked alone. With counted, each block's symbols
// are also walked untimed by counted[c].
input::Failure walk_paired(const input::Recording& recording, measure::PassBuffers& buffers,
                           const coding::SplitTable& table, const double* const coefficients[2],
                           measure::Fingerprint fingerprint, Chain (&chains)[2], double& seconds,
                           double& cpu_seconds, CountedChain* counted) {
  constexpr std::size_t kCarried = kBlockSymbols;
  std::vector<uint8_t> symbols[2] = {std::vector<uint8_t>(kCarried + kBlockSymbols),
                                     std::vector<uint8_t>(kCarried + kBlockSymbols)};
  std::size_t held[2] = {0, 0};
  measure::Pass pass(recording, buffers, measure::PassShare{});
  while (pass.next()) {
    pass.predict(coefficients[0], coefficients[1]);
    for (int c = 0; c < 2; ++c) {
      const std::size_t added = block_symbols(pass, c, symbols[c].data() + held[c]);
      if (counted != nullptr) walk_counted(table, symbols[c].data() + held[c], added, counted[c]);
      held[c] += added;
    }
    const std::size_t both = std::min(held[0], held[1]);
    timed(seconds, cpu_seconds, [&] {
      walk_pair(table, symbols[0].data(), symbols[1].data(), both, chains[0], chains[1]);
    });
    const int longer = held[0] > held[1] ? 0 : 1;
    std::size_t left = held[longer] - both;
    uint8_t* rest = symbols[longer].data() + both;
    if (left > kCarried) {
      timed(seconds, cpu_seconds, [&] { walk(table, rest, left - kCarried, chains[longer]); });
      rest += left - kCarried;
      left = kCarried;
    }
    std::memmove(symbols[longer].data(), rest, left);
    held[longer] = left;
    held[1 - longer] = 0;
  }
  for (int c = 0; c < 2; ++c)
    timed(seconds, cpu_seconds, [&] { walk(table, symbols[c].data(), held[c], chains[c]); });
  return pass.finish(fingerprint);
}

int fail(const std::string& path, const std::string& message) {
  std::fprintf(stderr, "chain_floor: %s: %s\n", path.c_str(), message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const bool ratios = argc == 3 && std::strcmp(argv[1], "--ratios") == 0;
  if (argc != 2 && !ratios) {
    std::fputs("usage: chain_floor [--ratios] FILE\n", stderr);
    return 64;
  }
  const std::string path = argv[argc - 1];
  const input::InputOptions options;
  input::Recording recording;
  input::Failure failure = input::load_file(path, options, recording);
  if (!failure.failed()) failure = input::pick_channels(options, recording);
  if (failure.failed()) return fail(path, failure.message);
  const int32_t n = recording.frames;

  // The model, as the tool forms it.
  measure::MeasureOptions measure_options;
  measure_options.threads = measure::thread_count(0);
  const auto equations = std::make_unique<predict::NormalEquations>();
  failure = measure::train_recording(recording, measure_options, *equations);
  if (failure.failed()) return fail(path, failure.message);
  predict::solve_normal_equations(*equations);
  const double* const coefficients[2] = {equations->lead_vector, equations->follow_vector};
  std::vector<measure::PassBuffers> buffers = measure::make_buffers(
      n, std::max<std::size_t>(measure::split_frames(n, measure_options).size(), 2));
  measure::Fingerprint fingerprint{recording.fingerprint, recording.fingerprint_taken};
  measure::Counts counts;
  failure =
      measure::count_values(recording, measure_options, buffers, coefficients, fingerprint, counts);
  if (failure.failed()) return fail(path, failure.message);
  if (counts.out_of_range.channel != nullptr)
    return fail(path, "a value is out of the coder's range");
  coding::PositionModel model{};
  coding::count_code_lengths(model, counts.lengths);
  coding::finish_model(model);
  const coding::SplitTable table = coding::make_split_table(model);

  // Each channel on a thread of its own, both at once.
  std::string parallel = "-";
  std::string parallel_cpu = "-";
  if (measure_options.threads >= 2) {
    Chain chains[2];
    input::Failure failures[2];
    measure::run_workers(2, [&](int c) {
      failures[c] = walk_channel(recording, buffers[static_cast<std::size_t>(c)], table,
                                 coefficients[c], c, fingerprint, chains[c]);
    });
    for (const input::Failure& channel_failure : failures) {
      if (channel_failure.failed()) return fail(path, channel_failure.message);
    }
    parallel = std::to_string(std::max(chains[0].seconds, chains[1].seconds));
    parallel_cpu = std::to_string(std::max(chains[0].cpu_seconds, chains[1].cpu_seconds));
  }

  // Both on this thread, side by side.
  Chain chains[2];
  CountedChain counted[2];
  double paired = 0.0;
  double paired_cpu = 0.0;
  failure = walk_paired(recording, buffers[0], table, coefficients, fingerprint, chains, paired,
                        paired_cpu, ratios ? counted : nullptr);
  if (failure.failed()) return fail(path, failure.message);

  std::printf("parallel %s paired %.6f parallel_cpu %s paired_cpu %.6f", parallel.c_str(), paired,
              parallel_cpu.c_str(), paired_cpu);
  for (int c = 0; c < 2; ++c) {
    const char* name = c == 0 ? "lead" : "follow";
    std::printf(" %s_symbols %llu", name, static_cast<unsigned long long>(chains[c].symbols));
    if (!ratios) continue;
    if (counted[c].range != chains[c].range) return fail(path, "the counted walk went elsewhere");
    const uint64_t stream_bytes = counted[c].renorms + coding::kFlushBytes + coding::kTailBytes;
    std::printf(" %s_bytes %llu %s_ratio %f", name,
                static_cast<unsigned long long>(counted[c].renorms), name,
                measure::compression_ratio(stream_bytes, n));
  }
  // The chains' ends, so that no walk can be left out.
  std::printf(" ends %08x %08x\n", chains[0].range, chains[1].range);
  return 0;
}
