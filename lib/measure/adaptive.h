// adaptive.h - the ladder's model that adapts while it codes (R5), and the order-0 entropy of a
// segment's values: the two figures taken value by value, in index order, segment by segment.
//
// Read me first:
// - The adaptive model is each channel's own: at each of the 24 positions it
//   keeps the visits and stops of the channel's values coded so far (none at
//   the start) and gives a stop the probability p = (stops + 0.5) /
//   (visits + 1.0); a stop costs -log2(p) bits, a bit symbol -log2((1 - p) /
//   2). A symbol is costed with the counts before it, then counted. Nothing
//   is sent for the model.
// - The order of the sums is part of the figure: a value's cost is its
//   symbols' costs added in symbol order; a segment's share is its values'
//   costs added in index order, from 0. The logarithm is the library's own
//   (lib/common/ieee_log.h), so the bits are the same on every build.
// - The counts are exact integers held as doubles (a channel has fewer than
//   2^31 values, far below 2^53).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "lib/coding/model.h"
#include "lib/measure/pass.h"
#include "lib/predict/rungs.h"

namespace measure {

// The adaptive model's counts at each position.
struct AdaptiveCounts {
  double visits[coding::kModelPositions] = {};
  double stops[coding::kModelPositions] = {};
};

// Costs values under the adaptive model, a batch of symbols at a time: the
// counts go from value to value as the straightforward form takes them, and
// the logarithms of a batch run as vector code. One per thread.
class AdaptiveCoster {
 public:
  AdaptiveCoster();
  // Adds the cost of each of values[0 .. count), in order, to share, and
  // counts their symbols.
  //   IN  values  each fitting the model (coding::fits_model)
  //   IN/OUT counts  the channel's counts before the first value; after the last
  //   IN/OUT share   the running sum the costs are added to
  void add(const int32_t* values, int32_t count, AdaptiveCounts& counts, double& share);

 private:
  static constexpr int32_t kBatchValues = 256;
  // Per symbol of the batch: the stop probability's numerator, negated for a
  // stop symbol, and its denominator; then the symbol's cost.
  std::vector<double> numerators_;
  std::vector<double> denominators_;
  std::vector<double> costs_;
  std::vector<uint8_t> lengths_;  // per value of the batch: its symbols
};

// Adds the counts of codes by length: length_counts[m] codes of m symbols
// visit positions 0 .. m-1 and stop at m-1.
void add_code_lengths(AdaptiveCounts& counts,
                      const int64_t (&length_counts)[coding::kModelPositions + 1]);

// Room an entropy is taken in (SegmentHistogram::take_entropy_bits): one per
// thread, for all its histograms.
struct EntropyRoom {
  std::vector<double> shares;
  std::vector<double> logs;
};

// bytes of zeros mapped from the system, not from the C library's pools:
// glibc keeps the memory a thread frees in a pool of that thread's, where
// the passes after this one, run on other threads, would not find it.
//   OUT  throws std::bad_alloc when the system has no memory to give
void* page_from_system(std::size_t bytes);
// Gives the bytes page_from_system mapped back.
void page_to_system(void* page, std::size_t bytes);

// How often each value occurs among those added since the last entropy was
// taken, and their order-0 entropy. One per thread and figure; the table's
// pages stay for the next segment, and go back to the system with the
// histogram. Counts are of type Count: uint16_t where no segment holds more
// than 65535 values, which halves the pages (a loud hour's values fill some
// 130 of them per thread and figure), else uint32_t.
template <typename Count>
class SegmentHistogram {
 public:
  SegmentHistogram();
  // Adds count values, each fitting the model.
  void add(const int32_t* values, int32_t count);
  // -sum of (c / N) log2(c / N) over the counts c of the values added, N
  // their number, in bits per value: each quotient and product rounded once,
  // the terms added in ascending order of value, the sum taken from 0. NaN
  // when nothing was added. Empties the histogram.
  double take_entropy_bits(EntropyRoom& room);

 private:
  static constexpr int kPageBits = 12;
  static constexpr int32_t kPageSize = 1 << kPageBits;
  static constexpr int32_t kOffset = coding::kMaxCodableMagnitude;  // value + kOffset >= 0
  static constexpr int32_t kPages = ((2 * coding::kMaxCodableMagnitude) >> kPageBits) + 1;
  static constexpr std::size_t kPageBytes = sizeof(Count) << kPageBits;
  struct PageToSystem {
    void operator()(Count* page) const { page_to_system(page, kPageBytes); }
  };
  Count& count_of(int32_t value);
  std::vector<std::unique_ptr<Count[], PageToSystem>> pages_;  // by (value + kOffset) >> kPageBits
  std::vector<int32_t> seen_;  // each value added, once, as first added
  int32_t lowest_ = 0;
  int32_t highest_ = 0;
  int64_t total_ = 0;
};
extern template class SegmentHistogram<uint16_t>;
extern template class SegmentHistogram<uint32_t>;

// Each segment's refit, in chunks of pages mapped from the system (zeros), so
// that the adaptive pass can give back those of the segments it is done with
// while coding goes on: over an hour they take some 1.5 MB.
class SegmentRefits {
 public:
  // Room for segments refits, each all zeros.
  void resize(std::size_t segments);
  std::size_t size() const { return size_; }
  predict::RungPredictors& operator[](std::size_t segment) {
    return chunks_[segment / kChunkSegments][segment % kChunkSegments];
  }
  const predict::RungPredictors& operator[](std::size_t segment) const {
    return chunks_[segment / kChunkSegments][segment % kChunkSegments];
  }
  // Gives back the chunks that lie wholly within segments [begin, end), none
  // of which may be read again. Threads may give back disjoint ranges at once.
  void release(std::size_t begin, std::size_t end);

 private:
  // A chunk is a whole number of pages: 128 refits of 416 bytes are 13 pages.
  static constexpr std::size_t kChunkSegments = 128;
  static constexpr std::size_t kChunkBytes = kChunkSegments * sizeof(predict::RungPredictors);
  struct ChunkToSystem {
    void operator()(predict::RungPredictors* chunk) const;
  };
  std::vector<std::unique_ptr<predict::RungPredictors[], ChunkToSystem>> chunks_;
  std::size_t size_ = 0;
};

// The pass that takes the adaptive model's figures and each segment's
// entropies: the recording split on segment boundaries (a segment's values
// are added up in order, so one thread takes it whole), each part read again,
// the measured predictor's values and the per-segment refit's formed, and
// each part started from the adaptive counts its first segment begins with.
struct AdaptiveJob {
  int64_t segment_frames = 0;
  // By segment; each span gives back those of its segments once it has used them.
  SegmentRefits* refits = nullptr;
  const double* measured[2] = {nullptr, nullptr};  // lead, follow coefficients
  // Whether each channel's refit values all fit the model: the adaptive
  // model and the refit's entropy are taken for those channels only.
  bool adapt[2] = {false, false};
  std::vector<Span> spans;  // segment_spans
  // The adaptive counts each span begins with, lead and follow: those of
  // every refit value before it.
  std::vector<AdaptiveCounts> starts[2];
};

// By segment and channel (lead, follow): the adaptive model's share (its
// values' costs in bits, added in order), and the order-0 entropy of the
// measured predictor's and of the refit's coded values, in bits per value.
// NaN for a channel not adapted, or a segment that codes nothing.
struct AdaptiveFigures {
  std::vector<double> shares[2];
  std::vector<double> measured_entropy[2];
  std::vector<double> refit_entropy[2];
};

// [0, n) in at most `parts` spans of whole segments, for threads: each span
// but the last a whole number of 8 frames (so that the passes' fingerprints
// combine) and, where the recording allows, of options.min_thread_frames.
std::vector<Span> segment_spans(int64_t n, int64_t segment_frames, std::size_t parts,
                                const MeasureOptions& options);

// Runs the pass, a span a thread. Fails as a pass does: reading, a
// cancellation, or frames that changed since they were first read.
//   IN  buffers  at least job.spans.size()
Failure adaptive_pass(const Recording& recording, const AdaptiveJob& job,
                      std::vector<PassBuffers>& buffers, Fingerprint fingerprint,
                      AdaptiveFigures& figures);

}  // namespace measure
