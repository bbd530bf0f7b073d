// explanation.cpp - the public API's Explanation: the ladder's rungs, their names, and each
// channel's and both channels' figures.
#include <stdexcept>
#include <string>

#include "lib/api/record.h"
#include "stereo_ratio/stereo_ratio.h"

namespace stereo_ratio {
// Keeps the figures of an explanation as a tree of records: Explanation holds a ChannelExplanation
// for lead and for follow and one BothChannelsExplanation, and those hold a small record for each
// rung. Plain fields get their accessors from the macros; what is kept per rung is written by
// hand, because it takes a Rung and goes through rung_index, which throws on a value outside the
// range. A caller fills the tree through the set_ and mutable_ methods and reads it through const
// getters that leave an unset record unset. No figure is computed here.
inline namespace v4 {
namespace {

// Where a rung's figures are held; a value that is no rung is refused.
std::size_t rung_index(Rung rung) {
  const auto index = static_cast<int>(rung);
  // Both ends are tested because a Rung can be cast from an integer outside its named values, and
  // the arrays are indexed with [], which checks nothing. With six rungs, 5 passes while 6 and -1
  // throw.
  if (index < 0 || index >= kRungCount) {
    throw std::out_of_range("stereo_ratio: " + std::to_string(index) + " is no rung");
  }
  return static_cast<std::size_t>(index);
}

}  // namespace

const char* rung_name(Rung rung) {
  // One string per rung, in the order of the enum's values. Raising kRungCount without adding a
  // string would leave a null pointer that the range test below lets through.
  static const char* const kNames[kRungCount] = {"R0", "R1", "R2", "R3", "R4", "R5"};
  const auto index = static_cast<int>(rung);
  // A value that is no rung gives an empty string here, where rung_index would throw: 2 gives
  // "R2", -1 gives "".
  return index >= 0 && index < kRungCount ? kNames[index] : "";
}

const char* rung_title(Rung rung) {
  // Indexed as kNames is, so a title must sit at its name's position: index 4 is "R4" there and
  // "refitted per segment" here.
  static const char* const kTitles[kRungCount] = {"values as they are",   "own history",
                                                  "both histories",       "as measured",
                                                  "refitted per segment", "adaptive model"};
  const auto index = static_cast<int>(rung);
  return index >= 0 && index < kRungCount ? kTitles[index] : "";
}

struct RungFigures::Fields {
  SR_ABI_TEST_ADDED_FIELD;
  double ideal_bits_per_value = 0.0;
  double ideal_ratio = 0.0;
  int32_t unsolved = 0;
  int32_t out_of_range_index = 0;
  double coefficient_bits = 0.0;
};

SR_RECORD_LIFETIME(RungFigures)
SR_VALUE_FIELD(RungFigures, double, ideal_bits_per_value)
SR_VALUE_FIELD(RungFigures, double, ideal_ratio)
SR_VALUE_FIELD(RungFigures, int32_t, unsolved)
SR_VALUE_FIELD(RungFigures, int32_t, out_of_range_index)
SR_VALUE_FIELD(RungFigures, double, coefficient_bits)

struct ChannelExplanation::Fields {
  SR_ABI_TEST_ADDED_FIELD;
  // A rung that was never set is a record without fields, so its figures read as zeros and cost
  // one pointer.
  std::array<RungFigures, kRungCount> rungs{};
  double coded_bits_per_value = 0.0;
  double entropy_bits_per_value = 0.0;
  std::array<std::vector<double>, kRungCount> segment_bits_per_value;
  // Held apart from rungs: setting the R4 entry there does not touch this record, nor the other
  // way round.
  RungFigures r4_residuals;
  std::vector<double> r4_residuals_segment_bits_per_value;
  std::vector<int32_t> segment_unsolved;
  std::vector<double> segment_entropy_bits_per_value;
  std::vector<double> r4_segment_entropy_bits_per_value;
};

SR_RECORD_LIFETIME(ChannelExplanation)

const RungFigures& ChannelExplanation::rung(Rung rung) const {
  // While the record is default the reference is to the shared defaults and will not show figures
  // set later, so fetch it again after the first setter.
  return detail::read(fields_).rungs[rung_index(rung)];
}
ChannelExplanation& ChannelExplanation::set_rung(Rung rung, RungFigures value) {
  // The value is this call's own, so it may have come from the same record; only its pointer
  // moves. A bad rung throws before anything changes.
  mutable_rung(rung) = std::move(value);
  return *this;
}
RungFigures& ChannelExplanation::mutable_rung(Rung rung) {
  // Checked before write(), so that a bad rung throws while a default record still holds no
  // fields; in a single expression write() could allocate first.
  const std::size_t index = rung_index(rung);
  return detail::write(fields_).rungs[index];
}

SR_VALUE_FIELD(ChannelExplanation, double, coded_bits_per_value)
SR_VALUE_FIELD(ChannelExplanation, double, entropy_bits_per_value)

const std::vector<double>& ChannelExplanation::segment_bits_per_value(Rung rung) const {
  return detail::read(fields_).segment_bits_per_value[rung_index(rung)];
}
ChannelExplanation& ChannelExplanation::set_segment_bits_per_value(Rung rung,
                                                                   std::vector<double> value) {
  mutable_segment_bits_per_value(rung) = std::move(value);
  return *this;
}
std::vector<double>& ChannelExplanation::mutable_segment_bits_per_value(Rung rung) {
  // The same order as in mutable_rung. The list returned can be appended to in place, until the
  // record is assigned to or destroyed.
  const std::size_t index = rung_index(rung);
  return detail::write(fields_).segment_bits_per_value[index];
}

SR_HELD_FIELD(ChannelExplanation, RungFigures, r4_residuals)
SR_HELD_FIELD(ChannelExplanation, std::vector<double>, r4_residuals_segment_bits_per_value)
SR_HELD_FIELD(ChannelExplanation, std::vector<int32_t>, segment_unsolved)
SR_HELD_FIELD(ChannelExplanation, std::vector<double>, segment_entropy_bits_per_value)
SR_HELD_FIELD(ChannelExplanation, std::vector<double>, r4_segment_entropy_bits_per_value)

struct BothChannelsFigure::Fields {
  SR_ABI_TEST_ADDED_FIELD;
  double bits_per_value = 0.0;
  double ratio = 0.0;
};

SR_RECORD_LIFETIME(BothChannelsFigure)
SR_VALUE_FIELD(BothChannelsFigure, double, bits_per_value)
SR_VALUE_FIELD(BothChannelsFigure, double, ratio)

struct BothChannelsExplanation::Fields {
  SR_ABI_TEST_ADDED_FIELD;
  std::array<BothChannelsFigure, kRungCount> rungs{};
  BothChannelsFigure r4_residuals;
  BothChannelsFigure coded;
  BothChannelsFigure entropy;
};

SR_RECORD_LIFETIME(BothChannelsExplanation)

const BothChannelsFigure& BothChannelsExplanation::rung(Rung rung) const {
  return detail::read(fields_).rungs[rung_index(rung)];
}
BothChannelsExplanation& BothChannelsExplanation::set_rung(Rung rung, BothChannelsFigure value) {
  mutable_rung(rung) = std::move(value);
  return *this;
}
BothChannelsFigure& BothChannelsExplanation::mutable_rung(Rung rung) {
  // Here too the check has to come before write() allocates.
  const std::size_t index = rung_index(rung);
  return detail::write(fields_).rungs[index];
}

SR_HELD_FIELD(BothChannelsExplanation, BothChannelsFigure, r4_residuals)
SR_HELD_FIELD(BothChannelsExplanation, BothChannelsFigure, coded)
SR_HELD_FIELD(BothChannelsExplanation, BothChannelsFigure, entropy)

struct Explanation::Fields {
  SR_ABI_TEST_ADDED_FIELD;
  // Starts false, which tells an Explanation nobody filled from one whose figures are really zero.
  bool explained = false;
  bool per_segment = false;
  ChannelExplanation lead;
  ChannelExplanation follow;
  std::vector<double> correlation;
  std::vector<double> side_rms_dbfs;
  BothChannelsExplanation both;
};

SR_RECORD_LIFETIME(Explanation)
SR_VALUE_FIELD(Explanation, bool, explained)
SR_VALUE_FIELD(Explanation, bool, per_segment)
SR_HELD_FIELD(Explanation, ChannelExplanation, lead)
SR_HELD_FIELD(Explanation, ChannelExplanation, follow)
SR_HELD_FIELD(Explanation, std::vector<double>, correlation)
SR_HELD_FIELD(Explanation, std::vector<double>, side_rms_dbfs)
SR_HELD_FIELD(Explanation, BothChannelsExplanation, both)

}  // namespace v4
}  // namespace stereo_ratio
