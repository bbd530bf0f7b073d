// recording.h - a recording ready to be measured, and where its frames are read from, pass after
// pass.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/common/failure.h"
#include "lib/common/md5.h"
#include "lib/input/input_options.h"

namespace input {

// Input reports its problems as every room of the engine does.
using common::Failure;

// Where a recording's frames come from. The passes read them in index order,
// block after block, from the start again for every pass; the threads of a
// pass read their own stretches at the same time, so read must be safe to
// call from several threads at once.
class FrameReader {
 public:
  virtual ~FrameReader() = default;
  // Reads count frames from index first as 16-bit samples, follow then lead
  // for each frame.
  virtual Failure read(int64_t first, int64_t count, int16_t* frames) = 0;
  // Whether the frames can differ from one pass to the next (a file that
  // changes, the caller's memory written while it is measured): then every
  // pass compares what it read with the first reading.
  virtual bool may_change() const = 0;
  // Whether the frames are the caller's memory rather than a file.
  virtual bool in_callers_memory() const { return false; }
};

// The refusal of a float sample that is NaN or infinite, which no conversion
// gives a value: "holds nan at frame 5, channel 1: ...".
//   IN  holds    the words before the value: "holds", "the samples hold"
//   IN  channel  the input's channel, counted from 0
Failure non_finite_sample(const char* holds, double value, int64_t frame, int channel);

// The failure for frames that differ from the first reading.
Failure changed_while_measured(const FrameReader& reader);

// What the input is, as the public API's InputInfo says (less the input's name and its frames,
// which the API knows).
struct InputInfo {
  std::string format;  // the container's short name, "raw" or "memory"
  std::string encoding;
  int32_t sample_rate = 0;  // 0 when the input does not say
  int32_t bits = 16;        // as stored
  int32_t channels = 2;
  int32_t follow_channel = 0;  // the input's channels measured as follow and lead, from 0
  int32_t lead_channel = 1;
  bool converted = false;  // the samples are converted to 16 bits
  std::string format_description;
  int64_t header_frames = -1;  // the frame count the header gives; -1 when it gives none
  // A regular file's size and modification time as it was opened (nanoseconds since the
  // epoch); file_size -1 for input that is no file (a pipe, bytes, memory).
  int64_t file_size = -1;
  int64_t file_mtime_ns = 0;
};

struct Recording {
  int32_t frames = 0;
  std::unique_ptr<FrameReader> reader;
  // Summary of every frame as first read (when the reader's frames may
  // change), if they were read while loading; else the first pass takes it.
  uint64_t fingerprint = 0;
  bool fingerprint_taken = false;
  InputInfo info;
  // The reader's two channels are taken lead first, then follow (set by
  // pick_channels for input that has exactly two channels).
  bool swapped = false;
  // The reader has already taken the channels the options name.
  bool channels_picked = false;
  // InputOptions::stop: every pass over the recording looks at it before each
  // block and ends with common::cancelled() once it holds true.
  const std::atomic<bool>* stop = nullptr;
  // The MD5 of every frame the reader gives, each frame's two samples 16-bit little-endian in
  // the input's channel order (the content key), when the input carries it and it was checked
  // against the frames as decoded: a FLAC file's signature of plain 16-bit stereo, whose
  // decoded frames are held and cannot change. An excerpt drops it.
  bool frames_md5_known = false;
  common::Md5Digest frames_md5{};
};

// Applies the options' channel choice to a recording whose reader has not
// (raw and memory input: two channels, follow then lead).
Failure pick_channels(const InputOptions& options, Recording& recording);

// The frame count for a recording of `frames` frames, or why it cannot be measured.
Failure check_frame_count(int64_t frames, Recording& recording);

// Exchanges the two samples of each of count frames.
void swap_channels(int16_t* frames, int64_t count);

// Reads count frames from index first, follow then lead.
Failure read_frames(const Recording& recording, int64_t first, int64_t count, int16_t* frames);

// Reads the whole recording into two int32 arrays (for tests and tools).
Failure read_channels(const Recording& recording, std::vector<int32_t>& lead,
                      std::vector<int32_t>& follow);

}  // namespace input
