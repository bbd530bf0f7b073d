// reference.cpp - the straightforward forms of the stages, kept as the yardstick for the fast ones.
#include "reference/reference.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

#include "lib/common/check.h"
#include "lib/common/ieee_log.h"
#include "lib/common/int_conv.h"
#include "lib/measure/timeline.h"

namespace reference {

// Trains on rows from kFirstTrainingIndex up to n - 2: the end passed on is exclusive, so the last
// frame takes no part in the fit.
void accumulate_normal_equations(predict::NormalEquations& eq, const int32_t* lead,
                                 const int32_t* follow, int32_t n) {
  accumulate_rows(eq, lead, follow, predict::kFirstTrainingIndex, n - 1);
}

// Adds the rows [row_begin, row_end) to what eq already holds, so a caller wanting a fresh system
// must pass one that is zeroed. An empty or reversed range leaves eq as it was, which explain
// relies on for segments that contain no training row.
void accumulate_rows(predict::NormalEquations& eq, const int32_t* lead, const int32_t* follow,
                     int32_t row_begin, int32_t row_end) {
  using predict::kFollowUnknowns;
  using predict::kLeadUnknowns;
  double r[predict::kRegressorSize];
  for (int32_t t = row_begin; t < row_end; ++t) {
    predict::build_regressor(r, lead + t, follow + t);
    // Order matters: each product is rounded to double before it is added.
    const double lead_sample = static_cast<double>(lead[t]);
    for (int a = 0; a < kLeadUnknowns; ++a) {
      const double rhs_product = lead_sample * r[a];
      eq.lead_vector[a] += rhs_product;
      // Both halves of the symmetric matrix are summed, not one half mirrored, so solve_sub_system
      // can later pick any row and column directly.
      for (int b = 0; b < kLeadUnknowns; ++b) {
        const double product = r[a] * r[b];
        eq.lead_matrix[a][b] += product;
      }
    }
    const double follow_sample = static_cast<double>(follow[t]);
    // The follow system has one unknown more than the lead system: element 25, the lead sample of
    // the same frame.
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

// Overwrites the samples with their residuals in place. Frames below kFirstResidualIndex have too
// little history to be predicted and keep their sample values.
void replace_by_residuals(const double* lead_coefficients, const double* follow_coefficients,
                          int32_t* lead, int32_t* follow, int32_t n) {
  double r[predict::kRegressorSize];
  // Runs from the end downwards because the regressor of frame t is built from earlier samples.
  // Going upwards would feed residuals already written into the later predictions.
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
    // r[25] was copied from the original lead[t] when the regressor was built, so the store to
    // lead[t] below does not disturb the follow prediction. The lead channel has no such term, as
    // it would be predicting a sample from itself.
    const double current_lead_term = r[25] * follow_coefficients[25];
    // Predictions become integers before they are subtracted, so the residuals stay exact int32
    // values and whatever rounding the double sums carry is confined to the prediction.
    const int32_t lead_prediction = common::truncate_to_int32(lead_sum);
    const int32_t follow_prediction = common::truncate_to_int32(current_lead_term + follow_sum);
    lead[t] = common::wrapping_sub(lead[t], lead_prediction);
    follow[t] = common::wrapping_sub(follow[t], follow_prediction);
  }
}

// Needs eq zeroed on entry, and its three steps in this order: the sums read the original samples,
// the solver uses the sums, and the last step destroys the samples.
predict::PredictorFit run_prediction_stage(predict::NormalEquations& eq, int32_t* lead,
                                           int32_t* follow, int32_t n) {
  reference::accumulate_normal_equations(eq, lead, follow, n);
  const predict::PredictorFit fit = predict::solve_normal_equations(eq);
  // After the solve, the two right-hand-side vectors of eq hold the coefficients, which is why
  // they are passed here as predictors.
  reference::replace_by_residuals(eq.lead_vector, eq.follow_vector, lead, follow, n);
  return fit;
}

// Range-codes values[1..n-1] into stream; values[0] is not coded. Each value's code goes out from
// its lowest bit up, and its top bit is replaced by a stop symbol: code 5 (binary 101, length 3)
// is sent as one, zero, stop. Returns n as coded_end if everything was coded, otherwise the index
// of the value at which coding had to end.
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
      // The current range is split in three: x for a zero bit, the next x for a one bit, and the
      // remaining range - 2x for stop. verify_channel compares against the same bounds, so the two
      // must change together.
      const uint32_t x = coding::split_point(range, model.entries[j].bit_probability);
      const bool stop = j == length - 1;
      uint32_t share;
      if (stop) {
        share = 2 * x;
        range = range - 2 * x;
      } else {
        // Without this test x - 1 would wrap to 0xFFFFFFFF. The break leaves only the inner loop;
        // the changed coded_end then ends the outer one. Symbols of value i already written stay
        // in the stream, but the verifier does not decode past coded_end - 1. A stop needs no such
        // test, since with x == 0 it keeps the whole range.
        if (x == 0) {  // empty sub-interval: this bit cannot be coded
          coded_end = i;
          break;
        }
        share = ((code >> j) & 1u) != 0 ? x : 0;
        range = x - 1;
      }
      const uint32_t old_low = low;
      low += share;
      // A sum smaller than before means low overflowed 32 bits, so a carry must go into the bytes
      // already written. It ripples back through 0xFF bytes until one does not wrap: 12 FF FF
      // becomes 13 00 00.
      if (low < old_low) {
        for (std::size_t k = stream.size(); k-- > 0;) {
          if (++stream[k] != 0) break;
        }
      }
      // At most one byte leaves per symbol, so range can still be below 2^24 after the shift. The
      // verifier shifts under the same single condition, which keeps both sides in step.
      if (range < (1u << 24)) {
        stream.push_back(static_cast<uint8_t>(low >> 24));
        low <<= 8;
        range <<= 8;
      }
    }
  }
  // Flushes all four bytes of low, highest first, matching the four bytes the verifier loads at
  // its start. The zero tail that follows is part of the stream and counts towards its reported
  // size.
  for (int shift = 24; shift >= 0; shift -= 8) stream.push_back(static_cast<uint8_t>(low >> shift));
  stream.insert(stream.end(), coding::kTailBytes, 0);
  return coding::EncodedChannel{coded_end};
}

// Decodes the stream with the same model and compares each value with the one that was encoded,
// stopping at the first difference.
coding::Verification verify_channel(const coding::PositionModel& model, const int32_t* values,
                                    int32_t n, int32_t coded_end, const uint8_t* stream,
                                    uint64_t stream_size) {
  common::check(n >= 2 && coded_end >= 1 && coded_end <= n);
  uint64_t in = 0;
  // Past the end of the stream this yields zeros, so decoding cannot read beyond the buffer.
  auto next_byte = [&]() -> uint32_t { return in < stream_size ? stream[in++] : 0u; };
  uint32_t range = 0xFFFFFFFFu;
  // Holds the stream's position relative to the start of the current interval, so the decoder
  // needs no counterpart to the encoder's low and no carry handling.
  uint32_t code = 0;
  for (int i = 0; i < 4; ++i) code = (code << 8) | next_byte();

  // Zero can stand for "no mismatch" because the compared indices start at 1.
  int32_t mismatch = 0;
  for (int32_t k = 1; k < coded_end && mismatch == 0; ++k) {
    uint32_t acc = 0;
    for (int j = 0;; ++j) {
      // No stop symbol within the model's positions counts as a mismatch; the test also keeps j
      // inside model.entries.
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
      // The stop symbol stands for the top bit of the code, which is restored here.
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

  // The count is coded_end if coding ended early, otherwise n - 4 but at least 1. A mismatch at or
  // below that limit replaces it; a later one is reported only in the second field. For n = 100
  // fully coded: no mismatch gives 96, a mismatch at 50 gives 50, and one at 98 gives 96 with
  // mismatch 98.
  const int32_t limit = n - 4 > 1 ? n - 4 : 1;
  int32_t count = coded_end < n ? coded_end : limit;
  if (mismatch != 0 && mismatch <= limit) count = mismatch;
  return coding::Verification{count, mismatch};
}

// Takes the samples by value because prediction overwrites them; the residuals then move into
// result. If a value does not fit the model, fits becomes false and the channel results are left
// unfilled, while the fit and the residuals are already in place.
void measure(std::vector<int32_t> lead, std::vector<int32_t> follow, MeasureResult& result) {
  const auto n = static_cast<int32_t>(lead.size());
  // The reset also zeroes the equations, to which the prediction stage adds.
  result = MeasureResult{};
  result.fit = reference::run_prediction_stage(result.equations, lead.data(), follow.data(), n);
  result.lead = std::move(lead);
  result.follow = std::move(follow);
  // Taken after the moves, so the pointers refer to the vectors result now owns.
  const int32_t* values[2] = {result.lead.data(), result.follow.data()};
  // Checked for both channels before any coding, since encode_channel treats a value that does not
  // fit as a failed check. Index 0 is skipped because it is not coded.
  for (int32_t i = 1; i < n; ++i) {
    for (int c = 0; c < 2; ++c) {
      if (!coding::fits_model(values[c][i])) {
        result.fits = false;
        return;
      }
    }
  }
  // One model is built from both channels together. It counts a narrower span than is coded (1 to
  // n - 1), and with n below 24 it counts nothing.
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
    // The inner call with Z_NULL returns zlib's starting value; the checksum covers the flushed
    // bytes and the zero tail too.
    channel.stream_crc32 =
        static_cast<uint32_t>(crc32_z(crc32_z(0, Z_NULL, 0), stream.data(), stream.size()));
    // Has to run before the next pass, because encode_channel clears and refills the shared stream
    // buffer.
    channel.verification = reference::verify_channel(result.model, values[c], n, channel.coded_end,
                                                     stream.data(), stream.size());
  }
}

namespace {

// The regressor elements each whole-file rung keeps, written out: own
// history is lags of the channel itself (lead: 0-3, 8-11, 16-19; follow:
// 4-7, 12-15, 20-23) and the constant (24).
const std::vector<int> kLeadOwn = {0, 1, 2, 3, 8, 9, 10, 11, 16, 17, 18, 19, 24};
// Element 25, the lead sample of the same frame, is left out: it is not the follow channel's own
// history.
const std::vector<int> kFollowOwn = {4, 5, 6, 7, 12, 13, 14, 15, 20, 21, 22, 23, 24};
// Gives 0 to count - 1: 25 selects both histories and the constant, 26 adds the current lead
// sample.
std::vector<int> first_elements(int count) {
  std::vector<int> elements;
  for (int a = 0; a < count; ++a) elements.push_back(a);
  return elements;
}

// Solves the rows and columns `kept` of a dim x dim system; 0.0 elsewhere.
int32_t solve_sub_system(const double* matrix, const double* rhs, int dim,
                         const std::vector<int>& kept, double* coefficients) {
  const auto count = static_cast<uint32_t>(kept.size());
  std::vector<double> sub(count * count), sub_rhs(count), x(count);
  for (uint32_t i = 0; i < count; ++i) {
    for (uint32_t j = 0; j < count; ++j) {
      // The matrix is flat, row after row of dim entries. With kLeadOwn and dim 25, sub row 4 and
      // column 12 read element 8 * 25 + 24.
      sub[i * count + j] = matrix[kept[i] * dim + kept[j]];
    }
    sub_rhs[i] = rhs[kept[i]];
  }
  predict::SolverStatus status{};
  // The solver is given copies, so the caller's system stays intact and can be solved again for
  // the next rung.
  predict::solve_linear_system(predict::VectorView{x.data(), count},
                               predict::MatrixView{sub.data(), count, count},
                               predict::VectorView{sub_rhs.data(), count}, status);
  // Unused elements get weight 0.0, so the residual loop can run over all coefficients whichever
  // rung it serves. With nothing kept, every prediction is zero and the residuals equal the
  // samples.
  for (int a = 0; a < dim; ++a) coefficients[a] = 0.0;
  for (uint32_t i = 0; i < count; ++i) coefficients[kept[i]] = x[i];
  return status.defect;
}

// Fits one rung from sums already gathered. The rungs differ only in which elements they keep, so
// one accumulation over the file serves them all.
void solve_whole_file_rung(const predict::NormalEquations& eq, int rung,
                           predict::RungPredictors& out) {
  std::vector<int> lead_kept, follow_kept;
  switch (rung) {
    case predict::kRungValues:
      break;
    case predict::kRungOwnHistory:
      lead_kept = kLeadOwn;
      follow_kept = kFollowOwn;
      break;
    case predict::kRungBothHistories:
      lead_kept = first_elements(25);
      follow_kept = first_elements(25);
      break;
    // The full set of unknowns, as in run_prediction_stage. explain also uses this case to refit
    // single segments.
    default:
      lead_kept = first_elements(25);
      follow_kept = first_elements(26);
      break;
  }
  out.lead_unsolved = solve_sub_system(&eq.lead_matrix[0][0], eq.lead_vector,
                                       predict::kLeadUnknowns, lead_kept, out.lead);
  out.follow_unsolved = solve_sub_system(&eq.follow_matrix[0][0], eq.follow_vector,
                                         predict::kFollowUnknowns, follow_kept, out.follow);
}

// The values after prediction with each index's own predictors.
template <typename PredictorsAt>
void residuals_with(const std::vector<int32_t>& lead, const std::vector<int32_t>& follow,
                    PredictorsAt predictors_at, std::vector<int32_t>& lead_out,
                    std::vector<int32_t>& follow_out) {
  // Unlike replace_by_residuals, this reads the regressors from the untouched input and writes to
  // separate vectors, so the outputs must not be the inputs. The sums keep the same order of
  // terms, since another order could round differently and change a residual.
  const auto n = static_cast<int32_t>(lead.size());
  lead_out = lead;
  follow_out = follow;
  int32_t* const lead_res = lead_out.data();
  int32_t* const follow_res = follow_out.data();
  double r[predict::kRegressorSize];
  for (int32_t t = n - 1; t >= predict::kFirstResidualIndex; --t) {
    const predict::RungPredictors& p = predictors_at(t);
    predict::build_regressor(r, lead.data() + t, follow.data() + t);
    double lead_sum = 0.0;
    double follow_sum = 0.0;
    for (int a = predict::kLeadUnknowns - 1; a >= 0; --a) {
      const double lead_term = r[a] * p.lead[a];
      lead_sum = lead_term + lead_sum;
      const double follow_term = r[a] * p.follow[a];
      follow_sum = follow_term + follow_sum;
    }
    const double current_lead_term = r[25] * p.follow[25];
    lead_res[t] = common::wrapping_sub(lead_res[t], common::truncate_to_int32(lead_sum));
    follow_res[t] = common::wrapping_sub(follow_res[t],
                                         common::truncate_to_int32(current_lead_term + follow_sum));
  }
}

// The ideal cost of the visits and stops counted, positions ascending.
double ideal_bits_of(const coding::PositionModel& model, const coding::PositionModel& counts) {
  // A zero and a one bit each have probability `bit`, and a stop has the remaining 1 - 2 * bit.
  // With bit = 0.25, a zero or one costs 2 bits and a stop 1 bit, so 10 visits with 4 stops cost 6
  // * 2 + 4 * 1 = 16 bits.
  double total = 0.0;
  for (int j = 0; j < coding::kModelPositions; ++j) {
    const double bit = static_cast<double>(model.entries[j].bit_probability);
    const int64_t visits = counts.entries[j].visit_count;
    const int64_t stops = counts.entries[j].stop_count;
    const double bits = static_cast<double>(visits - stops) * -common::log2_of(bit);
    const double stop_bits = static_cast<double>(stops) * -common::log2_of(1.0 - 2.0 * bit);
    total += bits + stop_bits;
  }
  return total;
}

// Wide enough for the correlation sums: int32 products stay within 2^62, and multiplying by two
// frame counts below 2^31 stays within 2^124. __extension__ keeps pedantic builds from warning
// about the non-standard type.
__extension__ typedef __int128 Wide;

// WideSum takes an unsigned magnitude in two 64-bit halves, so the sign is removed first and put
// back on the result.
double wide_to_double(Wide v) {
  const bool negative = v < 0;
  __extension__ const auto magnitude = static_cast<unsigned __int128>(negative ? -v : v);
  measure::WideSum sum;
  sum.low = static_cast<uint64_t>(magnitude);
  sum.high = static_cast<uint64_t>(magnitude >> 64);
  return negative ? -sum.to_double() : sum.to_double();
}

// The order-0 entropy of values[begin, end): the terms in ascending order of value.
double entropy_of(const std::vector<int32_t>& values, int32_t begin, int32_t end) {
  // An ordered map fixes the order of the additions, and with it the rounding of the sum. The
  // values 5, 5, 7, 9 have shares 0.5, 0.25 and 0.25, giving 0.5 + 0.5 + 0.5 = 1.5 bits per value.
  std::map<int32_t, int64_t> histogram;
  for (int32_t i = begin; i < end; ++i) histogram[values[static_cast<std::size_t>(i)]] += 1;
  if (histogram.empty()) return std::numeric_limits<double>::quiet_NaN();
  double sum = 0.0;
  for (const auto& entry : histogram) {
    const double share = static_cast<double>(entry.second) / static_cast<double>(end - begin);
    const double term = share * common::log2_of(share);
    sum += term;
  }
  // Subtracting from 0.0 gives plain zero when a single value fills the range; negating the sum
  // would give -0.0.
  return 0.0 - sum;
}

// The adaptive model's cost of one value's symbols with the counts before it,
// in order; then the value counted.
double adaptive_value_bits(int32_t value, int64_t (&visits)[coding::kModelPositions],
                           int64_t (&stops)[coding::kModelPositions]) {
  const uint32_t code = coding::map_to_code(value);
  const int length = coding::code_length(code);
  double bits = 0.0;
  for (int j = 0; j < length; ++j) {
    // The estimated chance of a stop at this position. The added halves keep it strictly between 0
    // and 1, so both logarithms are finite. With no counts it is 0.5: a stop costs 1 bit, a zero
    // or one 2 bits. After one visit that stopped it is 1.5 / 2 = 0.75.
    const double p = (static_cast<double>(stops[j]) + 0.5) / (static_cast<double>(visits[j]) + 1.0);
    const bool stop = j == length - 1;
    const double cost = stop ? -common::log2_of(p) : -common::log2_of((1.0 - p) / 2.0);
    bits += cost;
    // Updated only after the cost is taken, so each symbol is priced from what came before it.
    visits[j] += 1;
    if (stop) stops[j] += 1;
  }
  return bits;
}

}  // namespace

// Takes the original samples, not residuals, and leaves them unchanged. A segment_frames of zero
// or less turns off the per-segment work: that rung's ideal bits are NaN and the per-segment lists
// stay empty.
void explain(const std::vector<int32_t>& lead, const std::vector<int32_t>& follow,
             int32_t segment_frames, ExplainResult& result) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  const auto n = static_cast<int32_t>(lead.size());
  result = ExplainResult{};
  predict::NormalEquations eq{};
  reference::accumulate_normal_equations(eq, lead.data(), follow.data(), n);
  for (int r = 0; r < predict::kWholeFileRungs; ++r) solve_whole_file_rung(eq, r, result.rungs[r]);
  // Rounds up, so a short last segment counts: 10 frames in segments of 4 give 3 segments, of 4, 4
  // and 2 frames.
  const int32_t segments = segment_frames > 0 ? (n + segment_frames - 1) / segment_frames : 0;
  for (int32_t s = 0; s < segments; ++s) {
    predict::NormalEquations segment_eq{};
    const int32_t begin = s * segment_frames;
    const int32_t end = std::min(n, begin + segment_frames);
    // Clipped to the rows the whole-file fit uses. The first rows of a later segment still draw
    // their history from the segment before.
    accumulate_rows(segment_eq, lead.data(), follow.data(),
                    std::max(begin, predict::kFirstTrainingIndex), std::min(end, n - 1));
    predict::RungPredictors fit{};
    solve_whole_file_rung(segment_eq, predict::kRungMeasured, fit);
    // The coefficients the refit sends: those its solve did not leave NaN.
    int32_t solved[2] = {0, 0};
    for (const double c : fit.lead) solved[0] += std::isnan(c) ? 0 : 1;
    for (const double c : fit.follow) solved[1] += std::isnan(c) ? 0 : 1;
    result.segment_solved[0].push_back(solved[0]);
    result.segment_solved[1].push_back(solved[1]);
    // A coefficient is sent as a 64-bit double, so 25 solved ones add 1600 bits.
    result.coefficient_bits[0] += 64.0 * static_cast<double>(solved[0]);
    result.coefficient_bits[1] += 64.0 * static_cast<double>(solved[1]);
    // Must follow the counting above, which recognises unsolved coefficients by their NaN. As 0.0
    // they drop out of the prediction instead of turning the whole sum into NaN.
    for (double& c : fit.lead) c = std::isnan(c) ? 0.0 : c;
    for (double& c : fit.follow) c = std::isnan(c) ? 0.0 : c;
    result.segments.push_back(fit);
  }
  const int rungs = segments > 0 ? predict::kRungs : predict::kWholeFileRungs;
  // Set beforehand so that a rung that is skipped, or whose values do not fit, reads as unknown
  // and not as zero bits.
  for (int r = 0; r < predict::kRungs; ++r) {
    for (int c = 0; c < 2; ++c) result.ideal_bits[r][c] = kNaN;
  }
  for (int r = 0; r < rungs; ++r) {
    std::vector<int32_t>(&values)[2] = result.values[r];
    if (r < predict::kWholeFileRungs) {
      residuals_with(
          lead, follow, [&](int32_t) -> const predict::RungPredictors& { return result.rungs[r]; },
          values[0], values[1]);
    } else {
      residuals_with(
          lead, follow,
          [&](int32_t t) -> const predict::RungPredictors& {
            // Integer division finds the frame's segment: with segments of 4, frame 9 uses segment
            // 2.
            return result.segments[static_cast<std::size_t>(t / segment_frames)];
          },
          values[0], values[1]);
    }
    const int32_t* const residual[2] = {values[0].data(), values[1].data()};
    bool fits = true;
    for (int c = 0; c < 2; ++c) {
      // Records the first index that does not fit; 0 means none, as index 0 is not examined.
      for (int32_t i = 1; i < n && result.out_of_range[r][c] == 0; ++i) {
        if (!coding::fits_model(residual[c][i])) result.out_of_range[r][c] = i;
      }
      fits = fits && result.out_of_range[r][c] == 0;
    }
    // One channel out of range drops the rung for both, because they share a model. The
    // per-segment lists left empty here are filled with NaN further down.
    if (!fits) continue;
    coding::PositionModel model{};
    // The same span and shared model as in measure, so the rung costs describe the coding done
    // there.
    for (int32_t i = 22; i <= n - 2; ++i) {
      coding::count_value(model, residual[0][i]);
      coding::count_value(model, residual[1][i]);
    }
    coding::finish_model(model);
    for (int c = 0; c < 2; ++c) {
      // Counts all coded values of one channel, including those outside the span the model was
      // built from.
      coding::PositionModel counts{};
      for (int32_t i = 1; i < n; ++i) coding::count_value(counts, residual[c][i]);
      result.ideal_bits[r][c] = ideal_bits_of(model, counts);
      if (r == predict::kRungPerSegment) {
        // The cost of the residuals alone is saved before the coefficients' bits are added to the
        // rung's total.
        result.r4_residual_bits[c] = result.ideal_bits[r][c];
        result.ideal_bits[r][c] = result.r4_residual_bits[c] + result.coefficient_bits[c];
      }
      for (int32_t s = 0; s < segments; ++s) {
        coding::PositionModel segment_counts{};
        int64_t coded = 0;
        // Segment 0 starts at index 1, so it has one value fewer than its frames. With segments of
        // one frame it has none, and its bits per value become NaN.
        for (int32_t i = std::max(1, s * segment_frames); i < std::min(n, (s + 1) * segment_frames);
             ++i) {
          coding::count_value(segment_counts, residual[c][i]);
          ++coded;
        }
        // Priced with the whole-file model, not one of the segment's own, so the segments' bits
        // add up to the channel's total apart from rounding.
        const double bits = ideal_bits_of(model, segment_counts);
        if (r == predict::kRungPerSegment) {
          const double coefficient_bits =
              64.0 * static_cast<double>(result.segment_solved[c][static_cast<std::size_t>(s)]);
          result.r4_residual_segment_bits_per_value[c].push_back(
              coded > 0 ? bits / static_cast<double>(coded) : kNaN);
          result.segment_bits_per_value[r][c].push_back(
              coded > 0 ? (bits + coefficient_bits) / static_cast<double>(coded) : kNaN);
        } else {
          result.segment_bits_per_value[r][c].push_back(
              coded > 0 ? bits / static_cast<double>(coded) : kNaN);
        }
      }
    }
    if (r == predict::kRungMeasured) {
      for (int c = 0; c < 2; ++c) {
        std::map<int32_t, int64_t> histogram;
        for (int32_t i = 1; i < n; ++i) histogram[residual[c][i]] += 1;
        double sum = 0.0;
        for (const auto& entry : histogram) {
          const double share = static_cast<double>(entry.second) / static_cast<double>(n - 1);
          const double term = share * common::log2_of(share);
          sum += term;
        }
        result.entropy_bits_per_value[c] = 0.0 - sum;
      }
    }
  }
  // Gives each rung and channel one entry per segment, so the lists can be indexed by segment even
  // where a rung was skipped.
  for (int r = 0; r < predict::kRungs; ++r) {
    for (int c = 0; c < 2; ++c) {
      if (result.segment_bits_per_value[r][c].empty() && segments > 0) {
        result.segment_bits_per_value[r][c].assign(static_cast<std::size_t>(segments), kNaN);
      }
    }
  }
  // The adaptive model over the per-segment rung's values, a channel on its
  // own from empty counts, with the coefficients' bits; each segment's entropies.
  for (int c = 0; c < 2 && segments > 0; ++c) {
    constexpr int r4 = predict::kRungPerSegment;
    // Judged per channel here: the adaptive model is not shared, so a channel that fits gets its
    // cost even if the other one does not.
    const bool fits = result.out_of_range[r4][c] == 0;
    // An empty list means the shared-model pass skipped this rung, so its residual bits were not
    // set there.
    if (result.r4_residual_segment_bits_per_value[c].empty()) {
      result.r4_residual_bits[c] = kNaN;
      result.r4_residual_segment_bits_per_value[c].assign(static_cast<std::size_t>(segments), kNaN);
    }
    // The counts start empty for each channel but carry over from segment to segment, so later
    // segments benefit from what was learned earlier.
    int64_t visits[coding::kModelPositions] = {};
    int64_t stops[coding::kModelPositions] = {};
    double adaptive = 0.0;
    for (int32_t s = 0; s < segments; ++s) {
      const int32_t begin = std::max(1, s * segment_frames);
      const int32_t end = std::min(n, (s + 1) * segment_frames);
      result.segment_entropy[c].push_back(
          entropy_of(result.values[predict::kRungMeasured][c], begin, end));
      // NaN entries are still appended, to keep the lists aligned with the segment numbers.
      if (!fits) {
        result.r4_segment_entropy[c].push_back(kNaN);
        result.adaptive_segment_bits_per_value[c].push_back(kNaN);
        continue;
      }
      result.r4_segment_entropy[c].push_back(entropy_of(result.values[r4][c], begin, end));
      double share = 0.0;
      for (int32_t i = begin; i < end; ++i) {
        share +=
            adaptive_value_bits(result.values[r4][c][static_cast<std::size_t>(i)], visits, stops);
      }
      adaptive += share;
      const double coefficient_bits =
          64.0 * static_cast<double>(result.segment_solved[c][static_cast<std::size_t>(s)]);
      result.adaptive_segment_bits_per_value[c].push_back(
          end > begin ? (share + coefficient_bits) / static_cast<double>(end - begin) : kNaN);
    }
    // `adaptive` holds residual bits only, so the coefficients of all segments are added once
    // here; the per-segment figures above each include their own.
    result.adaptive_bits[c] = fits ? adaptive + result.coefficient_bits[c] : kNaN;
  }
  const int32_t* const lead_at = lead.data();
  const int32_t* const follow_at = follow.data();
  for (int32_t s = 0; s < segments; ++s) {
    Wide l = 0, f = 0, ll = 0, ff = 0, lf = 0;
    uint64_t side = 0;
    const int32_t begin = s * segment_frames;
    const int32_t end = std::min(n, begin + segment_frames);
    // Covers all frames of the segment, index 0 included, because it describes the samples and not
    // the coded values.
    for (int32_t i = begin; i < end; ++i) {
      l += lead_at[i];
      f += follow_at[i];
      ll += Wide{lead_at[i]} * lead_at[i];
      ff += Wide{follow_at[i]} * follow_at[i];
      lf += Wide{lead_at[i]} * follow_at[i];
      // Widened before subtracting, as the difference of two int32 values may not fit in int32.
      const int64_t d = int64_t{lead_at[i]} - follow_at[i];
      side += static_cast<uint64_t>(d * d);
    }
    const Wide count = end - begin;
    // This is the variance times count squared, kept in integers so that the test for zero is
    // exact. Samples 3 and 5 give 2 * 34 - 8 * 8 = 4. The covariance below carries the same
    // factor, so it cancels in the quotient.
    const Wide lead_variance = count * ll - l * l;
    const Wide follow_variance = count * ff - f * f;
    // A constant channel has no correlation, hence NaN. The clamp removes rounding that could push
    // the quotient just past 1 or -1.
    result.correlation.push_back(lead_variance == 0 || follow_variance == 0
                                     ? kNaN
                                     : std::clamp(wide_to_double(count * lf - l * f) /
                                                      std::sqrt(wide_to_double(lead_variance) *
                                                                wide_to_double(follow_variance)),
                                                  -1.0, 1.0));
    measure::WideSum side_sum;
    side_sum.low = side;
    result.side_rms_dbfs.push_back(measure::level_dbfs(side_sum.to_double(), end - begin));
  }
}

}  // namespace reference
