// count_text.h - a count and its unit as a message says it: "1 byte", "0 frames", "2 frames".
#pragma once

#include <cstdint>
#include <string>

namespace common {

// The count, a blank and the unit, given in the singular ("byte"), with an
// "s" unless the count is exactly 1.
inline std::string count_text(int64_t count, const char* unit) {
  return std::to_string(count) + " " + unit + (count == 1 ? "" : "s");
}

}  // namespace common
