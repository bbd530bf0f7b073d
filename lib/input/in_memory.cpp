// in_memory.cpp - recordings in the caller's memory, read in place: interleaved frames, two channel
// arrays, or samples of any type at any spacing, converted to 16 bits as they are read.
#include "lib/input/in_memory.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

#include "lib/common/int_conv.h"

namespace input {
namespace {

// Interleaved frames in the caller's memory. Another thread may write them
// while they are measured: every pass compares them with the first reading.
class FramesReader final : public FrameReader {
 public:
  explicit FramesReader(const int16_t* frames) : frames_(frames) {}
  Failure read(int64_t first, int64_t count, int16_t* frames) override {
    std::memcpy(frames, frames_ + 2 * first, static_cast<std::size_t>(count) * 2 * sizeof *frames);
    return {};
  }
  bool may_change() const override { return true; }
  bool in_callers_memory() const override { return true; }

 private:
  const int16_t* frames_;
};

// Two channel arrays in the caller's memory, compared pass by pass as frames are.
class ChannelsReader final : public FrameReader {
 public:
  ChannelsReader(const int16_t* follow, const int16_t* lead) : follow_(follow), lead_(lead) {}
  Failure read(int64_t first, int64_t count, int16_t* frames) override {
    for (int64_t k = 0; k < count; ++k) {
      frames[2 * k] = follow_[first + k];
      frames[2 * k + 1] = lead_[first + k];
    }
    return {};
  }
  bool may_change() const override { return true; }
  bool in_callers_memory() const override { return true; }

 private:
  const int16_t* follow_;
  const int16_t* lead_;
};

// Samples of one type at any spacing in the caller's memory, converted to 16
// bits as they are read; compared pass by pass as frames are.
template <typename Sample, typename Convert>
class SampleReader final : public FrameReader {
 public:
  SampleReader(const SampleView& view, Convert convert)
      : follow_(static_cast<const unsigned char*>(view.follow)),
        lead_(static_cast<const unsigned char*>(view.lead)),
        follow_stride_(view.follow_stride),
        lead_stride_(view.lead_stride),
        convert_(convert) {}
  Failure read(int64_t first, int64_t count, int16_t* frames) override {
    for (int64_t k = 0; k < count; ++k) {
      const auto index = static_cast<std::ptrdiff_t>(first + k);
      const Sample follow = sample_at(follow_ + index * follow_stride_);
      const Sample lead = sample_at(lead_ + index * lead_stride_);
      if constexpr (std::is_floating_point_v<Sample>) {
        // No conversion gives NaN or an infinity a value.
        if (!std::isfinite(follow) || !std::isfinite(lead)) {
          const bool follow_bad = !std::isfinite(follow);
          return non_finite_sample("the samples hold",
                                   static_cast<double>(follow_bad ? follow : lead), first + k,
                                   follow_bad ? 0 : 1);
        }
      }
      frames[2 * k] = convert_(follow);
      frames[2 * k + 1] = convert_(lead);
    }
    return {};
  }
  bool may_change() const override { return true; }
  bool in_callers_memory() const override { return true; }

 private:
  // The caller's samples need not be aligned.
  static Sample sample_at(const unsigned char* at) {
    Sample sample;
    std::memcpy(&sample, at, sizeof sample);
    return sample;
  }

  const unsigned char* follow_;
  const unsigned char* lead_;
  std::ptrdiff_t follow_stride_;
  std::ptrdiff_t lead_stride_;
  Convert convert_;
};

template <typename Sample, typename Convert>
std::unique_ptr<FrameReader> make_sample_reader(const SampleView& view, Convert convert) {
  return std::make_unique<SampleReader<Sample, Convert>>(view, convert);
}

// What each sample type is called, as audio files' encodings are.
struct SampleTypeInfo {
  const char* encoding;
  int32_t bits;
};

SampleTypeInfo sample_type_info(SampleType type) {
  switch (type) {
    case SampleType::kInt16:
      return {"16-bit PCM", 16};
    case SampleType::kInt32:
      return {"32-bit PCM", 32};
    case SampleType::kFloat32:
      return {"32-bit float", 32};
    case SampleType::kFloat64:
      return {"64-bit float", 64};
  }
  return {"an unknown sample type", 0};
}

bool aligned_for_int16(const void* at) {
  return reinterpret_cast<std::uintptr_t>(at) % alignof(int16_t) == 0;
}

// What samples in memory are, as 16-bit samples.
InputInfo memory_info() {
  InputInfo info;
  info.format = "memory";
  info.format_description = "16-bit samples in memory";
  info.encoding = "16-bit PCM";
  return info;
}

}  // namespace

Failure load_frames(const int16_t* frames, std::size_t frame_count, Recording& recording) {
  recording = Recording{};
  const Failure failure = check_frame_count(static_cast<int64_t>(frame_count), recording);
  if (failure.failed()) return failure;
  recording.reader = std::make_unique<FramesReader>(frames);
  recording.info = memory_info();
  return {};
}

Failure load_channels(const int16_t* follow, const int16_t* lead, std::size_t frame_count,
                      Recording& recording) {
  recording = Recording{};
  const Failure failure = check_frame_count(static_cast<int64_t>(frame_count), recording);
  if (failure.failed()) return failure;
  recording.reader = std::make_unique<ChannelsReader>(follow, lead);
  recording.info = memory_info();
  return {};
}

Failure load_samples(const SampleView& samples, std::size_t frame_count,
                     const InputOptions& options, Recording& recording) {
  recording = Recording{};
  const SampleTypeInfo type = sample_type_info(samples.type);
  if (type.bits == 0) return common::invalid_argument("the sample type is none of SampleType's");
  if (samples.type != SampleType::kInt16 && !options.convert_to_16_bit) {
    return common::invalid_input(
        std::string(type.encoding) +
            " samples are not 16-bit: convert them to 16 bits with {convert} "
            "(rounded to the nearest value, no dither)",
        common::Remedy::kConvert);
  }
  const Failure failure = check_frame_count(static_cast<int64_t>(frame_count), recording);
  if (failure.failed()) return failure;
  const auto* follow = static_cast<const unsigned char*>(samples.follow);
  const auto* lead = static_cast<const unsigned char*>(samples.lead);
  switch (samples.type) {
    case SampleType::kInt16:
      // The common layouts go through the readers that copy whole runs.
      if (aligned_for_int16(follow) && aligned_for_int16(lead) && samples.follow_stride == 4 &&
          samples.lead_stride == 4 && lead == follow + 2) {
        recording.reader =
            std::make_unique<FramesReader>(static_cast<const int16_t*>(samples.follow));
      } else if (aligned_for_int16(follow) && aligned_for_int16(lead) &&
                 samples.follow_stride == 2 && samples.lead_stride == 2) {
        recording.reader = std::make_unique<ChannelsReader>(
            static_cast<const int16_t*>(samples.follow), static_cast<const int16_t*>(samples.lead));
      } else {
        recording.reader = make_sample_reader<int16_t>(samples, [](int16_t s) { return s; });
      }
      break;
    case SampleType::kInt32:
      recording.reader = make_sample_reader<int32_t>(samples, common::int16_from_int32);
      break;
    case SampleType::kFloat32:
      recording.reader = make_sample_reader<float>(
          samples, [](float s) { return common::int16_from_double(static_cast<double>(s)); });
      break;
    case SampleType::kFloat64:
      recording.reader = make_sample_reader<double>(samples, common::int16_from_double);
      break;
  }
  recording.info = memory_info();
  recording.info.encoding = type.encoding;
  recording.info.bits = type.bits;
  recording.info.converted = samples.type != SampleType::kInt16;
  if (recording.info.converted) {
    recording.info.format_description = std::string(type.encoding) + " samples in memory";
  }
  return {};
}

}  // namespace input
