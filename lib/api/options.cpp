// options.cpp - the public API's Options: how a recording is measured, each option's default.
#include "lib/api/record.h"
#include "stereo_ratio/stereo_ratio.h"

namespace stereo_ratio {
// Stores how a recording is to be measured and hands it back unchanged: a getter gives the default
// until its option is set, and setters return the record so that calls can be chained. No setter
// checks its value, so set_threads(-1) reads back as -1 and the code using it has to decide what
// that means.
inline namespace v4 {

struct Options::Fields {
  SR_ABI_TEST_ADDED_FIELD;
#ifdef STEREO_RATIO_ABI_TEST_ADDED_FIELDS
  int32_t added_option = 0;
#endif
  InputKind input = InputKind::kAuto;
  int follow_channel = -1;
  int lead_channel = -1;
  bool swap_channels = false;
  bool convert_to_16_bit = false;
  bool checksums = false;
  int threads = 0;
  // Empty until set; calling an empty std::function throws std::bad_function_call, so test it
  // first.
  std::function<void(double)> progress;
  int64_t raw_header_bytes = 64000;
  // Borrowed, not owned: copies of Options share the one flag, and it must outlive their use of
  // it.
  const std::atomic<bool>* stop = nullptr;
  bool timeline = false;
  int32_t segment_frames = 0;
  int32_t default_sample_rate = 0;
  Place skip;
  // Spelled out because it has to start from kEnd, where skip takes Place's own default.
  Place until{Place::From::kEnd, 0, 0};
  bool explain = false;
  bool digest_only = false;
  ReferenceCoder reference = ReferenceCoder::kNone;
  std::string reference_setting;
};

SR_RECORD_LIFETIME(Options)
SR_VALUE_FIELD(Options, InputKind, input)
SR_VALUE_FIELD(Options, int, follow_channel)
SR_VALUE_FIELD(Options, int, lead_channel)
SR_VALUE_FIELD(Options, bool, swap_channels)
SR_VALUE_FIELD(Options, bool, convert_to_16_bit)
SR_VALUE_FIELD(Options, bool, checksums)
SR_VALUE_FIELD(Options, int, threads)
SR_HELD_FIELD(Options, std::function<void(double)>, progress)
SR_VALUE_FIELD(Options, int64_t, raw_header_bytes)
SR_VALUE_FIELD(Options, const std::atomic<bool>*, stop)
SR_VALUE_FIELD(Options, bool, timeline)
SR_VALUE_FIELD(Options, int32_t, segment_frames)
SR_VALUE_FIELD(Options, int32_t, default_sample_rate)
SR_HELD_FIELD(Options, Place, skip)
SR_HELD_FIELD(Options, Place, until)
SR_VALUE_FIELD(Options, bool, explain)
SR_VALUE_FIELD(Options, bool, digest_only)
SR_VALUE_FIELD(Options, ReferenceCoder, reference)
SR_HELD_FIELD(Options, std::string, reference_setting)
#ifdef STEREO_RATIO_ABI_TEST_ADDED_FIELDS
SR_VALUE_FIELD(Options, int32_t, added_option)
#endif

}  // namespace v4
}  // namespace stereo_ratio
