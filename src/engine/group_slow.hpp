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
template <int same, class head>
QUILLO_ALWAYS_INLINE void slow_group(head &h, const int32_t *index, const float *v)
{
    for (int k = 0; k < 4; ++k) {
        if (same >> k & 1)
            h.template stay<false>(v[k]);
        else
            h.commit_and_move(index[k], v[k]);
    }
}

template <class head>
QUILLO_ALWAYS_INLINE void slow_group(head &h, int same_lanes, const int32_t *index, const float *v)
{
    switch (same_lanes) {
    case 0: slow_group<0>(h, index, v); break;
    case 1: slow_group<1>(h, index, v); break;
    case 2: slow_group<2>(h, index, v); break;
    case 3: slow_group<3>(h, index, v); break;
    case 4: slow_group<4>(h, index, v); break;
    case 5: slow_group<5>(h, index, v); break;
    case 6: slow_group<6>(h, index, v); break;
    case 7: slow_group<7>(h, index, v); break;
    case 8: slow_group<8>(h, index, v); break;
    case 9: slow_group<9>(h, index, v); break;
    case 10: slow_group<10>(h, index, v); break;
    case 11: slow_group<11>(h, index, v); break;
    case 12: slow_group<12>(h, index, v); break;
    case 13: slow_group<13>(h, index, v); break;
    case 14: slow_group<14>(h, index, v); break;
    default: slow_group<15>(h, index, v); break;
    }
}

// Whether the group is one for slow_group, and which samples stay.
QUILLO_ALWAYS_INLINE bool slow_moves(const sample_group &g, int32_t pending, int32_t size,
                                     int &same_lanes)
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
template <class head>
QUILLO_ALWAYS_INLINE int slow_groups(head &h, const sample_group &first, const float *values,
                                     const float *positions, int j, int n)
{
    if (h.pending < 0)
        return 0;
    sample_group g = first;
    int taken = 0;
    int same_lanes;
    while (slow_moves(g, h.pending, h.size, same_lanes)) {
        alignas(16) int32_t index[4];
        lanes::store(index, g.index);
        slow_group(h, same_lanes, index, values + j + taken);
        taken += 4;
        if (j + taken + 4 > n)
            break;
        g = read_group(positions + j + taken);
    }
    return taken;
}

} // namespace quillo
#endif
