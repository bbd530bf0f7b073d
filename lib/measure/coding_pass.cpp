// coding_pass.cpp - the coding pass: each channel range-coded and its stream decoded again right
// behind the encoder, both channels on one thread or one thread each.
#include "lib/measure/coding_pass.h"

#include <zlib.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

#include "lib/coding/decoder.h"
#include "lib/coding/encoder.h"
#include "lib/measure/frame_digest.h"
#include "lib/measure/spread_coding.h"
#include "lib/measure/workers.h"

namespace measure {
namespace {

// Frames per block of the coding pass: small enough that a block's recorded
// splits stay in cache.
constexpr int32_t kCheckFrames = 8192;

// Both channels' coders and checkers.
struct Coders {
  coding::PagedBytes streams[2];
  coding::ChannelEncoder encoders[2];
  coding::ChannelDecoder decoders[2];
};

// Codes both channels again, keeping the whole streams: for the rare
// verification in a pass of its own (see measure_recording).
Failure code_whole_streams(const Recording& recording, PassBuffers& buffers,
                           const coding::SplitTable& table, const double* const coefficients[2],
                           Fingerprint fingerprint, Coders& coders) {
  const int32_t n = recording.frames;
  coding::ChannelEncoder* encoders[2] = {&coders.encoders[0], &coders.encoders[1]};
  for (int c = 0; c < 2; ++c) coding::start_encoder(coders.encoders[c], coders.streams[c]);
  Pass pass(recording, buffers, PassShare{nullptr, 0.0, 0.0});
  while (pass.next()) {
    pass.predict(coefficients[0], coefficients[1]);
    if (!pass.values_fit(0) || !pass.values_fit(1)) return pass.changed_since_counted();
    const int32_t* values[2] = {pass.values(0), pass.values(1)};
    coding::encode_block_pair(table, encoders, values, static_cast<int32_t>(pass.first()),
                              pass.count());
  }
  for (int c = 0; c < 2; ++c) coding::finish_encoder(coders.encoders[c], n);
  return pass.finish(fingerprint);
}

// One channel's encoder with its check behind. Each block is coded in one
// loop with the check of the block two before it (two independent chains,
// which a core runs side by side): the bytes that check reads have usually
// settled once the block between them is coded.
//
// They have not when the stream ends in a run of 0xFF bytes, which a later
// carry may still turn into zeros: digital silence codes as a long run of
// them. A block whose bytes have not settled waits, its values packed (runs
// of zeros take two numbers) and its recorded splits let go; once its bytes
// settle it is decoded in full, splits computed again. So a silence of any
// length costs a few bytes per block.
class ChannelCoder {
 public:
  ChannelCoder(int channel, Coders& coders, int32_t n, const MeasureOptions& options,
               ChannelTimeline* timeline)
      : c_(channel),
        encoder_(coders.encoders[channel]),
        decoder_(coders.decoders[channel]),
        stream_(coders.streams[channel]),
        n_(n),
        checksums_(options.checksums),
        blocks_left_(options.check_gives_up_after),
        timeline_(timeline) {
    for (Slot& slot : slots_)
      slot.values.resize(static_cast<std::size_t>(std::min(kCheckFrames, n)));
  }

  // Codes values first .. first+count-1, checking the block two before;
  // samples are the same frames' raw samples, for the timeline.
  void code(const coding::SplitTable& table, const int32_t* samples, const int32_t* values,
            int32_t first, int32_t count) {
    Slot& slot = slots_[blocks_ % kSlots];
    const Slot* behind = blocks_ >= 2 ? &slots_[(blocks_ - 2) % kSlots] : nullptr;
    bool check = false;
    if (behind != nullptr) {
      decode_waiting(table, false);
      check = waiting_.empty() && ready_to_check(behind->record.renorms[c_]);
      if (!check) wait(*behind);
    }
    slot.range = encoder_.range;
    // The check takes the symbols the encoder expanded the block to, kept
    // in its record (check values nullptr).
    coding::encode_and_check_block(table, encoder_, values, first, count, slot.record, c_,
                                   check ? &decoder_ : nullptr, nullptr, check ? behind->first : 0,
                                   check ? behind->count : 0, check ? &behind->record : nullptr);
    // All the timeline adds to coding: the block's figures, its bytes taken
    // from the splits it was just coded with.
    if (timeline_ != nullptr) {
      add_coded_block(*timeline_, samples, values, first, count, slot.record.symbols[c_].data(),
                      slot.record.splits[c_].data(), slot.record.count[c_], slot.record.renorms[c_],
                      encoder_.coded_end);
    }
    if (check) release_read_pages();
    std::copy(values, values + count, slot.values.begin());
    slot.first = first;
    slot.count = count;
    ++blocks_;
  }

  // Finishes the stream and checks the blocks still unchecked.
  void finish(const coding::SplitTable& table) {
    coding::finish_encoder(encoder_, n_);
    decode_waiting(table, true);
    for (int64_t k = std::max<int64_t>(blocks_ - 2, 0); k < blocks_ && kept_up_; ++k) {
      const Slot& slot = slots_[k % kSlots];
      start_or_extend(stream_.size());
      coding::ChannelDecoder idle;
      coding::ChannelDecoder* decoders[2] = {c_ == 0 ? &decoder_ : &idle,
                                             c_ == 1 ? &decoder_ : &idle};
      const int32_t* values[2] = {slot.values.data(), slot.values.data()};
      coding::check_block_pair(decoders, values, slot.first, slot.count, slot.record);
    }
  }

  // False when blocks waited for longer than their packed values may take
  // memory: then the whole verification needs a pass of its own.
  bool kept_up() const { return kept_up_; }
  uLong released_crc() const { return released_crc_; }
  int64_t waited_blocks() const { return waited_blocks_; }

 private:
  static constexpr int kSlots = 3;  // the block being coded and the two before it
  // Packed values the waiting blocks may hold at most (4 bytes each).
  static constexpr std::size_t kMostWaitingValues = std::size_t{1} << 20;

  struct Slot {
    coding::SplitRecord record;
    std::vector<int32_t> values;
    int32_t first = 0;
    int32_t count = 0;
    uint32_t range = 0;  // the encoder's range before the block
  };

  // A block whose bytes had not settled when its check was due.
  struct Waiting {
    int32_t first;
    int32_t count;
    uint32_t range;    // the encoder's range before the block
    uint64_t renorms;  // stream bytes its decoding reads
    std::size_t packed_begin;
    std::size_t packed_end;
  };

  // Whether the renorms bytes after the decoder's position have settled;
  // starts or extends the decoder to what has.
  bool ready_to_check(uint64_t renorms) {
    if (!kept_up_) return false;
    if (blocks_left_ == 0) {
      kept_up_ = false;
      return false;
    }
    if (blocks_left_ > 0) --blocks_left_;
    coding::flush_encoder_window(encoder_);
    const uint64_t settled = coding::settled_bytes(stream_);
    const uint64_t needed = (started_ ? coding::decoder_position(decoder_) : 4) + renorms;
    if (needed > settled) return false;
    start_or_extend(settled);
    return true;
  }

  void start_or_extend(uint64_t stream_size) {
    if (!started_) coding::start_decoder(decoder_, stream_, stream_size, n_);
    started_ = true;
    coding::extend_decoder(decoder_, stream_size);
    decoder_.end = encoder_.coded_end != 0 ? encoder_.coded_end : n_;
  }

  // Keeps a block for decoding once its bytes settle: a zero is packed with
  // the length of its run, other values are kept as they are.
  void wait(const Slot& slot) {
    if (!kept_up_) return;
    const std::size_t begin = packed_.size();
    for (int32_t k = 0; k < slot.count;) {
      const int32_t value = slot.values[static_cast<std::size_t>(k)];
      int32_t run = 1;
      if (value == 0) {
        while (k + run < slot.count && slot.values[static_cast<std::size_t>(k + run)] == 0) ++run;
        packed_.push_back(0);
        packed_.push_back(run);
      } else {
        packed_.push_back(value);
      }
      k += run;
    }
    ++waited_blocks_;
    waiting_.push_back(Waiting{slot.first, slot.count, slot.range, slot.record.renorms[c_], begin,
                               packed_.size()});
    if (packed_.size() > kMostWaitingValues) kept_up_ = false;
  }

  // Decodes the waiting blocks, oldest first, as far as their bytes have
  // settled (all of them once the stream is finished).
  void decode_waiting(const coding::SplitTable& table, bool finished) {
    while (!waiting_.empty() && kept_up_) {
      const Waiting& block = waiting_.front();
      if (finished) {
        start_or_extend(stream_.size());
      } else if (!ready_to_check(block.renorms)) {
        return;
      }
      unpacked_.clear();
      for (std::size_t i = block.packed_begin; i < block.packed_end; ++i) {
        if (packed_[i] == 0) {
          unpacked_.insert(unpacked_.end(), static_cast<std::size_t>(packed_[++i]), 0);
        } else {
          unpacked_.push_back(packed_[i]);
        }
      }
      // A check with the recorded splits does not follow the range; while
      // every value so far matched, it is the encoder's.
      decoder_.range = block.range;
      coding::refresh_decoder_window(decoder_);
      coding::ChannelDecoder idle;
      coding::ChannelDecoder* decoders[2] = {c_ == 0 ? &decoder_ : &idle,
                                             c_ == 1 ? &decoder_ : &idle};
      const int32_t* values[2] = {unpacked_.data(), unpacked_.data()};
      coding::decode_block_pair(table, decoders, values, block.first, block.count);
      release_read_pages();
      waiting_.pop_front();
      if (waiting_.empty()) packed_.clear();
    }
  }

  // The bytes before the decoder's window are read no more: their pages go
  // back to the stream for the bytes still to come.
  void release_read_pages() {
    stream_.release_below(decoder_.window_start, [this](const uint8_t* page, uint64_t length) {
      if (checksums_) released_crc_ = crc32_z(released_crc_, page, length);
    });
  }

  int c_;
  coding::ChannelEncoder& encoder_;
  coding::ChannelDecoder& decoder_;
  coding::PagedBytes& stream_;
  int32_t n_;
  bool checksums_;
  int32_t blocks_left_;        // blocks to check before giving up; negative: no limit
  ChannelTimeline* timeline_;  // nullptr: no timeline
  Slot slots_[kSlots];
  int64_t blocks_ = 0;
  bool started_ = false;
  bool kept_up_ = true;
  std::deque<Waiting> waiting_;
  std::vector<int32_t> packed_;    // the waiting blocks' values, packed
  std::vector<int32_t> unpacked_;  // one waiting block's values, for its decoding
  int64_t waited_blocks_ = 0;
  uLong released_crc_ = crc32_z(0, Z_NULL, 0);
};

// Codes channel c alone and checks it behind, on the calling thread.
// digest, when given, takes every block's frames in order.
Failure code_channel(const Recording& recording, PassBuffers& buffers,
                     const coding::SplitTable& table, const double* coefficients, int c,
                     PassShare share, Fingerprint fingerprint, ChannelCoder& coder,
                     FrameDigest* digest) {
  Pass pass(recording, buffers, share);
  while (pass.next()) {
    if (digest != nullptr) digest->add(pass.frames(), pass.count());
    pass.predict_channel(c, coefficients);
    if (!pass.values_fit(c)) return pass.changed_since_counted();
    for (int32_t start = 0; start < pass.count(); start += kCheckFrames) {
      const int32_t count = std::min(kCheckFrames, pass.count() - start);
      coder.code(table, pass.raw(c) + start, pass.values(c) + start,
                 static_cast<int32_t>(pass.first() + start), count);
    }
  }
  const Failure failure = pass.finish(fingerprint);
  if (!failure.failed()) coder.finish(table);
  return failure;
}

// Codes both channels on the calling thread, each with its check behind.
Failure code_both_channels(const Recording& recording, PassBuffers& buffers,
                           const coding::SplitTable& table, const double* const coefficients[2],
                           PassShare share, Fingerprint fingerprint, ChannelCoder* coders[2],
                           FrameDigest* digest) {
  Pass pass(recording, buffers, share);
  while (pass.next()) {
    if (digest != nullptr) digest->add(pass.frames(), pass.count());
    pass.predict(coefficients[0], coefficients[1]);
    if (!pass.values_fit(0) || !pass.values_fit(1)) return pass.changed_since_counted();
    for (int32_t start = 0; start < pass.count(); start += kCheckFrames) {
      const int32_t count = std::min(kCheckFrames, pass.count() - start);
      for (int c = 0; c < 2; ++c) {
        coders[c]->code(table, pass.raw(c) + start, pass.values(c) + start,
                        static_cast<int32_t>(pass.first() + start), count);
      }
    }
  }
  const Failure failure = pass.finish(fingerprint);
  if (!failure.failed()) {
    for (int c = 0; c < 2; ++c) coders[c]->finish(table);
  }
  return failure;
}

}  // namespace

Failure code_and_check(const Recording& recording, const MeasureOptions& options,
                       std::vector<PassBuffers>& buffers, const coding::SplitTable& table,
                       const double* const coefficients[2], const uLong residual_crc[2],
                       bool threaded_coding, Fingerprint fingerprint, FrameDigest* digest,
                       MeasureReport& report) {
  const int32_t n = recording.frames;
  // Code each channel and verify it right behind, a block coded and the one
  // two before checked in one loop: both channels on the calling thread, or
  // one thread per channel.
  const auto coders_state = std::make_unique<Coders>();
  Coders& coders = *coders_state;
  bool kept_up[2] = {true, true};
  int64_t waited[2] = {0, 0};
  uLong released_crc[2] = {crc32_z(0, Z_NULL, 0), crc32_z(0, Z_NULL, 0)};
  for (int c = 0; c < 2; ++c) coding::start_encoder(coders.encoders[c], coders.streams[c]);
  ChannelTimeline* timelines[2] = {nullptr, nullptr};
  if (options.segment_frames > 0) {
    for (int c = 0; c < 2; ++c) {
      start_timeline(report.timelines[c], n, options.segment_frames);
      timelines[c] = &report.timelines[c];
    }
  }
  if (threaded_coding && options.threads >= options.spread_threads) {
    std::vector<PassBuffers*> channel_buffers;
    for (std::size_t k = 0; k < buffers.size() && k < 4; ++k)
      channel_buffers.push_back(&buffers[k]);
    SpreadChannel results[2];
    const Failure failure = spread_code_and_check(recording, options, channel_buffers, report.model,
                                                  table, coefficients, fingerprint, timelines,
                                                  coders.streams, digest, results);
    if (failure.failed()) return failure;
    for (int c = 0; c < 2; ++c) {
      coders.encoders[c].coded_end = results[c].coded_end;
      coders.decoders[c].end = results[c].coded_end;
      coders.decoders[c].mismatch = results[c].mismatch;
      kept_up[c] = results[c].kept_up;
      released_crc[c] = results[c].released_crc;
      waited[c] = results[c].waited_blocks;
    }
  } else if (threaded_coding) {
    StretchRead reads[2];
    run_workers(2, [&](int c) {
      ChannelCoder coder(c, coders, n, options, timelines[c]);
      const PassShare share{c == 0 ? &options.progress : nullptr, 2.0, 3.0};
      reads[c].failure =
          code_channel(recording, buffers[static_cast<std::size_t>(c)], table, coefficients[c], c,
                       share, fingerprint, coder, c == 0 ? digest : nullptr);
      kept_up[c] = coder.kept_up();
      released_crc[c] = coder.released_crc();
      waited[c] = coder.waited_blocks();
    });
    for (int c = 0; c < 2; ++c) {
      if (reads[c].failure.failed()) return reads[c].failure;
    }
  } else {
    ChannelCoder lead_coder(0, coders, n, options, timelines[0]);
    ChannelCoder follow_coder(1, coders, n, options, timelines[1]);
    ChannelCoder* channel_coders[2] = {&lead_coder, &follow_coder};
    const Failure failure = code_both_channels(recording, buffers[0], table, coefficients,
                                               PassShare{&options.progress, 2.0, 3.0}, fingerprint,
                                               channel_coders, digest);
    if (failure.failed()) return failure;
    for (int c = 0; c < 2; ++c) {
      kept_up[c] = channel_coders[c]->kept_up();
      released_crc[c] = channel_coders[c]->released_crc();
      waited[c] = channel_coders[c]->waited_blocks();
    }
  }
  for (int c = 0; c < 2; ++c) {
    report.channels[c].coded_end = coders.encoders[c].coded_end;
    report.channels[c].stream_bytes = coders.streams[c].size();
    if (timelines[c] != nullptr) finish_timeline(*timelines[c]);
  }

  report.checked_behind = kept_up[0] && kept_up[1];
  report.waited_blocks = waited[0] + waited[1];
  if (!report.checked_behind) {
    // Blocks waited for their bytes longer than their values may take memory
    // (never seen: it needs a run of 0xFF bytes that silence does not make):
    // verify in a pass of its own, from the whole streams, coded once more
    // if pages were let go.
    if (coders.streams[0].kept_from() != 0 || coders.streams[1].kept_from() != 0) {
      const Failure failure =
          code_whole_streams(recording, buffers[0], table, coefficients, fingerprint, coders);
      if (failure.failed()) return failure;
    }
    coding::ChannelDecoder* decoders[2] = {&coders.decoders[0], &coders.decoders[1]};
    for (int c = 0; c < 2; ++c) {
      coding::start_decoder(coders.decoders[c], coders.streams[c], coders.streams[c].size(),
                            report.channels[c].coded_end);
    }
    Pass pass(recording, buffers[0], PassShare{nullptr, 0.0, 0.0});
    while (pass.next()) {
      pass.predict(coefficients[0], coefficients[1]);
      if (!pass.values_fit(0) || !pass.values_fit(1)) return pass.changed_since_counted();
      const int32_t* values[2] = {pass.values(0), pass.values(1)};
      coding::decode_block_pair(table, decoders, values, static_cast<int32_t>(pass.first()),
                                pass.count());
    }
    const Failure failure = pass.finish(fingerprint);
    if (failure.failed()) return failure;
  }
  for (int c = 0; c < 2; ++c) {
    ChannelReport& channel = report.channels[c];
    channel.verification = coding::finish_decoder(coders.decoders[c], n);
    if (options.checksums) {
      channel.residual_crc32 = static_cast<uint32_t>(residual_crc[c]);
      // The bytes let go, then those still held.
      uLong crc = coders.streams[c].kept_from() != 0 ? released_crc[c] : crc32_z(0, Z_NULL, 0);
      coders.streams[c].for_each_piece(
          [&](const uint8_t* piece, uint64_t length) { crc = crc32_z(crc, piece, length); });
      channel.stream_crc32 = static_cast<uint32_t>(crc);
    }
  }
  return {};
}

}  // namespace measure
