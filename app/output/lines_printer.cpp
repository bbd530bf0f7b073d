// lines_printer.cpp - the lines format: each file's two "Compression ratio" lines, lead first,
// and with --explain the ladder after them; a "==> FILE <==" line before each of several files.
#include <cmath>

#include "app/entry/stereo_ratio_tool.h"
#include "app/output/figures.h"
#include "app/output/printer.h"
#include "app/output/ratio_text.h"

namespace app::output {
namespace {

// A figure's cell: six decimals in 12 columns, "-" where there is none.
std::string cell(double value, bool signed_figure = false) {
  std::string text = !std::isfinite(value) ? "-"
                     : signed_figure       ? signed_text(value, 6)
                                           : ratio_text(value);
  return std::string(text.size() < 12 ? 12 - text.size() : 0, ' ') + text;
}

constexpr std::size_t kLabelWidth = 38;

std::string padded(const std::string& label) {
  return label + std::string(label.size() < kLabelWidth ? kLabelWidth - label.size() : 0, ' ');
}

// "  (unsolved: lead 12, follow 12)" for a rung whose solve left coefficients
// unsolved, only the channels that did; "" when none did.
std::string unsolved_note(int32_t lead, int32_t follow) {
  std::string channels;
  if (lead > 0) channels += "lead " + std::to_string(lead);
  if (follow > 0)
    channels += std::string(channels.empty() ? "" : ", ") + "follow " + std::to_string(follow);
  return channels.empty() ? "" : "  (unsolved: " + channels + ")";
}

// to - from, NaN when either is.
double step(double from, double to) { return to - from; }

// The ladder as lines after the two ratio lines (--explain): a heading, then
// each rung's ideal bits per value, R4's residuals alone, R3 as coded and
// R3's entropy (and the reference coder's), lead, follow and both channels,
// six decimals or "-" where there is no figure; then the steps between them,
// the gap to the reference coder among them.
std::string ladder_lines(const stereo_ratio::Result& result) {
  const stereo_ratio::Explanation& explanation = result.explanation();
  const stereo_ratio::ChannelExplanation& lead = explanation.lead();
  const stereo_ratio::ChannelExplanation& follow = explanation.follow();
  const stereo_ratio::BothChannelsExplanation& both = explanation.both();
  const auto line = [](const std::string& label, double lead_figure, double follow_figure,
                       double both_figure) {
    return padded(label) + cell(lead_figure) + cell(follow_figure) + cell(both_figure);
  };
  std::string lines = padded("Bits per value") + "        lead      follow        both\n";
  std::string rung_labels[stereo_ratio::kRungCount];
  for (int r = 0; r < kRungsShown; ++r) {
    const auto rung = static_cast<stereo_ratio::Rung>(r);
    rung_labels[r] =
        std::string(stereo_ratio::rung_name(rung)) + " " + stereo_ratio::rung_title(rung);
    lines += line(rung_labels[r], lead.rung(rung).ideal_bits_per_value(),
                  follow.rung(rung).ideal_bits_per_value(), both.rung(rung).bits_per_value()) +
             unsolved_note(lead.rung(rung).unsolved(), follow.rung(rung).unsolved()) + "\n";
  }
  lines +=
      line("R4 residuals alone, no code length", lead.r4_residuals().ideal_bits_per_value(),
           follow.r4_residuals().ideal_bits_per_value(), both.r4_residuals().bits_per_value()) +
      "\n";
  lines += line("R3 as coded", lead.coded_bits_per_value(), follow.coded_bits_per_value(),
                both.coded().bits_per_value()) +
           "\n";
  lines += line("R3 entropy", lead.entropy_bits_per_value(), follow.entropy_bits_per_value(),
                both.entropy().bits_per_value()) +
           "\n";
  const stereo_ratio::ReferenceResult& reference = result.reference();
  const std::string coder = reference_name(reference);
  if (reference.coded()) {
    lines += line("Reference " + coder, NAN, NAN, reference.bits_per_value()) + "\n";
  }

  // The steps: each channel's, both channels' and both channels' in per cent
  // of the figure the step comes from.
  lines += padded("Steps, bits per value") + "        lead      follow        both      both %\n";
  const auto step_line = [&](const std::string& label, double lead_from, double lead_to,
                             double follow_from, double follow_to, double both_from,
                             double both_to) {
    const double both_step = step(both_from, both_to);
    const double per_cent = 100.0 * both_step / both_from;
    const std::string share =
        std::isfinite(per_cent) ? signed_text(per_cent, 1) + "%" : std::string("-");
    return padded(label) + cell(step(lead_from, lead_to), true) +
           cell(step(follow_from, follow_to), true) + cell(both_step, true) +
           std::string(share.size() < 12 ? 12 - share.size() : 0, ' ') + share + "\n";
  };
  const char* const kSteps[] = {"own history", "the other channel's past",
                                "the other channel's present", "the whole-file fit",
                                "the static model"};
  for (int r = 1; r < kRungsShown; ++r) {
    const auto from = static_cast<stereo_ratio::Rung>(r - 1);
    const auto to = static_cast<stereo_ratio::Rung>(r);
    lines += step_line(
        std::string(stereo_ratio::rung_name(static_cast<stereo_ratio::Rung>(r - 1))) + " -> " +
            stereo_ratio::rung_name(static_cast<stereo_ratio::Rung>(r)) + " " + kSteps[r - 1],
        lead.rung(from).ideal_bits_per_value(), lead.rung(to).ideal_bits_per_value(),
        follow.rung(from).ideal_bits_per_value(), follow.rung(to).ideal_bits_per_value(),
        both.rung(from).bits_per_value(), both.rung(to).bits_per_value());
    if (r == static_cast<int>(stereo_ratio::Rung::kMeasured)) {
      lines += "  lead: its share of the one model both channels count, not a gain of its own\n";
    }
  }
  if (reference.coded()) {
    const double r3 = both.rung(stereo_ratio::Rung::kMeasured).bits_per_value();
    const double r5 = both.rung(stereo_ratio::Rung::kAdaptive).bits_per_value();
    lines += step_line("R5 -> " + coder + " the scheme's form", NAN, NAN, NAN, NAN, r5,
                       reference.bits_per_value());
    lines +=
        "  what the scheme's form still misses: its binarisation, its fixed block of\n"
        "  history, no stereo modes\n";
    lines += step_line("R3 -> " + coder + " the whole gap", NAN, NAN, NAN, NAN, r3,
                       reference.bits_per_value());
  }
  return lines;
}

// The reference coder's line after the two ratio lines.
std::string reference_line(const stereo_ratio::ReferenceResult& reference) {
  return "Reference " + reference_name(reference) + " (" + reference.library() + " " +
         reference.version() + "): bits per value " + ratio_text(reference.bits_per_value()) +
         ", ratio " + ratio_text(reference.ratio()) + "\n";
}

class LinesPrinter : public Printer {
 public:
  LinesPrinter(bool explain, bool single) : explain_(explain), single_(single) {}

  bool begin(Streams& /*streams*/) override { return true; }

  bool measured(Streams& streams, const std::string& file,
                const stereo_ratio::Measurement& measurement) override {
    const stereo_ratio::Result& result = measurement.result();
    // The head/tail convention: a header per file, a blank line between files.
    const std::string shown_name = file == "-" ? "standard input" : file;
    if (!single_ &&
        !streams.out(std::string(printed_ ? "\n" : "") + "==> " + shown_name + " <==\n")) {
      return false;
    }
    printed_ = true;
    // Each channel's problems right after its line, as a single run has always put them.
    if (!streams.out(ratio_line(result.lead().ratio()))) return false;
    say_channel(streams, file, "lead", result.lead(), result.frames());
    if (!streams.out(ratio_line(result.follow().ratio()))) return false;
    say_channel(streams, file, "follow", result.follow(), result.frames());
    if (result.reference().coded() && !streams.out(reference_line(result.reference()))) {
      return false;
    }
    if (explain_ && !streams.out(ladder_lines(result))) return false;
    say_ladder_notes(streams, file, result);
    return true;
  }

  // Nothing: the problem on stderr is all a file that was not measured shows.
  bool failed(Streams& /*streams*/, const std::string& /*file*/,
              const stereo_ratio::Measurement& /*measurement*/) override {
    return true;
  }

 private:
  const bool explain_;
  const bool single_;
  bool printed_ = false;  // a file's lines were printed: the next header has a blank line before
};

}  // namespace

std::unique_ptr<Printer> make_lines_printer(bool explain, bool single) {
  return std::make_unique<LinesPrinter>(explain, single);
}

}  // namespace app::output
