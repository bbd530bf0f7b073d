// audio_reader.cpp - the frames of an audio file libsndfile opened: read through its decoder, pass
// after pass, or decoded once and held.
#include "lib/input/audio_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "lib/common/frame.h"
#include "lib/common/int_conv.h"

namespace input {

// Reduces interleaved frames of channels_ samples to pairs, the follow channel first and the lead
// channel second, so frames needs room for 2 * count values. With 6 channels, follow_ 2 and lead_
// 0, frame 1 takes samples 8 and 6.
template <typename Sample, typename Convert>
void AudioReader::pick(const Sample* samples, sf_count_t count, int16_t* frames,
                       Convert convert) const {
  for (sf_count_t k = 0; k < count; ++k) {
    const Sample* frame = samples + k * channels_;
    frames[2 * k] = convert(frame[follow_]);
    frames[2 * k + 1] = convert(frame[lead_]);
  }
}

// All or nothing on top of read_up_to: a short count that is no error there becomes a failure
// here, since the caller counts on every frame it asked for.
Failure AudioReader::read(int64_t first, int64_t count, int16_t* frames) {
  int64_t got = 0;
  const Failure failure = read_up_to(first, count, frames, got);
  if (failure.failed() || got == count) return failure;
  struct stat now {};
  // A file that is now smaller than its recorded size explains the short read better than its
  // header does, so this is checked first. Without a descriptor, or when fstat fails, the general
  // message below is given.
  if (source_->fd >= 0 && fstat(source_->fd, &now) == 0 && now.st_size < source_->size) {
    return common::cannot_read("the file shrank while it was read (at frame " +
                               std::to_string(first + got) + ")");
  }
  return common::cannot_read("the audio ends at frame " + std::to_string(first + got) +
                             ", before the end its header gives");
}

Failure AudioReader::read_up_to(int64_t first, int64_t count, int16_t* frames,
                                int64_t& got_frames) {
  // Held for the whole call: the seek, the decode into the shared buffers and the digest update
  // must belong to one read.
  const std::lock_guard<std::mutex> lock(mutex_);
  got_frames = 0;
  // position_ mirrors where the decoder stands, so reads that follow one another never seek.
  if (first != position_) {
    if (sf_seek(file_.get(), first, SEEK_SET) != first) {
      return common::cannot_read("cannot go back to frame " + std::to_string(first) + ": " +
                                 common::literal(sf_strerror(file_.get())));
    }
    position_ = first;
  }
  const auto values = static_cast<std::size_t>(count) * static_cast<std::size_t>(channels_);
  sf_count_t got = 0;
  switch (reading_) {
    case Reading::kShort:
      shorts_.resize(values);
      got = sf_readf_short(file_.get(), shorts_.data(), count);
      pick(shorts_.data(), got, frames, [](int16_t s) { return s; });
      break;
    case Reading::kInt:
      ints_.resize(values);
      got = sf_readf_int(file_.get(), ints_.data(), count);
      pick(ints_.data(), got, frames, common::int16_from_int32);
      break;
    case Reading::kDouble:
      doubles_.resize(values);
      got = sf_readf_double(file_.get(), doubles_.data(), count);
      pick(doubles_.data(), got, frames, common::int16_from_double);
      break;
  }
  // Moves on by what was decoded, not by what was asked for, and before any failure below can
  // return, so position_ still matches the decoder.
  position_ += got;
  got_frames = got;
  if (reading_ == Reading::kDouble) {
    const Failure failure = find_non_finite(first, got);
    if (failure.failed()) return failure;
  }
  if (digest_ != nullptr && got > 0) {
    hash_samples(static_cast<std::size_t>(got) * static_cast<std::size_t>(channels_));
  }
  // A short read without a decoder error is the plain end of the audio: the call succeeds and
  // got_frames tells the caller.
  if (got != count && sf_error(file_.get()) != SF_ERR_NO_ERROR) {
    return common::cannot_read("cannot decode frame " + std::to_string(first + got) + ": " +
                               common::literal(sf_strerror(file_.get())));
  }
  return {};
}

// Takes all channels from the buffer the last read filled, shorts_ or ints_, not the two that pick
// kept.
void AudioReader::hash_samples(std::size_t values) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if (reading_ == Reading::kShort) {  // already the signature's bytes
    digest_->update(reinterpret_cast<const uint8_t*>(shorts_.data()), values * 2);
    return;
  }
#endif
  const auto sample_bytes = static_cast<std::size_t>((digest_bits_ + 7) / 8);
  digest_bytes_.resize(values * sample_bytes);
  uint8_t* out = digest_bytes_.data();
  for (std::size_t i = 0; i < values; ++i) {
    // libsndfile's int samples are left-justified: the file's value is at the top.
    const int32_t value = reading_ == Reading::kShort
                              ? shorts_[i]
                              : ints_[i] >> (32 - digest_bits_);  // arithmetic: keeps the sign
    // Lowest byte first, whatever the machine's order: a 24-bit sample held as 0x12345600 is
    // shifted to 0x123456 and written as 56 34 12.
    for (std::size_t b = 0; b < sample_bytes; ++b) {
      *out++ = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * b));
    }
  }
  digest_->update(digest_bytes_.data(), digest_bytes_.size());
}

Failure AudioReader::find_non_finite(int64_t first, sf_count_t count) const {
  // Within a frame the lower channel is looked at first, so the sample reported is the first in
  // file order, whichever channel follows or leads.
  const int low = std::min(follow_, lead_);
  const int high = std::max(follow_, lead_);
  for (sf_count_t k = 0; k < count; ++k) {
    const double* frame = doubles_.data() + k * channels_;
    for (const int channel : {low, high}) {
      if (!std::isfinite(frame[channel])) {
        return non_finite_sample("holds", frame[channel], first + k, channel);
      }
    }
  }
  return {};
}

// Appends to pieces_ without clearing it, so it is meant to run once per object, before any read.
// A known count of 100000 gives two pieces, filled with 65536 and 34464 frames.
Failure DecodedReader::decode(AudioReader& from, int64_t frames, const std::atomic<bool>* stop) {
  const bool known = frames >= 0;
  for (int64_t first = 0; !known || first < frames; first += kPieceFrames) {
    if (common::stop_requested(stop)) return common::cancelled();
    const int64_t count = known ? std::min(kPieceFrames, frames - first) : kPieceFrames;
    if (!known && first > common::kMaxFrames) break;  // too long: check_frame_count says so
    pieces_.push_back(std::make_unique<int16_t[]>(static_cast<std::size_t>(2 * kPieceFrames)));
    int64_t got = 0;
    const Failure failure = known ? from.read(first, count, pieces_.back().get())
                                  : from.read_up_to(first, count, pieces_.back().get(), got);
    if (failure.failed()) return failure;
    // With the length unknown, a short piece marks the end. Audio that ends exactly on a piece
    // boundary is noticed one round later, with got 0 and an unused last piece.
    if (!known && got < count) {
      total_ = first + got;
      return {};
    }
  }
  // For an unknown length this is reached only by the break above, so the total is past
  // kMaxFrames.
  total_ = known ? frames : static_cast<int64_t>(pieces_.size()) * kPieceFrames;
  return {};
}

// The range must lie within frames(); nothing here checks it. No lock is needed between readers,
// as reading changes no member.
Failure DecodedReader::read(int64_t first, int64_t count, int16_t* frames) {
  while (count > 0) {
    const int64_t within = first % kPieceFrames;
    // Stops at the piece's end: 10 frames from 65530 are copied as 6 from piece 0 and 4 from piece
    // 1.
    const int64_t n = std::min(count, kPieceFrames - within);
    std::memcpy(frames, pieces_[static_cast<std::size_t>(first / kPieceFrames)].get() + 2 * within,
                static_cast<std::size_t>(n) * 2 * sizeof *frames);
    frames += 2 * n;
    first += n;
    count -= n;
  }
  return {};
}

// A result equal to most means at least that many frames, as decoding stops there without looking
// further.
Failure count_frames(AudioReader& from, int64_t most, const std::atomic<bool>* stop,
                     int64_t& frames) {
  constexpr int64_t kPieceFrames = 1 << 16;
  std::vector<int16_t> piece(2 * kPieceFrames);
  for (frames = 0; frames < most;) {
    if (common::stop_requested(stop)) return common::cancelled();
    int64_t got = 0;
    const Failure failure =
        from.read_up_to(frames, std::min(kPieceFrames, most - frames), piece.data(), got);
    if (failure.failed()) return failure;
    frames += got;
    // Only an empty read ends the count; after a short one the loop asks again from where it
    // stopped.
    if (got == 0) break;
  }
  return {};
}

}  // namespace input
