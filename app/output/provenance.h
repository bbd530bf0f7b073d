// provenance.h - what made a table: the tool's version, the scheme's name and the options that
// change the figures its rows hold, in a line before the header (TSV, CSV), a first record (JSON
// Lines) or a field of each document (--analyze).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/output/format.h"
#include "stereo_ratio/stereo_ratio.h"

namespace app::output {

struct Provenance {
  std::string version;  // the tool's, stereo_ratio::version()
  std::string scheme;   // kSchemeName
  // The options that change what the rows hold, as the command line spells them, in the order
  // figure_options gives them; empty for the defaults.
  std::vector<std::string> options;
};

// The scheme the figures measure: a least-squares predictor of 12 past samples of both channels
// and a constant (the follow channel also the lead channel's current sample), one static model
// of 24 bit positions, range-coded. Another scheme would be named otherwise.
inline constexpr const char* kSchemeName = "lsq12-static24";

// The provenance of rows measured with options (the options as asked: a --report's timeline
// left out).
Provenance provenance_of(const stereo_ratio::Options& options);

// The options that change what a row holds, each as the command line spells it, in this order,
// each only when it is not the default: --raw, --header-bytes=N (not 64000), --sample-rate=HZ
// (not 44100), --channels=F,L (counted from 1), --swap, --convert, --skip=PLACE, --until=PLACE
// (places in one spelling: frames, or seconds with the fewest decimals, "90.5s"), --explain,
// --segment=N (whenever a timeline was measured; 0: one second), --reference=CODER[:SETTING]
// (the default setting left out). Options that change how the
// work is done (-j, --threads, --progress) or where it goes are not among them.
std::vector<std::string> figure_options(const stereo_ratio::Options& options);

// A place as the options name it: "44100", "90.5s", "-10s", "+1000".
std::string place_text(const stereo_ratio::Place& place);

// The line a TSV or CSV table begins with, newline included:
//   # stereo-ratio 4.0.0, scheme lsq12-static24, measured with --explain --segment=1000
// ("measured with the defaults" when no option changed the figures). CSV and TSV readers skip
// it as a comment (pandas: comment="#", or skiprows=1).
std::string provenance_comment(const Provenance& provenance);

// The object JSON Lines' first record and --analyze's documents hold:
//   {"tool": "stereo-ratio", "version": "4.0.0", "scheme": "lsq12-static24", "options": [...]}
nlohmann::ordered_json provenance_json(const Provenance& provenance);

// What a table in format begins with before its header: the comment line (TSV, CSV), or the
// record {"provenance": {...}} and a newline (JSON Lines); "" for the lines format.
std::string provenance_line(OutputFormat format, const Provenance& provenance);

}  // namespace app::output
