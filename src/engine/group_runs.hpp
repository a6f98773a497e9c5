// Group paths for a head that moves one element per sample (recording): each
// sample commits the one before and nothing is filled.
#pragma once

#include <algorithm>
#include <cstdint>

#include "group_lanes.hpp"

#if defined(QUILLO_HAS_LANES)
namespace quillo {

// What the group paths of one block know before the first group.
struct block_limits {
    int n;
    // With the pending element below this, the next four lie inside the array.
    uint32_t run_limit;
    // A run checked from the pending element on goes at most n elements
    // further within the block; below this every element it meets is below
    // 2^23, where the half-way points around it are exact floats.
    int32_t exact_bounds_limit;

    block_limits(int32_t size, int n)
        : n(n), run_limit(uint32_t(size > 4 ? size - 4 : 0)),
          exact_bounds_limit((1 << 23) - (n & ~3) - 8)
    {
    }
};

// The run goes on in groups of four while every position lies from e - 0.5
// up to (not including) e + 0.5 around its element e: two comparisons instead
// of a rounding, exact below 2^23. Two groups per round while it can. Returns
// how many samples from `taken` on it took.
template <class head>
QUILLO_ALWAYS_INLINE int run_on_by_bounds(head &h, const float *positions, const float *v,
                                          int taken, int end)
{
    using namespace lanes;
    const f32x4 first = to_float(splat(h.pending + 1) + ints(0, 1, 2, 3));
    f32x4 low = first - splat(0.5f);
    f32x4 high = first + splat(0.5f);
    const f32x4 four = splat(4.0f);
    while (taken + 8 <= end) {
        const f32x4 a = load(positions + taken);
        const f32x4 b = load(positions + taken + 4);
        const f32x4 low_b = low + four;
        const f32x4 high_b = high + four;
        if (!all(less_equal(low, a) & less(a, high) & less_equal(low_b, b) & less(b, high_b)))
            break;
        for (int m = 0; m < 8; ++m)
            h.commit_and_move(h.pending + 1, v[taken + m]);
        low = low_b + four;
        high = high_b + four;
        taken += 8;
    }
    while (taken < end) {
        if (!all(less_equal(low, load(positions + taken)) & less(load(positions + taken), high)))
            break;
        for (int m = 0; m < 4; ++m)
            h.commit_and_move(h.pending + 1, v[taken + m]);
        low = low + four;
        high = high + four;
        taken += 4;
    }
    return taken;
}

// The same from 2^23 on, where halves are no floats: each group rounded.
template <class head>
QUILLO_ALWAYS_INLINE int run_on_by_rounding(head &h, const float *positions, const float *v,
                                            int taken, int end)
{
    using namespace lanes;
    for (; taken < end; taken += 4) {
        const i32x4 expected = splat(h.pending + 1) + ints(0, 1, 2, 3);
        if (!all(equal(read_group(positions + taken).index, expected)))
            break;
        for (int m = 0; m < 4; ++m)
            h.commit_and_move(h.pending + 1, v[taken + m]);
    }
    return taken;
}

// After a group of the run at j, whose four samples are committed up to the
// pending element, the run goes on with the groups that stay inside the array,
// within the block. `before` is the element before the group's first (-1 for
// a fresh stroke). Returns how many samples from j on it took.
template <class head>
QUILLO_ALWAYS_INLINE int run_on(head &h, const float *values, const float *positions, int j,
                                int32_t before, const block_limits &limits)
{
    const int end = 4 * std::min((limits.n - j) >> 2,
                                 int((limits.run_limit + 3 - uint32_t(before)) >> 2));
    return before < limits.exact_bounds_limit
               ? run_on_by_bounds(h, positions + j, values + j, 4, end)
               : run_on_by_rounding(h, positions + j, values + j, 4, end);
}

// A fresh stroke (nothing pending) whose first four samples already run on:
// the first three are committed in turn, the fourth is left pending.
template <class head>
QUILLO_ALWAYS_INLINE bool fresh_run_group(head &h, const sample_group &g, const float *v)
{
    using namespace lanes;
    const int32_t first = first_lane(g.index);
    if (first < 0 || first >= h.size - 3 || !all(equal(g.index, splat(first) + ints(0, 1, 2, 3))))
        return false;
    h.pending = first;
    h.count = 1;
    h.sum = v[0];
    for (int k = 1; k < 4; ++k)
        h.commit_and_move(first + k, v[k]);
    return true;
}

// A run that ends inside the group (a pen-up, say): its first `hits` lanes
// (bit k: lane k lands on the element after the one before) go as a run, the
// others through the per-sample rules.
template <class head>
QUILLO_ALWAYS_INLINE void run_ends_in_group(head &h, int hits, const float *positions,
                                            const float *v)
{
    const int on = hits == 0x7 ? 3 : hits & 2 ? 2 : 1;
    for (int k = 0; k < on; ++k)
        h.commit_and_move(h.pending + 1, v[k]);
    for (int k = on; k < 4; ++k)
        h.template take<false>(positions[k], v[k]);
}

// Each sample lands on the element after the one before, from the pending
// element on or from the first sample of a fresh stroke: each sample but the
// last is committed in turn, with no gap. A group that runs whole goes on
// into the groups after it. Returns how many samples from j on it took.
template <class head>
QUILLO_ALWAYS_INLINE int run_groups(head &h, const sample_group &g, const float *values,
                                    const float *positions, int j, const block_limits &limits)
{
    using namespace lanes;
    const float *v = values + j;
    const int32_t before = h.pending < 0 ? first_lane(g.index) - 1 : h.pending;
    if (h.pending < 0) {
        if (!fresh_run_group(h, g, v))
            return 0;
    } else {
        if (uint32_t(before) >= limits.run_limit)
            return 0;
        const int hits = mask_bits(equal(g.index, splat(before + 1) + ints(0, 1, 2, 3)));
        if (!(hits & 1))
            return 0;
        if (hits != 0xF) {
            run_ends_in_group(h, hits, positions + j, v);
            return 4;
        }
        for (int k = 0; k < 4; ++k)
            h.commit_and_move(h.pending + 1, v[k]);
    }
    return run_on(h, values, positions, j, before, limits);
}

} // namespace quillo
#endif
