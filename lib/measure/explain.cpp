// explain.cpp - why the bits go: the ladder of predictors measured on the same recording, and the
// channels compared segment by segment.
#include "lib/measure/explain.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#include "lib/coding/symbols.h"
#include "lib/coding/value_histogram.h"
#include "lib/common/check.h"
#include "lib/measure/adaptive.h"
#include "lib/measure/counting.h"
#include "lib/measure/pass.h"
#include "lib/measure/timeline.h"
#include "lib/measure/workers.h"
#include "lib/predict/residuals.h"
#include "lib/predict/training_sums.h"

namespace measure {
namespace {

using predict::kRungs;
constexpr int kLengths = coding::kModelPositions + 1;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A piece of a block that lies in one segment: frames [begin, end).
struct Piece {
  int64_t segment;
  int64_t begin;
  int64_t end;
};

// Frames [first, first + count) of a pass's block, as the rungs' work takes
// them: the samples as doubles (with the block's history before them), as
// integers, and the measured predictor's values.
struct Frames {
  int64_t first;
  int32_t count;
  const double* samples[2];
  const int32_t* raw[2];
  const int32_t* values[2];
};

// Frames a piece of the rungs' work takes at a time: the values it forms for
// every rung stay this small whatever the pass's blocks.
constexpr int32_t kWorkFrames = 8192;

// A pass's whole block as Frames.
Frames whole_block(const Pass& pass) {
  return Frames{pass.first(),
                pass.count(),
                {pass.samples(0), pass.samples(1)},
                {pass.raw(0), pass.raw(1)},
                {pass.values(0), pass.values(1)}};
}

// Calls f(piece) for each segment's piece of the frames, in order.
template <typename F>
void for_each_piece(const Frames& frames, int64_t segment_frames, F&& f) {
  const int64_t block_end = frames.first + frames.count;
  for (int64_t begin = frames.first; begin < block_end;) {
    const int64_t segment = begin / segment_frames;
    const int64_t end = std::min(block_end, (segment + 1) * segment_frames);
    f(Piece{segment, begin, end});
    begin = end;
  }
}

// A 128-bit integer: the correlation's products of sums pass 2^64.
__extension__ typedef __int128 Wide;
__extension__ typedef unsigned __int128 WideMagnitude;

// v rounded once to the nearest double (ties to even).
double wide_to_double(Wide v) {
  const bool negative = v < 0;
  const auto magnitude = static_cast<WideMagnitude>(negative ? -v : v);
  WideSum sum;
  sum.low = static_cast<uint64_t>(magnitude);
  sum.high = static_cast<uint64_t>(magnitude >> 64);
  const double rounded = sum.to_double();
  return negative ? -rounded : rounded;
}

// Both channels' raw samples over one segment, as exact sums.
struct ChannelPairSums {
  int64_t frames = 0;
  int64_t lead = 0;
  int64_t follow = 0;
  int64_t lead_squares = 0;
  int64_t follow_squares = 0;
  int64_t products = 0;       // lead * follow
  uint64_t side_squares = 0;  // (lead - follow)^2, each below 2^32

  void add(const int32_t* lead_samples, const int32_t* follow_samples, int64_t count) {
    for (int64_t k = 0; k < count; ++k) {
      const int64_t l = lead_samples[k];
      const int64_t f = follow_samples[k];
      lead += l;
      follow += f;
      lead_squares += l * l;
      follow_squares += f * f;
      products += l * f;
      side_squares += static_cast<uint64_t>((l - f) * (l - f));
    }
    frames += count;
  }
  void merge(const ChannelPairSums& other) {
    frames += other.frames;
    lead += other.lead;
    follow += other.follow;
    lead_squares += other.lead_squares;
    follow_squares += other.follow_squares;
    products += other.products;
    side_squares += other.side_squares;
  }
};

// Pearson's correlation of the two channels over the segment: each centred
// sum of products is an exact integer, rounded once to a double, and the
// quotient is kept within [-1, 1] against the roundings; NaN when either
// channel is constant. Identical channels give exactly 1: the square root of
// a double's rounded square is the double itself.
double correlation_of(const ChannelPairSums& s) {
  const Wide frames = s.frames;
  const Wide covariance = frames * s.products - Wide{s.lead} * s.follow;
  const Wide lead_variance = frames * s.lead_squares - Wide{s.lead} * s.lead;
  const Wide follow_variance = frames * s.follow_squares - Wide{s.follow} * s.follow;
  if (lead_variance == 0 || follow_variance == 0) return kNaN;
  const double spread = wide_to_double(lead_variance) * wide_to_double(follow_variance);
  return std::clamp(wide_to_double(covariance) / std::sqrt(spread), -1.0, 1.0);
}

// What a stretch of the counting pass gathered for one rung: the first
// coded index of each channel whose value does not fit the model, and the
// code lengths of each channel's coded values (indices 1 .. n-1) and of those
// among them the model does not count (1 .. 21 and n-1). With segments the
// coded values are tallied segment by segment instead, and added up at the end.
struct RungTally {
  int32_t out_of_range[2] = {0, 0};
  int64_t coded[2][kLengths] = {};
  int64_t uncounted[2][kLengths] = {};
};

// One segment's code lengths for each rung and channel, and its raw samples'
// sums, while a worker adds its blocks.
struct SegmentTally {
  int64_t segment = -1;
  int64_t begin = 0;  // frames covered so far: [begin, end)
  int64_t end = 0;
  int64_t lengths[kRungs][2][kLengths] = {};
  ChannelPairSums pair;
};

// A segment's code lengths, kept compactly until every rung's model is
// finished: for each rung and channel, the first length with a count, how
// many lengths follow, and their counts as base-128 varints. A second of
// audio takes some 200 bytes.
std::vector<uint8_t> encode_lengths(const int64_t (&lengths)[kRungs][2][kLengths]) {
  // At most 2 + 24 * 10 bytes a rung and channel.
  uint8_t bytes[kRungs * 2 * (2 + 10 * kLengths)];
  std::size_t size = 0;
  const auto put = [&](uint64_t value) {
    for (; value >= 0x80; value >>= 7) bytes[size++] = static_cast<uint8_t>(value | 0x80);
    bytes[size++] = static_cast<uint8_t>(value);
  };
  for (int r = 0; r < kRungs; ++r) {
    for (int c = 0; c < 2; ++c) {
      const int64_t* counts = lengths[r][c];
      int first = 1;
      while (first < kLengths && counts[first] == 0) ++first;
      int last = kLengths - 1;
      while (last >= first && counts[last] == 0) --last;
      bytes[size++] = static_cast<uint8_t>(first);
      bytes[size++] = static_cast<uint8_t>(last - first + 1);
      for (int length = first; length <= last; ++length) put(static_cast<uint64_t>(counts[length]));
    }
  }
  return std::vector<uint8_t>(bytes, bytes + size);  // no more memory than it needs
}

void decode_lengths(const std::vector<uint8_t>& in, int64_t (&lengths)[kRungs][2][kLengths]) {
  std::size_t at = 0;
  const auto get = [&]() {
    uint64_t value = 0;
    for (int shift = 0;; shift += 7) {
      const uint8_t byte = in[at++];
      value |= static_cast<uint64_t>(byte & 0x7F) << shift;
      if (byte < 0x80) return value;
    }
  };
  for (int r = 0; r < kRungs; ++r) {
    for (int c = 0; c < 2; ++c) {
      std::fill(std::begin(lengths[r][c]), std::end(lengths[r][c]), 0);
      const int first = in[at++];
      const int count = in[at++];
      for (int k = 0; k < count; ++k) lengths[r][c][first + k] = static_cast<int64_t>(get());
    }
  }
}

// The first index among values[0 .. count) (index first + k) that does not fit.
int32_t first_out_of_range(const int32_t* values, int64_t first, int32_t count) {
  for (int32_t k = 0; k < count; ++k) {
    if (!coding::fits_model(values[k])) return static_cast<int32_t>(first + k);
  }
  return 0;
}

// The earlier of two first indices, 0 meaning none.
int32_t earlier(int32_t a, int32_t b) { return a == 0 ? b : b == 0 ? a : std::min(a, b); }

// Adds counts to to, length by length.
void add_lengths(int64_t (&to)[kLengths], const int64_t (&from)[kLengths]) {
  for (int length = 0; length < kLengths; ++length) to[length] += from[length];
}

}  // namespace

struct Explainer::State {
  State(const Recording& recording_in, const MeasureOptions& options_in, std::size_t workers)
      : recording(recording_in), options(options_in), n(recording_in.frames) {
    per_segment = options.segment_frames > 0;
    if (per_segment) {
      segment_frames = options.segment_frames;
      segments = (int64_t{n} + segment_frames - 1) / segment_frames;
      const auto count = static_cast<std::size_t>(segments);
      segment_predictors.resize(count);
      exact_segments = segment_frames <= options.exact_segment_frames;
      segment_lengths.resize(count);
      correlation.assign(count, kNaN);
      side_rms_dbfs.assign(count, kNaN);
    }
    fits.resize(workers);
    tallies.resize(workers);
    open_segments.resize(workers);
    scratch.resize(workers);
    for (Scratch& s : scratch) {
      for (auto& values : s.values)
        values.resize(static_cast<std::size_t>(std::min(kWorkFrames, n)));
    }
    training_work = [this](int worker, const Pass& pass) { train_segments(worker, pass); };
    counting_work = [this](int worker, const Pass& pass) {
      const Frames block = whole_block(pass);
      for (int32_t start = 0; start < block.count; start += kWorkFrames) {
        const Frames frames{block.first + start,
                            std::min(kWorkFrames, block.count - start),
                            {block.samples[0] + start, block.samples[1] + start},
                            {block.raw[0] + start, block.raw[1] + start},
                            {block.values[0] + start, block.values[1] + start}};
        tally_frames(worker, frames);
      }
    };
  }

  const Recording& recording;
  const MeasureOptions& options;
  const int32_t n;
  bool per_segment = false;
  int64_t segment_frames = 0;
  int64_t segments = 0;
  bool exact_segments = true;

  // The whole-file rungs' predictors, and each segment's for the last rung.
  predict::RungPredictors rungs[predict::kWholeFileRungs] = {};
  SegmentRefits segment_predictors;

  // Training: each worker's segment being summed, and the segments that a
  // stretch boundary cut, to be added up once every stretch is done.
  struct SegmentFit {
    int64_t segment = -1;
    int64_t begin = 0;
    int64_t end = 0;
    predict::LaggedSums sums{};
  };
  std::vector<SegmentFit> fits;
  std::vector<SegmentFit> cut_fits;
  std::mutex cut_lock;  // guards cut_fits and cut_segments

  // Counting: each worker's tallies, and with segments its open segment.
  struct WorkerTally {
    RungTally rungs[kRungs];
    coding::ValueHistogram measured[2];
  };
  std::vector<WorkerTally> tallies;
  std::vector<std::unique_ptr<SegmentTally>> open_segments;
  std::vector<SegmentTally> cut_segments;
  // Each segment's code lengths, compact, and its two figures from the samples.
  std::vector<std::vector<uint8_t>> segment_lengths;
  std::vector<double> correlation;
  std::vector<double> side_rms_dbfs;

  // Values of the rungs a pass does not form itself, per worker.
  struct Scratch {
    std::vector<int32_t> values[5];  // own history (2), both histories' follow, per segment (2)
  };
  std::vector<Scratch> scratch;

  BlockWork training_work;
  BlockWork counting_work;

  // After counting, for the adaptive pass: its job (the refits above, the
  // spans and their starting counts) and each segment's coded values.
  AdaptiveJob job;
  std::vector<int64_t> coded_values;
  bool adapting = false;

  int rung_count() const { return per_segment ? kRungs : predict::kWholeFileRungs; }

  // The bits charged to a segment and channel for its refit's coefficients:
  // 64 for each one its solve left solved.
  static double coefficient_bits(int c, int32_t unsolved) {
    const int unknowns = c == 0 ? predict::kLeadUnknowns : predict::kFollowUnknowns;
    return kCoefficientBits * static_cast<double>(unknowns - unsolved);
  }
  double segment_coefficient_bits(std::size_t segment, int c) const {
    const predict::RungPredictors& fit = segment_predictors[segment];
    return coefficient_bits(c, c == 0 ? fit.lead_unsolved : fit.follow_unsolved);
  }

  // Lets go of what the counting pass gathered, once its figures are taken.
  void release_tallies() {
    std::vector<std::vector<uint8_t>>().swap(segment_lengths);
    std::vector<WorkerTally>().swap(tallies);
    std::vector<std::unique_ptr<SegmentTally>>().swap(open_segments);
    std::vector<SegmentTally>().swap(cut_segments);
    std::vector<Scratch>().swap(scratch);
  }
  int64_t segment_begin(int64_t segment) const { return segment * segment_frames; }
  int64_t segment_end(int64_t segment) const {
    return std::min<int64_t>(n, (segment + 1) * segment_frames);
  }

  // Every rung's values for the frames: raw samples, the pass's own values
  // for the measured predictor, the others formed into the worker's scratch.
  void form_values(int worker, const Frames& frames, const int32_t* values[kRungs][2]) {
    Scratch& s = scratch[static_cast<std::size_t>(worker)];
    const int64_t first = frames.first;
    const int32_t count = frames.count;
    const double* lead = frames.samples[0];
    const double* follow = frames.samples[1];
    for (int c = 0; c < 2; ++c) {
      values[predict::kRungValues][c] = frames.raw[c];
      values[predict::kRungMeasured][c] = frames.values[c];
    }
    // Neither the own-history nor the both-histories predictors see the
    // current lead sample: their follow coefficient for it is 0.0, whose
    // term adds nothing, so the follow channel is predicted without it.
    const predict::RungPredictors& own = rungs[predict::kRungOwnHistory];
    predict::predict_channel_block(0, own.lead, first, count, lead, follow, frames.raw[0],
                                   s.values[0].data());
    predict::predict_channel_block(0, own.follow, first, count, lead, follow, frames.raw[1],
                                   s.values[1].data());
    values[predict::kRungOwnHistory][0] = s.values[0].data();
    values[predict::kRungOwnHistory][1] = s.values[1].data();
    // Both histories: the lead channel's system is the measured one, solved
    // the same way, so its values are the measured predictor's.
    values[predict::kRungBothHistories][0] = frames.values[0];
    predict::predict_channel_block(0, rungs[predict::kRungBothHistories].follow, first, count, lead,
                                   follow, frames.raw[1], s.values[2].data());
    values[predict::kRungBothHistories][1] = s.values[2].data();
    values[predict::kRungPerSegment][0] = nullptr;
    values[predict::kRungPerSegment][1] = nullptr;
    if (!per_segment) return;
    for_each_piece(frames, segment_frames, [&](const Piece& piece) {
      const predict::RungPredictors& fit =
          segment_predictors[static_cast<std::size_t>(piece.segment)];
      const int64_t offset = piece.begin - first;
      predict::predict_block(fit.lead, fit.follow, piece.begin,
                             static_cast<int32_t>(piece.end - piece.begin), lead + offset,
                             follow + offset, frames.raw[0] + offset, frames.raw[1] + offset,
                             s.values[3].data() + offset, s.values[4].data() + offset);
    });
    values[predict::kRungPerSegment][0] = s.values[3].data();
    values[predict::kRungPerSegment][1] = s.values[4].data();
  }

  // Adds a training block's rows to the worker's segment sums.
  void train_segments(int worker, const Pass& pass) {
    SegmentFit& fit = fits[static_cast<std::size_t>(worker)];
    for_each_piece(whole_block(pass), segment_frames, [&](const Piece& piece) {
      if (piece.segment != fit.segment) {
        close_fit(fit);
        fit.segment = piece.segment;
        fit.begin = piece.begin;
        fit.sums = predict::LaggedSums{};
      }
      const int64_t offset = piece.begin - pass.first();
      int64_t lead_squares = 0;
      int64_t follow_squares = 0;
      predict::train_block_exact(fit.sums, lead_squares, follow_squares, n, piece.begin,
                                 static_cast<int32_t>(piece.end - piece.begin),
                                 pass.samples(0) + offset, pass.samples(1) + offset);
      fit.end = piece.end;
    });
  }

  // A worker's segment sums done with: solved when the worker summed the
  // whole segment, else kept to be added to the other part's.
  void close_fit(SegmentFit& fit) {
    if (fit.segment < 0) return;
    if (fit.begin == segment_begin(fit.segment) && fit.end == segment_end(fit.segment)) {
      solve_segment(fit.segment, fit.sums);
    } else {
      const std::lock_guard<std::mutex> hold(cut_lock);
      cut_fits.push_back(fit);
    }
    fit.segment = -1;
  }

  void solve_segment(int64_t segment, const predict::LaggedSums& sums) {
    const auto equations = std::make_unique<predict::NormalEquations>();
    predict::equations_from_exact(sums, *equations);
    predict::solve_segment(*equations, segment_predictors[static_cast<std::size_t>(segment)]);
  }

  // Sums each segment row by row, in a pass of its own: for segments too
  // long for exact sums. One accumulation per segment, started with the
  // squares of the 12 samples before it that its first rows read.
  Failure train_segments_row_by_row(std::vector<PassBuffers>& buffers, Fingerprint fingerprint) {
    const auto training = std::make_unique<predict::TrainingAccumulator>();
    const auto equations = std::make_unique<predict::NormalEquations>();
    int64_t open = -1;
    const auto close = [&]() {
      if (open < 0) return;
      *equations = predict::NormalEquations{};
      predict::finish_training(*training, *equations);
      predict::solve_segment(*equations, segment_predictors[static_cast<std::size_t>(open)]);
      open = -1;
    };
    Pass pass(recording, buffers[0], PassShare{nullptr, 0.0, 0.0});
    while (pass.next()) {
      for_each_piece(whole_block(pass), segment_frames, [&](const Piece& piece) {
        const int64_t offset = piece.begin - pass.first();
        const double* lead = pass.samples(0) + offset;
        const double* follow = pass.samples(1) + offset;
        if (piece.segment != open) {
          close();
          open = piece.segment;
          int64_t squares[2] = {0, 0};
          for (int64_t back = 1; back <= predict::kHistory && piece.begin - back >= 0; ++back) {
            const auto l = static_cast<int64_t>(lead[-back]);
            const auto f = static_cast<int64_t>(follow[-back]);
            squares[0] += l * l;
            squares[1] += f * f;
          }
          predict::start_training(*training, n);
          predict::resume_training(*training, piece.begin, predict::LaggedSums{}, squares[0],
                                   squares[1]);
        }
        predict::train_block(*training, piece.begin, static_cast<int32_t>(piece.end - piece.begin),
                             lead, follow);
      });
    }
    const Failure failure = pass.finish(fingerprint);
    if (!failure.failed()) close();
    return failure;
  }

  // Tallies frames of a counting block for every rung: the first value out of
  // range, the code lengths (whole-file, or segment by segment), the values
  // the model does not count, and the measured predictor's values for the
  // entropy.
  void tally_frames(int worker, const Frames& frames) {
    const int32_t* values[kRungs][2];
    form_values(worker, frames, values);
    WorkerTally& tally = tallies[static_cast<std::size_t>(worker)];
    const int64_t first = frames.first;
    const int32_t count = frames.count;
    const auto coded_begin = static_cast<int32_t>(std::clamp<int64_t>(1 - first, 0, count));
    // Coded but not counted: indices 1 .. 21 and n-1.
    const auto head_end = static_cast<int32_t>(std::clamp<int64_t>(22 - first, coded_begin, count));
    const auto last = static_cast<int32_t>(std::clamp<int64_t>(int64_t{n} - 1 - first, 0, count));
    for (int r = 0; r < rung_count(); ++r) {
      RungTally& rung = tally.rungs[r];
      for (int c = 0; c < 2; ++c) {
        // Both histories' lead values are the measured ones: tallied once.
        if (r == predict::kRungMeasured && c == 0) {
          const RungTally& both = tally.rungs[predict::kRungBothHistories];
          rung.out_of_range[0] = both.out_of_range[0];
          std::copy(std::begin(both.coded[0]), std::end(both.coded[0]), std::begin(rung.coded[0]));
          std::copy(std::begin(both.uncounted[0]), std::end(both.uncounted[0]),
                    std::begin(rung.uncounted[0]));
          continue;
        }
        const int32_t* v = values[r][c];
        if (rung.out_of_range[c] == 0 && !all_fit_model(v + coded_begin, count - coded_begin)) {
          rung.out_of_range[c] =
              first_out_of_range(v + coded_begin, first + coded_begin, count - coded_begin);
        }
        if (rung.out_of_range[c] != 0) continue;  // the rung has no figures
        tally_code_lengths(v + coded_begin, head_end - coded_begin, rung.uncounted[c]);
        if (last < count && last >= head_end) tally_code_lengths(v + last, 1, rung.uncounted[c]);
        if (!per_segment) tally_code_lengths(v + coded_begin, count - coded_begin, rung.coded[c]);
      }
    }
    if (per_segment) tally_segments(worker, frames, values);
    for (int c = 0; c < 2; ++c) {
      tally.measured[c].add(values[predict::kRungMeasured][c] + coded_begin, count - coded_begin);
    }
  }

  // Adds the block to the worker's open segment, piece by piece; a segment
  // left is kept compactly once whole, or put aside when a stretch boundary
  // cut it.
  void tally_segments(int worker, const Frames& frames, const int32_t* const values[kRungs][2]) {
    std::unique_ptr<SegmentTally>& open = open_segments[static_cast<std::size_t>(worker)];
    if (!open) open = std::make_unique<SegmentTally>();
    const RungTally(&whole)[kRungs] = tallies[static_cast<std::size_t>(worker)].rungs;
    const int64_t first = frames.first;
    for_each_piece(frames, segment_frames, [&](const Piece& piece) {
      if (piece.segment != open->segment) {
        close_segment(*open);
        *open = SegmentTally{};
        open->segment = piece.segment;
        open->begin = piece.begin;
      }
      open->end = piece.end;
      const auto offset = static_cast<int32_t>(piece.begin - first);
      const auto count = static_cast<int32_t>(piece.end - piece.begin);
      open->pair.add(frames.raw[0] + offset, frames.raw[1] + offset, count);
      const int32_t skip = piece.begin == 0 ? 1 : 0;  // index 0 is never coded
      for (int r = 0; r < kRungs; ++r) {
        for (int c = 0; c < 2; ++c) {
          if (whole[r].out_of_range[c] != 0) continue;  // the rung has no figures
          // Both histories' lead values are the measured ones: tallied once.
          if (r == predict::kRungMeasured && c == 0) {
            std::copy(std::begin(open->lengths[predict::kRungBothHistories][0]),
                      std::end(open->lengths[predict::kRungBothHistories][0]),
                      std::begin(open->lengths[r][c]));
            continue;
          }
          tally_code_lengths(values[r][c] + offset + skip, count - skip, open->lengths[r][c]);
        }
      }
    });
  }

  void close_segment(SegmentTally& tally) {
    if (tally.segment < 0) return;
    if (tally.begin == segment_begin(tally.segment) && tally.end == segment_end(tally.segment)) {
      keep_segment(tally);
    } else {
      const std::lock_guard<std::mutex> hold(cut_lock);
      cut_segments.push_back(tally);
    }
    tally.segment = -1;
  }

  // A whole segment's tallies: its lengths kept compactly, its two figures
  // from the samples written.
  void keep_segment(const SegmentTally& tally) {
    const auto s = static_cast<std::size_t>(tally.segment);
    segment_lengths[s] = encode_lengths(tally.lengths);
    correlation[s] = correlation_of(tally.pair);
    side_rms_dbfs[s] =
        level_dbfs(WideSum{tally.pair.side_squares, 0}.to_double(), tally.pair.frames);
  }
};

Explainer::Explainer(const Recording& recording, const MeasureOptions& options, std::size_t workers)
    : state_(std::make_unique<State>(recording, options, workers)) {}

Explainer::~Explainer() = default;

const BlockWork* Explainer::training_work() {
  return state_->per_segment && state_->exact_segments ? &state_->training_work : nullptr;
}

Failure Explainer::fit(const predict::NormalEquations& accumulated,
                       std::vector<PassBuffers>& buffers, Fingerprint fingerprint) {
  State& s = *state_;
  for (int r = 0; r < predict::kWholeFileRungs; ++r)
    predict::solve_rung(accumulated, r, s.rungs[r]);
  if (!s.per_segment) return {};
  if (!s.exact_segments) return s.train_segments_row_by_row(buffers, fingerprint);
  for (State::SegmentFit& fit : s.fits) s.close_fit(fit);
  // The parts of each cut segment, added up (exact integers: any order).
  std::sort(
      s.cut_fits.begin(), s.cut_fits.end(),
      [](const State::SegmentFit& a, const State::SegmentFit& b) { return a.segment < b.segment; });
  for (std::size_t i = 0; i < s.cut_fits.size();) {
    predict::LaggedSums sums = s.cut_fits[i].sums;
    std::size_t j = i + 1;
    for (; j < s.cut_fits.size() && s.cut_fits[j].segment == s.cut_fits[i].segment; ++j) {
      predict::add_lagged_sums(sums, s.cut_fits[j].sums);
    }
    s.solve_segment(s.cut_fits[i].segment, sums);
    i = j;
  }
  std::vector<State::SegmentFit>().swap(s.cut_fits);
  std::vector<State::SegmentFit>().swap(s.fits);
  return {};
}

const BlockWork* Explainer::counting_work() { return &state_->counting_work; }

Failure Explainer::finish(ExplainReport& report, std::size_t adaptive_parts,
                          const double* const measured[2]) {
  State& s = *state_;
  report.explained = true;
  report.per_segment = s.per_segment;
  // The segments a stretch boundary cut, their parts added up.
  if (s.per_segment) {
    for (std::unique_ptr<SegmentTally>& open : s.open_segments) {
      if (open) s.close_segment(*open);
    }
    std::sort(s.cut_segments.begin(), s.cut_segments.end(),
              [](const SegmentTally& a, const SegmentTally& b) { return a.begin < b.begin; });
    for (std::size_t i = 0; i < s.cut_segments.size();) {
      SegmentTally& whole = s.cut_segments[i];
      std::size_t j = i + 1;
      for (; j < s.cut_segments.size() && s.cut_segments[j].segment == whole.segment; ++j) {
        for (int r = 0; r < kRungs; ++r) {
          for (int c = 0; c < 2; ++c)
            add_lengths(whole.lengths[r][c], s.cut_segments[j].lengths[r][c]);
        }
        whole.pair.merge(s.cut_segments[j].pair);
      }
      s.keep_segment(whole);
      i = j;
    }
    s.cut_segments.clear();
  }
  // The stretches' tallies, in index order: the first value out of range is
  // the earliest stretch's.
  RungTally total[kRungs];
  double entropy_bits[2];
  {
    coding::ValueHistogram measured_values[2];
    for (State::WorkerTally& tally : s.tallies) {
      for (int r = 0; r < kRungs; ++r) {
        for (int c = 0; c < 2; ++c) {
          total[r].out_of_range[c] =
              earlier(total[r].out_of_range[c], tally.rungs[r].out_of_range[c]);
          add_lengths(total[r].coded[c], tally.rungs[r].coded[c]);
          add_lengths(total[r].uncounted[c], tally.rungs[r].uncounted[c]);
        }
      }
      for (int c = 0; c < 2; ++c) measured_values[c].merge(tally.measured[c]);
    }
    for (int c = 0; c < 2; ++c) entropy_bits[c] = measured_values[c].entropy_bits();
  }
  // The workers' tables (some 0.7 MB each) are let go before the adaptive
  // pass, whose threads need tables of their own.
  std::vector<State::WorkerTally>().swap(s.tallies);
  std::vector<State::Scratch>().swap(s.scratch);
  std::vector<std::unique_ptr<SegmentTally>>().swap(s.open_segments);
  release_free_memory();
  // With segments, the coded values' lengths are the segments' added up.
  int64_t lengths[kRungs][2][kLengths];
  if (s.per_segment) {
    for (const std::vector<uint8_t>& encoded : s.segment_lengths) {
      decode_lengths(encoded, lengths);
      for (int r = 0; r < kRungs; ++r) {
        for (int c = 0; c < 2; ++c) add_lengths(total[r].coded[c], lengths[r][c]);
      }
    }
  }
  coding::SymbolCosts costs[kRungs] = {};
  bool has_figures[kRungs] = {};
  for (int r = 0; r < kRungs; ++r) {
    RungReport& rung = report.rungs[r];
    const RungTally& tally = total[r];
    has_figures[r] = r < s.rung_count() && tally.out_of_range[0] == 0 && tally.out_of_range[1] == 0;
    if (has_figures[r]) {
      // The model counts indices 22 .. n-2 of both channels: the coded ones
      // but those it does not count.
      int64_t counted[kLengths];
      for (int length = 0; length < kLengths; ++length) {
        counted[length] = tally.coded[0][length] - tally.uncounted[0][length] +
                          tally.coded[1][length] - tally.uncounted[1][length];
      }
      coding::PositionModel model{};
      coding::count_code_lengths(model, counted);
      coding::finish_model(model);
      costs[r] = coding::symbol_costs(model);
    }
    for (int c = 0; c < 2; ++c) {
      rung.out_of_range_index[c] = tally.out_of_range[c];
      rung.ideal_bits[c] = kNaN;
      if (has_figures[r]) {
        coding::PositionModel counts{};
        coding::count_code_lengths(counts, tally.coded[c]);
        rung.ideal_bits[c] = coding::ideal_code_bits(costs[r], counts);
      }
    }
    if (r < predict::kWholeFileRungs) {
      rung.unsolved[0] = s.rungs[r].lead_unsolved;
      rung.unsolved[1] = s.rungs[r].follow_unsolved;
    } else {
      rung.unsolved[0] = 0;
      rung.unsolved[1] = 0;
      for (std::size_t segment = 0; segment < s.segment_predictors.size(); ++segment) {
        const predict::RungPredictors& fit = s.segment_predictors[segment];
        rung.unsolved[0] += fit.lead_unsolved;
        rung.unsolved[1] += fit.follow_unsolved;
      }
    }
  }
  for (int c = 0; c < 2; ++c) report.entropy_bits_per_value[c] = entropy_bits[c];
  // The refit must send what it fitted: 64 bits for each coefficient a
  // segment's solve left solved, charged to that segment and channel.
  // R4's residuals alone stay as a figure of their own.
  RungReport& refit = report.rungs[predict::kRungPerSegment];
  RungReport& adaptive = report.rungs[kRungAdaptive];
  const int unknowns[2] = {predict::kLeadUnknowns, predict::kFollowUnknowns};
  const auto segment_coefficient_bits = [&s](std::size_t segment, int c) {
    return s.segment_coefficient_bits(segment, c);
  };
  report.r4_residuals = refit;
  for (int c = 0; c < 2; ++c) {
    adaptive.ideal_bits[c] = kNaN;
    adaptive.unsolved[c] = refit.unsolved[c];
    adaptive.out_of_range_index[c] = refit.out_of_range_index[c];
    if (!s.per_segment) continue;
    // Solved coefficients are whole numbers far below 2^53: exact.
    const int64_t segments = s.segments;
    refit.coefficient_bits[c] =
        kCoefficientBits * static_cast<double>(unknowns[c] * segments - refit.unsolved[c]);
    adaptive.coefficient_bits[c] = refit.coefficient_bits[c];
    refit.ideal_bits[c] = refit.ideal_bits[c] + refit.coefficient_bits[c];
  }
  if (!s.per_segment) return {};

  // Each segment's figures under every rung's whole-file model; the refit's
  // with its coefficients' bits. With them, the adaptive counts each span of
  // the adaptive pass begins with: every refit value before it.
  const auto segments = static_cast<std::size_t>(s.segments);
  for (RungReport& rung : report.rungs) {
    for (auto& figures : rung.segment_bits_per_value) figures.assign(segments, kNaN);
  }
  for (auto& figures : report.r4_residuals.segment_bits_per_value) figures.assign(segments, kNaN);
  AdaptiveJob& job = s.job;
  job.segment_frames = s.segment_frames;
  job.refits = &s.segment_predictors;
  for (int c = 0; c < 2; ++c) {
    job.measured[c] = measured[c];
    job.adapt[c] = refit.out_of_range_index[c] == 0;
    report.segment_unsolved[c].resize(segments);
  }
  job.spans = segment_spans(s.n, s.segment_frames, adaptive_parts, s.options);
  std::vector<int64_t>& coded_values = s.coded_values;
  coded_values.assign(segments, 0);
  AdaptiveCounts before[2];
  std::size_t next_span = 0;
  for (std::size_t segment = 0; segment < segments; ++segment) {
    if (next_span < job.spans.size() &&
        job.spans[next_span].begin == s.segment_begin(static_cast<int64_t>(segment))) {
      for (int c = 0; c < 2; ++c) job.starts[c].push_back(before[c]);
      ++next_span;
    }
    decode_lengths(s.segment_lengths[segment], lengths);
    for (int c = 0; c < 2; ++c) {
      const predict::RungPredictors& fit = s.segment_predictors[segment];
      report.segment_unsolved[c][segment] = c == 0 ? fit.lead_unsolved : fit.follow_unsolved;
      if (job.adapt[c]) add_code_lengths(before[c], lengths[predict::kRungPerSegment][c]);
    }
    for (int length = 1; length < kLengths; ++length) {
      coded_values[segment] += lengths[predict::kRungValues][0][length];
    }
    const int64_t coded = coded_values[segment];
    if (coded == 0) continue;
    for (int r = 0; r < kRungs; ++r) {
      if (!has_figures[r]) continue;
      for (int c = 0; c < 2; ++c) {
        coding::PositionModel counts{};
        coding::count_code_lengths(counts, lengths[r][c]);
        const double bits = coding::ideal_code_bits(costs[r], counts);
        if (r == predict::kRungPerSegment) {
          report.r4_residuals.segment_bits_per_value[c][segment] =
              bits / static_cast<double>(coded);
          report.rungs[r].segment_bits_per_value[c][segment] =
              (bits + segment_coefficient_bits(segment, c)) / static_cast<double>(coded);
        } else {
          report.rungs[r].segment_bits_per_value[c][segment] = bits / static_cast<double>(coded);
        }
      }
    }
  }
  common::check(next_span == job.spans.size());
  report.correlation = std::move(s.correlation);
  report.side_rms_dbfs = std::move(s.side_rms_dbfs);
  // What only the counting gave its figures is let go: the adaptive pass,
  // which may run beside coding, needs the refits and the job alone.
  s.release_tallies();
  s.adapting = true;
  return {};
}

std::size_t Explainer::adaptive_parts() const {
  return state_->adapting ? state_->job.spans.size() : 0;
}

Failure Explainer::adapt(ExplainReport& report, std::vector<PassBuffers>& buffers,
                         Fingerprint fingerprint) {
  State& s = *state_;
  if (!s.adapting) return {};
  s.adapting = false;
  const AdaptiveJob& job = s.job;
  const auto segments = static_cast<std::size_t>(s.segments);
  RungReport& adaptive = report.rungs[kRungAdaptive];
  // The adaptive model, and each segment's entropies, in a pass of their own.
  AdaptiveFigures figures;
  const Failure failure = adaptive_pass(s.recording, job, buffers, fingerprint, figures);
  if (failure.failed()) return failure;
  for (int c = 0; c < 2; ++c) {
    report.segment_entropy_bits_per_value[c] = std::move(figures.measured_entropy[c]);
    report.r4_segment_entropy_bits_per_value[c] = std::move(figures.refit_entropy[c]);
    if (!job.adapt[c]) continue;
    // Order matters: the segments' shares in segment order, then the coefficients.
    double bits = 0.0;
    for (std::size_t segment = 0; segment < segments; ++segment) {
      const double share = figures.shares[c][segment];
      bits += share;
      if (s.coded_values[segment] == 0) continue;
      adaptive.segment_bits_per_value[c][segment] =
          (share + State::coefficient_bits(c, report.segment_unsolved[c][segment])) /
          static_cast<double>(s.coded_values[segment]);
    }
    adaptive.ideal_bits[c] = bits + adaptive.coefficient_bits[c];
  }
  return {};
}

}  // namespace measure
