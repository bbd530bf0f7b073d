// analysis_test.cpp - the --analyze document: exact bits, checksums and the per-value figures.
#include "app/output/analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "lib/coding/model.h"
#include "lib/predict/solver.h"
#include "tests/testing/recording_file.h"

namespace {

using Json = nlohmann::ordered_json;

// Bit-at-a-time CRC-32 (reflected, polynomial 0xEDB88320, initial and final
// value all ones): the slow, obvious form the report's checksums must agree with.
uint32_t reference_crc32(const std::vector<uint8_t>& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (const uint8_t byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::vector<uint8_t> little_endian_bytes(const std::vector<int32_t>& values) {
  std::vector<uint8_t> bytes;
  for (const int32_t value : values) {
    const auto bits = static_cast<uint32_t>(value);
    for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<uint8_t>(bits >> (8 * b)));
  }
  return bytes;
}

TEST(AnalysisDocument, HexFieldsKeepEveryBitAndLeadingZeros) {
  EXPECT_EQ(app::output::double_bits_hex(1.0), "3ff0000000000000");
  EXPECT_EQ(app::output::double_bits_hex(-0.0), "8000000000000000");
  EXPECT_EQ(app::output::double_bits_hex(0x1p-1074), "0000000000000001");  // smallest subnormal
  EXPECT_EQ(app::output::float_bits_hex(1.0f), "3f800000");
  EXPECT_EQ(app::output::float_bits_hex(0x1p-149f), "00000001");
  EXPECT_EQ(app::output::crc32_hex(0xCBF43926u), "cbf43926");
  EXPECT_EQ(app::output::crc32_hex(0x00012345u), "00012345");
}

TEST(AnalysisDocument, CoefficientsOfADiagonalSystemCarryTheirExactBits) {
  // A diagonal system with distinct diagonal magnitudes, except that its last
  // unknown has an all-zero row and column: x[i] = b[i] / a[i][i] exactly for
  // the others, and the last one is left unsolved.
  static double a[predict::kMaxUnknowns - 1][predict::kMaxUnknowns - 1];
  double b[predict::kMaxUnknowns - 1];
  double x[predict::kMaxUnknowns - 1];
  for (int i = 0; i < 24; ++i) {
    a[i][i] = 3.0 + i;
    b[i] = 1.0;
  }
  b[24] = 1.0;
  predict::SolverStatus status{};
  predict::solve_linear_system(predict::make_vector_view(x), predict::make_matrix_view(a),
                               predict::make_vector_view(b), status);
  ASSERT_EQ(status.defect, 1);

  stereo_ratio::Result result;
  result.set_frames(2);
  result.mutable_lead().mutable_coefficients().assign(x, x + 25);
  result.mutable_lead().set_defect(status.defect);
  result.mutable_follow().mutable_coefficients().assign(26, 0.0);
  result.mutable_follow().mutable_coefficients()[0] = std::numeric_limits<double>::infinity();
  const Json document = app::output::analysis_document(result);

  const Json& lead = document["lead"]["coefficients"];
  ASSERT_EQ(lead.size(), 25u);
  EXPECT_EQ(lead[0]["bits"], "3fd5555555555555");  // 1/3, rounded once
  EXPECT_EQ(lead[0]["value"].get<double>(), 1.0 / 3.0);
  EXPECT_EQ(lead[1]["bits"], "3fd0000000000000");   // 1/4
  EXPECT_EQ(lead[24]["bits"], "7fffffffffffffff");  // the solver's NaN
  EXPECT_TRUE(lead[24]["value"].is_null());
  EXPECT_EQ(document["lead"]["defect"], 1);

  const Json& follow = document["follow"]["coefficients"];
  ASSERT_EQ(follow.size(), 26u);
  EXPECT_EQ(follow[0]["bits"], "7ff0000000000000");  // JSON has no infinity
  EXPECT_TRUE(follow[0]["value"].is_null());
  EXPECT_EQ(follow[25]["bits"], "0000000000000000");
  EXPECT_EQ(follow[25]["value"].get<double>(), 0.0);
}

TEST(AnalysisDocument, ModelEntriesCarryCountsAndProbabilityBits) {
  coding::PositionModel counted{};
  // 1 and -1 counted once each: position 0 sees two bit symbols and no stop,
  // so p = 1/3 in single precision and (1 - p) / 2 lies halfway between two
  // floats and rounds to the even one. Position 1 holds both stops; position
  // 2 on were never visited.
  coding::count_value(counted, 1);
  coding::count_value(counted, -1);
  coding::finish_model(counted);
  stereo_ratio::Result result;
  for (int j = 0; j < coding::kModelPositions; ++j) {
    const coding::PositionEntry& entry = counted.entries[j];
    result.mutable_model()[static_cast<std::size_t>(j)] = {entry.visit_count, entry.stop_count,
                                                           entry.bit_probability};
  }
  const Json model = app::output::analysis_document(result)["model"];

  ASSERT_EQ(model.size(), 24u);
  EXPECT_EQ(model[0],
            Json::parse(R"({"visits": 2, "stops": 0, "bit_probability": 0.3333333134651184,
                                      "bits": "3eaaaaaa"})"));
  EXPECT_EQ(model[1]["visits"], 2);
  EXPECT_EQ(model[1]["stops"], 2);
  EXPECT_EQ(model[1]["bits"], "391d4800");  // p clamped to the float nearest 0.9997
  EXPECT_EQ(model[23], Json::parse(R"({"visits": 0, "stops": 0,
                                       "bit_probability": 0.0001499950885772705,
                                       "bits": "391d4800"})"));
}

TEST(AnalysisDocument, ChecksumsAreStandardCrc32OfValuesAndStream) {
  ASSERT_EQ(reference_crc32({'1', '2', '3', '4', '5', '6', '7', '8', '9'}), 0xCBF43926u);

  // Three frames: nothing is counted, so every position has the unseen
  // probability, and no sample is predicted. Both channels code 0 then -1.
  const std::vector<uint8_t> file =
      testing_support::recording_bytes({{1234, -7}, {0, 0}, {-1, -1}});
  stereo_ratio::Options options;
  options.set_checksums(true);
  const stereo_ratio::Measurement measurement =
      stereo_ratio::measure_file_bytes(file.data(), file.size(), "three.raw", options);
  ASSERT_TRUE(measurement.ok()) << measurement.error().message();
  const Json document = app::output::analysis_document(measurement.result());

  // The stream: one body byte (00, written when the first bit symbol of -1
  // shrank the range), low after the last symbol (13 A9 BF 32), then the
  // three closing zeros.
  const std::vector<uint8_t> stream = {0x00, 0x13, 0xA9, 0xBF, 0x32, 0x00, 0x00, 0x00};
  for (const char* name : {"lead", "follow"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(document[name]["stream_bytes"], 8);
    EXPECT_EQ(document[name]["stream_crc32"], app::output::crc32_hex(reference_crc32(stream)));
    EXPECT_EQ(document[name]["stream_crc32"], "c5b2b6f3");
  }
  EXPECT_EQ(document["lead"]["residual_crc32"],
            app::output::crc32_hex(reference_crc32(little_endian_bytes({1234, 0, -1}))));
  EXPECT_EQ(document["follow"]["residual_crc32"],
            app::output::crc32_hex(reference_crc32(little_endian_bytes({-7, 0, -1}))));
  EXPECT_EQ(document["lead"]["ratio"].get<double>(), 8 * 0.5 / 3);
  EXPECT_EQ(document["lead"]["bits_per_value"].get<double>(), 32.0);  // 64 bits, 2 values
}

TEST(AnalysisDocument, BitsPerValueCountsOnlyTheValuesCodedInFull) {
  struct Case {
    uint64_t stream_bytes;
    int32_t coded_values;
    double bits_per_value;  // NaN: null in the document
  };
  const Case kCases[] = {
      {131, 999, 1048.0 / 999.0},  // every value of 1000 frames coded
      {12, 5, 96.0 / 5.0},         // cut at index 6: values 1..5 in full
      {7, 0, std::nan("")},        // cut at the first value: nothing in full
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.coded_values);
    stereo_ratio::Result result;
    result.mutable_lead().set_stream_bytes(c.stream_bytes).set_coded_values(c.coded_values);
    const Json lead = app::output::analysis_document(result)["lead"];
    EXPECT_EQ(lead["coded_values"], c.coded_values);
    if (std::isnan(c.bits_per_value)) {
      EXPECT_TRUE(lead["bits_per_value"].is_null());
    } else {
      EXPECT_EQ(lead["bits_per_value"].get<double>(), c.bits_per_value);
    }
  }
}

}  // namespace
