// measure.cpp - one recording through every stage: predict, count, code, verify.
#include "app/measure.h"

#include <zlib.h>

#include <cstring>
#include <vector>

namespace app {
namespace {

// Feeds each value as four bytes, lowest first, whatever the machine's byte order, so the checksum
// is the same everywhere: -2 goes in as FE FF FF FF. The running CRC carries over from chunk to
// chunk, so the chunk size does not affect the result. With n of 0 it is zlib's starting value.
uint32_t crc32_of_values(const int32_t* values, int32_t n) {
  uLong crc = crc32_z(0, Z_NULL, 0);
  constexpr int32_t kChunk = 4096;
  uint8_t bytes[kChunk * 4];
  for (int32_t first = 0; first < n; first += kChunk) {
    const int32_t count = n - first < kChunk ? n - first : kChunk;
    for (int32_t i = 0; i < count; ++i) {
      const auto bits = static_cast<uint32_t>(values[first + i]);
      for (int b = 0; b < 4; ++b) bytes[i * 4 + b] = static_cast<uint8_t>(bits >> (8 * b));
    }
    crc = crc32_z(crc, bytes, static_cast<std::size_t>(count) * 4);
  }
  return static_cast<uint32_t>(crc);
}

}  // namespace

MeasureReport measure_recording(Recording& recording, const MeasureOptions& options) {
  MeasureReport report{};
  const int32_t n = recording.frames;
  report.frames = n;
  int32_t* const values[2] = {recording.lead.data(), recording.follow.data()};

  static predict::NormalEquations equations;  // large: kept off the stack
  // The object outlives the call, so it is emptied here; otherwise this recording would start from
  // the previous one's contents.
  equations = predict::NormalEquations{};
  const predict::PredictorFit fit =
      predict::run_prediction_stage(equations, values[0], values[1], n);

  ChannelReport& lead = report.channels[0];
  ChannelReport& follow = report.channels[1];
  lead.name = "lead";
  follow.name = "follow";
  lead.defect = fit.lead_status.defect;
  follow.defect = fit.follow_status.defect;
  lead.coefficient_count = predict::kLeadUnknowns;
  follow.coefficient_count = predict::kFollowUnknowns;
  // The size copied is the source vector's, so the report's coefficient array must be at least as
  // large as the larger of the two.
  std::memcpy(lead.coefficients, equations.lead_vector, sizeof equations.lead_vector);
  std::memcpy(follow.coefficients, equations.follow_vector, sizeof equations.follow_vector);

  // Every value that is counted or coded must fit the model's positions;
  // all are checked before any is counted.
  for (int32_t i = 1; i < n; ++i) {
    // Checking both channels at each index reports the earliest misfit: follow at 5 is reported
    // before lead at 9. The early return leaves the names, defects and coefficients filled in, but
    // nothing counted or coded.
    for (int c = 0; c < 2; ++c) {
      if (!coding::fits_model(values[c][i])) {
        report.out_of_range = ValueOutOfRange{report.channels[c].name, i, values[c][i]};
        return report;
      }
    }
  }

  // Both channels are counted into one model, which must be complete before either is coded. A
  // recording of 23 frames or fewer adds no counts; 24 frames add index 22 alone.
  for (int32_t i = 22; i <= n - 2; ++i) {
    coding::count_value(report.model, values[0][i]);
    coding::count_value(report.model, values[1][i]);
  }
  coding::finish_model(report.model);

  std::vector<uint8_t> stream;
  for (int c = 0; c < 2; ++c) {
    ChannelReport& channel = report.channels[c];
    channel.coded_end = coding::encode_channel(report.model, values[c], n, stream).coded_end;
    // Both channels use the same vector, so the size, the verification and the checksum are taken
    // before the next channel's encoding touches it.
    channel.stream_bytes = stream.size();
    channel.verification = coding::verify_channel(report.model, values[c], n, channel.coded_end,
                                                  stream.data(), stream.size());
    if (options.checksums) {
      channel.residual_crc32 = crc32_of_values(values[c], n);
      channel.stream_crc32 =
          static_cast<uint32_t>(crc32_z(crc32_z(0, Z_NULL, 0), stream.data(), stream.size()));
    }
  }
  return report;
}

}  // namespace app
