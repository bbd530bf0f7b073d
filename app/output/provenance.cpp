// provenance.cpp - what made a table: the tool's version, the scheme's name and the options that
// change the figures its rows hold.
#include "app/output/provenance.h"

#include <string>

namespace app::output {
namespace {

// The raw layout's header and the rate raw input is timed by, unless the options say otherwise.
constexpr int64_t kDefaultHeaderBytes = 64000;
constexpr int32_t kDefaultSampleRate = 44100;

// A zero offset from the expected edge leaves nothing out, in frames or in seconds, so
// seconds_scale need not be looked at. Zero from another origin does not count.
bool whole_recording(const stereo_ratio::Place& place, stereo_ratio::Place::From from) {
  return place.from == from && place.value == 0;
}

}  // namespace

// Builds the sign from the place's origin, then the number; places of equal length in seconds come
// out in one spelling whatever their scale.
std::string place_text(const stereo_ratio::Place& place) {
  using From = stereo_ratio::Place::From;
  std::string text = place.from == From::kEnd ? "-" : place.from == From::kSkip ? "+" : "";
  // A scale of zero or less marks a count of frames, written without the "s".
  if (place.seconds_scale <= 0) return text + std::to_string(place.value);
  // value / scale seconds, the scale a power of ten: the decimals it has, less trailing zeros.
  int64_t scale = place.seconds_scale;
  int64_t value = place.value;
  // 90500 over 1000 shrinks to 905 over 10 and gives "90.5s"; a value of 0 runs down to scale 1
  // and gives "0s".
  while (scale > 1 && value % 10 == 0) {
    value /= 10;
    scale /= 10;
  }
  text += std::to_string(value / scale);
  if (scale > 1) {
    std::string fraction = std::to_string(value % scale);
    int digits = 0;
    for (int64_t s = scale; s > 1; s /= 10) ++digits;
    // The remainder loses its leading zeros as a number: 105 over 100 leaves 5, padded to two
    // digits for "1.05s". For a non-negative value it is below the scale, so it never has more
    // digits than the width and the subtraction cannot wrap.
    fraction.insert(0, static_cast<std::size_t>(digits) - fraction.size(), '0');
    text += "." + fraction;
  }
  return text + "s";
}

std::vector<std::string> figure_options(const stereo_ratio::Options& options) {
  std::vector<std::string> named;
  if (options.input() == stereo_ratio::InputKind::kRaw) named.push_back("--raw");
  if (options.raw_header_bytes() != kDefaultHeaderBytes) {
    named.push_back("--header-bytes=" + std::to_string(options.raw_header_bytes()));
  }
  // A rate of 0 counts as not given, like the default itself.
  if (options.default_sample_rate() != 0 && options.default_sample_rate() != kDefaultSampleRate) {
    named.push_back("--sample-rate=" + std::to_string(options.default_sample_rate()));
  }
  // Channels are held counted from 0, negative when not chosen; 0 and 1 print as "--channels=1,2".
  if (options.follow_channel() >= 0 || options.lead_channel() >= 0) {
    named.push_back("--channels=" + std::to_string(options.follow_channel() + 1) + "," +
                    std::to_string(options.lead_channel() + 1));
  }
  if (options.swap_channels()) named.push_back("--swap");
  if (options.convert_to_16_bit()) named.push_back("--convert");
  if (!whole_recording(options.skip(), stereo_ratio::Place::From::kStart)) {
    named.push_back("--skip=" + place_text(options.skip()));
  }
  if (!whole_recording(options.until(), stereo_ratio::Place::From::kEnd)) {
    named.push_back("--until=" + place_text(options.until()));
  }
  if (options.explain()) named.push_back("--explain");
  // Written even for the default length, since its presence is what records that there was a
  // timeline.
  if (options.timeline()) named.push_back("--segment=" + std::to_string(options.segment_frames()));
  if (options.reference() != stereo_ratio::ReferenceCoder::kNone) {
    // One spelling for one coder and setting: the default setting is left out.
    const bool flac = options.reference() == stereo_ratio::ReferenceCoder::kFlac;
    const std::string& setting = options.reference_setting();
    // The default depends on the coder: "8" is dropped for flac but kept for wavpack, and "hh" the
    // other way round.
    const bool default_setting = setting.empty() || setting == (flac ? "8" : "hh");
    named.push_back(std::string("--reference=") + (flac ? "flac" : "wavpack") +
                    (default_setting ? "" : ":" + setting));
  }
  return named;
}

Provenance provenance_of(const stereo_ratio::Options& options) {
  // Filled by position, so this order must match the struct's fields; version and scheme are both
  // strings and would swap silently.
  return Provenance{stereo_ratio::version(), kSchemeName, figure_options(options)};
}

std::string provenance_comment(const Provenance& provenance) {
  std::string line =
      "# stereo-ratio " + provenance.version + ", scheme " + provenance.scheme + ", measured with";
  if (provenance.options.empty()) return line + " the defaults\n";
  for (const std::string& option : provenance.options) line += " " + option;
  return line + "\n";
}

nlohmann::ordered_json provenance_json(const Provenance& provenance) {
  // The ordered type keeps keys as inserted, so the assignments below fix their order in the
  // output.
  nlohmann::ordered_json object;
  object["tool"] = "stereo-ratio";
  object["version"] = provenance.version;
  object["scheme"] = provenance.scheme;
  object["options"] = provenance.options;
  return object;
}

std::string provenance_line(OutputFormat format, const Provenance& provenance) {
  switch (format) {
    case OutputFormat::kTsv:
    case OutputFormat::kCsv:
      return provenance_comment(provenance);
    case OutputFormat::kJsonl: {
      nlohmann::ordered_json record;
      record["provenance"] = provenance_json(provenance);
      // dump() without an indent puts no line breaks in, which keeps the record to one line.
      return record.dump() + "\n";
    }
    case OutputFormat::kLines:
      break;
  }
  return "";
}

}  // namespace app::output
