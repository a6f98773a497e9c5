// The paths tried in order on a block, each taking what it can (how many
// samples it took; 0: not mine). What none takes goes through the per-sample
// rules. Where lanes are built, single precision takes the group paths, four
// samples at a time; everything else the portable paths (group_portable.hpp).
#pragma once

#include <cstdint>
#include <limits>

#include "group_lanes.hpp"
#include "group_portable.hpp"
#include "group_runs.hpp"
#include "group_short_gap.hpp"
#include "group_slow.hpp"
#include "walk.hpp"

#if defined(QUILLO_HAS_LANES)
namespace quillo {

// Four samples through the rules, the indices of the lanes that hold one
// taken from the group, the others (pen-ups, -0.0, NaN, 2^31 and more,
// positions beyond the array) rounded and reduced one by one.
template <class head>
QUILLO_ALWAYS_INLINE int one_by_one(head &h, const sample_group &g, const float *values,
                                    const float *positions)
{
    using namespace lanes;
    alignas(16) int32_t index[4];
    store(index, g.index);
    const int direct = mask_bits(below(g.index, splat(h.size)));
    for (int k = 0; k < 4; ++k) {
        if (direct >> k & 1)
            h.template land<false>(index[k], values[k]);
        else
            h.template take<false>(positions[k], values[k]);
    }
    return 4;
}

// Groups of four while the count cannot saturate (it starts at most n below
// its limit), so the paths need not test it; the rest of the block, and all
// of it otherwise, through the plain walk.
template <class head>
QUILLO_ALWAYS_INLINE void write_groups(head &h, const float *values, const float *positions, int n)
{
    int j = 0;
    if (n > 0 && h.count <= std::numeric_limits<int32_t>::max() - n) {
        const block_limits limits(h.size, n);
        while (j + 4 <= n) {
            const sample_group g = read_group(positions + j);
            int taken = run_groups(h, g, values, positions, j, limits);
            if (!taken)
                taken = slow_groups(h, g, values, positions, j, n);
            if (!taken)
                taken = short_gap_groups(h, g, values, positions, j, n);
            if (!taken)
                taken = one_by_one(h, g, values + j, positions + j);
            j += taken;
        }
    }
    plain_walk(h, values, positions, j, n);
}

// The block path of write_block where there are lanes.
struct group_path {
    template <class head>
    static QUILLO_ALWAYS_INLINE void write(head &h, const float *values, const float *positions,
                                           int n)
    {
        write_groups(h, values, positions, n);
    }
};

} // namespace quillo
#endif

namespace quillo {

// From each sample on: the run, or else short moves, or else the sample
// through the rules. As for the groups, only while the count cannot saturate
// within the block (it starts at most n below its limit).
template <class head, class sample>
QUILLO_ALWAYS_INLINE void write_portable(head &h, const sample *values, const sample *positions, int n)
{
    int j = 0;
    if (n > 0 && h.count <= std::numeric_limits<int32_t>::max() - n) {
        while (j < n) {
            int taken = 0;
            if (h.pending >= 0) {
                taken = portable_run(h, values, positions, j, n);
                if (!taken)
                    taken = portable_short_moves(h, values, positions, j, n);
            }
            if (!taken) {
                h.template take<false>(positions[j], values[j]);
                taken = 1;
            }
            j += taken;
        }
    }
    plain_walk(h, values, positions, j, n);
}

struct portable_path {
    template <class head, class sample>
    static QUILLO_ALWAYS_INLINE void write(head &h, const sample *values, const sample *positions, int n)
    {
        write_portable(h, values, positions, n);
    }
};

} // namespace quillo
