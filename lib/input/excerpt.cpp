// excerpt.cpp - an excerpt of a recording: the places InputOptions::skip and until read from
// their spellings and resolved against the recording, and a reader of its frames alone.
#include "lib/input/excerpt.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>

#include "lib/common/frame.h"

namespace input {
namespace {

__extension__ typedef unsigned __int128 Uint128;

// Reads the digits at text[at..], at least one, into value; false when there
// are none or the number passes limit.
bool read_digits(const std::string& text, std::size_t& at, int64_t limit, int64_t& value,
                 int& digits) {
  value = 0;
  digits = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits) {
    const int digit = text[at] - '0';
    if (value > (limit - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return digits > 0;
}

// A number of any size in decimal.
std::string decimal_text(Int128 number) {
  const bool negative = number < 0;
  Uint128 magnitude = negative ? -static_cast<Uint128>(number) : static_cast<Uint128>(number);
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  } while (magnitude != 0);
  return negative ? "-" + digits : digits;
}

// A count of frames in an excerpt's messages.
std::string frames_text(Int128 count) {
  return decimal_text(count) + (count == 1 ? " frame" : " frames");
}

// A place given as a time, as it was asked for: "90.5s", "10s before the
// end"; "" for a frame count.
std::string asked_text(const Place& place) {
  if (place.seconds_scale <= 0) return "";
  std::string text = decimal_text(place.value / place.seconds_scale);
  if (place.seconds_scale > 1) {
    std::string fraction = decimal_text(place.value % place.seconds_scale + place.seconds_scale);
    fraction.erase(0, 1);  // the leading 1 of scale + remainder
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    if (!fraction.empty()) text += "." + fraction;
  }
  const char* from = place.from == Place::From::kEnd    ? " before the end"
                     : place.from == Place::From::kSkip ? " after its start"
                                                        : "";
  return text + "s" + from;
}

// The time asked for in parentheses after the frame it gives; "" for a frame count.
std::string asked_after(const Place& place) {
  const std::string asked = asked_text(place);
  return asked.empty() ? "" : " (" + asked + ")";
}

// The frames of a recording from offset on, as a recording of their own.
class ExcerptReader final : public FrameReader {
 public:
  ExcerptReader(std::unique_ptr<FrameReader> whole, int64_t offset)
      : whole_(std::move(whole)), offset_(offset) {}
  Failure read(int64_t first, int64_t count, int16_t* frames) override {
    return whole_->read(offset_ + first, count, frames);
  }
  bool may_change() const override { return whole_->may_change(); }
  bool in_callers_memory() const override { return whole_->in_callers_memory(); }

 private:
  std::unique_ptr<FrameReader> whole_;
  int64_t offset_;
};

}  // namespace

bool parse_place(const std::string& text, Place& place) {
  Place parsed;
  std::size_t at = 0;
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) {
    parsed.from = text[at] == '-' ? Place::From::kEnd : Place::From::kSkip;
    ++at;
  }
  constexpr int64_t kMost = INT64_MAX;
  int64_t fields[3] = {0, 0, 0};  // the numbers before the point, left to right
  int count = 0;
  int64_t number = 0;
  int digits = 0;
  for (;;) {
    if (!read_digits(text, at, count == 0 ? kMost : 59, number, digits)) return false;
    // Minutes and seconds after a colon take two digits, as in 1:05 or 1:02:03.
    if (count > 0 && digits != 2) return false;
    fields[count++] = number;
    if (at < text.size() && text[at] == ':' && count < 3) {
      ++at;
      continue;
    }
    break;
  }
  int64_t fraction = 0;
  int64_t scale = 1;
  bool time = count > 1;
  if (at < text.size() && text[at] == '.') {
    ++at;
    // Up to nanoseconds: finer than any frame.
    if (!read_digits(text, at, 999999999, fraction, digits) || digits > 9) return false;
    for (int i = 0; i < digits; ++i) scale *= 10;
    time = true;
  }
  if (count == 1 && at < text.size() && text[at] == 's') {
    ++at;
    time = true;
  } else if (count == 1 && time) {
    return false;  // "1.5" is neither a frame count nor a time: "1.5s" is
  }
  if (at != text.size()) return false;
  if (!time) {
    parsed.value = fields[0];
    parsed.seconds_scale = 0;
  } else {
    // A time too long to count in nanoseconds is no time a recording has.
    int64_t value = 0;
    for (int i = 0; i < count; ++i) {
      if (__builtin_mul_overflow(value, i == 0 ? 1 : 60, &value) ||
          __builtin_add_overflow(value, fields[i], &value)) {
        return false;
      }
    }
    if (__builtin_mul_overflow(value, scale, &value) ||
        __builtin_add_overflow(value, fraction, &value)) {
      return false;
    }
    parsed.value = value;
    parsed.seconds_scale = scale;
  }
  place = parsed;
  return true;
}

Int128 place_frames(const Place& place, int32_t sample_rate) {
  if (place.seconds_scale <= 0) return place.value;
  // round_half_up(value * rate / scale) = floor((2 * value * rate + scale) / (2 * scale)),
  // exact in 128 bits: value < 2^63 and rate < 2^31.
  const Uint128 scale = static_cast<Uint128>(place.seconds_scale);
  const Uint128 frames =
      (2 * static_cast<Uint128>(place.value) * static_cast<Uint128>(sample_rate) + scale) /
      (2 * scale);
  return static_cast<Int128>(frames);
}

Failure resolve_excerpt(const Place& skip, const Place& until, int64_t frames, int32_t sample_rate,
                        Excerpt& excerpt) {
  for (const auto& [name, place] :
       {std::pair<const char*, const Place*>{"skip", &skip}, {"until", &until}}) {
    if (place->value < 0 || place->seconds_scale < 0) {
      return common::invalid_argument(std::string("the excerpt's ") + name +
                                      " is negative; count a place from the end instead");
    }
  }
  if (skip.from == Place::From::kSkip) {
    return common::invalid_argument("the excerpt's skip cannot count from itself");
  }
  // Exact, however far a place lies past the recording: a message quotes the
  // frame that was asked for.
  const Int128 skipped = place_frames(skip, sample_rate);
  const Int128 begin = skip.from == Place::From::kStart ? skipped : frames - skipped;
  const Int128 until_frames = place_frames(until, sample_rate);
  const Int128 end = until.from == Place::From::kStart ? until_frames
                     : until.from == Place::From::kEnd ? frames - until_frames
                                                       : begin + until_frames;
  const std::string length = "the recording has " + frames_text(frames);
  if (begin < 0 || end < 0) {
    const std::string asked = asked_text(begin < 0 ? skip : until);
    return common::invalid_input("the excerpt would " + std::string(begin < 0 ? "begin" : "end") +
                                 " " + frames_text(begin < 0 ? -begin : -end) +
                                 " before the recording's start (" +
                                 (asked.empty() ? "" : asked + "; ") + length + ")");
  }
  if (begin >= frames) {
    return common::invalid_input("the excerpt would begin at frame " + decimal_text(begin) +
                                 asked_after(skip) + ", past the recording's end (" + length + ")");
  }
  if (end > frames) {
    return common::invalid_input("the excerpt would end at frame " + decimal_text(end) +
                                 asked_after(until) + ", past the recording's end (" + length +
                                 ")");
  }
  if (end <= begin) {
    return common::invalid_input("the excerpt would end at frame " + decimal_text(end) +
                                 ", not after it begins at frame " + decimal_text(begin));
  }
  if (end - begin < common::kMinFrames) {
    return common::invalid_input("the excerpt holds " + frames_text(end - begin) + " (frame " +
                                 decimal_text(begin) + "); a recording needs at least 2");
  }
  excerpt = Excerpt{static_cast<int64_t>(begin), static_cast<int64_t>(end)};
  return {};
}

Failure take_excerpt(const InputOptions& options, int32_t sample_rate, Recording& recording,
                     int32_t& first_frame) {
  first_frame = 0;
  Excerpt excerpt;
  const Failure failure =
      resolve_excerpt(options.skip, options.until, recording.frames, sample_rate, excerpt);
  if (failure.failed()) return failure;
  if (excerpt.begin == 0 && excerpt.end == recording.frames) return {};
  recording.reader = std::make_unique<ExcerptReader>(std::move(recording.reader), excerpt.begin);
  recording.frames = static_cast<int32_t>(excerpt.end - excerpt.begin);
  // The passes compare what they read with the excerpt's own first reading.
  recording.fingerprint = 0;
  recording.fingerprint_taken = false;
  recording.frames_md5_known = false;  // the signature covers the whole
  first_frame = static_cast<int32_t>(excerpt.begin);
  return {};
}

}  // namespace input
