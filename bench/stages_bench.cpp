// stages_bench.cpp - each stage, fast form against the straightforward one, on the same data.
//
// Items per second are frames for the prediction stages and counting, and
// symbols (both channels together) for coding, decoding and the bare chain.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench/range_chain.h"
#include "lib/coding/decoder.h"
#include "lib/coding/encoder.h"
#include "lib/coding/model.h"
#include "lib/common/md5.h"
#include "lib/input/in_memory.h"
#include "lib/measure/measure.h"
#include "lib/predict/predictor.h"
#include "lib/predict/residuals.h"
#include "lib/predict/training_sums.h"
#include "reference/reference.h"

namespace {

constexpr int32_t kFrames = 1 << 20;  // about 24 seconds at 44.1 kHz

// Music-like stereo: a few tones, correlated channels, a little noise.
struct Data {
  std::vector<int32_t> lead, follow;          // raw samples
  std::vector<int32_t> lead_out, follow_out;  // after prediction
  predict::NormalEquations equations{};
  coding::PositionModel model{};
  int64_t symbols = 0;  // coded symbols of both channels
  int64_t lead_symbols = 0;
};

const Data& data() {
  static const Data d = [] {
    Data out;
    uint32_t state = 1;
    for (int32_t t = 0; t < kFrames; ++t) {
      state = state * 1664525u + 1013904223u;
      const double noise = static_cast<double>(state >> 20) - 2048.0;
      const double tone = 7000.0 * std::sin(0.0131 * t) + 2500.0 * std::sin(0.071 * t + 1.0) +
                          900.0 * std::sin(0.29 * t);
      out.lead.push_back(static_cast<int32_t>(tone + 0.2 * noise));
      // The follow channel's own noise keeps it from being predicted almost
      // exactly from the lead sample: both channels then cost about as much.
      state = state * 1664525u + 1013904223u;
      const double own_noise = static_cast<double>(state >> 20) - 2048.0;
      out.follow.push_back(static_cast<int32_t>(0.8 * tone - 0.1 * noise + 0.15 * own_noise));
    }
    out.lead_out = out.lead;
    out.follow_out = out.follow;
    predict::run_prediction_stage(out.equations, out.lead_out.data(), out.follow_out.data(),
                                  kFrames);
    for (int32_t i = 22; i <= kFrames - 2; ++i) {
      coding::count_value(out.model, out.lead_out[static_cast<std::size_t>(i)]);
      coding::count_value(out.model, out.follow_out[static_cast<std::size_t>(i)]);
    }
    coding::finish_model(out.model);
    for (int32_t i = 1; i < kFrames; ++i) {
      for (const auto* channel : {&out.lead_out, &out.follow_out}) {
        out.symbols +=
            coding::code_length(coding::map_to_code((*channel)[static_cast<std::size_t>(i)]));
      }
      out.lead_symbols +=
          coding::code_length(coding::map_to_code(out.lead_out[static_cast<std::size_t>(i)]));
    }
    return out;
  }();
  return d;
}

void BM_TrainingFast(benchmark::State& state) {
  const Data& d = data();
  for (auto _ : state) {
    predict::NormalEquations eq{};
    predict::accumulate_normal_equations(eq, d.lead.data(), d.follow.data(), kFrames);
    benchmark::DoNotOptimize(eq);
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_TrainingFast)->Unit(benchmark::kMillisecond);

void BM_TrainingReference(benchmark::State& state) {
  const Data& d = data();
  for (auto _ : state) {
    static predict::NormalEquations eq;
    eq = predict::NormalEquations{};
    reference::accumulate_normal_equations(eq, d.lead.data(), d.follow.data(), kFrames);
    benchmark::DoNotOptimize(eq);
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_TrainingReference)->Unit(benchmark::kMillisecond);

// A loud recording's training past the exact limit: rows summed one by one.
void BM_TrainingRowByRow(benchmark::State& state) {
  const Data& d = data();
  std::vector<double> lead(d.lead.begin(), d.lead.end()), follow(d.follow.begin(), d.follow.end());
  for (auto _ : state) {
    predict::TrainingAccumulator acc;
    predict::start_training(acc, kFrames);
    acc.lead_squares = int64_t{1} << 53;  // as if the limit had been reached
    predict::train_block(acc, 0, kFrames, lead.data(), follow.data());
    benchmark::DoNotOptimize(acc);
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_TrainingRowByRow)->Unit(benchmark::kMillisecond);

void BM_Solve(benchmark::State& state) {
  const Data& d = data();
  predict::NormalEquations accumulated{};
  predict::accumulate_normal_equations(accumulated, d.lead.data(), d.follow.data(), kFrames);
  for (auto _ : state) {
    predict::NormalEquations eq = accumulated;
    benchmark::DoNotOptimize(predict::solve_normal_equations(eq));
  }
}
BENCHMARK(BM_Solve)->Unit(benchmark::kMicrosecond);

void residuals(benchmark::State& state, bool fast) {
  const Data& d = data();
  std::vector<int32_t> lead, follow;
  for (auto _ : state) {
    state.PauseTiming();
    lead = d.lead;
    follow = d.follow;
    state.ResumeTiming();
    if (fast) {
      predict::replace_by_residuals(d.equations.lead_vector, d.equations.follow_vector, lead.data(),
                                    follow.data(), kFrames);
    } else {
      reference::replace_by_residuals(d.equations.lead_vector, d.equations.follow_vector,
                                      lead.data(), follow.data(), kFrames);
    }
    benchmark::DoNotOptimize(lead.data());
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}
void BM_ResidualsFast(benchmark::State& state) { residuals(state, true); }
void BM_ResidualsReference(benchmark::State& state) { residuals(state, false); }
BENCHMARK(BM_ResidualsFast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResidualsReference)->Unit(benchmark::kMillisecond);

// Residuals for one block as a pass forms them, from doubles with history.
void BM_ResidualBlockFast(benchmark::State& state) {
  const Data& d = data();
  std::vector<double> lead(d.lead.begin(), d.lead.end()), follow(d.follow.begin(), d.follow.end());
  std::vector<int32_t> lead_out(d.lead.size()), follow_out(d.follow.size());
  for (auto _ : state) {
    predict::predict_block(d.equations.lead_vector, d.equations.follow_vector, 0, kFrames,
                           lead.data(), follow.data(), d.lead.data(), d.follow.data(),
                           lead_out.data(), follow_out.data());
    benchmark::DoNotOptimize(lead_out.data());
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_ResidualBlockFast)->Unit(benchmark::kMillisecond);

void BM_CountingFast(benchmark::State& state) {
  const Data& d = data();
  for (auto _ : state) {
    int64_t lengths[coding::kModelPositions + 1] = {};
    for (int32_t i = 22; i <= kFrames - 2; ++i) {
      lengths[32 - __builtin_clz(coding::map_to_code(d.lead_out[static_cast<std::size_t>(i)]))] +=
          1;
      lengths[32 - __builtin_clz(coding::map_to_code(d.follow_out[static_cast<std::size_t>(i)]))] +=
          1;
    }
    coding::PositionModel model{};
    coding::count_code_lengths(model, lengths);
    benchmark::DoNotOptimize(model);
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_CountingFast)->Unit(benchmark::kMillisecond);

void BM_CountingReference(benchmark::State& state) {
  const Data& d = data();
  for (auto _ : state) {
    coding::PositionModel model{};
    for (int32_t i = 22; i <= kFrames - 2; ++i) {
      coding::count_value(model, d.lead_out[static_cast<std::size_t>(i)]);
      coding::count_value(model, d.follow_out[static_cast<std::size_t>(i)]);
    }
    benchmark::DoNotOptimize(model);
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_CountingReference)->Unit(benchmark::kMillisecond);

// Codes both channels of the bench data into streams, in blocks of block
// frames; record_for(b) gives block b's split record, or nullptr.
template <typename RecordFor>
void code_both(const coding::SplitTable& table, int32_t block, coding::PagedBytes streams[2],
               coding::ChannelEncoder encoder[2], RecordFor record_for) {
  const Data& d = data();
  coding::ChannelEncoder* encoders[2] = {&encoder[0], &encoder[1]};
  for (int c = 0; c < 2; ++c) coding::start_encoder(encoder[c], streams[c]);
  for (int32_t first = 0; first < kFrames; first += block) {
    const int32_t count = std::min(block, kFrames - first);
    const int32_t* values[2] = {d.lead_out.data() + first, d.follow_out.data() + first};
    coding::encode_block_pair(table, encoders, values, first, count, record_for(first / block));
  }
  for (int c = 0; c < 2; ++c) coding::finish_encoder(encoder[c], kFrames);
}

void BM_EncodeFast(benchmark::State& state) {
  const Data& d = data();
  const coding::SplitTable table = coding::make_split_table(d.model);
  coding::PagedBytes streams[2];
  for (auto _ : state) {
    coding::ChannelEncoder encoder[2];
    code_both(table, kFrames, streams, encoder, [](int32_t) { return nullptr; });
    benchmark::DoNotOptimize(streams[0].size());
  }
  state.SetItemsProcessed(state.iterations() * d.symbols);
}
BENCHMARK(BM_EncodeFast)->Unit(benchmark::kMillisecond);

// How the tool codes: blocks of 8192 frames, each symbol's split recorded
// for the check that follows.
void BM_EncodeRecordedFast(benchmark::State& state) {
  const Data& d = data();
  const coding::SplitTable table = coding::make_split_table(d.model);
  constexpr int32_t kBlock = 8192;
  coding::PagedBytes streams[2];
  coding::SplitRecord record;
  for (auto _ : state) {
    coding::ChannelEncoder encoder[2];
    code_both(table, kBlock, streams, encoder, [&record](int32_t) { return &record; });
    benchmark::DoNotOptimize(streams[0].size());
  }
  state.SetItemsProcessed(state.iterations() * d.symbols);
}
BENCHMARK(BM_EncodeRecordedFast)->Unit(benchmark::kMillisecond);

// One channel alone, the other lane idle, as a thread that codes one channel
// runs it: the chain at its latency, nothing to overlap it with.
void BM_EncodeRecordedAlone(benchmark::State& state) {
  const Data& d = data();
  const coding::SplitTable table = coding::make_split_table(d.model);
  constexpr int32_t kBlock = 8192;
  coding::PagedBytes streams[2];
  coding::SplitRecord record;
  for (auto _ : state) {
    coding::ChannelEncoder encoder[2];
    coding::ChannelEncoder* encoders[2] = {&encoder[0], &encoder[1]};
    for (int c = 0; c < 2; ++c) coding::start_encoder(encoder[c], streams[c]);
    encoder[1].coded_end = kFrames;  // idle
    for (int32_t first = 0; first < kFrames; first += kBlock) {
      const int32_t* values[2] = {d.lead_out.data() + first, d.lead_out.data() + first};
      coding::encode_block_pair(table, encoders, values, first, kBlock, &record);
    }
    benchmark::DoNotOptimize(streams[0].size());
  }
  state.SetItemsProcessed(state.iterations() * d.lead_symbols);
}
BENCHMARK(BM_EncodeRecordedAlone)->Unit(benchmark::kMillisecond);

// One channel as its own thread codes it: each block coded and the one two
// before it checked, alone (check_block_pair after encoding, arg 0) or in one
// loop beside the encoder (encode_and_check_block), its values expanded to
// symbols again (arg 1) or the encoder's symbols kept in the record, as the
// tool runs it (arg 2). Items: the lead channel's symbols, each coded once
// and checked once.
void BM_EncodeAndCheckAlone(benchmark::State& state) {
  const Data& d = data();
  const coding::SplitTable table = coding::make_split_table(d.model);
  constexpr int32_t kBlock = 8192;
  const bool side_by_side = state.range(0) != 0;
  const bool encoder_symbols = state.range(0) == 2;
  coding::PagedBytes stream;
  std::vector<coding::SplitRecord> records(3);
  for (auto _ : state) {
    coding::ChannelEncoder encoder;
    coding::start_encoder(encoder, stream);
    coding::ChannelDecoder decoder, idle_decoder;
    coding::ChannelDecoder* decoders[2] = {&decoder, &idle_decoder};
    bool started = false;
    for (int32_t b = 0; b * kBlock < kFrames; ++b) {
      const int32_t first = b * kBlock;
      coding::SplitRecord& record = records[static_cast<std::size_t>(b % 3)];
      const coding::SplitRecord* behind =
          b >= 2 ? &records[static_cast<std::size_t>((b - 2) % 3)] : nullptr;
      if (behind != nullptr) {
        coding::flush_encoder_window(encoder);
        const uint64_t settled = coding::settled_bytes(stream);
        if (!started) coding::start_decoder(decoder, stream, settled, kFrames);
        started = true;
        coding::extend_decoder(decoder, settled);
      }
      const int32_t* behind_values = d.lead_out.data() + first - 2 * kBlock;
      if (side_by_side) {
        coding::encode_and_check_block(table, encoder, d.lead_out.data() + first, first, kBlock,
                                       record, 0, behind != nullptr ? &decoder : nullptr,
                                       encoder_symbols ? nullptr : behind_values,
                                       first - 2 * kBlock, kBlock, behind);
      } else {
        coding::encode_and_check_block(table, encoder, d.lead_out.data() + first, first, kBlock,
                                       record, 0, nullptr, nullptr, 0, 0, nullptr);
        if (behind != nullptr) {
          const int32_t* values[2] = {behind_values, behind_values};
          coding::check_block_pair(decoders, values, first - 2 * kBlock, kBlock, *behind);
        }
      }
    }
    if (decoder.mismatch != 0) state.SkipWithError("mismatch");
  }
  state.SetItemsProcessed(state.iterations() * d.lead_symbols);
}
BENCHMARK(BM_EncodeAndCheckAlone)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_EncodeReference(benchmark::State& state) {
  const Data& d = data();
  std::vector<uint8_t> stream;
  for (auto _ : state) {
    reference::encode_channel(d.model, d.lead_out.data(), kFrames, stream);
    reference::encode_channel(d.model, d.follow_out.data(), kFrames, stream);
    benchmark::DoNotOptimize(stream.data());
  }
  state.SetItemsProcessed(state.iterations() * d.symbols);
}
BENCHMARK(BM_EncodeReference)->Unit(benchmark::kMillisecond);

void BM_DecodeVerifyFast(benchmark::State& state) {
  const Data& d = data();
  const coding::SplitTable table = coding::make_split_table(d.model);
  coding::PagedBytes streams[2];
  coding::ChannelEncoder encoder[2];
  code_both(table, kFrames, streams, encoder, [](int32_t) { return nullptr; });
  const int32_t* values[2] = {d.lead_out.data(), d.follow_out.data()};
  for (auto _ : state) {
    coding::ChannelDecoder decoder[2];
    coding::ChannelDecoder* decoders[2] = {&decoder[0], &decoder[1]};
    for (int c = 0; c < 2; ++c) {
      coding::start_decoder(decoder[c], streams[c], streams[c].size(), encoder[c].coded_end);
    }
    coding::decode_block_pair(table, decoders, values, 0, kFrames);
    if (decoder[0].mismatch != 0 || decoder[1].mismatch != 0) state.SkipWithError("mismatch");
  }
  state.SetItemsProcessed(state.iterations() * d.symbols);
}
BENCHMARK(BM_DecodeVerifyFast)->Unit(benchmark::kMillisecond);

// How the tool verifies: each block decoded again right behind the encoder,
// with the splits the encoder recorded for it (the range chain is not walked
// again). Coded beforehand; only the checking is timed.
void BM_CheckRecordedFast(benchmark::State& state) {
  const Data& d = data();
  const coding::SplitTable table = coding::make_split_table(d.model);
  constexpr int32_t kCheckBlock = 8192;
  coding::PagedBytes streams[2];
  coding::ChannelEncoder encoder[2];
  std::vector<coding::SplitRecord> records(kFrames / kCheckBlock);
  code_both(table, kCheckBlock, streams, encoder,
            [&records](int32_t b) { return &records[static_cast<std::size_t>(b)]; });
  for (auto _ : state) {
    coding::ChannelDecoder decoder[2];
    coding::ChannelDecoder* decoders[2] = {&decoder[0], &decoder[1]};
    for (int c = 0; c < 2; ++c) {
      coding::start_decoder(decoder[c], streams[c], streams[c].size(), encoder[c].coded_end);
    }
    for (int32_t first = 0; first < kFrames; first += kCheckBlock) {
      const int32_t* values[2] = {d.lead_out.data() + first, d.follow_out.data() + first};
      coding::check_block_pair(decoders, values, first, kCheckBlock,
                               records[static_cast<std::size_t>(first / kCheckBlock)]);
    }
    for (int c = 0; c < 2; ++c) {
      if (coding::finish_decoder(decoder[c], kFrames).mismatch_index != 0) {
        state.SkipWithError("mismatch");
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * d.symbols);
}
BENCHMARK(BM_CheckRecordedFast)->Unit(benchmark::kMillisecond);

void BM_DecodeVerifyReference(benchmark::State& state) {
  const Data& d = data();
  std::vector<uint8_t> streams[2];
  const int32_t* values[2] = {d.lead_out.data(), d.follow_out.data()};
  int32_t ends[2];
  for (int c = 0; c < 2; ++c) {
    ends[c] = reference::encode_channel(d.model, values[c], kFrames, streams[c]).coded_end;
  }
  for (auto _ : state) {
    for (int c = 0; c < 2; ++c) {
      benchmark::DoNotOptimize(reference::verify_channel(d.model, values[c], kFrames, ends[c],
                                                         streams[c].data(), streams[c].size()));
    }
  }
  state.SetItemsProcessed(state.iterations() * d.symbols);
}
BENCHMARK(BM_DecodeVerifyReference)->Unit(benchmark::kMillisecond);

// A channel's symbol bytes (values 1 .. kFrames-1), as the coders walk them.
std::vector<uint8_t> symbols_of(const std::vector<int32_t>& channel) {
  std::vector<uint8_t> symbols(static_cast<std::size_t>(kFrames) * coding::kModelPositions);
  symbols.resize(coding::expand_symbols(channel.data() + 1, kFrames - 1, symbols.data()));
  return symbols;
}

// The model position of each of a channel's symbols.
std::vector<uint8_t> positions_of(const std::vector<int32_t>& channel) {
  std::vector<uint8_t> positions = symbols_of(channel);
  for (uint8_t& symbol : positions) symbol &= 31u;
  return positions;
}

// The bare dependency chain of the split, one symbol after another for both
// channels' symbols: range -> double -> times p -> truncate -> new range.
// Nothing else: no symbol decision, no output. Coding and verifying each
// walk this chain once per symbol, so together they cost at least twice this.
void BM_BareChain(benchmark::State& state) {
  const Data& d = data();
  const coding::SplitTable table = coding::make_split_table(d.model);
  std::vector<uint8_t> positions = positions_of(d.lead_out);  // both channels' symbols
  const std::vector<uint8_t> follow = positions_of(d.follow_out);
  positions.insert(positions.end(), follow.begin(), follow.end());
  for (auto _ : state) {
    uint32_t range = 0xFFFFFFFFu;
    for (const uint8_t j : positions) {
      const auto x = static_cast<uint32_t>(
          static_cast<int64_t>(static_cast<double>(range) * table.probability[j]));
      range = x | 0x01000000u;  // keep the range in a realistic span
    }
    benchmark::DoNotOptimize(range);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(positions.size()));
}
BENCHMARK(BM_BareChain)->Unit(benchmark::kMillisecond);

// Walks two chains side by side, as the coder pairs the channels: for each
// step s, range[c] = step(range[c], bytes[c][s]) for both, as far as the
// shorter goes.
template <typename Step>
void time_paired_chain(benchmark::State& state, const std::vector<uint8_t> (&bytes)[2], Step step) {
  const std::size_t paired = std::min(bytes[0].size(), bytes[1].size());
  for (auto _ : state) {
    uint32_t range[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
    for (std::size_t s = 0; s < paired; ++s) {
      for (int c = 0; c < 2; ++c) range[c] = step(range[c], bytes[c][s]);
    }
    benchmark::DoNotOptimize(range);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(2 * paired));
}

// The same chain for the two channels side by side, as the coder pairs them:
// how much the machine overlaps two independent chains.
void BM_BareChainPaired(benchmark::State& state) {
  const Data& d = data();
  const coding::SplitTable table = coding::make_split_table(d.model);
  const std::vector<uint8_t> positions[2] = {positions_of(d.lead_out), positions_of(d.follow_out)};
  time_paired_chain(state, positions, [&table](uint32_t range, uint32_t j) {
    const auto x = static_cast<uint32_t>(
        static_cast<int64_t>(static_cast<double>(range) * table.probability[j]));
    return x | 0x01000000u;
  });
}
BENCHMARK(BM_BareChainPaired)->Unit(benchmark::kMillisecond);

// The same paired chain with the split the coder takes: one integer multiply
// and one shift per symbol (the rare double fallback left out).
void BM_IntegerChainPaired(benchmark::State& state) {
  const Data& d = data();
  const coding::SplitTable table = coding::make_split_table(d.model);
  const std::vector<uint8_t> symbols[2] = {symbols_of(d.lead_out), symbols_of(d.follow_out)};
  time_paired_chain(state, symbols, [&table](uint32_t range, uint32_t symbol) {
    return coding::integer_split(table, symbol, range) | 0x01000000u;
  });
}
BENCHMARK(BM_IntegerChainPaired)->Unit(benchmark::kMillisecond);

// The whole range chain the encoder walks, paired: the integer split, the
// sent symbol's new range and the one renormalisation step. No low, no
// output, no test for the double fallback: the latency floor of an encoder
// built on this split, against which its own time shows what the rest costs.
void BM_CoderChainPaired(benchmark::State& state) {
  const Data& d = data();
  const coding::SplitTable table = coding::make_split_table(d.model);
  const std::vector<uint8_t> symbols[2] = {symbols_of(d.lead_out), symbols_of(d.follow_out)};
  time_paired_chain(state, symbols, [&table](uint32_t range, uint32_t symbol) {
    return bench::range_chain_step(table, range, symbol);
  });
}
BENCHMARK(BM_CoderChainPaired)->Unit(benchmark::kMillisecond);

// The frames of data(), interleaved follow then lead, as a caller hands them in.
const std::vector<int16_t>& interleaved_frames() {
  static const std::vector<int16_t> frames = [] {
    const Data& d = data();
    std::vector<int16_t> out;
    for (int32_t t = 0; t < kFrames; ++t) {
      out.push_back(static_cast<int16_t>(d.follow[static_cast<std::size_t>(t)]));
      out.push_back(static_cast<int16_t>(d.lead[static_cast<std::size_t>(t)]));
    }
    return out;
  }();
  return frames;
}

// The caller's frames read as they are, without the check that they stay
// the same from pass to pass: what measuring memory cost before the check.
class UncheckedFrames final : public input::FrameReader {
 public:
  explicit UncheckedFrames(const int16_t* frames) : frames_(frames) {}
  input::Failure read(int64_t first, int64_t count, int16_t* frames) override {
    std::copy(frames_ + 2 * first, frames_ + 2 * (first + count), frames);
    return {};
  }
  bool may_change() const override { return false; }

 private:
  const int16_t* frames_;
};

// A whole measurement of frames in memory, on one thread: Arg(1) with the
// check that every pass reads the same frames (a fingerprint per pass), as
// the library measures memory, Arg(0) without it. Their ratio is the check's
// cost; run with --benchmark_repetitions=N --benchmark_enable_random_interleaving=true
// so that the two take turns.
void BM_MeasureMemory(benchmark::State& state) {
  const std::vector<int16_t>& frames = interleaved_frames();
  input::Recording recording;
  if (state.range(0) != 0) {
    if (input::load_frames(frames.data(), kFrames, recording).failed()) std::abort();
  } else {
    recording.frames = kFrames;
    recording.reader = std::make_unique<UncheckedFrames>(frames.data());
  }
  measure::MeasureOptions options;
  options.threads = 1;
  for (auto _ : state) {
    const measure::MeasureReport report = measure::measure_recording(recording, options);
    if (report.failure.failed()) std::abort();
    benchmark::DoNotOptimize(report.channels[1].stream_bytes);
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_MeasureMemory)->Arg(0)->Arg(1)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

// The MD5 signature a FLAC file's decoded samples are checked against, over
// 16-bit stereo frames (4 bytes each): its cost per frame, beside decoding.
void BM_FlacSignature(benchmark::State& state) {
  const std::vector<int16_t>& frames = interleaved_frames();
  const auto* bytes = reinterpret_cast<const uint8_t*>(frames.data());
  for (auto _ : state) {
    common::Md5 digest;
    digest.update(bytes, frames.size() * sizeof frames[0]);
    benchmark::DoNotOptimize(digest.finish());
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
  state.SetBytesProcessed(state.iterations() * kFrames * 4);
}
BENCHMARK(BM_FlacSignature)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
