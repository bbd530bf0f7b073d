// failure.cpp - the engine's error value: a problem as a code, a message and a remedy, and the
// makers every room uses to report one.
#include "lib/common/failure.h"

#include <cstring>

namespace common {

Failure system_failure(const char* what, int error) {
  Failure failure = cannot_read(literal(std::string(what) + ": " + std::strerror(error)));
  failure.system_error = error;
  return failure;
}

Failure cancelled() { return {ErrorCode::kCancelled, "cancelled", 0, {}}; }

std::string literal(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    if (c == '{') escaped += '{';
    escaped += c;
  }
  return escaped;
}

std::string channel_word(int channel_from_0) {
  return "{channel:" + std::to_string(channel_from_0) + "}";
}

}  // namespace common
