// run_status.cpp - the exit status of a run, from what became of its files and its output.
#include "app/run_status.h"

#include <cstring>

#include "app/entry/stereo_ratio_tool.h"
#include "app/exit_status.h"

namespace app {

void RunStatus::file_done(const stereo_ratio::Measurement& measurement) {
  // Nothing sets this flag back, so one row that is not "ok" decides the run's 0 or 1 however many
  // good files follow.
  if (std::strcmp(output::row_status(measurement), "ok") != 0) all_clean_ = false;
  const stereo_ratio::ErrorCode code = measurement.error().code();
  if (code == stereo_ratio::ErrorCode::kOutOfMemory) out_of_memory_ = true;
  if (single_) {
    single_status_ =
        measurement.ok() ? measurement.result().follow().verified() : exit_status_for(code);
  }
}

void RunStatus::out_of_memory() {
  out_of_memory_ = true;
  // Replaces what file_done stored for the file, so it has to be called after file_done; the other
  // way round, the measurement's own status would win.
  if (single_) single_status_ = kExitOutOfMemory;
}

int RunStatus::status() const {
  if (write_failed_) return kExitWriteFailed;
  if (descriptors_held_) return kExitCannotRead;
  // Tested before out_of_memory_ because single_status_ already holds the memory failure; with
  // several files, one such failure gives kExitOutOfMemory rather than 1.
  if (single_) return single_status_;
  if (out_of_memory_) return kExitOutOfMemory;
  return all_clean_ ? 0 : 1;
}

int exit_status_for(stereo_ratio::ErrorCode code) {
  switch (code) {
    case stereo_ratio::ErrorCode::kNone:
      return 0;
    case stereo_ratio::ErrorCode::kInvalidArgument:
      return kExitUsage;
    case stereo_ratio::ErrorCode::kInvalidInput:
      return kExitBadInput;
    case stereo_ratio::ErrorCode::kCannotRead:
      return kExitCannotRead;
    case stereo_ratio::ErrorCode::kOutOfMemory:
      return kExitOutOfMemory;
    case stereo_ratio::ErrorCode::kCancelled:  // the tool never asks a measurement to stop
      // Leaves the switch for the final return, so it yields kExitBadInput.
      break;
  }
  return kExitBadInput;
}

}  // namespace app
