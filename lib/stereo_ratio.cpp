// stereo_ratio.cpp - the public API: inputs opened, the passes run, the report turned into a
// Result.
#include "stereo_ratio/stereo_ratio.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <new>
#include <string>

#include "lib/common/failure.h"
#include "lib/input/excerpt.h"
#include "lib/input/in_memory.h"
#include "lib/input/load.h"
#include "lib/input/recording.h"
#include "lib/measure/frame_digest.h"
#include "lib/measure/measure.h"
#include "lib/measure/timeline.h"
#include "lib/measure/workers.h"
#include "lib/to_engine.h"

// "MAJOR.MINOR.PATCH" from the header's numbers, the version's one source.
#define SR_TEXT(number) #number
// The arguments are expanded before SR_TEXT turns them into text, because here they are not
// operands of #. Calling SR_TEXT directly on a version macro would give the macro's name instead
// of its number. The adjacent literals then join into one: 4, 2 and 1 become "4.2.1".
#define SR_VERSION_TEXT(major, minor, patch) SR_TEXT(major) "." SR_TEXT(minor) "." SR_TEXT(patch)

namespace stereo_ratio {
// Being inline, v4 lets callers write stereo_ratio::measure_file without it, while the linker
// symbols still carry it.
inline namespace v4 {
namespace {

// The API's rungs are the engine's, in its order.
static_assert(kRungCount == measure::kLadderRungs);
// The explanation code casts a loop index to Rung and uses the same index on the engine's rungs,
// so a rung moved on one side alone would put figures under the wrong name.
static_assert(static_cast<int>(Rung::kPerSegment) == predict::kRungPerSegment);
static_assert(static_cast<int>(Rung::kAdaptive) == measure::kRungAdaptive);

// measure_loaded copies the engine's model entries by index into an array of kModelPositions, so
// unequal counts would overrun it or leave entries unfilled.
static_assert(kModelPositions == coding::kModelPositions);

// Values are coded from index 1, so a channel coded up to coded_end holds coded_end - 1 of them.
// With 1000 frames and coded_end 400, coded_values is 399 and cut_index 400. With coded_end 1000
// or more, they are 999 and 0, where 0 says that nothing was cut.
ChannelResult channel_result(const measure::ChannelReport& channel, int32_t frames) {
  ChannelResult result;
  result.set_ratio(measure::compression_ratio(channel.stream_bytes, frames))
      .set_stream_bytes(channel.stream_bytes)
      .set_verified(channel.verification.count)
      .set_mismatch_index(channel.verification.mismatch_index)
      .set_coded_values((channel.coded_end < frames ? channel.coded_end : frames) - 1)
      .set_cut_index(channel.coded_end < frames ? channel.coded_end : 0)
      .set_defect(channel.defect)
      .set_residual_crc32(channel.residual_crc32)
      .set_stream_crc32(channel.stream_crc32);
  result.mutable_coefficients().assign(channel.coefficients,
                                       channel.coefficients + channel.coefficient_count);
  // The same sums and formulas as the timeline's segments, over every frame.
  const double peak = static_cast<double>(channel.levels.peak);
  // level_dbfs takes a sum of squares and the number of samples it covers. The peak goes through
  // the same formula as a single sample's square, and it is squared as a double so that no integer
  // product can overflow.
  result.set_rms_dbfs(measure::level_dbfs(static_cast<double>(channel.levels.squares), frames))
      .set_peak_dbfs(measure::level_dbfs(peak * peak, 1))
      .set_clipped(channel.levels.clipped);
  return result;
}

// A digest as 32 lowercase hex digits.
std::string hex_digest(const common::Md5Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * digest.size());
  for (const uint8_t byte : digest) {
    // The high four bits come first, so the byte 0x3f is written as "3f" and 0x05 keeps its
    // leading zero.
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

// The sample rate the timeline goes by when the input gives none.
constexpr int32_t kDefaultSampleRate = 44100;

// A channel's segment totals as figures.
ChannelTimeline channel_timeline(const measure::ChannelTimeline& totals) {
  // The vectors run in parallel: entry s of each one belongs to segment s. Every pass of the loop
  // below must therefore push exactly one value to each of them, even where a figure does not
  // exist.
  std::vector<int64_t> stream_bytes;
  std::vector<int32_t> coded_values, clipped;
  std::vector<double> bits_per_value, rms_dbfs, peak_dbfs, residual_rms_dbfs, prediction_gain_db;
  const std::size_t segments = totals.segments.size();
  for (std::vector<double>* figures :
       {&bits_per_value, &rms_dbfs, &peak_dbfs, &residual_rms_dbfs, &prediction_gain_db}) {
    figures->reserve(segments);
  }
  stream_bytes.reserve(segments);
  coded_values.reserve(segments);
  clipped.reserve(segments);
  // A segment without coded values gets NaN for bits per value, which keeps the vectors aligned
  // and avoids dividing by zero. Otherwise 3000 body bytes over 2000 values give 24000 / 2000 = 12
  // bits.
  for (const measure::SegmentTotals& segment : totals.segments) {
    stream_bytes.push_back(static_cast<int64_t>(segment.body_bytes));
    coded_values.push_back(segment.coded_values);
    // Both operands are exact doubles, so the quotient is rounded once.
    bits_per_value.push_back(segment.coded_values > 0
                                 ? static_cast<double>(segment.body_bytes * 8) /
                                       static_cast<double>(segment.coded_values)
                                 : std::numeric_limits<double>::quiet_NaN());
    const double rms =
        measure::level_dbfs(static_cast<double>(segment.sample_squares), segment.frames);
    // The divisor is the segment's frames, as for the samples' level, and not its coded values.
    // With the same divisor in both, the difference of the two levels compares the sums of squares
    // alone.
    const double residual_rms =
        measure::level_dbfs(segment.value_squares.to_double(), segment.frames);
    const double peak = static_cast<double>(segment.peak);
    rms_dbfs.push_back(rms);
    peak_dbfs.push_back(measure::level_dbfs(peak * peak, 1));
    clipped.push_back(segment.clipped);
    residual_rms_dbfs.push_back(residual_rms);
    // The gain is how far the residual lies below the samples: -20 dBFS against -50 dBFS gives 30
    // dB. It turns negative when the residual is the louder of the two.
    prediction_gain_db.push_back(rms - residual_rms);
  }
  ChannelTimeline timeline;
  timeline.set_stream_bytes(std::move(stream_bytes))
      .set_coded_values(std::move(coded_values))
      .set_bits_per_value(std::move(bits_per_value))
      .set_rms_dbfs(std::move(rms_dbfs))
      .set_peak_dbfs(std::move(peak_dbfs))
      .set_clipped(std::move(clipped))
      .set_residual_rms_dbfs(std::move(residual_rms_dbfs))
      .set_prediction_gain_db(std::move(prediction_gain_db));
  return timeline;
}

// The timeline of a recording whose frame 0 is the input's first_frame.
Timeline make_timeline(const measure::MeasureReport& report, int32_t sample_rate,
                       int32_t first_frame) {
  // Both channels share the lead's segment length. It must be positive, or the loop below would
  // not advance; measure_loaded asks for a positive length whenever a timeline is wanted.
  const int32_t segment_frames = report.timelines[0].segment_frames;
  std::vector<int32_t> firsts;
  // The starts are counted in the input's frames, not the excerpt's. For 100000 frames in segments
  // of 44100 with first_frame 500, they are 500, 44600 and 88700, and the last segment has only
  // 11800 frames. The 64-bit counter can step past the end without overflowing.
  for (int64_t first = 0; first < report.frames; first += segment_frames) {
    firsts.push_back(static_cast<int32_t>(first_frame + first));
  }
  Timeline timeline;
  timeline.set_segment_frames(segment_frames)
      .set_sample_rate(sample_rate)
      .set_first_frame(std::move(firsts))
      .set_lead(channel_timeline(report.timelines[0]))
      .set_follow(channel_timeline(report.timelines[1]));
  return timeline;
}

// A rung's figures for one channel (0: lead, 1: follow) of n frames.
RungFigures rung_figures(const measure::RungReport& rung, int c, int32_t frames) {
  // The two quotients have different divisors: frames - 1 coded values for the bits, all frames
  // for the ratio. For 8000 bits and 1001 frames that is 8000 / 1000 = 8 bits per value, and 1000
  // bytes * 0.5 / 1001, about 0.4995, as the ratio.
  RungFigures figures;
  // Both operands are exact doubles, so each quotient is rounded once.
  figures
      .set_ideal_bits_per_value(rung.ideal_bits[c] / static_cast<double>(frames - 1))
      // In the printed ratio's terms: bytes (bits / 8, exact) over 2 bytes a frame.
      .set_ideal_ratio(rung.ideal_bits[c] / 8.0 * 0.5 / static_cast<double>(frames))
      .set_unsolved(rung.unsolved[c])
      .set_out_of_range_index(rung.out_of_range_index[c])
      .set_coefficient_bits(rung.coefficient_bits[c]);
  return figures;
}

// The ladder's figures for one channel (0: lead, 1: follow).
ChannelExplanation channel_explanation(const measure::ExplainReport& report, int c,
                                       const ChannelResult& result, int32_t frames) {
  ChannelExplanation explanation;
  for (int r = 0; r < kRungCount; ++r) {
    // The index r picks the engine's rung and, through the cast, the API's. This rests on the
    // static assertions at the top of the namespace.
    const measure::RungReport& rung = report.rungs[r];
    explanation.set_rung(static_cast<Rung>(r), rung_figures(rung, c, frames))
        .set_segment_bits_per_value(static_cast<Rung>(r), rung.segment_bits_per_value[c]);
  }
  // The coded figure divides the channel's stream_bytes by the values really coded, so result must
  // already be filled in. The timeline's segments use body_bytes instead, so the two need not
  // agree. A channel with no coded values gets NaN.
  explanation
      .set_coded_bits_per_value(result.coded_values() > 0
                                    ? static_cast<double>(result.stream_bytes() * 8) /
                                          static_cast<double>(result.coded_values())
                                    : std::numeric_limits<double>::quiet_NaN())
      .set_entropy_bits_per_value(report.entropy_bits_per_value[c])
      .set_r4_residuals(rung_figures(report.r4_residuals, c, frames))
      .set_r4_residuals_segment_bits_per_value(report.r4_residuals.segment_bits_per_value[c])
      .set_segment_unsolved(report.segment_unsolved[c])
      .set_segment_entropy_bits_per_value(report.segment_entropy_bits_per_value[c])
      .set_r4_segment_entropy_bits_per_value(report.r4_segment_entropy_bits_per_value[c]);
  return explanation;
}

// A figure over both channels from their bits added, T, and the values both coded.
BothChannelsFigure both_channels(double bits, double values, int32_t frames) {
  // For 32000 bits, 4000 values and 2001 frames, this gives 8 bits per value and 4000 bytes * 0.25
  // / 2001, about 0.4998, as the ratio. Without values only the bits per value become NaN; the
  // ratio is still worked out from the frames.
  BothChannelsFigure figure;
  figure
      .set_bits_per_value(values > 0.0 ? bits / values : std::numeric_limits<double>::quiet_NaN())
      // Bytes (bits / 8, exact) over 4 bytes a frame.
      .set_ratio(bits / 8.0 * 0.25 / static_cast<double>(frames));
  return figure;
}

BothChannelsExplanation both_channels_explanation(const measure::ExplainReport& report,
                                                  const Result& result) {
  BothChannelsExplanation both;
  const int32_t frames = result.frames();
  // Each channel codes values 1 .. n-1 under every rung: exact doubles.
  const double values = 2.0 * static_cast<double>(frames - 1);
  // The channels' bits are added before dividing, so the figure comes from the totals and is not
  // an average of two rounded quotients.
  for (int r = 0; r < kRungCount; ++r) {
    const measure::RungReport& rung = report.rungs[r];
    both.set_rung(static_cast<Rung>(r),
                  both_channels(rung.ideal_bits[0] + rung.ideal_bits[1], values, frames));
  }
  both.set_r4_residuals(both_channels(
      report.r4_residuals.ideal_bits[0] + report.r4_residuals.ideal_bits[1], values, frames));
  // Integers: exact as doubles while below 2^53.
  const ChannelResult& lead = result.lead();
  const ChannelResult& follow = result.follow();
  // A channel may have been cut, so this figure divides by the values actually coded and not by
  // the full count used for the rungs. One operand is widened to 64 bits first, since the sum of
  // two 32-bit counts could overflow.
  both.set_coded(both_channels(
      static_cast<double>((lead.stream_bytes() + follow.stream_bytes()) * 8),
      static_cast<double>(int64_t{lead.coded_values()} + follow.coded_values()), frames));
  // The entropies arrive per value, so they are multiplied back into bits before being added. With
  // 1000 values a channel, 6 and 8 bits give 14000 bits over 2000 values, which is 7 bits per
  // value.
  const double entropy_values = static_cast<double>(frames - 1);
  both.set_entropy(both_channels(report.entropy_bits_per_value[0] * entropy_values +
                                     report.entropy_bits_per_value[1] * entropy_values,
                                 values, frames));
  return both;
}

// The frames, lead and follow of result must be set before this call, because the coded figures
// for one channel and for both are taken from them.
Explanation make_explanation(const measure::ExplainReport& report, const Result& result) {
  Explanation explanation;
  explanation.set_explained(true)
      .set_per_segment(report.per_segment)
      .set_lead(channel_explanation(report, 0, result.lead(), result.frames()))
      .set_follow(channel_explanation(report, 1, result.follow(), result.frames()))
      .set_correlation(report.correlation)
      .set_side_rms_dbfs(report.side_rms_dbfs)
      .set_both(both_channels_explanation(report, result));
  return explanation;
}

// The reference coder's figures; by segment (with the timeline) its share of
// the bytes in bits per value over both channels' samples.
ReferenceResult make_reference(const measure::ReferenceFigures& figures, int32_t frames,
                               const Timeline& timeline) {
  ReferenceResult reference;
  reference.set_coded(true)
      .set_coder(figures.coder)
      .set_setting(figures.setting)
      .set_library(figures.library)
      .set_version(figures.version)
      .set_vendor(figures.vendor)
      .set_bytes(figures.bytes)
      .set_blocks(figures.blocks)
      .set_bits_per_value(figures.bits_per_value)
      .set_ratio(figures.ratio);
  // Whenever segment_bytes has entries, the timeline must be filled in, as its segment length sets
  // the divisor in the loop below.
  const int64_t segment_frames = timeline.segment_frames();
  std::vector<double>& segment_bits = reference.mutable_segment_bits_per_value();
  segment_bits.reserve(figures.segment_bytes.size());
  for (std::size_t s = 0; s < figures.segment_bytes.size(); ++s) {
    const int64_t first = static_cast<int64_t>(s) * segment_frames;
    // The last segment may be short: of 100000 frames in segments of 44100, segment 2 starts at
    // 88200 and has 11800 frames, so its bytes are spread over 23600 samples. Dividing by a full
    // segment would understate its bits.
    const int64_t count = std::min<int64_t>(segment_frames, frames - first);
    // 8 times a double is exact; 2 * count an exact integer: one rounding.
    segment_bits.push_back(8.0 * figures.segment_bytes[s] / static_cast<double>(2 * count));
  }
  return reference;
}

// The error for a failure, worded in this API's terms.
Error make_error(const common::Failure& failure, const std::string& name) {
  Error error;
  error.set_code(detail::public_code(failure.code))
      .set_system_error(failure.system_error)
      .set_remedy(detail::public_remedy(failure.remedy))
      .set_input_name(name)
      .set_wording(failure.message);
  // The message is composed last because it is built from the error itself, so the code, remedy,
  // name and wording must already be in place.
  error.set_message(error_message(error, Terms()));
  return error;
}

// This overload serves conditions found in the API layer, which have no engine failure behind
// them: no system error or remedy is set, and the caller's text becomes the wording.
Error make_error(ErrorCode code, const std::string& name, const std::string& message) {
  Error error;
  error.set_code(code).set_input_name(name).set_wording(common::literal(message));
  error.set_message(error_message(error, Terms()));
  return error;
}

// The fewest frames a default segment has: one second at a rate of a few
// hertz (a header's, or one given for raw input) would make a segment of a few
// frames, and as many sets of figures as frames.
constexpr int32_t kMinDefaultSegmentFrames = 1000;

// The rate the timeline and the excerpt's times go by: the input's, or the default.
int32_t timing_rate(const input::Recording& recording, const Options& options) {
  // A rate in the recording wins over the caller's default, and 44100 is the last resort; zero or
  // less counts as no rate. The excerpt and the timeline both get their rate here, so a time in
  // seconds means the same frame to both.
  return recording.info.sample_rate > 0      ? recording.info.sample_rate
         : options.default_sample_rate() > 0 ? options.default_sample_rate()
                                             : kDefaultSampleRate;
}

// Runs the passes on a loaded recording (or reports why it did not load),
// whose frame 0 is the input's first_frame, of input_frames in all.
Measurement measure_loaded(const common::Failure& loaded, const input::Recording& recording,
                           int32_t first_frame, int32_t input_frames, const std::string& name,
                           const Options& options) {
  Measurement measurement;
  // A failed load ends here, before anything is read from the recording, which may be only partly
  // filled.
  if (loaded.failed()) {
    measurement.set_error(make_error(loaded, name));
    return measurement;
  }
  measure::MeasureOptions measure_options;
  measure_options.checksums = options.checksums();
  measure_options.progress = options.progress();
  measure_options.threads = measure::thread_count(options.threads());
  const int32_t sample_rate = timing_rate(recording, options);
  if (options.timeline()) {
    // A length the caller gives is used as it stands, even below the minimum: 10 stays 10. Only
    // the default is raised, so a rate of 8 Hz gives 1000 frames while 44100 Hz gives 44100.
    measure_options.segment_frames = options.segment_frames() > 0
                                         ? options.segment_frames()
                                         : std::max(sample_rate, kMinDefaultSegmentFrames);
  }
  measure_options.explain = options.explain();
  // The digest-only way returns before the measuring pass, so the timeline, explanation and
  // reference options have no effect on it. Its Result has just the frames, the first frame, the
  // input's description and the digest filled in.
  if (options.digest_only()) {
    common::Md5Digest digest{};
    const common::Failure failure = measure::digest_recording(recording, digest);
    if (failure.failed()) {
      measurement.set_error(make_error(failure, name));
      return measurement;
    }
    measurement.mutable_result()
        .set_frames(recording.frames)
        .set_first_frame(first_frame)
        .set_input(detail::public_input_info(recording.info, name, input_frames))
        .set_audio_md5(hex_digest(digest));
    return measurement;
  }
  // Anything other than kFlac is taken as WavPack here. That holds because options_problem has
  // already turned away values outside the three known ones; a new coder needs a change in both
  // places.
  if (options.reference() != ReferenceCoder::kNone) {
    measure_options.reference.kind = options.reference() == ReferenceCoder::kFlac
                                         ? measure::ReferenceKind::kFlac
                                         : measure::ReferenceKind::kWavpack;
    measure_options.reference.setting = options.reference_setting();
    measure_options.reference.sample_rate = sample_rate;
  }
  const measure::MeasureReport report = measure::measure_recording(recording, measure_options);
  if (report.failure.failed()) {
    measurement.set_error(make_error(report.failure, name));
    return measurement;
  }
  // A null channel name means that no value was out of range. This is tested before any figure is
  // copied, so the caller gets either an error naming the value and its index or a filled Result.
  if (report.out_of_range.channel != nullptr) {
    measurement.set_error(
        make_error(ErrorCode::kInvalidInput, name,
                   std::string(report.out_of_range.channel) + " channel value " +
                       std::to_string(report.out_of_range.value) + " at index " +
                       std::to_string(report.out_of_range.index) +
                       " is out of range: the coder takes magnitudes up to 8388607 (2^23 - 1)"));
    return measurement;
  }
  // The basic figures go in first because later steps read them back from result: make_explanation
  // needs the frames and both channels, and make_reference needs the frames and the timeline.
  // Moving either step up would make it work on default values.
  Result& result = measurement.mutable_result();
  result.set_frames(report.frames)
      .set_first_frame(first_frame)
      .set_lead(channel_result(report.channels[0], report.frames))
      .set_follow(channel_result(report.channels[1], report.frames))
      .set_checksums(options.checksums())
      .set_input(detail::public_input_info(recording.info, name, input_frames));
  std::array<ModelEntry, kModelPositions>& model = result.mutable_model();
  for (int j = 0; j < coding::kModelPositions; ++j) {
    const coding::PositionEntry& entry = report.model.entries[j];
    model[static_cast<std::size_t>(j)] =
        ModelEntry{entry.visit_count, entry.stop_count, entry.bit_probability};
  }
  if (options.timeline()) result.set_timeline(make_timeline(report, sample_rate, first_frame));
  if (options.explain()) result.set_explanation(make_explanation(report.explain, result));
  if (report.audio_md5_taken) result.set_audio_md5(hex_digest(report.audio_md5));
  if (report.referenced) {
    result.set_reference(make_reference(report.reference, result.frames(), result.timeline()));
  }
#ifdef STEREO_RATIO_ABI_TEST_ADDED_FIELDS
  result.set_added_figure(options.added_option());  // the test's option, carried through
#endif
  return measurement;
}

// The input name is left empty, since this is used for arguments refused before any input is
// opened.
Measurement invalid_argument(const std::string& message) {
  Measurement measurement;
  measurement.set_error(make_error(ErrorCode::kInvalidArgument, "", message));
  return measurement;
}

// What is wrong with the options' numbers, or "" when nothing is.
std::string options_problem(const Options& options) {
  // Joins an option's name, its value and the advice into one sentence, for example "threads is
  // -2; give 0 for as many as the process may run on". The checks below return at the first
  // problem, so a caller with several sees one at a time.
  const auto negative = [](const char* name, int64_t value, const char* remedy) {
    return std::string(name) + " is " + std::to_string(value) + "; " + remedy;
  };
  if (options.threads() < 0) {
    return negative("threads", options.threads(), "give 0 for as many as the process may run on");
  }
  if (options.raw_header_bytes() < 0) {
    return negative("raw_header_bytes", options.raw_header_bytes(),
                    "give the raw layout's header size, 0 or more bytes");
  }
  if (options.segment_frames() < 0) {
    return negative("segment_frames", options.segment_frames(),
                    "give 1 or more frames, or 0 for one second");
  }
  // An enum can hold a number that none of its names has, for instance after a cast from an
  // integer, so the known values are compared one by one.
  if (options.reference() != ReferenceCoder::kNone &&
      options.reference() != ReferenceCoder::kFlac &&
      options.reference() != ReferenceCoder::kWavpack) {
    return "reference is " + std::to_string(static_cast<int>(options.reference())) +
           "; give ReferenceCoder::kNone, kFlac or kWavpack";
  }
  // A setting without a coder is refused and not ignored, so a caller who forgot to choose the
  // coder is told so.
  if (options.reference() == ReferenceCoder::kNone && !options.reference_setting().empty()) {
    return "reference_setting is '" + options.reference_setting() +
           "' but no reference coder is asked for; set reference too";
  }
  if (options.default_sample_rate() < 0) {
    return negative("default_sample_rate", options.default_sample_rate(),
                    "give a rate in Hz, or 0 for 44100");
  }
  return "";
}

// Runs load and measure, turning an allocation failure anywhere into an Error.
template <typename Load>
Measurement run(const std::string& name, const Options& options, Load load) {
  // The options are checked before load is called, so a bad number is reported without opening or
  // reading the input.
  const std::string problem = options_problem(options);
  if (!problem.empty()) return invalid_argument(problem);
  try {
    const input::InputOptions input_options = detail::input_options(options);
    input::Recording recording;
    // Loading, picking the channels and taking the excerpt work in turn on the same recording, and
    // each step runs only if the one before it succeeded. The first failure stays in loaded, and
    // measure_loaded turns it into the Error.
    common::Failure loaded = load(input_options, recording);
    if (!loaded.failed()) loaded = input::pick_channels(input_options, recording);
    // The length is noted before take_excerpt, which may shorten the recording. For a 60000-frame
    // input cut to 10000 frames, the Result's frames are 10000 while its input description is
    // still given 60000.
    const int32_t input_frames = recording.frames;
    int32_t first_frame = 0;
    if (!loaded.failed()) {
      loaded = input::take_excerpt(input_options, timing_rate(recording, options), recording,
                                   first_frame);
    }
    // Set after the loading steps, which fill this same recording, so that they cannot replace it
    // before the passes run.
    recording.stop = options.stop();
    return measure_loaded(loaded, recording, first_frame, input_frames, name, options);
  } catch (const std::bad_alloc&) {
    // A new Measurement is built, so nothing half-filled reaches the caller. Only std::bad_alloc
    // is caught; other exceptions pass through.
    Measurement measurement;
    measurement.set_error(make_error(ErrorCode::kOutOfMemory, name, "out of memory"));
    return measurement;
  }
}

}  // namespace

int available_cpus() { return measure::available_cpus(); }

bool reference_available() { return measure::reference_available(); }

bool parse_place(const std::string& text, Place& place) {
  // The text is parsed into the engine's own type first, so place keeps its old value when the
  // text is not valid.
  input::Place parsed;
  if (!input::parse_place(text, parsed)) return false;
  place = detail::public_place(parsed);
  return true;
}

const char* version() {
  // The result is a string literal, which lasts as long as the program; the caller must not free
  // it.
  return SR_VERSION_TEXT(STEREO_RATIO_VERSION_MAJOR, STEREO_RATIO_VERSION_MINOR,
                         STEREO_RATIO_VERSION_PATCH);
}

Measurement measure_frames(const int16_t* frames, std::size_t frame_count, const Options& options) {
  // A null pointer is accepted when the count is 0, as an empty vector's data() may be null. What
  // an empty input means is then left to the loader.
  if (frames == nullptr && frame_count != 0) return invalid_argument("frames is a null pointer");
  return run("", options, [&](const input::InputOptions&, input::Recording& recording) {
    return input::load_frames(frames, frame_count, recording);
  });
}

// The follow channel comes first in the arguments, although the lead is channel 0 in the report.
// Both have the same type, so swapping them compiles and silently measures the pair the other way
// round.
Measurement measure_channels(const int16_t* follow, const int16_t* lead, std::size_t frame_count,
                             const Options& options) {
  if ((follow == nullptr || lead == nullptr) && frame_count != 0) {
    return invalid_argument("a channel is a null pointer");
  }
  return run("", options, [&](const input::InputOptions&, input::Recording& recording) {
    return input::load_channels(follow, lead, frame_count, recording);
  });
}

Measurement measure_samples(const SampleView& samples, std::size_t frame_count,
                            const Options& options) {
  if ((samples.follow == nullptr || samples.lead == nullptr) && frame_count != 0) {
    return invalid_argument("a channel is a null pointer");
  }
  // The loader is handed the input options here, unlike in the two 16-bit entry points above,
  // whose loaders take only the samples and the count.
  return run("", options,
             [&](const input::InputOptions& input_options, input::Recording& recording) {
               return input::load_samples(detail::engine_samples(samples), frame_count,
                                          input_options, recording);
             });
}

Measurement measure_file(const std::string& path, const Options& options) {
  // The system's calls end a name at its first NUL: it would name another file.
  if (path.find('\0') != std::string::npos) {
    return invalid_argument("the file name holds a NUL byte");
  }
  return run(path, options,
             [&](const input::InputOptions& input_options, input::Recording& recording) {
               return input::load_file(path, input_options, recording);
             });
}

Measurement measure_file_bytes(const void* bytes, std::size_t size, const std::string& name,
                               const Options& options) {
  if (bytes == nullptr && size != 0) return invalid_argument("bytes is a null pointer");
  // The name only labels the input in the Result and in errors; the data comes from bytes alone.
  // The lambda may capture by reference because run calls it before returning.
  return run(name, options,
             [&](const input::InputOptions& input_options, input::Recording& recording) {
               return input::load_file_bytes(static_cast<const uint8_t*>(bytes), size,
                                             input_options, recording);
             });
}

}  // namespace v4
}  // namespace stereo_ratio
