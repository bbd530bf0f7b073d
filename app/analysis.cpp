// analysis.cpp - the --analyze document: the fitted predictor, the model and both streams as JSON.
#include "app/analysis.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "coding/range_coder.h"
#include "common/check.h"

namespace app {
namespace {

using Json = nlohmann::ordered_json;

// bits as exactly `digits` lowercase hex digits, leading zeros kept.
std::string hex_digits(uint64_t bits, int digits) {
  // Sixteen digits for the widest value, plus the terminating zero that snprintf writes.
  char text[17];
  // The width comes from the digits argument and is a minimum, not a limit: 0x1a2b with 8 gives
  // "00001a2b", but a value needing more digits would print them all. Callers therefore pass 8 for
  // 32-bit values and 16 for 64-bit ones.
  std::snprintf(text, sizeof text, "%0*" PRIx64, digits, bits);
  return text;
}

Json channel_document(const ChannelReport& channel, int32_t frames) {
  Json coefficients = Json::array();
  for (int i = 0; i < channel.coefficient_count; ++i) {
    const double value = channel.coefficients[i];
    // JSON has no NaN or infinity; the bits still tell which one it was.
    coefficients.push_back({{"value", std::isfinite(value) ? Json(value) : Json(nullptr)},
                            {"bits", double_bits_hex(value)}});
  }
  const int32_t values = coded_values(channel, frames);
  // Both operands are exact doubles (far below 2^53), so the quotient is
  // rounded once, as the ratio is.
  const Json bits_per_value =
      values > 0 ? Json(static_cast<double>(channel.stream_bytes * 8) / static_cast<double>(values))
                 : Json(nullptr);
  const int32_t mismatch = channel.verification.mismatch_index;

  Json document;
  document["defect"] = channel.defect;
  document["coefficients"] = std::move(coefficients);
  document["residual_crc32"] = crc32_hex(channel.residual_crc32);
  document["stream_bytes"] = channel.stream_bytes;
  document["stream_crc32"] = crc32_hex(channel.stream_crc32);
  document["verified"] = channel.verification.count;
  document["ratio"] = coding::compression_ratio(channel.stream_bytes, frames);
  document["bits_per_value"] = bits_per_value;
  document["coded_values"] = values;
  document["mismatch_index"] = mismatch != 0 ? Json(mismatch) : Json(nullptr);
  return document;
}

}  // namespace

std::string double_bits_hex(double value) {
  uint64_t bits;
  // Copying the bytes is the defined way to read a double's representation; a pointer cast would
  // break the aliasing rules. The sign of zero survives: -0.0 gives "8000000000000000".
  std::memcpy(&bits, &value, sizeof bits);
  return hex_digits(bits, 16);
}

std::string float_bits_hex(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return hex_digits(bits, 8);
}

std::string crc32_hex(uint32_t crc) { return hex_digits(crc, 8); }

int32_t coded_values(const ChannelReport& channel, int32_t frames) {
  return (channel.coded_end < frames ? channel.coded_end : frames) - 1;
}

Json analysis_document(const MeasureReport& report) {
  common::check(report.out_of_range.channel == nullptr);
  Json model = Json::array();
  for (const coding::PositionEntry& entry : report.model.entries) {
    model.push_back({{"visits", entry.visit_count},
                     {"stops", entry.stop_count},
                     {"bit_probability", static_cast<double>(entry.bit_probability)},
                     {"bits", float_bits_hex(entry.bit_probability)}});
  }
  Json document;
  document["frames"] = report.frames;
  document["lead"] = channel_document(report.channels[0], report.frames);
  document["follow"] = channel_document(report.channels[1], report.frames);
  document["model"] = std::move(model);
  return document;
}

}  // namespace app
