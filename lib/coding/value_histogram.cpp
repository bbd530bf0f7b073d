// value_histogram.cpp - how often each value the coder takes occurs, and the order-0 entropy of
// those values.
#include "lib/coding/value_histogram.h"

#include <algorithm>
#include <limits>

#include "lib/common/check.h"
#include "lib/common/ieee_log.h"

namespace coding {

// Counts go to one of two stores by value: add updates the near table itself and hands other
// values to add_far, which makes a page on first use. merge adds slot by slot, and entropy_bits
// walks both stores in ascending order, so its result depends on the counts alone and not on how
// they were gathered. A null page stands for kPageSize zero counts.
ValueHistogram::ValueHistogram()
    : near_(static_cast<std::size_t>(2 * kNear)), pages_(static_cast<std::size_t>(kPages)) {}

void ValueHistogram::add_far(int32_t value) {
  const int32_t index = value + kOffset;
  std::unique_ptr<uint32_t[]>& page = pages_[static_cast<std::size_t>(index >> kPageBits)];
  // make_unique zeroes the array, so a new page starts with valid counts. Index 5000, for example,
  // is slot 904 of page 1.
  if (!page) page = std::make_unique<uint32_t[]>(static_cast<std::size_t>(kPageSize));
  page[index & (kPageSize - 1)] += 1;
}

void ValueHistogram::add(const int32_t* values, int32_t count) {
  // Points at the table's middle so that negative values index directly: -32768 reaches near_[0]
  // and 32767 near_[65535].
  uint32_t* near = near_.data() + kNear;
  for (int32_t k = 0; k < count; ++k) {
    const int32_t value = values[k];
    if (value >= -kNear && value < kNear) {
      near[value] += 1;
    } else {
      // Has to precede add_far, which indexes pages_ without a bounds check.
      common::check(fits_model(value));
      add_far(value);
    }
  }
  total_ += count;
}

void ValueHistogram::merge(const ValueHistogram& other) {
  for (std::size_t k = 0; k < near_.size(); ++k) near_[k] += other.near_[k];
  for (std::size_t p = 0; p < pages_.size(); ++p) {
    const uint32_t* from = other.pages_[p].get();
    if (from == nullptr) continue;
    if (!pages_[p]) pages_[p] = std::make_unique<uint32_t[]>(static_cast<std::size_t>(kPageSize));
    for (int32_t k = 0; k < kPageSize; ++k) pages_[p][static_cast<std::size_t>(k)] += from[k];
  }
  total_ += other.total_;
}

double ValueHistogram::entropy_bits() const {
  if (total_ == 0) return std::numeric_limits<double>::quiet_NaN();
  const auto total = static_cast<double>(total_);
  // Order matters: values ascending, each share and product rounded once.
  double sum = 0.0;
  const auto add_term = [&](uint32_t count) {
    // Skipped because log2_of(0) is -infinity, and 0 times that is NaN, which would spoil the sum.
    if (count == 0) return;
    const double share = static_cast<double>(count) / total;
    const double term = share * common::log2_of(share);
    sum += term;
  };
  // The pages below the table, the table, the pages above it: ascending.
  const auto far_pages = [&](int32_t from_value, int32_t to_value) {
    for (int32_t value = from_value; value < to_value;) {
      const int32_t index = value + kOffset;
      const uint32_t* page = pages_[static_cast<std::size_t>(index >> kPageBits)].get();
      // The first stretch may begin inside a page: from slot 904, 3192 values remain in it.
      const int32_t page_end = std::min(to_value, value + (kPageSize - (index & (kPageSize - 1))));
      if (page != nullptr) {
        for (; value < page_end; ++value) add_term(page[(value + kOffset) & (kPageSize - 1)]);
      }
      value = page_end;
    }
  };
  far_pages(-kMaxCodableMagnitude, -kNear);
  for (const uint32_t count : near_) add_term(count);
  far_pages(kNear, kMaxCodableMagnitude + 1);
  return 0.0 - sum;  // +0, not -0, when every value is the same
}

}  // namespace coding
