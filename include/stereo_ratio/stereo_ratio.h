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
//   stereo_ratio::Measurement m =
//       stereo_ratio::measure_file("take1.flac", stereo_ratio::Options().set_checksums(true));
//   if (!m.ok()) { report(m.error().message()); return; }
//   double lead = m.result().lead().ratio(), follow = m.result().follow().ratio();
//
// Every function is thread-safe and reentrant: the library keeps no mutable
// global or static state, and several recordings may be measured at once in
// several threads. Nothing is printed; problems come back as an Error.
//
// Records and their fields. Every record a caller holds (Options, Measurement, Result, Error,
// ...) is a class whose one data member points to its fields, which only the library sees, so
// that a field added in a later 4.x is a few functions more, never a change to a layout the
// caller's program was compiled with. Records are values: a default one holds every field's
// default (and allocates nothing), a copy is a deep copy, a moved-from one holds the defaults
// again. Each field NAME has, with no exception:
//   NAME()          the value: a number, flag, enum or pointer by value; a string, list,
//                   record or callable by const reference
//   set_NAME(value) sets it and returns the record, so that calls chain:
//                   stereo_ratio::Options().set_checksums(true).set_threads(1)
//   mutable_NAME()  for a string, list, record or callable: a reference to change it in place,
//                   result.mutable_lead().set_ratio(0.5), result.mutable_timeline().set_...
// A field held for each rung of the ladder takes the rung first: NAME(rung),
// set_NAME(rung, value), mutable_NAME(rung); a rung outside Rung's values throws
// std::out_of_range. A reference a getter gives stays valid until the record is changed, moved
// or destroyed. Like a standard container, one record may be read from several threads at once,
// and changed by one thread at a time while no other reads it. Results are measured by the library,
// but may also be built and changed by the caller (a front end's tests, a record read back from
// elsewhere) with the same setters. Three small records stay plain structs, frozen for every 4.x:
// Place, SampleView and ModelEntry (each says why).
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

// The binary interface (the records' one-pointer layouts, the functions' signatures) changes
// only with the major version, which is also the shared library's SOVERSION and the inline
// namespace below (stereo_ratio::v4): a program built against libstereo_ratio.so.MAJOR runs with
// any MAJOR.x of the same MAJOR, and a program built against another major fails to link
// (its symbols are another namespace's) instead of reading a layout that is not there.
// Versions 2 and 3 changed the layouts of the structs of their day for every field they added
// (the timeline, the levels, the excerpt, the ladder); since version 4 a field is added as
// functions, so 4 is meant to be the last major for a long while: later fields, records and
// functions come in 4.x.
//
// The version is written here alone: the build takes the project's version
// from these lines (and with it the SOVERSION, the CMake and pkg-config
// packages' versions and the Debian package's), setup.py the Python
// package's, and version() returns it.
#define STEREO_RATIO_VERSION_MAJOR 4
#define STEREO_RATIO_VERSION_MINOR 0
#define STEREO_RATIO_VERSION_PATCH 0

namespace stereo_ratio {
inline namespace v4 {

// The library's version, "MAJOR.MINOR.PATCH".
STEREO_RATIO_API const char* version();

// The CPUs this process may run on (its CPU affinity), at least 1: the
// threads a measurement takes when Options::threads() is 0.
STEREO_RATIO_API int available_cpus();

// ---------------------------------------------------------------------------------------------
// Problems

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
  // The measurement was stopped through Options::stop() before it ended.
  kCancelled,
};

// "none", "invalid argument", "invalid input", "cannot read", "out of memory",
// "cancelled".
STEREO_RATIO_API const char* error_code_name(ErrorCode code);

// What the caller may change to get past a problem: the option a message
// suggests, which each front end names in its own terms (see Terms).
enum class Remedy {
  kNone = 0,
  kConvert,   // convert the samples to 16 bits: Options::set_convert_to_16_bit
  kRaw,       // read the file in the raw layout: Options::set_input(InputKind::kRaw)
  kChannels,  // name the two channels to measure: Options::set_follow_channel, set_lead_channel
};

// Why a recording was not measured.
class STEREO_RATIO_API Error {
 public:
  Error() noexcept;  // code kNone, every text empty
  Error(const Error& other);
  Error(Error&& other) noexcept;
  Error& operator=(const Error& other);
  Error& operator=(Error&& other) noexcept;
  ~Error();

  // What kind of problem it is; kNone when there is none.
  ErrorCode code() const;
  Error& set_code(ErrorCode value);

  // One line, without a trailing newline. It begins with the input's name
  // and a colon when the input has a name (a path, "-" for standard input).
  // Options and channel numbers are named as this API names them
  // (Options::convert_to_16_bit, channels counted from 0); error_message()
  // words it for another front end.
  const std::string& message() const;
  Error& set_message(std::string value);
  std::string& mutable_message();

  // The errno of the system call that failed (ENOENT, EACCES, EMFILE, EIO,
  // ...), or EISDIR for a directory; 0 when the problem is not a failed
  // call (a damaged audio file, a file that changed while it was measured).
  int system_error() const;
  Error& set_system_error(int value);

  // The option that would get past the problem, if one would (default kNone).
  Remedy remedy() const;
  Error& set_remedy(Remedy value);

  // The input's name as message begins with it; "" for memory.
  const std::string& input_name() const;
  Error& set_input_name(std::string value);
  std::string& mutable_input_name();

  // The message after the name, with the front end's words left open:
  // "{convert}", "{raw}" and "{channels}" for the options, "{channel:K}" for
  // the channel counted from 0 as K, "{{" for a brace. error_message() fills
  // them in. "" for an error a caller made without one.
  const std::string& wording() const;
  Error& set_wording(std::string value);
  std::string& mutable_wording();

 private:
  struct Fields;
  Fields* fields_;
};

// How a front end names the options a message may suggest, and where it
// starts counting channels. The defaults are this API's own terms.
class STEREO_RATIO_API Terms {
 public:
  Terms() noexcept;  // this API's terms
  Terms(const Terms& other);
  Terms(Terms&& other) noexcept;
  Terms& operator=(const Terms& other);
  Terms& operator=(Terms&& other) noexcept;
  ~Terms();

  // For Remedy::kConvert. Default "Options::convert_to_16_bit".
  const std::string& convert() const;
  Terms& set_convert(std::string value);
  std::string& mutable_convert();

  // For Remedy::kRaw. Default "Options::set_input(InputKind::kRaw)".
  const std::string& raw() const;
  Terms& set_raw(std::string value);
  std::string& mutable_raw();

  // For Remedy::kChannels. Default "Options::follow_channel and Options::lead_channel".
  const std::string& channels() const;
  Terms& set_channels(std::string value);
  std::string& mutable_channels();

  // The number the front end gives the first channel. Default 0.
  int first_channel() const;
  Terms& set_first_channel(int value);

 private:
  struct Fields;
  Fields* fields_;
};

// The error's message worded in the given terms: the input's name and a
// colon first when it has one, as Error::message(). With the default terms it
// equals Error::message() (for an error the library made).
STEREO_RATIO_API std::string error_message(const Error& error, const Terms& terms);

// ---------------------------------------------------------------------------------------------
// What to measure, and how

// How the bytes of a file are taken.
enum class InputKind {
  // A file whose content an audio library recognises (WAV, W64, RF64, FLAC,
  // AIFF, CAF, ...) is decoded; any other file is read in the raw layout: a
  // header that is skipped (64000 bytes, or Options::raw_header_bytes()), then
  // frames of two signed 16-bit little-endian values. A file that begins like
  // an audio file but cannot be decoded is refused, never read as raw.
  kAuto,
  // Always the raw layout, whatever the file begins with.
  kRaw,
};

// A place in a recording, for Options::skip() and until(): a frame
// count or a time, counted from the recording's start, from its end, or
// (until only) from the place skip gives. parse_place reads the tool's
// spellings of it.
// Frozen: a plain struct for every 4.x (a place is a count in one unit from one origin; a new
// unit or origin would be a value of its own enum or a new record).
struct Place {
  enum class From {
    kStart,
    kEnd,
    kSkip,  // Options::until() only: after the frames skip leaves out
  };
  From from = From::kStart;
  // A frame count, 0 or more; or, when seconds_scale is above 0, a time of
  // value / seconds_scale seconds, turned into frames at the input's sample
  // rate (Options::default_sample_rate() for input that gives none) and
  // rounded to the nearest frame, a half up.
  int64_t value = 0;
  int64_t seconds_scale = 0;
};

// Reads a place as the tool spells it: a frame count ("44100"), or a time
// in seconds ("90s", "90.5s") or minutes and seconds ("1:30.5", "1:02:03"),
// counted from the start; a leading '-' counts from the end ("-10s": ten
// seconds before the end), a leading '+' (for until) from the skip.
//   IN  text   the spelling
//   OUT place  the place read; left as it was when false is returned
//   OUT        false for anything that is no place
STEREO_RATIO_API bool parse_place(const std::string& text, Place& place);

// A real coder set beside the scheme (Options::reference()).
enum class ReferenceCoder {
  kNone = 0,
  kFlac,     // libFLAC: the frames of `flac -LEVEL` on the same samples
  kWavpack,  // libwavpack: the blocks of `wavpack -MODE` on the same samples
};

// Whether this library was built with the reference coders (libFLAC and
// libwavpack).
STEREO_RATIO_API bool reference_available();

// How a recording is measured. The defaults measure the whole recording's first two channels
// as the tool does without options.
class STEREO_RATIO_API Options {
 public:
  Options() noexcept;  // every option at its default
  Options(const Options& other);
  Options(Options&& other) noexcept;
  Options& operator=(const Options& other);
  Options& operator=(Options&& other) noexcept;
  ~Options();

  // How a file's bytes are taken (measure_file, measure_file_bytes). Default kAuto.
  InputKind input() const;
  Options& set_input(InputKind value);

  // The audio file's channels to measure, counted from 0: the follow channel
  // and the lead channel. -1 for both (the default) takes the file's first
  // channel (left) as follow and its second (right) as lead; a file that does
  // not have exactly two channels must then name them. Raw input has two channels.
  int follow_channel() const;
  Options& set_follow_channel(int value);
  int lead_channel() const;
  Options& set_lead_channel(int value);

  // Exchanges the follow and lead channels after they were picked. Default false.
  bool swap_channels() const;
  Options& set_swap_channels(bool value);

  // Audio that is not 16-bit integer PCM is refused unless this is set (default false); then
  // it is converted to 16 bits deterministically, without dither (the same
  // samples on every run and platform): integer samples rounded to the
  // nearest 16-bit value (halves up), float samples scaled by 32768 and
  // rounded the same way, both clipped to the 16-bit range. A float sample
  // that is NaN or an infinity has no such value: the input is refused
  // (kInvalidInput), naming the first by frame and channel.
  bool convert_to_16_bit() const;
  Options& set_convert_to_16_bit(bool value);

  // Also compute the CRC-32 of each channel's values after prediction and of
  // each coded stream. Default false.
  bool checksums() const;
  Options& set_checksums(bool value);

  // Threads one measurement may use, 0 or more; 0 (the default): as many as the process may
  // run on.
  int threads() const;
  Options& set_threads(int value);

  // Called now and then from a measuring thread with the share of the work
  // done, 0 to 1. Must not throw. Default none (an empty function).
  const std::function<void(double)>& progress() const;
  Options& set_progress(std::function<void(double)> value);
  std::function<void(double)>& mutable_progress();

  // The size of the header the raw layout skips, in bytes, 0 or more: 0 for
  // frames as a pipe gives them (sox -t raw, ffmpeg -f s16le). Default 64000.
  int64_t raw_header_bytes() const;
  Options& set_raw_header_bytes(int64_t value);

  // When set (default nullptr), read while the measurement runs (at every block of every pass,
  // while standard input is read, while a file's bytes are copied and while
  // a compressed file is decoded):
  // once it holds true, the measurement stops within about a tenth of a
  // second, frees what it took and returns ErrorCode::kCancelled. The flag
  // must outlive the call and may be set from any thread or a signal handler.
  const std::atomic<bool>* stop() const;
  Options& set_stop(const std::atomic<bool>* value);

  // Also cut the recording into segments and give each channel's figures
  // segment by segment, in Result::timeline(). The whole-file figures are the
  // same with it as without. Default false.
  bool timeline() const;
  Options& set_timeline(bool value);

  // Frames per segment of the timeline, 1 or more; 0 (the default): one second at the
  // sample rate (the input's, or default_sample_rate), but at least 1000
  // frames, so that a rate of a few hertz keeps the timeline's size bounded.
  int32_t segment_frames() const;
  Options& set_segment_frames(int32_t value);

  // The sample rate taken for input that does not give one (the raw layout,
  // samples in memory): it times the timeline and the places skip and until
  // give as times. 0 (the default): 44100. Audio files give their own, which is used
  // instead.
  int32_t default_sample_rate() const;
  Options& set_default_sample_rate(int32_t value);

  // An excerpt: the frames from skip up to (not including) until are
  // measured as a recording of their own (the predictor is fitted to them,
  // the model counted on them). By default the whole recording: skip is
  // {kStart, 0, 0}, until {kEnd, 0, 0}. An excerpt
  // that does not fit the recording (it begins or ends past the recording's
  // end or before its start, ends before it begins, or holds fewer than 2
  // frames) is refused with ErrorCode::kInvalidInput.
  const Place& skip() const;
  Options& set_skip(Place value);
  Place& mutable_skip();
  const Place& until() const;
  Options& set_until(Place value);
  Place& mutable_until();

  // Also measure what each stage of the scheme buys (Result::explanation()):
  // the ladder of predictors from the raw values up, on the same recording.
  // With the timeline, also the predictor fitted anew for each segment and
  // the figures segment by segment. The other figures are the same with it
  // as without. Default false.
  bool explain() const;
  Options& set_explain(bool value);

  // Only read the recording and take its Result::audio_md5(): nothing is measured, and of the
  // Result only frames, first_frame, input and audio_md5 are filled in (the figures are 0).
  // Much faster than a measurement: for checking that a file still holds the audio a table's
  // row was measured from. Default false.
  bool digest_only() const;
  Options& set_digest_only(bool value);

  // Also code the same frames (an excerpt's, when one is measured) with a real
  // coder, in the process, on a thread of its own beside the measurement:
  // Result::reference(). Its figures depend on the coder library's version and
  // build, which the result names: a reference set beside the scheme's, not
  // part of the promise that every figure has the same bits everywhere.
  // reference_available() says whether this library has the coders; without
  // them a measurement that asks for one is refused (kInvalidArgument).
  // Default ReferenceCoder::kNone.
  ReferenceCoder reference() const;
  Options& set_reference(ReferenceCoder value);

  // The coder's setting, as its program's option names it: FLAC's level, "0"
  // to "8"; WavPack's mode, "f", "normal", "h" or "hh". "" (the default): the
  // coder's default, "8" or "hh". Anything else is refused (kInvalidArgument).
  const std::string& reference_setting() const;
  Options& set_reference_setting(std::string value);
  std::string& mutable_reference_setting();

#ifdef STEREO_RATIO_ABI_TEST_ADDED_FIELDS
  // Built only by the test that a program built against 4.0 runs against a library with a
  // field added (tests/abi/): an option a later 4.x might add. Default 0.
  int32_t added_option() const;
  Options& set_added_option(int32_t value);
#endif

 private:
  struct Fields;
  Fields* fields_;
};

// ---------------------------------------------------------------------------------------------
// What was measured

// The input the figures are of.
class STEREO_RATIO_API InputInfo {
 public:
  InputInfo() noexcept;
  InputInfo(const InputInfo& other);
  InputInfo(InputInfo&& other) noexcept;
  InputInfo& operator=(const InputInfo& other);
  InputInfo& operator=(InputInfo&& other) noexcept;
  ~InputInfo();

  // The path as given, "-" for standard input, "" for memory.
  const std::string& name() const;
  InputInfo& set_name(std::string value);
  std::string& mutable_name();

  // The container's short name: "WAV" (WAVE_FORMAT_EXTENSIBLE included), "RF64", "W64",
  // "AIFF", "CAF", "FLAC", ..., or "raw" (the raw layout), "memory" (samples given in memory).
  const std::string& format() const;
  InputInfo& set_format(std::string value);
  std::string& mutable_format();

  // "16-bit PCM", "24-bit PCM", "32-bit float", ...
  const std::string& encoding() const;
  InputInfo& set_encoding(std::string value);
  std::string& mutable_encoding();

  // The sample rate; 0 (the default) when the input does not say (raw, memory).
  int32_t sample_rate() const;
  InputInfo& set_sample_rate(int32_t value);

  // Bits per sample as stored (0 for a compressed encoding that has none). Default 16.
  int32_t bits() const;
  InputInfo& set_bits(int32_t value);

  // Channels in the input. Default 2.
  int32_t channels() const;
  InputInfo& set_channels(int32_t value);

  // The input's channels measured as follow and lead, counted from 0. Default 0 and 1.
  int32_t follow_channel() const;
  InputInfo& set_follow_channel(int32_t value);
  int32_t lead_channel() const;
  InputInfo& set_lead_channel(int32_t value);

  // The samples were converted to 16 bits. Default false.
  bool converted() const;
  InputInfo& set_converted(bool value);

  // A longer description of the format: libsndfile's for an audio file ("WAV (Microsoft)",
  // "WAVEX (Microsoft)", "FLAC (Free Lossless Audio Codec)"), the layout for raw and memory input.
  const std::string& format_description() const;
  InputInfo& set_format_description(std::string value);
  std::string& mutable_format_description();

  // The frame count the file's header gives; -1 (the default) when it gives none (raw and
  // memory input, a file written to a pipe). A FLAC file is decoded to the
  // end of its audio whatever its header says, so this is less than
  // Result::frames() when the header understates the length.
  int64_t header_frames() const;
  InputInfo& set_header_frames(int64_t value);

  // The frames the input holds: Result::frames(), or more when an excerpt
  // was measured. Default 0.
  int32_t frames() const;
  InputInfo& set_frames(int32_t value);

  // A regular file's size in bytes and its modification time (nanoseconds since the epoch), as
  // it was when it was opened; file_size is -1 (the default) for input that is no file (a pipe,
  // bytes, memory). file_mtime_ns defaults to 0.
  int64_t file_size() const;
  InputInfo& set_file_size(int64_t value);
  int64_t file_mtime_ns() const;
  InputInfo& set_file_mtime_ns(int64_t value);

 private:
  struct Fields;
  Fields* fields_;
};

// One channel's figures. Every number defaults to 0, the list to empty.
class STEREO_RATIO_API ChannelResult {
 public:
  ChannelResult() noexcept;
  ChannelResult(const ChannelResult& other);
  ChannelResult(ChannelResult&& other) noexcept;
  ChannelResult& operator=(const ChannelResult& other);
  ChannelResult& operator=(ChannelResult&& other) noexcept;
  ~ChannelResult();

  // stream_bytes * 0.5 / frames: the coded size over the raw size.
  double ratio() const;
  ChannelResult& set_ratio(double value);

  // The coded stream's size, its 7 closing bytes included.
  uint64_t stream_bytes() const;
  ChannelResult& set_stream_bytes(uint64_t value);

  // The verification count: values compared before the first difference,
  // frames - 4 when every value matched (1 for 5 frames or fewer).
  int32_t verified() const;
  ChannelResult& set_verified(int32_t value);

  // The first index whose decoded value differed from the coded one; 0 when
  // every coded value matched (the last three included).
  int32_t mismatch_index() const;
  ChannelResult& set_mismatch_index(int32_t value);

  // Values coded in full: frames - 1, fewer when coding was cut short.
  int32_t coded_values() const;
  ChannelResult& set_coded_values(int32_t value);

  // The index where coding had to stop because a value's code was far longer
  // than any the model was counted on; 0 when every value was coded.
  int32_t cut_index() const;
  ChannelResult& set_cut_index(int32_t value);

  // Unknowns the least-squares solver left unsolved.
  int32_t defect() const;
  ChannelResult& set_defect(int32_t value);

  // The predictor's coefficients: 25 (lead) or 26 (follow); NaN where unsolved.
  const std::vector<double>& coefficients() const;
  ChannelResult& set_coefficients(std::vector<double> value);
  std::vector<double>& mutable_coefficients();

  // The CRC-32 of the values after prediction and of the coded stream, with
  // Options::checksums() (Result::checksums() says whether they hold).
  uint32_t residual_crc32() const;
  ChannelResult& set_residual_crc32(uint32_t value);
  uint32_t stream_crc32() const;
  ChannelResult& set_stream_crc32(uint32_t value);

  // The raw samples' levels over every measured frame, in dBFS as the
  // timeline's (see ChannelTimeline): the RMS, the largest magnitude, and the
  // samples at the 16-bit limits, -32768 or 32767. -infinity for digital
  // silence. They cover every frame even when coding was cut short.
  double rms_dbfs() const;
  ChannelResult& set_rms_dbfs(double value);
  double peak_dbfs() const;
  ChannelResult& set_peak_dbfs(double value);
  int32_t clipped() const;
  ChannelResult& set_clipped(int32_t value);

 private:
  struct Fields;
  Fields* fields_;
};

// One of the model's bit positions.
// Frozen: a plain struct for every 4.x (a position's counts and the probability they give are
// all the model is; another model would be a record of its own).
struct ModelEntry {
  int64_t visits = 0;
  int64_t stops = 0;
  float bit_probability = 0.0f;
};

// The model's bit positions, each a ModelEntry.
inline constexpr int kModelPositions = 24;

// One channel's timeline: element i of each list is segment i. A channel
// whose coding was cut short ends with the segment holding the cut index,
// which covers the frames up to that index and its bytes so far. Every list
// defaults to empty.
//
// Levels are in dBFS, relative to full scale 32768: 20 log10(level / 32768),
// so a sample at -32768 peaks at 0 dBFS, a full-scale square wave has an RMS
// of 0 dBFS and a full-scale sine one of -3.01 dBFS. The RMS is
// 10 log10(sum of squares / (frames * 2^30)), with the sums of squares exact
// integers; the logarithms are computed by the library from IEEE operations
// alone, so every figure has the same bits on every platform. Digital
// silence is -infinity; a figure with nothing to go by is NaN.
class STEREO_RATIO_API ChannelTimeline {
 public:
  ChannelTimeline() noexcept;
  ChannelTimeline(const ChannelTimeline& other);
  ChannelTimeline(ChannelTimeline&& other) noexcept;
  ChannelTimeline& operator=(const ChannelTimeline& other);
  ChannelTimeline& operator=(ChannelTimeline&& other) noexcept;
  ~ChannelTimeline();

  // Body bytes of the coded stream that the segment's values produced: one
  // per renormalisation step of their symbols. The segments' bytes plus the
  // 7 closing bytes are the channel's stream_bytes, exactly. Signed, so that
  // sums of them stay integers in numpy.
  const std::vector<int64_t>& stream_bytes() const;
  ChannelTimeline& set_stream_bytes(std::vector<int64_t> value);
  std::vector<int64_t>& mutable_stream_bytes();

  // Values coded in full in the segment (index 0 is never coded).
  const std::vector<int32_t>& coded_values() const;
  ChannelTimeline& set_coded_values(std::vector<int32_t> value);
  std::vector<int32_t>& mutable_coded_values();

  // 8 * stream_bytes / coded_values; NaN when the segment coded no value.
  const std::vector<double>& bits_per_value() const;
  ChannelTimeline& set_bits_per_value(std::vector<double> value);
  std::vector<double>& mutable_bits_per_value();

  // The raw samples' RMS and largest magnitude, in dBFS.
  const std::vector<double>& rms_dbfs() const;
  ChannelTimeline& set_rms_dbfs(std::vector<double> value);
  std::vector<double>& mutable_rms_dbfs();
  const std::vector<double>& peak_dbfs() const;
  ChannelTimeline& set_peak_dbfs(std::vector<double> value);
  std::vector<double>& mutable_peak_dbfs();

  // Raw samples at the 16-bit limits, -32768 or 32767.
  const std::vector<int32_t>& clipped() const;
  ChannelTimeline& set_clipped(std::vector<int32_t> value);
  std::vector<int32_t>& mutable_clipped();

  // The RMS of the values after prediction (the residuals; raw samples below
  // index 31) over the same frames, in dBFS.
  const std::vector<double>& residual_rms_dbfs() const;
  ChannelTimeline& set_residual_rms_dbfs(std::vector<double> value);
  std::vector<double>& mutable_residual_rms_dbfs();

  // rms_dbfs - residual_rms_dbfs: how far prediction lowered the level; +inf
  // where only the residuals are silent, -inf or NaN where the samples are.
  const std::vector<double>& prediction_gain_db() const;
  ChannelTimeline& set_prediction_gain_db(std::vector<double> value);
  std::vector<double>& mutable_prediction_gain_db();

 private:
  struct Fields;
  Fields* fields_;
};

// The recording cut into segments of segment_frames (the last may be
// shorter), each channel's figures segment by segment.
class STEREO_RATIO_API Timeline {
 public:
  Timeline() noexcept;
  Timeline(const Timeline& other);
  Timeline(Timeline&& other) noexcept;
  Timeline& operator=(const Timeline& other);
  Timeline& operator=(Timeline&& other) noexcept;
  ~Timeline();

  // Frames per segment; 0 (the default) when no timeline was asked for.
  int32_t segment_frames() const;
  Timeline& set_segment_frames(int32_t value);

  // The rate the segments are timed by. Default 0.
  int32_t sample_rate() const;
  Timeline& set_sample_rate(int32_t value);

  // Each segment's first frame, counted from the input's start (an
  // excerpt's segments begin at Result::first_frame()).
  const std::vector<int32_t>& first_frame() const;
  Timeline& set_first_frame(std::vector<int32_t> value);
  std::vector<int32_t>& mutable_first_frame();

  // Each channel's figures.
  const ChannelTimeline& lead() const;
  Timeline& set_lead(ChannelTimeline value);
  ChannelTimeline& mutable_lead();
  const ChannelTimeline& follow() const;
  Timeline& set_follow(ChannelTimeline value);
  ChannelTimeline& mutable_follow();

 private:
  struct Fields;
  Fields* fields_;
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
  // residuals were formed with. With Options::timeline() only.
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
  // stand. With Options::timeline() only.
  kAdaptive,
};
// The rungs this header names; a later 4.x may add rungs after them.
inline constexpr int kRungCount = 6;

// "R0" .. "R5"; "" for a value that is no rung.
STEREO_RATIO_API const char* rung_name(Rung rung);
// What the rung predicts from: "values as they are", "own history", "both
// histories", "as measured", "refitted per segment", "adaptive model".
STEREO_RATIO_API const char* rung_title(Rung rung);

// One rung of one channel's ladder. Every figure defaults to 0.
class STEREO_RATIO_API RungFigures {
 public:
  RungFigures() noexcept;
  RungFigures(const RungFigures& other);
  RungFigures(RungFigures&& other) noexcept;
  RungFigures& operator=(const RungFigures& other);
  RungFigures& operator=(RungFigures&& other) noexcept;
  ~RungFigures();

  // The ideal cost of the channel's coded values under the rung's own static
  // model: for each model position j in turn, (visits - stops) bit symbols at
  // -log2(bit_probability) bits and stops stop symbols at -log2(1 - 2
  // bit_probability), in bits per coded value, and as a ratio in the printed
  // ratio's terms (the ideal bytes over 2 bytes per frame). R4 and R5 add
  // coefficient_bits (R5's cost is its adaptive model's). NaN when the rung
  // was not measured (R4 and R5 without the timeline) or a value of either
  // channel does not fit the model (R5: of this channel).
  double ideal_bits_per_value() const;
  RungFigures& set_ideal_bits_per_value(double value);
  double ideal_ratio() const;
  RungFigures& set_ideal_ratio(double value);

  // Coefficients the solver left unsolved (R4, R5: summed over the
  // segments). For R1 .. R3 an unsolved coefficient makes every prediction
  // of the channel 0, so that the rung's cost is that of the raw samples,
  // not of what its inputs carry; R4 and R5 count it as 0 instead.
  int32_t unsolved() const;
  RungFigures& set_unsolved(int32_t value);

  // The first coded index of this channel whose value's code needs more than
  // the model's 24 positions; 0 when every value of this channel fits. Such a
  // value in either channel leaves the rung without figures in both (their one
  // model is counted over both channels' values): a channel whose figures are
  // NaN with this 0 owes that to the other channel's index. R5's is R4's.
  int32_t out_of_range_index() const;
  RungFigures& set_out_of_range_index(int32_t value);

  // The bits of ideal_bits_per_value's total that pay for coefficients: 64
  // for each coefficient a segment's refit solved, over every segment (R4,
  // R5); 0 for R0 .. R3, whose coefficients are sent once for the file.
  double coefficient_bits() const;
  RungFigures& set_coefficient_bits(double value);

 private:
  struct Fields;
  Fields* fields_;
};

// One channel's ladder. Every figure defaults to 0, every list to empty.
class STEREO_RATIO_API ChannelExplanation {
 public:
  ChannelExplanation() noexcept;
  ChannelExplanation(const ChannelExplanation& other);
  ChannelExplanation(ChannelExplanation&& other) noexcept;
  ChannelExplanation& operator=(const ChannelExplanation& other);
  ChannelExplanation& operator=(ChannelExplanation&& other) noexcept;
  ~ChannelExplanation();

  // Each rung's figures.
  const RungFigures& rung(Rung rung) const;
  ChannelExplanation& set_rung(Rung rung, RungFigures value);
  RungFigures& mutable_rung(Rung rung);

  // The measured scheme as coded: 8 * stream_bytes / coded_values.
  double coded_bits_per_value() const;
  ChannelExplanation& set_coded_bits_per_value(double value);

  // The order-0 entropy of the channel's coded values (the measured
  // predictor's): -sum of p log2 p over the values' frequencies p.
  double entropy_bits_per_value() const;
  ChannelExplanation& set_entropy_bits_per_value(double value);

  // With the timeline, element i for segment i: the rung's ideal bits per
  // value of the segment's coded values under the rung's whole-file model
  // (R4: its own, with the segment's coefficient bits; R5: the segment's
  // share of the adaptive cost, with the same bits); NaN where the segment
  // codes none or the rung has no figures.
  const std::vector<double>& segment_bits_per_value(Rung rung) const;
  ChannelExplanation& set_segment_bits_per_value(Rung rung, std::vector<double> value);
  std::vector<double>& mutable_segment_bits_per_value(Rung rung);

  // R4's residuals alone: R4's figures without its coefficient_bits. Not a
  // code length (a decoder could not form the residuals without the
  // coefficients), but what the refit's values cost under R4's model; and the
  // same segment by segment.
  const RungFigures& r4_residuals() const;
  ChannelExplanation& set_r4_residuals(RungFigures value);
  RungFigures& mutable_r4_residuals();
  const std::vector<double>& r4_residuals_segment_bits_per_value() const;
  ChannelExplanation& set_r4_residuals_segment_bits_per_value(std::vector<double> value);
  std::vector<double>& mutable_r4_residuals_segment_bits_per_value();

  // With the timeline, by segment: the coefficients R4's refit (and so R5)
  // left unsolved there.
  const std::vector<int32_t>& segment_unsolved() const;
  ChannelExplanation& set_segment_unsolved(std::vector<int32_t> value);
  std::vector<int32_t>& mutable_segment_unsolved();

  // With the timeline, by segment: the order-0 entropy of the segment's coded
  // values, from the segment's own value frequencies (-sum of (c / N)
  // log2(c / N) over the counts c of its N coded values, each quotient and
  // product rounded once, the terms added in ascending order of value),
  // under the measured predictor (R3) and under R4's refit. NaN where the
  // segment codes none; R4's also where the channel has no R5 figures.
  const std::vector<double>& segment_entropy_bits_per_value() const;
  ChannelExplanation& set_segment_entropy_bits_per_value(std::vector<double> value);
  std::vector<double>& mutable_segment_entropy_bits_per_value();
  const std::vector<double>& r4_segment_entropy_bits_per_value() const;
  ChannelExplanation& set_r4_segment_entropy_bits_per_value(std::vector<double> value);
  std::vector<double>& mutable_r4_segment_entropy_bits_per_value();

 private:
  struct Fields;
  Fields* fields_;
};

// A figure over both channels: T, the two channels' bits added (lead +
// follow), over the values the two count (2 (n - 1) for a rung and the
// entropy; as coded, the values coded), and as a ratio in the printed
// ratio's terms: T / 8 bytes over 4 bytes per frame, as a channel's ratio is
// its bytes over 2. NaN when either channel's figure is. Both default to 0.
class STEREO_RATIO_API BothChannelsFigure {
 public:
  BothChannelsFigure() noexcept;
  BothChannelsFigure(const BothChannelsFigure& other);
  BothChannelsFigure(BothChannelsFigure&& other) noexcept;
  BothChannelsFigure& operator=(const BothChannelsFigure& other);
  BothChannelsFigure& operator=(BothChannelsFigure&& other) noexcept;
  ~BothChannelsFigure();

  double bits_per_value() const;
  BothChannelsFigure& set_bits_per_value(double value);
  double ratio() const;
  BothChannelsFigure& set_ratio(double value);

 private:
  struct Fields;
  Fields* fields_;
};

// The ladder over both channels: what each rung costs the recording, the
// real effect of each step. A channel's step is not what that channel gains
// alone when its predictor does not change (the lead channel's R2 to R3): it
// is its share of the one model that both channels count.
class STEREO_RATIO_API BothChannelsExplanation {
 public:
  BothChannelsExplanation() noexcept;
  BothChannelsExplanation(const BothChannelsExplanation& other);
  BothChannelsExplanation(BothChannelsExplanation&& other) noexcept;
  BothChannelsExplanation& operator=(const BothChannelsExplanation& other);
  BothChannelsExplanation& operator=(BothChannelsExplanation&& other) noexcept;
  ~BothChannelsExplanation();

  // Each rung: T the channels' ideal bits.
  const BothChannelsFigure& rung(Rung rung) const;
  BothChannelsExplanation& set_rung(Rung rung, BothChannelsFigure value);
  BothChannelsFigure& mutable_rung(Rung rung);

  // R4's residuals alone (ChannelExplanation::r4_residuals()).
  const BothChannelsFigure& r4_residuals() const;
  BothChannelsExplanation& set_r4_residuals(BothChannelsFigure value);
  BothChannelsFigure& mutable_r4_residuals();

  // As coded: T = 8 * (both streams' bytes).
  const BothChannelsFigure& coded() const;
  BothChannelsExplanation& set_coded(BothChannelsFigure value);
  BothChannelsFigure& mutable_coded();

  // The entropy: T = each channel's entropy times its n - 1 values, added,
  // each as if coded under its own order-0 model.
  const BothChannelsFigure& entropy() const;
  BothChannelsExplanation& set_entropy(BothChannelsFigure value);
  BothChannelsFigure& mutable_entropy();

 private:
  struct Fields;
  Fields* fields_;
};

// What each stage of the scheme buys (Options::explain()).
class STEREO_RATIO_API Explanation {
 public:
  Explanation() noexcept;
  Explanation(const Explanation& other);
  Explanation(Explanation&& other) noexcept;
  Explanation& operator=(const Explanation& other);
  Explanation& operator=(Explanation&& other) noexcept;
  ~Explanation();

  // Options::explain() was set. Default false.
  bool explained() const;
  Explanation& set_explained(bool value);

  // R4, R5 and the segment figures are there (with the timeline). Default false.
  bool per_segment() const;
  Explanation& set_per_segment(bool value);

  // Each channel's ladder.
  const ChannelExplanation& lead() const;
  Explanation& set_lead(ChannelExplanation value);
  ChannelExplanation& mutable_lead();
  const ChannelExplanation& follow() const;
  Explanation& set_follow(ChannelExplanation value);
  ChannelExplanation& mutable_follow();

  // Per timeline segment, from the raw samples: Pearson's correlation of the
  // lead and follow samples (NaN where either channel is constant), and the
  // RMS of their difference, lead - follow, in dBFS (-infinity where the
  // channels are identical).
  const std::vector<double>& correlation() const;
  Explanation& set_correlation(std::vector<double> value);
  std::vector<double>& mutable_correlation();
  const std::vector<double>& side_rms_dbfs() const;
  Explanation& set_side_rms_dbfs(std::vector<double> value);
  std::vector<double>& mutable_side_rms_dbfs();

  // The ladder over both channels.
  const BothChannelsExplanation& both() const;
  Explanation& set_both(BothChannelsExplanation value);
  BothChannelsExplanation& mutable_both();

 private:
  struct Fields;
  Fields* fields_;
};

// What the reference coder made of the measured frames (Options::reference()).
// Only its coded units count (FLAC's frames, WavPack's blocks less the
// sub-blocks that restore the original file's header): no stream header or
// metadata. Every figure defaults to 0, every text and list to empty.
class STEREO_RATIO_API ReferenceResult {
 public:
  ReferenceResult() noexcept;
  ReferenceResult(const ReferenceResult& other);
  ReferenceResult(ReferenceResult&& other) noexcept;
  ReferenceResult& operator=(const ReferenceResult& other);
  ReferenceResult& operator=(ReferenceResult&& other) noexcept;
  ~ReferenceResult();

  // Options::reference() was set. Default false.
  bool coded() const;
  ReferenceResult& set_coded(bool value);

  // The coder: "flac", "wavpack".
  const std::string& coder() const;
  ReferenceResult& set_coder(std::string value);
  std::string& mutable_coder();

  // The level or mode it coded with: "8", "hh".
  const std::string& setting() const;
  ReferenceResult& set_setting(std::string value);
  std::string& mutable_setting();

  // The coder's library: "libFLAC", "libwavpack".
  const std::string& library() const;
  ReferenceResult& set_library(std::string value);
  std::string& mutable_library();

  // The library's own version string: "1.4.2".
  const std::string& version() const;
  ReferenceResult& set_version(std::string value);
  std::string& mutable_version();

  // How the library names itself in full.
  const std::string& vendor() const;
  ReferenceResult& set_vendor(std::string value);
  std::string& mutable_vendor();

  // The coded units' bytes in all.
  uint64_t bytes() const;
  ReferenceResult& set_bytes(uint64_t value);

  // The coded units: FLAC frames, WavPack blocks.
  int64_t blocks() const;
  ReferenceResult& set_blocks(int64_t value);

  // 8 * bytes / (2 * frames): bits per value over both channels, one rounding.
  double bits_per_value() const;
  ReferenceResult& set_bits_per_value(double value);

  // bytes / (4 * frames): the coded size over the raw size of both channels.
  double ratio() const;
  ReferenceResult& set_ratio(double value);

  // With the timeline, by segment: 8 * the segment's share of the bytes / (2 *
  // the segment's frames), each unit's bytes shared among the segments it
  // spans in proportion to its samples (8 * bytes * k / m, in double, unit
  // after unit). Not a code length of the segment's own: a unit coded across
  // a segment boundary is shared.
  const std::vector<double>& segment_bits_per_value() const;
  ReferenceResult& set_segment_bits_per_value(std::vector<double> value);
  std::vector<double>& mutable_segment_bits_per_value();

 private:
  struct Fields;
  Fields* fields_;
};

// What a measurement found.
class STEREO_RATIO_API Result {
 public:
  Result() noexcept;
  Result(const Result& other);
  Result(Result&& other) noexcept;
  Result& operator=(const Result& other);
  Result& operator=(Result&& other) noexcept;
  ~Result();

  // The frames measured. Default 0.
  int32_t frames() const;
  Result& set_frames(int32_t value);

  // The input's frame the measured frames begin at: 0 (the default), or where the excerpt
  // (Options::skip()) begins. Indices elsewhere in the result (verified,
  // mismatch_index, cut_index) count from it.
  int32_t first_frame() const;
  Result& set_first_frame(int32_t value);

  // Each channel's figures.
  const ChannelResult& lead() const;
  Result& set_lead(ChannelResult value);
  ChannelResult& mutable_lead();
  const ChannelResult& follow() const;
  Result& set_follow(ChannelResult value);
  ChannelResult& mutable_follow();

  // The model both channels were coded with, position by position.
  const std::array<ModelEntry, kModelPositions>& model() const;
  Result& set_model(std::array<ModelEntry, kModelPositions> value);
  std::array<ModelEntry, kModelPositions>& mutable_model();

  // Whether the CRC-32 figures hold (Options::checksums()). Default false.
  bool checksums() const;
  Result& set_checksums(bool value);

  // The input the figures are of.
  const InputInfo& input() const;
  Result& set_input(InputInfo value);
  InputInfo& mutable_input();

  // With Options::timeline(); else segment_frames() is 0 and the lists empty.
  const Timeline& timeline() const;
  Result& set_timeline(Timeline value);
  Timeline& mutable_timeline();

  // With Options::explain(); else explained() is false.
  const Explanation& explanation() const;
  Result& set_explanation(Explanation value);
  Explanation& mutable_explanation();

  // The content key: the MD5 of the frames measured as a FLAC file's signature (STREAMINFO)
  // takes them, 32 lowercase hex digits. Each frame's two samples, in the order the input holds
  // its channels (whatever follow and lead are: a swap changes nothing), as 16-bit
  // little-endian values, frame after frame: the excerpt's frames, converted samples after
  // their conversion, the two channels measured of a file with more. So a plain 16-bit stereo
  // FLAC file measured whole gives its own signature, and the same audio in another container
  // the same key. "" (the default) when nothing was measured.
  const std::string& audio_md5() const;
  Result& set_audio_md5(std::string value);
  std::string& mutable_audio_md5();

  // With Options::reference(); else coded() is false.
  const ReferenceResult& reference() const;
  Result& set_reference(ReferenceResult value);
  ReferenceResult& mutable_reference();

#ifdef STEREO_RATIO_ABI_TEST_ADDED_FIELDS
  // Built only by the test that a program built against 4.0 runs against a library with a
  // field added (tests/abi/): a figure a later 4.x might add, the option's value echoed.
  int32_t added_figure() const;
  Result& set_added_figure(int32_t value);
#endif

 private:
  struct Fields;
  Fields* fields_;
};

// A measurement: its error, or its result.
class STEREO_RATIO_API Measurement {
 public:
  Measurement() noexcept;  // no error, a default result
  Measurement(const Measurement& other);
  Measurement(Measurement&& other) noexcept;
  Measurement& operator=(const Measurement& other);
  Measurement& operator=(Measurement&& other) noexcept;
  ~Measurement();

  // Whether the recording was measured: error().code() is kNone.
  bool ok() const;

  // Why the recording was not measured; code kNone when it was.
  const Error& error() const;
  Measurement& set_error(Error value);
  Error& mutable_error();

  // What was measured, when ok().
  const Result& result() const;
  Measurement& set_result(Result value);
  Result& mutable_result();

 private:
  struct Fields;
  Fields* fields_;
};

// ---------------------------------------------------------------------------------------------
// Measuring

// Measures frames given in memory, interleaved as in a file: frame i is
// frames[2i] (follow) and frames[2i + 1] (lead). Nothing is copied whole.
//   IN  frames       2 * frame_count samples; may be null when frame_count is 0
//   IN  frame_count  the frames
//   IN  options      all but input() and raw_header_bytes(), which are a file's
//   OUT              the measurement, or its error
STEREO_RATIO_API Measurement measure_frames(const int16_t* frames, std::size_t frame_count,
                                            const Options& options = {});

// Measures two channel arrays of frame_count samples each.
//   IN  follow, lead  frame_count samples each
//   IN  frame_count   the frames
//   IN  options       as measure_frames
//   OUT               the measurement, or its error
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
// Frozen: a plain struct for every 4.x (two addresses, their strides and the type say where
// every sample is; a new sample format is a value of SampleType).
struct SampleView {
  const void* follow = nullptr;
  const void* lead = nullptr;
  std::ptrdiff_t follow_stride = 0;
  std::ptrdiff_t lead_stride = 0;
  SampleType type = SampleType::kInt16;
};

// Measures frame_count frames of the view, read in place. Samples of any type
// but kInt16 are refused (kInvalidInput, Remedy::kConvert) unless
// options.convert_to_16_bit() is set; then each is converted to 16 bits as it is
// read, rounded to the nearest value (halves up) and clipped, exactly as audio
// files of that sample format are: the same figures as such a file gives.
// A NaN or an infinity is refused, as in such a file.
//   IN  samples      where the samples are
//   IN  frame_count  the frames
//   IN  options      as measure_frames
//   OUT              the measurement, or its error
STEREO_RATIO_API Measurement measure_samples(const SampleView& samples, std::size_t frame_count,
                                             const Options& options = {});

// Measures the file at path (an audio file or a raw recording; see
// InputKind), or standard input when path is "-".
//   IN  path     the file; the name messages and InputInfo::name() give
//   IN  options  every option applies
//   OUT          the measurement, or its error
STEREO_RATIO_API Measurement measure_file(const std::string& path, const Options& options = {});

// Measures the bytes of a whole file held in memory, as measure_file would
// read them from disk. The bytes are
// copied first (they must not change while they are copied) and may change
// once the copy is made: the measurement reads its own.
//   IN  bytes, size  the file's bytes; bytes may be null when size is 0
//   IN  name         the name messages and InputInfo::name() give
//   IN  options      every option applies
//   OUT              the measurement, or its error
STEREO_RATIO_API Measurement measure_file_bytes(const void* bytes, std::size_t size,
                                                const std::string& name,
                                                const Options& options = {});

}  // namespace v4
}  // namespace stereo_ratio
