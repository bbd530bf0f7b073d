// frame_feed.h - a recording's frames handed to a coder's library a block at a time: counted
// against the frames the coder was started for, widened to interleaved 32-bit samples (a frame's
// first value, the follow channel, first), the stop flag looked at between blocks.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/common/check.h"
#include "lib/common/frame.h"
#include "lib/peer/figures.h"

namespace peer {

class FrameFeed {
 public:
  static constexpr int64_t kBlockFrames = 4096;  // 32 KiB of widened samples

  // kInvalidArgument unless 1 <= frames <= common::kMaxFrames and segment_frames >= 0.
  static Failure check_sizes(int64_t frames, int32_t segment_frames) {
    if (frames < 1 || frames > common::kMaxFrames) {
      return input::invalid_argument("the reference coder codes 1 to " +
                                     std::to_string(common::kMaxFrames) + " frames, not " +
                                     std::to_string(frames));
    }
    if (segment_frames < 0) {
      return input::invalid_argument("segments of " + std::to_string(segment_frames) + " frames");
    }
    return {};
  }

  //   IN  n: what check_sizes accepted; stop may be null
  void start(int64_t n, const std::atomic<bool>* stop) {
    n_ = n;
    stop_ = stop;
    block_.resize(static_cast<std::size_t>(2 * kBlockFrames));
  }

  // Hands the next count frames, interleaved 16-bit samples, to code(const
  // int32_t* samples, uint32_t frames), which returns a Failure, block by block.
  template <typename Code>
  Failure add_frames(const int16_t* interleaved, int64_t count, Code&& code) {
    if (Failure more = check_more(count); more.failed()) return more;
    for (int64_t done = 0; done < count;) {
      if (input::stop_requested(stop_)) return input::cancelled();
      const int64_t block = std::min(kBlockFrames, count - done);
      const int16_t* from = interleaved + 2 * done;
      for (int64_t k = 0; k < 2 * block; ++k) block_[static_cast<std::size_t>(k)] = from[k];
      if (Failure failure = code(block_.data(), static_cast<uint32_t>(block)); failure.failed()) {
        return failure;
      }
      done += block;
      given_ += block;
    }
    return {};
  }

  // The same for two channels of 16-bit values held in 32 bits; a value
  // outside -32768 .. 32767 is kInvalidArgument.
  template <typename Code>
  Failure add_channels(const int32_t* follow, const int32_t* lead, int64_t count, Code&& code) {
    if (Failure more = check_more(count); more.failed()) return more;
    for (int64_t done = 0; done < count;) {
      if (input::stop_requested(stop_)) return input::cancelled();
      const int64_t block = std::min(kBlockFrames, count - done);
      for (int64_t k = 0; k < block; ++k) {
        const int32_t pair[2] = {follow[done + k], lead[done + k]};
        for (int channel = 0; channel < 2; ++channel) {
          if (pair[channel] < -32768 || pair[channel] > 32767) {
            return input::invalid_argument("the reference coder codes 16-bit values, not " +
                                           std::to_string(pair[channel]) + " (frame " +
                                           std::to_string(given_ + k) + ")");
          }
          block_[static_cast<std::size_t>(2 * k + channel)] = pair[channel];
        }
      }
      if (Failure failure = code(block_.data(), static_cast<uint32_t>(block)); failure.failed()) {
        return failure;
      }
      done += block;
      given_ += block;
    }
    return {};
  }

  // kInvalidArgument unless all n frames were given.
  Failure check_complete() const {
    if (given_ == n_) return {};
    return input::invalid_argument("the reference coder was given " + std::to_string(given_) +
                                   " frames of the " + std::to_string(n_) + " it was started for");
  }

 private:
  Failure check_more(int64_t count) const {
    common::check(count >= 0);
    if (count <= n_ - given_) return {};
    return input::invalid_argument("more frames given to the reference coder than the " +
                                   std::to_string(n_) + " it was started for");
  }

  int64_t n_ = 0;
  int64_t given_ = 0;
  const std::atomic<bool>* stop_ = nullptr;
  std::vector<int32_t> block_;  // one block, interleaved
};

}  // namespace peer
