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
template <class walk>
QUILLO_STEP int one_by_one(walk &s, const sample_group &g, const float *values,
                           const float *positions)
{
    using namespace lanes;
    alignas(16) int32_t index[4];
    store(index, g.index);
    const int direct = mask_bits(below(g.index, splat(s.size)));
    for (int k = 0; k < 4; ++k) {
        if (direct >> k & 1)
            s.template land<false>(index[k], values[k]);
        else
            s.template step<false>(positions[k], values[k]);
    }
    return 4;
}

// Groups of four while the count cannot saturate (it starts at most n below
// its limit), so the paths need not test it; the rest of the block, and all
// of it otherwise, through the plain walk.
template <class walk>
QUILLO_STEP void write_groups(walk &s, const float *values, const float *positions, int n)
{
    int j = 0;
    if (n > 0 && s.count <= std::numeric_limits<int32_t>::max() - n) {
        const block_limits limits(s.size, n);
        while (j + 4 <= n) {
            const sample_group g = read_group(positions + j);
            int taken = run_groups(s, g, values, positions, j, limits);
            if (!taken)
                taken = slow_groups(s, g, values, positions, j, n);
            if (!taken)
                taken = short_gap_groups(s, g, values, positions, j, n);
            if (!taken)
                taken = one_by_one(s, g, values + j, positions + j);
            j += taken;
        }
    }
    walk_samples(s, values, positions, j, n);
}

struct group_walker {
    template <class walk>
    static QUILLO_STEP void write(walk &s, const float *values, const float *positions, int n)
    {
        write_groups(s, values, positions, n);
    }
};

} // namespace quillo
#endif

namespace quillo {

// From each sample on: the run, or else short moves, or else the sample
// through the rules. As for the groups, only while the count cannot saturate
// within the block (it starts at most n below its limit).
template <class walk, class sample>
QUILLO_STEP void write_portable(walk &s, const sample *values, const sample *positions, int n)
{
    int j = 0;
    if (n > 0 && s.count <= std::numeric_limits<int32_t>::max() - n) {
        while (j < n) {
            int taken = 0;
            if (s.pending >= 0) {
                taken = portable_run(s, values, positions, j, n);
                if (!taken)
                    taken = portable_short_moves(s, values, positions, j, n);
            }
            if (!taken) {
                s.template step<false>(positions[j], values[j]);
                taken = 1;
            }
            j += taken;
        }
    }
    walk_samples(s, values, positions, j, n);
}

struct portable_walker {
    template <class walk, class sample>
    static QUILLO_STEP void write(walk &s, const sample *values, const sample *positions, int n)
    {
        write_portable(s, values, positions, n);
    }
};

} // namespace quillo
