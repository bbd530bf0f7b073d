// damaged_input_test.cpp - files cut short, headers that promise more audio than there is, and
// files that are no recording are refused, never measured as something else.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/testing/audio_file.h"
#include "tests/testing/recording_file.h"
#include "tests/testing/run_tool.h"

namespace {

using testing_support::Frame;
using testing_support::recording_bytes;
using testing_support::run_tool;
using testing_support::RunSetup;
using testing_support::TempDir;
using testing_support::ToolRun;
using testing_support::write_file;

const std::string kTool = STEREO_RATIO_BIN;
constexpr int kFrames = 3000;

std::vector<uint8_t> bytes_of(const std::string& path) {
  const std::string text = testing_support::read_file(path);
  return {text.begin(), text.end()};
}

// The file's bytes for these frames in a container, 16-bit PCM, the follow
// channel left; the data chunk is the file's last.
std::vector<uint8_t> audio_bytes(const TempDir& dir, int format, const std::vector<Frame>& frames) {
  const std::vector<int16_t> samples = testing_support::interleaved(frames);
  const std::string path = dir.file("written");
  std::string problem;
  EXPECT_TRUE(testing_support::write_audio_file(path, {format | SF_FORMAT_PCM_16, 2},
                                                {samples.begin(), samples.end()}, &problem))
      << problem;
  return bytes_of(path);
}

// Puts value into the size field `skip` bytes after the first chunk id `id`,
// `width` bytes wide, in the given byte order.
void set_chunk_size(std::vector<uint8_t>& bytes, const char* id, std::size_t skip, int width,
                    bool big_endian, uint64_t value) {
  const auto at = std::search(bytes.begin(), bytes.end(), id, id + 4);
  ASSERT_NE(at, bytes.end()) << id;
  const auto field = static_cast<std::size_t>(at - bytes.begin()) + skip;
  for (int k = 0; k < width; ++k) {
    const int shift = 8 * (big_endian ? width - 1 - k : k);
    bytes[field + static_cast<std::size_t>(k)] = static_cast<uint8_t>(value >> shift);
  }
}

// Puts a 3-byte chunk, and the pad byte that keeps the next chunk at an even
// offset, before the first chunk `before`, and counts its 12 bytes in the
// file's size (bytes 4 to 7, as RIFF and FORM keep it).
void insert_odd_chunk(std::vector<uint8_t>& bytes, const char* before, bool big_endian) {
  const auto at = std::search(bytes.begin(), bytes.end(), before, before + 4);
  ASSERT_NE(at, bytes.end()) << before;
  const auto where = static_cast<std::size_t>(at - bytes.begin());
  const uint8_t chunk[12] = {'A', 'N', 'N', 'O', 0, 0, 0, 0, 't', 'a', 'g', 0};
  bytes.insert(at, std::begin(chunk), std::end(chunk));
  bytes[where + (big_endian ? 7 : 4)] = 3;
  for (int carry = 12, k = 0; k < 4 && carry != 0; ++k) {
    uint8_t& byte = bytes[static_cast<std::size_t>(big_endian ? 7 - k : 4 + k)];
    carry += byte;
    byte = static_cast<uint8_t>(carry);
    carry >>= 8;
  }
}

ToolRun run_on(const TempDir& dir, const std::vector<uint8_t>& bytes,
               const std::vector<std::string>& options = {}) {
  const std::string path = dir.file("input");
  write_file(path, bytes);
  std::vector<std::string> args = options;
  args.push_back(path);
  return run_tool(kTool, args);
}

// The tool on the file run_on wrote, given through a pipe: the bytes are held
// in memory and read from there, not from the file.
ToolRun run_piped(const TempDir& dir) {
  return run_tool("/bin/sh", {"-c", "cat \"$1\" | \"$2\" -", "sh", dir.file("input"), kTool});
}

// A run's expected stderr for standard input, from the one for the file run_on wrote.
std::string piped_err(const TempDir& dir, std::string err) {
  const std::string name = dir.file("input") + ": ";
  for (std::size_t at = err.find(name); at != std::string::npos; at = err.find(name, at)) {
    err.replace(at, name.size(), "-: ");
  }
  return err;
}

TEST(DamagedInput, ContainersCutShortAreRefusedWithBothCounts) {
  // libsndfile reads a plainly stored file that ends early as a shorter
  // recording, as if nothing were missing: an incomplete copy or download
  // must be refused instead, with what the file holds and what its header
  // gives.
  const TempDir dir;
  const std::vector<Frame> frames = testing_support::music_like_frames(kFrames);
  struct Container {
    const char* name;
    int format;
    const char* odd_chunk_before = nullptr;  // a 3-byte chunk and its pad byte put before this one
  };
  const Container kContainers[] = {
      {"WAV", SF_FORMAT_WAV},
      {"WAVE_FORMAT_EXTENSIBLE", SF_FORMAT_WAVEX},
      {"RF64", SF_FORMAT_RF64},
      {"W64", SF_FORMAT_W64},
      {"AIFF", SF_FORMAT_AIFF},
      {"AU", SF_FORMAT_AU},
      {"WAV with an odd-sized chunk before its data", SF_FORMAT_WAV, "data"},
      {"AIFF with an odd-sized chunk before its sound", SF_FORMAT_AIFF, "SSND"},
  };
  struct Cut {
    int64_t bytes;     // cut from the end, where the data chunk ends
    int frames_there;  // whole frames left
  };
  const Cut kCuts[] = {{1, kFrames - 1}, {4 * 1000 + 2, kFrames - 1001}, {4 * kFrames - 2, 0}};
  for (const Container& container : kContainers) {
    std::vector<uint8_t> whole = audio_bytes(dir, container.format, frames);
    if (container.odd_chunk_before != nullptr) {
      insert_odd_chunk(whole, container.odd_chunk_before, container.format == SF_FORMAT_AIFF);
    }
    for (const Cut& cut : kCuts) {
      SCOPED_TRACE(std::string(container.name) + " less " + std::to_string(cut.bytes) + " bytes");
      const std::vector<uint8_t> cut_bytes(whole.begin(), whole.end() - cut.bytes);
      const ToolRun run = run_on(dir, cut_bytes);
      EXPECT_EQ(run.exit_status, 66);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, "stereo-ratio: " + dir.file("input") + ": the audio ends at frame " +
                             std::to_string(cut.frames_there) +
                             ", before the end its header gives (3000)\n");
    }
  }
  // libsndfile opens a CAF file cut short by less than half, and refuses
  // one cut by more as malformed: then the message says where it ends.
  const std::vector<uint8_t> caf = audio_bytes(dir, SF_FORMAT_CAF, frames);
  const std::string caf_size = std::to_string(caf.size());
  const std::pair<int64_t, std::string> kCafCuts[] = {
      {4000, "the audio ends at frame 2000, before the end its header gives (3000)"},
      {8000, "the file ends at byte " + std::to_string(caf.size() - 8000) +
                 ", before the end of the audio data its header gives (byte " + caf_size + ")"},
  };
  for (const auto& [cut, says] : kCafCuts) {
    SCOPED_TRACE("CAF less " + std::to_string(cut) + " bytes");
    const ToolRun run = run_on(dir, std::vector<uint8_t>(caf.begin(), caf.end() - cut));
    EXPECT_EQ(run.exit_status, 66);
    EXPECT_EQ(run.err, "stereo-ratio: " + dir.file("input") + ": " + says + "\n");
  }
}

TEST(DamagedInput, HeadersThatLeaveTheLengthOpenAreMeasuredAsTheyAre) {
  // Writers to a pipe cannot know the length: they write a placeholder that
  // runs past the end of the file, or 0. Those files, and bytes after the
  // data (a chunk of tags), are measured, by name and through a pipe alike; a
  // data chunk that claims more than there is without being a placeholder is
  // refused. A 64-bit size of 2^62 or more, past what any file holds, is
  // open too, in every container that has one.
  const TempDir dir;
  const std::vector<Frame> frames = testing_support::music_like_frames(kFrames);
  const ToolRun twin = run_on(dir, recording_bytes(frames));
  ASSERT_EQ(twin.out.size(), 56u) << twin.err;
  constexpr uint64_t k2To62 = uint64_t{1} << 62;
  struct Case {
    const char* what;
    int format;
    const char* chunk;
    std::size_t skip;  // from the chunk's id to its size
    int width;
    bool big_endian;
    uint64_t size;
    const char* appended;  // bytes after the data
    const char* refusal;   // nullptr: measured
    int status = 66;       // when refused
  };
  const Case kCases[] = {
      {"WAV data size all ones", SF_FORMAT_WAV, "data", 4, 4, false, 0xFFFFFFFF, "", nullptr},
      {"WAV data size 2^31 - 1", SF_FORMAT_WAV, "data", 4, 4, false, 0x7FFFFFFF, "", nullptr},
      {"WAV data size of sox on a pipe", SF_FORMAT_WAV, "data", 4, 4, false, 0x7FFFF000, "",
       nullptr},
      {"WAV data size of sndio on a pipe", SF_FORMAT_WAV, "data", 4, 4, false, 0x7FFF0000, "",
       nullptr},
      {"WAV data size all ones in whole frames", SF_FORMAT_WAV, "data", 4, 4, false, 0xFFFFFFFC, "",
       nullptr},
      {"WAV data size 0", SF_FORMAT_WAV, "data", 4, 4, false, 0, "", nullptr},
      {"AIFF sound size of sox on a pipe", SF_FORMAT_AIFF, "SSND", 4, 4, true, 0x7F000008, "",
       nullptr},
      {"AU data size all ones", SF_FORMAT_AU, ".snd", 8, 4, true, 0xFFFFFFFF, "", nullptr},
      {"AU data size 0", SF_FORMAT_AU, ".snd", 8, 4, true, 0, "", nullptr},
      {"CAF data size -1", SF_FORMAT_CAF, "data", 4, 8, true, ~uint64_t{0}, "", nullptr},
      {"CAF data size 0", SF_FORMAT_CAF, "data", 4, 8, true, 0, "", nullptr},
      {"CAF data size 4, its edit count alone", SF_FORMAT_CAF, "data", 4, 8, true, 4, "", nullptr},
      {"CAF data size 2^62", SF_FORMAT_CAF, "data", 4, 8, true, k2To62, "", nullptr},
      {"RF64 data size 0", SF_FORMAT_RF64, "ds64", 16, 8, false, 0, "", nullptr},
      {"RF64 data size all ones", SF_FORMAT_RF64, "ds64", 16, 8, false, ~uint64_t{0}, "", nullptr},
      {"RF64 data size 2^62", SF_FORMAT_RF64, "ds64", 16, 8, false, k2To62, "", nullptr},
      {"W64 data size 2^62", SF_FORMAT_W64, "data", 16, 8, false, k2To62, "", nullptr},
      {"WAV with tags after the data", SF_FORMAT_WAV, "data", 4, 4, false, 4 * kFrames,
       "LIST\x05\0\0\0tags!\0", nullptr},
      {"WAV data size 100 frames more", SF_FORMAT_WAV, "data", 4, 4, false, 4 * (kFrames + 100), "",
       "the audio ends at frame 3000, before the end its header gives (3100)"},
      {"WAV data size a frame below sox's", SF_FORMAT_WAV, "data", 4, 4, false, 0x7FFFF000 - 4, "",
       "the audio ends at frame 3000, before the end its header gives (536869887)"},
      // Just below 2^62: a size a file could have, and this one does not.
      {"W64 data size 2^62 - 1", SF_FORMAT_W64, "data", 16, 8, false, k2To62 - 1, "",
       "the audio ends at frame 3000, before the end its header gives (1152921504606846969)"},
      {"RF64 data size 2^62 - 1", SF_FORMAT_RF64, "ds64", 16, 8, false, k2To62 - 1, "",
       "the audio ends at frame 3000, before the end its header gives (1152921504606846975)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = audio_bytes(dir, c.format, frames);
    set_chunk_size(bytes, c.chunk, c.skip, c.width, c.big_endian, c.size);
    bytes.insert(bytes.end(), c.appended, c.appended + (c.appended[0] != '\0' ? 14 : 0));
    const ToolRun run = run_on(dir, bytes);
    const ToolRun piped = run_piped(dir);
    if (c.refusal == nullptr) {
      for (const ToolRun* each : {&run, &piped}) {
        EXPECT_EQ(each->out, twin.out);
        EXPECT_EQ(each->exit_status, twin.exit_status);
        EXPECT_EQ(each->err, "");
      }
    } else {
      const std::string err = "stereo-ratio: " + dir.file("input") + ": " + c.refusal + "\n";
      EXPECT_EQ(run.exit_status, c.status);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, err);
      EXPECT_EQ(piped.exit_status, c.status);
      EXPECT_EQ(piped.err, piped_err(dir, err));
    }
  }
}

// The byte offset of the first chunk id `id`.
std::size_t chunk_at(const std::vector<uint8_t>& bytes, const char* id) {
  const auto at = std::search(bytes.begin(), bytes.end(), id, id + 4);
  EXPECT_NE(at, bytes.end()) << id;
  return static_cast<std::size_t>(at - bytes.begin());
}

// Writes value big-endian into width bytes at offset.
void put_big_endian(std::vector<uint8_t>& bytes, std::size_t offset, int width, uint64_t value) {
  for (int k = 0; k < width; ++k) {
    bytes[offset + static_cast<std::size_t>(k)] =
        static_cast<uint8_t>(value >> (8 * (width - 1 - k)));
  }
}

TEST(DamagedInput, HeadersThatContradictTheirDataAreDamage) {
  // A header that cannot be right, or that gives more frames than the data
  // holds by any of its counts, is damage (66), said with what it gives:
  // never measured as the frames that happen to be there, nor called too
  // short when an offset points past the data.
  const TempDir dir;
  const std::vector<Frame> frames = testing_support::music_like_frames(kFrames);
  const ToolRun twin = run_on(dir, recording_bytes(frames));
  ASSERT_EQ(twin.out.size(), 56u) << twin.err;
  // Edits a file's bytes; returns the refusal they must get, "" when they
  // are measured as their raw twin.
  using Edit = std::function<std::string(std::vector<uint8_t>&)>;
  // AIFF's frame count, in COMM after the channel count; SSND's size, and its
  // offset to the first sample.
  const auto comm_frames = [](std::vector<uint8_t>& b, uint32_t n) {
    put_big_endian(b, chunk_at(b, "COMM") + 10, 4, n);
  };
  const auto ssnd_size = [](std::vector<uint8_t>& b, uint32_t n) {
    put_big_endian(b, chunk_at(b, "SSND") + 4, 4, n);
  };
  const auto ssnd_offset = [](std::vector<uint8_t>& b, uint32_t n) {
    put_big_endian(b, chunk_at(b, "SSND") + 8, 4, n);
  };
  const auto cut = [](std::vector<uint8_t>& b, std::size_t n) { b.resize(b.size() - n); };
  const std::string short_by_1000 =
      "the audio ends at frame 2000, before the end its header gives (3000)";
  struct Case {
    const char* what;
    int format;
    Edit edit;
    uint64_t sparse_size = 0;  // the file is made this long, sparse, after the edit
  };
  const Case kCases[] = {
      {"CAF data of open size with a chunk after it", SF_FORMAT_CAF,
       [](std::vector<uint8_t>& b) {
         put_big_endian(b, chunk_at(b, "data") + 4, 8, ~uint64_t{0});
         const std::size_t at = b.size();
         b.resize(at + 12 + 4012);
         std::memcpy(&b[at], "free", 4);
         put_big_endian(b, at + 4, 8, 4012);
         return "the data chunk leaves its size open (-1), as only a file's last chunk may, but "
                "a 'free' chunk of 4012 bytes follows it, at byte " +
                std::to_string(at) + ": the file is damaged";
       }},
      {"AIFF frame count above a sound size of 0 over less", SF_FORMAT_AIFF,
       [&](std::vector<uint8_t>& b) {
         ssnd_size(b, 0);
         cut(b, 4 * 1000);
         return short_by_1000;
       }},
      {"AIFF frame count above a sound size that holds less", SF_FORMAT_AIFF,
       [&](std::vector<uint8_t>& b) {
         ssnd_size(b, 8 + 4 * 2000);
         cut(b, 4 * 1000);
         return short_by_1000;
       }},
      {"AIFF frame count and sound size of sox on a pipe", SF_FORMAT_AIFF,
       [&](std::vector<uint8_t>& b) {
         comm_frames(b, 0x7F000000 / 4);
         ssnd_size(b, 0x7F000008);
         return std::string();
       }},
      {"AIFF sound offset past the end of the file", SF_FORMAT_AIFF,
       [&](std::vector<uint8_t>& b) {
         ssnd_offset(b, 0xFFFFFFF8);
         return "the SSND chunk's offset to its first sample (4294967288 bytes) points past the "
                "end of the file (to byte " +
                std::to_string(chunk_at(b, "SSND") + 16 + 0xFFFFFFF8) + " of " +
                std::to_string(b.size()) + "): the file is damaged";
       }},
      {"AIFF sound offset past the end of its chunk", SF_FORMAT_AIFF,
       [&](std::vector<uint8_t>& b) {
         ssnd_offset(b, 4 * kFrames + 100);
         b.resize(b.size() + 200);
         return "the SSND chunk's offset to its first sample (12100 bytes) points past the end "
                "of the chunk (" +
                std::to_string(8 + 4 * kFrames) + " bytes): the file is damaged";
       }},
      {"AU data offset past the end of the file, its size unknown", SF_FORMAT_AU,
       [](std::vector<uint8_t>& b) {
         put_big_endian(b, 4, 4, 20000);
         put_big_endian(b, 8, 4, 0xFFFFFFFF);
         return "the header's offset to the audio data (20000 bytes) points past the end of the "
                "file (" +
                std::to_string(b.size()) + " bytes): the file is damaged";
       }},
      // Through a pipe, the header's own bytes were once measured as samples.
      {"AU data offset 0, inside its header", SF_FORMAT_AU,
       [](std::vector<uint8_t>& b) {
         put_big_endian(b, 4, 4, 0);
         return std::string(
             "the header's offset to the audio data (0 bytes) points inside the header, which "
             "takes 24 bytes: the file is damaged");
       }},
      {"AU data offset 23, inside its header", SF_FORMAT_AU,
       [](std::vector<uint8_t>& b) {
         put_big_endian(b, 4, 4, 23);
         return std::string(
             "the header's offset to the audio data (23 bytes) points inside the header, which "
             "takes 24 bytes: the file is damaged");
       }},
      // A sample rate of 0 Hz: libsndfile reads AIFF's as 1 Hz, whose one-second segments of
      // one frame each once took gigabytes.
      {"AIFF sample rate 0", SF_FORMAT_AIFF,
       [](std::vector<uint8_t>& b) {
         std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(chunk_at(b, "COMM") + 16), 10, 0);
         return std::string("the COMM chunk gives a sample rate of 0 Hz: the file is damaged");
       }},
      {"WAV sample rate 0", SF_FORMAT_WAV,
       [](std::vector<uint8_t>& b) {
         put_big_endian(b, chunk_at(b, "fmt ") + 12, 4, 0);
         return std::string("the fmt chunk gives a sample rate of 0 Hz: the file is damaged");
       }},
      {"W64 sample rate 0", SF_FORMAT_W64,
       [](std::vector<uint8_t>& b) {
         put_big_endian(b, chunk_at(b, "fmt ") + 28, 4, 0);
         return std::string("the fmt chunk gives a sample rate of 0 Hz: the file is damaged");
       }},
      {"AU sample rate 0", SF_FORMAT_AU,
       [](std::vector<uint8_t>& b) {
         put_big_endian(b, 16, 4, 0);
         return std::string("the header gives a sample rate of 0 Hz: the file is damaged");
       }},
      {"CAF sample rate 0", SF_FORMAT_CAF,
       [](std::vector<uint8_t>& b) {
         put_big_endian(b, chunk_at(b, "desc") + 12, 8, 0);
         return std::string("the desc chunk gives a sample rate of 0 Hz: the file is damaged");
       }},
      // libsndfile says "No 'data' chunk marker" of both.
      {"WAV data chunk before its fmt chunk", SF_FORMAT_WAV,
       [](std::vector<uint8_t>& b) {
         const std::size_t fmt = chunk_at(b, "fmt ");
         const std::vector<uint8_t> chunk(b.begin() + static_cast<std::ptrdiff_t>(fmt),
                                          b.begin() + static_cast<std::ptrdiff_t>(fmt + 24));
         b.erase(b.begin() + static_cast<std::ptrdiff_t>(fmt),
                 b.begin() + static_cast<std::ptrdiff_t>(fmt + 24));
         b.insert(b.end(), chunk.begin(), chunk.end());
         return "the fmt chunk (at byte " + std::to_string(b.size() - 24) +
                ") comes after the data chunk (at byte " + std::to_string(chunk_at(b, "data")) +
                "), which it must precede: the file is damaged";
       }},
      {"WAV with two fmt chunks", SF_FORMAT_WAV,
       [](std::vector<uint8_t>& b) {
         const std::size_t fmt = chunk_at(b, "fmt ");
         const std::vector<uint8_t> chunk(b.begin() + static_cast<std::ptrdiff_t>(fmt),
                                          b.begin() + static_cast<std::ptrdiff_t>(fmt + 24));
         b.insert(b.begin() + static_cast<std::ptrdiff_t>(fmt + 24), chunk.begin(), chunk.end());
         b[4] = static_cast<uint8_t>(b[4] + 24);  // the RIFF size, still below 256 in its low byte
         return "a second fmt chunk (at byte " + std::to_string(fmt + 24) +
                ") follows the one at byte " + std::to_string(fmt) + ": the file is damaged";
       }},
      // Past 4 GiB (a sparse file), an offset near 2^32 stays within the file: 8 + offset
      // must not wrap in 32 bits, or the chunk would seem to hold 2^32 - 8 bytes more.
      {"AIFF sound offset past the end of its chunk, in a file over 4 GiB", SF_FORMAT_AIFF,
       [&](std::vector<uint8_t>& b) {
         ssnd_offset(b, 0xFFFFFFF8);
         return "the SSND chunk's offset to its first sample (4294967288 bytes) points past the "
                "end of the chunk (" +
                std::to_string(8 + 4 * kFrames) + " bytes): the file is damaged";
       },
       uint64_t{5} << 30},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = audio_bytes(dir, c.format, frames);
    const std::string refusal = c.edit(bytes);
    write_file(dir.file("input"), bytes);
    if (c.sparse_size != 0) {
      ASSERT_EQ(truncate(dir.file("input").c_str(), static_cast<off_t>(c.sparse_size)), 0);
    }
    const ToolRun run = run_tool(kTool, {dir.file("input")});
    // Gigabytes through a pipe would take long.
    const ToolRun piped = c.sparse_size == 0 ? run_piped(dir) : run;
    if (refusal.empty()) {
      for (const ToolRun* each : {&run, &piped}) {
        EXPECT_EQ(each->out, twin.out);
        EXPECT_EQ(each->exit_status, twin.exit_status);
        EXPECT_EQ(each->err, "");
      }
    } else {
      const std::string err = "stereo-ratio: " + dir.file("input") + ": " + refusal + "\n";
      EXPECT_EQ(run.exit_status, 66);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, err);
      if (c.sparse_size == 0) {
        EXPECT_EQ(piped.exit_status, 66);
        EXPECT_EQ(piped.out, "");
        EXPECT_EQ(piped.err, piped_err(dir, err));
      }
    }
  }
}

TEST(DamagedInput, FilesThatAreNoRecordingAreRefusedUnlessRaw) {
  // An image, an archive, compressed data or a program would be measured as
  // a raw recording of noise and marked ok. Each is named for what it looks
  // like; --raw still measures it in the raw layout.
  const TempDir dir;
  const std::vector<Frame> frames = testing_support::music_like_frames(kFrames);
  const std::vector<uint8_t> raw = recording_bytes(frames);
  const ToolRun twin = run_on(dir, raw);
  struct Case {
    std::size_t offset;
    std::string bytes;
    const char* looks_like;
  };
  const Case kCases[] = {
      {0, "\x89PNG\r\n\x1a\n", "a PNG image"},
      {0, "\xff\xd8\xff\xe0", "a JPEG image"},
      {0, "GIF89a", "a GIF image"},
      {0, "%PDF-1.7", "a PDF document"},
      {0, "PK\x03\x04", "a ZIP archive"},
      {0, "\x1f\x8b\x08\x00", "gzip-compressed data"},
      {0, "BZh9", "bzip2-compressed data"},
      {0,
       std::string("\xfd"
                   "7zXZ\0",
                   6),
       "xz-compressed data"},
      {0, "\x28\xb5\x2f\xfd", "zstd-compressed data"},
      {0,
       "\x7f"
       "ELF",
       "an ELF program"},
      {0, "ID3\x04", "an MP3 file (lossy audio)"},
      {4, "ftypM4A ", "an MP4 or M4A file"},
      {0, "OggS", "an Ogg file"},
      {0, "\x1a\x45\xdf\xa3", "a Matroska or WebM file"},
      {257, "ustar", "a tar archive"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.looks_like);
    std::vector<uint8_t> bytes = raw;
    std::copy(c.bytes.begin(), c.bytes.end(),
              bytes.begin() + static_cast<std::ptrdiff_t>(c.offset));
    const ToolRun run = run_on(dir, bytes);
    EXPECT_EQ(run.exit_status, 65);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "stereo-ratio: " + dir.file("input") + ": looks like " + c.looks_like +
                           ", not a recording this tool reads (--raw measures it as a raw "
                           "recording anyway)\n");
    const ToolRun as_raw = run_on(dir, bytes, {"--raw"});
    EXPECT_EQ(as_raw.out, twin.out);
    EXPECT_EQ(as_raw.exit_status, twin.exit_status);
  }
  // Standard input is judged the same way.
  std::vector<uint8_t> gzip = raw;
  gzip[0] = 0x1f, gzip[1] = 0x8b, gzip[2] = 0x08;
  write_file(dir.file("stdin"), gzip);
  RunSetup setup;
  setup.stdin_path = dir.file("stdin");
  const ToolRun piped = run_tool(kTool, {"-f", "tsv", "-"}, setup);
  EXPECT_EQ(piped.exit_status, 1);
  EXPECT_NE(piped.out.find("\terror\tlooks like gzip-compressed data"), std::string::npos)
      << piped.out;
}

}  // namespace
