// stereo_ratio.cpp - the public API: inputs opened, the passes run, the report turned into a
// Result.
#include "stereo_ratio/stereo_ratio.h"

#include <new>
#include <string>

#include "lib/measure/measure.h"
#include "lib/measure/recording.h"
#include "lib/measure/workers.h"

#ifndef STEREO_RATIO_VERSION_STRING
#error "the build must define STEREO_RATIO_VERSION_STRING"
#endif

namespace stereo_ratio {
namespace {

static_assert(std::tuple_size<decltype(Result::model)>::value == coding::kModelPositions);

ChannelResult channel_result(const measure::ChannelReport& channel, int32_t frames) {
  ChannelResult result;
  result.ratio = measure::compression_ratio(channel.stream_bytes, frames);
  result.stream_bytes = channel.stream_bytes;
  result.verified = channel.verification.count;
  result.mismatch_index = channel.verification.mismatch_index;
  result.coded_values = (channel.coded_end < frames ? channel.coded_end : frames) - 1;
  result.cut_index = channel.coded_end < frames ? channel.coded_end : 0;
  result.defect = channel.defect;
  result.coefficients.assign(channel.coefficients,
                             channel.coefficients + channel.coefficient_count);
  result.residual_crc32 = channel.residual_crc32;
  result.stream_crc32 = channel.stream_crc32;
  return result;
}

// The message with the input's name in front, when it has one.
Error make_error(ErrorCode code, const std::string& name, const std::string& message,
                 int system_error = 0) {
  return Error{code, name.empty() ? message : name + ": " + message, system_error};
}

// Runs the passes on a loaded recording (or reports why it did not load).
Measurement measure_loaded(const measure::Failure& loaded, const measure::Recording& recording,
                           const std::string& name, const Options& options) {
  Measurement measurement;
  if (loaded.failed()) {
    measurement.error = make_error(loaded.code, name, loaded.message, loaded.system_error);
    return measurement;
  }
  measure::MeasureOptions measure_options;
  measure_options.checksums = options.checksums;
  measure_options.progress = options.progress;
  measure_options.threads = measure::thread_count(options.threads);
  const measure::MeasureReport report = measure::measure_recording(recording, measure_options);
  if (report.failure.failed()) {
    measurement.error =
        make_error(report.failure.code, name, report.failure.message, report.failure.system_error);
    return measurement;
  }
  if (report.out_of_range.channel != nullptr) {
    measurement.error =
        make_error(ErrorCode::kInvalidInput, name,
                   std::string(report.out_of_range.channel) + " channel value " +
                       std::to_string(report.out_of_range.value) + " at index " +
                       std::to_string(report.out_of_range.index) +
                       " is out of range: the coder takes magnitudes up to 8388607 (2^23 - 1)");
    return measurement;
  }
  Result& result = measurement.result;
  result.frames = report.frames;
  result.lead = channel_result(report.channels[0], report.frames);
  result.follow = channel_result(report.channels[1], report.frames);
  for (int j = 0; j < coding::kModelPositions; ++j) {
    const coding::PositionEntry& entry = report.model.entries[j];
    result.model[static_cast<std::size_t>(j)] =
        ModelEntry{entry.visit_count, entry.stop_count, entry.bit_probability};
  }
  result.checksums = options.checksums;
  result.input = recording.info;
  result.input.name = name;
  return measurement;
}

// Runs load and measure, turning an allocation failure anywhere into an Error.
template <typename Load>
Measurement run(const std::string& name, const Options& options, Load load) {
  if (options.threads < 0) {
    Measurement measurement;
    measurement.error =
        Error{ErrorCode::kInvalidArgument, "threads is " + std::to_string(options.threads) +
                                               "; give 0 for as many as the process may run on"};
    return measurement;
  }
  if (options.raw_header_bytes < 0) {
    Measurement measurement;
    measurement.error = Error{ErrorCode::kInvalidArgument,
                              "raw_header_bytes is " + std::to_string(options.raw_header_bytes) +
                                  "; give the raw layout's header size, 0 or more bytes"};
    return measurement;
  }
  try {
    measure::Recording recording;
    measure::Failure loaded = load(recording);
    if (!loaded.failed()) loaded = measure::pick_channels(options, recording);
    return measure_loaded(loaded, recording, name, options);
  } catch (const std::bad_alloc&) {
    Measurement measurement;
    measurement.error = make_error(ErrorCode::kOutOfMemory, name, "out of memory");
    return measurement;
  }
}

Measurement invalid_argument(const std::string& message) {
  Measurement measurement;
  measurement.error = Error{ErrorCode::kInvalidArgument, message};
  return measurement;
}

}  // namespace

int available_cpus() { return measure::available_cpus(); }

const char* version() { return STEREO_RATIO_VERSION_STRING; }

const char* error_code_name(ErrorCode code) {
  switch (code) {
    case ErrorCode::kNone:
      return "none";
    case ErrorCode::kInvalidArgument:
      return "invalid argument";
    case ErrorCode::kInvalidInput:
      return "invalid input";
    case ErrorCode::kCannotRead:
      return "cannot read";
    case ErrorCode::kOutOfMemory:
      return "out of memory";
  }
  return "unknown";
}

Measurement measure_frames(const int16_t* frames, std::size_t frame_count, const Options& options) {
  if (frames == nullptr && frame_count != 0) return invalid_argument("frames is a null pointer");
  return run("", options, [&](measure::Recording& recording) {
    return measure::load_frames(frames, frame_count, recording);
  });
}

Measurement measure_channels(const int16_t* follow, const int16_t* lead, std::size_t frame_count,
                             const Options& options) {
  if ((follow == nullptr || lead == nullptr) && frame_count != 0) {
    return invalid_argument("a channel is a null pointer");
  }
  return run("", options, [&](measure::Recording& recording) {
    return measure::load_channels(follow, lead, frame_count, recording);
  });
}

Measurement measure_file(const std::string& path, const Options& options) {
  // The system's calls end a name at its first NUL: it would name another file.
  if (path.find('\0') != std::string::npos) {
    return invalid_argument("the file name holds a NUL byte");
  }
  return run(path, options, [&](measure::Recording& recording) {
    return measure::load_file(path, options, recording);
  });
}

Measurement measure_file_bytes(const void* bytes, std::size_t size, const std::string& name,
                               const Options& options) {
  if (bytes == nullptr && size != 0) return invalid_argument("bytes is a null pointer");
  return run(name, options, [&](measure::Recording& recording) {
    return measure::load_file_bytes(static_cast<const uint8_t*>(bytes), size, options, recording);
  });
}

}  // namespace stereo_ratio
