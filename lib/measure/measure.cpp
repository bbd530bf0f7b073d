// measure.cpp - one recording through every stage: predict, count, code, verify.
//
// Nothing the size of the recording is held: every pass reads the frames
// again block by block and recomputes the values after prediction, which
// depend on raw samples only, and the coded streams keep only the bytes the
// verifying decoder has yet to read. Three passes:
// training; checking and counting the values; coding them with the
// verifying decoder one block behind.
//
// With several threads, training and counting split the frames into one
// stretch per thread and add up what the stretches gave (exact integer sums,
// counts, CRC-32s combined; see train and count_values), and coding gives
// each channel a thread of its own: a channel's encoder and its check need
// nothing from the other channel. Every figure is the same for every thread
// count, and a thread never waits for another.
#include "lib/measure/measure.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "lib/coding/encoder.h"
#include "lib/common/frame.h"
#include "lib/measure/workers.h"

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

// Buffers for `threads` threads' passes.
std::vector<PassBuffers> make_buffers(int32_t n, std::size_t threads) {
  std::vector<PassBuffers> buffers;
  buffers.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) buffers.emplace_back(n);
  return buffers;
}

// Where a pass stands in the whole measurement, for the progress callback:
// training and counting take one share each, coding and checking three.
struct PassShare {
  const std::function<void(double)>* report = nullptr;
  double start = 0.0;  // shares done before this pass
  double size = 0.0;   // this pass's shares
  static constexpr double kTotal = 5.0;
};

// Frames [begin, end) of the recording.
struct Span {
  int64_t begin;
  int64_t end;
};

// Splits [0, n) into stretches for up to options.threads threads, of about
// equal length and at least options.min_thread_frames, each but the last a
// whole number of 8 frames (fingerprints of the stretches then combine; see
// combine_fingerprints).
std::vector<Span> split_frames(int64_t n, const MeasureOptions& options) {
  const int64_t most = n / std::max<int64_t>(options.min_thread_frames, 8);
  const auto parts = static_cast<int>(std::clamp<int64_t>(most, 1, options.threads));
  std::vector<Span> spans;
  int64_t begin = 0;
  for (int part = 1; part <= parts; ++part) {
    const int64_t end = part == parts ? n : n * part / parts / 8 * 8;
    spans.push_back(Span{begin, end});
    begin = end;
  }
  return spans;
}

// What one thread's stretch of a pass read: the failure that ended it, if
// any, and the fingerprint of its frames.
struct StretchRead {
  Failure failure;
  uint64_t fingerprint = 0;
  Span span{0, 0};
};

// The fingerprint of the frames a measurement compares every pass with: the
// one taken when the recording was loaded, or else the first pass's.
struct Fingerprint {
  uint64_t value = 0;
  bool taken = false;
};

// The failure that ended the first stretch that failed, or, when every
// stretch was read, whether their frames together differ from those first
// read (the file changed while it was measured). With no fingerprint taken
// yet, these frames are the first read: theirs is taken.
Failure finish_stretches(const Recording& recording, const StretchRead* reads, std::size_t count,
                         Fingerprint& expected) {
  uint64_t fingerprint = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (reads[i].failure.failed()) return reads[i].failure;
    const auto bytes =
        static_cast<std::size_t>((reads[i].span.end - reads[i].span.begin) * common::kFrameBytes);
    fingerprint = combine_fingerprints(fingerprint, reads[i].fingerprint, bytes);
  }
  if (!expected.taken) {
    expected = Fingerprint{fingerprint, true};
    return {};
  }
  if (recording.reader->may_change() && fingerprint != expected.value) {
    return changed_while_measured(*recording.reader);
  }
  return {};
}

// One pass over a span of the recording: each block's samples as integers
// and doubles, with kHistory samples before the block, and its values after
// prediction.
bool all_fit_model(const int32_t* values, int32_t count);

class Pass {
 public:
  Pass(const Recording& recording, PassBuffers& buffers, PassShare share)
      : Pass(recording, buffers, Span{0, recording.frames}, share) {}
  Pass(const Recording& recording, PassBuffers& buffers, Span span, PassShare share)
      : recording_(recording),
        span_(span),
        share_(share),
        first_(span.begin),
        frames_(buffers.frames),
        raw_(buffers.raw),
        samples_(buffers.samples),
        values_(buffers.values) {}

  // Reads the next block; false at the end or when reading failed.
  bool next() {
    first_ += count_;
    if (share_.report != nullptr && *share_.report) {
      const double done = static_cast<double>(first_ - span_.begin) /
                          static_cast<double>(std::max<int64_t>(span_.end - span_.begin, 1));
      (*share_.report)((share_.start + share_.size * done) / PassShare::kTotal);
    }
    if (first_ >= span_.end || failure_.failed()) return false;
    count_ = static_cast<int32_t>(std::min<int64_t>(kPassFrames, span_.end - first_));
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
  // differ from those first read (for a pass over the whole recording).
  Failure finish(Fingerprint& expected) const {
    const StretchRead read = stretch_read();
    return finish_stretches(recording_, &read, 1, expected);
  }

  // What the pass read, for combining with other stretches.
  StretchRead stretch_read() const { return StretchRead{failure_, fingerprint_, span_}; }

  int64_t first() const { return first_; }
  int32_t count() const { return count_; }
  const double* samples(int c) const { return samples_[c].data() + kHistory; }

  // Forms the block's values after prediction; values(c)[k] is index first + k.
  void predict(const double* lead_coefficients, const double* follow_coefficients) {
    predict::predict_block(lead_coefficients, follow_coefficients, first_, count_, samples(0),
                           samples(1), raw_[0].data() + kHistory, raw_[1].data() + kHistory,
                           values_[0].data(), values_[1].data());
  }
  // The same for one channel only.
  void predict_channel(int c, const double* coefficients) {
    predict::predict_channel_block(c, coefficients, first_, count_, samples(0), samples(1),
                                   raw_[c].data() + kHistory, values_[c].data());
  }
  const int32_t* values(int c) const { return values_[c].data(); }
  // Whether channel c's coded values (all but index 0's) fit the model, as
  // counting found them to; false only when the frames changed since.
  bool values_fit(int c) const {
    const int32_t k0 = first_ == 0 ? 1 : 0;
    return all_fit_model(values(c) + k0, count_ - k0);
  }
  // The failure for values that no longer fit.
  Failure changed_since_counted() const { return changed_while_measured(*recording_.reader); }

 private:
  const Recording& recording_;
  Span span_;
  PassShare share_;
  int64_t first_;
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

// The training sums over the whole recording into training (finished with
// finish_training next). With one stretch, block after block in index order.
// With several, each stretch's exact sums and sums of squares on a thread of
// its own, added up; when the sums of squares pass the exact limit, the rows
// from there on are summed one by one in index order, the sums' elements
// shared between the threads (each element is a chain of its own).
Failure train(const Recording& recording, const MeasureOptions& options,
              std::vector<PassBuffers>& buffers, Fingerprint& fingerprint,
              predict::TrainingAccumulator& training) {
  const int32_t n = recording.frames;
  predict::start_training(training, n);
  training.lead_squares = options.squares_start;
  training.follow_squares = options.squares_start;
  const std::vector<Span> spans = split_frames(n, options);
  if (spans.size() == 1) {
    Pass pass(recording, buffers[0], PassShare{&options.progress, 0.0, 1.0});
    while (pass.next()) {
      predict::train_block(training, pass.first(), pass.count(), pass.samples(0), pass.samples(1));
    }
    return pass.finish(fingerprint);
  }
  struct Stretch {
    predict::LaggedSums exact{};
    int64_t squares[2] = {0, 0};
    StretchRead read;
  };
  std::vector<Stretch> stretches(spans.size());
  run_workers(static_cast<int>(spans.size()), [&](int w) {
    const auto i = static_cast<std::size_t>(w);
    Stretch& stretch = stretches[i];
    const PassShare share{w == 0 ? &options.progress : nullptr, 0.0, 0.5};
    Pass pass(recording, buffers[i], spans[i], share);
    while (pass.next()) {
      predict::train_block_exact(stretch.exact, stretch.squares[0], stretch.squares[1], n,
                                 pass.first(), pass.count(), pass.samples(0), pass.samples(1));
    }
    stretch.read = pass.stretch_read();
  });
  std::vector<StretchRead> reads;
  for (const Stretch& stretch : stretches) reads.push_back(stretch.read);
  const Failure failure = finish_stretches(recording, reads.data(), reads.size(), fingerprint);
  if (failure.failed()) return failure;
  // The sums of every stretch before the one where a sum of squares passes
  // the limit; all of them when none does.
  predict::LaggedSums exact{};
  int64_t squares[2] = {options.squares_start, options.squares_start};
  std::size_t crossing = 0;
  for (; crossing < stretches.size(); ++crossing) {
    const Stretch& stretch = stretches[crossing];
    if (!predict::within_exact_limit(squares[0] + stretch.squares[0]) ||
        !predict::within_exact_limit(squares[1] + stretch.squares[1])) {
      break;
    }
    predict::add_lagged_sums(exact, stretch.exact);
    for (int c = 0; c < 2; ++c) squares[c] += stretch.squares[c];
  }
  predict::resume_training(training, crossing < stretches.size() ? spans[crossing].begin : n, exact,
                           squares[0], squares[1]);
  if (crossing == stretches.size()) return {};
  // From the crossing stretch on, every thread reads the rest of the
  // recording and sums its share of the elements.
  const Span rest{spans[crossing].begin, n};
  const int parts = static_cast<int>(spans.size());
  std::vector<predict::TrainingAccumulator> shares(spans.size(), training);
  std::vector<StretchRead> rest_reads(spans.size());
  run_workers(parts, [&](int w) {
    const auto i = static_cast<std::size_t>(w);
    const predict::ElementShare elements = predict::share_elements(parts, w);
    predict::limit_row_by_row(shares[i], elements.begin, elements.end);
    const PassShare share{w == 0 ? &options.progress : nullptr, 0.5, 0.5};
    Pass pass(recording, buffers[i], rest, share);
    while (pass.next()) {
      predict::train_block(shares[i], pass.first(), pass.count(), pass.samples(0), pass.samples(1));
    }
    rest_reads[i] = pass.stretch_read();
  });
  // Every thread read the same frames: each must match the first reading.
  Fingerprint rest_fingerprint{0, true};
  for (std::size_t i = crossing; i < stretches.size(); ++i) {
    const auto bytes =
        static_cast<std::size_t>((spans[i].end - spans[i].begin) * common::kFrameBytes);
    rest_fingerprint.value =
        combine_fingerprints(rest_fingerprint.value, stretches[i].read.fingerprint, bytes);
  }
  for (const StretchRead& read : rest_reads) {
    const Failure rest_failure = finish_stretches(recording, &read, 1, rest_fingerprint);
    if (rest_failure.failed()) return rest_failure;
  }
  training = shares[0];
  for (std::size_t i = 1; i < shares.size(); ++i) predict::merge_row_by_row(training, shares[i]);
  predict::limit_row_by_row(training, 0, predict::kFollowUnknowns);
  return {};
}

// What counting the values gives: the code lengths tallied, the CRC-32 of
// each channel's values, or the first value the coder cannot take.
struct Counts {
  int64_t lengths[coding::kModelPositions + 1] = {};
  uLong residual_crc[2] = {crc32_z(0, Z_NULL, 0), crc32_z(0, Z_NULL, 0)};
  ValueOutOfRange out_of_range;
};

// Checks and counts the values of the frames in span. Stops at the first
// value that does not fit the model, in index order, lead before follow.
StretchRead count_span(const Recording& recording, PassBuffers& buffers, Span span,
                       const double* const coefficients[2], const MeasureOptions& options,
                       PassShare share, Counts& counts) {
  const int32_t n = recording.frames;
  Pass pass(recording, buffers, span, share);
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
            counts.out_of_range =
                ValueOutOfRange{c == 0 ? "lead" : "follow", static_cast<int32_t>(first + k), v};
            // Unless the frames changed since the first pass: read on for
            // the fingerprint that tells.
            if (recording.reader->may_change()) {
              while (pass.next()) {
              }
            }
            return pass.stretch_read();
          }
        }
      }
    }
    const auto count_begin = static_cast<int32_t>(std::clamp<int64_t>(22 - first, 0, count));
    const auto count_end =
        static_cast<int32_t>(std::clamp<int64_t>(int64_t{n} - 1 - first, 0, count));
    for (int c = 0; c < 2; ++c) {
      const int32_t* values = pass.values(c);
      tally_code_lengths(values + count_begin, count_end - count_begin, counts.lengths);
      if (options.checksums) {
        counts.residual_crc[c] = crc32_of_values(counts.residual_crc[c], values, count);
      }
    }
  }
  return pass.stretch_read();
}

// Checks and counts every value, stretch by stretch on threads of their own
// when there are several: the tallies add up, the CRC-32s combine.
Failure count_values(const Recording& recording, const MeasureOptions& options,
                     std::vector<PassBuffers>& buffers, const double* const coefficients[2],
                     Fingerprint& fingerprint, Counts& counts) {
  const std::vector<Span> spans = split_frames(recording.frames, options);
  std::vector<Counts> stretch_counts(spans.size());
  std::vector<StretchRead> reads(spans.size());
  run_workers(static_cast<int>(spans.size()), [&](int w) {
    const auto i = static_cast<std::size_t>(w);
    const PassShare share{w == 0 ? &options.progress : nullptr, 1.0, 1.0};
    reads[i] = count_span(recording, buffers[i], spans[i], coefficients, options, share,
                          stretch_counts[i]);
  });
  counts = Counts{};
  // A value out of range in frames that changed since they were first read
  // is the change's doing.
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (stretch_counts[i].out_of_range.channel != nullptr && recording.reader->may_change()) {
      const Failure changed = finish_stretches(recording, reads.data(), reads.size(), fingerprint);
      if (changed.failed()) return changed;
      break;
    }
  }
  // In index order: a read failure or a value out of range in a stretch
  // comes before anything later.
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (reads[i].failure.failed()) return reads[i].failure;
    if (stretch_counts[i].out_of_range.channel != nullptr) {
      counts.out_of_range = stretch_counts[i].out_of_range;
      return {};
    }
    for (int length = 0; length <= coding::kModelPositions; ++length) {
      counts.lengths[length] += stretch_counts[i].lengths[length];
    }
    const auto bytes = static_cast<z_off_t>((spans[i].end - spans[i].begin) * 4);
    for (int c = 0; c < 2; ++c) {
      counts.residual_crc[c] =
          crc32_combine(counts.residual_crc[c], stretch_counts[i].residual_crc[c], bytes);
    }
  }
  return finish_stretches(recording, reads.data(), reads.size(), fingerprint);
}

// Both channels' coders and checkers.
struct Coders {
  coding::PagedBytes streams[2];
  coding::ChannelEncoder encoders[2];
  coding::ChannelDecoder decoders[2];
};

// Codes both channels again, keeping the whole streams: for the rare
// verification in a pass of its own (see measure_recording).
Failure code_whole_streams(const Recording& recording, PassBuffers& buffers,
                           const coding::SplitTable& table, const double* const coefficients[2],
                           Fingerprint fingerprint, Coders& coders) {
  const int32_t n = recording.frames;
  coding::ChannelEncoder* encoders[2] = {&coders.encoders[0], &coders.encoders[1]};
  for (int c = 0; c < 2; ++c) coding::start_encoder(coders.encoders[c], coders.streams[c]);
  Pass pass(recording, buffers, PassShare{nullptr, 0.0, 0.0});
  while (pass.next()) {
    pass.predict(coefficients[0], coefficients[1]);
    if (!pass.values_fit(0) || !pass.values_fit(1)) return pass.changed_since_counted();
    const int32_t* values[2] = {pass.values(0), pass.values(1)};
    coding::encode_block_pair(table, encoders, values, static_cast<int32_t>(pass.first()),
                              pass.count());
  }
  for (int c = 0; c < 2; ++c) coding::finish_encoder(coders.encoders[c], n);
  return pass.finish(fingerprint);
}

// One channel's encoder with its check behind. Each block is coded in one
// loop with the check of the block two before it (two independent chains,
// which a core runs side by side): the bytes that check reads have usually
// settled once the block between them is coded.
//
// They have not when the stream ends in a run of 0xFF bytes, which a later
// carry may still turn into zeros: digital silence codes as a long run of
// them. A block whose bytes have not settled waits, its values packed (runs
// of zeros take two numbers) and its recorded splits let go; once its bytes
// settle it is decoded in full, splits computed again. So a silence of any
// length costs a few bytes per block.
class ChannelCoder {
 public:
  ChannelCoder(int channel, Coders& coders, int32_t n, const MeasureOptions& options)
      : c_(channel),
        encoder_(coders.encoders[channel]),
        decoder_(coders.decoders[channel]),
        stream_(coders.streams[channel]),
        n_(n),
        checksums_(options.checksums),
        blocks_left_(options.check_gives_up_after) {
    for (Slot& slot : slots_)
      slot.values.resize(static_cast<std::size_t>(std::min(kCheckFrames, n)));
  }

  // Codes values first .. first+count-1, checking the block two before.
  void code(const coding::SplitTable& table, const int32_t* values, int32_t first, int32_t count) {
    Slot& slot = slots_[blocks_ % kSlots];
    const Slot* behind = blocks_ >= 2 ? &slots_[(blocks_ - 2) % kSlots] : nullptr;
    bool check = false;
    if (behind != nullptr) {
      decode_waiting(table, false);
      check = waiting_.empty() && ready_to_check(behind->record.renorms[c_]);
      if (!check) wait(*behind);
    }
    slot.range = encoder_.range;
    coding::encode_and_check_block(
        table, encoder_, values, first, count, slot.record, c_, check ? &decoder_ : nullptr,
        check ? behind->values.data() : nullptr, check ? behind->first : 0,
        check ? behind->count : 0, check ? &behind->record : nullptr);
    if (check) release_read_pages();
    std::copy(values, values + count, slot.values.begin());
    slot.first = first;
    slot.count = count;
    ++blocks_;
  }

  // Finishes the stream and checks the blocks still unchecked.
  void finish(const coding::SplitTable& table) {
    coding::finish_encoder(encoder_, n_);
    decode_waiting(table, true);
    for (int64_t k = std::max<int64_t>(blocks_ - 2, 0); k < blocks_ && kept_up_; ++k) {
      const Slot& slot = slots_[k % kSlots];
      start_or_extend(stream_.size());
      coding::ChannelDecoder idle;
      coding::ChannelDecoder* decoders[2] = {c_ == 0 ? &decoder_ : &idle,
                                             c_ == 1 ? &decoder_ : &idle};
      const int32_t* values[2] = {slot.values.data(), slot.values.data()};
      coding::check_block_pair(decoders, values, slot.first, slot.count, slot.record);
    }
  }

  // False when blocks waited for longer than their packed values may take
  // memory: then the whole verification needs a pass of its own.
  bool kept_up() const { return kept_up_; }
  uLong released_crc() const { return released_crc_; }
  int64_t waited_blocks() const { return waited_blocks_; }

 private:
  static constexpr int kSlots = 3;  // the block being coded and the two before it
  // Packed values the waiting blocks may hold at most (4 bytes each).
  static constexpr std::size_t kMostWaitingValues = std::size_t{1} << 20;

  struct Slot {
    coding::SplitRecord record;
    std::vector<int32_t> values;
    int32_t first = 0;
    int32_t count = 0;
    uint32_t range = 0;  // the encoder's range before the block
  };

  // A block whose bytes had not settled when its check was due.
  struct Waiting {
    int32_t first;
    int32_t count;
    uint32_t range;    // the encoder's range before the block
    uint64_t renorms;  // stream bytes its decoding reads
    std::size_t packed_begin;
    std::size_t packed_end;
  };

  // Whether the renorms bytes after the decoder's position have settled;
  // starts or extends the decoder to what has.
  bool ready_to_check(uint64_t renorms) {
    if (!kept_up_) return false;
    if (blocks_left_ == 0) {
      kept_up_ = false;
      return false;
    }
    if (blocks_left_ > 0) --blocks_left_;
    coding::flush_encoder_window(encoder_);
    const uint64_t settled = coding::settled_bytes(stream_);
    const uint64_t needed = (started_ ? coding::decoder_position(decoder_) : 4) + renorms;
    if (needed > settled) return false;
    start_or_extend(settled);
    return true;
  }

  void start_or_extend(uint64_t stream_size) {
    if (!started_) coding::start_decoder(decoder_, stream_, stream_size, n_);
    started_ = true;
    coding::extend_decoder(decoder_, stream_size);
    decoder_.end = encoder_.coded_end != 0 ? encoder_.coded_end : n_;
  }

  // Keeps a block for decoding once its bytes settle: a zero is packed with
  // the length of its run, other values are kept as they are.
  void wait(const Slot& slot) {
    if (!kept_up_) return;
    const std::size_t begin = packed_.size();
    for (int32_t k = 0; k < slot.count;) {
      const int32_t value = slot.values[static_cast<std::size_t>(k)];
      int32_t run = 1;
      if (value == 0) {
        while (k + run < slot.count && slot.values[static_cast<std::size_t>(k + run)] == 0) ++run;
        packed_.push_back(0);
        packed_.push_back(run);
      } else {
        packed_.push_back(value);
      }
      k += run;
    }
    ++waited_blocks_;
    waiting_.push_back(Waiting{slot.first, slot.count, slot.range, slot.record.renorms[c_], begin,
                               packed_.size()});
    if (packed_.size() > kMostWaitingValues) kept_up_ = false;
  }

  // Decodes the waiting blocks, oldest first, as far as their bytes have
  // settled (all of them once the stream is finished).
  void decode_waiting(const coding::SplitTable& table, bool finished) {
    while (!waiting_.empty() && kept_up_) {
      const Waiting& block = waiting_.front();
      if (finished) {
        start_or_extend(stream_.size());
      } else if (!ready_to_check(block.renorms)) {
        return;
      }
      unpacked_.clear();
      for (std::size_t i = block.packed_begin; i < block.packed_end; ++i) {
        if (packed_[i] == 0) {
          unpacked_.insert(unpacked_.end(), static_cast<std::size_t>(packed_[++i]), 0);
        } else {
          unpacked_.push_back(packed_[i]);
        }
      }
      // A check with the recorded splits does not follow the range; while
      // every value so far matched, it is the encoder's.
      decoder_.range = block.range;
      coding::refresh_decoder_window(decoder_);
      coding::ChannelDecoder idle;
      coding::ChannelDecoder* decoders[2] = {c_ == 0 ? &decoder_ : &idle,
                                             c_ == 1 ? &decoder_ : &idle};
      const int32_t* values[2] = {unpacked_.data(), unpacked_.data()};
      coding::decode_block_pair(table, decoders, values, block.first, block.count);
      release_read_pages();
      waiting_.pop_front();
      if (waiting_.empty()) packed_.clear();
    }
  }

  // The bytes before the decoder's window are read no more: their pages go
  // back to the stream for the bytes still to come.
  void release_read_pages() {
    stream_.release_below(decoder_.window_start, [this](const uint8_t* page, uint64_t length) {
      if (checksums_) released_crc_ = crc32_z(released_crc_, page, length);
    });
  }

  int c_;
  coding::ChannelEncoder& encoder_;
  coding::ChannelDecoder& decoder_;
  coding::PagedBytes& stream_;
  int32_t n_;
  bool checksums_;
  int32_t blocks_left_;  // blocks to check before giving up; negative: no limit
  Slot slots_[kSlots];
  int64_t blocks_ = 0;
  bool started_ = false;
  bool kept_up_ = true;
  std::deque<Waiting> waiting_;
  std::vector<int32_t> packed_;    // the waiting blocks' values, packed
  std::vector<int32_t> unpacked_;  // one waiting block's values, for its decoding
  int64_t waited_blocks_ = 0;
  uLong released_crc_ = crc32_z(0, Z_NULL, 0);
};

// Codes channel c alone and checks it behind, on the calling thread.
Failure code_channel(const Recording& recording, PassBuffers& buffers,
                     const coding::SplitTable& table, const double* coefficients, int c,
                     PassShare share, Fingerprint fingerprint, ChannelCoder& coder) {
  Pass pass(recording, buffers, share);
  while (pass.next()) {
    pass.predict_channel(c, coefficients);
    if (!pass.values_fit(c)) return pass.changed_since_counted();
    for (int32_t start = 0; start < pass.count(); start += kCheckFrames) {
      const int32_t count = std::min(kCheckFrames, pass.count() - start);
      coder.code(table, pass.values(c) + start, static_cast<int32_t>(pass.first() + start), count);
    }
  }
  const Failure failure = pass.finish(fingerprint);
  if (!failure.failed()) coder.finish(table);
  return failure;
}

// Codes both channels on the calling thread, each with its check behind.
Failure code_both_channels(const Recording& recording, PassBuffers& buffers,
                           const coding::SplitTable& table, const double* const coefficients[2],
                           PassShare share, Fingerprint fingerprint, ChannelCoder* coders[2]) {
  Pass pass(recording, buffers, share);
  while (pass.next()) {
    pass.predict(coefficients[0], coefficients[1]);
    if (!pass.values_fit(0) || !pass.values_fit(1)) return pass.changed_since_counted();
    for (int32_t start = 0; start < pass.count(); start += kCheckFrames) {
      const int32_t count = std::min(kCheckFrames, pass.count() - start);
      for (int c = 0; c < 2; ++c) {
        coders[c]->code(table, pass.values(c) + start, static_cast<int32_t>(pass.first() + start),
                        count);
      }
    }
  }
  const Failure failure = pass.finish(fingerprint);
  if (!failure.failed()) {
    for (int c = 0; c < 2; ++c) coders[c]->finish(table);
  }
  return failure;
}

}  // namespace

Failure train_recording(const Recording& recording, const MeasureOptions& options,
                        predict::NormalEquations& equations) {
  std::vector<PassBuffers> buffers =
      make_buffers(recording.frames, split_frames(recording.frames, options).size());
  const auto training = std::make_unique<predict::TrainingAccumulator>();
  Fingerprint fingerprint{recording.fingerprint, recording.fingerprint_taken};
  const Failure failure = train(recording, options, buffers, fingerprint, *training);
  equations = predict::NormalEquations{};
  if (!failure.failed()) predict::finish_training(*training, equations);
  return failure;
}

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
  common::check(options.threads >= 1);

  // A pass's buffers for each thread, made once for all passes.
  const bool threaded_coding = options.threads >= 2 && n >= options.min_thread_frames;
  std::vector<PassBuffers> buffers = make_buffers(
      n, std::max<std::size_t>(split_frames(n, options).size(), threaded_coding ? 2 : 1));

  // Prediction: gather the training sums, solve.
  // Large: kept off the stack.
  const auto training_state = std::make_unique<predict::TrainingAccumulator>();
  predict::TrainingAccumulator& training = *training_state;
  // Every pass compares the frames it read with the first reading.
  Fingerprint fingerprint{recording.fingerprint, recording.fingerprint_taken};
  report.failure = train(recording, options, buffers, fingerprint, training);
  if (report.failure.failed()) return report;
  const auto equations_state = std::make_unique<predict::NormalEquations>();
  predict::NormalEquations& equations = *equations_state;
  predict::finish_training(training, equations);
  const predict::PredictorFit fit = predict::solve_normal_equations(equations);
  const double* const coefficients[2] = {equations.lead_vector, equations.follow_vector};
  lead.defect = fit.lead_status.defect;
  follow.defect = fit.follow_status.defect;
  lead.coefficient_count = predict::kLeadUnknowns;
  follow.coefficient_count = predict::kFollowUnknowns;
  std::memcpy(lead.coefficients, equations.lead_vector, sizeof equations.lead_vector);
  std::memcpy(follow.coefficients, equations.follow_vector, sizeof equations.follow_vector);

  // Every value that is counted or coded must fit the model's positions; the
  // first that does not, in index order, lead before follow, is reported and
  // nothing is counted. Counting goes by code length.
  Counts counts;
  report.failure = count_values(recording, options, buffers, coefficients, fingerprint, counts);
  if (report.failure.failed()) return report;
  if (counts.out_of_range.channel != nullptr) {
    report.out_of_range = counts.out_of_range;
    return report;
  }
  coding::count_code_lengths(report.model, counts.lengths);
  coding::finish_model(report.model);
  const coding::SplitTable table = coding::make_split_table(report.model);

  // Code each channel and verify it right behind, a block coded and the one
  // two before checked in one loop: both channels on the calling thread, or
  // one thread per channel.
  const auto coders_state = std::make_unique<Coders>();
  Coders& coders = *coders_state;
  bool kept_up[2] = {true, true};
  int64_t waited[2] = {0, 0};
  uLong released_crc[2] = {crc32_z(0, Z_NULL, 0), crc32_z(0, Z_NULL, 0)};
  for (int c = 0; c < 2; ++c) coding::start_encoder(coders.encoders[c], coders.streams[c]);
  if (threaded_coding) {
    StretchRead reads[2];
    run_workers(2, [&](int c) {
      ChannelCoder coder(c, coders, n, options);
      const PassShare share{c == 0 ? &options.progress : nullptr, 2.0, 3.0};
      reads[c].failure = code_channel(recording, buffers[static_cast<std::size_t>(c)], table,
                                      coefficients[c], c, share, fingerprint, coder);
      kept_up[c] = coder.kept_up();
      released_crc[c] = coder.released_crc();
      waited[c] = coder.waited_blocks();
    });
    for (int c = 0; c < 2; ++c) {
      if (reads[c].failure.failed()) {
        report.failure = reads[c].failure;
        return report;
      }
    }
  } else {
    ChannelCoder lead_coder(0, coders, n, options);
    ChannelCoder follow_coder(1, coders, n, options);
    ChannelCoder* channel_coders[2] = {&lead_coder, &follow_coder};
    report.failure =
        code_both_channels(recording, buffers[0], table, coefficients,
                           PassShare{&options.progress, 2.0, 3.0}, fingerprint, channel_coders);
    if (report.failure.failed()) return report;
    for (int c = 0; c < 2; ++c) {
      kept_up[c] = channel_coders[c]->kept_up();
      released_crc[c] = channel_coders[c]->released_crc();
      waited[c] = channel_coders[c]->waited_blocks();
    }
  }
  for (int c = 0; c < 2; ++c) {
    report.channels[c].coded_end = coders.encoders[c].coded_end;
    report.channels[c].stream_bytes = coders.streams[c].size();
  }

  report.checked_behind = kept_up[0] && kept_up[1];
  report.waited_blocks = waited[0] + waited[1];
  if (!report.checked_behind) {
    // Blocks waited for their bytes longer than their values may take memory
    // (never seen: it needs a run of 0xFF bytes that silence does not make):
    // verify in a pass of its own, from the whole streams, coded once more
    // if pages were let go.
    if (coders.streams[0].kept_from() != 0 || coders.streams[1].kept_from() != 0) {
      report.failure =
          code_whole_streams(recording, buffers[0], table, coefficients, fingerprint, coders);
      if (report.failure.failed()) return report;
    }
    coding::ChannelDecoder* decoders[2] = {&coders.decoders[0], &coders.decoders[1]};
    for (int c = 0; c < 2; ++c) {
      coding::start_decoder(coders.decoders[c], coders.streams[c], coders.streams[c].size(),
                            report.channels[c].coded_end);
    }
    Pass pass(recording, buffers[0], PassShare{nullptr, 0.0, 0.0});
    while (pass.next()) {
      pass.predict(coefficients[0], coefficients[1]);
      if (!pass.values_fit(0) || !pass.values_fit(1)) {
        report.failure = pass.changed_since_counted();
        return report;
      }
      const int32_t* values[2] = {pass.values(0), pass.values(1)};
      coding::decode_block_pair(table, decoders, values, static_cast<int32_t>(pass.first()),
                                pass.count());
    }
    report.failure = pass.finish(fingerprint);
    if (report.failure.failed()) return report;
  }
  for (int c = 0; c < 2; ++c) {
    ChannelReport& channel = report.channels[c];
    channel.verification = coding::finish_decoder(coders.decoders[c], n);
    if (options.checksums) {
      channel.residual_crc32 = static_cast<uint32_t>(counts.residual_crc[c]);
      // The bytes let go, then those still held.
      uLong crc = coders.streams[c].kept_from() != 0 ? released_crc[c] : crc32_z(0, Z_NULL, 0);
      coders.streams[c].for_each_piece(
          [&](const uint8_t* piece, uint64_t length) { crc = crc32_z(crc, piece, length); });
      channel.stream_crc32 = static_cast<uint32_t>(crc);
    }
  }
  return report;
}

}  // namespace measure
