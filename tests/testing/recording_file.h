// recording_file.h - writes small recordings in the tool's input format for tests.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// One frame as the user thinks of it: the lead and the follow sample.
struct Frame {
  int16_t lead;
  int16_t follow;
};

// A fresh, empty directory under the system's temp dir, removed by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The file's bytes: a 64000-byte header filled with header_byte, then each
// frame as follow then lead, 16-bit little-endian, then extra_bytes bytes.
std::vector<uint8_t> recording_bytes(const std::vector<Frame>& frames, uint8_t header_byte = 0,
                                     int extra_bytes = 0);

// The frames of a file's bytes in that layout: the reverse of recording_bytes,
// trailing bytes short of a frame left out. bytes holds at least the header.
std::vector<Frame> recording_frames(const std::string& bytes);

// The same frames as a 16-bit PCM WAV file: the follow channel left (first),
// the lead channel right.
std::vector<uint8_t> wav_bytes(const std::vector<Frame>& frames, int sample_rate = 44100);

// The samples as the tool reads them from memory: each frame's follow
// sample, then its lead sample.
std::vector<int16_t> interleaved(const std::vector<Frame>& frames);

void write_file(const std::string& path, const std::vector<uint8_t>& bytes);
std::string read_file(const std::string& path);

// What follows the "fLaC" marker and the metadata blocks of a FLAC file's
// bytes: its frames.
std::string frames_of_flac_file(const std::string& file);

// One line of a reference recordings' manifest.tsv: NAME.raw gives NAME.out
// on stdout and exits with exit_status.
struct ReferenceRecording {
  std::string name;
  int frames = 0;
  int exit_status = 0;
};
std::vector<ReferenceRecording> read_manifest(const std::string& vectors_dir);

// Deterministic test signals.
std::vector<Frame> sine_frames(int count, double lead_amplitude, double follow_amplitude,
                               double period);
std::vector<Frame> noise_frames(int count, int amplitude, uint32_t seed);
// Two correlated tones with a little noise: enough structure that a wrong
// channel order or a changed sample shows in the printed ratios.
std::vector<Frame> music_like_frames(int count);
// 100 silent frames but for one loud lead sample at index 5, among the first
// values, which are not counted: the lead channel's coding stops at index 5
// and the follow channel is measured as usual.
std::vector<Frame> loud_start_frames();

}  // namespace testing_support
