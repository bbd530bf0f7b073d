// adaptive.cpp - the ladder's model that adapts while it codes (R5), and the order-0 entropy of a
// segment's values.
#include "lib/measure/adaptive.h"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <numeric>

#include "lib/common/check.h"
#include "lib/common/ieee_log.h"
#include "lib/common/multiversion.h"
#include "lib/measure/workers.h"
#include "lib/predict/residuals.h"

namespace measure {
namespace {

constexpr int kPositions = coding::kModelPositions;

// By code length m (1 .. 24) and position j: 1.0 where a code of m symbols
// visits j (j < m), where it stops (j == m - 1), and the sign its stop
// probability's numerator takes there (-1.0 at the stop: see AdaptiveCoster).
// Whole rows, so that a value's counts change in a few vector steps without
// a branch on its length.
struct LengthRows {
  double visited[kPositions + 1][kPositions];
  double stopped[kPositions + 1][kPositions];
  double sign[kPositions + 1][kPositions];
};
constexpr LengthRows make_length_rows() {
  LengthRows rows{};
  for (int m = 0; m <= kPositions; ++m) {
    for (int j = 0; j < kPositions; ++j) {
      rows.visited[m][j] = j < m ? 1.0 : 0.0;
      rows.stopped[m][j] = j == m - 1 ? 1.0 : 0.0;
      rows.sign[m][j] = j == m - 1 ? -1.0 : 1.0;
    }
  }
  return rows;
}
constexpr LengthRows kLengthRows = make_length_rows();

// Writes each value's symbols' numerators (stops + 0.5, negated at the stop)
// and denominators (visits + 1.0) from the counts before it, then counts it:
// a value of m symbols takes entries k .. k+m-1, and its row of 24 is written
// whole, the entries past its symbols overwritten by the next value's.
// Returns the symbols written.
//   IN  values        count values, each fitting the model
//   OUT numerators, denominators  room for the symbols and 24 more
//   OUT lengths       each value's symbols
SR_MULTIVERSION_WIDE
int32_t expand_counts(const int32_t* values, int32_t count, double* __restrict numerators,
                      double* __restrict denominators, uint8_t* __restrict lengths,
                      double* __restrict visits, double* __restrict stops) {
  int32_t at = 0;
  for (int32_t i = 0; i < count; ++i) {
    const int m = coding::code_length(coding::map_to_code(values[i]));
    lengths[i] = static_cast<uint8_t>(m);
    const double* visited = kLengthRows.visited[m];
    const double* stopped = kLengthRows.stopped[m];
    const double* sign = kLengthRows.sign[m];
    double* numerator = numerators + at;
    double* denominator = denominators + at;
    for (int j = 0; j < kPositions; ++j) {
      // The counts before the symbol; x * -1.0 and x * 1.0 are exact.
      numerator[j] = (stops[j] + 0.5) * sign[j];
      denominator[j] = visits[j] + 1.0;
      visits[j] += visited[j];
      stops[j] += stopped[j];
    }
    at += m;
  }
  return at;
}

// Each symbol's cost: p = |numerator| / denominator, the stop probability;
// -log2(p) for a stop (a negative numerator), -log2((1 - p) / 2) for a bit
// symbol. Both arguments are computed and one is taken, so that the loop
// runs as vector code; each lies in (0, 1), a normal double.
SR_MULTIVERSION_WIDE
void symbol_costs(const double* __restrict numerators, const double* __restrict denominators,
                  int32_t count, double* __restrict costs) {
  for (int32_t k = 0; k < count; ++k) {
    const double numerator = numerators[k];
    const double p = std::fabs(numerator) / denominators[k];
    const double bit_share = (1.0 - p) / 2.0;
    const double x = numerator < 0.0 ? p : bit_share;
    costs[k] = -common::log2_of_normal(x);
  }
}

// log2_of of each of count shares, each in (0, 1].
SR_MULTIVERSION_WIDE
void logs_of(const double* __restrict shares, int32_t count, double* __restrict logs) {
  for (int32_t k = 0; k < count; ++k) logs[k] = common::log2_of_normal(shares[k]);
}

}  // namespace

AdaptiveCoster::AdaptiveCoster()
    : numerators_(kBatchValues * kPositions + kPositions),
      denominators_(kBatchValues * kPositions + kPositions),
      costs_(kBatchValues * kPositions),
      lengths_(kBatchValues) {}

void AdaptiveCoster::add(const int32_t* values, int32_t count, AdaptiveCounts& counts,
                         double& share) {
  for (int32_t first = 0; first < count; first += kBatchValues) {
    const int32_t batch = std::min(kBatchValues, count - first);
    // A longer code would index past the rows.
    common::check(all_fit_model(values + first, batch));
    const int32_t symbols =
        expand_counts(values + first, batch, numerators_.data(), denominators_.data(),
                      lengths_.data(), counts.visits, counts.stops);
    symbol_costs(numerators_.data(), denominators_.data(), symbols, costs_.data());
    // Order matters: a value's symbols in order, then the value added.
    const double* cost = costs_.data();
    for (int32_t i = 0; i < batch; ++i) {
      const int m = lengths_[static_cast<std::size_t>(i)];
      double value_cost = cost[0];
      for (int j = 1; j < m; ++j) value_cost += cost[j];
      share += value_cost;
      cost += m;
    }
  }
}

void add_code_lengths(AdaptiveCounts& counts,
                      const int64_t (&length_counts)[coding::kModelPositions + 1]) {
  for (int m = 1; m <= kPositions; ++m) {
    const auto codes = static_cast<double>(length_counts[m]);
    for (int j = 0; j < m; ++j) counts.visits[j] += codes;
    counts.stops[m - 1] += codes;
  }
}

void* page_from_system(std::size_t bytes) {
  void* page = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) throw std::bad_alloc();
  return page;
}

void page_to_system(void* page, std::size_t bytes) { munmap(page, bytes); }

void SegmentRefits::ChunkToSystem::operator()(predict::RungPredictors* chunk) const {
  page_to_system(chunk, kChunkBytes);
}

void SegmentRefits::resize(std::size_t segments) {
  chunks_.clear();
  chunks_.resize((segments + kChunkSegments - 1) / kChunkSegments);
  for (auto& chunk : chunks_) {
    chunk.reset(static_cast<predict::RungPredictors*>(page_from_system(kChunkBytes)));
  }
  size_ = segments;
}

void SegmentRefits::release(std::size_t begin, std::size_t end) {
  const std::size_t last = std::min(end, size_) / kChunkSegments;  // chunks before it end by end
  for (std::size_t chunk = (begin + kChunkSegments - 1) / kChunkSegments; chunk < last; ++chunk) {
    chunks_[chunk].reset();
  }
}

template <typename Count>
SegmentHistogram<Count>::SegmentHistogram() : pages_(static_cast<std::size_t>(kPages)) {}

template <typename Count>
Count& SegmentHistogram<Count>::count_of(int32_t value) {
  const int32_t index = value + kOffset;
  std::unique_ptr<Count[], PageToSystem>& page =
      pages_[static_cast<std::size_t>(index >> kPageBits)];
  if (!page) page.reset(static_cast<Count*>(page_from_system(kPageBytes)));  // zeros
  return page[index & (kPageSize - 1)];
}

template <typename Count>
void SegmentHistogram<Count>::add(const int32_t* values, int32_t count) {
  // No count can pass its type: none passes the total.
  common::check(count >= 0 && total_ + count <= std::numeric_limits<Count>::max());
  for (int32_t k = 0; k < count; ++k) {
    const int32_t value = values[k];
    common::check(coding::fits_model(value));
    Count& c = count_of(value);
    if (c == 0) {
      if (seen_.empty()) lowest_ = highest_ = value;
      lowest_ = std::min(lowest_, value);
      highest_ = std::max(highest_, value);
      seen_.push_back(value);
    }
    ++c;
  }
  total_ += count;
}

template <typename Count>
double SegmentHistogram<Count>::take_entropy_bits(EntropyRoom& room) {
  if (total_ == 0) return std::numeric_limits<double>::quiet_NaN();
  const auto total = static_cast<double>(total_);
  std::vector<double>& shares = room.shares;
  std::vector<double>& logs = room.logs;
  shares.clear();
  // The values in ascending order: the range between the lowest and the
  // highest walked when the values fill it densely, else the values sorted.
  const int64_t range = int64_t{highest_} - lowest_ + 1;
  if (range <= 16 * static_cast<int64_t>(seen_.size())) {
    for (int32_t value = lowest_; value <= highest_;) {
      const int32_t index = value + kOffset;
      const Count* page = pages_[static_cast<std::size_t>(index >> kPageBits)].get();
      const int32_t page_end = static_cast<int32_t>(std::min<int64_t>(
          int64_t{highest_} + 1, int64_t{value} + kPageSize - (index & (kPageSize - 1))));
      if (page != nullptr) {
        for (; value < page_end; ++value) {
          const Count c = page[(value + kOffset) & (kPageSize - 1)];
          if (c != 0) shares.push_back(static_cast<double>(c) / total);
        }
      }
      value = page_end;
    }
  } else {
    std::sort(seen_.begin(), seen_.end());
    for (const int32_t value : seen_)
      shares.push_back(static_cast<double>(count_of(value)) / total);
  }
  for (const int32_t value : seen_) count_of(value) = 0;
  seen_.clear();
  total_ = 0;
  logs.resize(shares.size());
  const auto count = static_cast<int32_t>(shares.size());
  logs_of(shares.data(), count, logs.data());
  // Order matters: ascending values, each product rounded, added to the sum.
  double sum = 0.0;
  for (int32_t k = 0; k < count; ++k) {
    const double term = shares[static_cast<std::size_t>(k)] * logs[static_cast<std::size_t>(k)];
    sum += term;
  }
  return 0.0 - sum;
}

template class SegmentHistogram<uint16_t>;
template class SegmentHistogram<uint32_t>;

std::vector<Span> segment_spans(int64_t n, int64_t segment_frames, std::size_t parts,
                                const MeasureOptions& options) {
  common::check(n >= 1 && segment_frames >= 1 && parts >= 1);
  // A whole number of segments that is a whole number of 8 frames: lcm(S, 8).
  const int64_t unit = segment_frames / std::gcd(segment_frames, int64_t{8}) * 8;
  const int64_t units = (n + unit - 1) / unit;
  const int64_t most = n / std::max<int64_t>(options.min_thread_frames, 8);
  const int64_t count = std::clamp<int64_t>(
      most, 1, std::min({static_cast<int64_t>(parts), int64_t{options.threads}, units}));
  std::vector<Span> spans;
  int64_t begin = 0;
  for (int64_t part = 1; part <= count; ++part) {
    const int64_t end = part == count ? n : std::min(n, units * part / count * unit);
    spans.push_back(Span{begin, end});
    begin = end;
  }
  return spans;
}

namespace {

// Frames whose refit values a span forms at a time: they stay this small
// whatever the pass's blocks.
constexpr int32_t kWorkFrames = 8192;

// One span of the adaptive pass, on the calling thread, its histograms'
// counts of type Count (see SegmentHistogram).
template <typename Count>
StretchRead adapt_span(const Recording& recording, const AdaptiveJob& job, std::size_t part,
                       PassBuffers& buffers, AdaptiveFigures& figures) {
  const int64_t n = recording.frames;
  const int64_t segment_frames = job.segment_frames;
  Pass pass(recording, buffers, job.spans[part], PassShare{nullptr, 0.0, 0.0});
  const auto first_segment = static_cast<std::size_t>(job.spans[part].begin / segment_frames);
  AdaptiveCoster coster;
  AdaptiveCounts counts[2] = {job.starts[0][part], job.starts[1][part]};
  SegmentHistogram<Count> measured[2];
  SegmentHistogram<Count> refit[2];
  EntropyRoom room;
  double shares[2] = {0.0, 0.0};
  std::vector<int32_t> refit_values[2];
  for (std::vector<int32_t>& values : refit_values) {
    values.resize(static_cast<std::size_t>(std::min<int64_t>(kWorkFrames, n)));
  }
  while (pass.next()) {
    pass.predict(job.measured[0], job.measured[1]);
    // Every value fitted when counted; one that no longer does was read from changed frames.
    if (!pass.values_fit(0) || !pass.values_fit(1)) {
      StretchRead read = pass.stretch_read();
      read.failure = pass.changed_since_counted();
      return read;
    }
    for (int32_t start = 0; start < pass.count(); start += kWorkFrames) {
      const int64_t first = pass.first() + start;
      const int32_t count = std::min(kWorkFrames, pass.count() - start);
      // The refit's values, segment by segment.
      for (int64_t begin = first; begin < first + count;) {
        const int64_t segment = begin / segment_frames;
        const int64_t end = std::min(first + count, (segment + 1) * segment_frames);
        const predict::RungPredictors& fit = (*job.refits)[static_cast<std::size_t>(segment)];
        const int64_t offset = begin - pass.first();
        predict::predict_block(fit.lead, fit.follow, begin, static_cast<int32_t>(end - begin),
                               pass.samples(0) + offset, pass.samples(1) + offset,
                               pass.raw(0) + offset, pass.raw(1) + offset,
                               refit_values[0].data() + (begin - first),
                               refit_values[1].data() + (begin - first));
        begin = end;
      }
      const int32_t k0 = first == 0 ? 1 : 0;
      for (int c = 0; c < 2; ++c) {
        if (job.adapt[c] && !all_fit_model(refit_values[c].data() + k0, count - k0)) {
          StretchRead read = pass.stretch_read();
          read.failure = pass.changed_since_counted();
          return read;
        }
      }
      for (int64_t begin = first; begin < first + count;) {
        const int64_t segment = begin / segment_frames;
        const int64_t segment_end = std::min(n, (segment + 1) * segment_frames);
        const int64_t end = std::min(first + count, segment_end);
        const int32_t skip = begin == 0 ? 1 : 0;  // index 0 is never coded
        const auto offset = static_cast<int32_t>(begin - first) + skip;
        const auto length = static_cast<int32_t>(end - begin) - skip;
        for (int c = 0; c < 2; ++c) {
          measured[c].add(pass.values(c) + start + offset, length);
          if (!job.adapt[c]) continue;
          refit[c].add(refit_values[c].data() + offset, length);
          coster.add(refit_values[c].data() + offset, length, counts[c], shares[c]);
        }
        if (end == segment_end) {
          const auto s = static_cast<std::size_t>(segment);
          job.refits->release(first_segment, s + 1);  // the span's refits up to here are used
          for (int c = 0; c < 2; ++c) {
            figures.measured_entropy[c][s] = measured[c].take_entropy_bits(room);
            if (!job.adapt[c]) continue;
            figures.refit_entropy[c][s] = refit[c].take_entropy_bits(room);
            figures.shares[c][s] = shares[c];
            shares[c] = 0.0;
          }
        }
        begin = end;
      }
    }
  }
  return pass.stretch_read();
}

}  // namespace

Failure adaptive_pass(const Recording& recording, const AdaptiveJob& job,
                      std::vector<PassBuffers>& buffers, Fingerprint fingerprint,
                      AdaptiveFigures& figures) {
  const int64_t n = recording.frames;
  common::check(job.segment_frames >= 1 && buffers.size() >= job.spans.size() &&
                job.starts[0].size() == job.spans.size() &&
                job.starts[1].size() == job.spans.size());
  const auto segments = static_cast<std::size_t>((n + job.segment_frames - 1) / job.segment_frames);
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  for (int c = 0; c < 2; ++c) {
    figures.shares[c].assign(segments, kNaN);
    figures.measured_entropy[c].assign(segments, kNaN);
    figures.refit_entropy[c].assign(segments, kNaN);
  }
  std::vector<StretchRead> reads(job.spans.size());
  run_workers(static_cast<int>(job.spans.size()), [&](int part) {
    const auto i = static_cast<std::size_t>(part);
    // A segment's values take at most its frames.
    reads[i] = job.segment_frames <= std::numeric_limits<uint16_t>::max()
                   ? adapt_span<uint16_t>(recording, job, i, buffers[i], figures)
                   : adapt_span<uint32_t>(recording, job, i, buffers[i], figures);
  });
  return finish_stretches(recording, reads.data(), reads.size(), fingerprint);
}

}  // namespace measure
