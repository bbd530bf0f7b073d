// lane_sums.h - the row-by-row training sums past the exact limit, shared out over pieces of the
// recording that threads sum side by side, with the bits of summing row after row.
//
// Past 2^53 a training sum S <- fl(S + p) rounds, and the rounding depends on
// S itself, so a piece of the recording cannot simply be summed apart from
// the pieces before it. Here it is summed apart anyway, once per diagonal of
// products and size of rounding step, and each sum is then carried through
// the pieces in order, exactly. Why that is exact:
//
// Levels. Every state and every S + p is an integer of magnitude below 2^62.
// Level 0 is |v| <= 2^53: every integer there is a double, and fl(S + p) is
// S + p. Level L >= 1 is 2^(52+L) <= |v| <= 2^(53+L): the doubles there are
// exactly the multiples of u = 2^L, and rounding to nearest with ties to even
// takes the nearest multiple of u, at a tie the even multiple (the
// significand is v / u).
//
// (1) Translation. Let S and S' = S + D be multiples of u with S + p and
// S' + p both at level L. If D is a multiple of 2u, fl(S' + p) = fl(S + p) + D:
// the candidates move by D, a tie stays a tie, and its even candidate moves
// to an even candidate. If S + p is not at a tie, this holds for every
// multiple D of u. (At level 0, for every integer D.)
//
// (2) Ties do not depend on the state. At level L a state is a multiple of
// u, so S + p is at a tie exactly when p = u/2 (mod u); and right after a
// tie the state is an even multiple of u, whatever it was.
//
// (3) So two sums over the same products that stay at level L differ by a
// constant until the first tie (by (1): no tie before it), and after it by a
// multiple of 2u that stays constant to the end (by (2) and (1)). If they
// start 0 mod 2u apart, they differ by that constant throughout.
//
// (4) Where ties cannot come. A product x * y has at least as many trailing
// zero bits as x and y together, and a tie at level L needs p = 2^(L-1)
// (mod 2^L), exactly L-1 of them: no tie at level L when every x and y of a
// diagonal together have L or more. A square x^2 (a diagonal at d = 0 of one
// channel, or of two channels that are the same or opposite throughout) has
// an even number of trailing zeros, or is 0: no tie at an even level.
//
// A representative chain of level L for one diagonal over one piece starts
// at 3 * 2^(51+L), an even multiple of u in the middle of the positive binade
// of level L, and is summed with plain double additions, as the serial sums
// are. At every checkpoint it is moved back towards the middle by a multiple
// of 2^40 (of 2u, so it stays a translate of itself), the amount kept in an
// integer; between checkpoints it moves by less than 2^51, so every one of
// its steps is at level L. Its increments since the piece's start, delta(t),
// are exact integers. For an actual sum x at the piece's start that stays at
// level L over the piece:
//   - x = 0 (mod 2u): S(t) = x + delta(t) throughout;
//   - otherwise, with the first tie at step m: S(t) = x + delta(t) up to m;
//     at m, y = fl(x + delta(m) + p_m), after which y = delta(m+1) (mod 2u)
//     and S(t) = y + delta(t) - delta(m+1);
//   - with no tie in the piece (found by looking, or by (4)): S(t) = x + delta(t).
// That the sum stays at level L is checked, not assumed: between
// checkpoints it moves by at most the sum of |p| plus the roundings, which
// the segment's sums of squares bound (|xy| <= (x^2 + y^2) / 2). Where the
// bound does not keep it within the level (a sum crossing a power of two, or
// reaching a level the piece has no chain for), the sum is carried through
// that segment one product at a time, and translation resumes at the next
// checkpoint where the sum is congruent to a chain of its level modulo 2u.
// All of this is integer arithmetic on exact values: the result is the serial
// sum, bit for bit. (The tests compare it with the serial sum started near
// and on the powers of two, with and without ties.)
//
// Diagonals. Element (X at lag i, Y at lag j) adds X[t-i] * Y[t-j] at row t;
// with s = t - min(i, j) that is q(s) = X[s] * Y[s-d], d = |i - j|, over
// s = 30 - m .. n-2-m (m = min(i, j)). Every element on one diagonal adds the
// same products, shifted by its m, so one chain per diagonal and level serves
// up to 13 of them: 51 diagonals stand for the 350 sums of two samples (the
// others, with the constant, never pass 2^53 and are exact).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "lib/predict/regressor.h"
#include "lib/predict/training_sums.h"

namespace predict {

// Lane families, the diagonals q(s) = X[s] * Y[s-d]: lead * lead, follow *
// follow, lead * follow and follow * lead (the lead sample the later one).
inline constexpr int kLaneFamilies = 4;
// Lanes d = 0 .. 15 per family; those past kHistory are never used (the
// vector width rounds 13 up to 16).
inline constexpr int kLanesPerFamily = 16;
inline constexpr int kLanes = kLaneFamilies * kLanesPerFamily;
// Rounding levels one lane carries in one piece at most.
inline constexpr int kMaxLaneSlots = 4;
// Positions a segment holds at most: a chain then moves by less than 2^51
// between checkpoints.
inline constexpr int64_t kMaxSegmentFrames = int64_t{1} << 21;

// What one piece sums: positions [begin, end) of every lane, a checkpoint
// every segment_frames positions from begin, and for each lane the levels
// lowest .. lowest + slots - 1. stops are positions inside the piece where
// the increments are also kept (where sums start or end between checkpoints).
struct PiecePlan {
  int64_t begin = 0;
  int64_t end = 0;
  int64_t segment_frames = 0;
  int8_t lowest[kLanes] = {};
  int8_t slots[kLanes] = {};
  std::vector<int64_t> stops;
  // While planning: the range of values each lane's sums may take.
  double low[kLanes] = {};
  double high[kLanes] = {};
  bool seen[kLanes] = {};
};

// The first tie of one chain in its piece.
struct ChainTie {
  enum State : int8_t { kSearching, kFound, kGaveUp } state = kSearching;
  int64_t at = 0;      // position of the tie
  int64_t before = 0;  // delta before the tie's product is added
  int64_t after = 0;   // delta after it
  double product = 0.0;
};

// One piece summed: every chain's increments at the checkpoints and stops,
// its first tie, and each segment's sums of squares.
struct PieceSums {
  PiecePlan plan;
  int segments = 0;
  int chains = 0;
  int chain_of[kLanes] = {};         // the lane's first chain; slot k is chain_of + k
  std::vector<int64_t> deltas;       // [chain * (segments + 1) + k] at checkpoint k
  std::vector<int64_t> stop_deltas;  // [chain * stops + i]
  std::vector<ChainTie> ties;        // [chain]
  std::vector<int64_t> squares;      // [k * 2 + c] over segment k, channel c (0 lead)
  // What every sample the piece's products take shows (from 15 before its
  // start on): the bits set in any (their lowest gives the fewest trailing
  // zeros), and whether the two channels are the same or opposite throughout.
  uint32_t bits_set[2] = {0, 0};
  bool same = true;
  bool opposite = true;
  // While summing.
  int64_t next = 0;
  std::size_t next_stop = 0;
  int64_t segment_squares[2] = {0, 0};
  double acc[kLaneFamilies][kMaxLaneSlots][kLanesPerFamily] = {};
  int64_t offset[kLaneFamilies][kMaxLaneSlots][kLanesPerFamily] = {};
};

// Starts a plan for positions [begin, end) of a recording of n frames, with
// segments of segment_frames (at most kMaxSegmentFrames).
void start_plan(PiecePlan& plan, int64_t begin, int64_t end, int64_t segment_frames, int32_t n);

// Widens the plan's levels to the sums' exact values after the rows
// [from, to) whose exact sums are since_start (from the states acc holds at
// from): call it for the rows up to the piece's start and up to its end
// (and any point between), then finish_plan.
void widen_plan(PiecePlan& plan, const TrainingAccumulator& acc, const LaggedSums& since_start);
void finish_plan(PiecePlan& plan);

// Starts summing a piece.
void start_piece(PieceSums& sums, const PiecePlan& plan);

// Adds positions first .. first+count-1, the next ones of the piece.
//   IN  lead, follow  lead[k] is the sample at index first + k, as a double,
//                     for k in [-kBlockHistory, count) (zeros before index 0)
void add_piece_block(PieceSums& sums, int64_t first, int32_t count, const double* lead,
                     const double* follow);

// Reads frames [begin, end) again, block by block, into f(first, count, lead,
// follow) as add_piece_block takes them; false when the reading failed.
using BlockReader =
    std::function<void(int64_t first, int32_t count, const double* lead, const double* follow)>;
using ReadFrames = std::function<bool(int64_t begin, int64_t end, const BlockReader& f)>;

// What carry_through_pieces did, for tests and benchmarks.
struct CarryCounts {
  int64_t whole_pieces = 0;  // a sum carried through a piece at once
  int64_t by_segment = 0;    // through a segment, checked segment by segment
  int64_t by_product = 0;    // through a segment, one product at a time
  int64_t at_tie = 0;        // an odd sum of its level synchronised at its piece's first tie
  int64_t without_tie = 0;   // an odd sum of its level in a piece without ties
};

// Adds the exact sums of rows [from, n-1) (rest) to the sums with the
// constant, which are exact throughout (never past 2^46).
void add_exact_rest(TrainingAccumulator& acc, const LaggedSums& rest);

// Carries the sums of two samples on part `part` of `parts` shares of the
// lanes (each share a thread may carry side by side with the others: they
// write different sums) from the states acc holds at row from
// (start_row_by_row) through the pieces, which cover positions [from, n-1) in
// order. history holds both channels' samples at indices from-24 .. from-1
// (lead at [0, 24), follow at [24, 48); zeros before index 0). read gives
// segments of the pieces again, for sums that must be carried one product at
// a time there; false when it failed.
bool carry_through_pieces(TrainingAccumulator& acc, int64_t from,
                          const std::vector<PieceSums>& pieces,
                          const double (&history)[2 * kBlockHistory], const ReadFrames& read,
                          int part, int parts, CarryCounts* counts = nullptr);

}  // namespace predict
