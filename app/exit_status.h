// exit_status.h - the statuses of runs that print no result.
#pragma once

namespace app {

// A run that prints its two lines exits with the follow channel's
// verification count instead of one of these.
inline constexpr int kExitUsage = 64;         // no input path given
inline constexpr int kExitBadInput = 65;      // the recording cannot be measured
inline constexpr int kExitCannotRead = 66;    // the file cannot be opened or read
inline constexpr int kExitUnavailable = 69;   // --report in a build without the charting libraries
inline constexpr int kExitOutOfMemory = 71;   // a working buffer could not be allocated
inline constexpr int kExitCannotCreate = 73;  // the --report or --timeline file cannot be created
inline constexpr int kExitWriteFailed = 74;   // results, --report or --timeline unwritten

}  // namespace app
