// audio_file.cpp - audio files (WAV, FLAC, AIFF, CAF, ...) decoded with libsndfile, recognised by
// content.
//
// libsndfile reads through callbacks here, from a file descriptor with pread
// or from bytes in memory, never by file name: it then judges a file by its
// content alone, not by an extension.
#include "lib/input/audio_file.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "lib/common/frame.h"
#include "lib/common/int_conv.h"
#include "lib/common/md5.h"
#include "lib/input/audio_layout.h"

namespace input {
namespace {

// Where libsndfile's reads go: a descriptor read with pread, or bytes in memory.
struct ByteSource {
  FileHandle file;  // the reader's own descriptor, when reading a file
  int fd = -1;
  HeldBytes bytes;      // used when fd < 0
  sf_count_t size = 0;  // as taken when opened; a file that grows is read as it was
  sf_count_t position = 0;
  // Bytes libsndfile is shown in place of the file's own: a FLAC header's
  // frame count, zeroed so that the audio is decoded to its very end; a data
  // size that leaves the length open, which libsndfile reads as no audio or
  // refuses, as the size there is.
  sf_count_t patch_offset = -1;
  uint8_t patch[8] = {};
  int patch_size = 0;
};

// Reads up to count bytes at offset; fewer at the end of the file or on an
// error (a file that shrank).
sf_count_t read_source_at(const ByteSource& source, sf_count_t offset, void* out,
                          sf_count_t count) {
  if (count <= 0 || offset < 0 || offset >= source.size) return 0;
  const sf_count_t wanted = std::min(count, source.size - offset);
  sf_count_t done = 0;
  if (source.fd < 0) {
    source.bytes.copy(static_cast<uint64_t>(offset), out, static_cast<std::size_t>(wanted));
    done = wanted;
  } else {
    while (done < wanted) {
      const ssize_t got =
          pread(source.fd, static_cast<uint8_t*>(out) + done,
                static_cast<std::size_t>(wanted - done), static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;  // an error or a file that shrank: a short read
      done += got;
    }
  }
  for (int k = 0; k < source.patch_size; ++k) {
    const sf_count_t at = source.patch_offset + k - offset;
    if (at >= 0 && at < done) static_cast<uint8_t*>(out)[at] = source.patch[k];
  }
  return done;
}

ReadAt source_reader(const ByteSource& source) {
  return [&source](int64_t offset, uint8_t* out, int64_t size) {
    return static_cast<int64_t>(read_source_at(source, offset, out, size));
  };
}

sf_count_t source_length(void* user) { return static_cast<ByteSource*>(user)->size; }

sf_count_t source_seek(sf_count_t offset, int whence, void* user) {
  ByteSource& source = *static_cast<ByteSource*>(user);
  sf_count_t base = 0;
  if (whence == SEEK_CUR) base = source.position;
  if (whence == SEEK_END) base = source.size;
  const sf_count_t target = base + offset;
  if (target < 0) return -1;
  source.position = target;
  return target;
}

sf_count_t source_read(void* out, sf_count_t count, void* user) {
  ByteSource& source = *static_cast<ByteSource*>(user);
  const sf_count_t done = read_source_at(source, source.position, out, count);
  source.position += done;
  return done;
}

sf_count_t source_write(const void*, sf_count_t, void*) { return 0; }

sf_count_t source_tell(void* user) { return static_cast<ByteSource*>(user)->position; }

SF_VIRTUAL_IO byte_source_io() {
  SF_VIRTUAL_IO io{};
  io.get_filelen = source_length;
  io.seek = source_seek;
  io.read = source_read;
  io.write = source_write;
  io.tell = source_tell;
  return io;
}

struct SndfileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};
using SndfileHandle = std::unique_ptr<SNDFILE, SndfileCloser>;

// How a file's samples become 16-bit values.
enum class Reading {
  kShort,   // 16-bit data: read as it is
  kInt,     // other integer data: rounded to 16 bits
  kDouble,  // float data: scaled and rounded to 16 bits
};

struct Encoding {
  int subtype;
  const char* name;
  int bits;  // as stored; 0 for a compressed encoding
  Reading reading;
  bool lossy_float;  // decoded in floating point: samples may differ by platform
};

// The encodings libsndfile decodes. Exactly 16-bit data is measured as it
// is; other integer data only when converting.
constexpr Encoding kEncodings[] = {
    {SF_FORMAT_PCM_16, "16-bit PCM", 16, Reading::kShort, false},
    {SF_FORMAT_ALAC_16, "16-bit ALAC", 16, Reading::kShort, false},
    {SF_FORMAT_DWVW_16, "16-bit DWVW", 16, Reading::kShort, false},
    {SF_FORMAT_DPCM_16, "16-bit DPCM", 16, Reading::kShort, false},
    {SF_FORMAT_PCM_S8, "8-bit PCM", 8, Reading::kInt, false},
    {SF_FORMAT_PCM_U8, "8-bit unsigned PCM", 8, Reading::kInt, false},
    {SF_FORMAT_DPCM_8, "8-bit DPCM", 8, Reading::kInt, false},
    {SF_FORMAT_DWVW_12, "12-bit DWVW", 12, Reading::kInt, false},
    {SF_FORMAT_ALAC_20, "20-bit ALAC", 20, Reading::kInt, false},
    {SF_FORMAT_PCM_24, "24-bit PCM", 24, Reading::kInt, false},
    {SF_FORMAT_ALAC_24, "24-bit ALAC", 24, Reading::kInt, false},
    {SF_FORMAT_DWVW_24, "24-bit DWVW", 24, Reading::kInt, false},
    {SF_FORMAT_PCM_32, "32-bit PCM", 32, Reading::kInt, false},
    {SF_FORMAT_ALAC_32, "32-bit ALAC", 32, Reading::kInt, false},
    {SF_FORMAT_FLOAT, "32-bit float", 32, Reading::kDouble, false},
    {SF_FORMAT_DOUBLE, "64-bit float", 64, Reading::kDouble, false},
    {SF_FORMAT_ULAW, "u-law", 8, Reading::kInt, false},
    {SF_FORMAT_ALAW, "A-law", 8, Reading::kInt, false},
    {SF_FORMAT_IMA_ADPCM, "IMA ADPCM", 0, Reading::kInt, false},
    {SF_FORMAT_MS_ADPCM, "Microsoft ADPCM", 0, Reading::kInt, false},
    {SF_FORMAT_GSM610, "GSM 6.10", 0, Reading::kInt, false},
    {SF_FORMAT_VORBIS, "Vorbis", 0, Reading::kDouble, true},
    {SF_FORMAT_OPUS, "Opus", 0, Reading::kDouble, true},
    {SF_FORMAT_MPEG_LAYER_I, "MPEG layer I", 0, Reading::kDouble, true},
    {SF_FORMAT_MPEG_LAYER_II, "MPEG layer II", 0, Reading::kDouble, true},
    {SF_FORMAT_MPEG_LAYER_III, "MPEG layer III", 0, Reading::kDouble, true},
};

const Encoding* find_encoding(int format) {
  const int subtype = format & SF_FORMAT_SUBMASK;
  for (const Encoding& encoding : kEncodings) {
    if (encoding.subtype == subtype) return &encoding;
  }
  return nullptr;
}

// libsndfile's description of a container: "WAV (Microsoft)", "FLAC (Free
// Lossless Audio Codec)"; "audio" when it has none.
std::string container_description(int format) {
  SF_FORMAT_INFO info{};
  info.format = format & SF_FORMAT_TYPEMASK;
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) != 0 || info.name == nullptr) {
    return "audio";
  }
  return info.name;
}

// The container's name as people write it: "WAV", "FLAC". libsndfile's
// description begins with it, except where it would mislead: an extensible
// WAV file is a WAV file, a NIST Sphere file is not one.
std::string container_name(int format) {
  struct Name {
    int container;
    const char* name;
  };
  static constexpr Name kNames[] = {
      {SF_FORMAT_WAV, "WAV"},
      {SF_FORMAT_WAVEX, "WAV"},
      {SF_FORMAT_NIST, "NIST"},
      {SF_FORMAT_MPEG, "MPEG"},
  };
  for (const Name& entry : kNames) {
    if ((format & SF_FORMAT_TYPEMASK) == entry.container) return entry.name;
  }
  const std::string description = container_description(format);
  return description.substr(0, description.find(" ("));
}

// A decoded audio file: two of its channels, as 16-bit samples. The threads
// of a pass read their stretches through one decoder, one read at a time.
class AudioReader final : public FrameReader {
 public:
  AudioReader(std::unique_ptr<ByteSource> source, SndfileHandle file, int channels, int follow,
              int lead, Reading reading)
      : source_(std::move(source)),
        file_(std::move(file)),
        channels_(channels),
        follow_(follow),
        lead_(lead),
        reading_(reading) {}

  Failure read(int64_t first, int64_t count, int16_t* frames) override {
    int64_t got = 0;
    const Failure failure = read_up_to(first, count, frames, got);
    if (failure.failed() || got == count) return failure;
    struct stat now {};
    if (source_->fd >= 0 && fstat(source_->fd, &now) == 0 && now.st_size < source_->size) {
      return cannot_read("the file shrank while it was read (at frame " +
                         std::to_string(first + got) + ")");
    }
    return cannot_read("the audio ends at frame " + std::to_string(first + got) +
                       ", before the end its header gives");
  }

  // Reads up to count frames from index first; got says how many there
  // were before the audio ended.
  Failure read_up_to(int64_t first, int64_t count, int16_t* frames, int64_t& got_frames) {
    const std::lock_guard<std::mutex> lock(mutex_);
    got_frames = 0;
    if (first != position_) {
      if (sf_seek(file_.get(), first, SEEK_SET) != first) {
        return cannot_read("cannot go back to frame " + std::to_string(first) + ": " +
                           literal(sf_strerror(file_.get())));
      }
      position_ = first;
    }
    const auto values = static_cast<std::size_t>(count) * static_cast<std::size_t>(channels_);
    sf_count_t got = 0;
    switch (reading_) {
      case Reading::kShort:
        shorts_.resize(values);
        got = sf_readf_short(file_.get(), shorts_.data(), count);
        pick(shorts_.data(), got, frames, [](int16_t s) { return s; });
        break;
      case Reading::kInt:
        ints_.resize(values);
        got = sf_readf_int(file_.get(), ints_.data(), count);
        pick(ints_.data(), got, frames, common::int16_from_int32);
        break;
      case Reading::kDouble:
        doubles_.resize(values);
        got = sf_readf_double(file_.get(), doubles_.data(), count);
        pick(doubles_.data(), got, frames, common::int16_from_double);
        break;
    }
    position_ += got;
    got_frames = got;
    if (reading_ == Reading::kDouble) {
      const Failure failure = find_non_finite(first, got);
      if (failure.failed()) return failure;
    }
    if (digest_ != nullptr && got > 0) {
      hash_samples(static_cast<std::size_t>(got) * static_cast<std::size_t>(channels_));
    }
    if (got != count && sf_error(file_.get()) != SF_ERR_NO_ERROR) {
      return cannot_read("cannot decode frame " + std::to_string(first + got) + ": " +
                         literal(sf_strerror(file_.get())));
    }
    return {};
  }

  bool may_change() const override { return source_->fd >= 0; }

  // From now on, every sample read, of every channel, goes into digest as
  // the FLAC format's signature takes it: each sample as a little-endian
  // signed integer of (bits + 7) / 8 bytes, in the file's order. Reads must
  // then go in order from the first frame.
  //   IN  bits  the file's bits per sample: 8, 16 or 24, as libsndfile reads them
  void hash_into(common::Md5* digest, int bits) {
    digest_ = digest;
    digest_bits_ = bits;
  }

 private:
  void hash_samples(std::size_t values) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (reading_ == Reading::kShort) {  // already the signature's bytes
      digest_->update(reinterpret_cast<const uint8_t*>(shorts_.data()), values * 2);
      return;
    }
#endif
    const auto sample_bytes = static_cast<std::size_t>((digest_bits_ + 7) / 8);
    digest_bytes_.resize(values * sample_bytes);
    uint8_t* out = digest_bytes_.data();
    for (std::size_t i = 0; i < values; ++i) {
      // libsndfile's int samples are left-justified: the file's value is at the top.
      const int32_t value = reading_ == Reading::kShort
                                ? shorts_[i]
                                : ints_[i] >> (32 - digest_bits_);  // arithmetic: keeps the sign
      for (std::size_t b = 0; b < sample_bytes; ++b) {
        *out++ = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * b));
      }
    }
    digest_->update(digest_bytes_.data(), digest_bytes_.size());
  }

  // The refusal of the first NaN or infinity among the two channels' samples
  // of the count frames just read, which begin at frame first.
  Failure find_non_finite(int64_t first, sf_count_t count) const {
    const int low = std::min(follow_, lead_);
    const int high = std::max(follow_, lead_);
    for (sf_count_t k = 0; k < count; ++k) {
      const double* frame = doubles_.data() + k * channels_;
      for (const int channel : {low, high}) {
        if (!std::isfinite(frame[channel])) {
          return non_finite_sample("holds", frame[channel], first + k, channel);
        }
      }
    }
    return {};
  }

  template <typename Sample, typename Convert>
  void pick(const Sample* samples, sf_count_t count, int16_t* frames, Convert convert) const {
    for (sf_count_t k = 0; k < count; ++k) {
      const Sample* frame = samples + k * channels_;
      frames[2 * k] = convert(frame[follow_]);
      frames[2 * k + 1] = convert(frame[lead_]);
    }
  }

  std::unique_ptr<ByteSource> source_;
  SndfileHandle file_;
  int channels_;
  int follow_;
  int lead_;
  Reading reading_;
  std::mutex mutex_;  // guards everything below, and the decoder's own state
  int64_t position_ = 0;
  std::vector<int16_t> shorts_;
  std::vector<int32_t> ints_;
  std::vector<double> doubles_;
  common::Md5* digest_ = nullptr;
  int digest_bits_ = 0;
  std::vector<uint8_t> digest_bytes_;
};

// A compressed file's two channels, decoded once. The frame count comes from
// the file's header, which a damaged file may overstate by gigabytes and a
// file written to a pipe leaves unsaid, so the frames are kept in pieces
// taken as they are decoded: what is held never exceeds what was really
// decoded by more than one piece.
class DecodedReader final : public FrameReader {
 public:
  // Decodes the frames the header gives, or with frames < 0 every frame
  // there is; then frames() says how many.
  // Stops when stop asks it to, between pieces.
  Failure decode(AudioReader& from, int64_t frames, const std::atomic<bool>* stop) {
    const bool known = frames >= 0;
    for (int64_t first = 0; !known || first < frames; first += kPieceFrames) {
      if (stop_requested(stop)) return cancelled();
      const int64_t count = known ? std::min(kPieceFrames, frames - first) : kPieceFrames;
      if (!known && first > common::kMaxFrames) break;  // too long: check_frame_count says so
      pieces_.push_back(std::make_unique<int16_t[]>(static_cast<std::size_t>(2 * kPieceFrames)));
      int64_t got = 0;
      const Failure failure = known ? from.read(first, count, pieces_.back().get())
                                    : from.read_up_to(first, count, pieces_.back().get(), got);
      if (failure.failed()) return failure;
      if (!known && got < count) {
        total_ = first + got;
        return {};
      }
    }
    total_ = known ? frames : static_cast<int64_t>(pieces_.size()) * kPieceFrames;
    return {};
  }
  int64_t frames() const { return total_; }

  Failure read(int64_t first, int64_t count, int16_t* frames) override {
    while (count > 0) {
      const int64_t within = first % kPieceFrames;
      const int64_t n = std::min(count, kPieceFrames - within);
      std::memcpy(frames,
                  pieces_[static_cast<std::size_t>(first / kPieceFrames)].get() + 2 * within,
                  static_cast<std::size_t>(n) * 2 * sizeof *frames);
      frames += 2 * n;
      first += n;
      count -= n;
    }
    return {};
  }
  bool may_change() const override { return false; }

 private:
  static constexpr int64_t kPieceFrames = 1 << 16;
  int64_t total_ = 0;
  std::vector<std::unique_ptr<int16_t[]>> pieces_;
};

// Decodes from the first frame until the audio ends or most frames were
// decoded, keeping none of them; frames says how many there were (up to most).
Failure count_frames(AudioReader& from, int64_t most, const std::atomic<bool>* stop,
                     int64_t& frames) {
  constexpr int64_t kPieceFrames = 1 << 16;
  std::vector<int16_t> piece(2 * kPieceFrames);
  for (frames = 0; frames < most;) {
    if (stop_requested(stop)) return cancelled();
    int64_t got = 0;
    const Failure failure =
        from.read_up_to(frames, std::min(kPieceFrames, most - frames), piece.data(), got);
    if (failure.failed()) return failure;
    frames += got;
    if (got == 0) break;
  }
  return {};
}

// Whether samples are stored as they are (PCM, float, u-law and A-law in any
// container but FLAC and Ogg): reading them again for each pass costs little.
bool stored_plainly(int format) {
  const int container = format & SF_FORMAT_TYPEMASK;
  if (container == SF_FORMAT_FLAC || container == SF_FORMAT_OGG || container == SF_FORMAT_MPEG) {
    return false;
  }
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
      return true;
    default:
      return false;
  }
}

// The refusal of audio that only a lossy decoder gives, in the encoding's name.
Failure lossy_audio(const std::string& encoding) {
  return invalid_input(literal(encoding) +
                       " audio is not measured: a lossy decoder works in floating point, so its "
                       "samples may differ between platforms; decode it to 16-bit PCM first if "
                       "the figures need not compare across machines");
}

// libsndfile reports a failed open through state it shares between threads.
std::mutex& open_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Which of the file's channels become follow and lead.
Failure pick_channels(int channels, const stereo_ratio::Options& options, int& follow, int& lead) {
  const bool named = options.follow_channel >= 0 || options.lead_channel >= 0;
  if (!named) {
    if (channels == 1) {
      return invalid_input(
          "mono (1 channel): the measure needs two channels; duplicating a mono channel into "
          "both would give two identical channels, from which the follow channel's predictor "
          "learns nothing");
    }
    if (channels != 2) {
      return invalid_input(std::to_string(channels) +
                               " channels: name the two to measure with {channels} (counted "
                               "from " +
                               channel_word(0) + ")",
                           stereo_ratio::Remedy::kChannels);
    }
    follow = 0;
    lead = 1;
  } else {
    follow = options.follow_channel;
    lead = options.lead_channel;
    if (follow < 0 || lead < 0 || follow >= channels || lead >= channels) {
      return invalid_argument("channels " + channel_word(follow) + "," + channel_word(lead) +
                              " asked for, but the file has " + std::to_string(channels));
    }
    if (follow == lead) {
      return invalid_argument(
          "the follow and lead channels must differ (two identical channels leave the "
          "follow channel's predictor nothing to learn)");
    }
  }
  if (options.swap_channels) std::swap(follow, lead);
  return {};
}

// A file cut short: the end of its audio data, as its header gives it, lies
// past the end of the file.
Failure cut_short(int64_t file_size, const DeclaredData& declared) {
  return cannot_read("the file ends at byte " + std::to_string(file_size) +
                     ", before the end of the audio data its header gives (byte " +
                     std::to_string(declared.start + declared.bytes) + ")");
}

// A header that cannot be right, whatever the audio data holds.
Failure damaged_header(const DeclaredData& declared) {
  return cannot_read(literal(declared.damage) + ": the file is damaged");
}

Failure audio_ends_early(int64_t frames, int64_t header_frames) {
  return cannot_read("the audio ends at frame " + std::to_string(frames) +
                     ", before the end its header gives (" + std::to_string(header_frames) + ")");
}

// Finds a file whose header promises more audio than the file holds, which
// libsndfile would read as a shorter recording; records what the header
// gives in the input's header_frames.
Failure check_declared_length(const ByteSource& source, const SF_INFO& info,
                              const Encoding& encoding, stereo_ratio::InputInfo& input) {
  const bool plain = stored_plainly(info.format);
  // Every encoding stored plainly takes whole bytes per sample.
  const int64_t frame_bytes = plain ? int64_t{encoding.bits / 8} * info.channels : 1;
  const DeclaredData declared = find_declared_data(source_reader(source), source.size, frame_bytes);
  if (declared.kind == DeclaredData::Kind::kSaid) {
    const bool beyond_end = declared.start + declared.bytes > source.size;
    if (!plain) return beyond_end ? cut_short(source.size, declared) : Failure{};
    const int64_t header_frames = declared.bytes / frame_bytes;
    // Frames the file holds in full are measured; a missing pad byte, or part
    // of a frame the header gives no whole count of, is no loss.
    if (beyond_end && header_frames > info.frames) {
      // The whole frames the file holds (libsndfile's count may be a little lower).
      return audio_ends_early(std::max<int64_t>(source.size - declared.start, 0) / frame_bytes,
                              header_frames);
    }
    input.header_frames = header_frames;
  }
  // A frame count given apart from the data's size (AIFF's COMM chunk) is
  // a promise too, whether the data's size is given or left open.
  if (plain && declared.frames >= 0) {
    if (declared.frames > info.frames) return audio_ends_early(info.frames, declared.frames);
    if (input.header_frames < 0) input.header_frames = declared.frames;
  }
  return {};
}

// The MD5 signature a FLAC file carries, checked against what was decoded.
Failure check_flac_signature(common::Md5& digest, const FlacStreamInfo& flac) {
  if (digest.finish() == flac.md5) return {};
  return cannot_read(
      "the decoded audio does not match the MD5 signature in the file's header: the file is "
      "damaged");
}

// Opens source as an audio file; the recording takes source only when it is
// one that can be measured.
Failure open_audio(std::unique_ptr<ByteSource>& source, const stereo_ratio::Options& options,
                   Recording& recording, bool& recognised) {
  uint8_t head[kSignatureBytes] = {};
  const auto head_size = static_cast<std::size_t>(read_source_at(*source, 0, head, sizeof head));
  const Signature* signature = find_signature(head, head_size);

  // A FLAC header's frame count is not trusted: libsndfile is shown 0, which
  // says "unknown", so that it decodes to the very end of the audio, and the
  // count is compared with what was decoded.
  const FlacStreamInfo flac = read_flac_stream_info(source_reader(*source));
  if (flac.found && flac.total_frames != 0) {
    const int64_t at = flac_total_offset(flac);
    // The high 4 bits of the first byte end the bits per sample; the count
    // begins with its low 4 bits and runs on through the next 4 bytes.
    if (read_source_at(*source, at, source->patch, 1) == 1) {
      source->patch[0] &= 0xf0;
      source->patch_offset = at;
      source->patch_size = 5;
    }
  }

  // A data chunk whose size leaves the length open is shown with the size it
  // has in this file (what else the size counts included), up to the most its
  // field holds.
  const DeclaredData declared = find_declared_data(source_reader(*source), source->size, 1);
  const DeclaredData::OpenSize& open = declared.open_size;
  if (open.field >= 0 && source->size >= declared.start) {
    const uint64_t most = open.width == 8 ? UINT64_MAX >> 1 : 0xFFFFFFFFu;
    const uint64_t size =
        std::min(static_cast<uint64_t>(source->size - declared.start + open.counted), most);
    for (int k = 0; k < open.width; ++k) {
      const int shift = 8 * (open.big_endian ? open.width - 1 - k : k);
      source->patch[k] = static_cast<uint8_t>(size >> shift);
    }
    source->patch_offset = open.field;
    source->patch_size = open.width;
  }

  if (!declared.damage.empty()) {
    recognised = true;
    return damaged_header(declared);
  }

  // libsndfile hands three kinds of content to its MPEG decoder, which writes
  // to stderr about what it cannot decode: what begins like an MPEG frame,
  // what begins with an ID3 tag, and a WAV file whose format tag says MPEG.
  // None is handed to it: MPEG audio is refused as the decoder's would be,
  // anything else is read as if there were no such decoder.
  const MpegLook mpeg = look_for_mpeg(source_reader(*source), source->size);
  const bool id3 = head_size >= 3 && std::memcmp(head, "ID3", 3) == 0;
  if ((mpeg.frame_header || id3) && !flac.found) {
    if (mpeg.stream) {
      recognised = true;
      static constexpr int kLayers[] = {SF_FORMAT_MPEG_LAYER_I, SF_FORMAT_MPEG_LAYER_II,
                                        SF_FORMAT_MPEG_LAYER_III};
      return lossy_audio(find_encoding(kLayers[mpeg.layer - 1])->name);
    }
    if (signature == nullptr) return {};  // not audio: read as raw
    recognised = true;
    return not_a_recording(*signature);
  }
  if (declared.format_tag == kWaveFormatMpeg || declared.format_tag == kWaveFormatMpegLayer3) {
    recognised = true;
    return lossy_audio(declared.format_tag == kWaveFormatMpeg ? "MPEG" : "MPEG layer III");
  }

  SF_VIRTUAL_IO io = byte_source_io();
  SF_INFO info{};
  SndfileHandle file;
  std::string reason;
  {
    const std::lock_guard<std::mutex> lock(open_mutex());
    file.reset(sf_open_virtual(&io, SFM_READ, &info, source.get()));
    if (file == nullptr) reason = sf_strerror(nullptr);
  }
  if (file == nullptr) {
    if (signature == nullptr) return {};  // not audio: read as raw
    recognised = true;
    if (!signature->audio && !flac.found) return not_a_recording(*signature);
    if (declared.kind == DeclaredData::Kind::kSaid &&
        declared.start + declared.bytes > source->size) {
      return cut_short(source->size, declared);
    }
    return cannot_read("begins like " + with_article(flac.found ? "FLAC" : signature->name) +
                           " file but cannot be decoded: " + literal(reason) +
                           " (a raw recording whose header merely begins so is read with {raw})",
                       stereo_ratio::Remedy::kRaw);
  }
  recognised = true;
  stereo_ratio::InputInfo& input = recording.info;
  input.format = container_name(info.format);
  input.format_description = container_description(info.format);
  input.sample_rate = info.samplerate;
  input.channels = info.channels;
  const Encoding* encoding = find_encoding(info.format);
  input.encoding = encoding != nullptr ? encoding->name : "an unknown encoding";
  input.bits = encoding != nullptr ? encoding->bits : 0;
  if (encoding == nullptr || encoding->lossy_float) return lossy_audio(input.encoding);
  if (encoding->reading != Reading::kShort && !options.convert_to_16_bit) {
    return invalid_input(input.encoding +
                             " audio is not 16-bit: convert it to 16 bits with {convert} (rounded "
                             "to the nearest value, no dither), or measure a 16-bit version of it",
                         stereo_ratio::Remedy::kConvert);
  }
  input.converted = encoding->reading != Reading::kShort;
  int follow = 0, lead = 1;
  Failure failure = pick_channels(info.channels, options, follow, lead);
  if (failure.failed()) return failure;
  input.follow_channel = follow;
  input.lead_channel = lead;
  recording.channels_picked = true;
  failure = check_declared_length(*source, info, *encoding, input);
  if (failure.failed()) return failure;
  // A compressed file written to a pipe cannot say how long it is, and a
  // FLAC file's count was hidden above: such a file is decoded to its end.
  const bool compressed = !stored_plainly(info.format);
  const bool length_unsaid = compressed && info.frames == SF_COUNT_MAX;
  if (!length_unsaid) {
    failure = check_frame_count(info.frames, recording);
    if (failure.failed()) return failure;
  }
  // Float data is read with 1.0 as full scale whatever the file says.
  sf_command(file.get(), SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
  auto reader = std::make_unique<AudioReader>(std::move(source), std::move(file), info.channels,
                                              follow, lead, encoding->reading);
  if (length_unsaid && flac.found && flac.total_frames > common::kMaxFrames) {
    // A FLAC header that gives more frames than can be measured: either the
    // file is too long, or the header lies about a shorter one. Only
    // decoding tells which, so the frames are counted, not kept.
    int64_t frames = 0;
    failure = count_frames(*reader, common::kMaxFrames + 1, options.stop, frames);
    if (failure.failed()) return failure;
    if (frames > common::kMaxFrames) return check_frame_count(flac.total_frames, recording);
    return audio_ends_early(frames, flac.total_frames);
  }
  if (compressed) {
    // Decoding costs more than a pass's other work, so a compressed file is
    // decoded once and its two channels kept: 4 bytes per frame.
    const bool signed_flac = flac.found && flac.md5 != common::Md5Digest{} &&
                             encoding->bits == flac.bits &&
                             (flac.bits == 8 || flac.bits == 16 || flac.bits == 24);
    common::Md5 digest;
    if (signed_flac) reader->hash_into(&digest, flac.bits);
    auto decoded = std::make_unique<DecodedReader>();
    failure =
        decoded->decode(*reader, length_unsaid ? -1 : int64_t{recording.frames}, options.stop);
    if (failure.failed()) return failure;
    if (length_unsaid) {
      if (flac.found && flac.total_frames != 0) {
        if (decoded->frames() < flac.total_frames) {
          return audio_ends_early(decoded->frames(), flac.total_frames);
        }
        input.header_frames = flac.total_frames;
      }
      if (signed_flac) {
        failure = check_flac_signature(digest, flac);
        if (failure.failed()) return failure;
      }
      failure = check_frame_count(decoded->frames(), recording);
      if (failure.failed()) return failure;
    }
    recording.reader = std::move(decoded);
  } else {
    if (encoding->reading == Reading::kDouble && !reader->may_change()) {
      // A file's frames are all read once before the passes (first_read),
      // bytes in memory are not: a NaN or an infinity that an excerpt leaves
      // out is found here, so that a pipe refuses what the file's name does.
      int64_t frames = 0;
      failure = count_frames(*reader, recording.frames, options.stop, frames);
      if (failure.failed()) return failure;
    }
    recording.reader = std::move(reader);
  }
  return {};
}

}  // namespace

Failure load_audio_fd(int fd, const stereo_ratio::Options& options, Recording& recording,
                      bool& recognised) {
  recognised = false;
  struct stat info;
  if (fstat(fd, &info) != 0) return system_failure("cannot inspect", errno);
  auto source = std::make_unique<ByteSource>();
  // Its own descriptor, so that the recording outlives the caller's.
  source->file = FileHandle(fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (source->file.get() < 0) return system_failure("cannot keep the file open", errno);
  source->fd = source->file.get();
  source->size = info.st_size;
  return open_audio(source, options, recording, recognised);
}

Failure load_audio_bytes(HeldBytes& bytes, const stereo_ratio::Options& options,
                         Recording& recording, bool& recognised) {
  recognised = false;
  auto source = std::make_unique<ByteSource>();
  source->size = static_cast<sf_count_t>(bytes.size());
  source->bytes = std::move(bytes);
  Failure failure = open_audio(source, options, recording, recognised);
  // Not taken: the caller reads them as raw.
  if (source != nullptr) bytes = std::move(source->bytes);
  return failure;
}

}  // namespace input
