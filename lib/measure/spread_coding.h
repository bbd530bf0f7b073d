// spread_coding.h - the coding pass spread over many threads: each channel's range chain walked
// alone, its blocks coded again from the chain's ranges and checked on the other threads.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <vector>

#include "lib/coding/byte_store.h"
#include "lib/coding/model.h"
#include "lib/coding/symbols.h"
#include "lib/measure/measure.h"
#include "lib/measure/pass.h"
#include "lib/measure/timeline.h"

namespace measure {

class FrameDigest;

// What the spread coding gave for one channel.
struct SpreadChannel {
  int32_t coded_end = 0;  // as ChannelEncoder's, once coding is done
  int32_t mismatch = 0;   // the first index whose value did not check, 0 when all did
  // False when blocks waited for their bytes longer than their values may
  // take memory, or the check gave up (check_gives_up_after): the whole
  // verification then needs a pass of its own.
  bool kept_up = true;
  uLong released_crc = 0;     // CRC-32 of the stream bytes let go, in order
  int64_t waited_blocks = 0;  // blocks whose check waited for their bytes to settle
};

// Codes both channels into streams[c] (body, flush and tail, the serial
// encoder's bytes) and checks each block from its place in the stream once
// its bytes are final; with timelines, also gathers them. Each channel's
// range chain runs on one thread at a time, block after block, while the
// other threads predict the blocks ahead of it, code the blocks it has
// walked again from low = 0 into their shares, join the shares in order and
// check them.
//   IN  threads  at least 2 (and worth it from about 6: see spread_threads)
//   IN  model    the finished model, whose counts say how many symbols a
//                value takes, and so how many frames a block should hold
//   IN  buffers  pass buffers, one or more: with several, the next pass blocks
//                are read while the blocks of those before are prepared
//   IN  digest   when given, takes every pass block's frames (FrameDigest::add_block: no
//                more buffers than it holds)
//   OUT          a read failure, or frames that changed since they were first read
Failure spread_code_and_check(const Recording& recording, const MeasureOptions& options,
                              const std::vector<PassBuffers*>& buffers,
                              const coding::PositionModel& model, const coding::SplitTable& table,
                              const double* const coefficients[2], Fingerprint fingerprint,
                              ChannelTimeline* const timelines[2], coding::PagedBytes streams[2],
                              FrameDigest* digest, SpreadChannel results[2]);

}  // namespace measure
