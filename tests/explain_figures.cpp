// explain_figures.cpp - every figure of the ladder, as the library gives it, in hexadecimal
// floating point: what .ci/cross-check compares across compilers, flags and machines, to the bit,
// for the figures no output shows yet as well as for those it does.
//
// usage: explain-figures SEGMENT_FRAMES FILE
// One line per figure, "name value"; per-segment figures one line per segment.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "stereo_ratio/stereo_ratio.h"

namespace {

// A NaN is "nan" whatever its sign, which is no figure's.
void print(const std::string& name, double value) {
  // Only a NaN compares unequal to itself, so this branch catches each NaN before printf can add a
  // sign to it.
  if (value != value) {
    std::printf("%s nan\n", name.c_str());
  } else {
    // %a writes the double without rounding (0.5 as 0x1p-1 with glibc), so a difference in the
    // last bit still changes the text. A short decimal form could hide it.
    std::printf("%s %a\n", name.c_str(), value);
  }
}

// Integers must arrive here as int64_t exactly: an int32_t converts equally well to double and to
// int64_t, and the call would be ambiguous. That is why callers widen their values first.
void print(const std::string& name, int64_t value) {
  std::printf("%s %" PRId64 "\n", name.c_str(), value);
}

// The element type picks the print overload. Lines are numbered from 0, as in "correlation[0]",
// and an empty vector prints nothing.
template <typename Number>
void print_each(const std::string& name, const std::vector<Number>& values) {
  for (std::size_t i = 0; i < values.size(); ++i)
    print(name + "[" + std::to_string(i) + "]", values[i]);
}

void print_rung(const std::string& name, const stereo_ratio::RungFigures& figures) {
  print(name + ".ideal_bits_per_value", figures.ideal_bits_per_value());
  print(name + ".ideal_ratio", figures.ideal_ratio());
  print(name + ".unsolved", int64_t{figures.unsolved()});
  print(name + ".out_of_range_index", int64_t{figures.out_of_range_index()});
  print(name + ".coefficient_bits", figures.coefficient_bits());
}

void print_both(const std::string& name, const stereo_ratio::BothChannelsFigure& figure) {
  print(name + ".bits_per_value", figure.bits_per_value());
  print(name + ".ratio", figure.ratio());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: explain-figures SEGMENT_FRAMES FILE\n", stderr);
    // 64 marks a wrong call and 65, below, a file that could not be measured, so a calling script
    // can tell them apart.
    return 64;
  }
  stereo_ratio::Options options;
  options.set_explain(true);
  options.set_timeline(true);
  options.set_segment_frames(static_cast<int32_t>(std::strtol(argv[1], nullptr, 10)));
  const stereo_ratio::Measurement m = stereo_ratio::measure_file(argv[2], options);
  if (!m.ok()) {
    std::fprintf(stderr, "explain-figures: %s\n", m.error().message().c_str());
    return 65;
  }
  const stereo_ratio::Explanation& e = m.result().explanation();
  // Only the first pair spells out its type; the second takes it from there. All of the lead
  // channel's lines come before the follow channel's, a fixed order that lets two outputs be
  // compared line by line.
  for (const auto& [channel_name, channel] :
       {std::pair<const char*, const stereo_ratio::ChannelExplanation*>{"lead", &e.lead()},
        {"follow", &e.follow()}}) {
    const std::string prefix = channel_name;
    // Rungs are visited by number, from 0 to kRungCount - 1, and named by the library, so this
    // loop holds no list of its own to keep in step.
    for (int r = 0; r < stereo_ratio::kRungCount; ++r) {
      const auto rung = static_cast<stereo_ratio::Rung>(r);
      const std::string name = prefix + "." + stereo_ratio::rung_name(rung);
      print_rung(name, channel->rung(rung));
      print_each(name + ".segment_bits_per_value", channel->segment_bits_per_value(rung));
    }
    print(prefix + ".coded_bits_per_value", channel->coded_bits_per_value());
    print(prefix + ".entropy_bits_per_value", channel->entropy_bits_per_value());
    print_rung(prefix + ".r4_residuals", channel->r4_residuals());
    print_each(prefix + ".r4_residuals_segment_bits_per_value",
               channel->r4_residuals_segment_bits_per_value());
    // The counts are copied into int64_t because print has no overload that an int32_t element
    // would match unambiguously.
    const std::vector<int32_t>& unsolved = channel->segment_unsolved();
    print_each(prefix + ".segment_unsolved",
               std::vector<int64_t>(unsolved.begin(), unsolved.end()));
    print_each(prefix + ".segment_entropy_bits_per_value",
               channel->segment_entropy_bits_per_value());
    print_each(prefix + ".r4_segment_entropy_bits_per_value",
               channel->r4_segment_entropy_bits_per_value());
  }
  for (int r = 0; r < stereo_ratio::kRungCount; ++r) {
    const auto rung = static_cast<stereo_ratio::Rung>(r);
    print_both(std::string("both.") + stereo_ratio::rung_name(rung), e.both().rung(rung));
  }
  print_both("both.r4_residuals", e.both().r4_residuals());
  print_both("both.coded", e.both().coded());
  print_both("both.entropy", e.both().entropy());
  // These two series belong to the explanation as a whole and not to one channel, so their names
  // carry no prefix.
  print_each("correlation", e.correlation());
  print_each("side_rms_dbfs", e.side_rms_dbfs());
  return 0;
}
