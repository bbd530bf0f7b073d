// explain.h - why the bits go: the ladder of predictors, each one stage more of the scheme,
// measured on the same recording with the same model form, and the channels compared segment
// by segment.
//
// Read me first:
// - Every rung is counted and costed as the measured scheme is: one static
//   model counted over indices 22 .. n-2 of both channels, the cost taken
//   over the coded values (indices 1 .. n-1) of each channel. Only the
//   predictor differs (see lib/predict/rungs.h).
// - The whole-file rungs are solved from the normal equations the training
//   pass gathered. The per-segment rung's sums are gathered in the same
//   training pass (exact integers, so a segment that two threads share adds
//   up whatever the split), or, for segments too long for exact sums, in a
//   pass of their own, row by row.
// - The rungs' values are formed and tallied while the counting pass reads
//   its blocks, with segments segment by segment: each segment's code
//   lengths are kept compactly (some 200 bytes a second of audio) until
//   every rung's model is finished, which the segment's figures need.
// - Every figure comes from exact counts and IEEE operations in a fixed
//   order: the same bits for every thread count and platform.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "lib/measure/measure.h"
#include "lib/measure/pass.h"
#include "lib/predict/regressor.h"

namespace measure {

// The part of a measurement that explains it, from the training pass to the
// last figure. Made before training when options.explain is set.
class Explainer {
 public:
  Explainer(const Recording& recording, const MeasureOptions& options, std::size_t workers);
  ~Explainer();
  Explainer(const Explainer&) = delete;
  Explainer& operator=(const Explainer&) = delete;

  // The work on each block of the training pass: the per-segment rung's sums.
  const BlockWork* training_work();
  // After training: solves the whole-file rungs from the systems as
  // accumulated (before they were solved), and the per-segment rung (with a
  // pass of its own when its segments are too long for exact sums).
  Failure fit(const predict::NormalEquations& accumulated, std::vector<PassBuffers>& buffers,
              Fingerprint fingerprint);
  // The work on each block of the counting pass: every rung's values tallied.
  const BlockWork* counting_work();
  // After counting: every rung's model and cost, and with segments the
  // figures per segment but the adaptive model's and the entropies, which
  // adapt() takes in a pass of their own, in up to adaptive_parts spans.
  //   IN  measured  the measured predictor's coefficients, lead and follow
  Failure finish(ExplainReport& report, std::size_t adaptive_parts,
                 const double* const measured[2]);
  // The spans the adaptive pass is split into (each a thread's); 0 when there
  // is no such pass (no segments).
  std::size_t adaptive_parts() const;
  // After finish: the adaptive pass and the figures it gives (R5 and each
  // segment's entropies), into report. It reads the recording with buffers of
  // its own, and may run on another thread while the coding pass runs.
  //   IN  buffers  at least adaptive_parts()
  Failure adapt(ExplainReport& report, std::vector<PassBuffers>& buffers, Fingerprint fingerprint);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace measure
