// audio_reader.h - the frames of an audio file libsndfile opened: read through its decoder, pass
// after pass, or decoded once and held.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "lib/common/md5.h"
#include "lib/input/recording.h"
#include "lib/input/sndfile_io.h"

namespace input {

// How a file's samples become 16-bit values.
enum class Reading {
  kShort,   // 16-bit data: read as it is
  kInt,     // other integer data: rounded to 16 bits
  kDouble,  // float data: scaled and rounded to 16 bits
};

// A decoded audio file: two of its channels, as 16-bit samples. The threads
// of a pass read their stretches through one decoder, one read at a time.
class AudioReader final : public FrameReader {
 public:
  AudioReader(std::unique_ptr<ByteSource> source, SndfileHandle file, int channels, int follow,
              int lead, Reading reading)
      : source_(std::move(source)),
        file_(std::move(file)),
        channels_(channels),
        follow_(follow),
        lead_(lead),
        reading_(reading) {}

  Failure read(int64_t first, int64_t count, int16_t* frames) override;

  // Reads up to count frames from index first; got says how many there
  // were before the audio ended.
  Failure read_up_to(int64_t first, int64_t count, int16_t* frames, int64_t& got_frames);

  bool may_change() const override { return source_->fd >= 0; }

  // From now on, every sample read, of every channel, goes into digest as
  // the FLAC format's signature takes it: each sample as a little-endian
  // signed integer of (bits + 7) / 8 bytes, in the file's order. Reads must
  // then go in order from the first frame.
  //   IN  bits  the file's bits per sample: 8, 16 or 24, as libsndfile reads them
  void hash_into(common::Md5* digest, int bits) {
    digest_ = digest;
    digest_bits_ = bits;
  }

 private:
  void hash_samples(std::size_t values);

  // The refusal of the first NaN or infinity among the two channels' samples
  // of the count frames just read, which begin at frame first.
  Failure find_non_finite(int64_t first, sf_count_t count) const;

  template <typename Sample, typename Convert>
  void pick(const Sample* samples, sf_count_t count, int16_t* frames, Convert convert) const;

  std::unique_ptr<ByteSource> source_;
  SndfileHandle file_;
  int channels_;
  int follow_;
  int lead_;
  Reading reading_;
  std::mutex mutex_;  // guards everything below, and the decoder's own state
  int64_t position_ = 0;
  std::vector<int16_t> shorts_;
  std::vector<int32_t> ints_;
  std::vector<double> doubles_;
  common::Md5* digest_ = nullptr;
  int digest_bits_ = 0;
  std::vector<uint8_t> digest_bytes_;
};

// A compressed file's two channels, decoded once. The frame count comes from
// the file's header, which a damaged file may overstate by gigabytes and a
// file written to a pipe leaves unsaid, so the frames are kept in pieces
// taken as they are decoded: what is held never exceeds what was really
// decoded by more than one piece.
class DecodedReader final : public FrameReader {
 public:
  // Decodes the frames the header gives, or with frames < 0 every frame
  // there is; then frames() says how many.
  // Stops when stop asks it to, between pieces.
  Failure decode(AudioReader& from, int64_t frames, const std::atomic<bool>* stop);
  int64_t frames() const { return total_; }

  Failure read(int64_t first, int64_t count, int16_t* frames) override;
  bool may_change() const override { return false; }

 private:
  static constexpr int64_t kPieceFrames = 1 << 16;
  int64_t total_ = 0;
  std::vector<std::unique_ptr<int16_t[]>> pieces_;
};

// Decodes from the first frame until the audio ends or most frames were
// decoded, keeping none of them; frames says how many there were (up to most).
Failure count_frames(AudioReader& from, int64_t most, const std::atomic<bool>* stop,
                     int64_t& frames);

}  // namespace input
