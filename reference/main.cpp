// main.cpp - the tool built from the straightforward stage forms, for timing against the fast tool.
//
// Loads the whole recording into two int32 arrays, as the first version of the
// tool did, and prints the same lines with the same exit status.
#include <cstdio>
#include <vector>

#include "app/output/ratio_text.h"
#include "lib/coding/decoder.h"
#include "lib/coding/encoder.h"
#include "lib/common/frame.h"
#include "reference/reference.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: stereo-ratio-reference FILE\n", stderr);
    return 64;
  }
  std::FILE* file = std::fopen(argv[1], "rb");
  if (file == nullptr || std::fseek(file, 0, SEEK_END) != 0) {
    std::fprintf(stderr, "stereo-ratio-reference: %s: cannot open\n", argv[1]);
    return 66;
  }
  const common::FrameCount count = common::frame_count_for_size(std::ftell(file));
  if (count.verdict != common::SizeVerdict::kOk ||
      std::fseek(file, common::kHeaderSkip, SEEK_SET)) {
    std::fprintf(stderr, "stereo-ratio-reference: %s: cannot be measured\n", argv[1]);
    return 65;
  }
  const auto n = static_cast<std::size_t>(count.frames);
  std::vector<int32_t> lead(n), follow(n);
  std::vector<uint8_t> frame(4);
  for (std::size_t i = 0; i < n; ++i) {
    if (std::fread(frame.data(), 1, 4, file) != 4) return 66;
    follow[i] = common::sample_from_le16(frame[0], frame[1]);
    lead[i] = common::sample_from_le16(frame[2], frame[3]);
  }
  reference::MeasureResult result;
  reference::measure(std::move(lead), std::move(follow), result);
  if (!result.fits) {
    std::fprintf(stderr, "stereo-ratio-reference: %s: a value is out of range\n", argv[1]);
    return 65;
  }
  for (const reference::ChannelResult& channel : result.channels) {
    std::fputs(app::output::ratio_line(channel.stream_bytes, count.frames).c_str(), stdout);
  }
  return result.channels[1].verification.count;
}
