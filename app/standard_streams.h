// standard_streams.h - descriptors 0, 1 and 2 kept taken from the start, so that no file the tool
// opens gets a standard stream's number.
#pragma once

namespace app {

// Which standard streams were closed when the process started.
struct ClosedStreams {
  bool input = false;
  bool output = false;
  bool errors = false;
};

// Takes up each of descriptors 0, 1 and 2 that is closed with /dev/null,
// opened the other way round (read-only in place of an output, write-only in
// place of the input), so that using it fails with EBADF just as the closed
// descriptor would, while no file opened later can take its number: a closed
// stdout would otherwise receive the results meant for it in the first file
// the tool writes (a --timeline file), a closed stdin would read the first
// recording opened as "-". Remembers which were closed for closed_streams().
// Call first thing in the process, before anything is opened.
//   OUT  false when /dev/null could not be opened for one (errno set)
bool take_up_closed_streams();

// The streams take_up_closed_streams found closed; none before it ran.
const ClosedStreams& closed_streams();

}  // namespace app
