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

// A fresh stroke (nothing pending) whose first four samples already run on:
// the first three are committed in turn, the fourth is left pending.
template <class walk>
QUILLO_STEP int fresh_run_group(walk &s, const sample_group &g, const float *v)
{
    using namespace lanes;
    const int32_t first = first_lane(g.index);
    if (first < 0 || first >= s.size - 3 || !all(equal(g.index, splat(first) + ints(0, 1, 2, 3))))
        return 0;
    s.pending = first;
    s.count = 1;
    s.sum = v[0];
    for (int k = 1; k < 4; ++k)
        s.commit_and_move(first + k, v[k]);
    return 4;
}

// The run goes on in groups of four while every position lies from e - 0.5
// up to (not including) e + 0.5 around its element e: two comparisons instead
// of a rounding, exact below 2^23. Two groups per round while it can. Returns
// how many samples from `taken` on it took.
template <class walk>
QUILLO_STEP int run_on_by_bounds(walk &s, const float *positions, const float *v, int taken,
                                 int end)
{
    using namespace lanes;
    const f32x4 first = to_float(splat(s.pending + 1) + ints(0, 1, 2, 3));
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
            s.commit_and_move(s.pending + 1, v[taken + m]);
        low = low_b + four;
        high = high_b + four;
        taken += 8;
    }
    while (taken < end) {
        if (!all(less_equal(low, load(positions + taken)) & less(load(positions + taken), high)))
            break;
        for (int m = 0; m < 4; ++m)
            s.commit_and_move(s.pending + 1, v[taken + m]);
        low = low + four;
        high = high + four;
        taken += 4;
    }
    return taken;
}

// The same from 2^23 on, where halves are no floats: each group rounded.
template <class walk>
QUILLO_STEP int run_on_by_rounding(walk &s, const float *positions, const float *v, int taken,
                                   int end)
{
    using namespace lanes;
    for (; taken < end; taken += 4) {
        const i32x4 expected = splat(s.pending + 1) + ints(0, 1, 2, 3);
        if (!all(equal(read_group(positions + taken).index, expected)))
            break;
        for (int m = 0; m < 4; ++m)
            s.commit_and_move(s.pending + 1, v[taken + m]);
    }
    return taken;
}

// Each sample lands on the element after the one before: the pending element
// and then every sample but the last is committed in turn, with no gap. A run
// that ends inside the group (a pen-up, say) goes as a run for its first
// lanes and through the per-sample rules for the others.
template <class walk>
QUILLO_STEP int run_group(walk &s, const sample_group &g, const float *values,
                          const float *positions, int j, const block_limits &limits)
{
    using namespace lanes;
    if (uint32_t(s.pending) >= limits.run_limit)
        return 0;
    const int hits = mask_bits(equal(g.index, splat(s.pending + 1) + ints(0, 1, 2, 3)));
    if (!(hits & 1))
        return 0;
    const float *v = values + j;
    if (hits != 0xF) {
        const int on = hits == 0x7 ? 3 : hits & 2 ? 2 : 1;
        for (int k = 0; k < on; ++k)
            s.commit_and_move(s.pending + 1, v[k]);
        for (int k = on; k < 4; ++k)
            s.template step<false>(positions[j + k], v[k]);
        return 4;
    }
    // Groups that stay inside the array, within the block.
    const int end = 4 * std::min((limits.n - j) >> 2,
                                 int((limits.run_limit - uint32_t(s.pending) + 3) >> 2));
    const bool exact_bounds = s.pending < limits.exact_bounds_limit;
    for (int k = 0; k < 4; ++k)
        s.commit_and_move(s.pending + 1, v[k]);
    return exact_bounds ? run_on_by_bounds(s, positions + j, v, 4, end)
                        : run_on_by_rounding(s, positions + j, v, 4, end);
}

} // namespace quillo
#endif
