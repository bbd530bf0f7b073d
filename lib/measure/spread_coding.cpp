// spread_coding.cpp - the coding pass spread over many threads: each channel's range chain walked
// alone, its blocks coded again from the chain's ranges and checked on the other threads.
//
// The recording is read a pass block (kPassFrames, or a block's frames where
// blocks are longer) at a time, a few ahead, each into a buffer of its own
// that both channels' blocks are predicted from. A channel's blocks then go through these stages,
// each a task some thread takes, under one lock that is held only to hand the tasks out:
//   prepare  the values after prediction of a block, expanded into symbols
//   walk     the range chain over the block's symbols, block after block on
//            one thread at a time: the range at the block's start is noted
//   recode   the block coded from low = 0 and the noted range into its share,
//            its splits kept (two blocks side by side when two are waiting);
//            shares join the stream in block order, right where the thread
//            that coded the next one in order finishes
//   check    once the stream's bytes from the block's start to the last one
//            its decoding reads are final, each symbol checked against its
//            split, from the block's own place in the stream
// A block whose bytes stay open for long (the stream ends in a run of 0xFF
// bytes while its interval straddles the next carry) waits with its values
// packed and its buffers let go; once its bytes are final it is expanded and
// coded again for its splits, then checked as the others. Every task is
// short and never waits inside, so any number of threads, one included,
// gets through.
#include "lib/measure/spread_coding.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "lib/coding/lanes.h"
#include "lib/coding/shares.h"
#include "lib/common/check.h"
#include "lib/measure/frame_digest.h"
#include "lib/measure/workers.h"
#include "lib/predict/residuals.h"

namespace measure {
namespace {

// Symbols a block holds about, when spread_block_frames allows: its buffers
// then cost about the same whatever the material.
constexpr int64_t kBlockSymbols = 65536;

// Frames per block: about kBlockSymbols symbols at the symbols per value the
// model counted, between a quarter of most and most. Longer than a pass
// block only where values take few symbols (silence takes one): there a
// block's fixed costs, handing it from stage to stage, would outweigh its
// coding.
int32_t block_frames(int32_t most, const coding::PositionModel& model) {
  const int64_t largest = std::max(most, 1);
  const int64_t values = model.entries[0].visit_count;  // every value visits position 0
  int64_t symbols = 0;
  for (const coding::PositionEntry& entry : model.entries) symbols += entry.visit_count;
  if (values == 0) return static_cast<int32_t>(largest);
  const int64_t fit = kBlockSymbols * values / std::max<int64_t>(symbols, 1);
  return static_cast<int32_t>(std::clamp(fit, std::max<int64_t>(largest / 4, 1), largest));
}

// Threads the pass runs on at most: six besides the two chains keep up with
// them on an hour of music, and more only compete with the chains for the
// cores (on a loaded machine 15 took 1.15 times as long as 8).
constexpr int kMostThreads = 8;
// Blocks a channel holds in its buffers at once, from preparing to checking:
// enough for the chain to find the next block prepared while blocks behind
// it are coded again and checked, and for a few joined blocks whose bytes
// are not final yet. Each buffer in use costs about 6 bytes per symbol (35
// per frame of an hour of music, 55 of a loud one, 10 of silence): with 10
// the loud hour took 5 MB more and the music 2.8 MB, in no less time.
constexpr int kSlots = 8;
// Prepared blocks ahead of a chain below which preparing comes first, and
// past which it waits: the slots beyond are for blocks whose check waits.
constexpr int64_t kPreparedAhead = 3;
constexpr int64_t kMostAhead = 4;
// Packed values the waiting blocks of a channel may hold at most (4 bytes each).
constexpr std::size_t kMostWaitingValues = std::size_t{1} << 20;

enum class Stage : uint8_t {
  kPreparing,
  kPrepared,
  kWalking,
  kWalked,
  kRecoding,
  kRecoded,
  kJoined,
  kChecking,
  kDone,
};

// One block's buffers, reused from block to block: sized for the most
// symbols a block may have, left uninitialised so that only what is used
// costs memory.
struct Slot {
  std::unique_ptr<int32_t[]> values;
  std::unique_ptr<int32_t[]> raw;  // with a timeline
  std::unique_ptr<uint8_t[]> symbols;
  std::unique_ptr<uint32_t[]> splits;
  std::unique_ptr<uint16_t[]> window;
  std::unique_ptr<uint8_t[]> bytes;  // the share, then the final bytes for the check
};

struct Block {
  int32_t first = 0;  // frames first .. first+count-1
  int32_t count = 0;
  int slot = -1;  // -1 once its buffers are let go
  Stage stage = Stage::kPreparing;
  bool skipped = false;             // after the channel's coding ended: not coded
  std::size_t symbol_count = 0;     // expanded
  std::size_t coded = 0;            // symbols coded (the chain walked)
  std::size_t checked_symbols = 0;  // those of values coded whole
  uint32_t range_before = 0;
  uint32_t range_after = 0;
  int32_t coded_end_after = 0;  // the channel's coded_end after the block
  uint32_t body_bytes = 0;
  uint64_t offset = 0;  // where its share starts in the stream
  uint32_t low_before = 0;
  bool waiting = false;  // its values packed, its buffers let go
  std::size_t packed_begin = 0;
  std::size_t packed_end = 0;
};

// The first value a block codes: value 0 is not coded.
int32_t first_value(const Block& block) { return block.first == 0 ? 1 : block.first; }

// One block of the pass, read by a pass of its own into one of the
// buffers, so that the next ones can be read while this one's blocks are
// prepared; both channels' blocks are prepared from it.
struct Load {
  std::optional<Pass> pass;
  PassBuffers* buffers = nullptr;
  bool read = false;           // its frames are in
  int32_t offset[2] = {0, 0};  // frames handed out to each channel's blocks
  int in_flight[2] = {0, 0};   // each channel's blocks being prepared
};

struct Channel {
  int c = 0;
  bool pass_done = false;  // every frame read and prepared, the fingerprint compared
  std::vector<Slot> slots;
  std::vector<int> free_slots;
  std::deque<Block> blocks;  // blocks base .. created-1
  int64_t base = 0;
  int64_t created = 0;
  std::atomic<int64_t> prepared_prefix{0};  // blocks before it are all prepared
  // The chain.
  bool chain_busy = false;
  int64_t walk_next = 0;
  uint32_t range = 0xFFFFFFFFu;
  int32_t coded_end = 0;  // 0 while coding goes on
  int64_t walked_frames = 0;
  // Recoding, joining, checking.
  int64_t recode_next = 0;
  int64_t join_next = 0;
  int64_t convert_next = 0;  // joined blocks before it wait packed
  int64_t check_next = 0;
  coding::JoinedStream stream;
  bool finished = false;  // the tail is on: every byte is final
  bool kept_up = true;
  int32_t checks_left = -1;  // negative: no limit
  int32_t mismatch = 0;
  std::vector<int32_t> packed;
  int64_t waiting = 0;  // blocks waiting packed, not yet checked
  int64_t waited_blocks = 0;
  bool checksums = false;
  uLong released_crc = 0;
  ChannelTimeline* timeline = nullptr;
  Failure failure;

  Block& block(int64_t index) { return blocks[static_cast<std::size_t>(index - base)]; }
  bool complete() const { return finished && (base == created || !kept_up); }
};

enum class TaskKind { kNone, kAdvance, kPrepare, kWalk, kRecode, kCheck };

struct Task {
  TaskKind kind = TaskKind::kNone;
  Channel* channel = nullptr;
  int64_t block = 0;
};

// Scratch of one thread for the blocks that waited: sized for what they
// hold, left uninitialised.
struct Scratch {
  std::vector<int32_t> packed;
  std::vector<int32_t> values;
  std::vector<uint8_t> bytes;
  std::size_t room = 0;
  std::unique_ptr<uint8_t[]> symbols;
  std::unique_ptr<uint32_t[]> splits;
  std::unique_ptr<uint16_t[]> window;
  std::unique_ptr<uint8_t[]> share;

  void reserve(std::size_t symbol_room) {
    if (symbol_room <= room) return;
    room = symbol_room;
    symbols.reset(new uint8_t[room]);
    splits.reset(new uint32_t[room]);
    window.reset(new uint16_t[room + 1]);
    share.reset(new uint8_t[room + 4]);
  }
};

class Spread {
 public:
  Spread(const Recording& recording, const MeasureOptions& options,
         const std::vector<PassBuffers*>& buffers, const coding::PositionModel& model,
         const coding::SplitTable& table, const double* const coefficients[2],
         Fingerprint fingerprint, ChannelTimeline* const timelines[2],
         coding::PagedBytes streams[2], FrameDigest* digest)
      : recording_(recording),
        options_(options),
        table_(table),
        n_(recording.frames),
        block_frames_(block_frames(options.spread_block_frames, model)),
        held_joined_(std::clamp(options.spread_held_blocks, 0, kSlots - 2)),
        threads_(std::min(options.threads, kMostThreads)),
        digest_(digest) {
    coefficients_[0] = coefficients[0];
    coefficients_[1] = coefficients[1];
    fingerprint_ = fingerprint;
    // Pass blocks at least as long as the blocks, so that a block comes
    // from one of them: for blocks longer than the buffers given hold, a
    // block a pass block, in buffers of the pass's own. Those blocks are a
    // whole number of 8 frames, as the fingerprints of the pass blocks read
    // need to combine (see split_frames).
    if (buffers.front()->block < std::min(block_frames_, n_)) {
      block_frames_ =
          static_cast<int32_t>(std::min<int64_t>((int64_t{block_frames_} + 7) / 8 * 8, n_));
      own_buffers_ = make_buffers(n_, buffers.size(), block_frames_);
      for (PassBuffers& own : own_buffers_) free_buffers_.push_back(&own);
    } else {
      free_buffers_ = buffers;
    }
    load_frames_ = free_buffers_.front()->block;
    load_count_ = (int64_t{n_} + load_frames_ - 1) / load_frames_;
    reads_.resize(static_cast<std::size_t>(load_count_));
    const int slot_count = kSlots;
    const auto frames = static_cast<std::size_t>(std::min(block_frames_, n_));
    const std::size_t symbols = frames * coding::kModelPositions;
    for (int c = 0; c < 2; ++c) {
      Channel& ch = channels_[c];
      ch.c = c;
      ch.checks_left = options.check_gives_up_after;
      ch.checksums = options.checksums;
      ch.released_crc = crc32_z(0, Z_NULL, 0);
      ch.timeline = timelines[c];
      coding::start_joined_stream(ch.stream, streams[c]);
      ch.slots.resize(static_cast<std::size_t>(slot_count));
      for (int s = 0; s < slot_count; ++s) {
        Slot& slot = ch.slots[static_cast<std::size_t>(s)];
        slot.values.reset(new int32_t[frames]);
        if (ch.timeline != nullptr) slot.raw.reset(new int32_t[frames]);
        slot.symbols.reset(new uint8_t[symbols]);
        slot.splits.reset(new uint32_t[symbols]);
        slot.window.reset(new uint16_t[symbols + 1]);
        slot.bytes.reset(new uint8_t[symbols + 5]);
        ch.free_slots.push_back(slot_count - 1 - s);
      }
    }
  }

  Failure run(SpreadChannel results[2]) {
    run_workers(threads_, [this](int worker) { work(worker); });
    if (failure_ != nullptr) std::rethrow_exception(failure_);
    for (int c = 0; c < 2; ++c) {
      if (channels_[c].failure.failed()) return channels_[c].failure;
    }
    // A stop raised while the last blocks were walked (the chains may end
    // before the calling thread reports their progress) still ends the pass.
    if (common::stop_requested(recording_.stop)) return common::cancelled();
    if (options_.progress) options_.progress(1.0);
    for (int c = 0; c < 2; ++c) {
      const Channel& ch = channels_[c];
      results[c].coded_end = ch.coded_end != 0 ? ch.coded_end : n_;
      results[c].mismatch = ch.mismatch;
      results[c].kept_up = ch.kept_up;
      results[c].released_crc = ch.released_crc;
      results[c].waited_blocks = ch.waited_blocks;
    }
    return {};
  }

 private:
  void work(int worker) {
    Scratch scratch;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      Task task;
      for (;;) {
        if (stopping_ || (channels_[0].complete() && channels_[1].complete())) {
          all_.notify_all();
          return;
        }
        task = find_task();
        if (task.kind != TaskKind::kNone) break;
        wake_pending();
        ++idle_;
        all_.wait(lock);
        --idle_;
      }
      try {
        run_task(task, lock, scratch, worker);
        if (!lock.owns_lock()) lock.lock();
        if (worker == 0) report_progress(lock);
      } catch (...) {
        if (!lock.owns_lock()) lock.lock();
        if (failure_ == nullptr) failure_ = std::current_exception();
        stopping_ = true;
        all_.notify_all();
      }
    }
  }

  // Progress from the calling thread only (worker 0), as the lead channel's
  // chain gets on; called with the lock held, which the callback runs without.
  void report_progress(std::unique_lock<std::mutex>& lock) {
    if (!options_.progress || stopping_ || common::stop_requested(recording_.stop)) return;
    const double share =
        (2.0 + 3.0 * static_cast<double>(channels_[0].walked_frames) / n_) / PassShare::kTotal;
    if (share <= reported_) return;
    reported_ = share;
    lock.unlock();
    options_.progress(share);
    lock.lock();
  }

  // Notes that tasks new tasks are there for idle threads: they are woken
  // once the lock is let go (unlock_and_wake), or before this thread waits,
  // so that a woken thread does not at once wait for the lock.
  void wake(int64_t tasks) { pending_wakes_ += tasks; }

  void wake_pending() {
    for (int64_t k = 0; k < pending_wakes_ && k < idle_; ++k) all_.notify_one();
    pending_wakes_ = 0;
  }

  void unlock_and_wake(std::unique_lock<std::mutex>& lock) {
    const int64_t wakes = std::min(pending_wakes_, idle_);
    pending_wakes_ = 0;
    lock.unlock();
    for (int64_t k = 0; k < wakes; ++k) all_.notify_one();
  }

  void fail(Channel& ch, const Failure& failure) {
    if (!ch.failure.failed()) ch.failure = failure;
    stopping_ = true;
    all_.notify_all();
  }

  // Under the lock: blocks whose turn has come without work (past the end of
  // coding, or no longer checked), then the next task, most urgent first.
  Task find_task() {
    for (Channel& ch : channels_) tidy(ch);
    for (Channel& ch : channels_) {
      if (!ch.chain_busy && ch.walk_next < ch.created &&
          ch.block(ch.walk_next).stage == Stage::kPrepared) {
        return Task{TaskKind::kWalk, &ch, ch.walk_next};
      }
    }
    for (Channel& ch : channels_) {
      if (ch.created - ch.walk_next < kPreparedAhead) {
        const Task task = prepare_task(ch);
        if (task.kind != TaskKind::kNone) return task;
      }
    }
    {
      const Task task = advance_task();
      if (task.kind != TaskKind::kNone) return task;
    }
    for (Channel& ch : channels_) {
      const Task task = check_task(ch);
      if (task.kind != TaskKind::kNone) return task;
    }
    for (Channel& ch : channels_) {
      if (recodable(ch, ch.recode_next)) return Task{TaskKind::kRecode, &ch, ch.recode_next};
    }
    for (Channel& ch : channels_) {
      if (ch.created - ch.walk_next < kMostAhead) {
        const Task task = prepare_task(ch);
        if (task.kind != TaskKind::kNone) return task;
      }
    }
    return Task{};
  }

  bool recodable(Channel& ch, int64_t index) {
    return index < ch.walk_next && ch.block(index).stage == Stage::kWalked;
  }

  Task prepare_task(Channel& ch) {
    if (ch.pass_done) return Task{};
    // The oldest pass block with frames left to hand out comes first.
    for (const Load& load : loads_) {
      if (!load.read) break;
      if (load.offset[ch.c] < load.pass->count()) {
        if (ch.free_slots.empty()) break;
        return Task{TaskKind::kPrepare, &ch, ch.created};
      }
    }
    return Task{};
  }

  // Reading ahead: the next pass block into a free buffer.
  Task advance_task() {
    if (free_buffers_.empty() || next_load_ >= load_count_) return Task{};
    return Task{TaskKind::kAdvance, &channels_[0], next_load_};
  }

  Task check_task(Channel& ch) {
    if (!ch.kept_up || ch.check_next >= ch.join_next) return Task{};
    const Block& block = ch.block(ch.check_next);
    if (block.stage != Stage::kJoined) return Task{};
    if (!ch.finished && coding::final_bytes(ch.stream) < block.offset + block.body_bytes + 4) {
      return Task{};
    }
    return Task{TaskKind::kCheck, &ch, ch.check_next};
  }

  void free_slot(Channel& ch, Block& block) {
    if (block.slot < 0) return;
    ch.free_slots.push_back(block.slot);
    block.slot = -1;
  }

  void tidy(Channel& ch) {
    // Blocks after the end of coding are read (the pass must see every
    // frame) but neither walked nor coded.
    while (ch.coded_end != 0 && !ch.chain_busy && ch.walk_next < ch.created &&
           ch.block(ch.walk_next).stage == Stage::kPrepared) {
      Block& block = ch.block(ch.walk_next);
      block.skipped = true;
      block.stage = Stage::kRecoded;
      free_slot(ch, block);
      ++ch.walk_next;
      if (ch.recode_next < ch.walk_next && ch.block(ch.recode_next).skipped) ++ch.recode_next;
    }
    while (ch.recode_next < ch.walk_next && ch.block(ch.recode_next).skipped) ++ch.recode_next;
    join_ready(ch);
    if (!ch.kept_up) {
      // No check behind any more: the blocks go as they join.
      for (; ch.check_next < ch.join_next; ++ch.check_next) {
        Block& block = ch.block(ch.check_next);
        if (block.stage == Stage::kJoined) {
          block.stage = Stage::kDone;
          free_slot(ch, block);
        }
      }
      ch.packed.clear();
      ch.packed.shrink_to_fit();
    }
    while (ch.check_next < ch.join_next && ch.block(ch.check_next).stage == Stage::kDone) {
      ++ch.check_next;
    }
    pop_done(ch);
  }

  // Joins the recoded blocks that are next in order, and finishes the stream
  // once every block has joined.
  void join_ready(Channel& ch) {
    bool joined = false;
    while (ch.join_next < ch.created && ch.block(ch.join_next).stage == Stage::kRecoded) {
      Block& block = ch.block(ch.join_next);
      if (block.skipped) {
        block.stage = Stage::kDone;
      } else {
        Slot& slot = ch.slots[static_cast<std::size_t>(block.slot)];
        block.offset = coding::joined_body_bytes(ch.stream);
        block.low_before =
            coding::join_share(ch.stream, slot.bytes.get(), block.body_bytes, block.range_after);
        block.stage = Stage::kJoined;
        if (ch.timeline != nullptr) {
          add_coded_block(*ch.timeline, slot.raw.get(), slot.values.get(), block.first, block.count,
                          slot.symbols.get(), slot.splits.get(), block.coded, block.body_bytes,
                          block.coded_end_after);
        }
        joined = true;
      }
      ++ch.join_next;
    }
    if (!ch.finished && ch.pass_done && ch.join_next == ch.created) {
      const uint8_t tail[coding::kTailBytes] = {0, 0, 0};
      ch.stream.bytes->append(tail, sizeof tail);
      ch.finished = true;
      wake(idle_);
    }
    if (joined) {
      convert_to_waiting(ch);
      wake(1);
    }
  }

  // Past held_joined_ joined blocks still unchecked, the oldest wait packed
  // and let go of their buffers.
  void convert_to_waiting(Channel& ch) {
    ch.convert_next = std::max(ch.convert_next, ch.check_next);
    while (ch.kept_up && ch.join_next - ch.convert_next > held_joined_) {
      Block& block = ch.block(ch.convert_next);
      // A block whose bytes are final is checked soon; so are all after it.
      if (block.stage == Stage::kJoined &&
          coding::final_bytes(ch.stream) >= block.offset + block.body_bytes + 4) {
        break;
      }
      ++ch.convert_next;
      if (block.stage != Stage::kJoined || block.waiting) continue;
      const int32_t* values = ch.slots[static_cast<std::size_t>(block.slot)].values.get();
      block.packed_begin = ch.packed.size();
      for (int32_t k = 0; k < block.count;) {
        const int32_t value = values[k];
        int32_t run = 1;
        if (value == 0) {
          while (k + run < block.count && values[k + run] == 0) ++run;
          ch.packed.push_back(0);
          ch.packed.push_back(run);
        } else {
          ch.packed.push_back(value);
        }
        k += run;
      }
      block.packed_end = ch.packed.size();
      block.waiting = true;
      free_slot(ch, block);
      ++ch.waiting;
      ++ch.waited_blocks;
      wake(1);
      if (ch.packed.size() > kMostWaitingValues) ch.kept_up = false;
    }
  }

  // Lets go of the blocks done at the front, and of the stream's pages
  // before the first block still to be checked.
  void pop_done(Channel& ch) {
    while (ch.base < ch.join_next && ch.blocks.front().stage == Stage::kDone) {
      ch.blocks.pop_front();
      ++ch.base;
    }
    if (!ch.kept_up) return;
    const uint64_t keep =
        ch.base < ch.join_next ? ch.block(ch.base).offset : coding::joined_body_bytes(ch.stream);
    ch.stream.bytes->release_below(keep, [&ch](const uint8_t* page, uint64_t length) {
      if (ch.checksums) ch.released_crc = crc32_z(ch.released_crc, page, length);
    });
  }

  void run_task(const Task& task, std::unique_lock<std::mutex>& lock, Scratch& scratch,
                int worker) {
    Channel& ch = *task.channel;
    switch (task.kind) {
      case TaskKind::kAdvance:
        advance(lock);
        break;
      case TaskKind::kPrepare:
        prepare(ch, lock);
        break;
      case TaskKind::kWalk:
        walk(ch, lock, worker);
        break;
      case TaskKind::kRecode:
        recode(ch, task.block, lock);
        break;
      case TaskKind::kCheck:
        check(ch, task.block, lock, scratch);
        break;
      case TaskKind::kNone:
        break;
    }
  }

  // Reads the next pass block.
  void advance(std::unique_lock<std::mutex>& lock) {
    const int64_t index = next_load_++;
    Load& load = loads_.emplace_back();
    load.buffers = free_buffers_.back();
    free_buffers_.pop_back();
    const int64_t begin = index * load_frames_;
    load.pass.emplace(recording_, *load.buffers,
                      Span{begin, std::min<int64_t>(begin + load_frames_, n_)},
                      PassShare{nullptr, 0.0, 0.0});
    ++reading_;
    unlock_and_wake(lock);
    load.pass->next();
    const StretchRead read = load.pass->stretch_read();
    // The frames to the digest, in the blocks' order whatever order their reads end in: fewer
    // pass blocks are read ahead than it holds.
    if (digest_ != nullptr && !read.failure.failed()) {
      digest_->add_block(index, load.pass->frames(), load.pass->count());
    }
    lock.lock();
    --reading_;
    reads_[static_cast<std::size_t>(index)] = read;
    if (read.failure.failed()) return fail(channels_[0], read.failure);
    load.read = true;
    wake(2);
  }

  // Lets go of the pass blocks whose blocks are all prepared, in both
  // channels; once every frame is, compares the frames with those first read.
  void finish_loads() {
    while (!loads_.empty()) {
      const Load& front = loads_.front();
      if (!front.read || front.in_flight[0] != 0 || front.in_flight[1] != 0 ||
          front.offset[0] < front.pass->count() || front.offset[1] < front.pass->count()) {
        break;
      }
      free_buffers_.push_back(front.buffers);
      loads_.pop_front();
      wake(1);
    }
    if (channels_[0].pass_done || !loads_.empty() || next_load_ < load_count_ || reading_ != 0) {
      return;
    }
    const Failure failure =
        finish_stretches(recording_, reads_.data(), reads_.size(), fingerprint_);
    if (failure.failed()) return fail(channels_[0], failure);
    for (Channel& ch : channels_) {
      ch.pass_done = true;
      join_ready(ch);
    }
  }

  // Forms the values of the next block of the oldest pass block with frames
  // left, and its symbols.
  void prepare(Channel& ch, std::unique_lock<std::mutex>& lock) {
    const int c = ch.c;
    Load* from = nullptr;
    for (Load& load : loads_) {
      if (load.offset[c] < load.pass->count()) {
        from = &load;
        break;
      }
    }
    Load& load = *from;
    const int32_t offset = load.offset[c];
    const int32_t count = std::min(block_frames_, load.pass->count() - offset);
    load.offset[c] += count;
    ++load.in_flight[c];
    const int slot_index = ch.free_slots.back();
    ch.free_slots.pop_back();
    const int64_t index = ch.created++;
    Block& block = ch.blocks.emplace_back();
    block.first = static_cast<int32_t>(load.pass->first() + offset);
    block.count = count;
    block.slot = slot_index;
    Slot& slot = ch.slots[static_cast<std::size_t>(slot_index)];
    const Pass& pass = *load.pass;
    unlock_and_wake(lock);
    predict::predict_channel_block(c, coefficients_[c], block.first, count,
                                   pass.samples(0) + offset, pass.samples(1) + offset,
                                   pass.raw(c) + offset, slot.values.get());
    const int32_t skip = block.first == 0 ? 1 : 0;
    const bool fits = all_fit_model(slot.values.get() + skip, count - skip);
    std::size_t symbol_count = 0;
    if (fits) {
      if (slot.raw) std::copy(pass.raw(c) + offset, pass.raw(c) + offset + count, slot.raw.get());
      symbol_count =
          coding::expand_symbols(slot.values.get() + skip, count - skip, slot.symbols.get());
    }
    lock.lock();
    --load.in_flight[c];
    if (!fits) return fail(ch, pass.changed_since_counted());
    Block& done = ch.block(index);
    done.symbol_count = symbol_count;
    done.stage = Stage::kPrepared;
    int64_t prefix = ch.prepared_prefix.load(std::memory_order_relaxed);
    while (prefix < ch.created && ch.block(prefix).stage != Stage::kPreparing) ++prefix;
    ch.prepared_prefix.store(prefix, std::memory_order_release);
    if (!ch.chain_busy && ch.walk_next == index) wake(1);
    finish_loads();
  }

  // Walks the channel's chain over its prepared blocks, one after another,
  // for as long as the next is ready (waiting a moment for it with enough
  // threads to spare).
  void walk(Channel& ch, std::unique_lock<std::mutex>& lock, int worker) {
    ch.chain_busy = true;
    for (;;) {
      if (worker == 0) report_progress(lock);  // the chain may keep this thread a long time
      // A stop ends the pass at the chain's next block, not only at the next
      // pass block read, which may be several ahead.
      if (!stopping_ && common::stop_requested(recording_.stop)) fail(ch, common::cancelled());
      if (stopping_) break;
      const int64_t index = ch.walk_next;
      if (ch.coded_end != 0 || index >= ch.created || ch.block(index).stage != Stage::kPrepared) {
        break;
      }
      Block& block = ch.block(index);
      block.stage = Stage::kWalking;
      block.range_before = ch.range;
      const uint8_t* symbols = ch.slots[static_cast<std::size_t>(block.slot)].symbols.get();
      const std::size_t count = block.symbol_count;
      uint32_t range = ch.range;
      unlock_and_wake(lock);
      const std::size_t walked = coding::walk_range_chain(table_, symbols, count, range);
      std::size_t checked = walked;
      int32_t coded_end = 0;
      if (walked < count) {
        const int32_t values_coded = coding::detail::values_ended(symbols, walked);
        coded_end = first_value(block) + values_coded;
        checked = coding::symbols_of_values(symbols, walked, values_coded);
      }
      lock.lock();
      block.coded = walked;
      block.checked_symbols = checked;
      block.range_after = range;
      block.coded_end_after = coded_end;
      block.stage = Stage::kWalked;
      ch.range = range;
      ch.coded_end = coded_end;
      ch.walk_next = index + 1;
      ch.walked_frames = block.first + block.count;
      wake(1);
      if (ch.coded_end != 0) break;
      if (ch.walk_next < ch.created && ch.block(ch.walk_next).stage == Stage::kPrepared) continue;
      if (!wait_for_prepared(ch, lock)) break;
    }
    ch.chain_busy = false;
  }

  // With threads to spare, the chain's thread waits a moment for the next
  // block to be prepared instead of going to other work, which would hold
  // the chain up for longer. Returns whether it is ready.
  bool wait_for_prepared(Channel& ch, std::unique_lock<std::mutex>& lock) {
    if (threads_ < 6) return false;
    const int64_t wanted = ch.walk_next + 1;
    unlock_and_wake(lock);
    bool ready = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
    while (!ready) {
      ready = ch.prepared_prefix.load(std::memory_order_acquire) >= wanted;
      if (!ready && std::chrono::steady_clock::now() > deadline) break;
    }
    lock.lock();
    return ready || (ch.walk_next < ch.created && ch.block(ch.walk_next).stage == Stage::kPrepared);
  }

  // Takes a walked block to code again: its place in the order moves on.
  coding::ShareJob take_for_recoding(Channel& ch, int64_t index) {
    Block& block = ch.block(index);
    block.stage = Stage::kRecoding;
    ++ch.recode_next;
    while (ch.recode_next < ch.walk_next && ch.block(ch.recode_next).skipped) ++ch.recode_next;
    Slot& slot = ch.slots[static_cast<std::size_t>(block.slot)];
    return coding::ShareJob{slot.symbols.get(), block.coded,       block.range_before,
                            slot.window.get(),  slot.splits.get(), slot.bytes.get()};
  }

  void recoded(Channel& ch, int64_t index, const coding::BlockShare& share) {
    Block& block = ch.block(index);
    // The same symbols from the same range: the chain's steps, the chain's end.
    common::check(share.coded == block.coded && share.range_after == block.range_after);
    block.body_bytes = share.body_bytes;
    block.stage = Stage::kRecoded;
  }

  // Codes a walked block from low = 0 into its share, with the next walked
  // block of either channel beside it in one loop when there is one, and
  // joins what is next in order.
  void recode(Channel& ch, int64_t index, std::unique_lock<std::mutex>& lock) {
    const coding::ShareJob job = take_for_recoding(ch, index);
    Channel* other = nullptr;
    int64_t other_index = 0;
    for (Channel& candidate : channels_) {
      if (recodable(candidate, candidate.recode_next)) {
        other = &candidate;
        other_index = candidate.recode_next;
        break;
      }
    }
    if (other == nullptr) {
      unlock_and_wake(lock);
      const coding::BlockShare share = coding::encode_share(
          table_, job.symbols, job.count, job.range, job.window, job.splits, job.share);
      lock.lock();
      recoded(ch, index, share);
      join_ready(ch);
      return;
    }
    const coding::ShareJob other_job = take_for_recoding(*other, other_index);
    unlock_and_wake(lock);
    coding::BlockShare share;
    coding::BlockShare other_share;
    coding::encode_share_pair(table_, job, other_job, share, other_share);
    lock.lock();
    recoded(ch, index, share);
    recoded(*other, other_index, other_share);
    join_ready(ch);
    if (other != &ch) join_ready(*other);
  }

  // Checks a joined block whose bytes are final.
  void check(Channel& ch, int64_t index, std::unique_lock<std::mutex>& lock, Scratch& scratch) {
    Block& block = ch.block(index);
    block.stage = Stage::kChecking;
    ++ch.check_next;
    if (ch.checks_left == 0) {
      ch.kept_up = false;
      block.stage = Stage::kDone;
      free_slot(ch, block);
      tidy(ch);
      return;
    }
    if (ch.checks_left > 0) --ch.checks_left;
    const uint64_t length = block.body_bytes + uint64_t{4};
    uint8_t* bytes = nullptr;
    if (block.waiting) {
      scratch.bytes.resize(length + 1);
      bytes = scratch.bytes.data();
      // Unpacked once the lock is let go: more may be packed meanwhile.
      scratch.packed.assign(ch.packed.begin() + static_cast<std::ptrdiff_t>(block.packed_begin),
                            ch.packed.begin() + static_cast<std::ptrdiff_t>(block.packed_end));
    } else {
      bytes = ch.slots[static_cast<std::size_t>(block.slot)].bytes.get();
    }
    ch.stream.bytes->read(block.offset, length, bytes);
    bytes[length] = 0;
    const uint8_t* symbols = nullptr;
    const uint32_t* splits = nullptr;
    if (!block.waiting) {
      const Slot& slot = ch.slots[static_cast<std::size_t>(block.slot)];
      symbols = slot.symbols.get();
      splits = slot.splits.get();
    }
    const Block copy = block;
    unlock_and_wake(lock);
    if (copy.waiting) {
      // Its symbols and splits again, as the block was coded.
      scratch.values.clear();
      for (std::size_t i = 0; i < scratch.packed.size(); ++i) {
        if (scratch.packed[i] == 0) {
          scratch.values.insert(scratch.values.end(), static_cast<std::size_t>(scratch.packed[++i]),
                                0);
        } else {
          scratch.values.push_back(scratch.packed[i]);
        }
      }
      // Expanding writes all positions of the last value.
      scratch.reserve(copy.symbol_count + coding::kModelPositions);
      const int32_t skip = copy.first == 0 ? 1 : 0;
      const std::size_t count = coding::expand_symbols(scratch.values.data() + skip,
                                                       copy.count - skip, scratch.symbols.get());
      const coding::BlockShare share =
          coding::encode_share(table_, scratch.symbols.get(), copy.coded, copy.range_before,
                               scratch.window.get(), scratch.splits.get(), scratch.share.get());
      common::check(count == copy.symbol_count && share.coded == copy.coded &&
                    share.body_bytes == copy.body_bytes);
      symbols = scratch.symbols.get();
      splits = scratch.splits.get();
    }
    const std::size_t checked =
        coding::check_share(symbols, splits, copy.checked_symbols, copy.low_before, bytes);
    lock.lock();
    if (checked < copy.checked_symbols) {
      const int32_t at = first_value(copy) + coding::detail::values_ended(symbols, checked);
      if (ch.mismatch == 0 || at < ch.mismatch) ch.mismatch = at;
    }
    Block& done = ch.block(index);
    done.stage = Stage::kDone;
    free_slot(ch, done);
    if (done.waiting && --ch.waiting == 0) ch.packed.clear();
    tidy(ch);
    wake(1);
  }

  const Recording& recording_;
  const MeasureOptions& options_;
  const coding::SplitTable& table_;
  const double* coefficients_[2];
  int32_t n_;
  int32_t block_frames_;
  // Joined blocks a channel keeps unchecked in its buffers while their bytes
  // are not final, before the oldest waits packed: a block's check needs the
  // four bytes after its own to be final, and digital silence codes to about
  // one byte per block.
  int64_t held_joined_;
  int threads_;
  Channel channels_[2];
  Fingerprint fingerprint_;
  FrameDigest* const digest_;             // takes each pass block's frames, when given
  std::deque<Load> loads_;                // pass blocks being read or handed out, in order
  std::vector<PassBuffers> own_buffers_;  // for blocks longer than the buffers given
  std::vector<PassBuffers*> free_buffers_;
  int32_t load_frames_ = 0;  // frames per pass block
  int64_t next_load_ = 0;    // the next pass block to read
  int64_t load_count_ = 0;
  std::vector<StretchRead> reads_;  // each pass block's, for the fingerprint
  int reading_ = 0;                 // pass blocks being read
  std::mutex mutex_;
  std::condition_variable all_;
  int64_t idle_ = 0;
  int64_t pending_wakes_ = 0;  // see wake
  double reported_ = -1.0;     // the last progress reported
  bool stopping_ = false;
  std::exception_ptr failure_;
};

}  // namespace

Failure spread_code_and_check(const Recording& recording, const MeasureOptions& options,
                              const std::vector<PassBuffers*>& buffers,
                              const coding::PositionModel& model, const coding::SplitTable& table,
                              const double* const coefficients[2], Fingerprint fingerprint,
                              ChannelTimeline* const timelines[2], coding::PagedBytes streams[2],
                              FrameDigest* digest, SpreadChannel results[2]) {
  common::check(options.threads >= 2);
  const auto spread =
      std::make_unique<Spread>(recording, options, buffers, model, table, coefficients, fingerprint,
                               timelines, streams, digest);
  return spread->run(results);
}

}  // namespace measure
