// analysis.h - the --analyze document: the fitted predictor, the model and both streams as JSON.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "stereo_ratio/stereo_ratio.h"

namespace app::output {

// The IEEE bits of a double as 16 lowercase hex digits: 1.0 -> "3ff0000000000000".
std::string double_bits_hex(double value);

// The IEEE bits of a float as 8 lowercase hex digits: 1.0f -> "3f800000".
std::string float_bits_hex(float value);

// A CRC-32 as 8 lowercase hex digits, leading zeros kept.
std::string crc32_hex(uint32_t crc);

// The document --analyze prints:
//   "frames", "first_frame" (where the measured frames begin in the input),
//   then "lead" and "follow", each with "defect", "coefficients"
//   ({"value", "bits"}; value null when not finite), "residual_crc32",
//   "stream_bytes", "stream_crc32", "verified", "ratio", "bits_per_value",
//   "coded_values", "mismatch_index", "peak_dbfs", "rms_dbfs" (null for
//   silence), "clipped"; then "model", 24 entries of "visits",
//   "stops", "bit_probability", "bits"; then "input" (the file's name, format,
//   format_description, encoding, sample rate, bits per sample, channels and which were measured,
//   the frames it holds) and "version", the tool's; then, when the result has a timeline,
//   "timeline": "segment_frames", "sample_rate", "first_frame" and, for
//   "lead" and "follow", one array per field of ChannelTimeline (null where
//   a figure is not finite); then, when the result has an explanation,
//   "explain": "per_segment", then "lead" and "follow", each with "rungs" (R0
//   to R5: "rung", "title", "ideal_bits_per_value", "ideal_ratio",
//   "unsolved", "out_of_range_index", "coefficient_bits"),
//   "coded_bits_per_value", "entropy_bits_per_value", "r4_residuals"
//   ({"ideal_bits_per_value", "ideal_ratio"}) and, per segment,
//   "segment_bits_per_value" ({"R0": [...], ... "R5": [...], "r4_residuals":
//   [...]}), "segment_unsolved" and "segment_entropy_bits_per_value"
//   ({"R3": [...], "R4": [...]}); then, per segment, "correlation" and
//   "side_rms_dbfs"; then "both" (the figures over both channels: "rungs", R0
//   to R5 with "rung", "title", "ideal_bits_per_value", "ideal_ratio";
//   "r4_residuals", "coded" and "entropy"); null where a figure is not finite;
//   then, when the result has a reference coder's figures, "reference":
//   "coder", "setting", "library", "version", "vendor", "bytes", "blocks",
//   "bits_per_value", "ratio" and "segment_bits_per_value" (null without a
//   timeline).
//   IN  result  measured with checksums on
nlohmann::ordered_json analysis_document(const stereo_ratio::Result& result);

// The document --analyze prints, among several files, for one that could not
// be measured, so that the lines still match the inputs one for one:
//   {"input": {"file": FILE}, "error": {"code": "cannot read", "message": "cannot open: ..."}}
// (the message without the file's name in front), then "version".
nlohmann::ordered_json error_document(const std::string& file, const stereo_ratio::Error& error);

}  // namespace app::output
