// run_status.h - the exit status of a run, from what became of its files and its output.
#pragma once

#include "stereo_ratio/stereo_ratio.h"

namespace app {

// The statuses of exit_status.h, or for one file printed alone its follow
// channel's verification count.
class RunStatus {
 public:
  //   IN  single  one file shown alone in the lines format (two lines, or one
  //               document): the status is that file's own
  explicit RunStatus(bool single) : single_(single) {}

  // A file's measurement, measured or not.
  void file_done(const stereo_ratio::Measurement& measurement);
  // Memory ran out while a file's results were printed.
  void out_of_memory();
  // Standard output could not be written.
  void write_failed() { write_failed_ = true; }
  // The --report and --timeline files hold the descriptors the files need.
  void descriptors_held() { descriptors_held_ = true; }

  // 74 when standard output could not be written; 66 when the outputs held the
  // descriptors; for a file alone its status; else 71 when memory ran out, 0
  // when every file was measured and both its channels verified, 1 otherwise.
  int status() const;

 private:
  const bool single_;
  int single_status_ = 0;
  bool all_clean_ = true;
  bool out_of_memory_ = false;
  bool write_failed_ = false;
  bool descriptors_held_ = false;
};

// The status of a file alone that could not be measured for this reason.
int exit_status_for(stereo_ratio::ErrorCode code);

}  // namespace app
