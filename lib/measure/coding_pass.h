// coding_pass.h - the coding pass: each channel range-coded and its stream decoded again right
// behind the encoder, both channels on one thread or one thread each.
#pragma once

#include <zlib.h>

#include <vector>

#include "lib/coding/symbols.h"
#include "lib/measure/measure.h"
#include "lib/measure/pass.h"

namespace measure {
class FrameDigest;
}

namespace measure {

// Codes both channels with the finished model's splits and checks every coded
// value by decoding the stream again, behind the encoder; with a segment
// length, also gathers each channel's timeline as its blocks are coded.
//   IN  coefficients     the lead and follow channels' predictors
//   IN  residual_crc     the CRC-32 of each channel's values (from counting), with checksums
//   IN  threaded_coding  one thread per channel, else both on the calling thread
//   IN  digest           when given, takes every block's frames in order (on the lead
//                        channel's thread); nullptr: none
//   OUT report           each channel's coded_end, stream_bytes, verification and, with
//                        checksums, residual and stream CRC-32s; checked_behind, waited_blocks;
//                        with options.segment_frames, each channel's timeline
//   OUT                  a read failure, or frames that changed since they were first read
Failure code_and_check(const Recording& recording, const MeasureOptions& options,
                       std::vector<PassBuffers>& buffers, const coding::SplitTable& table,
                       const double* const coefficients[2], const uLong residual_crc[2],
                       bool threaded_coding, Fingerprint fingerprint, FrameDigest* digest,
                       MeasureReport& report);

}  // namespace measure
