// ratio_text.cpp - figures as the tool prints them: six decimals, a tie rounded up.
#include "app/output/ratio_text.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace app::output {
namespace {

__extension__ typedef unsigned __int128 Uint128;

}  // namespace

// The value (finite, non-negative, below 2^40) in fixed notation with `decimals`
// (0 .. 6) decimals, the exact binary value rounded with a tie up, a blank before it.
std::string format_fixed_half_up(double value, int decimals) {
  // A contract check that stays in release builds: the shifts below assume it.
  if (!(value >= 0.0 && value < 0x1p40) || decimals < 0 || decimals > 6) std::abort();
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const int biased_exponent = static_cast<int>(bits >> 52);
  const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
  // value = mantissa * 2^exponent exactly.
  const uint64_t mantissa = biased_exponent == 0 ? fraction : fraction | (uint64_t{1} << 52);
  const int exponent = biased_exponent == 0 ? -1074 : biased_exponent - 1075;

  // units = round_half_up(mantissa * 10^decimals * 2^exponent), in exact integers.
  uint32_t scale = 1;
  for (int k = 0; k < decimals; ++k) scale *= 10;
  const Uint128 scaled = static_cast<Uint128>(mantissa) * scale;  // below 2^73
  Uint128 units;
  if (exponent >= 0) {
    units = scaled << exponent;  // exponent < 40 here
  } else if (-exponent >= 127) {
    units = 0;  // below 2^-54: far under half a millionth
  } else {
    const int shift = -exponent;
    const Uint128 remainder = scaled & ((Uint128{1} << shift) - 1);
    units = (scaled >> shift) + (remainder >= (Uint128{1} << (shift - 1)) ? 1 : 0);
  }
  const uint64_t whole = static_cast<uint64_t>(units / scale);
  const auto part = static_cast<unsigned>(units % scale);
  char text[48];
  if (decimals == 0) {
    std::snprintf(text, sizeof text, " %" PRIu64, whole);
  } else {
    std::snprintf(text, sizeof text, " %" PRIu64 ".%0*u", whole, decimals, part);
  }
  return text;
}

std::string format_fixed6_half_up(double value) { return format_fixed_half_up(value, 6); }

std::string ratio_text(double ratio) { return format_fixed6_half_up(ratio).substr(1); }

std::string signed_text(double value, int decimals) {
  const std::string magnitude =
      format_fixed_half_up(value < 0.0 ? -value : value, decimals).substr(1);
  const bool zero = magnitude.find_first_not_of("0.") == std::string::npos;
  return value < 0.0 && !zero ? "-" + magnitude : magnitude;
}

std::string decibels_text(double value) { return signed_text(value, 6); }

std::string seconds_text(int64_t frames, int32_t sample_rate) {
  // round_half_up(frames * 10^6 / rate) = floor((2 * frames * 10^6 + rate) / (2 * rate)),
  // exact in 64 bits: frames < 2^31, so the numerator stays below 2^53.
  const int64_t rate = sample_rate;
  const int64_t micros = (2 * frames * 1000000 + rate) / (2 * rate);
  char text[32];
  std::snprintf(text, sizeof text, "%" PRId64 ".%06" PRId64, micros / 1000000, micros % 1000000);
  return text;
}

std::string ratio_line(double ratio) {
  return "Compression ratio " + format_fixed6_half_up(ratio) + "\n";
}

std::string ratio_line(uint64_t stream_bytes, int32_t n) {
  // The same expression, in the same order, as ChannelResult::ratio.
  return ratio_line(static_cast<double>(stream_bytes) * 0.5 / static_cast<double>(n));
}

std::string mtime_text(int64_t nanoseconds) {
  // Seconds rounded down, so that the nanoseconds before the epoch count up from them.
  int64_t seconds = nanoseconds / 1000000000;
  int64_t fraction = nanoseconds % 1000000000;
  if (fraction < 0) {
    fraction += 1000000000;
    --seconds;
  }
  const auto moment = static_cast<std::time_t>(seconds);
  std::tm utc{};
  if (gmtime_r(&moment, &utc) == nullptr) return std::to_string(nanoseconds) + "ns";
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%09lldZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<long long>(fraction));
  return text;
}

}  // namespace app::output
