// coder_state.h - what each reference coder keeps while it codes, and the steps every coder takes
// alike: the frames handed over a block at a time, the first failure kept, the figures given in
// one call.
#pragma once

#include <cstdint>
#include <utility>

#include "lib/common/check.h"
#include "lib/peer/figures.h"
#include "lib/peer/frame_feed.h"
#include "lib/peer/peer_internal.h"

namespace peer {

struct CoderState {
  bool started = false;
  bool finished = false;
  FrameFeed feed;
  BlockTally tally;
  // The first failure; every later call returns it.
  Failure failure;
  // What went wrong inside the library's write callback, which can only tell
  // the library to stop.
  Failure write_failure;
  // Set once the coded bytes are no longer wanted (stopped, failed): the
  // write callback then refuses what the library still writes while it is
  // taken down.
  bool abandoned = false;
  detail::FrameSink sink = nullptr;
  void* sink_context = nullptr;

  Failure fail(Failure why) {
    failure = std::move(why);
    abandoned = true;
    return failure;
  }
};

// Hands frames to state.code(const int32_t* samples, uint32_t frames), a
// block at a time, keeping the first failure.
template <typename State>
Failure add_frames_to(State& state, const int16_t* interleaved, int64_t count) {
  common::check(state.started && !state.finished);
  if (state.failure.failed()) return state.failure;
  Failure failure = state.feed.add_frames(
      interleaved, count,
      [&state](const int32_t* samples, uint32_t frames) { return state.code(samples, frames); });
  return failure.failed() ? state.fail(failure) : failure;
}

template <typename State>
Failure add_channels_to(State& state, const int32_t* follow, const int32_t* lead, int64_t count) {
  common::check(state.started && !state.finished);
  if (state.failure.failed()) return state.failure;
  Failure failure = state.feed.add_channels(
      follow, lead, count,
      [&state](const int32_t* samples, uint32_t frames) { return state.code(samples, frames); });
  return failure.failed() ? state.fail(failure) : failure;
}

// start, the frames, finish: a coder's figures for frames the caller holds.
template <typename Coder, typename Settings>
Failure code_in_one_call(const int16_t* interleaved, const Settings& settings, Figures& figures) {
  Coder coder;
  Failure failure = coder.start(settings);
  if (!failure.failed()) failure = coder.add_frames(interleaved, settings.frames);
  if (!failure.failed()) failure = coder.finish(figures);
  return failure;
}

template <typename Coder, typename Settings>
Failure code_in_one_call(const int32_t* follow, const int32_t* lead, const Settings& settings,
                         Figures& figures) {
  Coder coder;
  Failure failure = coder.start(settings);
  if (!failure.failed()) failure = coder.add_channels(follow, lead, settings.frames);
  if (!failure.failed()) failure = coder.finish(figures);
  return failure;
}

}  // namespace peer
