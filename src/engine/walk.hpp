// The plain per-sample walk: the rules applied to one sample after another.
// It is the definition of what the engine writes; every fast path must leave
// exactly what it leaves, elements and pending stroke.
#pragma once

#include <cstdint>
#include <limits>
#include <type_traits>

#include "gap.hpp"
#include "rules.hpp"

namespace quillo {

// The pending stroke as the rules move it, on working copies that live in
// registers for the length of a block. `pending` is -1 or an element of the
// array; `count` is at least 1 while something is pending. `ramp_runs`
// writes the runs of a ramp (gap.hpp).
template <bool interp, bool overdub, class word, class sample, class ramp_runs = plain_ramp>
struct stroke_walk {
    static constexpr bool ramps = interp;  // the fill: a ramp, or the committed average held
    static constexpr bool adds = overdub;  // writes add to the array instead of replacing

    word *vec;
    int32_t size;
    int32_t half;
    int32_t pending;
    int32_t count;
    sample sum;

    // The head leaves the pending element for element i, whose first value is
    // v: the pending element gets its average, i becomes pending. The caller
    // fills the gap between them, if any, after the commit.
    QUILLO_STEP void commit_and_move(int32_t i, sample v)
    {
        put<overdub>(vec[pending], committed_average(sum, count));
        pending = i;
        count = 1;
        sum = v;
    }

    // One more sample on the pending element. `saturating`: the count may
    // reach its limit within this block and has to stop there.
    template <bool saturating>
    QUILLO_STEP void stay(sample v)
    {
        if (!saturating || count < std::numeric_limits<int32_t>::max())
            ++count;
        sum += v;
    }

    QUILLO_STEP void pen_up()
    {
        if (pending >= 0) {
            put<overdub>(vec[pending], committed_average(sum, count));
            sum = 0;
            pending = -1;
        }
    }

    // Element i (inside the array) takes value v.
    template <bool saturating>
    QUILLO_STEP void land(int32_t i, sample v)
    {
        if (i == pending) {
            stay<saturating>(v);
        } else if (pending < 0) {
            pending = i;  // a fresh stroke: nothing joins it to what came before
            count = 1;
            sum = v;
        } else {
            const int32_t from = pending;
            const sample committed = committed_average(sum, count);
            commit_and_move(i, v);
            fill_gap<interp, overdub, ramp_runs>(vec, size, half, from, i, committed, v);
        }
    }

    template <bool saturating>
    QUILLO_STEP void step(sample position, sample v)
    {
        if (is_pen_up(position))
            pen_up();
        else
            land<saturating>(element_index(round_position(position), size), v);
    }
};

// Runs `body` with a stroke_walk for the block's modes, fixed for the whole
// block, and stores the stroke back. A pending index that does not lie inside
// the array (left by a rebinding to a smaller one) is dropped unwritten and
// the next position starts a fresh stroke; an array of no elements takes no
// writes at all.
template <class ramp_runs, class word, class sample, class walker>
inline void walk_block(word *vec, int32_t size, write_modes modes, pending_stroke<sample> &stroke,
                       walker &&body)
{
    if (stroke.index >= size)
        stroke.index = -1;
    if (size <= 0)
        return;
    const auto walk = [&](auto interp, auto overdub) {
        stroke_walk<decltype(interp)::value, decltype(overdub)::value, word, sample, ramp_runs> s{
            vec, size, half_size(size), stroke.index, stroke.count, stroke.sum};
        body(s);
        stroke.index = s.pending;
        stroke.count = s.count;
        stroke.sum = s.sum;
    };
    using on = std::true_type;
    using off = std::false_type;
    if (modes.interp)
        modes.overdub ? walk(on(), on()) : walk(on(), off());
    else
        modes.overdub ? walk(off(), on()) : walk(off(), off());
}

// The plain walk over samples j to n - 1.
template <class walk, class sample>
QUILLO_STEP void walk_samples(walk &s, const sample *values, const sample *positions, int j, int n)
{
    for (; j < n; ++j)
        s.template step<true>(positions[j], values[j]);
}

template <class word, class sample>
inline void write_block_plain(word *vec, int32_t size, write_modes modes,
                              pending_stroke<sample> &stroke, const sample *values,
                              const sample *positions, int n)
{
    walk_block<plain_ramp>(vec, size, modes, stroke, [&](auto &s) QUILLO_LAMBDA_STEP { walk_samples(s, values, positions, 0, n); });
}

} // namespace quillo
