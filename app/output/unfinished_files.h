// unfinished_files.h - the output files not yet put in place, removed when a signal ends the
// run or memory runs out, so that no half-written file is left behind.
#pragma once

#include <string>

namespace app::output {

// Records path, which must outlive the record, as a file to remove; while any
// is recorded, SIGINT, SIGTERM and SIGHUP remove them first and then end the
// process as they would have (a signal the caller ignores stays ignored).
// Returns the record's slot, or -1 when none is free (there are two: the
// report's and the timeline's).
int arm_cleanup(const std::string& path);

// Forgets the record in slot (-1: none); once none is left, the signals'
// actions are those the process had before.
void disarm_cleanup(int slot);

// Removes every recorded file, as a signal that ends the run does: for the
// end of a process that cannot unwind (out of memory in the runtime).
// Allocates nothing.
void remove_unfinished_outputs();

}  // namespace app::output
