// progress.h - the progress line on stderr, and the writes that must not tear it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace app {

// Ten minutes at 44.1 kHz: a single file longer than this is worth a
// progress line.
inline constexpr int64_t kLongRecordingFrames = int64_t{10} * 60 * 44100;

// One line on stderr, redrawn in place with a carriage return: files done,
// frames per second, estimated time left. Every write of the tool to stdout
// or stderr goes through write_out or write_err, which take the line off the
// terminal first, so output never lands in the middle of it. Thread-safe:
// the measuring threads report their share and may redraw; a thread that
// finds another one writing skips the redraw rather than wait.
class Progress {
 public:
  //   IN  shown            whether to draw the line at all
  //   IN  expected_frames  per file, a guess from its size (0: unknown); it
  //                        weights the files in the estimate of time left
  Progress(bool shown, std::vector<int64_t> expected_frames);
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // The share of file's work done, 0 to 1, as its measurement reports it.
  void set_share(std::size_t file, double share);
  // The file is done (measured or not): frames it held, 0 if none were read.
  void finish_file(std::size_t file, int64_t frames);
  // Redraws the line if it is shown and a quarter second has passed since
  // the last drawing. Never blocks, never throws.
  void tick();
  // Writes text to stdout and flushes it; false when that failed (errno set).
  bool write_out(const std::string& text);
  // Writes text to stderr.
  void write_err(const std::string& text);
  // Takes the line off the terminal for good.
  void clear();

 private:
  std::string render(std::chrono::steady_clock::time_point now) const;
  void erase_locked();

  const bool shown_;
  const std::vector<int64_t> expected_frames_;
  int64_t expected_total_ = 0;
  const std::chrono::steady_clock::time_point start_;
  std::unique_ptr<std::atomic<double>[]> shares_;
  std::atomic<std::size_t> files_done_{0};
  std::atomic<int64_t> frames_done_{0};

  std::mutex output_mutex_;  // guards everything below and the writes
  bool visible_ = false;
  std::size_t drawn_length_ = 0;
  bool finished_ = false;
  std::chrono::steady_clock::time_point last_drawn_{};
};

// Whether work of this size is long enough to show the line by default.
bool long_work(const std::vector<int64_t>& expected_frames);

// A guess at a file's frames from its size (raw layout: 4 bytes a frame
// after a header of header_bytes); 0 when it has no size (standard input, a
// missing file).
int64_t expected_frames_of(const std::string& path, int64_t header_bytes);

}  // namespace app
