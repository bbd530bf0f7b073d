// value_histogram.h - how often each value the coder takes occurs, and the order-0 entropy of
// those values: what an ideal coder with a model of each value's own frequency would need.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "lib/coding/model.h"

namespace coding {

// Counts of the values in [-kMaxCodableMagnitude, kMaxCodableMagnitude]:
// those within the 16-bit range, where nearly all fall, in one table; the rest in
// pages made as values first land in them, so a recording whose values stay
// small holds the one table whatever its length.
class ValueHistogram {
 public:
  ValueHistogram();

  // Adds count values, each of which must fit the model (fits_model).
  void add(const int32_t* values, int32_t count);
  // Adds another histogram's counts.
  void merge(const ValueHistogram& other);
  int64_t total() const { return total_; }

  // -sum of (c / N) log2(c / N) over the values' counts c, N their total, in
  // bits per value: each quotient and product rounded once, the terms added
  // in ascending order of value. NaN when nothing was counted.
  double entropy_bits() const;

 private:
  // The table: values -kNear .. kNear - 1, the 16-bit range.
  static constexpr int32_t kNear = 1 << 15;
  static constexpr int kPageBits = 12;
  static constexpr int32_t kPageSize = 1 << kPageBits;
  static constexpr int32_t kOffset = kMaxCodableMagnitude;  // value + kOffset >= 0
  static constexpr int32_t kPages = ((2 * kMaxCodableMagnitude + 1) >> kPageBits) + 1;
  void add_far(int32_t value);
  std::vector<uint32_t> near_;
  std::vector<std::unique_ptr<uint32_t[]>> pages_;  // by (value + kOffset) >> kPageBits
  int64_t total_ = 0;
};

}  // namespace coding
