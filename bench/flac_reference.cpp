// flac_reference.cpp - the reference coder on a headerless 16-bit stereo PCM file, as the tool will
// run it beside a measurement: for bench/reference_coder.sh to time against the flac program.
//
// usage: flac_reference [--level N] [--sample-rate HZ] FILE.pcm
//          codes FILE.pcm's frames (follow then lead, 16-bit little-endian) and prints
//          "frames N bytes B bits_per_value X ratio R libFLAC V" (B: the FLAC frames' bytes)
//        flac_reference --frames-of FILE.flac
//          prints the bytes of a FLAC file's frames: what follows its metadata blocks
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/common/frame.h"
#include "lib/peer/flac_coder.h"

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "flac_reference: %s\n", message.c_str());
  return 1;
}

// The bytes after the "fLaC" marker and the metadata blocks, whose 4-byte
// headers give the last-block flag (bit 7 of the first byte) and the length.
int frames_of(const char* path) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return fail(std::string(path) + ": " + std::strerror(errno));
  unsigned char header[4];
  if (std::fread(header, 1, 4, file) != 4 || std::memcmp(header, "fLaC", 4) != 0) {
    std::fclose(file);
    return fail(std::string(path) + ": not a FLAC file");
  }
  long at = 4;
  for (bool last = false; !last;) {
    if (std::fseek(file, at, SEEK_SET) != 0 || std::fread(header, 1, 4, file) != 4) {
      std::fclose(file);
      return fail(std::string(path) + ": the metadata ends early");
    }
    last = (header[0] & 0x80) != 0;
    at += 4 + ((long{header[1]} << 16) | (long{header[2]} << 8) | header[3]);
  }
  std::fseek(file, 0, SEEK_END);
  const long size = std::ftell(file);
  std::fclose(file);
  std::printf("%ld\n", size - at);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  peer::FlacSettings settings;
  settings.sample_rate = 44100;
  int arg = 1;
  for (; arg + 1 < argc && argv[arg][0] == '-'; arg += 2) {
    const std::string option = argv[arg];
    if (option == "--frames-of") return frames_of(argv[arg + 1]);
    if (option == "--level") {
      settings.level = std::atoi(argv[arg + 1]);
    } else if (option == "--sample-rate") {
      settings.sample_rate = std::atoi(argv[arg + 1]);
    } else {
      return fail("unknown option " + option);
    }
  }
  if (arg + 1 != argc) return fail("usage: flac_reference [--level N] [--sample-rate HZ] FILE.pcm");
  const char* path = argv[arg];
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return fail(std::string(path) + ": " + std::strerror(errno));
  std::fseek(file, 0, SEEK_END);
  settings.frames = std::ftell(file) / common::kFrameBytes;
  std::fseek(file, 0, SEEK_SET);

  peer::FlacCoder coder;
  peer::Failure failure = coder.start(settings);
  // Read and coded a block at a time, as the tool's passes read a recording.
  constexpr std::size_t kBlockFrames = 1 << 16;
  std::vector<uint8_t> bytes(kBlockFrames * common::kFrameBytes);
  std::vector<int16_t> samples(2 * kBlockFrames);
  for (int64_t done = 0; !failure.failed() && done < settings.frames;) {
    const std::size_t got = std::fread(bytes.data(), common::kFrameBytes, kBlockFrames, file);
    if (got == 0) return fail(std::string(path) + ": read error");
    for (std::size_t k = 0; k < 2 * got; ++k) {
      samples[k] = static_cast<int16_t>(common::sample_from_le16(bytes[2 * k], bytes[2 * k + 1]));
    }
    failure = coder.add_frames(samples.data(), static_cast<int64_t>(got));
    done += static_cast<int64_t>(got);
  }
  std::fclose(file);
  peer::Figures figures;
  if (!failure.failed()) failure = coder.finish(figures);
  if (failure.failed()) return fail(std::string(path) + ": " + failure.message);
  std::printf("frames %lld bytes %llu bits_per_value %.6f ratio %.6f libFLAC %s\n",
              static_cast<long long>(figures.frames),
              static_cast<unsigned long long>(figures.bytes), figures.bits_per_value, figures.ratio,
              figures.version.c_str());
  return 0;
}
