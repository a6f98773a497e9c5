// The group path for a slow head: each sample lands on the element of the
// sample before it or on a neighbour, inside the array, so no gap opens.
#pragma once

#include <cstdint>
#include <utility>

#include "group_lanes.hpp"

#if defined(QUILLO_HAS_LANES)
namespace quillo {

// Bit k of `same` set: sample k stays on the element before it; clear: it
// moves to a neighbour. Unrolled for each pattern, so the counts are known at
// compile time after the first commit.
template <int same, class walk>
QUILLO_STEP void slow_group(walk &s, const int32_t *index, const float *v)
{
    for (int k = 0; k < 4; ++k) {
        if (same >> k & 1)
            s.template stay<false>(v[k]);
        else
            s.commit_and_move(index[k], v[k]);
    }
}

template <class walk, int... same>
QUILLO_STEP void slow_group(walk &s, int same_lanes, const int32_t *index, const float *v,
                            std::integer_sequence<int, same...>)
{
    ((same == same_lanes ? slow_group<same>(s, index, v) : void()), ...);
}

// Whether the group is one for slow_group, and which samples stay.
QUILLO_STEP bool slow_moves(const sample_group &g, int32_t pending, int32_t size, int &same_lanes)
{
    using namespace lanes;
    const i32x4 d = moves(g.index, pending);
    const i32x4 inside = greater(g.index, splat(-1)) & less(g.index, splat(size));
    const i32x4 near = greater(d, splat(-2)) & less(d, splat(2));
    same_lanes = mask_bits(equal(d, splat(0)));
    return all(inside & near);
}

// Groups of a slow head, for as long as each is one: a slow head tends to
// stay slow. Returns how many samples it took.
template <class walk>
QUILLO_STEP int slow_groups(walk &s, const sample_group &first, const float *values,
                            const float *positions, int j, int n)
{
    if (s.pending < 0)
        return 0;
    sample_group g = first;
    int taken = 0;
    int same_lanes;
    while (slow_moves(g, s.pending, s.size, same_lanes)) {
        alignas(16) int32_t index[4];
        lanes::store(index, g.index);
        slow_group(s, same_lanes, index, values + j + taken, std::make_integer_sequence<int, 16>());
        taken += 4;
        if (j + taken + 4 > n)
            break;
        g = read_group(positions + j + taken);
    }
    return taken;
}

} // namespace quillo
#endif
