// ratio_text.h - figures as the tool prints them: six decimals, a tie rounded up.
#pragma once

#include <cstdint>
#include <string>

namespace app::output {

// "Compression ratio % f\n" for a ratio as ChannelResult::ratio holds it, with
// the exact binary value rounded to six decimals and a tie rounded up (printf
// would round it to even).
std::string ratio_line(double ratio);

// The same line for stream_bytes * 0.5 / n.
std::string ratio_line(uint64_t stream_bytes, int32_t n);

// The ratio as the tables print it: the line's six decimals without the blank,
// "0.488095".
std::string ratio_text(double ratio);

// A level in dB as the tables write it: six decimals, the magnitude rounded
// with a tie up, a minus sign before a negative figure that does not round to
// 0 ("-3.010300", "0.000000"). value must be finite, its magnitude below 2^40.
std::string decibels_text(double value);

// A signed figure as the same: `decimals` (0 .. 6) decimals of the magnitude,
// a tie up, a minus sign before a negative figure that does not round to 0
// ("-39.4" for -39.41 with one decimal). value must be finite, its magnitude
// below 2^40.
std::string signed_text(double value, int decimals);

// frames / sample_rate seconds as the text tables write it: the exact
// quotient rounded to six decimals, a tie up ("3.000000", "0.000023").
//   IN  frames 0 .. 2^31 - 1, sample_rate > 0
std::string seconds_text(int64_t frames, int32_t sample_rate);

// A file's modification time, nanoseconds since the epoch, as the tables write it: UTC in ISO
// 8601 with nine decimals, "2024-05-01T12:34:56.123456789Z".
std::string mtime_text(int64_t nanoseconds);

// The value in fixed notation with six decimals, a tie rounded up; a blank
// stands before it as the printf space flag puts it before a non-negative
// number. value must be finite, non-negative and below 2^40.
std::string format_fixed6_half_up(double value);

}  // namespace app::output
