// counting.h - the counting pass: every value after prediction checked against the coder's
// range and its code length tallied for the model, stretch by stretch on threads of their own.
#pragma once

#include <zlib.h>

#include <vector>

#include "lib/coding/model.h"
#include "lib/measure/measure.h"
#include "lib/measure/pass.h"

namespace measure {

// What counting the values gives: the code lengths tallied, the CRC-32 of
// each channel's values, each channel's raw sample levels, or the first
// value the coder cannot take.
struct Counts {
  int64_t lengths[coding::kModelPositions + 1] = {};
  uLong residual_crc[2] = {crc32_z(0, Z_NULL, 0), crc32_z(0, Z_NULL, 0)};
  SampleLevels levels[2];  // lead, follow
  ValueOutOfRange out_of_range;
};

// Checks and counts every value, stretch by stretch on threads of their own
// when there are several: the tallies add up, the CRC-32s combine.
// each_block, when given, sees every block whose values all fit, once, its
// values formed, on the thread that read it.
Failure count_values(const Recording& recording, const MeasureOptions& options,
                     std::vector<PassBuffers>& buffers, const double* const coefficients[2],
                     Fingerprint& fingerprint, Counts& counts,
                     const BlockWork* each_block = nullptr);

// Adds each value's code length to counts[length].
//   IN  values  each fits the model (a longer code would index past the counts)
void tally_code_lengths(const int32_t* values, int32_t count,
                        int64_t (&counts)[coding::kModelPositions + 1]);

}  // namespace measure
