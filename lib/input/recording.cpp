// recording.cpp - a recording ready to be measured, and where its frames are read from, pass after
// pass.
#include "lib/input/recording.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "lib/common/count_text.h"
#include "lib/common/frame.h"
#include "lib/common/int_conv.h"
#include "lib/input/audio_file.h"

namespace input {
namespace {

// Frames per read while loading; a multiple of 8, as fingerprint_frames needs.
constexpr int64_t kLoadBlockFrames = 1 << 16;

// Raw frames are little-endian 16-bit values; the passes take host int16.
void frames_from_little_endian(int16_t* frames, std::size_t values) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  for (std::size_t i = 0; i < values; ++i) {
    const auto bits = static_cast<uint16_t>(frames[i]);
    frames[i] = static_cast<int16_t>(static_cast<uint16_t>((bits >> 8) | (bits << 8)));
  }
#else
  (void)frames;
  (void)values;
#endif
}

Failure check_raw_size(int64_t file_size, int64_t header_bytes, Recording& recording) {
  // Nothing at all says more than any layout's sizes would.
  if (file_size == 0) return invalid_input("empty file");

  const common::FrameCount count = common::frame_count_for_size(file_size, header_bytes);
  switch (count.verdict) {
    case common::SizeVerdict::kTooShort:
      // In unsigned arithmetic: any header size plus 8 fits.
      return invalid_input(
          "too short: " + common::count_text(file_size, "byte") + "; a recording needs " +
          (header_bytes > 0 ? "the " + std::to_string(header_bytes) + "-byte header and " : "") +
          "at least 2 frames of 4 bytes (" +
          std::to_string(static_cast<uint64_t>(header_bytes) + 8) + " bytes)");
    case common::SizeVerdict::kTooLong:
      return invalid_input("too long: " + std::to_string(file_size) +
                           " bytes hold more than 2147483647 frames, the most this tool "
                           "can count");
    case common::SizeVerdict::kOk:
      break;
  }
  recording.frames = count.frames;
  return {};
}

// Reads exactly size bytes at offset, retrying short reads. A file that ends
// early has shrunk since its size was taken.
Failure read_exact(int fd, int64_t offset, uint8_t* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = pread(fd, buffer + done, size - done,
                              static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (got < 0) {
      if (errno == EINTR) continue;
      return system_failure("cannot read", errno);
    }
    if (got == 0) return cannot_read("the file shrank while it was being measured");
    done += static_cast<std::size_t>(got);
  }
  return {};
}

// A raw recording in a file: frames after the header, read with pread.
class RawFileReader final : public FrameReader {
 public:
  RawFileReader(FileHandle file, int64_t header_bytes)
      : file_(std::move(file)), header_bytes_(header_bytes) {}
  Failure read(int64_t first, int64_t count, int16_t* frames) override {
    const Failure failure = read_exact(file_.get(), header_bytes_ + first * common::kFrameBytes,
                                       reinterpret_cast<uint8_t*>(frames),
                                       static_cast<std::size_t>(count * common::kFrameBytes));
    if (!failure.failed()) frames_from_little_endian(frames, static_cast<std::size_t>(count * 2));
    return failure;
  }
  bool may_change() const override { return true; }

 private:
  FileHandle file_;
  int64_t header_bytes_;
};

// A raw recording held in memory: the frames after the header.
class RawBytesReader final : public FrameReader {
 public:
  RawBytesReader(HeldBytes bytes, int64_t header_bytes)
      : bytes_(std::move(bytes)), header_bytes_(header_bytes) {}
  Failure read(int64_t first, int64_t count, int16_t* frames) override {
    bytes_.copy(static_cast<uint64_t>(header_bytes_ + first * common::kFrameBytes), frames,
                static_cast<std::size_t>(count * common::kFrameBytes));
    frames_from_little_endian(frames, static_cast<std::size_t>(count * 2));
    return {};
  }
  bool may_change() const override { return false; }

 private:
  HeldBytes bytes_;
  int64_t header_bytes_;
};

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
  SampleReader(const stereo_ratio::SampleView& view, Convert convert)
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
std::unique_ptr<FrameReader> make_sample_reader(const stereo_ratio::SampleView& view,
                                                Convert convert) {
  return std::make_unique<SampleReader<Sample, Convert>>(view, convert);
}

// What each sample type is called, as audio files' encodings are.
struct SampleTypeInfo {
  const char* encoding;
  int32_t bits;
};

SampleTypeInfo sample_type_info(stereo_ratio::SampleType type) {
  switch (type) {
    case stereo_ratio::SampleType::kInt16:
      return {"16-bit PCM", 16};
    case stereo_ratio::SampleType::kInt32:
      return {"32-bit PCM", 32};
    case stereo_ratio::SampleType::kFloat32:
      return {"32-bit float", 32};
    case stereo_ratio::SampleType::kFloat64:
      return {"64-bit float", 64};
  }
  return {"an unknown sample type", 0};
}

bool aligned_for_int16(const void* at) {
  return reinterpret_cast<std::uintptr_t>(at) % alignof(int16_t) == 0;
}

// Reads every frame once: finds a file shorter than it said and takes the fingerprint.
Failure first_read(Recording& recording, const std::atomic<bool>* stop) {
  if (!recording.reader->may_change()) return {};
  std::vector<int16_t> block(
      static_cast<std::size_t>(std::min<int64_t>(kLoadBlockFrames, recording.frames) * 2));
  uint64_t fingerprint = 0;
  for (int64_t first = 0; first < recording.frames; first += kLoadBlockFrames) {
    if (stop_requested(stop)) return cancelled();
    const int64_t count = std::min(kLoadBlockFrames, recording.frames - first);
    const Failure failure = recording.reader->read(first, count, block.data());
    if (failure.failed()) return failure;
    fingerprint = fingerprint_frames(fingerprint, reinterpret_cast<const uint8_t*>(block.data()),
                                     static_cast<std::size_t>(count * common::kFrameBytes));
  }
  recording.fingerprint = fingerprint;
  recording.fingerprint_taken = true;
  return {};
}

// Reads the last frame: finds a file shorter than it said, or one that
// cannot be read, before any pass starts.
Failure read_last_frame(Recording& recording) {
  int16_t frame[2];
  return recording.reader->read(recording.frames - 1, 1, frame);
}

// format: "raw" (the raw layout, after a header of header_bytes) or "memory"
// (samples the caller holds).
stereo_ratio::InputInfo raw_info(const char* format, int64_t header_bytes = 0) {
  stereo_ratio::InputInfo info;
  info.format = format;
  const std::string frames = "signed 16-bit little-endian frames";
  info.format_description =
      std::string(format) != "raw" ? "16-bit samples in memory"
      : header_bytes > 0 ? frames + " after a " + std::to_string(header_bytes) + "-byte header"
                         : frames + ", no header";
  info.encoding = "16-bit PCM";
  return info;
}

// A raw recording from bytes held in memory.
Failure load_raw_bytes(HeldBytes bytes, int64_t header_bytes, Recording& recording) {
  const Failure failure =
      check_raw_size(static_cast<int64_t>(bytes.size()), header_bytes, recording);
  if (failure.failed()) return failure;
  recording.reader = std::make_unique<RawBytesReader>(std::move(bytes), header_bytes);
  recording.info = raw_info("raw", header_bytes);
  return {};
}

// The largest stream that can be measured: the header, the most frames there
// can be, and the three bytes of a partial frame after them that are ignored.
uint64_t most_input_bytes(int64_t header_bytes) {
  return static_cast<uint64_t>(header_bytes) +
         uint64_t{common::kFrameBytes} * (common::kMaxFrames + 1) - 1;
}

Failure too_long_input(uint64_t most_bytes) {
  return invalid_input("too long: standard input goes on past " + std::to_string(most_bytes) +
                       " bytes, the size of a raw recording of 2147483647 frames, the most this "
                       "tool can count (a longer audio file is measured by its name)");
}

// Waits until fd has something to read, looking at stop every tenth of a
// second; false when stop asked to end first.
bool wait_readable(int fd, const std::atomic<bool>* stop) {
  constexpr int kSliceMilliseconds = 100;
  for (;;) {
    if (stop_requested(stop)) return false;
    pollfd ready{fd, POLLIN, 0};
    const int polled = poll(&ready, 1, stop != nullptr ? kSliceMilliseconds : -1);
    if (polled != 0) return true;  // readable, at its end, or an error read() will report
  }
}

// Reads one piece of fd into buffer; 0 at its end, -1 with errno set when
// reading failed, or ECANCELED when stop asked to end first. A descriptor
// left non-blocking by whoever started the tool is waited on; with a stop
// flag, so is any other, since a pipe whose writer is slow would hold a read
// that cannot be stopped.
ssize_t read_some(int fd, uint8_t* buffer, std::size_t size, const std::atomic<bool>* stop) {
  for (;;) {
    if (stop != nullptr && !wait_readable(fd, stop)) {
      errno = ECANCELED;
      return -1;
    }
    const ssize_t got = ::read(fd, buffer, size);
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (wait_readable(fd, stop)) continue;
      errno = ECANCELED;
    }
    return -1;
  }
}

// The failure for a read_some that returned -1.
Failure read_failure() {
  return errno == ECANCELED ? cancelled() : system_failure("cannot read", errno);
}

// Reads all of fd (standard input) into memory, up to the largest stream
// that can be measured: past that it stops at once. When memory runs out
// first, what was held goes and the rest is only counted, to tell a stream
// too long for any recording from one too long for this memory.
//   IN  header_bytes  the raw header's size, for the largest stream
//   IN  stop          Options::stop
Failure read_all(int fd, int64_t header_bytes, HeldBytes& bytes, const std::atomic<bool>* stop) {
  const uint64_t most_bytes = most_input_bytes(header_bytes);
  for (;;) {
    std::size_t room = 0;
    uint8_t* into = bytes.room(room);
    if (into == nullptr) break;
    const ssize_t got = read_some(fd, into, room, stop);
    if (got < 0) return read_failure();
    if (got == 0) return {};
    bytes.commit(static_cast<std::size_t>(got));
    if (bytes.size() > most_bytes) return too_long_input(most_bytes);
  }
  uint64_t total = bytes.size();
  bytes.clear();
  uint8_t scratch[1 << 16];
  for (;;) {
    const ssize_t got = read_some(fd, scratch, sizeof scratch, stop);
    if (got < 0) return read_failure();
    if (got == 0) break;
    total += static_cast<uint64_t>(got);
    if (total > most_bytes) return too_long_input(most_bytes);
  }
  return {stereo_ratio::ErrorCode::kOutOfMemory,
          "out of memory: standard input holds " + std::to_string(total) +
              " bytes, more than this process can keep (measure the file by its name)"};
}

}  // namespace

Failure system_failure(const char* what, int error) {
  Failure failure = cannot_read(literal(std::string(what) + ": " + std::strerror(error)));
  failure.system_error = error;
  return failure;
}

Failure cancelled() { return {stereo_ratio::ErrorCode::kCancelled, "cancelled", 0, {}}; }

std::string literal(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    if (c == '{') escaped += '{';
    escaped += c;
  }
  return escaped;
}

std::string channel_word(int channel_from_0) {
  return "{channel:" + std::to_string(channel_from_0) + "}";
}

Failure non_finite_sample(const char* holds, double value, int64_t frame, int channel) {
  // As numpy prints them.
  const char* spelt = std::isnan(value) ? "nan" : value > 0 ? "inf" : "-inf";
  return invalid_input(std::string(holds) + " " + spelt + " at frame " + std::to_string(frame) +
                       ", channel " + channel_word(channel) +
                       ": NaN and infinities are no samples, so {convert} does not take them "
                       "(finite values beyond full scale, +-1.0, are clipped)");
}

Failure changed_while_measured(const FrameReader& reader) {
  return cannot_read(reader.in_callers_memory()
                         ? "the samples changed while they were being measured"
                         : "the file changed while it was being measured");
}

FileHandle::~FileHandle() {
  if (fd_ >= 0) close(fd_);
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.release();
  }
  return *this;
}

namespace {
constexpr uint64_t kMix = 0x9E3779B97F4A7C15ull;
}  // namespace

uint64_t fingerprint_frames(uint64_t state, const uint8_t* bytes, std::size_t size) {
  // Four words at a time: their products are independent, so only one
  // multiply per 32 bytes waits on the one before.
  constexpr uint64_t kWeights[4] = {0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull,
                                    0xD6E8FEB86659FD93ull, 0xFF51AFD7ED558CCDull};
  std::size_t at = 0;
  for (; at + 32 <= size; at += 32) {
    uint64_t words[4];
    std::memcpy(words, bytes + at, sizeof words);
    const uint64_t mixed = words[0] * kWeights[0] + words[1] * kWeights[1] +
                           words[2] * kWeights[2] + words[3] * kWeights[3];
    state = (state + mixed) * kMix + 1;
  }
  for (; at + 8 <= size; at += 8) {
    uint64_t word;
    std::memcpy(&word, bytes + at, sizeof word);
    state = (state + word) * kMix + 1;
  }
  if (at < size) {
    uint64_t word = 0;
    std::memcpy(&word, bytes + at, size - at);
    state = (state + word) * kMix + 1;
  }
  return state;
}

uint64_t combine_fingerprints(uint64_t first, uint64_t second, std::size_t second_size) {
  // fingerprint_frames's steps for second_size bytes: one per 32-byte group,
  // per 8-byte word after them, and for the bytes left over.
  uint64_t steps = second_size / 32 + second_size % 32 / 8 + (second_size % 8 != 0 ? 1 : 0);
  // Each step is state -> (state + w) * kMix + 1: the first piece's state
  // ends up multiplied by kMix to the power steps (mod 2^64).
  uint64_t multiplier = 1;
  for (uint64_t power = kMix; steps != 0; steps >>= 1, power *= power) {
    if ((steps & 1) != 0) multiplier *= power;
  }
  return first * multiplier + second;
}

Failure read_frames(const Recording& recording, int64_t first, int64_t count, int16_t* frames) {
  const Failure failure = recording.reader->read(first, count, frames);
  if (recording.swapped) swap_channels(frames, count);
  return failure;
}

void swap_channels(int16_t* frames, int64_t count) {
  for (int64_t k = 0; k < count; ++k) std::swap(frames[2 * k], frames[2 * k + 1]);
}

Failure pick_channels(const stereo_ratio::Options& options, Recording& recording) {
  if (recording.channels_picked) return {};
  bool swapped = options.swap_channels;
  if (options.follow_channel >= 0 || options.lead_channel >= 0) {
    const int follow = options.follow_channel;
    const int lead = options.lead_channel;
    if (!((follow == 0 && lead == 1) || (follow == 1 && lead == 0))) {
      return invalid_argument("channels " + channel_word(follow) + "," + channel_word(lead) +
                              " asked for, but the recording has 2: give " + channel_word(0) + "," +
                              channel_word(1) + " or " + channel_word(1) + "," + channel_word(0));
    }
    swapped = swapped != (follow == 1);
  }
  recording.swapped = swapped;
  recording.info.follow_channel = swapped ? 1 : 0;
  recording.info.lead_channel = swapped ? 0 : 1;
  return {};
}

Failure check_frame_count(int64_t frames, Recording& recording) {
  if (frames < common::kMinFrames) {
    return invalid_input("too short: " + common::count_text(frames, "frame") +
                         "; a recording needs at least 2");
  }
  if (frames > common::kMaxFrames) {
    return invalid_input("too long: " + std::to_string(frames) +
                         " frames, more than 2147483647, the most this tool can count");
  }
  recording.frames = static_cast<int32_t>(frames);
  return {};
}

Failure load_raw_fd(int fd, int64_t file_size, int64_t header_bytes, Recording& recording) {
  recording = Recording{};
  const Failure failure = check_raw_size(file_size, header_bytes, recording);
  if (failure.failed()) return failure;
  const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return system_failure("cannot keep the file open", errno);
  recording.reader = std::make_unique<RawFileReader>(FileHandle(own), header_bytes);
  recording.info = raw_info("raw", header_bytes);
  return read_last_frame(recording);
}

Failure load_file_bytes(HeldBytes bytes, const stereo_ratio::Options& options,
                        Recording& recording) {
  recording = Recording{};
  if (options.input == stereo_ratio::InputKind::kAuto) {
    bool recognised = false;
    const Failure failure = load_audio_bytes(bytes, options, recording, recognised);
    if (recognised || failure.failed()) return failure;
  }
  return load_raw_bytes(std::move(bytes), options.raw_header_bytes, recording);
}

Failure load_file_bytes(const uint8_t* bytes, std::size_t size,
                        const stereo_ratio::Options& options, Recording& recording) {
  // Copied piece by piece, looking at stop before each: an hour's bytes take
  // seconds to copy on a busy machine.
  HeldBytes held;
  for (std::size_t done = 0; done < size;) {
    if (stop_requested(options.stop)) return cancelled();
    const std::size_t count = std::min(size - done, HeldBytes::kPieceBytes);
    if (!held.append(bytes + done, count)) {
      return {stereo_ratio::ErrorCode::kOutOfMemory, "out of memory"};
    }
    done += count;
  }
  return load_file_bytes(std::move(held), options, recording);
}

namespace {

// A regular file open at fd, measured in place: an audio file, or else a raw recording.
Failure load_open_file(int fd, const struct stat& info, const stereo_ratio::Options& options,
                       Recording& recording) {
  if (options.input == stereo_ratio::InputKind::kAuto) {
    bool recognised = false;
    const Failure failure = load_audio_fd(fd, options, recording, recognised);
    if (failure.failed()) return failure;
    if (recognised) return first_read(recording, options.stop);
  }
  return load_raw_fd(fd, static_cast<int64_t>(info.st_size), options.raw_header_bytes, recording);
}

}  // namespace

Failure load_file(const std::string& path, const stereo_ratio::Options& options,
                  Recording& recording) {
  recording = Recording{};
  if (path == "-") {
    // A regular file given as standard input (< file) and read from its
    // start is measured in place, as by its name; a pipe is held in memory.
    struct stat info;
    if (fstat(STDIN_FILENO, &info) == 0 && S_ISREG(info.st_mode) &&
        lseek(STDIN_FILENO, 0, SEEK_CUR) == 0) {
      return load_open_file(STDIN_FILENO, info, options, recording);
    }
    HeldBytes bytes;
    const Failure failure = read_all(STDIN_FILENO, options.raw_header_bytes, bytes, options.stop);
    if (failure.failed()) return failure;
    return load_file_bytes(std::move(bytes), options, recording);
  }
  // O_NONBLOCK keeps a FIFO from blocking the open; it changes nothing for the
  // regular files that get past the check below.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return system_failure("cannot open", errno);
  const FileHandle file(fd);
  struct stat info;
  if (fstat(fd, &info) != 0) return system_failure("cannot inspect", errno);
  if (S_ISDIR(info.st_mode)) {
    Failure failure = cannot_read("is a directory, not a recording");
    failure.system_error = EISDIR;  // what reading it would have said
    return failure;
  }
  if (!S_ISREG(info.st_mode)) {
    return cannot_read(
        "not a regular file (a pipe or a device cannot be measured; give - to "
        "read standard input)");
  }
  return load_open_file(fd, info, options, recording);
}

Failure load_frames(const int16_t* frames, std::size_t frame_count, Recording& recording) {
  recording = Recording{};
  const Failure failure = check_frame_count(static_cast<int64_t>(frame_count), recording);
  if (failure.failed()) return failure;
  recording.reader = std::make_unique<FramesReader>(frames);
  recording.info = raw_info("memory");
  return {};
}

Failure load_channels(const int16_t* follow, const int16_t* lead, std::size_t frame_count,
                      Recording& recording) {
  recording = Recording{};
  const Failure failure = check_frame_count(static_cast<int64_t>(frame_count), recording);
  if (failure.failed()) return failure;
  recording.reader = std::make_unique<ChannelsReader>(follow, lead);
  recording.info = raw_info("memory");
  return {};
}

Failure load_samples(const stereo_ratio::SampleView& samples, std::size_t frame_count,
                     const stereo_ratio::Options& options, Recording& recording) {
  recording = Recording{};
  using stereo_ratio::SampleType;
  const SampleTypeInfo type = sample_type_info(samples.type);
  if (type.bits == 0) return invalid_argument("the sample type is none of SampleType's");
  if (samples.type != SampleType::kInt16 && !options.convert_to_16_bit) {
    return invalid_input(std::string(type.encoding) +
                             " samples are not 16-bit: convert them to 16 bits with {convert} "
                             "(rounded to the nearest value, no dither)",
                         stereo_ratio::Remedy::kConvert);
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
  recording.info = raw_info("memory");
  recording.info.encoding = type.encoding;
  recording.info.bits = type.bits;
  recording.info.converted = samples.type != SampleType::kInt16;
  if (recording.info.converted) {
    recording.info.format_description = std::string(type.encoding) + " samples in memory";
  }
  return {};
}

Failure read_channels(const Recording& recording, std::vector<int32_t>& lead,
                      std::vector<int32_t>& follow) {
  const auto n = static_cast<std::size_t>(recording.frames);
  lead.assign(n, 0);
  follow.assign(n, 0);
  std::vector<int16_t> frames(n * 2);
  const Failure failure = read_frames(recording, 0, recording.frames, frames.data());
  if (failure.failed()) return failure;
  for (std::size_t i = 0; i < n; ++i) {
    follow[i] = frames[2 * i];
    lead[i] = frames[2 * i + 1];
  }
  return {};
}

}  // namespace input
