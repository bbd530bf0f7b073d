// recording.h - a recording ready to be measured, and where its frames are read from, pass after
// pass.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/input/held_bytes.h"
#include "stereo_ratio/stereo_ratio.h"

namespace input {

// A problem with the input, as the library reports it: the message has no
// input name in front (the public API adds it), and leaves the front end's
// words open as Error::wording does ("{convert}", "{channel:0}", ...): text
// from elsewhere goes in through literal().
struct Failure {
  stereo_ratio::ErrorCode code = stereo_ratio::ErrorCode::kNone;
  std::string message;
  int system_error = 0;  // errno, when the system reported the problem
  stereo_ratio::Remedy remedy = stereo_ratio::Remedy::kNone;
  bool failed() const { return code != stereo_ratio::ErrorCode::kNone; }
};

inline Failure invalid_input(std::string message,
                             stereo_ratio::Remedy remedy = stereo_ratio::Remedy::kNone) {
  return {stereo_ratio::ErrorCode::kInvalidInput, std::move(message), 0, remedy};
}
inline Failure invalid_argument(std::string message,
                                stereo_ratio::Remedy remedy = stereo_ratio::Remedy::kNone) {
  return {stereo_ratio::ErrorCode::kInvalidArgument, std::move(message), 0, remedy};
}
inline Failure cannot_read(std::string message,
                           stereo_ratio::Remedy remedy = stereo_ratio::Remedy::kNone) {
  return {stereo_ratio::ErrorCode::kCannotRead, std::move(message), 0, remedy};
}
// "what: the system's text for error", keeping error for the caller.
Failure system_failure(const char* what, int error);
// The measurement was stopped through Options::stop.
Failure cancelled();
// Whether options.stop asks the measurement to end.
inline bool stop_requested(const std::atomic<bool>* stop) {
  return stop != nullptr && stop->load(std::memory_order_relaxed);
}

// text, with its braces doubled so that no front end reads them as a place
// for its own words.
std::string literal(const std::string& text);
// A channel number in a message, counted as the front end counts.
std::string channel_word(int channel_from_0);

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

// An open file descriptor, closed when its owner goes.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle();
  FileHandle(FileHandle&& other) noexcept : fd_(other.release()) {}
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

struct Recording {
  int32_t frames = 0;
  std::unique_ptr<FrameReader> reader;
  // Summary of every frame as first read (when the reader's frames may
  // change), if they were read while loading; else the first pass takes it.
  uint64_t fingerprint = 0;
  bool fingerprint_taken = false;
  stereo_ratio::InputInfo info;
  // The reader's two channels are taken lead first, then follow (set by
  // pick_channels for input that has exactly two channels).
  bool swapped = false;
  // The reader has already taken the channels the options name.
  bool channels_picked = false;
  // Options::stop: every pass over the recording looks at it before each
  // block and ends with cancelled() once it holds true.
  const std::atomic<bool>* stop = nullptr;
};

// Applies the options' channel choice to a recording whose reader has not
// (raw and memory input: two channels, follow then lead).
Failure pick_channels(const stereo_ratio::Options& options, Recording& recording);

// Opens the file at path ("-": standard input, measured in place when it is a
// regular file, else held in memory) and reads every frame once. An audio file is decoded (see
// InputKind); any other is read in the raw layout.
Failure load_file(const std::string& path, const stereo_ratio::Options& options,
                  Recording& recording);

// The same for the bytes of a whole file held in memory (copied, or taken).
Failure load_file_bytes(const uint8_t* bytes, std::size_t size,
                        const stereo_ratio::Options& options, Recording& recording);
Failure load_file_bytes(HeldBytes bytes, const stereo_ratio::Options& options,
                        Recording& recording);

// A raw recording from an open descriptor (duplicated: the caller keeps its
// own) whose file is believed to be file_size bytes long, its frames after a
// header of header_bytes (>= 0); a file that turns out shorter, or cannot be
// read, is reported, not measured. Only the last frame is read here: the
// first pass over the frames takes their fingerprint.
Failure load_raw_fd(int fd, int64_t file_size, int64_t header_bytes, Recording& recording);

// Frames in the caller's memory, read in place: interleaved (follow, lead),
// or as two channel arrays. The memory must outlive the recording.
Failure load_frames(const int16_t* frames, std::size_t frame_count, Recording& recording);
Failure load_channels(const int16_t* follow, const int16_t* lead, std::size_t frame_count,
                      Recording& recording);

// Samples in the caller's memory at any spacing and of any SampleType, read
// in place and converted to 16 bits as they are read (which the options must
// allow for any type but kInt16). The memory must outlive the recording.
Failure load_samples(const stereo_ratio::SampleView& samples, std::size_t frame_count,
                     const stereo_ratio::Options& options, Recording& recording);

// The frame count for a recording of `frames` frames, or why it cannot be measured.
Failure check_frame_count(int64_t frames, Recording& recording);

// Exchanges the two samples of each of count frames.
void swap_channels(int16_t* frames, int64_t count);

// Reads count frames from index first, follow then lead.
Failure read_frames(const Recording& recording, int64_t first, int64_t count, int16_t* frames);

// Order-sensitive summary of frame bytes, chained block by block: blocks of
// whole frames give the same result however the frames are split, as long
// as every block but the last holds a multiple of 8 frames.
uint64_t fingerprint_frames(uint64_t state, const uint8_t* bytes, std::size_t size);

// The fingerprint of two pieces taken one after the other, from each piece's
// own fingerprint (each started from 0): every step of fingerprint_frames
// multiplies the state by one constant and adds something that does not
// depend on it, so a piece moves any state by a fixed multiple and offset.
// The first piece must be a whole number of 32-byte groups (8 frames).
//   IN  second_size  the second piece's size in bytes
uint64_t combine_fingerprints(uint64_t first, uint64_t second, std::size_t second_size);

// Reads the whole recording into two int32 arrays (for tests and tools).
Failure read_channels(const Recording& recording, std::vector<int32_t>& lead,
                      std::vector<int32_t>& follow);

}  // namespace input
