// range_coder.cpp - the 32-bit binary range coder and its verifying decoder.
#include "coding/range_coder.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "common/check.h"

namespace coding {
namespace {

__extension__ typedef unsigned __int128 Uint128;

}  // namespace

EncodedChannel encode_channel(const PositionModel& model, const int32_t* values, int32_t n,
                              std::vector<uint8_t>& stream) {
  common::check(n >= 2);
  stream.clear();
  uint32_t low = 0;
  uint32_t range = 0xFFFFFFFFu;
  int32_t coded_end = n;
  for (int32_t i = 1; i < n && coded_end == n; ++i) {
    common::check(fits_model(values[i]));
    const uint32_t code = map_to_code(values[i]);
    const int length = code_length(code);
    for (int j = 0; j < length; ++j) {
      const uint32_t x = split_point(range, model.entries[j].bit_probability);
      const bool stop = j == length - 1;
      uint32_t share;
      if (stop) {
        share = 2 * x;
        range = range - 2 * x;
      } else {
        if (x == 0) {  // empty sub-interval: this bit cannot be coded
          coded_end = i;
          break;
        }
        share = ((code >> j) & 1u) != 0 ? x : 0;
        range = x - 1;
      }
      const uint32_t old_low = low;
      low += share;
      if (low < old_low) {
        // Carry into the bytes already written; it never passes the start.
        for (std::size_t k = stream.size(); k-- > 0;) {
          if (++stream[k] != 0) break;
        }
      }
      if (range < (1u << 24)) {
        stream.push_back(static_cast<uint8_t>(low >> 24));
        low <<= 8;
        range <<= 8;
      }
    }
  }
  for (int shift = 24; shift >= 0; shift -= 8) stream.push_back(static_cast<uint8_t>(low >> shift));
  stream.insert(stream.end(), kTailBytes, 0);
  return EncodedChannel{coded_end};
}

Verification verify_channel(const PositionModel& model, const int32_t* values, int32_t n,
                            int32_t coded_end, const uint8_t* stream, uint64_t stream_size) {
  common::check(n >= 2 && coded_end >= 1 && coded_end <= n);
  // Past the end of the stream the decoder would read zeros; a correct
  // stream never gets there, and a damaged one then shows as a mismatch.
  uint64_t in = 0;
  auto next_byte = [&]() -> uint32_t { return in < stream_size ? stream[in++] : 0u; };
  uint32_t range = 0xFFFFFFFFu;
  uint32_t code = 0;
  for (int i = 0; i < 4; ++i) code = (code << 8) | next_byte();

  int32_t mismatch = 0;
  for (int32_t k = 1; k < coded_end && mismatch == 0; ++k) {
    uint32_t acc = 0;
    for (int j = 0;; ++j) {
      if (j == kModelPositions) {  // no stop symbol where one must be
        mismatch = k;
        break;
      }
      const uint32_t x = split_point(range, model.entries[j].bit_probability);
      bool stop = false;
      if (code >= 2 * x) {
        stop = true;
        range = range - 2 * x;
        code = code - 2 * x;
      } else if (code >= x) {
        acc |= 1u << j;
        range = x - 1;
        code = code - x;
      } else {
        range = x - 1;
      }
      if (stop) acc |= 1u << j;
      if (range < (1u << 24)) {
        code = (code << 8) | next_byte();
        range <<= 8;
      }
      if (stop) {
        if (value_from_code(acc) != values[k]) mismatch = k;
        break;
      }
    }
  }

  const int32_t limit = n - 4 > 1 ? n - 4 : 1;
  int32_t count = coded_end < n ? coded_end : limit;
  if (mismatch != 0 && mismatch <= limit) count = mismatch;
  return Verification{count, mismatch};
}

double compression_ratio(uint64_t stream_bytes, int32_t n) {
  return static_cast<double>(stream_bytes) * 0.5 / static_cast<double>(n);
}

std::string format_fixed6_half_up(double value) {
  common::check(value >= 0.0 && value < 0x1p40);
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const int biased_exponent = static_cast<int>(bits >> 52);
  const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
  // value = mantissa * 2^exponent exactly.
  const uint64_t mantissa = biased_exponent == 0 ? fraction : fraction | (uint64_t{1} << 52);
  const int exponent = biased_exponent == 0 ? -1074 : biased_exponent - 1075;

  // millionths = round_half_up(mantissa * 10^6 * 2^exponent), in exact integers.
  const Uint128 scaled = static_cast<Uint128>(mantissa) * 1000000u;  // below 2^73
  Uint128 millionths;
  if (exponent >= 0) {
    millionths = scaled << exponent;  // exponent < 40 here
  } else if (-exponent >= 127) {
    millionths = 0;  // below 2^-54: far under half a millionth
  } else {
    const int shift = -exponent;
    const Uint128 remainder = scaled & ((Uint128{1} << shift) - 1);
    millionths = (scaled >> shift) + (remainder >= (Uint128{1} << (shift - 1)) ? 1 : 0);
  }
  const uint64_t whole = static_cast<uint64_t>(millionths / 1000000u);
  const unsigned part = static_cast<unsigned>(millionths % 1000000u);
  char text[48];
  std::snprintf(text, sizeof text, " %" PRIu64 ".%06u", whole, part);
  return text;
}

std::string ratio_line(uint64_t stream_bytes, int32_t n) {
  return "Compression ratio " + format_fixed6_half_up(compression_ratio(stream_bytes, n)) + "\n";
}

}  // namespace coding
