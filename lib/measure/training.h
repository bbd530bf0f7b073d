// training.h - the training pass: the least-squares sums over the whole recording, stretch by
// stretch on threads of their own.
#pragma once

#include <vector>

#include "lib/measure/measure.h"
#include "lib/measure/pass.h"
#include "lib/predict/training_sums.h"

namespace measure {

// The training sums over the whole recording into training (finished with
// finish_training next). With one stretch, block after block in index order.
// With several, each stretch's exact sums and sums of squares on a thread of
// its own, added up; when the sums of squares pass the exact limit, the rows
// from there on are summed one by one in index order, the sums' elements
// shared between the threads (each element is a chain of its own).
// each_block, when given, sees every block once, on the thread that read it.
Failure train(const Recording& recording, const MeasureOptions& options,
              std::vector<PassBuffers>& buffers, Fingerprint& fingerprint,
              predict::TrainingAccumulator& training, const BlockWork* each_block = nullptr);

}  // namespace measure
