// training.cpp - the training pass: the least-squares sums over the whole recording, stretch by
// stretch on threads of their own.
#include "lib/measure/training.h"

#include "lib/common/frame.h"
#include "lib/measure/workers.h"

namespace measure {

// The training sums over the whole recording into training (finished with
// finish_training next). With one stretch, block after block in index order.
// With several, each stretch's exact sums and sums of squares on a thread of
// its own, added up; when the sums of squares pass the exact limit, the rows
// from there on are summed one by one in index order, the sums' elements
// shared between the threads (each element is a chain of its own).
Failure train(const Recording& recording, const MeasureOptions& options,
              std::vector<PassBuffers>& buffers, Fingerprint& fingerprint,
              predict::TrainingAccumulator& training, const BlockWork* each_block) {
  const int32_t n = recording.frames;
  predict::start_training(training, n);
  training.lead_squares = options.squares_start;
  training.follow_squares = options.squares_start;
  const std::vector<Span> spans = split_frames(n, options);
  if (spans.size() == 1) {
    Pass pass(recording, buffers[0], PassShare{&options.progress, 0.0, 1.0});
    while (pass.next()) {
      predict::train_block(training, pass.first(), pass.count(), pass.samples(0), pass.samples(1));
      if (each_block != nullptr) (*each_block)(0, pass);
    }
    return pass.finish(fingerprint);
  }
  struct Stretch {
    predict::LaggedSums exact{};
    int64_t squares[2] = {0, 0};
    StretchRead read;
  };
  std::vector<Stretch> stretches(spans.size());
  run_workers(static_cast<int>(spans.size()), [&](int w) {
    const auto i = static_cast<std::size_t>(w);
    Stretch& stretch = stretches[i];
    const PassShare share{w == 0 ? &options.progress : nullptr, 0.0, 0.5};
    Pass pass(recording, buffers[i], spans[i], share);
    while (pass.next()) {
      predict::train_block_exact(stretch.exact, stretch.squares[0], stretch.squares[1], n,
                                 pass.first(), pass.count(), pass.samples(0), pass.samples(1));
      if (each_block != nullptr) (*each_block)(w, pass);
    }
    stretch.read = pass.stretch_read();
  });
  std::vector<StretchRead> reads;
  for (const Stretch& stretch : stretches) reads.push_back(stretch.read);
  const Failure failure = finish_stretches(recording, reads.data(), reads.size(), fingerprint);
  if (failure.failed()) return failure;
  // The sums of every stretch before the one where a sum of squares passes
  // the limit; all of them when none does.
  predict::LaggedSums exact{};
  int64_t squares[2] = {options.squares_start, options.squares_start};
  std::size_t crossing = 0;
  for (; crossing < stretches.size(); ++crossing) {
    const Stretch& stretch = stretches[crossing];
    if (!predict::within_exact_limit(squares[0] + stretch.squares[0]) ||
        !predict::within_exact_limit(squares[1] + stretch.squares[1])) {
      break;
    }
    predict::add_lagged_sums(exact, stretch.exact);
    for (int c = 0; c < 2; ++c) squares[c] += stretch.squares[c];
  }
  predict::resume_training(training, crossing < stretches.size() ? spans[crossing].begin : n, exact,
                           squares[0], squares[1]);
  if (crossing == stretches.size()) return {};
  // From the crossing stretch on, every thread reads the rest of the
  // recording and sums its share of the elements.
  const Span rest{spans[crossing].begin, n};
  const int parts = static_cast<int>(spans.size());
  std::vector<predict::TrainingAccumulator> shares(spans.size(), training);
  std::vector<StretchRead> rest_reads(spans.size());
  run_workers(parts, [&](int w) {
    const auto i = static_cast<std::size_t>(w);
    const predict::ElementShare elements = predict::share_elements(parts, w);
    predict::limit_row_by_row(shares[i], elements.begin, elements.end);
    const PassShare share{w == 0 ? &options.progress : nullptr, 0.5, 0.5};
    Pass pass(recording, buffers[i], rest, share);
    while (pass.next()) {
      predict::train_block(shares[i], pass.first(), pass.count(), pass.samples(0), pass.samples(1));
    }
    rest_reads[i] = pass.stretch_read();
  });
  // Every thread read the same frames: each must match the first reading.
  Fingerprint rest_fingerprint{0, true};
  for (std::size_t i = crossing; i < stretches.size(); ++i) {
    const auto bytes =
        static_cast<std::size_t>((spans[i].end - spans[i].begin) * common::kFrameBytes);
    rest_fingerprint.value =
        input::combine_fingerprints(rest_fingerprint.value, stretches[i].read.fingerprint, bytes);
  }
  for (const StretchRead& read : rest_reads) {
    const Failure rest_failure = finish_stretches(recording, &read, 1, rest_fingerprint);
    if (rest_failure.failed()) return rest_failure;
  }
  training = shares[0];
  for (std::size_t i = 1; i < shares.size(); ++i) predict::merge_row_by_row(training, shares[i]);
  predict::limit_row_by_row(training, 0, predict::kFollowUnknowns);
  return {};
}

}  // namespace measure
