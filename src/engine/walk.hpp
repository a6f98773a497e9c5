// The writing head, and the plain walk: the rules applied by the head to one
// sample after another. The plain walk is the definition of what the engine
// writes; every other block path must leave exactly what it leaves, elements
// and pending stroke.
#pragma once

#include <cstdint>
#include <limits>

#include "gap.hpp"
#include "rules.hpp"

namespace quillo {

// The writing head over one block: the array, and the pending stroke as the
// rules move it, on working copies that live in registers for the length of
// the block. `pending` is -1 or an element of the array; `count` is at least 1
// while something is pending. The modes are fixed for the head's life, so the
// paths read them at compile time. `ramp_runs` writes the runs of a ramp
// (gap.hpp).
template <bool interp, bool overdub, class word, class sample, class ramp_runs = plain_ramp>
struct writing_head {
    static constexpr write_modes modes{interp, overdub};

    word *vec;
    int32_t size;
    int32_t half;
    int32_t pending;
    int32_t count;
    sample sum;

    // The head leaves the pending element for element i, whose first value is
    // v: the pending element gets its average, i becomes pending. The caller
    // fills the gap between them, if any, after the commit.
    QUILLO_ALWAYS_INLINE void commit_and_move(int32_t i, sample v)
    {
        commit_and_move(i, v, committed_average(sum, count));
    }

    // The same, with the pending average already at hand (a group path that
    // has it in a lane).
    QUILLO_ALWAYS_INLINE void commit_and_move(int32_t i, sample v, sample average)
    {
        put<overdub>(vec[pending], average);
        pending = i;
        count = 1;
        sum = v;
    }

    // One more sample on the pending element. `saturating`: the count may
    // reach its limit within this block and has to stop there.
    template <bool saturating>
    QUILLO_ALWAYS_INLINE void stay(sample v)
    {
        if (!saturating || count < std::numeric_limits<int32_t>::max())
            ++count;
        sum += v;
    }

    // The count goes back to 0 with the rest: a count left at its limit by a
    // long hold would keep the next blocks from the group paths, which take
    // only a block whose count cannot reach the limit.
    QUILLO_ALWAYS_INLINE void pen_up()
    {
        if (pending >= 0) {
            put<overdub>(vec[pending], committed_average(sum, count));
            sum = 0;
            count = 0;
            pending = -1;
        }
    }

    // Element i (inside the array) takes value v.
    template <bool saturating>
    QUILLO_ALWAYS_INLINE void land(int32_t i, sample v)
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

    // One sample through the rules: a pen-up, or a position rounded and
    // reduced into the array.
    template <bool saturating>
    QUILLO_ALWAYS_INLINE void take(sample position, sample v)
    {
        if (is_pen_up(position))
            pen_up();
        else
            land<saturating>(element_index(round_position(position), size), v);
    }
};

// The block in fixed modes, through the block path `path` (plain_path, or
// one that leaves the same bits faster). One function per mode, so the modes
// cost no test inside the block; the stroke is read into the head once and
// stored back once.
template <bool interp, bool overdub, class ramp_runs, class path, class word, class sample>
inline void write_in_modes(word *vec, int32_t size, pending_stroke<sample> &stroke,
                           const sample *values, const sample *positions, int n)
{
    writing_head<interp, overdub, word, sample, ramp_runs> h{
        vec, size, half_size(size), stroke.index, stroke.count, stroke.sum};
    path::write(h, values, positions, n);
    stroke.index = h.pending;
    stroke.count = h.count;
    stroke.sum = h.sum;
}

// A pending index that does not lie inside the array (left by a rebinding to
// a smaller one) is dropped unwritten and the next position starts a fresh
// stroke; an array of no elements takes no writes at all. The modes hold for
// the whole block.
template <class ramp_runs, class path, class word, class sample>
inline void write_block_with(word *vec, int32_t size, write_modes modes,
                             pending_stroke<sample> &stroke, const sample *values,
                             const sample *positions, int n)
{
    if (stroke.index >= size)
        stroke.index = -1;
    if (size <= 0)
        return;
    if (modes.interp) {
        if (modes.overdub)
            write_in_modes<true, true, ramp_runs, path>(vec, size, stroke, values, positions, n);
        else
            write_in_modes<true, false, ramp_runs, path>(vec, size, stroke, values, positions, n);
    } else {
        if (modes.overdub)
            write_in_modes<false, true, ramp_runs, path>(vec, size, stroke, values, positions, n);
        else
            write_in_modes<false, false, ramp_runs, path>(vec, size, stroke, values, positions, n);
    }
}

// The plain walk over samples j to n - 1: every sample through the rules, the
// count saturating where it must.
template <class head, class sample>
QUILLO_ALWAYS_INLINE void plain_walk(head &h, const sample *values, const sample *positions, int j,
                                     int n)
{
    for (; j < n; ++j)
        h.template take<true>(positions[j], values[j]);
}

// The block path of write_block_plain: the plain walk over the whole block.
struct plain_path {
    template <class head, class sample>
    static QUILLO_ALWAYS_INLINE void write(head &h, const sample *values, const sample *positions,
                                           int n)
    {
        plain_walk(h, values, positions, 0, n);
    }
};

template <class word, class sample>
inline void write_block_plain(word *vec, int32_t size, write_modes modes,
                              pending_stroke<sample> &stroke, const sample *values,
                              const sample *positions, int n)
{
    write_block_with<plain_ramp, plain_path>(vec, size, modes, stroke, values, positions, n);
}

} // namespace quillo
