// value_histogram.cpp - how often each value the coder takes occurs, and the order-0 entropy of
// those values.
#include "lib/coding/value_histogram.h"

#include <limits>

#include "lib/common/check.h"
#include "lib/common/ieee_log.h"

namespace coding {

ValueHistogram::ValueHistogram() : pages_(static_cast<std::size_t>(kPages)) {}

uint32_t* ValueHistogram::page(int32_t index) {
  std::unique_ptr<uint32_t[]>& page = pages_[static_cast<std::size_t>(index >> kPageBits)];
  if (!page) page = std::make_unique<uint32_t[]>(static_cast<std::size_t>(kPageSize));
  return page.get();
}

void ValueHistogram::add(const int32_t* values, int32_t count) {
  // Values of one block mostly share a page: keep the last one at hand.
  int32_t last_page = -1;
  uint32_t* counts = nullptr;
  for (int32_t k = 0; k < count; ++k) {
    common::check(fits_model(values[k]));
    const int32_t index = values[k] + kOffset;
    if (index >> kPageBits != last_page) {
      last_page = index >> kPageBits;
      counts = page(index);
    }
    counts[index & (kPageSize - 1)] += 1;
  }
  total_ += count;
}

void ValueHistogram::merge(const ValueHistogram& other) {
  for (std::size_t p = 0; p < pages_.size(); ++p) {
    const uint32_t* from = other.pages_[p].get();
    if (from == nullptr) continue;
    uint32_t* to = page(static_cast<int32_t>(p << kPageBits));
    for (int32_t k = 0; k < kPageSize; ++k) to[k] += from[k];
  }
  total_ += other.total_;
}

double ValueHistogram::entropy_bits() const {
  if (total_ == 0) return std::numeric_limits<double>::quiet_NaN();
  const auto total = static_cast<double>(total_);
  // Order matters: values ascending, each share and product rounded once.
  double sum = 0.0;
  for (const std::unique_ptr<uint32_t[]>& counts : pages_) {
    if (!counts) continue;
    for (int32_t k = 0; k < kPageSize; ++k) {
      if (counts[k] == 0) continue;
      const double share = static_cast<double>(counts[k]) / total;
      const double term = share * common::log2_of(share);
      sum += term;
    }
  }
  return 0.0 - sum;  // +0, not -0, when every value is the same
}

}  // namespace coding
