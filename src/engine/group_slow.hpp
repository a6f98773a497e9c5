// The group path for a slow head: each sample lands on the element of the
// sample before it or on a neighbour, inside the array, so no gap opens.
#pragma once

#include <cstdint>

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

template <class walk>
QUILLO_STEP void slow_group(walk &s, int same_lanes, const int32_t *index, const float *v)
{
    switch (same_lanes) {
    case 0: slow_group<0>(s, index, v); break;
    case 1: slow_group<1>(s, index, v); break;
    case 2: slow_group<2>(s, index, v); break;
    case 3: slow_group<3>(s, index, v); break;
    case 4: slow_group<4>(s, index, v); break;
    case 5: slow_group<5>(s, index, v); break;
    case 6: slow_group<6>(s, index, v); break;
    case 7: slow_group<7>(s, index, v); break;
    case 8: slow_group<8>(s, index, v); break;
    case 9: slow_group<9>(s, index, v); break;
    case 10: slow_group<10>(s, index, v); break;
    case 11: slow_group<11>(s, index, v); break;
    case 12: slow_group<12>(s, index, v); break;
    case 13: slow_group<13>(s, index, v); break;
    case 14: slow_group<14>(s, index, v); break;
    default: slow_group<15>(s, index, v); break;
    }
}

// Whether the group is one for slow_group, and which samples stay.
QUILLO_STEP bool slow_moves(const sample_group &g, int32_t pending, int32_t size, int &same_lanes)
{
    using namespace lanes;
    const i32x4 d = moves(g.index, pending);
    // Inside: 0 to size - 1; a neighbour: -1 to 1. Each one unsigned comparison.
    const i32x4 inside = below(g.index, splat(size));
    const i32x4 neighbour = below(d + splat(1), splat(3));
    same_lanes = mask_bits(equal(d, splat(0)));
    return all(inside & neighbour);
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
        slow_group(s, same_lanes, index, values + j + taken);
        taken += 4;
        if (j + taken + 4 > n)
            break;
        g = read_group(positions + j + taken);
    }
    return taken;
}

} // namespace quillo
#endif
