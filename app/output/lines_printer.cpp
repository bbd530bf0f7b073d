// lines_printer.cpp - the lines format: each file's two "Compression ratio" lines, lead first,
// and with --explain the ladder after them; a "==> FILE <==" line before each of several files.
#include <cmath>

#include "app/output/figures.h"
#include "app/output/printer.h"
#include "app/output/ratio_text.h"

namespace app::output {
namespace {

// The ladder as lines after the two ratio lines (--explain): a heading, then
// each rung's ideal bits per value, R3 as coded and R3's entropy, lead and
// follow, six decimals or "-" where there is no figure.
std::string ladder_lines(const stereo_ratio::Result& result) {
  const stereo_ratio::Explanation& explanation = result.explanation();
  // Six decimals, as the tables write bits per value; "-" for no figure.
  const auto cell = [](double value) {
    std::string text = std::isfinite(value) ? ratio_text(value) : "-";
    return std::string(text.size() < 12 ? 12 - text.size() : 0, ' ') + text;
  };
  const auto line = [&](const std::string& label, double lead, double follow) {
    return label + std::string(label.size() < 26 ? 26 - label.size() : 0, ' ') + cell(lead) +
           cell(follow) + "\n";
  };
  std::string lines = "Bits per value" + std::string(12, ' ') + "        lead      follow\n";
  for (int r = 0; r < kRungsShown; ++r) {
    const auto rung = static_cast<stereo_ratio::Rung>(r);
    lines += line(std::string(stereo_ratio::rung_name(rung)) + " " + stereo_ratio::rung_title(rung),
                  explanation.lead().rung(rung).ideal_bits_per_value(),
                  explanation.follow().rung(rung).ideal_bits_per_value());
  }
  lines += line("R3 as coded", explanation.lead().coded_bits_per_value(),
                explanation.follow().coded_bits_per_value());
  lines += line("R3 entropy", explanation.lead().entropy_bits_per_value(),
                explanation.follow().entropy_bits_per_value());
  return lines;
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
