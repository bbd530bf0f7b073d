// residuals.cpp - the prediction residuals of a block, several indices at a time, each index's
// sum in its own order.
#include "lib/predict/residuals.h"

#include <algorithm>
#include <cstring>

#include "lib/common/int_conv.h"
#include "lib/common/multiversion.h"

namespace predict {
namespace {

// Where regressor element a (0..23) comes from: a channel and a lag.
struct Tap {
  bool lead;
  int lag;
};

constexpr Tap tap_of(int a) {
  const int group = a / 8;
  const int within = a % 8;
  return within < 4 ? Tap{true, group * 4 + within + 1} : Tap{false, group * 4 + within - 4 + 1};
}

// Eight doubles operated on lane by lane (a GNU vector extension, lowered to
// whatever vector unit the build has, or to scalars): each lane sees exactly
// the operations a single double would.
typedef double Lanes8 __attribute__((vector_size(64)));

// Indices per call of prediction_sums: two vectors per channel, so that four
// chains of additions are in flight.
constexpr int32_t kSumLanes = 16;

// Prediction sums for kSumLanes consecutive indices at a time, one index per
// lane: in every lane the same operations in the same order as for a single
// index. count must be a multiple of kSumLanes.
SR_MULTIVERSION_WIDE
void prediction_sums(const double* lead_coefficients, const double* follow_coefficients,
                     const double* lead, const double* follow, int32_t count, double* lead_sums,
                     double* follow_sums) {
  // Order matters: terms from a = 24 down to 0, each product rounded before
  // it is added; the constant's term comes first, onto 0.0.
  const Lanes8 zero = {};
  const Lanes8 lead_start = (1.0 * lead_coefficients[24]) + zero;
  const Lanes8 follow_start = (1.0 * follow_coefficients[24]) + zero;
  for (int32_t k0 = 0; k0 + kSumLanes <= count; k0 += kSumLanes) {
    Lanes8 lead_low = lead_start, lead_high = lead_start;
    Lanes8 follow_low = follow_start, follow_high = follow_start;
    for (int a = 23; a >= 0; --a) {
      const Tap tap = tap_of(a);
      const double* source = (tap.lead ? lead : follow) + k0 - tap.lag;
      Lanes8 low, high;
      std::memcpy(&low, source, sizeof low);
      std::memcpy(&high, source + 8, sizeof high);
      const double lead_c = lead_coefficients[a];
      const double follow_c = follow_coefficients[a];
      const Lanes8 lead_term_low = low * lead_c;
      const Lanes8 lead_term_high = high * lead_c;
      lead_low = lead_term_low + lead_low;
      lead_high = lead_term_high + lead_high;
      const Lanes8 follow_term_low = low * follow_c;
      const Lanes8 follow_term_high = high * follow_c;
      follow_low = follow_term_low + follow_low;
      follow_high = follow_term_high + follow_high;
    }
    const double current_c = follow_coefficients[25];
    Lanes8 current_low, current_high;
    std::memcpy(&current_low, lead + k0, sizeof current_low);
    std::memcpy(&current_high, lead + k0 + 8, sizeof current_high);
    current_low = current_low * current_c;
    current_high = current_high * current_c;
    const Lanes8 follow_sum_low = current_low + follow_low;
    const Lanes8 follow_sum_high = current_high + follow_high;
    std::memcpy(lead_sums + k0, &lead_low, sizeof lead_low);
    std::memcpy(lead_sums + k0 + 8, &lead_high, sizeof lead_high);
    std::memcpy(follow_sums + k0, &follow_sum_low, sizeof follow_sum_low);
    std::memcpy(follow_sums + k0 + 8, &follow_sum_high, sizeof follow_sum_high);
  }
}

// Indices per call of channel_prediction_sums: four vectors, four chains.
constexpr int32_t kChannelSumLanes = 32;

// One channel's prediction sums, as prediction_sums forms them for it (the
// lead sample's term too when with_current), kChannelSumLanes indices at a
// time. count must be a multiple of kChannelSumLanes.
SR_MULTIVERSION_WIDE
void channel_prediction_sums(const double* coefficients, bool with_current, const double* lead,
                             const double* follow, int32_t count, double* sums) {
  // Order matters: as in prediction_sums.
  const Lanes8 zero = {};
  const Lanes8 start = (1.0 * coefficients[24]) + zero;
  for (int32_t k0 = 0; k0 + kChannelSumLanes <= count; k0 += kChannelSumLanes) {
    Lanes8 sum[4] = {start, start, start, start};
    for (int a = 23; a >= 0; --a) {
      const Tap tap = tap_of(a);
      const double* source = (tap.lead ? lead : follow) + k0 - tap.lag;
      const double c = coefficients[a];
      for (int v = 0; v < 4; ++v) {
        Lanes8 samples;
        std::memcpy(&samples, source + 8 * v, sizeof samples);
        const Lanes8 term = samples * c;
        sum[v] = term + sum[v];
      }
    }
    for (int v = 0; v < 4; ++v) {
      if (with_current) {
        Lanes8 current;
        std::memcpy(&current, lead + k0 + 8 * v, sizeof current);
        current = current * coefficients[25];
        sum[v] = current + sum[v];
      }
      std::memcpy(sums + k0 + 8 * v, &sum[v], sizeof sum[v]);
    }
  }
}

// out[k] = raw[k] - truncate_to_int32(sums[k]), in 32-bit wrapping
// arithmetic. Sums within (-2^31, 2^31), nearly all of them, are truncated as
// vector code; the rest go through truncate_to_int32 afterwards.
SR_MULTIVERSION_WIDE
void subtract_predictions(const double* sums, const int32_t* raw, int32_t count, int32_t* out) {
  uint32_t any_wide = 0;
  for (int32_t k = 0; k < count; ++k) {
    const double sum = sums[k];
    const bool narrow = sum > -0x1p31 && sum < 0x1p31;  // false for NaN
    any_wide |= static_cast<uint32_t>(!narrow);
    const auto prediction = static_cast<int32_t>(narrow ? sum : 0.0);
    out[k] = common::wrapping_sub(raw[k], prediction);
  }
  if (any_wide == 0) return;
  for (int32_t k = 0; k < count; ++k) {
    const double sum = sums[k];
    if (!(sum > -0x1p31 && sum < 0x1p31)) {
      out[k] = common::wrapping_sub(raw[k], common::truncate_to_int32(sum));
    }
  }
}

// One index's prediction sum, one term at a time in the order the vector
// lanes take them: the constant, the history from the furthest back on, and
// for the follow channel the lead channel's current sample last.
double prediction_sum(const double* coefficients, bool follow_channel, const double* lead,
                      const double* follow, int32_t at) {
  double sum = 1.0 * coefficients[24] + 0.0;
  for (int a = 23; a >= 0; --a) {
    const Tap tap = tap_of(a);
    const double sample = (tap.lead ? lead : follow)[at - tap.lag];
    const double term = sample * coefficients[a];
    sum = term + sum;
  }
  if (follow_channel) {
    const double current_term = lead[at] * coefficients[25];
    sum = current_term + sum;
  }
  return sum;
}

}  // namespace

void predict_block(const double* lead_coefficients, const double* follow_coefficients,
                   int64_t first, int32_t count, const double* lead, const double* follow,
                   const int32_t* lead_raw, const int32_t* follow_raw, int32_t* lead_out,
                   int32_t* follow_out) {
  // Indices below the first residual keep their samples.
  const auto raw_count =
      static_cast<int32_t>(std::clamp<int64_t>(kFirstResidualIndex - first, 0, count));
  for (int32_t k = 0; k < raw_count; ++k) {
    lead_out[k] = lead_raw[k];
    follow_out[k] = follow_raw[k];
  }
  constexpr int32_t kStep = 512;
  double lead_sums[kStep];
  double follow_sums[kStep];
  for (int32_t start = raw_count; start < count; start += kStep) {
    const int32_t block = std::min(kStep, count - start);
    const int32_t vector_part = block - block % kSumLanes;
    prediction_sums(lead_coefficients, follow_coefficients, lead + start, follow + start,
                    vector_part, lead_sums, follow_sums);
    for (int32_t k = vector_part; k < block; ++k) {
      lead_sums[k] = prediction_sum(lead_coefficients, false, lead, follow, start + k);
      follow_sums[k] = prediction_sum(follow_coefficients, true, lead, follow, start + k);
    }
    subtract_predictions(lead_sums, lead_raw + start, block, lead_out + start);
    subtract_predictions(follow_sums, follow_raw + start, block, follow_out + start);
  }
}

void predict_channel_block(int channel, const double* coefficients, int64_t first, int32_t count,
                           const double* lead, const double* follow, const int32_t* raw,
                           int32_t* out) {
  const bool follow_channel = channel == 1;
  const auto raw_count =
      static_cast<int32_t>(std::clamp<int64_t>(kFirstResidualIndex - first, 0, count));
  for (int32_t k = 0; k < raw_count; ++k) out[k] = raw[k];
  constexpr int32_t kStep = 512;
  double sums[kStep];
  for (int32_t start = raw_count; start < count; start += kStep) {
    const int32_t block = std::min(kStep, count - start);
    const int32_t vector_part = block - block % kChannelSumLanes;
    channel_prediction_sums(coefficients, follow_channel, lead + start, follow + start, vector_part,
                            sums);
    for (int32_t k = vector_part; k < block; ++k) {
      sums[k] = prediction_sum(coefficients, follow_channel, lead, follow, start + k);
    }
    subtract_predictions(sums, raw + start, block, out + start);
  }
}

}  // namespace predict
