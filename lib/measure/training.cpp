// training.cpp - the training pass: the least-squares sums over the whole recording, stretch by
// stretch on threads of their own.
#include "lib/measure/training.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <utility>

#include "lib/common/frame.h"
#include "lib/measure/workers.h"
#include "lib/predict/lane_sums.h"

namespace measure {
namespace {

// Cells the stretches are cut into, in all: the exact sums are kept cell by
// cell, and past the exact limit each cell is a piece of the row-by-row sums
// (lane_sums.h), so they also set how evenly those share out.
constexpr int64_t kCellsInAll = 128;
// Checkpoints per piece: the finer, the less of a sum that crosses a power
// of two is carried one product at a time.
constexpr int64_t kSegmentsPerPiece = 16;

// A cell of a stretch and what the training pass found in it.
struct Cell {
  Span span{0, 0};
  predict::LaggedSums exact{};
  int64_t squares[2] = {0, 0};
  StretchRead read;
};

// Cuts a stretch into whole blocks of cells (the last one takes the rest).
void add_cells(Span span, int64_t cells_per_stretch, std::vector<Cell>& cells) {
  const int64_t frames = span.end - span.begin;
  const int64_t blocks = std::max<int64_t>((frames + kPassFrames - 1) / kPassFrames, 1);
  // No cell longer than the row-by-row sums' pieces may be.
  const int64_t longest_blocks = kSegmentsPerPiece * predict::kMaxSegmentFrames / kPassFrames;
  const int64_t count =
      std::clamp(std::max(cells_per_stretch, (blocks + longest_blocks - 1) / longest_blocks),
                 int64_t{1}, blocks);
  const int64_t blocks_per_cell = (blocks + count - 1) / count;
  for (int64_t begin = span.begin; begin < span.end;) {
    const int64_t end = std::min(span.end, begin + blocks_per_cell * kPassFrames);
    Cell cell;
    cell.span = Span{begin, end};
    cells.push_back(cell);
    begin = end;
  }
  if (frames == 0) cells.push_back(Cell{});
}

// Progress from one thread's cells in turn, never falling back: a cell's
// last report and the next one's first stand for the same point.
class CellProgress {
 public:
  explicit CellProgress(const MeasureOptions& options) {
    if (options.progress) {
      report_ = [this, &options](double share) {
        last_ = std::max(last_, share);
        options.progress(last_);
      };
    }
  }
  // Where a cell's reading stands: [start, start + size) of training's share.
  PassShare share(bool reports, double start, double size) const {
    return PassShare{reports ? &report_ : nullptr, start, size};
  }

 private:
  double last_ = 0.0;
  std::function<void(double)> report_;
};

}  // namespace

// The training sums over the whole recording into training (finished with
// finish_training next). Each stretch of the frames is summed on a thread of
// its own, cell by cell, as exact integer sums; they add up in any order. Where
// the sums of squares pass the exact limit, the cells from there on are
// summed once more as the pieces of the row-by-row sums (lane_sums.h), again
// on threads side by side, and every sum is then carried through them in
// order, exactly.
Failure train(const Recording& recording, const MeasureOptions& options,
              std::vector<PassBuffers>& buffers, Fingerprint& fingerprint,
              predict::TrainingAccumulator& training, const BlockWork* each_block) {
  const int32_t n = recording.frames;
  predict::start_training(training, n);
  const std::vector<Span> spans = split_frames(n, options);
  const auto stretches = static_cast<int64_t>(spans.size());
  std::vector<Cell> cells;
  std::vector<std::size_t> first_cell;  // of each stretch
  // Cells serve the row-by-row sums only: none where the sums of squares
  // cannot pass the limit (every sample squared is at most 2^30).
  const bool may_pass = !predict::within_exact_limit(options.squares_start) ||
                        !predict::within_exact_limit(options.squares_start + (int64_t{n} << 30));
  for (const Span& span : spans) {
    first_cell.push_back(cells.size());
    add_cells(span, may_pass ? (kCellsInAll + stretches - 1) / stretches : 1, cells);
  }
  first_cell.push_back(cells.size());

  CellProgress progress(options);
  run_workers(static_cast<int>(spans.size()), [&](int w) {
    const auto i = static_cast<std::size_t>(w);
    const double stretch_frames =
        static_cast<double>(std::max<int64_t>(spans[i].end - spans[i].begin, 1));
    for (std::size_t k = first_cell[i]; k < first_cell[i + 1]; ++k) {
      Cell& cell = cells[k];
      const double start = static_cast<double>(cell.span.begin - spans[i].begin) / stretch_frames;
      const double size = static_cast<double>(cell.span.end - cell.span.begin) / stretch_frames;
      Pass pass(recording, buffers[i], cell.span, progress.share(w == 0, 0.5 * start, 0.5 * size));
      while (pass.next()) {
        predict::train_block_exact(cell.exact, cell.squares[0], cell.squares[1], n, pass.first(),
                                   pass.count(), pass.samples(0), pass.samples(1));
        if (each_block != nullptr) (*each_block)(w, pass);
      }
      cell.read = pass.stretch_read();
      if (cell.read.failure.failed()) break;
    }
  });
  std::vector<StretchRead> reads;
  for (const Cell& cell : cells) {
    reads.push_back(cell.read);
    if (cell.read.failure.failed()) break;
  }
  const Failure failure = finish_stretches(recording, reads.data(), reads.size(), fingerprint);
  if (failure.failed()) return failure;

  // The exact sums of every cell before the one where a sum of squares
  // passes the limit; all of them when none does.
  predict::LaggedSums exact{};
  int64_t squares[2] = {options.squares_start, options.squares_start};
  std::size_t crossing = 0;
  for (; crossing < cells.size(); ++crossing) {
    const Cell& cell = cells[crossing];
    if (!predict::within_exact_limit(squares[0] + cell.squares[0]) ||
        !predict::within_exact_limit(squares[1] + cell.squares[1])) {
      break;
    }
    predict::add_lagged_sums(exact, cell.exact);
    for (int c = 0; c < 2; ++c) squares[c] += cell.squares[c];
  }
  const int64_t from = crossing < cells.size() ? cells[crossing].span.begin : n;
  predict::resume_training(training, std::min<int64_t>(from, n), exact, squares[0], squares[1]);
  if (crossing == cells.size()) return {};

  // From the crossing cell on: row by row, each cell a piece.
  predict::start_row_by_row(training);
  const int64_t positions_end = int64_t{n} - 1;  // products at positions up to n - 2
  struct Piece {
    std::size_t cell;
    predict::PieceSums sums;
    std::vector<Span> segment_reads;  // the frames each segment's pass read
    std::vector<StretchRead> reads;
  };
  std::vector<Piece> pieces;
  predict::LaggedSums rest{};  // the exact sums of the rows from `from` on
  for (std::size_t k = crossing; k < cells.size(); ++k) {
    const Cell& cell = cells[k];
    const int64_t end = std::min(cell.span.end, positions_end);
    if (end > cell.span.begin) {
      const int64_t length = end - cell.span.begin;
      const int64_t segment_frames =
          std::clamp((length / kSegmentsPerPiece + kPassFrames - 1) / kPassFrames * kPassFrames,
                     int64_t{kPassFrames}, predict::kMaxSegmentFrames);
      Piece piece;
      piece.cell = k;
      predict::PiecePlan plan;
      predict::start_plan(plan, cell.span.begin, end, segment_frames, n);
      predict::widen_plan(plan, training, rest);
      predict::add_lagged_sums(rest, cell.exact);
      predict::widen_plan(plan, training, rest);
      predict::finish_plan(plan);
      piece.sums.plan = plan;
      pieces.push_back(std::move(piece));
    } else {
      predict::add_lagged_sums(rest, cell.exact);
    }
  }

  // The pieces on threads side by side, each thread taking the next piece
  // none has taken: one the machine keeps waiting holds up no share of others.
  const int parts = static_cast<int>(std::min<std::size_t>(spans.size(), pieces.size()));
  std::atomic<std::size_t> next_piece{0};
  double history[2 * predict::kBlockHistory] = {};
  const auto all_frames = static_cast<double>(std::max<int64_t>(positions_end - from, 1));
  run_workers(std::max(parts, 1), [&](int w) {
    const auto part = static_cast<std::size_t>(w);
    for (std::size_t p = next_piece++; p < pieces.size(); p = next_piece++) {
      Piece& piece = pieces[p];
      const predict::PiecePlan plan = piece.sums.plan;
      predict::start_piece(piece.sums, plan);
      const Span cell_span = cells[piece.cell].span;
      for (int64_t segment = plan.begin; segment < plan.end; segment += plan.segment_frames) {
        const int64_t segment_end = std::min(plan.end, segment + plan.segment_frames);
        // The last segment reads the cell to its end, so that the pieces'
        // readings cover the cells' and their fingerprints compare.
        const Span read{segment, segment_end == plan.end ? cell_span.end : segment_end};
        const double start = static_cast<double>(segment - from) / all_frames;
        const double size = static_cast<double>(read.end - read.begin) / all_frames;
        Pass pass(recording, buffers[part], read,
                  progress.share(w == 0, 0.5 + 0.5 * start, 0.5 * size));
        while (pass.next()) {
          if (pass.first() == from) {
            for (int k = 1; k <= predict::kBlockHistory && from - k >= 0; ++k) {
              history[predict::kBlockHistory - k] = pass.samples(0)[-k];
              history[2 * predict::kBlockHistory - k] = pass.samples(1)[-k];
            }
          }
          const int64_t count = std::min<int64_t>(pass.count(), segment_end - pass.first());
          if (count > 0) {
            predict::add_piece_block(piece.sums, pass.first(), static_cast<int32_t>(count),
                                     pass.samples(0), pass.samples(1));
          }
        }
        piece.segment_reads.push_back(read);
        piece.reads.push_back(pass.stretch_read());
        if (piece.reads.back().failure.failed()) return;
      }
    }
  });
  // Each piece read the frames of its cell again: they must be the same.
  for (const Piece& piece : pieces) {
    Fingerprint expected{cells[piece.cell].read.fingerprint, true};
    const Failure changed =
        finish_stretches(recording, piece.reads.data(), piece.reads.size(), expected);
    if (changed.failed()) return changed;
    if (piece.reads.size() != piece.segment_reads.size() ||
        piece.sums.next != piece.sums.plan.end) {
      return input::changed_while_measured(*recording.reader);
    }
  }

  // Every sum carried through the pieces in order, the lanes shared out
  // between the threads; a sum that must go one product at a time through a
  // segment has it read again.
  std::vector<predict::PieceSums> sums;
  sums.reserve(pieces.size());
  for (Piece& piece : pieces) sums.push_back(std::move(piece.sums));
  predict::add_exact_rest(training, rest);
  // In more shares than threads, each thread taking the next: the shares'
  // work differs (a lane whose sums cross a power of two reads segments again).
  const int carriers = static_cast<int>(spans.size());
  const int shares = 4 * carriers;
  std::atomic<int> next_share{0};
  std::vector<Failure> carry_failures(spans.size());
  run_workers(carriers, [&](int w) {
    const auto part = static_cast<std::size_t>(w);
    Failure& read_failure = carry_failures[part];
    const predict::ReadFrames read_again = [&](int64_t begin, int64_t end,
                                               const predict::BlockReader& f) {
      for (std::size_t p = 0; p < pieces.size(); ++p) {
        const Piece& piece = pieces[p];
        const predict::PiecePlan& plan = sums[p].plan;
        if (begin < plan.begin || begin >= plan.end) continue;
        const auto segment = static_cast<std::size_t>((begin - plan.begin) / plan.segment_frames);
        Pass pass(recording, buffers[part], piece.segment_reads[segment], PassShare{});
        while (pass.next()) {
          const int64_t first = std::max(pass.first(), begin);
          const int64_t last = std::min(pass.first() + pass.count(), end);
          if (last > first) {
            const int64_t skip = first - pass.first();
            f(first, static_cast<int32_t>(last - first), pass.samples(0) + skip,
              pass.samples(1) + skip);
          }
        }
        const StretchRead again = pass.stretch_read();
        Fingerprint expected{piece.reads[segment].fingerprint, true};
        read_failure = finish_stretches(recording, &again, 1, expected);
        return !read_failure.failed();
      }
      read_failure = input::changed_while_measured(*recording.reader);
      return false;
    };
    for (int share = next_share++; share < shares && !read_failure.failed(); share = next_share++) {
      predict::carry_through_pieces(training, from, sums, history, read_again, share, shares);
    }
  });
  for (const Failure& carry_failure : carry_failures) {
    if (carry_failure.failed()) return carry_failure;
  }
  return {};
}

}  // namespace measure
