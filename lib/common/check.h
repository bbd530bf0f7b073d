// check.h - contract checks that stay on in every build type.
#pragma once

#include <cstdlib>

namespace common {

// Stops the program at once when a caller breaks a contract. Unlike assert(),
// NDEBUG does not remove it: the views rely on it to stop before an
// out-of-range access in release builds too.
inline void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace common
