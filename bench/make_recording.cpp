// make_recording.cpp - writes long deterministic music-like stereo recordings for the benchmarks.
//
// usage: make_recording SECONDS music|loud SEED > file.raw
// 44.1 kHz. "music": a few tones with slow envelopes and vibrato, a shared
// noise floor and a little independent noise per channel, the channels
// correlated (partly the same mix, slightly delayed), peaks around -6 dBFS.
// "loud": the same material driven into a soft clipper near full scale, loud
// enough that the training sums pass 2^53 within the first minutes.
// Reports on stderr where that happens.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Random {
  uint64_t state;
  uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  double uniform() { return static_cast<double>(next() >> 11) * 0x1p-53; }
  // Roughly normal: the sum of four uniforms, centred.
  double noise() { return (uniform() + uniform() + uniform() + uniform() - 2.0) * 1.7; }
};

int16_t clip(double value) {
  if (value > 32767.0) return 32767;
  if (value < -32768.0) return -32768;
  return static_cast<int16_t>(std::lrint(value));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: make_recording SECONDS music|loud SEED > file.raw\n", stderr);
    return 64;
  }
  const double seconds = std::atof(argv[1]);
  const bool loud = std::strcmp(argv[2], "loud") == 0;
  Random random{0x9E3779B97F4A7C15ull ^ std::strtoull(argv[3], nullptr, 10)};
  constexpr double kRate = 44100.0;
  const auto frames = static_cast<int64_t>(seconds * kRate);
  const double gain = loud ? 250000.0 : 9000.0;
  double lead_squares = 0.0, follow_squares = 0.0;
  int64_t limit_frame = -1;

  std::vector<uint8_t> header(64000, 0);
  std::fwrite(header.data(), 1, header.size(), stdout);

  constexpr int kTones = 6;
  double frequency[kTones], phase[kTones] = {}, pan[kTones];
  double envelope[kTones] = {};
  int64_t next_note[kTones] = {};
  double delayed[8] = {};
  double shared_noise_state = 0.0;
  constexpr int64_t kBlock = 4096;
  std::vector<uint8_t> out(static_cast<std::size_t>(kBlock) * 4);
  const double two_pi = 6.283185307179586;
  for (int64_t first = 0; first < frames; first += kBlock) {
    const int64_t count = frames - first < kBlock ? frames - first : kBlock;
    for (int64_t k = 0; k < count; ++k) {
      const int64_t t = first + k;
      double mid = 0.0, side = 0.0;
      for (int i = 0; i < kTones; ++i) {
        if (t >= next_note[i]) {  // a new note: pitch, pan, length
          frequency[i] = 55.0 * std::pow(2.0, static_cast<double>(random.next() % 60) / 12.0);
          pan[i] = random.uniform() * 1.2 - 0.6;
          envelope[i] = 1.0;
          next_note[i] = t + 4410 + static_cast<int64_t>(random.next() % 44100);
        }
        envelope[i] *= 0.99995;
        const double vibrato =
            1.0 + 0.002 * std::sin(two_pi * 5.0 * static_cast<double>(t) / kRate);
        phase[i] += two_pi * frequency[i] * vibrato / kRate;
        if (phase[i] > two_pi) phase[i] -= two_pi;
        const double tone = envelope[i] * (std::sin(phase[i]) + 0.3 * std::sin(2.0 * phase[i]));
        mid += tone / kTones;
        side += pan[i] * tone / kTones;
      }
      shared_noise_state = 0.9 * shared_noise_state + 0.1 * random.noise();
      mid += 0.02 * shared_noise_state;
      // The follow channel hears the mix a few samples later.
      for (int d = 7; d > 0; --d) delayed[d] = delayed[d - 1];
      delayed[0] = mid;
      const double lead = gain * (mid + side) + 3.0 * random.noise();
      const double follow = gain * (0.8 * delayed[3] - side) + 3.0 * random.noise();
      // Soft clipping keeps a loud signal near, not at, full scale.
      const double shaped_lead = loud ? 32000.0 * std::tanh(lead / 32000.0) : lead;
      const double shaped_follow = loud ? 32000.0 * std::tanh(follow / 32000.0) : follow;
      const int16_t follow_sample = clip(shaped_follow);
      const int16_t lead_sample = clip(shaped_lead);
      lead_squares += static_cast<double>(lead_sample) * lead_sample;
      follow_squares += static_cast<double>(follow_sample) * follow_sample;
      if (limit_frame < 0 && (lead_squares > 0x1p53 || follow_squares > 0x1p53)) limit_frame = t;
      uint8_t* frame = out.data() + k * 4;
      frame[0] = static_cast<uint8_t>(follow_sample & 0xFF);
      frame[1] = static_cast<uint8_t>((follow_sample >> 8) & 0xFF);
      frame[2] = static_cast<uint8_t>(lead_sample & 0xFF);
      frame[3] = static_cast<uint8_t>((lead_sample >> 8) & 0xFF);
    }
    std::fwrite(out.data(), 1, static_cast<std::size_t>(count) * 4, stdout);
  }
  const double n = frames > 0 ? static_cast<double>(frames) : 1.0;
  std::fprintf(stderr, "make_recording: %lld frames, rms lead %.0f follow %.0f; ",
               static_cast<long long>(frames), std::sqrt(lead_squares / n),
               std::sqrt(follow_squares / n));
  if (limit_frame >= 0) {
    std::fprintf(stderr, "a sum of squares passes 2^53 at frame %lld\n",
                 static_cast<long long>(limit_frame));
  } else {
    std::fprintf(stderr, "the sums of squares stay within 2^53\n");
  }
  return std::fflush(stdout) == 0 ? 0 : 74;
}
