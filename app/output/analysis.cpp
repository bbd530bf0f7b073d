// analysis.cpp - the --analyze document: the fitted predictor, the model and both streams as JSON.
#include "app/output/analysis.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <vector>

#include "app/output/figures.h"
#include "app/output/messages.h"
#include "app/output/ratio_text.h"

namespace app::output {
namespace {

using Json = nlohmann::ordered_json;

// bits as exactly `digits` lowercase hex digits, leading zeros kept.
std::string hex_digits(uint64_t bits, int digits) {
  // Sixteen digits hold the widest uint64_t and the last byte takes the terminating null, so
  // digits may be at most 16; snprintf would cut a longer text short.
  char text[17];
  // The width is a minimum: a value of 0x1f with digits 8 gives "0000001f", but a value that needs
  // more digits than asked would print them all. Callers that pass 8 therefore hand in 32-bit
  // values.
  std::snprintf(text, sizeof text, "%0*" PRIx64, digits, bits);
  return text;
}

// Keys are printed in the order they are assigned, because Json is the ordered kind; moving an
// assignment changes the document. A figure that does not exist is written as null and its key
// stays.
Json channel_document(const stereo_ratio::ChannelResult& channel) {
  // Made an array from the start, since a default Json is null: a channel without coefficients
  // gives [] and not null.
  Json coefficients = Json::array();
  for (const double value : channel.coefficients()) {
    // JSON has no NaN or infinity; the bits still tell which one it was.
    coefficients.push_back({{"value", std::isfinite(value) ? Json(value) : Json(nullptr)},
                            {"bits", double_bits_hex(value)}});
  }
  // With no coded values there is nothing to divide by, so the figure per value is null and
  // bits_per_value is not called.
  const Json bits = channel.coded_values() > 0 ? Json(bits_per_value(channel)) : Json(nullptr);
  Json document;
  document["defect"] = channel.defect();
  document["coefficients"] = std::move(coefficients);
  document["residual_crc32"] = crc32_hex(channel.residual_crc32());
  document["stream_bytes"] = channel.stream_bytes();
  document["stream_crc32"] = crc32_hex(channel.stream_crc32());
  document["verified"] = channel.verified();
  document["ratio"] = channel.ratio();
  document["bits_per_value"] = bits;
  document["coded_values"] = channel.coded_values();
  // An index of 0 stands for no mismatch and becomes null, so a number here is never 0.
  document["mismatch_index"] =
      channel.mismatch_index() != 0 ? Json(channel.mismatch_index()) : Json(nullptr);
  // Silence has no level: -infinity, which JSON cannot hold, is null.
  document["peak_dbfs"] =
      std::isfinite(channel.peak_dbfs()) ? Json(channel.peak_dbfs()) : Json(nullptr);
  document["rms_dbfs"] =
      std::isfinite(channel.rms_dbfs()) ? Json(channel.rms_dbfs()) : Json(nullptr);
  document["clipped"] = channel.clipped();
  return document;
}

// The library's marks for an unknown figure, a 0 or a negative size, are turned into null here so
// that a reader of the document need not know them.
Json input_document(const stereo_ratio::InputInfo& input) {
  Json document;
  document["file"] = input.name();
  document["format"] = input.format();
  document["format_description"] = input.format_description();
  document["encoding"] = input.encoding();
  document["sample_rate"] = input.sample_rate() != 0 ? Json(input.sample_rate()) : Json(nullptr);
  document["bits"] = input.bits() != 0 ? Json(input.bits()) : Json(nullptr);
  document["channels"] = input.channels();
  // Channel indexes count from 0 in the library and from 1 in the document: index 0 is printed as
  // 1, index 1 as 2.
  document["follow_channel"] = input.follow_channel() + 1;
  document["lead_channel"] = input.lead_channel() + 1;
  document["converted_to_16_bit"] = input.converted();
  document["frames"] = input.frames();
  // The file as it was opened (null for input that is no file), as the tables' columns give it.
  document["file_size"] = input.file_size() >= 0 ? Json(input.file_size()) : Json(nullptr);
  // The test is on the size, not on the time: size and time are null together, and a file whose
  // time is 0 still has its time printed.
  document["file_mtime"] =
      input.file_size() >= 0 ? Json(mtime_text(input.file_mtime_ns())) : Json(nullptr);
  return document;
}

// An array of figures, null where one is not finite.
template <typename Number>
Json figures(const std::vector<Number>& values) {
  // An empty vector gives [], as a default Json would give null.
  Json array = Json::array();
  for (const Number value : values) {
    // Chosen at compile time: integer figures skip the finite test and stay JSON integers. In the
    // floating-point branch null keeps its place, so {1.5, infinity, 2.0} becomes [1.5, null, 2.0]
    // and later entries do not shift.
    if constexpr (std::is_floating_point_v<Number>) {
      array.push_back(std::isfinite(value) ? Json(value) : Json(nullptr));
    } else {
      array.push_back(value);
    }
  }
  return array;
}

// One array per figure instead of one object per segment. A reader pairs them by index, which
// works because figures() drops no entry.
Json channel_timeline_document(const stereo_ratio::ChannelTimeline& channel) {
  Json document;
  document["stream_bytes"] = figures(channel.stream_bytes());
  document["coded_values"] = figures(channel.coded_values());
  document["bits_per_value"] = figures(channel.bits_per_value());
  document["rms_dbfs"] = figures(channel.rms_dbfs());
  document["peak_dbfs"] = figures(channel.peak_dbfs());
  document["clipped"] = figures(channel.clipped());
  document["residual_rms_dbfs"] = figures(channel.residual_rms_dbfs());
  document["prediction_gain_db"] = figures(channel.prediction_gain_db());
  return document;
}

Json timeline_document(const stereo_ratio::Timeline& timeline) {
  Json document;
  document["segment_frames"] = timeline.segment_frames();
  document["sample_rate"] = timeline.sample_rate();
  document["first_frame"] = figures(timeline.first_frame());
  document["lead"] = channel_timeline_document(timeline.lead());
  document["follow"] = channel_timeline_document(timeline.follow());
  return document;
}

// A figure, or null when it is not finite.
Json figure(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

// A rung's two ideal figures, null where not finite.
Json ideal_figures(const stereo_ratio::RungFigures& figures) {
  // nlohmann reads a braced list as an object when each element is a pair that starts with a
  // string; an element of another shape would turn the whole into an array.
  return {{"ideal_bits_per_value", figure(figures.ideal_bits_per_value())},
          {"ideal_ratio", figure(figures.ideal_ratio())}};
}

// A figure over both channels.
Json both_figure(const stereo_ratio::BothChannelsFigure& both) {
  return {{"bits_per_value", figure(both.bits_per_value())}, {"ratio", figure(both.ratio())}};
}

Json channel_explanation_document(const stereo_ratio::ChannelExplanation& channel,
                                  bool per_segment) {
  Json rungs = Json::array();
  // The cast needs the Rung values to run from 0 to kRungsShown - 1 without a gap, and the list
  // comes out in that order.
  for (int r = 0; r < kRungsShown; ++r) {
    const auto rung = static_cast<stereo_ratio::Rung>(r);
    const stereo_ratio::RungFigures& figures = channel.rung(rung);
    rungs.push_back(
        {{"rung", stereo_ratio::rung_name(rung)},
         {"title", stereo_ratio::rung_title(rung)},
         {"ideal_bits_per_value", figure(figures.ideal_bits_per_value())},
         {"ideal_ratio", figure(figures.ideal_ratio())},
         {"unsolved", figures.unsolved()},
         {"out_of_range_index",
          figures.out_of_range_index() != 0 ? Json(figures.out_of_range_index()) : Json(nullptr)},
         {"coefficient_bits", figures.coefficient_bits()}});
  }
  Json document;
  document["rungs"] = std::move(rungs);
  document["coded_bits_per_value"] = figure(channel.coded_bits_per_value());
  document["entropy_bits_per_value"] = figure(channel.entropy_bits_per_value());
  // R4's residuals alone: no code length, since a decoder needs the coefficients.
  document["r4_residuals"] = ideal_figures(channel.r4_residuals());
  // Without segments these keys are left out, not set to null, so a reader has to test for them.
  if (per_segment) {
    // Starts as null and becomes an object at the first assignment by key.
    Json segments;
    for (int r = 0; r < kRungsShown; ++r) {
      segments[stereo_ratio::rung_name(static_cast<stereo_ratio::Rung>(r))] =
          figures(channel.segment_bits_per_value(static_cast<stereo_ratio::Rung>(r)));
    }
    segments["r4_residuals"] = figures(channel.r4_residuals_segment_bits_per_value());
    document["segment_bits_per_value"] = std::move(segments);
    document["segment_unsolved"] = figures(channel.segment_unsolved());
    // The accessor that names no rung belongs to R3; R4 has its own.
    document["segment_entropy_bits_per_value"] = {
        {"R3", figures(channel.segment_entropy_bits_per_value())},
        {"R4", figures(channel.r4_segment_entropy_bits_per_value())}};
  }
  return document;
}

// The rungs stand in the same order as in a channel's list, so entry r is the same rung in both.
// The figures come ready from the library; nothing is averaged here.
Json both_channels_document(const stereo_ratio::BothChannelsExplanation& both) {
  Json rungs = Json::array();
  for (int r = 0; r < kRungsShown; ++r) {
    const auto rung = static_cast<stereo_ratio::Rung>(r);
    const stereo_ratio::BothChannelsFigure& figures = both.rung(rung);
    rungs.push_back({{"rung", stereo_ratio::rung_name(rung)},
                     {"title", stereo_ratio::rung_title(rung)},
                     {"ideal_bits_per_value", figure(figures.bits_per_value())},
                     {"ideal_ratio", figure(figures.ratio())}});
  }
  Json document;
  document["rungs"] = std::move(rungs);
  // Built by hand because both_figure would name the keys bits_per_value and ratio, without the
  // "ideal_" that the rungs use.
  document["r4_residuals"] = {
      {"ideal_bits_per_value", figure(both.r4_residuals().bits_per_value())},
      {"ideal_ratio", figure(both.r4_residuals().ratio())}};
  document["coded"] = both_figure(both.coded());
  document["entropy"] = both_figure(both.entropy());
  return document;
}

Json explanation_document(const stereo_ratio::Explanation& explanation) {
  Json document;
  document["per_segment"] = explanation.per_segment();
  document["lead"] = channel_explanation_document(explanation.lead(), explanation.per_segment());
  document["follow"] =
      channel_explanation_document(explanation.follow(), explanation.per_segment());
  // The same flag that adds the channels' segment arrays adds these two, so the arrays are present
  // or absent together.
  if (explanation.per_segment()) {
    document["correlation"] = figures(explanation.correlation());
    document["side_rms_dbfs"] = figures(explanation.side_rms_dbfs());
  }
  document["both"] = both_channels_document(explanation.both());
  return document;
}

// Here per_segment tells whether the result has a timeline; it is not the explanation's flag of
// that name.
Json reference_document(const stereo_ratio::ReferenceResult& reference, bool per_segment) {
  Json document;
  document["coder"] = reference.coder();
  document["setting"] = reference.setting();
  document["library"] = reference.library();
  document["version"] = reference.version();
  document["vendor"] = reference.vendor();
  document["bytes"] = reference.bytes();
  document["blocks"] = reference.blocks();
  document["bits_per_value"] = figure(reference.bits_per_value());
  document["ratio"] = figure(reference.ratio());
  // Unlike the explanation's segment keys, this one is always present and is null without a
  // timeline.
  document["segment_bits_per_value"] =
      per_segment ? figures(reference.segment_bits_per_value()) : Json(nullptr);
  return document;
}

}  // namespace

// The exact value as its bit pattern, which a decimal text need not show: 1.0 gives
// "3ff0000000000000", and -0.0 differs from 0.0 in the first digit. The bytes are copied with
// memcpy because reading a double through an integer pointer is undefined.
std::string double_bits_hex(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return hex_digits(bits, 16);
}

// As double_bits_hex, in 8 digits: 1.0f gives "3f800000".
std::string float_bits_hex(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return hex_digits(bits, 8);
}

std::string crc32_hex(uint32_t crc) { return hex_digits(crc, 8); }

// Builds the document from the helpers above. The parts up to the version are always there;
// timeline, explain and reference appear only when the result holds them, so their absence means
// not measured, not failed.
Json analysis_document(const stereo_ratio::Result& result) {
  Json model = Json::array();
  for (const stereo_ratio::ModelEntry& entry : result.model()) {
    // The probability is given twice: as a number widened to double, and as the 32-bit pattern. A
    // float of 0.1 shows as 0.10000000149011612 with bits "3dcccccd".
    model.push_back({{"visits", entry.visits},
                     {"stops", entry.stops},
                     {"bit_probability", static_cast<double>(entry.bit_probability)},
                     {"bits", float_bits_hex(entry.bit_probability)}});
  }
  Json document;
  document["frames"] = result.frames();
  document["first_frame"] = result.first_frame();
  document["lead"] = channel_document(result.lead());
  document["follow"] = channel_document(result.follow());
  document["model"] = std::move(model);
  document["audio_md5"] = result.audio_md5();
  document["input"] = input_document(result.input());
  document["version"] = stereo_ratio::version();
  // A segment length of 0 marks a result without a timeline; the reference below uses the same
  // test for its segment figures.
  if (result.timeline().segment_frames() != 0) {
    document["timeline"] = timeline_document(result.timeline());
  }
  if (result.explanation().explained()) {
    document["explain"] = explanation_document(result.explanation());
  }
  if (result.reference().coded()) {
    document["reference"] =
        reference_document(result.reference(), result.timeline().segment_frames() != 0);
  }
  return document;
}

// Keeps the file's name and the version under the same keys as analysis_document, so a reader
// finds them either way and tells a failure by the "error" key.
Json error_document(const std::string& file, const stereo_ratio::Error& error) {
  Json document;
  // The outer braces matter: {"file", file} alone would become an array of two strings, not an
  // object.
  document["input"] = {{"file", file}};
  document["error"] = {{"code", stereo_ratio::error_code_name(error.code())},
                       {"message", message_without_name(file, error_text(error))}};
  document["version"] = stereo_ratio::version();
  return document;
}

}  // namespace app::output
