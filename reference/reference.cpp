// reference.cpp - the straightforward forms of the stages, kept as the yardstick for the fast ones.
#include "reference/reference.h"

#include <zlib.h>

#include <utility>

#include "lib/common/check.h"
#include "lib/common/int_conv.h"

namespace reference {

void accumulate_normal_equations(predict::NormalEquations& eq, const int32_t* lead,
                                 const int32_t* follow, int32_t n) {
  using predict::kFollowUnknowns;
  using predict::kLeadUnknowns;
  double r[predict::kRegressorSize];
  for (int32_t t = predict::kFirstTrainingIndex; t < n - 1; ++t) {
    predict::build_regressor(r, lead + t, follow + t);
    // Order matters: each product is rounded to double before it is added.
    const double lead_sample = static_cast<double>(lead[t]);
    for (int a = 0; a < kLeadUnknowns; ++a) {
      const double rhs_product = lead_sample * r[a];
      eq.lead_vector[a] += rhs_product;
      for (int b = 0; b < kLeadUnknowns; ++b) {
        const double product = r[a] * r[b];
        eq.lead_matrix[a][b] += product;
      }
    }
    const double follow_sample = static_cast<double>(follow[t]);
    for (int a = 0; a < kFollowUnknowns; ++a) {
      const double rhs_product = follow_sample * r[a];
      eq.follow_vector[a] += rhs_product;
      for (int b = 0; b < kFollowUnknowns; ++b) {
        const double product = r[a] * r[b];
        eq.follow_matrix[a][b] += product;
      }
    }
  }
}

void replace_by_residuals(const double* lead_coefficients, const double* follow_coefficients,
                          int32_t* lead, int32_t* follow, int32_t n) {
  double r[predict::kRegressorSize];
  for (int32_t t = n - 1; t >= predict::kFirstResidualIndex; --t) {
    predict::build_regressor(r, lead + t, follow + t);
    // Order matters: terms from a = 24 down to 0, each product rounded before
    // it is added; the follow channel's lead-sample term comes last.
    double lead_sum = 0.0;
    double follow_sum = 0.0;
    for (int a = predict::kLeadUnknowns - 1; a >= 0; --a) {
      const double lead_term = r[a] * lead_coefficients[a];
      lead_sum = lead_term + lead_sum;
      const double follow_term = r[a] * follow_coefficients[a];
      follow_sum = follow_term + follow_sum;
    }
    const double current_lead_term = r[25] * follow_coefficients[25];
    const int32_t lead_prediction = common::truncate_to_int32(lead_sum);
    const int32_t follow_prediction = common::truncate_to_int32(current_lead_term + follow_sum);
    lead[t] = common::wrapping_sub(lead[t], lead_prediction);
    follow[t] = common::wrapping_sub(follow[t], follow_prediction);
  }
}

predict::PredictorFit run_prediction_stage(predict::NormalEquations& eq, int32_t* lead,
                                           int32_t* follow, int32_t n) {
  reference::accumulate_normal_equations(eq, lead, follow, n);
  const predict::PredictorFit fit = predict::solve_normal_equations(eq);
  reference::replace_by_residuals(eq.lead_vector, eq.follow_vector, lead, follow, n);
  return fit;
}

coding::EncodedChannel encode_channel(const coding::PositionModel& model, const int32_t* values,
                                      int32_t n, std::vector<uint8_t>& stream) {
  common::check(n >= 2);
  stream.clear();
  uint32_t low = 0;
  uint32_t range = 0xFFFFFFFFu;
  int32_t coded_end = n;
  for (int32_t i = 1; i < n && coded_end == n; ++i) {
    common::check(coding::fits_model(values[i]));
    const uint32_t code = coding::map_to_code(values[i]);
    const int length = coding::code_length(code);
    for (int j = 0; j < length; ++j) {
      const uint32_t x = coding::split_point(range, model.entries[j].bit_probability);
      const bool stop = j == length - 1;
      uint32_t share;
      if (stop) {
        share = 2 * x;
        range = range - 2 * x;
      } else {
        if (x == 0) {  // empty sub-interval: this bit cannot be coded
          coded_end = i;
          break;
        }
        share = ((code >> j) & 1u) != 0 ? x : 0;
        range = x - 1;
      }
      const uint32_t old_low = low;
      low += share;
      if (low < old_low) {
        for (std::size_t k = stream.size(); k-- > 0;) {
          if (++stream[k] != 0) break;
        }
      }
      if (range < (1u << 24)) {
        stream.push_back(static_cast<uint8_t>(low >> 24));
        low <<= 8;
        range <<= 8;
      }
    }
  }
  for (int shift = 24; shift >= 0; shift -= 8) stream.push_back(static_cast<uint8_t>(low >> shift));
  stream.insert(stream.end(), coding::kTailBytes, 0);
  return coding::EncodedChannel{coded_end};
}

coding::Verification verify_channel(const coding::PositionModel& model, const int32_t* values,
                                    int32_t n, int32_t coded_end, const uint8_t* stream,
                                    uint64_t stream_size) {
  common::check(n >= 2 && coded_end >= 1 && coded_end <= n);
  uint64_t in = 0;
  auto next_byte = [&]() -> uint32_t { return in < stream_size ? stream[in++] : 0u; };
  uint32_t range = 0xFFFFFFFFu;
  uint32_t code = 0;
  for (int i = 0; i < 4; ++i) code = (code << 8) | next_byte();

  int32_t mismatch = 0;
  for (int32_t k = 1; k < coded_end && mismatch == 0; ++k) {
    uint32_t acc = 0;
    for (int j = 0;; ++j) {
      if (j == coding::kModelPositions) {
        mismatch = k;
        break;
      }
      const uint32_t x = coding::split_point(range, model.entries[j].bit_probability);
      bool stop = false;
      if (code >= 2 * x) {
        stop = true;
        range = range - 2 * x;
        code = code - 2 * x;
      } else if (code >= x) {
        acc |= 1u << j;
        range = x - 1;
        code = code - x;
      } else {
        range = x - 1;
      }
      if (stop) acc |= 1u << j;
      if (range < (1u << 24)) {
        code = (code << 8) | next_byte();
        range <<= 8;
      }
      if (stop) {
        if (coding::value_from_code(acc) != values[k]) mismatch = k;
        break;
      }
    }
  }

  const int32_t limit = n - 4 > 1 ? n - 4 : 1;
  int32_t count = coded_end < n ? coded_end : limit;
  if (mismatch != 0 && mismatch <= limit) count = mismatch;
  return coding::Verification{count, mismatch};
}

void measure(std::vector<int32_t> lead, std::vector<int32_t> follow, MeasureResult& result) {
  const auto n = static_cast<int32_t>(lead.size());
  result = MeasureResult{};
  result.fit = reference::run_prediction_stage(result.equations, lead.data(), follow.data(), n);
  result.lead = std::move(lead);
  result.follow = std::move(follow);
  const int32_t* values[2] = {result.lead.data(), result.follow.data()};
  for (int32_t i = 1; i < n; ++i) {
    for (int c = 0; c < 2; ++c) {
      if (!coding::fits_model(values[c][i])) {
        result.fits = false;
        return;
      }
    }
  }
  for (int32_t i = 22; i <= n - 2; ++i) {
    coding::count_value(result.model, values[0][i]);
    coding::count_value(result.model, values[1][i]);
  }
  coding::finish_model(result.model);
  std::vector<uint8_t> stream;
  for (int c = 0; c < 2; ++c) {
    ChannelResult& channel = result.channels[c];
    channel.coded_end = reference::encode_channel(result.model, values[c], n, stream).coded_end;
    channel.stream_bytes = stream.size();
    channel.stream_crc32 =
        static_cast<uint32_t>(crc32_z(crc32_z(0, Z_NULL, 0), stream.data(), stream.size()));
    channel.verification = reference::verify_channel(result.model, values[c], n, channel.coded_end,
                                                     stream.data(), stream.size());
  }
}

}  // namespace reference
