// wavpack_coder.cpp - a second reference coder: the measured frames coded by libwavpack in the
// process.
#include "lib/peer/wavpack_coder.h"

#include <wavpack/wavpack.h>

#include <cstdint>
#include <new>
#include <string>
#include <utility>

#include "lib/common/check.h"
#include "lib/peer/coder_state.h"

namespace peer {
namespace {

// A WavPack block: "wvpk", the size of what follows it (4 bytes), the
// version (2), two high bytes of the index and count (1 and 1), the total
// samples (4), the block's first sample (4), its samples (4), its flags (4)
// and its CRC (4), all little-endian; then sub-blocks, each an id byte (low 6
// bits its function, 0x80 a 3-byte size), its size in 16-bit words (1 or 3
// bytes) and its data.
constexpr std::size_t kBlockHeaderBytes = 32;

uint32_t le32(const uint8_t* bytes) {
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
         uint32_t{bytes[3]} << 24;
}

// Whether a sub-block holds the original file's header, trailer or extension.
bool restores_the_file(uint8_t id) {
  switch (id & ID_UNIQUE) {
    case ID_RIFF_HEADER:
    case ID_RIFF_TRAILER:
    case ID_ALT_HEADER:
    case ID_ALT_TRAILER:
    case ID_ALT_EXTENSION:
      return true;
    default:
      return false;
  }
}

// The bytes of a whole WavPack block that count and its samples; false for
// what is not one.
bool measure_block(const uint8_t* block, std::size_t size, uint32_t& counted, uint32_t& samples) {
  if (size < kBlockHeaderBytes || size > UINT32_MAX || block[0] != 'w' || block[1] != 'v' ||
      block[2] != 'p' || block[3] != 'k' || le32(block + 4) != size - 8) {
    return false;
  }
  samples = le32(block + 20);
  std::size_t not_counted = 0;
  std::size_t at = kBlockHeaderBytes;
  while (at < size) {
    const uint8_t id = block[at];
    const std::size_t header = (id & ID_LARGE) != 0 ? 4 : 2;
    if (size - at < header) return false;
    std::size_t words = block[at + 1];
    if (header == 4) words |= std::size_t{block[at + 2]} << 8 | std::size_t{block[at + 3]} << 16;
    const std::size_t length = header + 2 * words;
    if (size - at < length) return false;
    if (restores_the_file(id)) not_counted += length;
    at += length;
  }
  counted = static_cast<uint32_t>(size - not_counted);
  return true;
}

uint32_t mode_flags(WavpackMode mode) {
  switch (mode) {
    case WavpackMode::kFast:
      return CONFIG_FAST_FLAG;
    case WavpackMode::kNormal:
      return 0;
    case WavpackMode::kHigh:
      return CONFIG_HIGH_FLAG;
    case WavpackMode::kVeryHigh:
      return CONFIG_HIGH_FLAG | CONFIG_VERY_HIGH_FLAG;
  }
  common::check(false);
  return 0;
}

}  // namespace

const char* wavpack_mode_name(WavpackMode mode) {
  switch (mode) {
    case WavpackMode::kFast:
      return "f";
    case WavpackMode::kNormal:
      return "normal";
    case WavpackMode::kHigh:
      return "h";
    case WavpackMode::kVeryHigh:
      return "hh";
  }
  common::check(false);
  return "";
}

struct WavpackCoder::State : CoderState {
  WavpackSettings settings;
  WavpackContext* context = nullptr;  // owned

  ~State() {
    if (context != nullptr) {
      abandoned = true;
      WavpackCloseFile(context);
    }
  }

  // Why libwavpack refused a call.
  Failure library_failure(const char* what) const {
    if (write_failure.failed()) return write_failure;
    return input::invalid_input(input::literal(std::string("libwavpack failed to ") + what + ": " +
                                               WavpackGetErrorMessage(context)));
  }

  Failure code(const int32_t* samples, uint32_t frames) {
    // libwavpack copies the samples and leaves the buffer as it was.
    if (WavpackPackSamples(context, const_cast<int32_t*>(samples), frames)) return {};
    return library_failure("code the samples");
  }
};

namespace {

// Counts the blocks as libwavpack writes them, each whole, in one call.
int count_block(void* id, void* data, int32_t bcount) {
  auto& state = *static_cast<WavpackCoder::State*>(id);
  if (state.abandoned) return 0;
  const auto* block = static_cast<const uint8_t*>(data);
  const auto size = static_cast<std::size_t>(bcount < 0 ? 0 : bcount);
  uint32_t counted = 0;
  uint32_t samples = 0;
  if (!measure_block(block, size, counted, samples)) {
    state.write_failure = input::invalid_input("libwavpack wrote " + std::to_string(bcount) +
                                               " bytes that are not a WavPack block");
    return 0;
  }
  // A block of no samples (a trailer, say) codes none and counts nothing.
  if (samples != 0) {
    bool added = false;
    try {
      added = state.tally.add(counted, samples);
    } catch (const std::bad_alloc&) {
      state.write_failure = out_of_memory();
      return 0;
    }
    if (!added) {
      state.write_failure = input::invalid_input(
          "libwavpack wrote a block of " + std::to_string(samples) + " samples after " +
          std::to_string(state.tally.samples()) + " of " + std::to_string(state.settings.frames));
      return 0;
    }
  }
  if (state.sink != nullptr) state.sink(state.sink_context, block, size);
  return 1;
}

}  // namespace

void detail::Access::set_frame_sink(WavpackCoder& coder, FrameSink sink, void* context) {
  coder.state_->sink = sink;
  coder.state_->sink_context = context;
}

WavpackCoder::WavpackCoder() : state_(new State) {}
WavpackCoder::~WavpackCoder() = default;

Failure WavpackCoder::start(const WavpackSettings& settings) {
  State& state = *state_;
  common::check(!state.started);
  state.started = true;
  state.settings = settings;
  if (settings.sample_rate < 1) {
    return state.fail(input::invalid_argument("WavPack codes sample rates of 1 Hz and up, not " +
                                              std::to_string(settings.sample_rate) + " Hz"));
  }
  if (Failure sizes = FrameFeed::check_sizes(settings.frames, settings.segment_frames);
      sizes.failed()) {
    return state.fail(sizes);
  }
  try {
    state.context = WavpackOpenFileOutput(count_block, &state, nullptr);
    if (state.context == nullptr) return state.fail(out_of_memory());
    // What the wavpack program sets for a 16-bit stereo WAV file (front left
    // and right) and the mode's option, -r leaving out the file's header.
    char extension[] = "wav";
    WavpackSetFileInformation(state.context, extension, WP_FORMAT_WAV);
    WavpackConfig config{};
    config.bits_per_sample = 16;
    config.bytes_per_sample = 2;
    config.num_channels = 2;
    config.channel_mask = 0x3;
    config.sample_rate = settings.sample_rate;
    config.flags = static_cast<int>(mode_flags(settings.mode));
    if (!WavpackSetConfiguration64(state.context, &config, settings.frames, nullptr)) {
      return state.fail(input::invalid_argument(input::literal(
          std::string("libwavpack refused the stream: ") + WavpackGetErrorMessage(state.context))));
    }
    state.feed.start(settings.frames, settings.stop);
    state.tally.start(settings.frames, settings.segment_frames, FrameFeed::kBlockFrames);
    if (!WavpackPackInit(state.context)) return state.fail(state.library_failure("start"));
  } catch (const std::bad_alloc&) {
    return state.fail(out_of_memory());
  }
  return {};
}

Failure WavpackCoder::add_frames(const int16_t* interleaved, int64_t count) {
  return add_frames_to(*state_, interleaved, count);
}

Failure WavpackCoder::add_channels(const int32_t* follow, const int32_t* lead, int64_t count) {
  return add_channels_to(*state_, follow, lead, count);
}

Failure WavpackCoder::finish(Figures& figures) {
  State& state = *state_;
  common::check(state.started && !state.finished);
  state.finished = true;
  if (state.failure.failed()) return state.failure;
  if (Failure complete = state.feed.check_complete(); complete.failed()) {
    return state.fail(complete);
  }
  if (!WavpackFlushSamples(state.context)) {
    return state.fail(state.library_failure("code the last block"));
  }
  WavpackCloseFile(state.context);
  state.context = nullptr;
  if (state.tally.samples() != state.settings.frames) {
    return state.fail(input::invalid_input("libwavpack's blocks hold " +
                                           std::to_string(state.tally.samples()) + " samples of " +
                                           std::to_string(state.settings.frames)));
  }
  figures = Figures{};
  figures.library = "libwavpack";
  figures.version = WavpackGetLibraryVersionString();
  figures.vendor = "libwavpack " + figures.version;
  figures.setting = wavpack_mode_name(state.settings.mode);
  state.tally.finish(figures);
  return {};
}

Failure code_with_wavpack(const int16_t* interleaved, const WavpackSettings& settings,
                          Figures& figures) {
  return code_in_one_call<WavpackCoder>(interleaved, settings, figures);
}

Failure code_with_wavpack(const int32_t* follow, const int32_t* lead,
                          const WavpackSettings& settings, Figures& figures) {
  return code_in_one_call<WavpackCoder>(follow, lead, settings, figures);
}

}  // namespace peer
