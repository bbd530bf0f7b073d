// flac_coder.cpp - the reference coder: the measured frames coded by libFLAC in the process.
#include "lib/peer/flac_coder.h"

#include <FLAC/format.h>
#include <FLAC/stream_encoder.h>

#include <cstdint>
#include <new>
#include <string>
#include <utility>

#include "lib/common/check.h"
#include "lib/peer/coder_state.h"

namespace peer {

// Codes 16-bit stereo frames with libFLAC in memory and keeps only the size and sample count of
// each FLAC frame. start sets up the encoder, the feed and the tally; added samples go to the
// encoder in blocks, and libFLAC calls count_frame back with whatever it has coded. finish flushes
// the rest and turns the tally into figures. This state is shared by both sides: the callback
// reaches it through a raw pointer and leaves its reason in write_failure, since it can only
// return a status to libFLAC.
struct FlacCoder::State : CoderState {
  FlacSettings settings;
  FLAC__StreamEncoder* encoder = nullptr;  // owned
  uint32_t frames_written = 0;             // FLAC frames counted so far

  ~State() {
    if (encoder != nullptr) {
      // Set before the delete, because deleting an encoder also finishes its stream, which may
      // call count_frame again; the flag makes that call return before it touches the tally or the
      // sink.
      abandoned = true;
      FLAC__stream_encoder_delete(encoder);
    }
  }

  // Why libFLAC refused a call.
  Failure encoder_failure() const {
    // The callback's own reason comes first: after a refused write, the encoder's state says only
    // that writing failed.
    if (write_failure.failed()) return write_failure;
    const FLAC__StreamEncoderState encoder_state = FLAC__stream_encoder_get_state(encoder);
    if (encoder_state == FLAC__STREAM_ENCODER_MEMORY_ALLOCATION_ERROR) return out_of_memory();
    return input::invalid_input(input::literal(std::string("libFLAC failed: ") +
                                               FLAC__StreamEncoderStateString[encoder_state]));
  }

  // A block of frames to libFLAC.
  Failure code(const int32_t* samples, uint32_t frames) {
    // frames counts samples per channel, so the buffer holds twice as many values. libFLAC buffers
    // them, so one call may lead to no frame or to several.
    if (FLAC__stream_encoder_process_interleaved(encoder, samples, frames)) return {};
    return encoder_failure();
  }
};

namespace {

// Counts the frames as libFLAC writes them. The "fLaC" marker and the
// metadata blocks come with samples 0 and are not counted; each frame comes
// whole, in one call, numbered from 0.
FLAC__StreamEncoderWriteStatus count_frame(const FLAC__StreamEncoder* /*encoder*/,
                                           const FLAC__byte buffer[], size_t bytes,
                                           uint32_t samples, uint32_t current_frame,
                                           void* client_data) {
  auto& state = *static_cast<FlacCoder::State*>(client_data);
  if (state.abandoned) return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
  if (samples == 0) return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
  bool added = false;
  // Frames must come without gap or repeat: with 0 and 1 counted, frames_written is 2 and only
  // frame 2 is taken. The size test keeps the cast to 32 bits below from cutting bytes short.
  if (current_frame == state.frames_written && bytes <= UINT32_MAX) {
    // Caught here because an exception must not unwind through libFLAC's C code.
    try {
      added = state.tally.add(static_cast<uint32_t>(bytes), samples);
    } catch (const std::bad_alloc&) {
      state.write_failure = out_of_memory();
      return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    }
  }
  if (!added) {
    state.write_failure = input::invalid_input(
        "libFLAC wrote its frame " + std::to_string(current_frame) + " (" + std::to_string(bytes) +
        " bytes, " + std::to_string(samples) + " samples) where frame " +
        std::to_string(state.frames_written) + " was due");
    return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
  }
  // Reached only once the tally has taken the frame, so the sink sees exactly the frames that were
  // counted.
  ++state.frames_written;
  if (state.sink != nullptr) state.sink(state.sink_context, buffer, bytes);
  return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

}  // namespace

void detail::Access::set_frame_sink(FlacCoder& coder, FrameSink sink, void* context) {
  coder.state_->sink = sink;
  coder.state_->sink_context = context;
}

FlacCoder::FlacCoder() : state_(new State) {}
// Defined here, where State is complete; the header only declares it, and unique_ptr needs the
// full type to delete it.
FlacCoder::~FlacCoder() = default;

Failure FlacCoder::start(const FlacSettings& settings) {
  State& state = *state_;
  common::check(!state.started);
  // Set before the settings are checked, so a coder whose start failed cannot be started again.
  state.started = true;
  // The copy holds the stop pointer, not the flag, so the caller's flag must outlive the coding.
  state.settings = settings;
  if (settings.level < kMinFlacLevel || settings.level > kMaxFlacLevel) {
    return state.fail(input::invalid_argument("FLAC's compression levels are 0 to 8, not " +
                                              std::to_string(settings.level)));
  }
  // The lower bound is tested first: a negative rate never reaches the unsigned cast.
  if (settings.sample_rate < 1 ||
      static_cast<uint32_t>(settings.sample_rate) > FLAC__MAX_SAMPLE_RATE) {
    return state.fail(input::invalid_argument("FLAC codes sample rates of 1 to " +
                                              std::to_string(FLAC__MAX_SAMPLE_RATE) + " Hz, not " +
                                              std::to_string(settings.sample_rate) + " Hz"));
  }
  if (Failure sizes = FrameFeed::check_sizes(settings.frames, settings.segment_frames);
      sizes.failed()) {
    return state.fail(sizes);
  }
  try {
    // Stored in the state at once, so that ~State frees the encoder on every early return below.
    state.encoder = FLAC__stream_encoder_new();
    if (state.encoder == nullptr) return state.fail(out_of_memory());
    FLAC__StreamEncoder* encoder = state.encoder;
    const auto rate = static_cast<uint32_t>(settings.sample_rate);
    // What the flac program sets for a 16-bit stereo WAV file and the level;
    // the estimate reaches only STREAMINFO. A rate outside FLAC's streamable
    // subset (above 65535 Hz and not a multiple of 10) is coded as
    // `flac --lax` codes it, whose frames are otherwise the same.
    bool accepted = FLAC__stream_encoder_set_channels(encoder, 2) &&
                    FLAC__stream_encoder_set_bits_per_sample(encoder, 16) &&
                    FLAC__stream_encoder_set_sample_rate(encoder, rate) &&
                    FLAC__stream_encoder_set_compression_level(
                        encoder, static_cast<uint32_t>(settings.level)) &&
                    FLAC__stream_encoder_set_total_samples_estimate(
                        encoder, static_cast<FLAC__uint64>(settings.frames));
    // 96000 Hz is a multiple of 10 and stays in the subset; 88201 Hz is not, and init would refuse
    // it with the subset still on.
    if (accepted && !FLAC__format_sample_rate_is_subset(rate)) {
      accepted = FLAC__stream_encoder_set_streamable_subset(encoder, false);
    }
    common::check(accepted);  // each refuses only an encoder already started
    state.feed.start(settings.frames, settings.stop);
    // Init already calls count_frame with the marker and metadata, so the state must be usable by
    // now. It lives on the heap, so the pointer stays valid for the encoder's life. With no seek
    // callback, libFLAC cannot go back to rewrite STREAMINFO at the end.
    const FLAC__StreamEncoderInitStatus status =
        FLAC__stream_encoder_init_stream(encoder, count_frame, nullptr, nullptr, nullptr, &state);
    if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
      // This status only points to the encoder's state, where the cause is; the other statuses
      // name the cause themselves.
      if (status == FLAC__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR) {
        return state.fail(state.encoder_failure());
      }
      return state.fail(
          input::invalid_argument(input::literal(std::string("libFLAC refused the stream: ") +
                                                 FLAC__StreamEncoderInitStatusString[status])));
    }
    // The level's block size is known once the encoder is set up.
    const int64_t block_size = FLAC__stream_encoder_get_blocksize(encoder);
    common::check(block_size >= 16);
    // Starting the tally after init is soon enough: what init writes has samples 0, and
    // count_frame returns before using the tally.
    state.tally.start(settings.frames, settings.segment_frames, block_size);
  } catch (const std::bad_alloc&) {
    return state.fail(out_of_memory());
  }
  return {};
}

Failure FlacCoder::add_frames(const int16_t* interleaved, int64_t count) {
  return add_frames_to(*state_, interleaved, count);
}

Failure FlacCoder::add_channels(const int32_t* follow, const int32_t* lead, int64_t count) {
  return add_channels_to(*state_, follow, lead, count);
}

Failure FlacCoder::finish(Figures& figures) {
  State& state = *state_;
  common::check(state.started && !state.finished);
  state.finished = true;
  if (state.failure.failed()) return state.failure;
  // Checked before the flush, so a short recording is reported as the caller's error and its last
  // partial frame is not coded.
  if (Failure complete = state.feed.check_complete(); complete.failed()) {
    return state.fail(complete);
  }
  // Flushes the samples still buffered through count_frame, so the tally is complete only after
  // this. With blocks of 4096, 10000 samples end in a frame of 1808. A failure is read from the
  // encoder, so the delete has to come later.
  if (!FLAC__stream_encoder_finish(state.encoder)) return state.fail(state.encoder_failure());
  FLAC__stream_encoder_delete(state.encoder);
  // Cleared so that ~State does not delete the encoder a second time.
  state.encoder = nullptr;
  if (state.tally.samples() != state.settings.frames) {
    return state.fail(input::invalid_input("libFLAC's frames hold " +
                                           std::to_string(state.tally.samples()) + " samples of " +
                                           std::to_string(state.settings.frames)));
  }
  // Written only after every check has passed: on failure the caller's figures stay as they were,
  // and on success nothing old remains in them.
  figures = Figures{};
  figures.library = "libFLAC";
  figures.version = FLAC__VERSION_STRING;
  figures.vendor = FLAC__VENDOR_STRING;
  figures.setting = std::to_string(state.settings.level);
  state.tally.finish(figures);
  return {};
}

Failure code_with_flac(const int16_t* interleaved, const FlacSettings& settings, Figures& figures) {
  return code_in_one_call<FlacCoder>(interleaved, settings, figures);
}

Failure code_with_flac(const int32_t* follow, const int32_t* lead, const FlacSettings& settings,
                       Figures& figures) {
  return code_in_one_call<FlacCoder>(follow, lead, settings, figures);
}

}  // namespace peer
