// reference_coder.cpp - a reference coder on a headerless 16-bit stereo PCM file, as the tool will
// run it beside a measurement: for bench/reference_coder.sh to time against the flac and wavpack
// programs.
//
// usage: reference_coder [--coder flac|wavpack] [--setting S] [--sample-rate HZ] FILE.pcm
//          codes FILE.pcm's frames (follow then lead, 16-bit little-endian) with libFLAC at
//          level S (default 8) or libwavpack in mode S (f, normal, h, hh; default hh) and prints
//          "frames N bytes B bits_per_value X ratio R library V" (B: the bytes that count)
//        reference_coder --frames-of FILE.flac
//          prints the bytes of a FLAC file's frames: what follows its metadata blocks
//        reference_coder --blocks-of FILE.wv
//          prints the bytes of a WavPack file's blocks that count: all but the sub-blocks that
//          hold the original file's header, trailer and extension
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/common/frame.h"
#include "lib/peer/flac_coder.h"
#include "lib/peer/wavpack_coder.h"

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "reference_coder: %s\n", message.c_str());
  return 1;
}

bool read_whole(const char* path, std::vector<uint8_t>& bytes) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  uint8_t chunk[1 << 16];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  const bool read = std::ferror(file) == 0;
  std::fclose(file);
  return read;
}

// The bytes after the "fLaC" marker and the metadata blocks, whose 4-byte
// headers give the last-block flag (bit 7 of the first byte) and the length.
int frames_of(const char* path) {
  std::vector<uint8_t> bytes;
  if (!read_whole(path, bytes)) return fail(std::string(path) + ": " + std::strerror(errno));
  if (bytes.size() < 4 || std::memcmp(bytes.data(), "fLaC", 4) != 0) {
    return fail(std::string(path) + ": not a FLAC file");
  }
  std::size_t at = 4;
  for (bool last = false; !last; at += 4 + (std::size_t{bytes[at + 1]} << 16 |
                                            std::size_t{bytes[at + 2]} << 8 | bytes[at + 3])) {
    if (at + 4 > bytes.size()) return fail(std::string(path) + ": the metadata ends early");
    last = (bytes[at] & 0x80) != 0;
  }
  if (at > bytes.size()) return fail(std::string(path) + ": the metadata ends early");
  std::printf("%zu\n", bytes.size() - at);
  return 0;
}

// Each block: "wvpk", the size of the rest (4 bytes, little-endian), 24 more
// header bytes, then sub-blocks: an id byte (low 6 bits its function, 0x80 a
// 3-byte size), a size in 16-bit words, the data.
int blocks_of(const char* path) {
  std::vector<uint8_t> bytes;
  if (!read_whole(path, bytes)) return fail(std::string(path) + ": " + std::strerror(errno));
  std::size_t counted = 0;
  for (std::size_t at = 0; at < bytes.size();) {
    if (bytes.size() - at < 32 || std::memcmp(&bytes[at], "wvpk", 4) != 0) {
      return fail(std::string(path) + ": not a WavPack block at byte " + std::to_string(at));
    }
    const std::size_t size =
        8 + (std::size_t{bytes[at + 4]} | std::size_t{bytes[at + 5]} << 8 |
             std::size_t{bytes[at + 6]} << 16 | std::size_t{bytes[at + 7]} << 24);
    if (size > bytes.size() - at) return fail(std::string(path) + ": a block ends early");
    counted += size;
    for (std::size_t sub = at + 32; sub + 2 <= at + size;) {
      const bool large = (bytes[sub] & 0x80) != 0;
      const std::size_t words = large ? std::size_t{bytes[sub + 1]} |
                                            std::size_t{bytes[sub + 2]} << 8 |
                                            std::size_t{bytes[sub + 3]} << 16
                                      : bytes[sub + 1];
      const std::size_t length = (large ? 4 : 2) + 2 * words;
      const unsigned id = bytes[sub] & 0x3fu;
      if ((id >= 0x21 && id <= 0x24) || id == 0x28) counted -= length;
      sub += length;
    }
    at += size;
  }
  std::printf("%zu\n", counted);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string coder_name = "flac", setting;
  int32_t sample_rate = 44100;
  int arg = 1;
  for (; arg + 1 < argc && argv[arg][0] == '-'; arg += 2) {
    const std::string option = argv[arg];
    if (option == "--frames-of") return frames_of(argv[arg + 1]);
    if (option == "--blocks-of") return blocks_of(argv[arg + 1]);
    if (option == "--coder") {
      coder_name = argv[arg + 1];
    } else if (option == "--setting") {
      setting = argv[arg + 1];
    } else if (option == "--sample-rate") {
      sample_rate = std::atoi(argv[arg + 1]);
    } else {
      return fail("unknown option " + option);
    }
  }
  if (arg + 1 != argc) return fail("usage: reference_coder [--coder flac|wavpack] FILE.pcm");
  const char* path = argv[arg];
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return fail(std::string(path) + ": " + std::strerror(errno));
  std::fseek(file, 0, SEEK_END);
  const int64_t frames = std::ftell(file) / common::kFrameBytes;
  std::fseek(file, 0, SEEK_SET);

  peer::FlacCoder flac;
  peer::WavpackCoder wavpack;
  peer::Failure failure;
  if (coder_name == "flac") {
    peer::FlacSettings settings;
    settings.level = setting.empty() ? peer::kDefaultFlacLevel : std::atoi(setting.c_str());
    settings.sample_rate = sample_rate;
    settings.frames = frames;
    failure = flac.start(settings);
  } else if (coder_name == "wavpack") {
    peer::WavpackSettings settings;
    const peer::WavpackMode modes[] = {peer::WavpackMode::kFast, peer::WavpackMode::kNormal,
                                       peer::WavpackMode::kHigh, peer::WavpackMode::kVeryHigh};
    bool known = setting.empty();
    for (const peer::WavpackMode mode : modes) {
      if (setting == peer::wavpack_mode_name(mode)) {
        settings.mode = mode;
        known = true;
      }
    }
    if (!known) return fail("no WavPack mode " + setting + " (f, normal, h, hh)");
    settings.sample_rate = sample_rate;
    settings.frames = frames;
    failure = wavpack.start(settings);
  } else {
    return fail("no coder " + coder_name + " (flac, wavpack)");
  }
  // Read and coded a block at a time, as the tool's passes read a recording.
  constexpr std::size_t kBlockFrames = 1 << 16;
  std::vector<uint8_t> bytes(kBlockFrames * common::kFrameBytes);
  std::vector<int16_t> samples(2 * kBlockFrames);
  for (int64_t done = 0; !failure.failed() && done < frames;) {
    const std::size_t got = std::fread(bytes.data(), common::kFrameBytes, kBlockFrames, file);
    if (got == 0) return fail(std::string(path) + ": read error");
    for (std::size_t k = 0; k < 2 * got; ++k) {
      samples[k] = static_cast<int16_t>(common::sample_from_le16(bytes[2 * k], bytes[2 * k + 1]));
    }
    const auto count = static_cast<int64_t>(got);
    failure = coder_name == "flac" ? flac.add_frames(samples.data(), count)
                                   : wavpack.add_frames(samples.data(), count);
    done += count;
  }
  std::fclose(file);
  peer::Figures figures;
  if (!failure.failed()) {
    failure = coder_name == "flac" ? flac.finish(figures) : wavpack.finish(figures);
  }
  if (failure.failed()) return fail(std::string(path) + ": " + failure.message);
  std::printf("frames %lld bytes %llu bits_per_value %.6f ratio %.6f %s %s (%s)\n",
              static_cast<long long>(figures.frames),
              static_cast<unsigned long long>(figures.bytes), figures.bits_per_value, figures.ratio,
              figures.library.c_str(), figures.version.c_str(), figures.setting.c_str());
  return 0;
}
