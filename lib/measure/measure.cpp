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
#include "lib/measure/workers.h"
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

MeasureReport measure_recording(const Recording& recording, const MeasureOptions& given) {
  // The reference coder, when asked for, codes the frames on a thread of its
  // own from the start to the end: beside the passes, on a core they leave
  // free. The progress reported is the lesser of the passes' and the coder's.
  ReferenceRun reference;
  const bool referenced = given.reference.kind != ReferenceKind::kNone;
  MeasureOptions paced;
  if (referenced && given.progress) {
    paced = given;
    paced.progress = [&given, &reference](double done) {
      given.progress(std::min(done, reference.done()));
    };
  }
  const MeasureOptions& options = referenced && given.progress ? paced : given;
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

  if (referenced) {
    report.failure = reference.start(recording, options.reference, options.segment_frames);
    if (report.failure.failed()) return report;
  }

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
  // The ladder's adaptive model takes a pass of its own: beside the coding
  // pass, on the threads the channels' two coding threads leave, where there
  // are two or more (the two passes then share nothing but the recording they
  // read); before it otherwise, on every thread. The pass costs about twice
  // what one channel's coding does (a logarithm for every symbol), so that on
  // one thread beside coding it would end after coding, and later than on
  // every thread before it; a recording too short to code on two threads is
  // too short to start one for it.
  constexpr int kCodingThreads = 2;
  constexpr int kMostAdaptiveBeside = 3;
  const bool adapt_beside = threaded_coding && options.threads >= kCodingThreads + 2;
  SideThread adapting;
  Failure adapted;
  std::vector<PassBuffers> adaptive_buffers;
  if (explainer) {
    // Beside coding, at most kMostAdaptiveBeside threads: each holds its
    // buffers and tallies (entropy tables up to a megabyte on loud material)
    // while coding holds its own, and three still end before coding does. A
    // fourth took a loud hour's peak from 31 to 33 MB for 2 to 4% less time.
    const std::size_t parts = adapt_beside
                                  ? static_cast<std::size_t>(std::min(
                                        options.threads - kCodingThreads, kMostAdaptiveBeside))
                                  : buffers.size();
    report.failure = explainer->finish(report.explain, parts, coefficients);
    if (report.failure.failed()) return report;
    if (explainer->adaptive_parts() == 0 || !adapt_beside) {
      report.failure = explainer->adapt(report.explain, buffers, fingerprint);
      if (report.failure.failed()) return report;
      explainer.reset();  // what it kept for its figures is not held while coding
      release_free_memory();
    } else {
      adaptive_buffers = make_buffers(n, explainer->adaptive_parts());
      if (!adapting.start([&] {
            adapted = explainer->adapt(report.explain, adaptive_buffers, fingerprint);
            // Its buffers and the refits are let go, and given back, while coding goes on:
            // coding holds the most at its end.
            std::vector<PassBuffers>().swap(adaptive_buffers);
            explainer.reset();
            release_free_memory();
          })) {
        // No thread to be had: the pass runs before coding, as on a machine without cores to spare.
        report.failure = explainer->adapt(report.explain, adaptive_buffers, fingerprint);
        if (report.failure.failed()) return report;
      }
    }
  }
  // The digest rides on the coding pass, which reads every frame in order: on a thread of its
  // own when the channels are coded on threads (a core is then free to take it). A recording
  // whose input carries it (a FLAC file's checked signature) costs nothing.
  std::unique_ptr<FrameDigest> digest;
  if (options.audio_md5 && !recording.frames_md5_known) {
    digest = std::make_unique<FrameDigest>(!reader_in_channel_order(recording), threaded_coding);
  }
  report.failure =
      code_and_check(recording, options, buffers, table, coefficients, counts.residual_crc,
                     threaded_coding, fingerprint, digest.get(), report);
  if (options.audio_md5 && !report.failure.failed()) {
    report.audio_md5 = digest ? digest->finish() : recording.frames_md5;
    report.audio_md5_taken = true;
  }
  if (adapting.started()) {
    adapting.join();
    if (!report.failure.failed()) report.failure = adapted;
  }
  if (report.failure.failed() || !referenced) return report;
  // The coder's frames must be those every pass read.
  StretchRead read{{}, 0, Span{0, n}};
  read.failure = reference.finish(report.reference, read.fingerprint, [&given, &reference] {
    if (given.progress) given.progress(reference.done());
  });
  report.failure = finish_stretches(recording, &read, 1, fingerprint);
  report.referenced = !report.failure.failed();
  if (report.referenced && given.progress) given.progress(1.0);
  return report;
}

}  // namespace measure
