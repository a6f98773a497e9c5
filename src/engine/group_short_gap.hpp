// The group path for a fast head: each of four samples moves off the element
// of the sample before it by 1 to short_gap_steps elements, the straight way,
// all in one direction, inside the array. Every sample commits and fills a
// short gap, and what the rules compute one sample at a time is computed for
// the four at once: the committed values are the pending average and the
// first three values; the four ramp steps come from one division of four
// lanes, exact as four single divisions; the ramp value m elements on is
// ramp_value with k = m. The writes then go in the samples' order, as the
// rules make them.
#pragma once

#include <algorithm>
#include <cstdint>

#include "group_lanes.hpp"

#if defined(QUILLO_HAS_LANES)
namespace quillo {

// The longest move a short-gap group takes: a gap of at most four elements,
// which one group of four ramp values covers.
constexpr int32_t short_gap_steps = 5;

// Element at + direction * m for m from 1 to `length` (at most 4) takes lane
// k of fill[m - 1]. The direction is known at compile time, so every address
// is a fixed offset from `at`.
template <int direction, bool overdub, class word>
QUILLO_ALWAYS_INLINE void put_short_gap(word *at, int length, const lanes::f32x4 *fill, int k)
{
    switch (length) {
    case 4: put<overdub>(at[4 * direction], lanes::lane(fill[3], k)); [[fallthrough]];
    case 3: put<overdub>(at[3 * direction], lanes::lane(fill[2], k)); [[fallthrough]];
    case 2: put<overdub>(at[2 * direction], lanes::lane(fill[1], k)); [[fallthrough]];
    case 1: put<overdub>(at[direction], lanes::lane(fill[0], k)); break;
    default: break;
    }
}

template <int direction, class head>
QUILLO_ALWAYS_INLINE void short_gap_group(head &h, const int32_t *index, lanes::i32x4 steps,
                                          const float *v)
{
    using namespace lanes;
    const f32x4 target = load(v);
    const f32x4 committed = shift_in(committed_average(h.sum, h.count), target);
    f32x4 fill[4];
    if constexpr (head::modes.interp) {
        const f32x4 step = (target - committed) / to_float(steps);
        for (int m = 0; m < 4; ++m)
            fill[m] = ramp_value(committed, splat(float(m + 1)), step);
    } else {
        for (int m = 0; m < 4; ++m)
            fill[m] = committed;
    }
    alignas(16) int32_t length[4];
    store(length, steps - splat(1));
    for (int k = 0; k < 4; ++k) {
        const int32_t from = h.pending;
        h.commit_and_move(index[k], v[k], lane(committed, k));
        put_short_gap<direction, head::modes.overdub>(h.vec + from, length[k], fill, k);
    }
}

// Groups of a fast head going in `direction`, for as long as each is one for
// short_gap_group, checked with only what that needs: a head that moves this
// way tends to go on doing so. Returns how many samples it took.
template <int direction, class head>
QUILLO_ALWAYS_INLINE int short_gap_run(head &h, sample_group g, const float *values,
                                       const float *positions, int j, int n)
{
    using namespace lanes;
    const i32x4 longest = splat(std::min(h.half, short_gap_steps));
    int taken = 0;
    for (;;) {
        const i32x4 d = moves(g.index, h.pending);
        const i32x4 steps = direction > 0 ? d : splat(0) - d;
        // Each index lies 1 to `longest` elements from the one before on the
        // side the head goes to, so it can leave the array only on that side.
        const i32x4 inside =
            direction > 0 ? less(g.index, splat(h.size)) : below(g.index, splat(h.size));
        const i32x4 steps_taken = below(steps - splat(1), longest);  // 1 to longest
        if (!all(steps_taken & inside))
            break;
        alignas(16) int32_t index[4];
        store(index, g.index);
        short_gap_group<direction>(h, index, steps, values + j + taken);
        taken += 4;
        if (j + taken + 4 > n)
            break;
        g = read_group(positions + j + taken);
    }
    return taken;
}

// Long jumps (random positions, say) do not try: one scalar look at the
// first sample's move first.
template <class head>
QUILLO_ALWAYS_INLINE int short_gap_groups(head &h, const sample_group &g, const float *values,
                                          const float *positions, int j, int n)
{
    if (h.pending < 0)
        return 0;
    const int32_t d0 = lanes::first_lane(g.index) - h.pending;
    if (d0 > 0 && d0 <= short_gap_steps)
        return short_gap_run<1>(h, g, values, positions, j, n);
    if (d0 < 0 && d0 >= -short_gap_steps)
        return short_gap_run<-1>(h, g, values, positions, j, n);
    return 0;
}

} // namespace quillo
#endif
