// progress.cpp - the progress line on stderr, and the writes that must not tear it.
#include "app/progress.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

namespace app {
namespace {

// The least time between two drawings, at most four a second however often tick() is called.
constexpr auto kRedrawInterval = std::chrono::milliseconds(250);

std::string frames_per_second_text(double rate) {
  char text[32];
  if (rate >= 1e6) {
    std::snprintf(text, sizeof text, "%.1fM", rate / 1e6);
  } else if (rate >= 1e3) {
    std::snprintf(text, sizeof text, "%.1fk", rate / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%.0f", rate);
  }
  return text;
}

// "0:14", "12:03", "1:02:03".
std::string duration_text(double seconds) {
  // Rounding to whole seconds before splitting keeps the seconds below 60: 59.6 becomes 60 and
  // prints as "1:00".
  const auto whole = static_cast<long long>(seconds + 0.5);
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                  whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
  }
  return text;
}

}  // namespace

// The shares array is sized from the member, as the parameter has been moved from by then. This
// needs expected_frames_ to be declared before shares_ in the class.
Progress::Progress(bool shown, std::vector<int64_t> expected_frames)
    : shown_(shown),
      expected_frames_(std::move(expected_frames)),
      start_(std::chrono::steady_clock::now()),
      shares_(new std::atomic<double>[expected_frames_.size()]) {
  for (std::size_t file = 0; file < expected_frames_.size(); ++file) {
    shares_[file].store(0.0);
    expected_total_ += expected_frames_[file] + 1;  // + 1: an unknown size still counts
  }
}

// An index out of range or a share outside 0 to 1 is ignored, and so is a NaN, which fails both
// comparisons.
void Progress::set_share(std::size_t file, double share) {
  if (file < expected_frames_.size() && share >= 0.0 && share <= 1.0) shares_[file].store(share);
}

void Progress::finish_file(std::size_t file, int64_t frames) {
  // The share goes to 1 before the real frames are added, and render() reads frames_done_ before
  // the shares. A drawing in between may miss this file's frames for a moment, but cannot count
  // them twice.
  set_share(file, 1.0);
  frames_done_.fetch_add(frames);
  files_done_.fetch_add(1);
}

// With expected frames 1000 and 3000, the first file finished at 1000, the second half done and 10
// seconds gone, frames is 2500 and the rate 250. The weighted part is 2501.5 of 4002, about 0.625,
// so the line ends in "0:06 left".
std::string Progress::render(std::chrono::steady_clock::time_point now) const {
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  // Files in progress count with their share of their expected frames.
  double frames = static_cast<double>(frames_done_.load());
  double weighted_done = 0.0;
  for (std::size_t file = 0; file < expected_frames_.size(); ++file) {
    const double share = shares_[file].load();
    const double expected = static_cast<double>(expected_frames_[file]);
    if (share < 1.0) frames += share * expected;
    weighted_done += share * (expected + 1.0);
  }
  const double done = weighted_done / static_cast<double>(expected_total_);
  std::string text = "stereo-ratio: " + std::to_string(files_done_.load()) + "/" +
                     std::to_string(expected_frames_.size()) + " files";
  if (elapsed > 0.0) text += ", " + frames_per_second_text(frames / elapsed) + " frames/s";
  // Very early, a tiny done would make the quotient huge and erratic, so no time is shown before
  // half a second and a thousandth of the work.
  if (elapsed >= 0.5 && done >= 0.001 && done < 1.0) {
    text += ", " + duration_text(elapsed * (1.0 - done) / done) + " left";
  }
  return text;
}

// The caller must hold output_mutex_. The width drawn so far is kept, so later drawings still
// blank out enough columns.
void Progress::erase_locked() {
  if (!visible_) return;
  std::fputc('\r', stderr);
  for (std::size_t column = 0; column < drawn_length_; ++column) std::fputc(' ', stderr);
  std::fputc('\r', stderr);
  std::fflush(stderr);
  visible_ = false;
}

void Progress::tick() {
  if (!shown_) return;
  try {
    // A tick never waits for the lock: if another thread is writing, this drawing is skipped and a
    // later tick makes up for it.
    const std::unique_lock<std::mutex> lock(output_mutex_, std::try_to_lock);
    if (!lock.owns_lock() || finished_) return;
    const auto now = std::chrono::steady_clock::now();
    // A default time point means nothing was drawn yet, so the first tick draws at once.
    if (last_drawn_ != std::chrono::steady_clock::time_point{} &&
        now - last_drawn_ < kRedrawInterval) {
      return;
    }
    last_drawn_ = now;
    const std::string text = render(now);
    std::fputc('\r', stderr);
    std::fputs(text.c_str(), stderr);
    // Blank out what a longer earlier line left behind.
    for (std::size_t column = text.size(); column < drawn_length_; ++column) {
      std::fputc(' ', stderr);
    }
    std::fflush(stderr);
    drawn_length_ = std::max(drawn_length_, text.size());
    visible_ = true;
  } catch (...) {
    // Out of memory for the line: skip this drawing, the work goes on.
  }
}

bool Progress::write_out(const std::string& text) {
  const std::lock_guard<std::mutex> lock(output_mutex_);
  erase_locked();
  std::fwrite(text.data(), 1, text.size(), stdout);
  // The stream's error flag stays set once a write fails, so later calls also return false even if
  // their own flush succeeds.
  return std::fflush(stdout) == 0 && !std::ferror(stdout);
}

void Progress::write_err(const std::string& text) {
  const std::lock_guard<std::mutex> lock(output_mutex_);
  erase_locked();
  std::fflush(stdout);  // keep stdout and stderr in order on a shared terminal
  std::fwrite(text.data(), 1, text.size(), stderr);
}

void Progress::clear() {
  const std::lock_guard<std::mutex> lock(output_mutex_);
  erase_locked();
  // Set under the lock, so a tick that gets the lock afterwards cannot bring the line back.
  finished_ = true;
}

bool long_work(const std::vector<int64_t>& expected_frames) {
  return expected_frames.size() > 1 ||
         (expected_frames.size() == 1 && expected_frames[0] > kLongRecordingFrames);
}

// An estimate at four bytes a frame: 4044 bytes with a 44-byte header give 1000. Standard input,
// anything but a regular file, and a file no longer than its header give 0, meaning unknown.
int64_t expected_frames_of(const std::string& path, int64_t header_bytes) {
  struct stat info;
  if (path == "-" || stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  const int64_t size = static_cast<int64_t>(info.st_size);
  return size > header_bytes ? (size - header_bytes) / 4 : 0;
}

}  // namespace app
