// lanes.h - two channels' coding chains interleaved in one loop; helpers both coders use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/coding/symbols.h"

namespace coding::detail {

// x = truncate_to_int32(range * p): the product is below 2^31 and never NaN,
// so the truncation is a plain conversion; p is the float widened to double.
inline uint32_t fast_split(uint32_t range, double probability) {
  return static_cast<uint32_t>(static_cast<int64_t>(static_cast<double>(range) * probability));
}

inline uint32_t select(bool condition, uint32_t if_true, uint32_t if_false) {
  const uint32_t mask = 0u - static_cast<uint32_t>(condition);
  return (if_true & mask) | (if_false & ~mask);
}

// How many values end among the first count symbols.
inline int32_t values_ended(const uint8_t* symbols, std::size_t count) {
  int32_t stops = 0;
  for (std::size_t i = 0; i < count; ++i) stops += (symbols[i] >> kSymbolKindShift) == kStop;
  return stops;
}

// Runs step over both lanes' symbols, the two chains interleaved while both
// have room and one at a time after that. Before each stretch ready(lane, c)
// makes room (a flush or a refill) if the lane has symbols left; room(lane)
// says how many steps may follow. A lane whose step fails ends there
// (end = next). The lanes are copies in locals throughout, so that their
// state stays in registers.
template <typename Lane, typename Ready, typename Room, typename Step>
inline void run_lane_pair(Lane lanes[2], Ready ready, Room room, Step step) {
  Lane a = lanes[0];
  Lane b = lanes[1];
  const auto run_alone = [&step](Lane& lane, std::size_t steps) {
    for (; steps > 0; --steps) {
      if (!step(lane)) {
        lane.end = lane.next;
        return;
      }
    }
  };
  for (;;) {
    if (a.next < a.end) ready(a, 0);
    if (b.next < b.end) ready(b, 1);
    const std::size_t room_a = room(a);
    const std::size_t room_b = room(b);
    if (room_a != 0 && room_b != 0) {
      for (std::size_t steps = room_a < room_b ? room_a : room_b; steps > 0; --steps) {
        if (!step(a)) {
          a.end = a.next;
          break;
        }
        if (!step(b)) {
          b.end = b.next;
          break;
        }
      }
    } else if (room_a != 0) {
      run_alone(a, room_a);
    } else if (room_b != 0) {
      run_alone(b, room_b);
    } else {
      break;
    }
  }
  lanes[0] = a;
  lanes[1] = b;
}

// Runs two lanes of different kinds side by side, as run_lane_pair runs two
// of one kind: each lane with its own ready, room and step, and both(a, b,
// steps) running steps steps of both lanes in one loop (ending a lane whose
// step fails, and stopping there).
template <typename LaneA, typename LaneB, typename ReadyA, typename RoomA, typename StepA,
          typename ReadyB, typename RoomB, typename StepB, typename Both>
inline void run_lanes_side_by_side(LaneA& lane_a, LaneB& lane_b, ReadyA ready_a, RoomA room_a,
                                   StepA step_a, ReadyB ready_b, RoomB room_b, StepB step_b,
                                   Both both) {
  LaneA a = lane_a;
  LaneB b = lane_b;
  for (;;) {
    if (a.next < a.end) ready_a(a);
    if (b.next < b.end) ready_b(b);
    const std::size_t steps_a = room_a(a);
    const std::size_t steps_b = room_b(b);
    if (steps_a != 0 && steps_b != 0) {
      both(a, b, steps_a < steps_b ? steps_a : steps_b);
    } else if (steps_a != 0) {
      for (std::size_t steps = steps_a; steps > 0; --steps) {
        if (!step_a(a)) {
          a.end = a.next;
          break;
        }
      }
    } else if (steps_b != 0) {
      for (std::size_t steps = steps_b; steps > 0; --steps) {
        if (!step_b(b)) {
          b.end = b.next;
          break;
        }
      }
    } else {
      break;
    }
  }
  lane_a = a;
  lane_b = b;
}

}  // namespace coding::detail
