// measure.cpp - one recording through every stage: predict, count, code, verify; the passes
// themselves are in training.cpp, counting.cpp and coding_pass.cpp, what they share in pass.h.
//
// Nothing the size of the recording is held: every pass reads the frames
// again block by block and recomputes the values after prediction, which
// depend on raw samples only, and the coded streams keep only the bytes the
// verifying decoder has yet to read. Three passes:
// training; checking and counting the values; coding them with the
// verifying decoder one block behind.
//
// With several threads, training and counting split the frames into one
// stretch per thread and add up what the stretches gave (exact integer sums,
// counts, CRC-32s combined; see train and count_values), and coding gives
// each channel a thread of its own: a channel's encoder and its check need
// nothing from the other channel. Every figure is the same for every thread
// count, and a thread never waits for another.
#include "lib/measure/measure.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "lib/common/check.h"
#include "lib/measure/coding_pass.h"
#include "lib/measure/counting.h"
#include "lib/measure/explain.h"
#include "lib/measure/frame_digest.h"
#include "lib/measure/pass.h"
#include "lib/measure/training.h"
#include "lib/predict/training_sums.h"

namespace measure {

Failure train_recording(const Recording& recording, const MeasureOptions& options,
                        predict::NormalEquations& equations) {
  std::vector<PassBuffers> buffers =
      make_buffers(recording.frames, split_frames(recording.frames, options).size());
  const auto training = std::make_unique<predict::TrainingAccumulator>();
  Fingerprint fingerprint{recording.fingerprint, recording.fingerprint_taken};
  const Failure failure = train(recording, options, buffers, fingerprint, *training);
  equations = predict::NormalEquations{};
  if (!failure.failed()) predict::finish_training(*training, equations);
  return failure;
}

double compression_ratio(uint64_t stream_bytes, int32_t n) {
  return static_cast<double>(stream_bytes) * 0.5 / static_cast<double>(n);
}

MeasureReport measure_recording(const Recording& recording, const MeasureOptions& options) {
  MeasureReport report{};
  const int32_t n = recording.frames;
  report.frames = n;
  ChannelReport& lead = report.channels[0];
  ChannelReport& follow = report.channels[1];
  lead.name = "lead";
  follow.name = "follow";
  common::check(options.threads >= 1);

  // A pass's buffers for each thread, made once for all passes.
  // Spread coding reads each channel's next pass block while the one before
  // is predicted: two buffers per channel.
  const bool threaded_coding = options.threads >= 2 && n >= options.min_thread_frames / 4;
  const bool spread_coding = threaded_coding && options.threads >= options.spread_threads;
  std::vector<PassBuffers> buffers = make_buffers(
      n, std::max<std::size_t>(split_frames(n, options).size(), spread_coding     ? 4
                                                                : threaded_coding ? 2
                                                                                  : 1));

  // The ladder of predictors, when asked for, works beside the passes.
  std::unique_ptr<Explainer> explainer;
  if (options.explain) {
    explainer = std::make_unique<Explainer>(recording, options, split_frames(n, options).size());
  }

  // Prediction: gather the training sums, solve.
  // Large: kept off the stack.
  const auto training_state = std::make_unique<predict::TrainingAccumulator>();
  predict::TrainingAccumulator& training = *training_state;
  // Every pass compares the frames it read with the first reading.
  Fingerprint fingerprint{recording.fingerprint, recording.fingerprint_taken};
  report.failure = train(recording, options, buffers, fingerprint, training,
                         explainer ? explainer->training_work() : nullptr);
  if (report.failure.failed()) return report;
  const auto equations_state = std::make_unique<predict::NormalEquations>();
  predict::NormalEquations& equations = *equations_state;
  predict::finish_training(training, equations);
  if (explainer) {
    report.failure = explainer->fit(equations, buffers, fingerprint);
    if (report.failure.failed()) return report;
  }
  const predict::PredictorFit fit = predict::solve_normal_equations(equations);
  const double* const coefficients[2] = {equations.lead_vector, equations.follow_vector};
  lead.defect = fit.lead_status.defect;
  follow.defect = fit.follow_status.defect;
  lead.coefficient_count = predict::kLeadUnknowns;
  follow.coefficient_count = predict::kFollowUnknowns;
  std::memcpy(lead.coefficients, equations.lead_vector, sizeof equations.lead_vector);
  std::memcpy(follow.coefficients, equations.follow_vector, sizeof equations.follow_vector);

  // Every value that is counted or coded must fit the model's positions; the
  // first that does not, in index order, lead before follow, is reported and
  // nothing is counted. Counting goes by code length.
  Counts counts;
  report.failure = count_values(recording, options, buffers, coefficients, fingerprint, counts,
                                explainer ? explainer->counting_work() : nullptr);
  if (report.failure.failed()) return report;
  if (counts.out_of_range.channel != nullptr) {
    report.out_of_range = counts.out_of_range;
    return report;
  }
  lead.levels = counts.levels[0];
  follow.levels = counts.levels[1];
  coding::count_code_lengths(report.model, counts.lengths);
  coding::finish_model(report.model);
  const coding::SplitTable table = coding::make_split_table(report.model);
  if (explainer) {
    report.failure = explainer->finish(report.explain, buffers, fingerprint, coefficients);
    if (report.failure.failed()) return report;
    explainer.reset();  // what it kept for its figures is not held while coding
  }
  // The digest rides on the coding pass, which reads every frame in order: on a thread of its
  // own when the channels are coded on threads (a core is then free to take it).
  std::unique_ptr<FrameDigest> digest;
  if (options.audio_md5) {
    digest = std::make_unique<FrameDigest>(!reader_in_channel_order(recording), threaded_coding);
  }
  report.failure =
      code_and_check(recording, options, buffers, table, coefficients, counts.residual_crc,
                     threaded_coding, fingerprint, digest.get(), report);
  if (digest && !report.failure.failed()) {
    report.audio_md5 = digest->finish();
    report.audio_md5_taken = true;
  }
  return report;
}

}  // namespace measure
