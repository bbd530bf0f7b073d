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

// Calls f(piece) for each segment's piece of the block, in order.
template <typename F>
void for_each_piece(const Pass& pass, int64_t segment_frames, F&& f) {
  const int64_t block_end = pass.first() + pass.count();
  for (int64_t begin = pass.first(); begin < block_end;) {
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
  int64_t products = 0;        // lead * follow
  uint64_t side_squares = 0;   // (lead - follow)^2, each below 2^32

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
// sum of products is an exact integer, rounded once to a double; NaN when
// either channel is constant. Identical channels give exactly 1: the square
// root of a double's rounded square is the double itself.
double correlation_of(const ChannelPairSums& s) {
  const Wide frames = s.frames;
  const Wide covariance = frames * s.products - Wide{s.lead} * s.follow;
  const Wide lead_variance = frames * s.lead_squares - Wide{s.lead} * s.lead;
  const Wide follow_variance = frames * s.follow_squares - Wide{s.follow} * s.follow;
  if (lead_variance == 0 || follow_variance == 0) return kNaN;
  const double spread = wide_to_double(lead_variance) * wide_to_double(follow_variance);
  return wide_to_double(covariance) / std::sqrt(spread);
}

// One channel's code lengths for one rung: those the model counts (indices
// 22 .. n-2) and the other coded ones (1 .. 21 and n-1).
struct LengthTally {
  int64_t counted[kLengths] = {};
  int64_t uncounted[kLengths] = {};
};

// What a stretch of the counting pass gathered for one rung.
struct RungTally {
  LengthTally channels[2];
  int32_t out_of_range[2] = {0, 0};  // the stretch's first coded index that does not fit
};

// A segment's code lengths for each rung and channel, and its raw samples' sums.
struct SegmentTally {
  int64_t segment = -1;
  int64_t begin = 0;  // frames covered so far: [begin, end)
  int64_t end = 0;
  int64_t lengths[kRungs][2][kLengths] = {};
  int32_t out_of_range[kRungs][2] = {};
  ChannelPairSums pair;
};

// The first index among values[0 .. count) (index first + k) that does not fit.
int32_t first_out_of_range(const int32_t* values, int64_t first, int32_t count) {
  for (int32_t k = 0; k < count; ++k) {
    if (!coding::fits_model(values[k])) return static_cast<int32_t>(first + k);
  }
  return 0;
}

// The earlier of two first indices, 0 meaning none.
int32_t earlier(int32_t a, int32_t b) { return a == 0 ? b : b == 0 ? a : std::min(a, b); }

}  // namespace

struct Explainer::State {
  State(const Recording& recording_in, const MeasureOptions& options_in, std::size_t workers)
      : recording(recording_in), options(options_in), n(recording_in.frames) {
    per_segment = options.segment_frames > 0;
    segment_frames = per_segment ? options.segment_frames : 0;
    segments = per_segment ? (int64_t{n} + segment_frames - 1) / segment_frames : 0;
    if (per_segment) {
      segment_predictors.resize(static_cast<std::size_t>(segments));
      exact_segments = segment_frames <= options.exact_segment_frames;
    }
    fits.resize(workers);
    tallies.resize(workers);
    scratch.resize(workers);
    for (Scratch& s : scratch) {
      for (auto& values : s.values) values.resize(static_cast<std::size_t>(std::min(kPassFrames, n)));
    }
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
  std::vector<predict::RungPredictors> segment_predictors;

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
  std::mutex cut_fits_lock;

  // Counting: each worker's tallies.
  struct WorkerTally {
    RungTally rungs[kRungs];
    coding::ValueHistogram measured[2];
  };
  std::vector<WorkerTally> tallies;

  // Values of the rungs a pass does not form itself, per worker.
  struct Scratch {
    std::vector<int32_t> values[5];  // own history (2), both histories' follow, per segment (2)
  };
  std::vector<Scratch> scratch;

  BlockWork training_work;
  BlockWork counting_work;

  // Finished models' symbol costs, per rung, and which rungs fit.
  coding::SymbolCosts costs[kRungs] = {};

  // The segment figures' pass: segments a stretch boundary cut.
  std::vector<SegmentTally> cut_segments;

  // Every rung's values for the block: raw samples, the pass's own values
  // for the measured predictor, the others formed into the worker's scratch.
  void form_values(int worker, const Pass& pass, const int32_t* values[kRungs][2]) {
    Scratch& s = scratch[static_cast<std::size_t>(worker)];
    const int64_t first = pass.first();
    const int32_t count = pass.count();
    const double* lead = pass.samples(0);
    const double* follow = pass.samples(1);
    for (int c = 0; c < 2; ++c) {
      values[predict::kRungValues][c] = pass.raw(c);
      values[predict::kRungMeasured][c] = pass.values(c);
    }
    // Neither the own-history nor the both-histories predictors see the
    // current lead sample: their follow coefficient for it is 0.0, whose
    // term adds nothing, so the follow channel is predicted without it.
    const predict::RungPredictors& own = rungs[predict::kRungOwnHistory];
    predict::predict_channel_block(0, own.lead, first, count, lead, follow, pass.raw(0),
                                   s.values[0].data());
    predict::predict_channel_block(0, own.follow, first, count, lead, follow, pass.raw(1),
                                   s.values[1].data());
    values[predict::kRungOwnHistory][0] = s.values[0].data();
    values[predict::kRungOwnHistory][1] = s.values[1].data();
    // Both histories: the lead channel's predictor is the measured one, the
    // same system solved the same way.
    values[predict::kRungBothHistories][0] = pass.values(0);
    predict::predict_channel_block(0, rungs[predict::kRungBothHistories].follow, first, count,
                                   lead, follow, pass.raw(1), s.values[2].data());
    values[predict::kRungBothHistories][1] = s.values[2].data();
    if (per_segment) {
      for_each_piece(pass, segment_frames, [&](const Piece& piece) {
        const predict::RungPredictors& fit =
            segment_predictors[static_cast<std::size_t>(piece.segment)];
        const int64_t offset = piece.begin - first;
        predict::predict_block(fit.lead, fit.follow, piece.begin,
                               static_cast<int32_t>(piece.end - piece.begin), lead + offset,
                               follow + offset, pass.raw(0) + offset, pass.raw(1) + offset,
                               s.values[3].data() + offset, s.values[4].data() + offset);
      });
      values[predict::kRungPerSegment][0] = s.values[3].data();
      values[predict::kRungPerSegment][1] = s.values[4].data();
    } else {
      values[predict::kRungPerSegment][0] = nullptr;
      values[predict::kRungPerSegment][1] = nullptr;
    }
  }

  int rung_count() const { return per_segment ? kRungs : predict::kWholeFileRungs; }

  // Adds a training block's rows to the worker's segment sums.
  void train_segments(int worker, const Pass& pass) {
    SegmentFit& fit = fits[static_cast<std::size_t>(worker)];
    for_each_piece(pass, segment_frames, [&](const Piece& piece) {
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

  int64_t segment_begin(int64_t segment) const { return segment * segment_frames; }
  int64_t segment_end(int64_t segment) const {
    return std::min<int64_t>(n, (segment + 1) * segment_frames);
  }

  // A worker's segment sums done with: solved when the worker summed the
  // whole segment, else kept to be added to the other part's.
  void close_fit(SegmentFit& fit) {
    if (fit.segment < 0) return;
    if (fit.begin == segment_begin(fit.segment) && fit.end == segment_end(fit.segment)) {
      solve_segment(fit.segment, fit.sums);
    } else {
      const std::lock_guard<std::mutex> hold(cut_fits_lock);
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
      for_each_piece(pass, segment_frames, [&](const Piece& piece) {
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

  // Tallies a counting block's values for every rung.
  void tally_block(int worker, const Pass& pass) {
    const int32_t* values[kRungs][2];
    form_values(worker, pass, values);
    WorkerTally& tally = tallies[static_cast<std::size_t>(worker)];
    const int64_t first = pass.first();
    const int32_t count = pass.count();
    // Coded: every index from 1; counted: 22 .. n-2; the rest of the coded
    // ones before and after the counted.
    const auto coded_begin = static_cast<int32_t>(std::clamp<int64_t>(1 - first, 0, count));
    const int32_t counted_begin = std::max(
        coded_begin, static_cast<int32_t>(std::clamp<int64_t>(22 - first, 0, count)));
    const int32_t counted_end = std::max(
        counted_begin, static_cast<int32_t>(std::clamp<int64_t>(int64_t{n} - 1 - first, 0, count)));
    for (int r = 0; r < rung_count(); ++r) {
      RungTally& rung = tally.rungs[r];
      for (int c = 0; c < 2; ++c) {
        const int32_t* v = values[r][c];
        if (rung.out_of_range[c] != 0) continue;  // the stretch's first is found
        if (!all_fit_model(v + coded_begin, count - coded_begin)) {
          rung.out_of_range[c] =
              first_out_of_range(v + coded_begin, first + coded_begin, count - coded_begin);
          continue;
        }
        LengthTally& lengths = rung.channels[c];
        tally_code_lengths(v + coded_begin, counted_begin - coded_begin, lengths.uncounted);
        tally_code_lengths(v + counted_begin, counted_end - counted_begin, lengths.counted);
        tally_code_lengths(v + counted_end, count - counted_end, lengths.uncounted);
      }
    }
    for (int c = 0; c < 2; ++c) {
      tally.measured[c].add(values[predict::kRungMeasured][c] + coded_begin, count - coded_begin);
    }
  }

  // Adds a block of the segment pass to the worker's open segment, whose
  // figures are written once it is whole.
  void tally_segments(int worker, const Pass& pass, SegmentTally& open,
                      std::vector<SegmentTally>& cut, ExplainReport& report) {
    const int32_t* values[kRungs][2];
    form_values(worker, pass, values);
    const int64_t first = pass.first();
    for_each_piece(pass, segment_frames, [&](const Piece& piece) {
      if (piece.segment != open.segment) {
        close_segment(open, cut, report);
        open = SegmentTally{};
        open.segment = piece.segment;
        open.begin = piece.begin;
      }
      open.end = piece.end;
      const auto offset = static_cast<int32_t>(piece.begin - first);
      const auto count = static_cast<int32_t>(piece.end - piece.begin);
      open.pair.add(pass.raw(0) + offset, pass.raw(1) + offset, count);
      const int32_t coded_offset = piece.begin == 0 ? offset + 1 : offset;
      const int32_t coded_count = piece.begin == 0 ? count - 1 : count;
      for (int r = 0; r < kRungs; ++r) {
        for (int c = 0; c < 2; ++c) {
          if (open.out_of_range[r][c] != 0) continue;
          const int32_t* v = values[r][c] + coded_offset;
          if (!all_fit_model(v, coded_count)) {
            open.out_of_range[r][c] = first_out_of_range(v, first + coded_offset, coded_count);
            continue;
          }
          tally_code_lengths(v, coded_count, open.lengths[r][c]);
        }
      }
    });
  }

  void close_segment(SegmentTally& tally, std::vector<SegmentTally>& cut, ExplainReport& report) {
    if (tally.segment < 0) return;
    if (tally.begin == segment_begin(tally.segment) && tally.end == segment_end(tally.segment)) {
      write_segment(tally, report);
    } else {
      cut.push_back(tally);
    }
    tally.segment = -1;
  }

  void write_segment(const SegmentTally& tally, ExplainReport& report) const {
    const auto s = static_cast<std::size_t>(tally.segment);
    for (int r = 0; r < kRungs; ++r) {
      for (int c = 0; c < 2; ++c) {
        int64_t coded = 0;
        for (int length = 1; length < kLengths; ++length) coded += tally.lengths[r][c][length];
        double bits_per_value = kNaN;
        if (coded > 0 && tally.out_of_range[r][c] == 0 &&
            report.rungs[r].out_of_range_index[0] == 0 &&
            report.rungs[r].out_of_range_index[1] == 0) {
          coding::PositionModel counts{};
          coding::count_code_lengths(counts, tally.lengths[r][c]);
          bits_per_value =
              coding::ideal_code_bits(costs[r], counts) / static_cast<double>(coded);
        }
        report.rungs[r].segment_bits_per_value[c][s] = bits_per_value;
      }
    }
    report.correlation[s] = correlation_of(tally.pair);
    report.side_rms_dbfs[s] =
        level_dbfs(WideSum{tally.pair.side_squares, 0}.to_double(), tally.pair.frames);
  }
};

Explainer::Explainer(const Recording& recording, const MeasureOptions& options,
                     std::size_t workers)
    : state_(std::make_unique<State>(recording, options, workers)) {
  State& s = *state_;
  s.training_work = [&s](int worker, const Pass& pass) { s.train_segments(worker, pass); };
  s.counting_work = [&s](int worker, const Pass& pass) { s.tally_block(worker, pass); };
}

Explainer::~Explainer() = default;

const BlockWork* Explainer::training_work() {
  return state_->per_segment && state_->exact_segments ? &state_->training_work : nullptr;
}

Failure Explainer::fit(const predict::NormalEquations& accumulated,
                       std::vector<PassBuffers>& buffers, Fingerprint fingerprint) {
  State& s = *state_;
  for (int r = 0; r < predict::kWholeFileRungs; ++r) predict::solve_rung(accumulated, r, s.rungs[r]);
  if (!s.per_segment) return {};
  if (!s.exact_segments) return s.train_segments_row_by_row(buffers, fingerprint);
  for (State::SegmentFit& fit : s.fits) s.close_fit(fit);
  // The parts of each cut segment, added up (exact integers: any order).
  std::sort(s.cut_fits.begin(), s.cut_fits.end(),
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
  s.cut_fits.clear();
  return {};
}

const BlockWork* Explainer::counting_work() { return &state_->counting_work; }

Failure Explainer::finish(std::vector<PassBuffers>& buffers, Fingerprint fingerprint,
                          ExplainReport& report) {
  State& s = *state_;
  report.explained = true;
  report.per_segment = s.per_segment;
  // The stretches' tallies, in index order: the first value out of range is
  // the earliest stretch's.
  State::WorkerTally total;
  for (State::WorkerTally& tally : s.tallies) {
    for (int r = 0; r < kRungs; ++r) {
      for (int c = 0; c < 2; ++c) {
        RungTally& to = total.rungs[r];
        const RungTally& from = tally.rungs[r];
        to.out_of_range[c] = earlier(to.out_of_range[c], from.out_of_range[c]);
        for (int length = 0; length < kLengths; ++length) {
          to.channels[c].counted[length] += from.channels[c].counted[length];
          to.channels[c].uncounted[length] += from.channels[c].uncounted[length];
        }
      }
    }
    for (int c = 0; c < 2; ++c) total.measured[c].merge(tally.measured[c]);
  }
  for (int r = 0; r < kRungs; ++r) {
    RungReport& rung = report.rungs[r];
    const RungTally& tally = total.rungs[r];
    const bool measured = r < s.rung_count();
    const bool fits = measured && tally.out_of_range[0] == 0 && tally.out_of_range[1] == 0;
    coding::PositionModel model{};
    if (fits) {
      for (int c = 0; c < 2; ++c) coding::count_code_lengths(model, tally.channels[c].counted);
      coding::finish_model(model);
      s.costs[r] = coding::symbol_costs(model);
    }
    for (int c = 0; c < 2; ++c) {
      rung.out_of_range_index[c] = tally.out_of_range[c];
      rung.ideal_bits[c] = kNaN;
      if (fits) {
        coding::PositionModel counts{};
        coding::count_code_lengths(counts, tally.channels[c].counted);
        coding::count_code_lengths(counts, tally.channels[c].uncounted);
        rung.ideal_bits[c] = coding::ideal_code_bits(s.costs[r], counts);
      }
    }
    if (r < predict::kWholeFileRungs) {
      rung.unsolved[0] = s.rungs[r].lead_unsolved;
      rung.unsolved[1] = s.rungs[r].follow_unsolved;
    } else {
      rung.unsolved[0] = 0;
      rung.unsolved[1] = 0;
      for (const predict::RungPredictors& fit : s.segment_predictors) {
        rung.unsolved[0] += fit.lead_unsolved;
        rung.unsolved[1] += fit.follow_unsolved;
      }
    }
  }
  for (int c = 0; c < 2; ++c) report.entropy_bits_per_value[c] = total.measured[c].entropy_bits();
  if (!s.per_segment) return {};

  // The figures per segment, in a pass of their own now that every rung's
  // model is finished.
  const auto segments = static_cast<std::size_t>(s.segments);
  for (RungReport& rung : report.rungs) {
    for (auto& figures : rung.segment_bits_per_value) figures.assign(segments, kNaN);
  }
  report.correlation.assign(segments, kNaN);
  report.side_rms_dbfs.assign(segments, kNaN);
  const std::vector<Span> spans = split_frames(s.n, s.options);
  std::vector<StretchRead> reads(spans.size());
  std::vector<std::vector<SegmentTally>> cut(spans.size());
  run_workers(static_cast<int>(spans.size()), [&](int w) {
    const auto i = static_cast<std::size_t>(w);
    auto open = std::make_unique<SegmentTally>();
    Pass pass(s.recording, buffers[i], spans[i], PassShare{nullptr, 0.0, 0.0});
    while (pass.next()) {
      const predict::RungPredictors& measured = s.rungs[predict::kRungMeasured];
      pass.predict(measured.lead, measured.follow);
      s.tally_segments(w, pass, *open, cut[i], report);
    }
    s.close_segment(*open, cut[i], report);
    reads[i] = pass.stretch_read();
  });
  const Failure failure = finish_stretches(s.recording, reads.data(), reads.size(), fingerprint);
  if (failure.failed()) return failure;
  // The parts of each cut segment, added up.
  std::vector<SegmentTally> parts;
  for (auto& pieces : cut) parts.insert(parts.end(), pieces.begin(), pieces.end());
  std::sort(parts.begin(), parts.end(),
            [](const SegmentTally& a, const SegmentTally& b) { return a.begin < b.begin; });
  for (std::size_t i = 0; i < parts.size();) {
    SegmentTally whole = parts[i];
    std::size_t j = i + 1;
    for (; j < parts.size() && parts[j].segment == whole.segment; ++j) {
      const SegmentTally& part = parts[j];
      for (int r = 0; r < kRungs; ++r) {
        for (int c = 0; c < 2; ++c) {
          whole.out_of_range[r][c] = earlier(whole.out_of_range[r][c], part.out_of_range[r][c]);
          for (int length = 0; length < kLengths; ++length) {
            whole.lengths[r][c][length] += part.lengths[r][c][length];
          }
        }
      }
      whole.pair.merge(part.pair);
    }
    s.write_segment(whole, report);
    i = j;
  }
  return {};
}

}  // namespace measure
