// The gap: which elements lie between the element just committed (p) and the
// new one (i), in which order they are filled, and with what.
#pragma once

#include <cstdint>

#include "rules.hpp"

namespace quillo {

// The gap in fill order, from the neighbour of p to the neighbour of i, in at
// most two runs of adjacent elements: the second run starts at the other end
// of the array. The fill goes up when `distance` is positive, down when
// negative. A jump of at most half the array goes straight; a longer one goes
// the other way round, across the end. At exactly half both ways are equally
// long for an even size, and the straight way is taken.
struct gap_plan {
    int32_t distance;      // signed number of one-element steps from p to i
    int32_t first_start;   // element next to p on the side the fill goes to
    int32_t first_length;
    int32_t second_start;  // 0 going up, size - 1 going down
    int32_t second_length;
};

QUILLO_ALWAYS_INLINE gap_plan plan_gap(int32_t p, int32_t i, int32_t size, int32_t half)
{
    const int32_t d = i - p;
    if (d > 0) {
        if (d <= half)
            return {d, p + 1, d - 1, 0, 0};                       // forward
        return {d - size, p - 1, p, size - 1, size - 1 - i};      // wrap backward
    }
    if (-d <= half)
        return {d, p - 1, -d - 1, 0, 0};                          // backward
    return {d + size, p + 1, size - 1 - p, 0, i};                 // wrap forward
}

// The ramp value k elements along the fill from the committed average: each
// value computed from its position, never carried from the one before, so
// rounding does not build up along a long gap. `step` is the rise over the
// positive distance, which gives the same values going down as stepping down
// by the signed slope (negation is exact, rounding to nearest symmetric).
// Also for four lanes at a time: the same single-precision product and sum.
template <class value>
QUILLO_ALWAYS_INLINE value ramp_value(value from, value k, value step)
{
    return from + k * step;
}

// The first element of a run of `length` filled from `start`, in memory order:
// going down, the last element of the run in fill order is its first in memory.
template <class word>
QUILLO_ALWAYS_INLINE word *run_in_memory(word *vec, int32_t start, int32_t length, bool upward)
{
    return vec + (upward ? start : start - length + 1);
}

template <bool overdub, class word, class sample>
inline void hold_run(word *vec, int32_t start, int32_t length, bool upward, sample held)
{
    word *run = run_in_memory(vec, start, length, upward);
    int32_t m = 0;
    // Unrolled by four: one store per iteration of a short loop writes at
    // about half the rate.
    for (; m + 4 <= length; m += 4) {
        put<overdub>(run[m], held);
        put<overdub>(run[m + 1], held);
        put<overdub>(run[m + 2], held);
        put<overdub>(run[m + 3], held);
    }
    for (; m < length; ++m)
        put<overdub>(run[m], held);
}

// A run of `length` elements filled from `start`; the element reached at step
// m of the run (m from 0) is ramp position first_k + m.
template <bool overdub, class word, class sample>
inline void ramp_run(word *vec, int32_t start, int32_t length, bool upward, sample from,
                     sample step, int32_t first_k)
{
    word *run = run_in_memory(vec, start, length, upward);
    const int32_t k_at_run = upward ? first_k : first_k + length - 1;
    const int32_t direction = upward ? 1 : -1;
    for (int32_t m = 0; m < length; ++m)
        put<overdub>(run[m], ramp_value(from, sample(k_at_run + direction * m), step));
}

// The ramp's runs as the plain walk writes them, one element at a time.
struct plain_ramp {
    static constexpr bool out_of_line = false;

    template <bool overdub, class word, class sample>
    static QUILLO_ALWAYS_INLINE void run(word *vec, int32_t start, int32_t length, bool upward,
                                sample from, sample step, int32_t first_k)
    {
        ramp_run<overdub>(vec, start, length, upward, from, step, first_k);
    }
};

// Fills the elements strictly between p and i, never p and never i.
// `committed` is what the commit just wrote (or added) at p; `target` is the
// first value that landed on i, which the ramp aims at. `ramp_runs` writes
// the runs of the ramp: plain_ramp, or one that leaves the same bits faster.
template <bool interp, bool overdub, class ramp_runs, class word, class sample>
inline void fill_gap_inline(word *vec, int32_t size, int32_t half, int32_t p, int32_t i,
                            sample committed, sample target)
{
    const gap_plan plan = plan_gap(p, i, size, half);
    const bool upward = plan.distance > 0;
    const int32_t steps = upward ? plan.distance : -plan.distance;
    if (steps < 2)
        return;
    if constexpr (interp) {
        // One step for both runs, so the second goes on along the first's line.
        const sample step = (target - committed) / sample(steps);
        ramp_runs::template run<overdub>(vec, plan.first_start, plan.first_length, upward,
                                         committed, step, 1);
        if (plan.second_length > 0)
            ramp_runs::template run<overdub>(vec, plan.second_start, plan.second_length, upward,
                                             committed, step, 1 + plan.first_length);
    } else {
        hold_run<overdub>(vec, plan.first_start, plan.first_length, upward, committed);
        hold_run<overdub>(vec, plan.second_start, plan.second_length, upward, committed);
    }
}

template <bool interp, bool overdub, class ramp_runs, class word, class sample>
QUILLO_NEVER_INLINE void fill_gap_out_of_line(word *vec, int32_t size, int32_t half, int32_t p,
                                              int32_t i, sample committed, sample target)
{
    fill_gap_inline<interp, overdub, ramp_runs>(vec, size, half, p, i, committed, target);
}

// A ramp whose runs are long code (`out_of_line`) is filled by a call, so
// that the loop it is called from keeps the head's working copies in
// registers; a held fill and the plain ramp are short and melt into it.
template <bool interp, bool overdub, class ramp_runs, class word, class sample>
QUILLO_ALWAYS_INLINE void fill_gap(word *vec, int32_t size, int32_t half, int32_t p, int32_t i,
                                   sample committed, sample target)
{
    if constexpr (interp && ramp_runs::out_of_line)
        fill_gap_out_of_line<interp, overdub, ramp_runs>(vec, size, half, p, i, committed, target);
    else
        fill_gap_inline<interp, overdub, ramp_runs>(vec, size, half, p, i, committed, target);
}

} // namespace quillo
