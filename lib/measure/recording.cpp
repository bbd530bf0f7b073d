// recording.cpp - a recording ready to be measured, and where its frames are read from, pass after
// pass.
#include "lib/measure/recording.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "lib/common/frame.h"
#include "lib/measure/audio_file.h"

namespace measure {
namespace {

// Frames per read while loading; a multiple of 8, as fingerprint_frames needs.
constexpr int64_t kLoadBlockFrames = 1 << 16;

// The error number is passed in, so the caller must take errno before another call can change it.
std::string describe_errno(const char* what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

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

// Sets recording.frames only when the size is accepted; each later step of a raw load relies on
// that count. With a 44-byte header the shortest file accepted by the message's rule is 52 bytes.
Failure check_raw_size(int64_t file_size, int64_t header_bytes, Recording& recording) {
  const common::FrameCount count = common::frame_count_for_size(file_size, header_bytes);
  switch (count.verdict) {
    case common::SizeVerdict::kTooShort:
      // In unsigned arithmetic: any header size plus 8 fits.
      return invalid_input(
          "too short: " + std::to_string(file_size) + " bytes; a recording needs " +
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
    // The offset moves on with done, so a short read is continued where it stopped.
    const ssize_t got = pread(fd, buffer + done, size - done,
                              static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (got < 0) {
      // A signal interrupted the call before any byte came, so the same range is asked for again.
      if (errno == EINTR) continue;
      return cannot_read(describe_errno("cannot read", errno));
    }
    // Zero bytes means end of file; without this return the loop would never finish.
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
  // Keeps no position between calls, and pread does not use the descriptor's shared offset, so
  // threads can read different stretches through one reader. Frame 10 after a 44-byte header
  // starts at byte 44 + 10 * 4 = 84.
  Failure read(int64_t first, int64_t count, int16_t* frames) override {
    const Failure failure = read_exact(file_.get(), header_bytes_ + first * common::kFrameBytes,
                                       reinterpret_cast<uint8_t*>(frames),
                                       static_cast<std::size_t>(count * common::kFrameBytes));
    // Skipped after a failure, when the buffer may be only partly filled.
    if (!failure.failed()) frames_from_little_endian(frames, static_cast<std::size_t>(count * 2));
    return failure;
  }
  // Another process can write to the file between passes, so the passes fingerprint what they
  // read.
  bool may_change() const override { return true; }

 private:
  FileHandle file_;
  int64_t header_bytes_;
};

// A raw recording held in memory: the frames after the header.
class RawBytesReader final : public FrameReader {
 public:
  explicit RawBytesReader(std::vector<uint8_t> frame_bytes) : bytes_(std::move(frame_bytes)) {}
  Failure read(int64_t first, int64_t count, int16_t* frames) override {
    // No bounds check: first and count must lie within recording.frames, which the loader took
    // from the size of these bytes.
    std::memcpy(frames, bytes_.data() + first * common::kFrameBytes,
                static_cast<std::size_t>(count * common::kFrameBytes));
    // Converts the caller's copy and leaves bytes_ as loaded, so that every pass converts from the
    // same bytes.
    frames_from_little_endian(frames, static_cast<std::size_t>(count * 2));
    return {};
  }
  bool may_change() const override { return false; }

 private:
  std::vector<uint8_t> bytes_;
};

// Interleaved frames in the caller's memory.
class FramesReader final : public FrameReader {
 public:
  explicit FramesReader(const int16_t* frames) : frames_(frames) {}
  Failure read(int64_t first, int64_t count, int16_t* frames) override {
    std::memcpy(frames, frames_ + 2 * first, static_cast<std::size_t>(count) * 2 * sizeof *frames);
    return {};
  }
  bool may_change() const override { return false; }

 private:
  // Not owned: the caller's array must outlive the recording, since each pass reads from it again.
  const int16_t* frames_;
};

// Two channel arrays in the caller's memory.
class ChannelsReader final : public FrameReader {
 public:
  // Follow comes first, as in the interleaved frames: read puts it in the even slots and lead in
  // the odd ones.
  ChannelsReader(const int16_t* follow, const int16_t* lead) : follow_(follow), lead_(lead) {}
  Failure read(int64_t first, int64_t count, int16_t* frames) override {
    for (int64_t k = 0; k < count; ++k) {
      frames[2 * k] = follow_[first + k];
      frames[2 * k + 1] = lead_[first + k];
    }
    return {};
  }
  bool may_change() const override { return false; }

 private:
  const int16_t* follow_;
  const int16_t* lead_;
};

// Reads every frame once: finds a file shorter than it said and takes the fingerprint.
Failure first_read(Recording& recording) {
  // Readers over memory need no such check; their fingerprint stays untaken.
  if (!recording.reader->may_change()) return {};
  // A recording shorter than a block gets a buffer of its own length, two values per frame.
  std::vector<int16_t> block(
      static_cast<std::size_t>(std::min<int64_t>(kLoadBlockFrames, recording.frames) * 2));
  uint64_t fingerprint = 0;
  for (int64_t first = 0; first < recording.frames; first += kLoadBlockFrames) {
    const int64_t count = std::min(kLoadBlockFrames, recording.frames - first);
    const Failure failure = recording.reader->read(first, count, block.data());
    if (failure.failed()) return failure;
    // The state is carried from block to block. Each block but the last is a multiple of 32 bytes,
    // so the result equals that of one call over all the frames, and passes that cut the frames
    // differently can be compared with it.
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
  // Room for one frame, its two values. recording.frames and recording.reader must be set before
  // this runs.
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

// A raw recording from the caller's bytes: only the frames are copied.
Failure load_raw_bytes(const uint8_t* bytes, std::size_t size, int64_t header_bytes,
                       Recording& recording) {
  // Comes before any pointer is formed: bytes + header_bytes lies inside the array only once the
  // size has passed.
  const Failure failure = check_raw_size(static_cast<int64_t>(size), header_bytes, recording);
  if (failure.failed()) return failure;
  const uint8_t* frames = bytes + header_bytes;
  const auto frame_bytes =
      static_cast<std::size_t>(int64_t{recording.frames} * common::kFrameBytes);
  // Copies just the counted frames, so the caller's bytes may be freed after loading.
  recording.reader =
      std::make_unique<RawBytesReader>(std::vector<uint8_t>(frames, frames + frame_bytes));
  recording.info = raw_info("raw", header_bytes);
  return {};
}

// Takes over the vector instead of copying it: the header is erased in place and the same storage
// goes to the reader.
Failure load_raw_bytes(std::vector<uint8_t> bytes, int64_t header_bytes, Recording& recording) {
  const Failure failure =
      check_raw_size(static_cast<int64_t>(bytes.size()), header_bytes, recording);
  if (failure.failed()) return failure;
  bytes.erase(bytes.begin(), bytes.begin() + header_bytes);
  // Drops whatever lies beyond the counted frames.
  bytes.resize(static_cast<std::size_t>(int64_t{recording.frames} * common::kFrameBytes));
  recording.reader = std::make_unique<RawBytesReader>(std::move(bytes));
  recording.info = raw_info("raw", header_bytes);
  return {};
}

// Reads all of fd (standard input) into memory; a descriptor left
// non-blocking by whoever started the tool is waited on.
Failure read_all(int fd, std::vector<uint8_t>& bytes) {
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  for (;;) {
    const std::size_t used = bytes.size();
    // Room for a whole chunk is added before each read and cut back afterwards: with 1 MiB held
    // and 4096 bytes read, the size goes from 1048576 to 2097152 and then to 1052672.
    bytes.resize(used + kChunk);
    const ssize_t got = ::read(fd, bytes.data() + used, kChunk);
    if (got < 0) {
      // Takes the unused chunk off again, so that a retry measures used correctly and zeros never
      // end up among the data.
      bytes.resize(used);
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd ready{fd, POLLIN, 0};
        // Waits without a time limit. A hang-up or an error on the descriptor also ends the wait,
        // and the next read then tells which it was.
        if (poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
      }
      return cannot_read(describe_errno("cannot read", errno));
    }
    bytes.resize(used + static_cast<std::size_t>(got));
    // End of input, tested after the resize so that the empty chunk is already gone.
    if (got == 0) return {};
  }
}

}  // namespace

FileHandle::~FileHandle() {
  if (fd_ >= 0) close(fd_);
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  // Without this test, moving a handle onto itself would close the descriptor it goes on holding.
  if (this != &other) {
    // The old descriptor would leak if it were simply overwritten.
    if (fd_ >= 0) close(fd_);
    fd_ = other.release();
  }
  return *this;
}

namespace {
constexpr uint64_t kMix = 0x9E3779B97F4A7C15ull;
}  // namespace

// The number of steps depends on the size alone: 44 bytes take one 32-byte group, one 8-byte word
// and one step for the last 4 bytes. A piece whose size is a multiple of 32 can therefore be
// followed by the next one with state carried over. Words are read in the host's byte order, so
// values from different machines need not agree.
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
    // The rest of the word stays zero, so the step does not depend on bytes past the end.
    std::memcpy(&word, bytes + at, size - at);
    state = (state + word) * kMix + 1;
  }
  return state;
}

// second must have been started from state 0, and the order of the pieces matters. The first piece
// must end on a multiple of 32 bytes, or the groups would fall differently than in one run.
uint64_t combine_fingerprints(uint64_t first, uint64_t second, std::size_t second_size) {
  // fingerprint_frames's steps for second_size bytes: one per 32-byte group,
  // per 8-byte word after them, and for the bytes left over.
  uint64_t steps = second_size / 32 + second_size % 32 / 8 + (second_size % 8 != 0 ? 1 : 0);
  // Each step is state -> (state + w) * kMix + 1: the first piece's state
  // ends up multiplied by kMix to the power steps (mod 2^64).
  uint64_t multiplier = 1;
  // Raises kMix to the power steps by repeated squaring: for steps = 5, binary 101, multiplier
  // takes in kMix and kMix^4.
  for (uint64_t power = kMix; steps != 0; steps >>= 1, power *= power) {
    if ((steps & 1) != 0) multiplier *= power;
  }
  // After two steps the state is s * kMix^2 plus terms without s, and those terms are just what a
  // start from 0 gives, so adding second completes the result.
  return first * multiplier + second;
}

// The readers know nothing of swapping, so code that takes frames straight from the reader must
// apply recording.swapped itself, as Pass::next does.
Failure read_frames(const Recording& recording, int64_t first, int64_t count, int16_t* frames) {
  const Failure failure = recording.reader->read(first, count, frames);
  if (recording.swapped) swap_channels(frames, count);
  return failure;
}

void swap_channels(int16_t* frames, int64_t count) {
  for (int64_t k = 0; k < count; ++k) std::swap(frames[2 * k], frames[2 * k + 1]);
}

// Only decides the roles and records them; no frames are moved here. Channel indices count from 0,
// while the message counts from 1.
Failure pick_channels(const stereo_ratio::Options& options, Recording& recording) {
  // Keeps the choice already stored in the recording, whatever the options say.
  if (recording.channels_picked) return {};
  bool swapped = options.swap_channels;
  if (options.follow_channel >= 0 || options.lead_channel >= 0) {
    const int follow = options.follow_channel;
    const int lead = options.lead_channel;
    // Naming just one channel fails too, since a negative index matches neither pair.
    if (!((follow == 0 && lead == 1) || (follow == 1 && lead == 0))) {
      return {stereo_ratio::ErrorCode::kInvalidArgument,
              "channels " + std::to_string(follow + 1) + "," + std::to_string(lead + 1) +
                  " asked for, but the recording has 2: give 1,2 or 2,1"};
    }
    // The two requests combine as an exclusive or: channels 2,1 together with swap_channels cancel
    // out and leave the recording unswapped.
    swapped = swapped != (follow == 1);
  }
  recording.swapped = swapped;
  recording.info.follow_channel = swapped ? 1 : 0;
  recording.info.lead_channel = swapped ? 0 : 1;
  return {};
}

// Takes the count in 64 bits, so that one too large for the 32-bit field is refused before the
// cast below could cut it.
Failure check_frame_count(int64_t frames, Recording& recording) {
  if (frames < common::kMinFrames) {
    return invalid_input("too short: " + std::to_string(frames) +
                         " frames; a recording needs at least 2");
  }
  if (frames > common::kMaxFrames) {
    return invalid_input("too long: " + std::to_string(frames) +
                         " frames, more than 2147483647, the most this tool can count");
  }
  recording.frames = static_cast<int32_t>(frames);
  return {};
}

Failure load_raw_fd(int fd, int64_t file_size, int64_t header_bytes, Recording& recording) {
  // Clears what an earlier load, or a try at another format, left behind.
  recording = Recording{};
  const Failure failure = check_raw_size(file_size, header_bytes, recording);
  if (failure.failed()) return failure;
  // The recording reads through its own duplicate, so the caller may close fd once this returns,
  // as load_file does. The close-on-exec flag keeps the duplicate out of programs started later.
  const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return cannot_read(describe_errno("cannot keep the file open", errno));
  recording.reader = std::make_unique<RawFileReader>(FileHandle(own), header_bytes);
  recording.info = raw_info("raw", header_bytes);
  // Needs the reader and the frame count set above. The other frames are first read by the first
  // pass, whose fingerprint then becomes the one to compare with.
  return read_last_frame(recording);
}

Failure load_file_bytes(std::vector<uint8_t> bytes, const stereo_ratio::Options& options,
                        Recording& recording) {
  recording = Recording{};
  if (options.input == stereo_ratio::InputKind::kAuto) {
    bool recognised = false;
    const Failure failure = load_audio_bytes(bytes, options, recording, recognised);
    // Returns for a format that was loaded as well as for a refusal; only unrecognised bytes go on
    // to be read as raw.
    if (recognised || failure.failed()) return failure;
  }
  return load_raw_bytes(std::move(bytes), options.raw_header_bytes, recording);
}

Failure load_file_bytes(const uint8_t* bytes, std::size_t size,
                        const stereo_ratio::Options& options, Recording& recording) {
  // Handled apart so that a large recording is copied without its header and only once.
  if (options.input == stereo_ratio::InputKind::kRaw) {
    recording = Recording{};
    return load_raw_bytes(bytes, size, options.raw_header_bytes, recording);
  }
  return load_file_bytes(std::vector<uint8_t>(bytes, bytes + size), options, recording);
}

Failure load_file(const std::string& path, const stereo_ratio::Options& options,
                  Recording& recording) {
  // Emptied first, so that a failure to open or inspect the path leaves no earlier recording in
  // place.
  recording = Recording{};
  if (path == "-") {
    std::vector<uint8_t> bytes;
    // Standard input may be a pipe, which cannot be read again for each pass, so all of it is held
    // in memory.
    const Failure failure = read_all(STDIN_FILENO, bytes);
    if (failure.failed()) return failure;
    return load_file_bytes(std::move(bytes), options, recording);
  }
  // O_NONBLOCK keeps a FIFO from blocking the open; it changes nothing for the
  // regular files that get past the check below.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return cannot_read(describe_errno("cannot open", errno));
  // Owns the descriptor from here on, so every return below closes it.
  const FileHandle file(fd);
  struct stat info;
  // Inspects the open descriptor and not the path, so the checks apply to the very file that is
  // read even if the path is replaced meanwhile.
  if (fstat(fd, &info) != 0) return cannot_read(describe_errno("cannot inspect", errno));
  if (S_ISDIR(info.st_mode)) return cannot_read("is a directory, not a recording");
  if (!S_ISREG(info.st_mode)) {
    return cannot_read(
        "not a regular file (a pipe or a device cannot be measured; give - to "
        "read standard input)");
  }
  if (options.input == stereo_ratio::InputKind::kAuto) {
    bool recognised = false;
    const Failure failure = load_audio_fd(fd, options, recording, recognised);
    if (failure.failed()) return failure;
    // Read through once here, while a raw file has only its last frame tried.
    if (recognised) return first_read(recording);
  }
  return load_raw_fd(fd, static_cast<int64_t>(info.st_size), options.raw_header_bytes, recording);
}

Failure load_frames(const int16_t* frames, std::size_t frame_count, Recording& recording) {
  recording = Recording{};
  const Failure failure = check_frame_count(static_cast<int64_t>(frame_count), recording);
  if (failure.failed()) return failure;
  // Keeps the pointer without copying: the caller's frames must stay valid and unchanged while the
  // recording is in use.
  recording.reader = std::make_unique<FramesReader>(frames);
  recording.info = raw_info("memory");
  return {};
}

Failure load_channels(const int16_t* follow, const int16_t* lead, std::size_t frame_count,
                      Recording& recording) {
  recording = Recording{};
  const Failure failure = check_frame_count(static_cast<int64_t>(frame_count), recording);
  if (failure.failed()) return failure;
  // As in load_frames, both arrays stay the caller's and must hold frame_count values each.
  recording.reader = std::make_unique<ChannelsReader>(follow, lead);
  recording.info = raw_info("memory");
  return {};
}

// Holds the whole recording in memory at once, six values per frame counting the temporary copy as
// it is read and split. After a failed read both outputs have the full length but hold zeros.
Failure read_channels(const Recording& recording, std::vector<int32_t>& lead,
                      std::vector<int32_t>& follow) {
  const auto n = static_cast<std::size_t>(recording.frames);
  lead.assign(n, 0);
  follow.assign(n, 0);
  std::vector<int16_t> frames(n * 2);
  const Failure failure = read_frames(recording, 0, recording.frames, frames.data());
  if (failure.failed()) return failure;
  for (std::size_t i = 0; i < n; ++i) {
    // read_frames has already applied the swap, so the even slot is the follow channel whatever
    // was picked.
    follow[i] = frames[2 * i];
    lead[i] = frames[2 * i + 1];
  }
  return {};
}

}  // namespace measure
