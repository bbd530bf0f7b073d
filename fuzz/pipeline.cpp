// pipeline.cpp - the whole tool on bytes in memory, with the invariants every input must keep.
#include "fuzz/pipeline.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "app/output/ratio_text.h"
#include "lib/coding/encoder.h"
#include "lib/coding/model.h"
#include "lib/input/audio_layout.h"
#include "lib/input/load.h"
#include "lib/measure/measure.h"
#include "stereo_ratio/stereo_ratio.h"

namespace fuzz {
namespace {

// The status the tool gives a recording it cannot measure.
constexpr int kExitBadInput = 65;

// Longest code the model takes, in symbols; each symbol adds at most one body byte.
constexpr uint64_t kMaxSymbolsPerValue = coding::kModelPositions;
// Bytes a stream holds even when no value was coded, so this is both the smallest legal stream
// size and the constant term of the upper bound.
constexpr uint64_t kClosingBytes = coding::kFlushBytes + coding::kTailBytes;

// Checks one channel of the internal report and returns the first broken rule, or "". The order
// matters: once coded_end is known to lie in 1..n, n is at least 1, so the later n - 1 cannot go
// negative and wrap when cast to unsigned.
std::string channel_violation(const measure::ChannelReport& channel, int32_t n) {
  // Building a std::string from a null pointer is undefined, so a nameless channel is reported as
  // "?".
  const std::string name = channel.name != nullptr ? channel.name : "?";
  if (channel.coded_end < 1 || channel.coded_end > n) {
    return name + ": coded_end " + std::to_string(channel.coded_end) + " outside 1..n";
  }
  // Index 0 is never coded, which leaves 0 free to mean "no mismatch".
  if (channel.verification.mismatch_index != 0) {
    return name + ": decoded value differs at index " +
           std::to_string(channel.verification.mismatch_index);
  }
  // Only indices 1..n-1 are coded: with n = 3 the bound is two values' worth of symbols plus the
  // closing bytes.
  const uint64_t max_bytes = kMaxSymbolsPerValue * static_cast<uint64_t>(n - 1) + kClosingBytes;
  if (channel.stream_bytes < kClosingBytes || channel.stream_bytes > max_bytes) {
    return name + ": stream of " + std::to_string(channel.stream_bytes) + " bytes";
  }
  // A complete check counts n - 4 values but never fewer than 1: n = 10 gives 6, while n = 5 and n
  // = 2 both give 1.
  const int32_t full_count = n - 4 > 1 ? n - 4 : 1;
  // A coded_end below n means coding was cut there, and the count must then equal that index. With
  // n = 10, coded_end 7 expects 7 and coded_end 10 expects 6.
  const int32_t want_count = channel.coded_end < n ? channel.coded_end : full_count;
  if (channel.verification.count != want_count) {
    return name + ": count " + std::to_string(channel.verification.count) + ", expected " +
           std::to_string(want_count);
  }
  return "";
}

// Does one load, measure and format pass. The report is written only if loading succeeds; a
// rejected recording returns early with the bad-input status and an empty out.
PipelineRun run_once(const uint8_t* bytes, std::size_t size, measure::MeasureReport& report) {
  PipelineRun run;
  input::Recording recording;
  input::InputOptions options;
  // Forces the raw layout, so bytes that happen to begin like an audio file still take the raw
  // path.
  options.input = input::InputKind::kRaw;
  const input::Failure failure = input::load_file_bytes(bytes, size, options, recording);
  if (failure.failed()) {
    run.status = kExitBadInput;
    // Arbitrary bytes may be refused, but only as invalid input; another error code from bytes
    // already in memory breaks the rule.
    if (failure.code != common::ErrorCode::kInvalidInput) {
      run.violation = "load: unexpected failure";
    }
    return run;
  }
  report = measure::measure_recording(recording, measure::MeasureOptions{});
  const int32_t n = report.frames;
  if (n != recording.frames) run.violation = "frame count changed while measuring";

  const measure::ValueOutOfRange& bad = report.out_of_range;
  if (bad.channel != nullptr) {
    run.status = kExitBadInput;
    // A refusal has to be justified: the index must be one that gets coded (1..n-1) and the value
    // must really fail fits_model.
    if (bad.index < 1 || bad.index >= n || coding::fits_model(bad.value)) {
      run.violation = "out-of-range report for a value the coder takes, or outside 1..n-1";
    }
    return run;
  }
  for (const measure::ChannelReport& channel : report.channels) {
    // Keeps the earliest message: once a violation is recorded, later channels are no longer
    // checked here, though their lines are still formatted.
    if (run.violation.empty()) run.violation = channel_violation(channel, n);
    const std::string line = app::output::ratio_line(channel.stream_bytes, n);
    // rfind with position 0 is a "starts with" test. It runs first, so back() is never called on
    // an empty line; the last test demands that the first newline is also the final character.
    if (line.rfind("Compression ratio  ", 0) != 0 || line.back() != '\n' ||
        line.find('\n') != line.size() - 1) {
      run.violation = "malformed line: " + line;
    }
    run.out += line;
  }
  // On success the exit status is the second channel's verification count, not 0.
  run.status = report.channels[1].verification.count;
  return run;
}

// The rules every measured channel keeps, as the public API reports them.
std::string channel_result_violation(const char* name, const stereo_ratio::ChannelResult& channel,
                                     int32_t n) {
  const std::string which = name;
  if (channel.mismatch_index() != 0) {
    return which + ": decoded value differs at index " + std::to_string(channel.mismatch_index());
  }
  // The two figures must agree: no cut exactly when all n - 1 values were coded. For n = 10, 9
  // values with cut 0 pass, while 9 values with cut 7 fail.
  if (channel.coded_values() < 0 || channel.coded_values() > n - 1 ||
      (channel.cut_index() == 0) != (channel.coded_values() == n - 1)) {
    return which + ": " + std::to_string(channel.coded_values()) + " values coded, cut at " +
           std::to_string(channel.cut_index());
  }
  // The caller has already turned away results of fewer than 2 frames, so n - 1 is at least 1
  // here.
  const uint64_t max_bytes = kMaxSymbolsPerValue * static_cast<uint64_t>(n - 1) + kClosingBytes;
  if (channel.stream_bytes() < kClosingBytes || channel.stream_bytes() > max_bytes) {
    return which + ": stream of " + std::to_string(channel.stream_bytes()) + " bytes";
  }
  const int32_t full_count = n - 4 > 1 ? n - 4 : 1;
  // Same rule as in channel_violation, but here a full coding is marked by cut index 0 instead of
  // an end equal to n.
  const int32_t want_count = channel.cut_index() != 0 ? channel.cut_index() : full_count;
  if (channel.verified() != want_count) {
    return which + ": count " + std::to_string(channel.verified()) + ", expected " +
           std::to_string(want_count);
  }
  // Compared exactly, without a tolerance, because the same bytes and frames must give the same
  // double; a NaN ratio fails too.
  if (channel.ratio() != measure::compression_ratio(channel.stream_bytes(), n)) {
    return which + ": ratio does not match the stream's size";
  }
  return "";
}

// Accepts either outcome, a well-formed error or a consistent result, and returns "" for both. The
// name must be the one passed to the measuring call, since messages and input info are checked
// against it.
std::string measurement_violation(const stereo_ratio::Measurement& m, const std::string& name) {
  if (!m.ok()) {
    // These are the refusals that a file's content or a lack of memory can cause. An invalid
    // argument or a cancellation would not be the input's doing, as the callers here set no
    // channels and no stop flag.
    switch (m.error().code()) {
      case stereo_ratio::ErrorCode::kInvalidInput:
      case stereo_ratio::ErrorCode::kCannotRead:
      case stereo_ratio::ErrorCode::kOutOfMemory:
        break;
      default:
        return "unexpected error code " + std::to_string(static_cast<int>(m.error().code()));
    }
    const std::string& message = m.error().message();
    // Text must follow the "name: " prefix: for the 10-character "fuzz-input", 12 characters or
    // fewer is too short.
    if (message.size() <= name.size() + 2 || message.rfind(name + ": ", 0) != 0 ||
        message.find('\n') != std::string::npos) {
      return "malformed message: " + message;
    }
    return "";
  }
  const stereo_ratio::Result& result = m.result();
  // Checked before the channels, whose bounds are computed from n - 1.
  if (result.frames() < 2) return "measured " + std::to_string(result.frames()) + " frames";
  if (result.input().format().empty() || result.input().name() != name)
    return "input not described";
  std::string violation = channel_result_violation("lead", result.lead(), result.frames());
  if (violation.empty())
    violation = channel_result_violation("follow", result.follow(), result.frames());
  return violation;
}

// Compares stream sizes, verified counts, coefficients and frame counts, not every field of the
// results.
bool same_figures(const stereo_ratio::Result& a, const stereo_ratio::Result& b) {
  const stereo_ratio::ChannelResult* pairs[2][2] = {{&a.lead(), &b.lead()},
                                                    {&a.follow(), &b.follow()}};
  for (const auto& pair : pairs) {
    const stereo_ratio::ChannelResult& x = *pair[0];
    const stereo_ratio::ChannelResult& y = *pair[1];
    // Coefficients are compared as bytes because an unsolved one is NaN, which never equals itself
    // under ==. The size test comes first so that memcmp cannot read past the shorter list.
    if (x.stream_bytes() != y.stream_bytes() || x.verified() != y.verified() ||
        x.coefficients().size() != y.coefficients().size() ||
        std::memcmp(x.coefficients().data(), y.coefficients().data(),
                    x.coefficients().size() * sizeof(double)) != 0) {
      return false;
    }
  }
  return a.frames() == b.frames();
}

}  // namespace

// Measures twice, without and with conversion, and stops at the first violation, leaving measured
// false in that case.
AudioFileRun run_audio_file(const uint8_t* bytes, std::size_t size) {
  const std::string name = "fuzz-input";
  AudioFileRun run;
  const stereo_ratio::Measurement as_is = stereo_ratio::measure_file_bytes(bytes, size, name);
  run.violation = measurement_violation(as_is, name);
  if (!run.violation.empty()) return run;
  stereo_ratio::Options convert;
  convert.set_convert_to_16_bit(true);
  const stereo_ratio::Measurement converted =
      stereo_ratio::measure_file_bytes(bytes, size, name, convert);
  run.violation = measurement_violation(converted, name);
  if (!run.violation.empty()) return run;
  // There is something to compare only if the first run succeeded. If it was refused, the second
  // may succeed or fail freely.
  if (as_is.ok() && (!converted.ok() || converted.result().input().converted() ||
                     !same_figures(as_is.result(), converted.result()))) {
    run.violation = "allowing conversion changed a recording that needed none";
  }
  // Taken from the second run, so a file that was refused only for needing conversion still counts
  // as measured.
  run.measured = converted.ok();
  if (run.measured) run.format = converted.result().input().format();
  return run;
}

namespace {

// What one walk at one frame size broke, or "".
std::string layout_violation(const input::DeclaredData& data, int64_t size) {
  using Kind = input::DeclaredData::Kind;
  if (data.kind == Kind::kSaid && (data.start < 0 || data.bytes < 0)) {
    return "a data chunk at " + std::to_string(data.start) + " of " + std::to_string(data.bytes) +
           " bytes";
  }
  const input::DeclaredData::OpenSize& open = data.open_size;
  // A negative field skips these checks. Otherwise the size field must fit in the file and the
  // data must begin after it: a field at 60 of width 8 needs a file of at least 68 bytes and a
  // start of 68 or more.
  if (open.field >= 0 && (data.kind != Kind::kUnsaid || (open.width != 4 && open.width != 8) ||
                          open.field + open.width > size || data.start < open.field + open.width ||
                          open.counted < 0)) {
    return "an open size field at " + std::to_string(open.field) + " of " +
           std::to_string(open.width) + " bytes in a " + std::to_string(size) + "-byte file";
  }
  if (!data.damage.empty() && (data.kind != Kind::kNotFound || data.damage.size() > 300 ||
                               data.damage.find('\n') != std::string::npos)) {
    return "damage said with data found, or not in one short line: " + data.damage;
  }
  // -1 is the one negative count let through.
  if (data.frames < -1) return "a frame count of " + std::to_string(data.frames);
  return "";
}

}  // namespace

// Runs the header walks over a bounds-checked reader that notes bad requests instead of performing
// them; the flag is examined after each walk returns.
AudioLayoutRun run_audio_layout(const uint8_t* bytes, std::size_t size) {
  AudioLayoutRun run;
  const auto file_size = static_cast<int64_t>(size);
  bool bad_read = false;
  const input::ReadAt read_at = [&](int64_t offset, uint8_t* out, int64_t count) -> int64_t {
    if (offset < 0 || count < 0) {
      bad_read = true;
      return 0;
    }
    // Leaves file_size - offset positive below, and means that an empty input never reaches
    // memcpy.
    if (offset >= file_size) return 0;
    // Reads near the end come back short: offset 96 and count 8 in a 100-byte file give 4 bytes.
    const int64_t got = std::min(count, file_size - offset);
    std::memcpy(out, bytes + offset, static_cast<std::size_t>(got));
    return got;
  };
  std::string damage;
  // Size 1 must stay first: its damage text is the reference that the other sizes are compared
  // with.
  for (const int64_t frame_bytes : {1, 2, 4, 6, 8}) {
    const input::DeclaredData data = input::find_declared_data(read_at, file_size, frame_bytes);
    run.violation = layout_violation(data, file_size);
    if (bad_read) run.violation = "a read at a negative offset or of a negative size";
    if (frame_bytes == 1) damage = data.damage;
    if (run.violation.empty() && data.damage != damage) {
      run.violation = "damage that depends on the frame size: " + data.damage;
    }
    if (!run.violation.empty()) return run;
    // Accumulates, so data found at one frame size is enough.
    run.data_found = run.data_found || data.kind != input::DeclaredData::Kind::kNotFound;
    run.damaged = !damage.empty();
  }
  const input::FlacStreamInfo flac = input::read_flac_stream_info(read_at);
  if (bad_read) run.violation = "a read at a negative offset or of a negative size";
  // STREAMINFO is 34 bytes long and follows the 4-byte "fLaC" marker; its total sample count is a
  // 36-bit field, hence the limit of 2^36.
  if (flac.found &&
      (flac.offset < 4 || flac.offset + 34 > file_size || flac.bits < 1 || flac.bits > 32 ||
       flac.total_frames < 0 || flac.total_frames >= int64_t{1} << 36)) {
    run.violation = "a FLAC block at " + std::to_string(flac.offset) + ", " +
                    std::to_string(flac.bits) + " bits, " + std::to_string(flac.total_frames) +
                    " frames";
  }
  run.flac = flac.found;
  return run;
}

// Runs the same bytes twice into separate reports and compares the two. The second run is skipped
// if the first already broke a rule.
PipelineRun run_pipeline(const uint8_t* bytes, std::size_t size) {
  // Large: kept off the stack.
  const auto reports = std::make_unique<measure::MeasureReport[]>(2);
  measure::MeasureReport& first_report = reports[0];
  measure::MeasureReport& second_report = reports[1];
  PipelineRun first = run_once(bytes, size, first_report);
  if (!first.violation.empty()) return first;
  // Nothing may carry over from one recording to the next.
  const PipelineRun second = run_once(bytes, size, second_report);
  if (second.status != first.status || second.out != first.out) {
    first.violation = "a second run of the same bytes gave a different result";
  }
  // If loading failed, both reports still hold their initial values, so this comparison passes.
  for (int c = 0; c < 2 && first.violation.empty(); ++c) {
    const measure::ChannelReport& a = first_report.channels[c];
    const measure::ChannelReport& b = second_report.channels[c];
    // Catches differences that the status and printed lines do not carry, such as coded_end or the
    // first channel's count.
    if (a.coded_end != b.coded_end || a.verification.count != b.verification.count ||
        a.stream_bytes != b.stream_bytes) {
      first.violation = "a second run of the same bytes coded differently";
    }
  }
  return first;
}

}  // namespace fuzz
