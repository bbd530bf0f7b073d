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
#include <atomic>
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
// library's SOVERSION: a program built against libstereo_ratio.so.MAJOR runs
// with any MAJOR.x of the same MAJOR. Version 2 added fields to Options, InputInfo, Result and
// Error (Options::timeline and Result::timeline among them); version 3 added the whole-file levels
// to ChannelResult, the excerpt to Options (Options::skip, Options::until), InputInfo::frames and
// Result::first_frame, and the ladder of predictors (Options::explain, Result::explanation).
//
// The version is written here alone: the build takes the project's version
// from these lines (and with it the SOVERSION, the CMake and pkg-config
// packages' versions and the Debian package's), setup.py the Python
// package's, and version() returns it.
#define STEREO_RATIO_VERSION_MAJOR 3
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
  // The measurement was stopped through Options::stop before it ended.
  kCancelled,
};

// "none", "invalid argument", "invalid input", "cannot read", "out of memory",
// "cancelled".
STEREO_RATIO_API const char* error_code_name(ErrorCode code);

// What the caller may change to get past a problem: the option a message
// suggests, which each front end names in its own terms (see Terms).
enum class Remedy {
  kNone = 0,
  kConvert,   // convert the samples to 16 bits: Options::convert_to_16_bit
  kRaw,       // read the file in the raw layout: Options::input = InputKind::kRaw
  kChannels,  // name the two channels to measure: Options::follow_channel, lead_channel
};

struct Error {
  ErrorCode code = ErrorCode::kNone;
  // One line, without a trailing newline. It begins with the input's name
  // and a colon when the input has a name (a path, "-" for standard input).
  // Options and channel numbers are named as this API names them
  // (Options::convert_to_16_bit, channels counted from 0); error_message()
  // words it for another front end.
  std::string message;
  // The errno of the system call that failed (ENOENT, EACCES, EMFILE, EIO,
  // ...), or EISDIR for a directory; 0 when the problem is not a failed
  // call (a damaged audio file, a file that changed while it was measured).
  int system_error = 0;
  // The option that would get past the problem, if one would.
  Remedy remedy = Remedy::kNone;
  // The input's name as message begins with it; "" for memory.
  std::string input_name;
  // The message after the name, with the front end's words left open:
  // "{convert}", "{raw}" and "{channels}" for the options, "{channel:K}" for
  // the channel counted from 0 as K, "{{" for a brace. error_message() fills
  // them in.
  std::string wording;
};

// How a front end names the options a message may suggest, and where it
// starts counting channels. The defaults are this API's own terms.
struct Terms {
  const char* convert = "Options::convert_to_16_bit";
  const char* raw = "Options::input = InputKind::kRaw";
  const char* channels = "Options::follow_channel and Options::lead_channel";
  int first_channel = 0;
};

// The error's message worded in the given terms: the input's name and a
// colon first when it has one, as Error::message. With the default terms it
// equals Error::message.
STEREO_RATIO_API std::string error_message(const Error& error, const Terms& terms);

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

// A place in a recording, for Options::skip and Options::until: a frame
// count or a time, counted from the recording's start, from its end, or
// (until only) from the place skip gives. parse_place reads the tool's
// spellings of it.
struct Place {
  enum class From {
    kStart,
    kEnd,
    kSkip,  // Options::until only: after the frames skip leaves out
  };
  From from = From::kStart;
  // A frame count, 0 or more; or, when seconds_scale is above 0, a time of
  // value / seconds_scale seconds, turned into frames at the input's sample
  // rate (Options::default_sample_rate for input that gives none) and rounded
  // to the nearest frame, a half up.
  int64_t value = 0;
  int64_t seconds_scale = 0;
};

// Reads a place as the tool spells it: a frame count ("44100"), or a time
// in seconds ("90s", "90.5s") or minutes and seconds ("1:30.5", "1:02:03"),
// counted from the start; a leading '-' counts from the end ("-10s": ten
// seconds before the end), a leading '+' (for until) from the skip. Returns
// false, leaving place as it was, for anything else.
STEREO_RATIO_API bool parse_place(const std::string& text, Place& place);

// A real coder set beside the scheme (Options::reference).
enum class ReferenceCoder {
  kNone = 0,
  kFlac,     // libFLAC: the frames of `flac -LEVEL` on the same samples
  kWavpack,  // libwavpack: the blocks of `wavpack -MODE` on the same samples
};

// Whether this library was built with the reference coders (libFLAC and
// libwavpack).
STEREO_RATIO_API bool reference_available();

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
  // rounded the same way, both clipped to the 16-bit range. A float sample
  // that is NaN or an infinity has no such value: the input is refused
  // (kInvalidInput), naming the first by frame and channel.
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
  // When set, read while the measurement runs (at every block of every pass,
  // while standard input is read, while a file's bytes are copied and while
  // a compressed file is decoded):
  // once it holds true, the measurement stops within about a tenth of a
  // second, frees what it took and returns ErrorCode::kCancelled. The flag
  // must outlive the call and may be set from any thread or a signal handler.
  const std::atomic<bool>* stop = nullptr;
  // Also cut the recording into segments and give each channel's figures
  // segment by segment, in Result::timeline. The whole-file figures are the
  // same with it as without.
  bool timeline = false;
  // Frames per segment of the timeline, 1 or more; 0: one second at the
  // sample rate (the input's, or default_sample_rate), but at least 1000
  // frames, so that a rate of a few hertz keeps the timeline's size bounded.
  int32_t segment_frames = 0;
  // The sample rate taken for input that does not give one (the raw layout,
  // samples in memory): it times the timeline and the places skip and until
  // give as times. 0: 44100. Audio files give their own, which is used
  // instead.
  int32_t default_sample_rate = 0;
  // An excerpt: the frames from skip up to (not including) until are
  // measured as a recording of their own (the predictor is fitted to them,
  // the model counted on them). By default the whole recording. An excerpt
  // that does not fit the recording (it begins or ends past the recording's
  // end or before its start, ends before it begins, or holds fewer than 2
  // frames) is refused with ErrorCode::kInvalidInput.
  Place skip;
  Place until{Place::From::kEnd, 0, 0};
  // Also measure what each stage of the scheme buys (Result::explanation):
  // the ladder of predictors from the raw values up, on the same recording.
  // With the timeline, also the predictor fitted anew for each segment and
  // the figures segment by segment. The other figures are the same with it
  // as without.
  bool explain = false;
  // Also code the same frames (an excerpt's, when one is measured) with a real
  // coder, in the process, on a thread of its own beside the measurement:
  // Result::reference. Its figures depend on the coder library's version and
  // build, which the result names: a reference set beside the scheme's, not
  // part of the promise that every figure has the same bits everywhere.
  // reference_available() says whether this library has the coders; without
  // them a measurement that asks for one is refused (kInvalidArgument).
  ReferenceCoder reference = ReferenceCoder::kNone;
  // The coder's setting, as its program's option names it: FLAC's level, "0"
  // to "8"; WavPack's mode, "f", "normal", "h" or "hh". "": the default, "8"
  // or "hh". Anything else is refused (kInvalidArgument).
  std::string reference_setting;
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
  // The frames the input holds: Result::frames, or more when an excerpt
  // was measured.
  int32_t frames = 0;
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
  // The raw samples' levels over every measured frame, in dBFS as the
  // timeline's (see ChannelTimeline): the RMS, the largest magnitude, and the
  // samples at the 16-bit limits, -32768 or 32767. -infinity for digital
  // silence. They cover every frame even when coding was cut short.
  double rms_dbfs = 0.0;
  double peak_dbfs = 0.0;
  int32_t clipped = 0;
};

// One of the 24 bit positions of the model.
struct ModelEntry {
  int64_t visits = 0;
  int64_t stops = 0;
  float bit_probability = 0.0f;
};

// One channel's timeline: element i of each array is segment i. A channel
// whose coding was cut short ends with the segment holding the cut index,
// which covers the frames up to that index and its bytes so far.
//
// Levels are in dBFS, relative to full scale 32768: 20 log10(level / 32768),
// so a sample at -32768 peaks at 0 dBFS, a full-scale square wave has an RMS
// of 0 dBFS and a full-scale sine one of -3.01 dBFS. The RMS is
// 10 log10(sum of squares / (frames * 2^30)), with the sums of squares exact
// integers; the logarithms are computed by the library from IEEE operations
// alone, so every figure has the same bits on every platform. Digital
// silence is -infinity; a figure with nothing to go by is NaN.
struct ChannelTimeline {
  // Body bytes of the coded stream that the segment's values produced: one
  // per renormalisation step of their symbols. The segments' bytes plus the
  // 7 closing bytes are the channel's stream_bytes, exactly. Signed, so that
  // sums of them stay integers in numpy.
  std::vector<int64_t> stream_bytes;
  // Values coded in full in the segment (index 0 is never coded).
  std::vector<int32_t> coded_values;
  // 8 * stream_bytes / coded_values; NaN when the segment coded no value.
  std::vector<double> bits_per_value;
  // The raw samples' RMS and largest magnitude, in dBFS.
  std::vector<double> rms_dbfs;
  std::vector<double> peak_dbfs;
  // Raw samples at the 16-bit limits, -32768 or 32767.
  std::vector<int32_t> clipped;
  // The RMS of the values after prediction (the residuals; raw samples below
  // index 31) over the same frames, in dBFS.
  std::vector<double> residual_rms_dbfs;
  // rms_dbfs - residual_rms_dbfs: how far prediction lowered the level; +inf
  // where only the residuals are silent, -inf or NaN where the samples are.
  std::vector<double> prediction_gain_db;
};

// The recording cut into segments of segment_frames (the last may be
// shorter), each channel's figures segment by segment.
struct Timeline {
  int32_t segment_frames = 0;  // 0 when no timeline was asked for
  int32_t sample_rate = 0;     // the rate the segments are timed by
  // Each segment's first frame, counted from the input's start (an
  // excerpt's segments begin at Result::first_frame).
  std::vector<int32_t> first_frame;
  ChannelTimeline lead;
  ChannelTimeline follow;
};

// The ladder's rungs, each one stage more of the scheme than the one before.
// Every rung is measured on the same recording as the scheme is: one static
// bit-position model counted over indices 22 .. n-2 of both channels, the cost
// taken over each channel's coded values (indices 1 .. n-1); only the
// predictor differs, up to R4. A rung that leaves regressor elements out
// solves the measured least-squares systems' rows and columns it keeps with
// the same solver and gives the others coefficient 0. R5 keeps R4's
// predictor and changes the model.
enum class Rung {
  kValues = 0,     // R0, values as they are: every coefficient 0
  kOwnHistory,     // R1: each channel from its own last 12 samples and the constant
  kBothHistories,  // R2: from both channels' last 12 samples and the constant
  kMeasured,       // R3, as measured: the follow channel also sees the current lead sample
  // R4: the measured regressors fitted anew for each timeline segment, from
  // the training rows inside it; an unsolved coefficient counts as 0 here.
  // Its cost includes its coefficients: 64 bits for each one a segment's
  // solve left solved (not NaN before it was counted as 0), charged to that
  // segment and channel, since a coder that refits must send the doubles the
  // residuals were formed with. With Options::timeline only.
  kPerSegment,
  // R5: R4's values (and coefficients' bits) under a model that adapts
  // while it codes, each channel's own, nothing sent: for the channel's coded
  // values in index order, the stop probability at position j is p = (s_j +
  // 0.5) / (v_j + 1.0), v_j and s_j the visits and stops at j among the
  // channel's values coded before; a stop costs -log2(p) bits, a bit symbol
  // -log2((1 - p) / 2), and the symbol is counted after it is costed. A
  // value's cost is its symbols' costs added in order, a segment's its
  // values' costs added in index order (from 0), the channel's the segments'
  // added in order, then the coefficients' bits; the logarithm is the
  // library's own. A channel with a value whose code needs more than the 24
  // positions has no R5 figures; the other channel's, whose model is its own,
  // stand. With Options::timeline only.
  kAdaptive,
};
inline constexpr int kRungCount = 6;

// "R0" .. "R5".
STEREO_RATIO_API const char* rung_name(Rung rung);
// What the rung predicts from: "values as they are", "own history", "both
// histories", "as measured", "refitted per segment", "adaptive model".
STEREO_RATIO_API const char* rung_title(Rung rung);

// One rung of one channel's ladder.
struct RungFigures {
  // The ideal cost of the channel's coded values under the rung's own static
  // model: for each model position j in turn, (visits - stops) bit symbols at
  // -log2(bit_probability) bits and stops stop symbols at -log2(1 - 2
  // bit_probability), in bits per coded value, and as a ratio in the printed
  // ratio's terms (the ideal bytes over 2 bytes per frame). R4 and R5 add
  // coefficient_bits (R5's cost is its adaptive model's). NaN when the rung
  // was not measured (R4 and R5 without the timeline) or a value of either
  // channel does not fit the model (R5: of this channel).
  double ideal_bits_per_value = 0.0;
  double ideal_ratio = 0.0;
  // Coefficients the solver left unsolved (R4, R5: summed over the
  // segments). For R1 .. R3 an unsolved coefficient makes every prediction
  // of the channel 0, so that the rung's cost is that of the raw samples,
  // not of what its inputs carry; R4 and R5 count it as 0 instead.
  int32_t unsolved = 0;
  // The first coded index of this channel whose value's code needs more than
  // the model's 24 positions; 0 when every value of this channel fits. Such a
  // value in either channel leaves the rung without figures in both (their one
  // model is counted over both channels' values): a channel whose figures are
  // NaN with this 0 owes that to the other channel's index. R5's is R4's.
  int32_t out_of_range_index = 0;
  // The bits of ideal_bits_per_value's total that pay for coefficients: 64
  // for each coefficient a segment's refit solved, over every segment (R4,
  // R5); 0 for R0 .. R3, whose coefficients are sent once for the file.
  double coefficient_bits = 0.0;
};

struct ChannelExplanation {
  std::array<RungFigures, kRungCount> rungs{};  // by Rung
  // The measured scheme as coded: 8 * stream_bytes / coded_values.
  double coded_bits_per_value = 0.0;
  // The order-0 entropy of the channel's coded values (the measured
  // predictor's): -sum of p log2 p over the values' frequencies p.
  double entropy_bits_per_value = 0.0;
  // With the timeline, element i for segment i: each rung's ideal bits per
  // value of the segment's coded values under the rung's whole-file model
  // (R4: its own, with the segment's coefficient bits; R5: the segment's
  // share of the adaptive cost, with the same bits); NaN where the segment
  // codes none or the rung has no figures.
  std::array<std::vector<double>, kRungCount> segment_bits_per_value;
  // R4's residuals alone: R4's figures without its coefficient_bits. Not a
  // code length (a decoder could not form the residuals without the
  // coefficients), but what the refit's values cost under R4's model.
  RungFigures r4_residuals;
  std::vector<double> r4_residuals_segment_bits_per_value;
  // With the timeline, by segment: the coefficients R4's refit (and so R5)
  // left unsolved there, and the order-0 entropy of the segment's coded
  // values, from the segment's own value frequencies (-sum of (c / N)
  // log2(c / N) over the counts c of its N coded values, each quotient and
  // product rounded once, the terms added in ascending order of value),
  // under the measured predictor (R3) and under R4's refit. NaN where the
  // segment codes none; R4's also where the channel has no R5 figures.
  std::vector<int32_t> segment_unsolved;
  std::vector<double> segment_entropy_bits_per_value;
  std::vector<double> r4_segment_entropy_bits_per_value;
};

// A figure over both channels: T, the two channels' bits added (lead +
// follow), over the values the two count (2 (n - 1) for a rung and the
// entropy; as coded, the values coded), and as a ratio in the printed
// ratio's terms: T / 8 bytes over 4 bytes per frame, as a channel's ratio is
// its bytes over 2. NaN when either channel's figure is.
struct BothChannelsFigure {
  double bits_per_value = 0.0;
  double ratio = 0.0;
};

// The ladder over both channels: what each rung costs the recording, the
// real effect of each step. A channel's step is not what that channel gains
// alone when its predictor does not change (the lead channel's R2 to R3): it
// is its share of the one model that both channels count.
struct BothChannelsExplanation {
  std::array<BothChannelsFigure, kRungCount> rungs{};  // by Rung; T the channels' ideal bits
  BothChannelsFigure r4_residuals;
  // As coded: T = 8 * (both streams' bytes).
  BothChannelsFigure coded;
  // The entropy: T = each channel's entropy times its n - 1 values, added,
  // each as if coded under its own order-0 model.
  BothChannelsFigure entropy;
};

// What each stage of the scheme buys (Options::explain).
struct Explanation {
  bool explained = false;    // Options::explain was set
  bool per_segment = false;  // R4, R5 and the segment figures are there (with the timeline)
  ChannelExplanation lead;
  ChannelExplanation follow;
  // Per timeline segment, from the raw samples: Pearson's correlation of the
  // lead and follow samples (NaN where either channel is constant), and the
  // RMS of their difference, lead - follow, in dBFS (-infinity where the
  // channels are identical).
  std::vector<double> correlation;
  std::vector<double> side_rms_dbfs;
  BothChannelsExplanation both;
};

// What the reference coder made of the measured frames (Options::reference).
// Only its coded units count (FLAC's frames, WavPack's blocks less the
// sub-blocks that restore the original file's header): no stream header or
// metadata.
struct ReferenceResult {
  bool coded = false;   // Options::reference was set
  std::string coder;    // "flac", "wavpack"
  std::string setting;  // the level or mode it coded with: "8", "hh"
  std::string library;  // "libFLAC", "libwavpack"
  std::string version;  // the library's own version string: "1.4.2"
  std::string vendor;   // how the library names itself in full
  uint64_t bytes = 0;   // the coded units' bytes in all
  int64_t blocks = 0;   // the coded units: FLAC frames, WavPack blocks
  // 8 * bytes / (2 * frames): bits per value over both channels, one rounding.
  double bits_per_value = 0.0;
  // bytes / (4 * frames): the coded size over the raw size of both channels.
  double ratio = 0.0;
  // With the timeline, by segment: 8 * the segment's share of the bytes / (2 *
  // the segment's frames), each unit's bytes shared among the segments it
  // spans in proportion to its samples (8 * bytes * k / m, in double, unit
  // after unit). Not a code length of the segment's own: a unit coded across
  // a segment boundary is shared.
  std::vector<double> segment_bits_per_value;
};

struct Result {
  int32_t frames = 0;  // the frames measured
  // The input's frame the measured frames begin at: 0, or where the excerpt
  // (Options::skip) begins. Indices elsewhere in the result (verified,
  // mismatch_index, cut_index) count from it.
  int32_t first_frame = 0;
  ChannelResult lead;
  ChannelResult follow;
  std::array<ModelEntry, 24> model{};
  bool checksums = false;  // whether the CRC-32 fields hold
  InputInfo input;
  Timeline timeline;        // with Options::timeline; else segment_frames is 0 and the arrays empty
  Explanation explanation;  // with Options::explain; else explained is false
  ReferenceResult reference;  // with Options::reference; else coded is false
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

// How samples are held in the caller's memory, in the machine's byte order.
enum class SampleType {
  kInt16,    // 16-bit samples, measured as they are
  kInt32,    // 32-bit samples, full scale +-2^31, rounded to 16 bits as 32-bit PCM files are
  kFloat32,  // float samples, full scale +-1.0, scaled by 32768 and rounded as float files are
  kFloat64,  // the same for doubles
};

// Samples anywhere in the caller's memory: frame i's follow sample is at byte
// address follow + i * follow_stride, its lead sample at lead + i *
// lead_stride. A stride may be negative, and the samples need not be aligned.
// Interleaved int16 frames are {frames, frames + 1, 4, 4, kInt16}; two
// channel arrays {follow, lead, 2, 2, kInt16}.
struct SampleView {
  const void* follow = nullptr;
  const void* lead = nullptr;
  std::ptrdiff_t follow_stride = 0;
  std::ptrdiff_t lead_stride = 0;
  SampleType type = SampleType::kInt16;
};

// Measures frame_count frames of the view, read in place. Samples of any type
// but kInt16 are refused (kInvalidInput, Remedy::kConvert) unless
// options.convert_to_16_bit is set; then each is converted to 16 bits as it is
// read, rounded to the nearest value (halves up) and clipped, exactly as audio
// files of that sample format are: the same figures as such a file gives.
// A NaN or an infinity is refused, as in such a file.
STEREO_RATIO_API Measurement measure_samples(const SampleView& samples, std::size_t frame_count,
                                             const Options& options = {});

// Measures the file at path (an audio file or a raw recording; see
// InputKind), or standard input when path is "-".
STEREO_RATIO_API Measurement measure_file(const std::string& path, const Options& options = {});

// Measures the bytes of a whole file held in memory, as measure_file would
// read them from disk; name is used in messages and InputInfo. The bytes are
// copied first (they must not change while they are copied) and may change
// once the copy is made: the measurement reads its own.
STEREO_RATIO_API Measurement measure_file_bytes(const void* bytes, std::size_t size,
                                                const std::string& name,
                                                const Options& options = {});

}  // namespace stereo_ratio
