// stereo_ratio.h - how well a stereo 16-bit recording compresses losslessly, measured exactly.
//
// The measure: a least-squares linear predictor is fitted over the whole
// recording for each channel (the lead channel from 12 past samples of both
// channels and a constant; the follow channel from the same inputs and the
// lead channel's current sample), the samples are replaced by prediction
// residuals, and each channel is range-coded with one static bit-position
// model counted over both. The ratio is a channel's coded size over its raw
// size (2 bytes per frame). Both coded streams are decoded again and every
// coded value is compared with the one that was coded.
//
// Every step is defined down to the order of floating-point operations, so a
// recording gives the same figures, to the bit, on every compiler and machine.
//
// Use:
//   stereo_ratio::Measurement m = stereo_ratio::measure_file("take1.flac");
//   if (!m.ok()) { report(m.error.message); return; }
//   double lead = m.result.lead.ratio, follow = m.result.follow.ratio;
//
// Every function is thread-safe and reentrant: the library keeps no mutable
// global or static state, and several recordings may be measured at once in
// several threads. Nothing is printed; problems come back as an Error.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#if defined(_WIN32)
#define STEREO_RATIO_API
#else
#define STEREO_RATIO_API __attribute__((visibility("default")))
#endif

// The binary interface (the layout of the structs below, the functions'
// signatures) changes only with the major version, which is also the shared
// library's SOVERSION: a program built against libstereo_ratio.so.2 runs with
// any 2.x. Version 2 added fields to Options, InputInfo, Result and Error.
#define STEREO_RATIO_VERSION_MAJOR 2
#define STEREO_RATIO_VERSION_MINOR 0
#define STEREO_RATIO_VERSION_PATCH 0

namespace stereo_ratio {

// The library's version, "MAJOR.MINOR.PATCH".
STEREO_RATIO_API const char* version();

// The CPUs this process may run on (its CPU affinity), at least 1: the
// threads a measurement takes when Options::threads is 0.
STEREO_RATIO_API int available_cpus();

enum class ErrorCode {
  kNone = 0,
  // The options are inconsistent (a channel index out of range, the same
  // channel twice, a null pointer).
  kInvalidArgument,
  // The recording cannot be measured: too short or too long, a sample format
  // that is not measured without conversion, or a value after prediction too
  // large for the coder.
  kInvalidInput,
  // The input cannot be opened or read, is not a regular file, is a damaged
  // audio file, or changed while it was being measured.
  kCannotRead,
  kOutOfMemory,
};

// "none", "invalid argument", "invalid input", "cannot read", "out of memory".
STEREO_RATIO_API const char* error_code_name(ErrorCode code);

struct Error {
  ErrorCode code = ErrorCode::kNone;
  // One line, without a trailing newline. It begins with the input's name
  // and a colon when the input has a name (a path, "-" for standard input).
  std::string message;
  // The errno of the system call that failed (ENOENT, EACCES, EMFILE, ...);
  // 0 when the problem is not a failed call.
  int system_error = 0;
};

// How the bytes of a file are taken.
enum class InputKind {
  // A file whose content an audio library recognises (WAV, W64, RF64, FLAC,
  // AIFF, CAF, ...) is decoded; any other file is read in the raw layout: a
  // header that is skipped (64000 bytes, or Options::raw_header_bytes), then
  // frames of two signed 16-bit little-endian values. A file that begins like
  // an audio file but cannot be decoded is refused, never read as raw.
  kAuto,
  // Always the raw layout, whatever the file begins with.
  kRaw,
};

struct Options {
  InputKind input = InputKind::kAuto;
  // The audio file's channels to measure, counted from 0: the follow channel
  // and the lead channel. -1 for both takes the file's first channel (left)
  // as follow and its second (right) as lead; a file that does not have
  // exactly two channels must then name them. Raw input has two channels.
  int follow_channel = -1;
  int lead_channel = -1;
  // Exchanges the follow and lead channels after they were picked.
  bool swap_channels = false;
  // Audio that is not 16-bit integer PCM is refused unless this is set; then
  // it is converted to 16 bits deterministically, without dither (the same
  // samples on every run and platform): integer samples rounded to the
  // nearest 16-bit value (halves up), float samples scaled by 32768 and
  // rounded the same way, both clipped to the 16-bit range.
  bool convert_to_16_bit = false;
  // Also compute the CRC-32 of each channel's values after prediction and of
  // each coded stream.
  bool checksums = false;
  // Threads one measurement may use; 0: as many as the process may run on.
  int threads = 0;
  // Called now and then from a measuring thread with the share of the work
  // done, 0 to 1. Must not throw.
  std::function<void(double)> progress;
  // The size of the header the raw layout skips, in bytes, 0 or more: 0 for
  // frames as a pipe gives them (sox -t raw, ffmpeg -f s16le).
  int64_t raw_header_bytes = 64000;
};

// What was measured.
struct InputInfo {
  std::string name;  // the path as given, "-" for standard input, "" for memory
  // The container's short name: "WAV" (WAVE_FORMAT_EXTENSIBLE included), "RF64", "W64",
  // "AIFF", "CAF", "FLAC", ..., or "raw" (the raw layout), "memory" (samples given in memory).
  std::string format;
  std::string encoding;     // "16-bit PCM", "24-bit PCM", "32-bit float", ...
  int32_t sample_rate = 0;  // 0 when the input does not say (raw, memory)
  int32_t bits = 16;        // bits per sample as stored (0 for a compressed encoding that has none)
  int32_t channels = 2;     // channels in the input
  int32_t follow_channel = 0;  // the input's channels measured as follow and lead, from 0
  int32_t lead_channel = 1;
  bool converted = false;  // the samples were converted to 16 bits
  // A longer description of the format: libsndfile's for an audio file ("WAV (Microsoft)",
  // "WAVEX (Microsoft)", "FLAC (Free Lossless Audio Codec)"), the layout for raw and memory input.
  std::string format_description;
  // The frame count the file's header gives; -1 when it gives none (raw and
  // memory input, a file written to a pipe). A FLAC file is decoded to the
  // end of its audio whatever its header says, so this is less than
  // Result::frames when the header understates the length.
  int64_t header_frames = -1;
};

struct ChannelResult {
  // stream_bytes * 0.5 / frames: the coded size over the raw size.
  double ratio = 0.0;
  uint64_t stream_bytes = 0;  // the coded stream, its 7 closing bytes included
  // The verification count: values compared before the first difference,
  // frames - 4 when every value matched (1 for 5 frames or fewer).
  int32_t verified = 0;
  // The first index whose decoded value differed from the coded one; 0 when
  // every coded value matched (the last three included).
  int32_t mismatch_index = 0;
  // Values coded in full: frames - 1, fewer when coding was cut short.
  int32_t coded_values = 0;
  // The index where coding had to stop because a value's code was far longer
  // than any the model was counted on; 0 when every value was coded.
  int32_t cut_index = 0;
  int32_t defect = 0;                // unknowns the least-squares solver left unsolved
  std::vector<double> coefficients;  // 25 (lead) or 26 (follow); NaN where unsolved
  uint32_t residual_crc32 = 0;       // with Options::checksums
  uint32_t stream_crc32 = 0;         // with Options::checksums
};

// One of the 24 bit positions of the model.
struct ModelEntry {
  int64_t visits = 0;
  int64_t stops = 0;
  float bit_probability = 0.0f;
};

struct Result {
  int32_t frames = 0;
  ChannelResult lead;
  ChannelResult follow;
  std::array<ModelEntry, 24> model{};
  bool checksums = false;  // whether the CRC-32 fields hold
  InputInfo input;
};

struct Measurement {
  Error error;  // code kNone when the recording was measured
  Result result;
  bool ok() const { return error.code == ErrorCode::kNone; }
};

// Measures frames given in memory, interleaved as in a file: frame i is
// frames[2i] (follow) and frames[2i + 1] (lead). Nothing is copied whole.
STEREO_RATIO_API Measurement measure_frames(const int16_t* frames, std::size_t frame_count,
                                            const Options& options = {});

// Measures two channel arrays of frame_count samples each.
STEREO_RATIO_API Measurement measure_channels(const int16_t* follow, const int16_t* lead,
                                              std::size_t frame_count, const Options& options = {});

// Measures the file at path (an audio file or a raw recording; see
// InputKind), or standard input when path is "-".
STEREO_RATIO_API Measurement measure_file(const std::string& path, const Options& options = {});

// Measures the bytes of a whole file held in memory, as measure_file would
// read them from disk; name is used in messages and InputInfo.
STEREO_RATIO_API Measurement measure_file_bytes(const void* bytes, std::size_t size,
                                                const std::string& name,
                                                const Options& options = {});

}  // namespace stereo_ratio
