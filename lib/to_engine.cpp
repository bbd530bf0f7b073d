// to_engine.cpp - the public API's records in the engine's own terms, and back: the options the
// input room reads by, samples in memory, places, what the input is, and the codes of problems.
#include "lib/to_engine.h"

namespace stereo_ratio::detail {
namespace {

// A value that is none of its enum's (a caller's cast) goes on as it is: the input room reads it
// as it always has (an InputKind but kAuto as kRaw, a Place counted from the end, a SampleType
// refused).
template <typename To, typename From>
To as_it_is(From value) {
  // The number itself is kept: a caller's InputKind cast from 7 leaves here as 7, which no case of
  // the engine's enum need name.
  return static_cast<To>(static_cast<int>(value));
}

// Named values are matched by name, so the two enums may number theirs differently; only a value
// that no case names depends on its number.
input::InputKind engine_kind(InputKind kind) {
  switch (kind) {
    case InputKind::kAuto:
      return input::InputKind::kAuto;
    case InputKind::kRaw:
      return input::InputKind::kRaw;
  }
  // Reached only when no case matched; without a return here such a value would run off the
  // function's end, which is undefined behaviour.
  return as_it_is<input::InputKind>(kind);
}

input::Place::From engine_from(Place::From from) {
  switch (from) {
    case Place::From::kStart:
      return input::Place::From::kStart;
    case Place::From::kEnd:
      return input::Place::From::kEnd;
    case Place::From::kSkip:
      return input::Place::From::kSkip;
  }
  return as_it_is<input::Place::From>(from);
}

input::SampleType engine_type(SampleType type) {
  switch (type) {
    case SampleType::kInt16:
      return input::SampleType::kInt16;
    case SampleType::kInt32:
      return input::SampleType::kInt32;
    case SampleType::kFloat32:
      return input::SampleType::kFloat32;
    case SampleType::kFloat64:
      return input::SampleType::kFloat64;
  }
  // Putting a named type here instead would have the samples read at a width the caller never
  // gave.
  return as_it_is<input::SampleType>(type);
}

}  // namespace

// Carries only what governs reading the input; settings such as threads, checksums and the
// timeline are not passed on here. Channel numbers go over unchanged, counted from 0, with -1 for
// the default pair.
input::InputOptions input_options(const Options& options) {
  input::InputOptions in;
  in.input = engine_kind(options.input());
  in.follow_channel = options.follow_channel();
  in.lead_channel = options.lead_channel();
  in.swap_channels = options.swap_channels();
  in.convert_to_16_bit = options.convert_to_16_bit();
  in.raw_header_bytes = options.raw_header_bytes();
  // This hands over the flag's address, not its present state, so a stop raised later is still
  // seen; the flag must outlive the reading.
  in.stop = options.stop();
  in.skip = engine_place(options.skip());
  in.until = engine_place(options.until());
  return in;
}

// No sample is copied: the result points into the caller's memory, which must stay alive while it
// is used. Strides are in bytes, so one channel of interleaved 16-bit stereo has a stride of 4.
// The frame count travels separately.
input::SampleView engine_samples(const SampleView& samples) {
  input::SampleView in;
  in.follow = samples.follow;
  in.lead = samples.lead;
  in.follow_stride = samples.follow_stride;
  in.lead_stride = samples.lead_stride;
  in.type = engine_type(samples.type);
  return in;
}

input::Place engine_place(const Place& place) {
  input::Place in;
  in.from = engine_from(place.from);
  in.value = place.value;
  in.seconds_scale = place.seconds_scale;
  return in;
}

// The reverse of engine_place for the three named origins. An origin outside them is not cast
// across: out.from stays as Place initialises it.
Place public_place(const input::Place& place) {
  Place out;
  switch (place.from) {
    case input::Place::From::kStart:
      out.from = Place::From::kStart;
      break;
    case input::Place::From::kEnd:
      out.from = Place::From::kEnd;
      break;
    case input::Place::From::kSkip:
      out.from = Place::From::kSkip;
      break;
  }
  out.value = place.value;
  out.seconds_scale = place.seconds_scale;
  return out;
}

// The name and frame count come from the arguments, the rest from info. Channels stay counted from
// 0; the Python binding adds 1.
InputInfo public_input_info(const input::InputInfo& info, const std::string& name, int32_t frames) {
  InputInfo out;
  out.set_name(name)
      .set_format(info.format)
      .set_encoding(info.encoding)
      .set_sample_rate(info.sample_rate)
      .set_bits(info.bits)
      .set_channels(info.channels)
      .set_follow_channel(info.follow_channel)
      .set_lead_channel(info.lead_channel)
      .set_converted(info.converted)
      .set_format_description(info.format_description)
      .set_header_frames(info.header_frames)
      .set_file_size(info.file_size)
      .set_file_mtime_ns(info.file_mtime_ns)
      .set_frames(frames);
  return out;
}

ErrorCode public_code(common::ErrorCode code) {
  switch (code) {
    case common::ErrorCode::kNone:
      return ErrorCode::kNone;
    case common::ErrorCode::kInvalidArgument:
      return ErrorCode::kInvalidArgument;
    case common::ErrorCode::kInvalidInput:
      return ErrorCode::kInvalidInput;
    case common::ErrorCode::kCannotRead:
      return ErrorCode::kCannotRead;
    case common::ErrorCode::kOutOfMemory:
      return ErrorCode::kOutOfMemory;
    case common::ErrorCode::kCancelled:
      return ErrorCode::kCancelled;
  }
  // An unlisted code still comes out as a failure; kNone here would make it look like success.
  return ErrorCode::kInvalidArgument;
}

Remedy public_remedy(common::Remedy remedy) {
  switch (remedy) {
    case common::Remedy::kNone:
      return Remedy::kNone;
    case common::Remedy::kConvert:
      return Remedy::kConvert;
    case common::Remedy::kRaw:
      return Remedy::kRaw;
    case common::Remedy::kChannels:
      return Remedy::kChannels;
  }
  // An unlisted remedy only costs the suggestion: the error keeps its code and message, and Python
  // gets None as the remedy.
  return Remedy::kNone;
}

}  // namespace stereo_ratio::detail
