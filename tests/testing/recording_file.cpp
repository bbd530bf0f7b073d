// recording_file.cpp - writes small recordings in the tool's input format for tests.
#include "tests/testing/recording_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace testing_support {

// mkdtemp overwrites the six X's in place, so the pattern has to be a writable string of its own,
// and it holds the real path only after the call succeeds. Without a directory no test could go
// on, hence the abort.
TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/stereo-ratio-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  path_ = pattern;
}

TempDir::~TempDir() {
  // The quotes keep a path with spaces as one word for the shell. A failed removal is only
  // reported, so it does not change the test's result.
  const std::string command = "rm -rf '" + path_ + "'";
  if (std::system(command.c_str()) != 0)
    std::fprintf(stderr, "could not remove %s\n", path_.c_str());
}

std::vector<uint8_t> recording_bytes(const std::vector<Frame>& frames, uint8_t header_byte,
                                     int extra_bytes) {
  // The result holds 64000 + 4 * frames + extra_bytes bytes: 100 frames and 3 extra bytes make
  // 64403. Four or more extra bytes would read back as further frames.
  std::vector<uint8_t> bytes(64000, header_byte);
  for (const Frame& frame : frames) {
    for (const int16_t sample : {frame.follow, frame.lead}) {
      // Going through uint16_t keeps the bit pattern of a negative sample: -2 becomes 0xFFFE and
      // is stored as FE FF.
      const auto bits = static_cast<uint16_t>(sample);
      bytes.push_back(static_cast<uint8_t>(bits & 0xFF));
      bytes.push_back(static_cast<uint8_t>(bits >> 8));
    }
  }
  bytes.insert(bytes.end(), static_cast<std::size_t>(extra_bytes), 0x5A);
  return bytes;
}

std::vector<Frame> recording_frames(const std::string& bytes) {
  const auto sample = [&bytes](std::size_t at) {
    // Each char is made unsigned before the two are joined. Where char is signed, a low byte of
    // 0x80 or more would otherwise spread ones over the high byte.
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) |
                                                      (static_cast<uint8_t>(bytes[at + 1]) << 8)));
  };
  // The subtraction is unsigned, so input shorter than the header would wrap to a huge count. The
  // division drops a trailing part frame: 64403 bytes give 100 frames.
  std::vector<Frame> frames((bytes.size() - 64000) / 4);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    frames[i].follow = sample(64000 + 4 * i);
    frames[i].lead = sample(64000 + 4 * i + 2);
  }
  return frames;
}

std::vector<uint8_t> wav_bytes(const std::vector<Frame>& frames, int sample_rate) {
  std::vector<uint8_t> bytes;
  // Writes the low size bytes of value, lowest first: 44100 in 4 bytes is 44 AC 00 00.
  const auto put = [&bytes](uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
  };
  const auto data_size = static_cast<uint32_t>(frames.size() * 4);
  bytes.insert(bytes.end(), {'R', 'I', 'F', 'F'});
  // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the fmt chunk and 8 for
  // the data header make 36. For 100 frames it is 436, in a file of 444 bytes.
  put(36 + data_size, 4);
  bytes.insert(bytes.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put(16, 4);                                      // fmt chunk size
  put(1, 2);                                       // PCM
  put(2, 2);                                       // channels
  put(static_cast<uint32_t>(sample_rate), 4);      //
  put(static_cast<uint32_t>(sample_rate) * 4, 4);  // bytes per second
  put(4, 2);                                       // bytes per frame
  put(16, 2);                                      // bits per sample
  bytes.insert(bytes.end(), {'d', 'a', 't', 'a'});
  put(data_size, 4);
  for (const Frame& frame : frames) {
    put(static_cast<uint16_t>(frame.follow), 2);
    put(static_cast<uint16_t>(frame.lead), 2);
  }
  return bytes;
}

std::vector<int16_t> interleaved(const std::vector<Frame>& frames) {
  std::vector<int16_t> samples;
  samples.reserve(frames.size() * 2);
  for (const Frame& frame : frames) {
    samples.push_back(frame.follow);
    samples.push_back(frame.lead);
  }
  return samples;
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  // Opening this way empties an existing file first, so a test can replace a file with a shorter
  // one.
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // ASSERT_TRUE returns from this function only: the test is marked failed, but the caller runs
  // on.
  ASSERT_TRUE(out.good()) << path;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each metadata block has a 4-byte header: bit 7 of the first byte marks the
// last block, and the low 24 bits give the length of the body that follows.
std::string frames_of_flac_file(const std::string& file) {
  EXPECT_EQ(file.substr(0, 4), "fLaC");
  std::size_t at = 4;
  bool last = false;
  while (!last && at + 4 <= file.size()) {
    const auto byte = [&](std::size_t k) { return static_cast<uint8_t>(file[at + k]); };
    // The flag must be read before at moves, because byte() looks at the current block. A first
    // block of 34 bytes takes at from 4 to 42.
    last = (byte(0) & 0x80) != 0;
    at += 4 + ((std::size_t{byte(1)} << 16) | (std::size_t{byte(2)} << 8) | byte(3));
  }
  EXPECT_TRUE(last) << "no last metadata block";
  // A block length that runs past the end of the file gives an empty string.
  return at <= file.size() ? file.substr(at) : "";
}

std::vector<ReferenceRecording> read_manifest(const std::string& vectors_dir) {
  std::ifstream manifest(vectors_dir + "/manifest.tsv");
  std::vector<ReferenceRecording> recordings;
  std::string line;
  std::getline(manifest, line);  // the column names
  while (std::getline(manifest, line)) {
    std::istringstream fields(line);
    ReferenceRecording r;
    // Fields end at white space, so a name cannot contain any. Further columns are ignored, and a
    // blank line leaves the name empty and is skipped.
    fields >> r.name >> r.frames >> r.exit_status;
    if (!r.name.empty()) recordings.push_back(r);
  }
  return recordings;
}

std::vector<Frame> sine_frames(int count, double lead_amplitude, double follow_amplitude,
                               double period) {
  std::vector<Frame> frames;
  // The period is in frames and need not be whole. The follow channel runs half a radian ahead, so
  // the channels are related but not equal.
  const double step = 2.0 * 3.14159265358979323846 / period;
  for (int i = 0; i < count; ++i) {
    frames.push_back(
        {static_cast<int16_t>(std::lround(lead_amplitude * std::sin(step * i))),
         static_cast<int16_t>(std::lround(follow_amplitude * std::sin(step * i + 0.5)))});
  }
  return frames;
}

std::vector<Frame> noise_frames(int count, int amplitude, uint32_t seed) {
  std::vector<Frame> frames;
  uint32_t state = seed;
  auto next = [&]() {
    // The state wraps modulo 2^32, so a seed gives the same frames on every machine. The low 8
    // bits, the least random in such a generator, are dropped. The remainder is then centred:
    // amplitude 40 takes 0..80 to -40..40. With seed 0 and amplitude 3000 the first lead sample is
    // 2904.
    state = state * 1664525u + 1013904223u;
    return static_cast<int>((state >> 8) % static_cast<uint32_t>(2 * amplitude + 1)) - amplitude;
  };
  for (int i = 0; i < count; ++i) {
    // The lead sample takes the first draw and the follow sample the second; another order would
    // change the frames that tests rely on.
    const int lead = next();
    frames.push_back({static_cast<int16_t>(lead), static_cast<int16_t>(next())});
  }
  return frames;
}

std::vector<Frame> music_like_frames(int count) {
  std::vector<Frame> frames = sine_frames(count, 9000.0, 7000.0, 50.3);
  const std::vector<Frame> noise = noise_frames(count, 40, 7);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    // The peaks are at most 9040 and 7040, well inside 16 bits, so the casts lose nothing.
    frames[i].lead = static_cast<int16_t>(frames[i].lead + noise[i].lead);
    frames[i].follow = static_cast<int16_t>(frames[i].follow + noise[i].follow);
  }
  return frames;
}

std::vector<Frame> loud_start_frames() {
  std::vector<Frame> frames(100, Frame{0, 0});
  frames[5].lead = 30000;
  return frames;
}

}  // namespace testing_support
