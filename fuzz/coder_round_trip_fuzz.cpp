// coder_round_trip_fuzz.cpp - any model and any codable values must decode to themselves.
//
// The whole pipeline only ever codes residuals of a fitted predictor; this
// target feeds the coder directly, so models counted on one kind of value and
// asked to code another (empty intervals, long carries, tiny ranges) come up
// far more often.
//
// Input: byte 0 picks how many of the values the model is counted on; then
// every 3 bytes are one value, a signed 24-bit little-endian number (-2^23,
// which the coder does not take, becomes 0).
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "lib/coding/decoder.h"
#include "lib/coding/encoder.h"
#include "lib/coding/model.h"

namespace {

void fail(const char* what, int32_t index) {
  std::fprintf(stderr, "broken invariant: %s (index %d)\n", what, index);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 1 + 2 * 3) return 0;
  std::vector<int32_t> values;
  for (std::size_t at = 1; at + 3 <= size; at += 3) {
    const uint32_t bits = data[at] | static_cast<uint32_t>(data[at + 1]) << 8 |
                          static_cast<uint32_t>(data[at + 2]) << 16;
    int32_t v =
        bits >= 0x800000u ? static_cast<int32_t>(bits) - 0x1000000 : static_cast<int32_t>(bits);
    if (!coding::fits_model(v)) v = 0;
    values.push_back(v);
  }
  const auto n = static_cast<int32_t>(values.size());
  const std::size_t counted = values.size() * data[0] / 255;

  coding::PositionModel model{};
  for (std::size_t i = 0; i < counted; ++i) coding::count_value(model, values[i]);
  coding::finish_model(model);

  std::vector<uint8_t> stream;
  const int32_t coded_end = coding::encode_channel(model, values.data(), n, stream).coded_end;
  if (coded_end < 1 || coded_end > n) fail("coded_end outside 1..n", coded_end);
  const coding::Verification verification =
      coding::verify_channel(model, values.data(), n, coded_end, stream.data(), stream.size());
  if (verification.mismatch_index != 0) fail("decoded value differs", verification.mismatch_index);
  const int32_t full_count = n - 4 > 1 ? n - 4 : 1;
  if (verification.count != (coded_end < n ? coded_end : full_count)) {
    fail("wrong verification count", verification.count);
  }
  if (stream.size() > static_cast<std::size_t>(n - 1) * coding::kModelPositions + 7) {
    fail("stream longer than one byte per symbol plus 7", n);
  }
  return 0;
}
