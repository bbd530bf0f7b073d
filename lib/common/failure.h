// failure.h - the engine's error value: a problem as a code, a message and a remedy, and the
// makers every room uses to report one.
#pragma once

#include <atomic>
#include <string>

#include "stereo_ratio/stereo_ratio.h"

namespace common {

// A problem with the input, as the library reports it: the message has no
// input name in front (the public API adds it), and leaves the front end's
// words open as Error::wording does ("{convert}", "{channel:0}", ...): text
// from elsewhere goes in through literal().
struct Failure {
  stereo_ratio::ErrorCode code = stereo_ratio::ErrorCode::kNone;
  std::string message;
  int system_error = 0;  // errno, when the system reported the problem
  stereo_ratio::Remedy remedy = stereo_ratio::Remedy::kNone;
  bool failed() const { return code != stereo_ratio::ErrorCode::kNone; }
};

inline Failure invalid_input(std::string message,
                             stereo_ratio::Remedy remedy = stereo_ratio::Remedy::kNone) {
  return {stereo_ratio::ErrorCode::kInvalidInput, std::move(message), 0, remedy};
}
inline Failure invalid_argument(std::string message,
                                stereo_ratio::Remedy remedy = stereo_ratio::Remedy::kNone) {
  return {stereo_ratio::ErrorCode::kInvalidArgument, std::move(message), 0, remedy};
}
inline Failure cannot_read(std::string message,
                           stereo_ratio::Remedy remedy = stereo_ratio::Remedy::kNone) {
  return {stereo_ratio::ErrorCode::kCannotRead, std::move(message), 0, remedy};
}
// "what: the system's text for error", keeping error for the caller.
Failure system_failure(const char* what, int error);
// The measurement was stopped through Options::stop.
Failure cancelled();
// Whether options.stop asks the measurement to end.
inline bool stop_requested(const std::atomic<bool>* stop) {
  return stop != nullptr && stop->load(std::memory_order_relaxed);
}

// text, with its braces doubled so that no front end reads them as a place
// for its own words.
std::string literal(const std::string& text);
// A channel number in a message, counted as the front end counts.
std::string channel_word(int channel_from_0);

}  // namespace common
