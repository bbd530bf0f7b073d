// driver.cpp - the command line: arguments in, result lines and exit status out.
#include "app/driver.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "app/analysis.h"
#include "app/exit_status.h"
#include "app/ratio_text.h"
#include "stereo_ratio/stereo_ratio.h"

namespace app {
namespace {

constexpr const char* kUsage = "usage: stereo-ratio [--analyze] FILE | --help | --version\n";

constexpr const char* kHelp =
    "\n"
    "Measures how well one stereo 16-bit recording compresses losslessly: a\n"
    "least-squares inter-channel predictor fitted over the whole recording, then\n"
    "a range coder with one static bit-position model. Both coded streams are\n"
    "decoded again and compared with what was coded.\n"
    "\n"
    "Input: a 64000-byte header (skipped, never read), then frames of two signed\n"
    "16-bit little-endian values: the first value of each frame is the follow\n"
    "channel, the second the lead channel. Trailing bytes that do not fill a\n"
    "frame are ignored. At least 2 frames, at most 2147483647.\n"
    "\n"
    "Output: two lines, lead channel first, then follow channel:\n"
    "  Compression ratio  R\n"
    "where R is the coded size over the raw size (2 bytes per frame), six decimals.\n"
    "\n"
    "With --analyze FILE: the same run, but one JSON document on stdout in place of\n"
    "the two lines: the predictor's coefficients and solver defects, each stream's\n"
    "size, CRC-32 and verification count, and the model table, with the exact bits\n"
    "of every float. Same errors and exit status as the plain run.\n"
    "\n"
    "Exit status, when the two lines (or the document) are printed: the follow\n"
    "channel's verification count, which is n-4 for n > 5 frames (1 for n <= 5)\n"
    "when every decoded value matches; the shell sees it modulo 256. Any\n"
    "disagreement is also reported on stderr. When nothing is printed on stdout,\n"
    "the status is one of:\n"
    "  64  no input file given\n"
    "  65  the recording cannot be measured (too short, too long, or a residual\n"
    "      too large for the coder)\n"
    "  66  the file cannot be opened or read, is not a regular file, or changed\n"
    "      while it was being measured\n"
    "  71  out of memory\n"
    "  74  the results could not be written to stdout\n";

void report_problem(const char* path, const std::string& message) {
  std::fflush(stdout);  // keep stdout and stderr in order on a shared terminal
  std::fprintf(stderr, "stereo-ratio: %s: %s\n", path, message.c_str());
}

// Says on stderr what went wrong in a channel that was measured.
void report_channel_problems(const char* path, const char* name,
                             const stereo_ratio::ChannelResult& channel) {
  if (channel.cut_index != 0) {
    report_problem(path, std::string(name) + " channel could not be coded past index " +
                             std::to_string(channel.cut_index) +
                             ": a bit symbol there met an empty interval (the value is far "
                             "longer than any code the model was counted on)");
  }
  if (channel.mismatch_index != 0) {
    report_problem(path, std::string(name) + " channel failed verification at index " +
                             std::to_string(channel.mismatch_index) +
                             ": the decoded value differs from the coded one");
  }
}

int finish_output() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "stereo-ratio: cannot write the results: %s\n", std::strerror(errno));
    return kExitWriteFailed;
  }
  return 0;
}

int exit_status_for(stereo_ratio::ErrorCode code) {
  switch (code) {
    case stereo_ratio::ErrorCode::kNone:
      return 0;
    case stereo_ratio::ErrorCode::kInvalidArgument:
      return kExitUsage;
    case stereo_ratio::ErrorCode::kInvalidInput:
      return kExitBadInput;
    case stereo_ratio::ErrorCode::kCannotRead:
      return kExitCannotRead;
    case stereo_ratio::ErrorCode::kOutOfMemory:
      return kExitOutOfMemory;
  }
  return kExitBadInput;
}

// Measures the file and prints the two ratio lines, or the analysis document
// when analyze is set.
int measure_file(const char* path, bool analyze) {
  stereo_ratio::Options options;
  options.checksums = analyze;
  const stereo_ratio::Measurement measurement = stereo_ratio::measure_file(path, options);
  if (!measurement.ok()) {
    std::fflush(stdout);
    std::fprintf(stderr, "stereo-ratio: %s\n", measurement.error.message.c_str());
    return exit_status_for(measurement.error.code);
  }
  const stereo_ratio::Result& result = measurement.result;
  if (analyze) {
    std::fputs((analysis_document(result).dump(2) + "\n").c_str(), stdout);
    report_channel_problems(path, "lead", result.lead);
    report_channel_problems(path, "follow", result.follow);
  } else {
    std::fputs(ratio_line(result.lead.stream_bytes, result.frames).c_str(), stdout);
    report_channel_problems(path, "lead", result.lead);
    std::fputs(ratio_line(result.follow.stream_bytes, result.frames).c_str(), stdout);
    report_channel_problems(path, "follow", result.follow);
  }
  const int output_status = finish_output();
  return output_status != 0 ? output_status : result.follow.verified;
}

}  // namespace

int run(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  const std::string first = argv[1];
  if (first == "--help") {
    std::fputs(kUsage, stdout);
    std::fputs(kHelp, stdout);
    return finish_output();
  }
  if (first == "--version") {
    std::printf("stereo-ratio %s\n", stereo_ratio::version());
    return finish_output();
  }
  const bool analyze = first == "--analyze";
  if (analyze && argc < 3) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  const char* path = analyze ? argv[2] : argv[1];
  try {
    return measure_file(path, analyze);
  } catch (const std::bad_alloc&) {
    report_problem(path, "out of memory for the working buffers");
    return kExitOutOfMemory;
  }
}

}  // namespace app
