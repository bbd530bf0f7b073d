// measure.cpp - one recording through every stage: predict, count, code, verify.
//
// Nothing the size of the recording is held: every pass reads the frames
// again block by block and recomputes the values after prediction, which
// depend on raw samples only, and the coded streams keep only the bytes the
// verifying decoder has yet to read. Three passes:
// training; checking and counting the values; coding them with the
// verifying decoder one block behind.
#include "lib/measure/measure.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "lib/coding/encoder.h"
#include "lib/common/frame.h"

namespace measure {
namespace {

// Frames per block of a pass; a multiple of 8, as fingerprint_frames needs.
constexpr int32_t kPassFrames = 1 << 16;
constexpr int32_t kHistory = predict::kBlockHistory;

// A pass's buffers, made once for all passes: memory the process has
// touched before costs no page faults. Sized for the longest block the
// recording has, so that a short one does not pay for a whole block.
struct PassBuffers {
  explicit PassBuffers(int32_t n) {
    const auto block = static_cast<std::size_t>(std::min(kPassFrames, n));
    const std::size_t with_history = block + kHistory;
    frames.resize(with_history * 2);
    for (int c = 0; c < 2; ++c) {
      raw[c].resize(with_history);
      samples[c].resize(with_history);
      values[c].resize(block);
    }
  }
  std::vector<int16_t> frames;
  std::vector<int32_t> raw[2];
  std::vector<double> samples[2];
  std::vector<int32_t> values[2];
};

// Where a pass stands in the whole measurement, for the progress callback:
// training and counting take one share each, coding and checking three.
struct PassShare {
  const std::function<void(double)>* report = nullptr;
  double start = 0.0;  // shares done before this pass
  double size = 0.0;   // this pass's shares
  static constexpr double kTotal = 5.0;
};

// One pass over the recording: each block's samples as integers and doubles,
// with kHistory samples before the block, and its values after prediction.
class Pass {
 public:
  Pass(const Recording& recording, PassBuffers& buffers, PassShare share)
      : recording_(recording),
        share_(share),
        frames_(buffers.frames),
        raw_(buffers.raw),
        samples_(buffers.samples),
        values_(buffers.values) {}

  // Reads the next block; false at the end or when reading failed.
  bool next() {
    first_ += count_;
    if (share_.report != nullptr && *share_.report) {
      const double done = static_cast<double>(first_) / static_cast<double>(recording_.frames);
      (*share_.report)((share_.start + share_.size * done) / PassShare::kTotal);
    }
    if (first_ >= recording_.frames || failure_.failed()) return false;
    count_ = static_cast<int32_t>(std::min<int64_t>(kPassFrames, recording_.frames - first_));
    const auto history = static_cast<int32_t>(std::min<int64_t>(first_, kHistory));
    failure_ = recording_.reader->read(first_ - history, history + count_, frames_.data());
    if (failure_.failed()) return false;
    // The fingerprint is taken of the frames as the reader gives them.
    if (recording_.reader->may_change()) {
      const auto* own = reinterpret_cast<const uint8_t*>(frames_.data() + 2 * history);
      fingerprint_ = fingerprint_frames(fingerprint_, own,
                                        static_cast<std::size_t>(count_) * common::kFrameBytes);
    }
    // Plain loops over whole arrays, which the compiler turns into vector code.
    const int16_t* frames = frames_.data();
    int32_t* lead = raw_[0].data() + kHistory - history;
    int32_t* follow = raw_[1].data() + kHistory - history;
    const int32_t total = history + count_;
    const int follow_at = recording_.swapped ? 1 : 0;
    for (int32_t k = 0; k < total; ++k) {
      follow[k] = frames[2 * k + follow_at];
      lead[k] = frames[2 * k + 1 - follow_at];
    }
    for (int c = 0; c < 2; ++c) {
      const int32_t* from = raw_[c].data() + kHistory - history;
      double* to = samples_[c].data() + kHistory - history;
      for (int32_t k = 0; k < total; ++k) to[k] = from[k];
    }
    return true;
  }

  // The failure that ended the pass, if any: a read error, or frames that
  // differ from those first read.
  Failure finish() const {
    if (failure_.failed()) return failure_;
    if (fingerprint_ != recording_.fingerprint) {
      return cannot_read("the file changed while it was being measured");
    }
    return {};
  }

  int64_t first() const { return first_; }
  int32_t count() const { return count_; }
  const double* samples(int c) const { return samples_[c].data() + kHistory; }

  // Forms the block's values after prediction; values(c)[k] is index first + k.
  void predict(const double* lead_coefficients, const double* follow_coefficients) {
    predict::predict_block(lead_coefficients, follow_coefficients, first_, count_, samples(0),
                           samples(1), raw_[0].data() + kHistory, raw_[1].data() + kHistory,
                           values_[0].data(), values_[1].data());
  }
  const int32_t* values(int c) const { return values_[c].data(); }

 private:
  const Recording& recording_;
  PassShare share_;
  int64_t first_ = 0;
  int32_t count_ = 0;
  uint64_t fingerprint_ = 0;
  Failure failure_;
  std::vector<int16_t>& frames_;
  std::vector<int32_t> (&raw_)[2];
  std::vector<double> (&samples_)[2];
  std::vector<int32_t> (&values_)[2];
};

uLong crc32_of_values(uLong crc, const int32_t* values, int32_t n) {
  constexpr int32_t kChunk = 4096;
  uint8_t bytes[kChunk * 4];
  for (int32_t first = 0; first < n; first += kChunk) {
    const int32_t count = n - first < kChunk ? n - first : kChunk;
    for (int32_t i = 0; i < count; ++i) {
      const auto bits = static_cast<uint32_t>(values[first + i]);
      for (int b = 0; b < 4; ++b) bytes[i * 4 + b] = static_cast<uint8_t>(bits >> (8 * b));
    }
    crc = crc32_z(crc, bytes, static_cast<std::size_t>(count) * 4);
  }
  return crc;
}

// Whether every one of count values fits the model; no early exit, so that
// it runs as vector code.
bool all_fit_model(const int32_t* values, int32_t count) {
  uint32_t outside = 0;
  for (int32_t k = 0; k < count; ++k) {
    // |v| <= 2^23 - 1 exactly when v + 2^23 - 1 lies in 0 .. 2^24 - 2.
    const uint32_t shifted = static_cast<uint32_t>(values[k]) + coding::kMaxCodableMagnitude;
    outside |= static_cast<uint32_t>(shifted > 2u * coding::kMaxCodableMagnitude);
  }
  return outside == 0;
}

// Adds each value's code length to counts[length]. Four tallies take turns,
// so that runs of one length do not wait on the same counter.
void tally_code_lengths(const int32_t* values, int32_t count,
                        int64_t (&counts)[coding::kModelPositions + 1]) {
  int64_t tallies[4][coding::kModelPositions + 1] = {};
  int32_t k = 0;
  for (; k + 4 <= count; k += 4) {
    for (int i = 0; i < 4; ++i) {
      tallies[i][coding::code_length(coding::map_to_code(values[k + i]))] += 1;
    }
  }
  for (; k < count; ++k) tallies[0][coding::code_length(coding::map_to_code(values[k]))] += 1;
  for (int i = 0; i < 4; ++i) {
    for (int length = 0; length <= coding::kModelPositions; ++length) {
      counts[length] += tallies[i][length];
    }
  }
}

// Frames per block of the coding pass: small enough that a block's recorded
// splits stay in cache.
constexpr int32_t kCheckFrames = 8192;

// The verifying decoders, one block behind the encoders.
class BehindEncoder {
 public:
  BehindEncoder(coding::ChannelEncoder* encoders[2], coding::ChannelDecoder* decoders[2],
                coding::PagedBytes* streams, int32_t n, const MeasureOptions& options)
      : encoders_{encoders[0], encoders[1]},
        decoders_{decoders[0], decoders[1]},
        streams_(streams),
        n_(n),
        checksums_(options.checksums),
        blocks_left_(options.check_gives_up_after) {
    for (auto& values : previous_values_) {
      values.resize(static_cast<std::size_t>(std::min(kCheckFrames, n)));
    }
  }

  coding::SplitRecord* record() { return &records_[current_]; }

  // Checks the block before the one just coded, if its bytes have settled.
  void check_previous() {
    if (previous_count_ == 0 || !kept_up_) return;
    if (blocks_left_ == 0) {
      kept_up_ = false;
      return;
    }
    if (blocks_left_ > 0) --blocks_left_;
    const coding::SplitRecord& previous = records_[1 - current_];
    for (int c = 0; c < 2; ++c) {
      coding::flush_encoder_window(*encoders_[c]);
      const uint64_t settled = coding::settled_bytes(streams_[c]);
      const uint64_t needed =
          (started_ ? coding::decoder_position(*decoders_[c]) : 4) + previous.renorms[c];
      if (needed > settled) {
        kept_up_ = false;
        return;
      }
    }
    for (int c = 0; c < 2; ++c) {
      if (!started_) {
        coding::start_decoder(*decoders_[c], streams_[c], coding::settled_bytes(streams_[c]), n_);
      }
      coding::extend_decoder(*decoders_[c], coding::settled_bytes(streams_[c]));
      decoders_[c]->end = encoders_[c]->coded_end != 0 ? encoders_[c]->coded_end : n_;
    }
    started_ = true;
    check(previous);
    // The bytes before the decoders' windows are read no more: their pages
    // go back to the streams for the bytes still to come.
    for (int c = 0; c < 2; ++c) {
      streams_[c].release_below(decoders_[c]->window_start,
                                [this, c](const uint8_t* page, uint64_t length) {
                                  if (checksums_)
                                    released_crc_[c] = crc32_z(released_crc_[c], page, length);
                                });
    }
  }

  // Keeps the block just coded for checking after the next one.
  void keep(const int32_t* const values[2], int32_t first, int32_t count) {
    for (int c = 0; c < 2; ++c) {
      std::copy(values[c], values[c] + count, previous_values_[c].begin());
    }
    previous_first_ = first;
    previous_count_ = count;
    current_ = 1 - current_;
  }

  // Checks the last block, once the encoders are finished.
  void check_last() {
    if (previous_count_ == 0 || !kept_up_) return;
    for (int c = 0; c < 2; ++c) {
      if (!started_) coding::start_decoder(*decoders_[c], streams_[c], streams_[c].size(), n_);
      coding::extend_decoder(*decoders_[c], streams_[c].size());
      decoders_[c]->end = encoders_[c]->coded_end;
    }
    started_ = true;
    check(records_[1 - current_]);
  }

  bool kept_up() const { return kept_up_; }

  // The CRC-32 of a stream's bytes let go so far (with checksums on).
  uLong released_crc(int c) const { return released_crc_[c]; }

 private:
  void check(const coding::SplitRecord& record) {
    const int32_t* values[2] = {previous_values_[0].data(), previous_values_[1].data()};
    coding::check_block_pair(decoders_, values, previous_first_, previous_count_, record);
  }

  coding::ChannelEncoder* encoders_[2];
  coding::ChannelDecoder* decoders_[2];
  coding::PagedBytes* streams_;
  int32_t n_;
  coding::SplitRecord records_[2];
  int current_ = 0;
  std::vector<int32_t> previous_values_[2];
  int32_t previous_first_ = 0;
  int32_t previous_count_ = 0;
  bool started_ = false;
  bool kept_up_ = true;
  bool checksums_;
  int32_t blocks_left_;  // blocks to check before giving up; negative: no limit
  uLong released_crc_[2] = {crc32_z(0, Z_NULL, 0), crc32_z(0, Z_NULL, 0)};
};

}  // namespace

double compression_ratio(uint64_t stream_bytes, int32_t n) {
  return static_cast<double>(stream_bytes) * 0.5 / static_cast<double>(n);
}

MeasureReport measure_recording(const Recording& recording, const MeasureOptions& options) {
  MeasureReport report{};
  const int32_t n = recording.frames;
  report.frames = n;
  ChannelReport& lead = report.channels[0];
  ChannelReport& follow = report.channels[1];
  lead.name = "lead";
  follow.name = "follow";

  PassBuffers buffers(n);

  // Prediction: gather the training sums, solve.
  // Large: kept off the stack.
  const auto training_state = std::make_unique<predict::TrainingAccumulator>();
  predict::TrainingAccumulator& training = *training_state;
  predict::start_training(training, n);
  {
    Pass pass(recording, buffers, PassShare{&options.progress, 0.0, 1.0});
    while (pass.next()) {
      predict::train_block(training, pass.first(), pass.count(), pass.samples(0), pass.samples(1));
    }
    report.failure = pass.finish();
    if (report.failure.failed()) return report;
  }
  const auto equations_state = std::make_unique<predict::NormalEquations>();
  predict::NormalEquations& equations = *equations_state;
  predict::finish_training(training, equations);
  const predict::PredictorFit fit = predict::solve_normal_equations(equations);
  const double* coefficients[2] = {equations.lead_vector, equations.follow_vector};
  lead.defect = fit.lead_status.defect;
  follow.defect = fit.follow_status.defect;
  lead.coefficient_count = predict::kLeadUnknowns;
  follow.coefficient_count = predict::kFollowUnknowns;
  std::memcpy(lead.coefficients, equations.lead_vector, sizeof equations.lead_vector);
  std::memcpy(follow.coefficients, equations.follow_vector, sizeof equations.follow_vector);

  // Every value that is counted or coded must fit the model's positions; the
  // first that does not, in index order, lead before follow, is reported and
  // nothing is counted. Counting goes by code length.
  int64_t length_counts[coding::kModelPositions + 1] = {};
  uLong residual_crc[2] = {crc32_z(0, Z_NULL, 0), crc32_z(0, Z_NULL, 0)};
  {
    Pass pass(recording, buffers, PassShare{&options.progress, 1.0, 1.0});
    while (pass.next()) {
      pass.predict(coefficients[0], coefficients[1]);
      const int64_t first = pass.first();
      const int32_t count = pass.count();
      const int32_t k0 = first == 0 ? 1 : 0;
      if (!all_fit_model(pass.values(0) + k0, count - k0) ||
          !all_fit_model(pass.values(1) + k0, count - k0)) {
        for (int32_t k = k0; k < count; ++k) {
          for (int c = 0; c < 2; ++c) {
            const int32_t v = pass.values(c)[k];
            if (!coding::fits_model(v)) {
              report.out_of_range =
                  ValueOutOfRange{report.channels[c].name, static_cast<int32_t>(first + k), v};
              return report;
            }
          }
        }
      }
      const auto count_begin = static_cast<int32_t>(std::clamp<int64_t>(22 - first, 0, count));
      const auto count_end =
          static_cast<int32_t>(std::clamp<int64_t>(int64_t{n} - 1 - first, 0, count));
      for (int c = 0; c < 2; ++c) {
        const int32_t* values = pass.values(c);
        tally_code_lengths(values + count_begin, count_end - count_begin, length_counts);
        if (options.checksums) residual_crc[c] = crc32_of_values(residual_crc[c], values, count);
      }
    }
    report.failure = pass.finish();
    if (report.failure.failed()) return report;
  }
  coding::count_code_lengths(report.model, length_counts);
  coding::finish_model(report.model);
  const coding::SplitTable table = coding::make_split_table(report.model);

  // Code both channels at once (two independent chains in one loop) and
  // verify right behind: each block is decoded again once the next one is
  // coded, when the stream bytes it reads can no longer change.
  coding::PagedBytes streams[2];
  coding::ChannelEncoder encoder_state[2];
  coding::ChannelEncoder* encoders[2] = {&encoder_state[0], &encoder_state[1]};
  coding::ChannelDecoder decoder_state[2];
  coding::ChannelDecoder* decoders[2] = {&decoder_state[0], &decoder_state[1]};
  // One coding pass, with the check behind it or, without one, keeping the
  // whole streams.
  const auto code_channels = [&](BehindEncoder* behind) {
    for (int c = 0; c < 2; ++c) coding::start_encoder(encoder_state[c], streams[c]);
    Pass pass(recording, buffers, PassShare{&options.progress, 2.0, 3.0});
    while (pass.next()) {
      pass.predict(coefficients[0], coefficients[1]);
      for (int32_t start = 0; start < pass.count(); start += kCheckFrames) {
        const int32_t count = std::min(kCheckFrames, pass.count() - start);
        const int32_t* values[2] = {pass.values(0) + start, pass.values(1) + start};
        const auto first = static_cast<int32_t>(pass.first() + start);
        coding::encode_block_pair(table, encoders, values, first, count,
                                  behind != nullptr ? behind->record() : nullptr);
        if (behind != nullptr) {
          behind->check_previous();
          behind->keep(values, first, count);
        }
      }
    }
    for (int c = 0; c < 2; ++c) coding::finish_encoder(encoder_state[c], n);
    return pass.finish();
  };
  BehindEncoder behind(encoders, decoders, streams, n, options);
  report.failure = code_channels(&behind);
  if (report.failure.failed()) return report;
  for (int c = 0; c < 2; ++c) {
    report.channels[c].coded_end = encoder_state[c].coded_end;
    report.channels[c].stream_bytes = streams[c].size();
  }
  behind.check_last();

  if (!behind.kept_up()) {
    // A long run of 0xFF bytes held the stream's end open for a whole block
    // (never seen in practice): verify in a pass of its own, from the whole
    // streams, coded once more if pages were let go.
    if (streams[0].kept_from() != 0 || streams[1].kept_from() != 0) {
      report.failure = code_channels(nullptr);
      if (report.failure.failed()) return report;
    }
    for (int c = 0; c < 2; ++c) {
      coding::start_decoder(decoder_state[c], streams[c], streams[c].size(),
                            report.channels[c].coded_end);
    }
    Pass pass(recording, buffers, PassShare{nullptr, 0.0, 0.0});
    while (pass.next()) {
      pass.predict(coefficients[0], coefficients[1]);
      const int32_t* values[2] = {pass.values(0), pass.values(1)};
      coding::decode_block_pair(table, decoders, values, static_cast<int32_t>(pass.first()),
                                pass.count());
    }
    report.failure = pass.finish();
    if (report.failure.failed()) return report;
  }
  for (int c = 0; c < 2; ++c) {
    ChannelReport& channel = report.channels[c];
    channel.verification = coding::finish_decoder(decoder_state[c], n);
    if (options.checksums) {
      channel.residual_crc32 = static_cast<uint32_t>(residual_crc[c]);
      // The bytes let go, then those still held.
      uLong crc = streams[c].kept_from() != 0 ? behind.released_crc(c) : crc32_z(0, Z_NULL, 0);
      streams[c].for_each_piece(
          [&](const uint8_t* piece, uint64_t length) { crc = crc32_z(crc, piece, length); });
      channel.stream_crc32 = static_cast<uint32_t>(crc);
    }
  }
  return report;
}

}  // namespace measure
