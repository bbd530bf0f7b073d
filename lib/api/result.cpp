// result.cpp - the public API's Measurement and Result: what a measurement found, the input it
// is of and each channel's figures.
#include "lib/api/record.h"
#include "stereo_ratio/stereo_ratio.h"

namespace stereo_ratio {
// Gathers what a measurement hands back: Measurement pairs an Error with a Result, and Result
// holds the input's description, both channels' figures, the timeline, the explanation and the
// reference coder's figures, each a record of its own. Whether it succeeded is read from the
// error's code alone, so ok() says nothing about which parts of the result were filled. Copying a
// Measurement copies the whole tree with its lists; moving one passes on a single pointer.
inline namespace v4 {

struct InputInfo::Fields {
  SR_ABI_TEST_ADDED_FIELD;
  std::string name;
  std::string format;
  std::string encoding;
  int32_t sample_rate = 0;
  int32_t bits = 16;
  int32_t channels = 2;
  // The defaults 0 and 1 name the two channels of the default count above, where Options starts
  // both at -1.
  int32_t follow_channel = 0;
  int32_t lead_channel = 1;
  bool converted = false;
  std::string format_description;
  // Starts at -1, which no real count can be, while 0 could be one. It is wider than frames, so it
  // can hold a count above 2147483647.
  int64_t header_frames = -1;
  int32_t frames = 0;
  int64_t file_size = -1;
  int64_t file_mtime_ns = 0;
};

SR_RECORD_LIFETIME(InputInfo)
SR_HELD_FIELD(InputInfo, std::string, name)
SR_HELD_FIELD(InputInfo, std::string, format)
SR_HELD_FIELD(InputInfo, std::string, encoding)
SR_VALUE_FIELD(InputInfo, int32_t, sample_rate)
SR_VALUE_FIELD(InputInfo, int32_t, bits)
SR_VALUE_FIELD(InputInfo, int32_t, channels)
SR_VALUE_FIELD(InputInfo, int32_t, follow_channel)
SR_VALUE_FIELD(InputInfo, int32_t, lead_channel)
SR_VALUE_FIELD(InputInfo, bool, converted)
SR_HELD_FIELD(InputInfo, std::string, format_description)
SR_VALUE_FIELD(InputInfo, int64_t, header_frames)
SR_VALUE_FIELD(InputInfo, int32_t, frames)
SR_VALUE_FIELD(InputInfo, int64_t, file_size)
SR_VALUE_FIELD(InputInfo, int64_t, file_mtime_ns)

struct ChannelResult::Fields {
  SR_ABI_TEST_ADDED_FIELD;
  double ratio = 0.0;
  // Unsigned, while the timeline's stream_bytes are signed, so comparing their sum with this needs
  // a cast.
  uint64_t stream_bytes = 0;
  int32_t verified = 0;
  int32_t mismatch_index = 0;
  int32_t coded_values = 0;
  int32_t cut_index = 0;
  int32_t defect = 0;
  std::vector<double> coefficients;
  // Zero is also a possible CRC-32, so a zero here does not by itself show that no checksum was
  // taken.
  uint32_t residual_crc32 = 0;
  uint32_t stream_crc32 = 0;
  double rms_dbfs = 0.0;
  // 0.0 dBFS is full scale, not silence, so an unset level looks like the loudest one.
  double peak_dbfs = 0.0;
  int32_t clipped = 0;
};

SR_RECORD_LIFETIME(ChannelResult)
SR_VALUE_FIELD(ChannelResult, double, ratio)
SR_VALUE_FIELD(ChannelResult, uint64_t, stream_bytes)
SR_VALUE_FIELD(ChannelResult, int32_t, verified)
SR_VALUE_FIELD(ChannelResult, int32_t, mismatch_index)
SR_VALUE_FIELD(ChannelResult, int32_t, coded_values)
SR_VALUE_FIELD(ChannelResult, int32_t, cut_index)
SR_VALUE_FIELD(ChannelResult, int32_t, defect)
SR_HELD_FIELD(ChannelResult, std::vector<double>, coefficients)
SR_VALUE_FIELD(ChannelResult, uint32_t, residual_crc32)
SR_VALUE_FIELD(ChannelResult, uint32_t, stream_crc32)
SR_VALUE_FIELD(ChannelResult, double, rms_dbfs)
SR_VALUE_FIELD(ChannelResult, double, peak_dbfs)
SR_VALUE_FIELD(ChannelResult, int32_t, clipped)

struct ReferenceResult::Fields {
  SR_ABI_TEST_ADDED_FIELD;
  bool coded = false;
  std::string coder;
  std::string setting;
  std::string library;
  std::string version;
  std::string vendor;
  uint64_t bytes = 0;
  int64_t blocks = 0;
  double bits_per_value = 0.0;
  double ratio = 0.0;
  std::vector<double> segment_bits_per_value;
};

SR_RECORD_LIFETIME(ReferenceResult)
SR_VALUE_FIELD(ReferenceResult, bool, coded)
SR_HELD_FIELD(ReferenceResult, std::string, coder)
SR_HELD_FIELD(ReferenceResult, std::string, setting)
SR_HELD_FIELD(ReferenceResult, std::string, library)
SR_HELD_FIELD(ReferenceResult, std::string, version)
SR_HELD_FIELD(ReferenceResult, std::string, vendor)
SR_VALUE_FIELD(ReferenceResult, uint64_t, bytes)
SR_VALUE_FIELD(ReferenceResult, int64_t, blocks)
SR_VALUE_FIELD(ReferenceResult, double, bits_per_value)
SR_VALUE_FIELD(ReferenceResult, double, ratio)
SR_HELD_FIELD(ReferenceResult, std::vector<double>, segment_bits_per_value)

struct Result::Fields {
  SR_ABI_TEST_ADDED_FIELD;
#ifdef STEREO_RATIO_ABI_TEST_ADDED_FIELDS
  int32_t added_figure = 0;
#endif
  int32_t frames = 0;
  int32_t first_frame = 0;
  // mutable_lead().set_ratio(2.0) on a default Result allocates the Result's fields, then lead's;
  // follow stays without any and its ratio still reads 0.0.
  ChannelResult lead;
  ChannelResult follow;
  // The braces value-initialize the entries, so model() can be read before it is set.
  std::array<ModelEntry, kModelPositions> model{};
  bool checksums = false;
  InputInfo input;
  Timeline timeline;
  Explanation explanation;
  std::string audio_md5;
  ReferenceResult reference;
};

SR_RECORD_LIFETIME(Result)
SR_VALUE_FIELD(Result, int32_t, frames)
SR_VALUE_FIELD(Result, int32_t, first_frame)
SR_HELD_FIELD(Result, ChannelResult, lead)
SR_HELD_FIELD(Result, ChannelResult, follow)
using ModelEntries = std::array<ModelEntry, kModelPositions>;
// The alias is needed because the comma in the array's type would split it into two macro
// arguments.
SR_HELD_FIELD(Result, ModelEntries, model)
SR_VALUE_FIELD(Result, bool, checksums)
SR_HELD_FIELD(Result, InputInfo, input)
SR_HELD_FIELD(Result, Timeline, timeline)
SR_HELD_FIELD(Result, Explanation, explanation)
SR_HELD_FIELD(Result, std::string, audio_md5)
SR_HELD_FIELD(Result, ReferenceResult, reference)
#ifdef STEREO_RATIO_ABI_TEST_ADDED_FIELDS
SR_VALUE_FIELD(Result, int32_t, added_figure)
#endif

struct Measurement::Fields {
  SR_ABI_TEST_ADDED_FIELD;
  // A default Error has the code kNone, so a Measurement nothing was set on is already ok(); a
  // failure has to be stored here to be seen.
  Error error;
  Result result;
};

SR_RECORD_LIFETIME(Measurement)
SR_HELD_FIELD(Measurement, Error, error)
SR_HELD_FIELD(Measurement, Result, result)

bool Measurement::ok() const { return error().code() == ErrorCode::kNone; }

}  // namespace v4
}  // namespace stereo_ratio
