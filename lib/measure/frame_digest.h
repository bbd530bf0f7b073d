// frame_digest.h - the MD5 of the frames measured, as a FLAC file's signature takes its samples:
// each frame's two samples in the order the input holds its channels, 16-bit little-endian, frame
// after frame. Fed in order from a pass that reads every frame, on a thread of its own where a
// core is free to take it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/common/md5.h"
#include "lib/input/recording.h"

namespace measure {

// Whether the frames a recording's reader gives hold the input's channels in the input's order:
// false when the reader gives the later channel first (an audio file's channels picked the other
// way round, with --channels or a swap); the raw layout and memory give theirs as they hold them.
bool reader_in_channel_order(const input::Recording& recording);

class FrameDigest {
 public:
  // Blocks the thread may have queued: the pass runs ahead of it by this many at most (their
  // copies, 32 KB each of a pass's blocks, are made as the queue first grows that deep: 4 MB at
  // most). Deep enough that a thread that waits a few time slices for a core, as on a loaded
  // machine, does not hold up the pass that feeds it.
  static constexpr int kSlots = 128;

  //   IN  exchange    the reader gives the input's later channel first: each frame's samples
  //                   are exchanged before they are hashed
  //   IN  own_thread  hash on a thread of its own (add() then copies each block and returns);
  //                   else, or when no thread can be started, add() hashes on the caller's
  FrameDigest(bool exchange, bool own_thread);
  ~FrameDigest();  // ends the thread, whatever is still queued
  FrameDigest(const FrameDigest&) = delete;
  FrameDigest& operator=(const FrameDigest&) = delete;

  // The next count frames in order (follow then lead of each, as the reader gives them).
  // One caller at a time.
  void add(const int16_t* frames, int32_t count);

  // Block index of the frames (follow then lead of each, as the reader gives them): blocks are
  // hashed in index order, 0 first, whatever order they come in, and every index must come
  // once. Several callers may add at once; a caller whose block is kSlots or more past the
  // first one not yet hashed waits for it, so every block below must come from a caller that
  // is not waiting (a pass reading ahead into fewer buffers than kSlots keeps to it).
  void add_block(int64_t index, const int16_t* frames, int32_t count);

  // The digest of every frame added; call once, after the last add().
  common::Md5Digest finish();

 private:
  // Blocks queued in order before the sleeping thread is woken: fewer wake-ups, each a system
  // call on the pass's thread, for a queue that trails by at most this many at the end.
  static constexpr int kWakeBlocks = 16;

  void hash(const int16_t* frames, int32_t count);
  // Whether the next block to hash is in its slot; mutex_ held.
  bool next_ready() const { return slots_[hashed_ % kSlots].block == hashed_; }
  // Whether the thread has work to wake for: closing, a caller waiting for a slot with the next
  // block in, or kWakeBlocks blocks in order; mutex_ held.
  bool worth_waking() const;
  // Hashes the blocks in their slots, in order; mutex_ held (no thread of its own).
  void hash_ready();
  void run();
  void stop_thread();

  common::Md5 md5_;
  const bool exchange_;
  std::vector<uint8_t> bytes_;  // a block's samples as the signature's bytes, when not already so

  struct Slot {
    std::vector<int16_t> frames;
    int32_t count = 0;
    int64_t block = -1;  // the block it holds, once its frames are in; guarded by mutex_
  };
  Slot slots_[kSlots];
  std::mutex mutex_;  // guards the slots' blocks and every member below it
  std::condition_variable filled_;
  std::condition_variable emptied_;
  int64_t next_block_ = 0;  // add()'s next index
  int64_t hashed_ = 0;      // blocks hashed so far
  bool closing_ = false;
  bool thread_waiting_ = false;  // the thread sleeps on filled_
  int callers_waiting_ = 0;      // callers sleep on emptied_ for a slot
  std::thread thread_;
};

// The digest of a recording's frames alone, read in order in blocks, nothing measured (for a
// table's check that a file still holds the audio a row was measured from).
//   OUT digest  the recording's audio_md5
//   OUT         a read failure, or cancelled through the recording's stop flag
common::Failure digest_recording(const input::Recording& recording, common::Md5Digest& digest);

}  // namespace measure
