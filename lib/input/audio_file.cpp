// audio_file.cpp - audio files (WAV, FLAC, AIFF, CAF, ...) decoded with libsndfile, recognised by
// content.
//
// libsndfile reads through callbacks (sndfile_io.h), from a file descriptor with pread or from
// bytes in memory, never by file name: it then judges a file by its content alone, not by an
// extension.
#include "lib/input/audio_file.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "lib/common/frame.h"
#include "lib/common/md5.h"
#include "lib/input/audio_layout.h"
#include "lib/input/audio_reader.h"
#include "lib/input/file_handle.h"
#include "lib/input/mpeg_look.h"
#include "lib/input/sndfile_io.h"

namespace input {
namespace {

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
  return common::invalid_input(
      common::literal(encoding) +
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
Failure pick_channels(int channels, const InputOptions& options, int& follow, int& lead) {
  const bool named = options.follow_channel >= 0 || options.lead_channel >= 0;
  if (!named) {
    if (channels == 1) {
      return common::invalid_input(
          "mono (1 channel): the measure needs two channels; duplicating a mono channel into "
          "both would give two identical channels, from which the follow channel's predictor "
          "learns nothing");
    }
    if (channels != 2) {
      return common::invalid_input(
          std::to_string(channels) +
              " channels: name the two to measure with {channels} (counted "
              "from " +
              common::channel_word(0) + ")",
          common::Remedy::kChannels);
    }
    follow = 0;
    lead = 1;
  } else {
    follow = options.follow_channel;
    lead = options.lead_channel;
    if (follow < 0 || lead < 0 || follow >= channels || lead >= channels) {
      return common::invalid_argument("channels " + common::channel_word(follow) + "," +
                                      common::channel_word(lead) + " asked for, but the file has " +
                                      std::to_string(channels));
    }
    if (follow == lead) {
      return common::invalid_argument(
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
  return common::cannot_read("the file ends at byte " + std::to_string(file_size) +
                             ", before the end of the audio data its header gives (byte " +
                             std::to_string(declared.start + declared.bytes) + ")");
}

// A header that cannot be right, whatever the audio data holds.
Failure damaged_header(const DeclaredData& declared) {
  return common::cannot_read(common::literal(declared.damage) + ": the file is damaged");
}

Failure audio_ends_early(int64_t frames, int64_t header_frames) {
  return common::cannot_read("the audio ends at frame " + std::to_string(frames) +
                             ", before the end its header gives (" + std::to_string(header_frames) +
                             ")");
}

// Finds a file whose header promises more audio than the file holds, which
// libsndfile would read as a shorter recording; records what the header
// gives in the input's header_frames.
Failure check_declared_length(const ByteSource& source, const SF_INFO& info,
                              const Encoding& encoding, InputInfo& input) {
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
  return common::cannot_read(
      "the decoded audio does not match the MD5 signature in the file's header: the file is "
      "damaged");
}

// Opens source as an audio file; the recording takes source only when it is
// one that can be measured.
Failure open_audio(std::unique_ptr<ByteSource>& source, const InputOptions& options,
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
    return common::cannot_read(
        "begins like " + with_article(flac.found ? "FLAC" : signature->name) +
            " file but cannot be decoded: " + common::literal(reason) +
            " (a raw recording whose header merely begins so is read with {raw})",
        common::Remedy::kRaw);
  }
  recognised = true;
  InputInfo& input = recording.info;
  input.format = container_name(info.format);
  input.format_description = container_description(info.format);
  input.sample_rate = info.samplerate;
  input.channels = info.channels;
  const Encoding* encoding = find_encoding(info.format);
  input.encoding = encoding != nullptr ? encoding->name : "an unknown encoding";
  input.bits = encoding != nullptr ? encoding->bits : 0;
  if (encoding == nullptr || encoding->lossy_float) return lossy_audio(input.encoding);
  if (encoding->reading != Reading::kShort && !options.convert_to_16_bit) {
    return common::invalid_input(
        input.encoding +
            " audio is not 16-bit: convert it to 16 bits with {convert} (rounded "
            "to the nearest value, no dither), or measure a 16-bit version of it",
        common::Remedy::kConvert);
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
        // Of plain 16-bit stereo the signature takes each frame as the content key does: it is
        // the key of the frames decoded, which are held and cannot change.
        if (flac.bits == 16 && info.channels == 2 && encoding->reading == Reading::kShort) {
          recording.frames_md5_known = true;
          recording.frames_md5 = flac.md5;
        }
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

Failure load_audio_fd(int fd, const InputOptions& options, Recording& recording, bool& recognised) {
  recognised = false;
  struct stat info;
  if (fstat(fd, &info) != 0) return common::system_failure("cannot inspect", errno);
  auto source = std::make_unique<ByteSource>();
  // Its own descriptor, so that the recording outlives the caller's.
  source->file = FileHandle(fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (source->file.get() < 0) return common::system_failure("cannot keep the file open", errno);
  source->fd = source->file.get();
  source->size = info.st_size;
  return open_audio(source, options, recording, recognised);
}

Failure load_audio_bytes(HeldBytes& bytes, const InputOptions& options, Recording& recording,
                         bool& recognised) {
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
