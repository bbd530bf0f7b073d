// frame_digest.cpp - the MD5 of the frames measured, as a FLAC file's signature takes its
// samples, fed in order from a pass, on a thread of its own where a core is free to take it.
#include "lib/measure/frame_digest.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "lib/common/frame.h"
#include "lib/measure/pass.h"

namespace measure {

bool reader_in_channel_order(const input::Recording& recording) {
  // An audio file's reader gives the picked channels follow first; the others give theirs as
  // the input holds them, and the passes exchange them for a swap.
  return !recording.channels_picked || recording.info.follow_channel < recording.info.lead_channel;
}

FrameDigest::FrameDigest(bool exchange, bool own_thread) : exchange_(exchange) {
  if (!own_thread) return;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // No thread to be had: the caller's hashes.
  }
}

FrameDigest::~FrameDigest() { stop_thread(); }

void FrameDigest::stop_thread() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
    filled_.notify_one();
  }
  thread_.join();
}

void FrameDigest::hash(const int16_t* frames, int32_t count) {
  const auto values = static_cast<std::size_t>(count) * 2;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if (!exchange_) {  // already the signature's bytes
    md5_.update(reinterpret_cast<const uint8_t*>(frames), values * 2);
    return;
  }
#endif
  bytes_.resize(values * 2);
  uint8_t* out = bytes_.data();
  const std::size_t first = exchange_ ? 1 : 0;
  for (std::size_t k = 0; k < values; k += 2) {
    const auto a = static_cast<uint16_t>(frames[k + first]);
    const auto b = static_cast<uint16_t>(frames[k + 1 - first]);
    out[0] = static_cast<uint8_t>(a);
    out[1] = static_cast<uint8_t>(a >> 8);
    out[2] = static_cast<uint8_t>(b);
    out[3] = static_cast<uint8_t>(b >> 8);
    out += 4;
  }
  md5_.update(bytes_.data(), bytes_.size());
}

void FrameDigest::add(const int16_t* frames, int32_t count) {
  if (count <= 0) return;
  if (!thread_.joinable()) {
    hash(frames, count);
    ++hashed_;
    return;
  }
  add_block(next_block_++, frames, count);
}

void FrameDigest::add_block(int64_t index, const int16_t* frames, int32_t count) {
  Slot* slot;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (index - hashed_ >= kSlots) {
      ++callers_waiting_;
      if (thread_waiting_) filled_.notify_one();  // what is queued must go first
      emptied_.wait(lock, [&] { return index - hashed_ < kSlots; });
      --callers_waiting_;
    }
    slot = &slots_[index % kSlots];
  }
  // The slot's block was hashed and no other index maps to it before this one is: it is the
  // caller's until its block says so.
  slot->frames.assign(frames, frames + 2 * static_cast<std::size_t>(std::max(count, 0)));
  slot->count = std::max(count, 0);
  std::lock_guard<std::mutex> lock(mutex_);
  slot->block = index;
  if (!thread_.joinable()) {
    hash_ready();
  } else if (thread_waiting_ && worth_waking()) {
    filled_.notify_one();
  }
}

bool FrameDigest::worth_waking() const {
  if (closing_ || (callers_waiting_ > 0 && next_ready())) return true;
  for (int64_t block = hashed_; block < hashed_ + kWakeBlocks; ++block) {
    if (slots_[block % kSlots].block != block) return false;
  }
  return true;
}

void FrameDigest::hash_ready() {
  bool any = false;
  while (next_ready()) {
    const Slot& slot = slots_[hashed_ % kSlots];
    hash(slot.frames.data(), slot.count);
    ++hashed_;
    any = true;
  }
  if (any) emptied_.notify_all();
}

void FrameDigest::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (!next_ready()) {
      if (closing_) return;  // nothing left in order
      thread_waiting_ = true;
      filled_.wait(lock, [this] { return worth_waking(); });
      thread_waiting_ = false;
      continue;
    }
    const Slot* slot = &slots_[hashed_ % kSlots];
    lock.unlock();
    // Its block stays until hashed_ passes it: no caller writes a slot before then.
    hash(slot->frames.data(), slot->count);
    lock.lock();
    ++hashed_;
    if (callers_waiting_ > 0) emptied_.notify_all();
  }
}

common::Md5Digest FrameDigest::finish() {
  stop_thread();  // hashes what is queued first
  return md5_.finish();
}

common::Failure digest_recording(const input::Recording& recording, common::Md5Digest& digest) {
  if (recording.frames_md5_known) {
    digest = recording.frames_md5;
    return {};
  }
  FrameDigest frames(!reader_in_channel_order(recording), false);
  std::vector<int16_t> block(2 * static_cast<std::size_t>(std::min(kPassFrames, recording.frames)));
  for (int64_t first = 0; first < recording.frames; first += kPassFrames) {
    if (common::stop_requested(recording.stop)) return common::cancelled();
    const auto count =
        static_cast<int32_t>(std::min<int64_t>(kPassFrames, recording.frames - first));
    const common::Failure failure = recording.reader->read(first, count, block.data());
    if (failure.failed()) return failure;
    frames.add(block.data(), count);
  }
  digest = frames.finish();
  return {};
}

}  // namespace measure
