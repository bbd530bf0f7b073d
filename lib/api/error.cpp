// error.cpp - the public API's problems: Error, the Terms a front end words them in, and
// error_message, which fills a wording's open places with those terms.
#include <climits>
#include <cstdlib>
#include <string>

#include "lib/api/record.h"
#include "stereo_ratio/stereo_ratio.h"

namespace stereo_ratio {
inline namespace v4 {

struct Error::Fields {
  SR_ABI_TEST_ADDED_FIELD;
  ErrorCode code = ErrorCode::kNone;
  std::string message;
  int system_error = 0;
  Remedy remedy = Remedy::kNone;
  std::string input_name;
  std::string wording;
};

SR_RECORD_LIFETIME(Error)
SR_VALUE_FIELD(Error, ErrorCode, code)
SR_HELD_FIELD(Error, std::string, message)
SR_VALUE_FIELD(Error, int, system_error)
SR_VALUE_FIELD(Error, Remedy, remedy)
SR_HELD_FIELD(Error, std::string, input_name)
SR_HELD_FIELD(Error, std::string, wording)

struct Terms::Fields {
  SR_ABI_TEST_ADDED_FIELD;
  std::string convert = "Options::convert_to_16_bit";
  std::string raw = "Options::set_input(InputKind::kRaw)";
  std::string channels = "Options::follow_channel and Options::lead_channel";
  int first_channel = 0;
};

SR_RECORD_LIFETIME(Terms)
SR_HELD_FIELD(Terms, std::string, convert)
SR_HELD_FIELD(Terms, std::string, raw)
SR_HELD_FIELD(Terms, std::string, channels)
SR_VALUE_FIELD(Terms, int, first_channel)

namespace {

// The text of a "{...}" place in a wording, or nothing when it names none.
bool fill_place(const std::string& place, const Terms& terms, std::string& text) {
  if (place == "convert") {
    text += terms.convert();
  } else if (place == "raw") {
    text += terms.raw();
  } else if (place == "channels") {
    text += terms.channels();
  } else if (place.compare(0, 8, "channel:") == 0) {
    const std::string number = place.substr(8);
    // A channel number in an int, as the library writes them; anything else is left as it is.
    if (number.empty() || number.size() > 11) return false;
    char* end = nullptr;
    const long long channel = std::strtoll(number.c_str(), &end, 10);
    if (*end != '\0' || channel < INT_MIN || channel > INT_MAX) return false;
    text += std::to_string(channel + terms.first_channel());
  } else {
    return false;
  }
  return true;
}

}  // namespace

const char* error_code_name(ErrorCode code) {
  switch (code) {
    case ErrorCode::kNone:
      return "none";
    case ErrorCode::kInvalidArgument:
      return "invalid argument";
    case ErrorCode::kInvalidInput:
      return "invalid input";
    case ErrorCode::kCannotRead:
      return "cannot read";
    case ErrorCode::kOutOfMemory:
      return "out of memory";
    case ErrorCode::kCancelled:
      return "cancelled";
  }
  return "unknown";
}

std::string error_message(const Error& error, const Terms& terms) {
  std::string text = error.input_name().empty() ? "" : error.input_name() + ": ";
  const std::string& wording = error.wording();
  for (std::size_t at = 0; at < wording.size();) {
    if (wording[at] != '{') {
      text += wording[at++];
      continue;
    }
    if (at + 1 < wording.size() && wording[at + 1] == '{') {
      text += '{';
      at += 2;
      continue;
    }
    const std::size_t close = wording.find('}', at);
    if (close != std::string::npos &&
        fill_place(wording.substr(at + 1, close - at - 1), terms, text)) {
      at = close + 1;
    } else {
      text += wording[at++];
    }
  }
  return text;
}

}  // namespace v4
}  // namespace stereo_ratio
