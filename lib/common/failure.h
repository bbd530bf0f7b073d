// failure.h - the engine's error value: a problem as a code, a message and a remedy, and the
// makers every room uses to report one.
#pragma once

#include <atomic>
#include <string>
#include <utility>

namespace common {

// The kinds of problem, one for each of the public API's ErrorCode (which says what each
// means) and in its order; the API turns one into the other.
enum class ErrorCode {
  kNone = 0,
  kInvalidArgument,
  kInvalidInput,
  kCannotRead,
  kOutOfMemory,
  kCancelled,
};

// The option that would get past a problem, one for each of the public API's Remedy.
enum class Remedy {
  kNone = 0,
  kConvert,
  kRaw,
  kChannels,
};

// A problem with the input, as the library reports it: the message has no
// input name in front (the public API adds it), and leaves the front end's
// words open as Error::wording does ("{convert}", "{channel:0}", ...): text
// from elsewhere goes in through literal().
struct Failure {
  ErrorCode code = ErrorCode::kNone;
  std::string message;
  int system_error = 0;  // errno, when the system reported the problem
  Remedy remedy = Remedy::kNone;
  bool failed() const { return code != ErrorCode::kNone; }
};

inline Failure invalid_input(std::string message, Remedy remedy = Remedy::kNone) {
  return {ErrorCode::kInvalidInput, std::move(message), 0, remedy};
}
inline Failure invalid_argument(std::string message, Remedy remedy = Remedy::kNone) {
  return {ErrorCode::kInvalidArgument, std::move(message), 0, remedy};
}
inline Failure cannot_read(std::string message, Remedy remedy = Remedy::kNone) {
  return {ErrorCode::kCannotRead, std::move(message), 0, remedy};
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
