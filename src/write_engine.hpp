// The write engine of quillo~: turns blocks of (value, position) samples into
// writes into a ring of elements. It knows nothing of the host: elements are
// any type with a float member `w_float` (the host's t_word), so the module,
// the tests, the benchmarks and the fuzzer all run this very code.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <limits>

namespace quillo {

// The element under the writing head is not written when samples land on it
// but when the head leaves it: until then it is pending and every sample that
// lands on it goes into one average, written once at the commit.
struct pending_stroke {
    int32_t index = -1;  // -1: nothing pending
    int32_t count = 0;   // samples accumulated, at least 1 while something is pending
    float sum = 0.0f;    // their values, summed in single precision
};

struct write_modes {
    bool interp = true;   // fill gaps with a ramp (true) or hold the committed average
    bool overdub = false; // add to the array (true) or replace what it holds
};

// Rounded positions that do not fit a 32-bit signed integer (2^31 or more,
// +infinity, NaN) all land here before the reduction into the array.
constexpr uint32_t out_of_range_position = 2147483648u;

// Half up, in double precision, so that 0.49999997 stays below 0.5.
// Called only for positions that are not pen-ups (not below zero).
inline uint32_t round_position(float position)
{
    const double shifted = double(position) + 0.5;
    // Decided in double before converting: converting NaN or an
    // out-of-range double to an integer is undefined.
    if (!(shifted < 2147483648.0))
        return out_of_range_position;
    return uint32_t(int32_t(shifted));
}

inline int32_t element_index(uint32_t rounded, int32_t size)
{
    const uint32_t ring = uint32_t(size);
    return int32_t(rounded < ring ? rounded : rounded % ring);
}

inline int32_t half_size(int32_t size)
{
    return int32_t(double(size) * 0.5);
}

inline float committed_average(float sum, int32_t count)
{
    return count == 1 ? sum : sum / float(count);
}

inline bool is_pen_up(float position)
{
    return position < 0.0f;
}

// Which elements lie between the committed element p and the new element i.
// A jump of at most half the array goes straight; a longer one goes the other
// way round, across the end. At exactly half both ways are equally long for
// an even size, and the straight way is taken.
enum class gap_case { forward_gap, backward_gap, wrap_forward, wrap_backward };

// The gap as a walk from the neighbour of p to the neighbour of i, in at most
// two runs of adjacent elements: the second run starts at the other end of the
// array. The walk goes up when `distance` is positive, down when negative.
struct gap_walk {
    gap_case kind;
    int32_t distance;      // signed number of one-element steps from p to i
    int32_t first_start;   // element next to p on the walk's side
    int32_t first_length;
    int32_t second_start;  // 0 going up, size - 1 going down
    int32_t second_length;
};

inline gap_walk plan_gap(int32_t p, int32_t i, int32_t size, int32_t half)
{
    const int32_t d = i - p;
    if (d > 0) {
        if (d <= half)
            return {gap_case::forward_gap, d, p + 1, d - 1, 0, 0};
        return {gap_case::wrap_backward, d - size, p - 1, p, size - 1, size - 1 - i};
    }
    if (-d <= half)
        return {gap_case::backward_gap, d, p - 1, -d - 1, 0, 0};
    return {gap_case::wrap_forward, d + size, p + 1, size - 1 - p, 0, i};
}

template <bool overdub, class word>
inline void put(word &element, float value)
{
    if constexpr (overdub)
        element.w_float += value;
    else
        element.w_float = value;
}

// A run of `length` elements walked from `start` in the walk's direction; the
// element reached at step m of the run (m from 0) is ramp position first_k + m.
// Each value is computed from its position (a + k * step), never carried from
// the previous one, so rounding does not build up along a long gap.
template <bool overdub, class word>
inline void ramp_run(word *vec, int32_t start, int32_t length, bool upward,
                     float from, float step, int32_t first_k)
{
    if (upward) {
        word *run = vec + start;
        for (int32_t m = 0; m < length; ++m)
            put<overdub>(run[m], from + float(first_k + m) * step);
    } else {
        // Stored in ascending memory order; the last element of the run in
        // memory is its first in walk order.
        word *run = vec + (start - length + 1);
        const int32_t last_k = first_k + length - 1;
        for (int32_t m = 0; m < length; ++m)
            put<overdub>(run[m], from + float(last_k - m) * step);
    }
}

template <bool overdub, class word>
inline void hold_run(word *vec, int32_t start, int32_t length, bool upward, float held)
{
    word *run = vec + (upward ? start : start - length + 1);
    for (int32_t m = 0; m < length; ++m)
        put<overdub>(run[m], held);
}

// Fills the elements strictly between p and i, never p and never i.
// `committed` is what the commit just wrote (or added) at p; `target` is the
// first value that landed on i, which the ramp aims at.
template <bool interp, bool overdub, class word>
inline void fill_gap(word *vec, int32_t size, int32_t half, int32_t p, int32_t i,
                     float committed, float target)
{
    const gap_walk walk = plan_gap(p, i, size, half);
    const bool upward = walk.distance > 0;
    const int32_t steps = upward ? walk.distance : -walk.distance;
    if (steps < 2)
        return;
    if constexpr (interp) {
        // One division per fill. Stepping by the positive slope over |distance|
        // gives the same values as stepping down by the signed one.
        const float step = (target - committed) / float(steps);
        ramp_run<overdub>(vec, walk.first_start, walk.first_length, upward, committed, step, 1);
        ramp_run<overdub>(vec, walk.second_start, walk.second_length, upward, committed, step,
                          1 + walk.first_length);
    } else {
        hold_run<overdub>(vec, walk.first_start, walk.first_length, upward, committed);
        hold_run<overdub>(vec, walk.second_start, walk.second_length, upward, committed);
    }
}

template <bool interp, bool overdub, class word>
inline void write_samples(word *vec, int32_t size, pending_stroke &stroke,
                          const float *values, const float *positions, int n)
{
    const int32_t half = half_size(size);
    int32_t p = stroke.index;
    int32_t count = stroke.count;
    float sum = stroke.sum;

    for (int j = 0; j < n; ++j) {
        const float position = positions[j];
        if (is_pen_up(position)) {
            if (p >= 0) {
                put<overdub>(vec[p], committed_average(sum, count));
                sum = 0.0f;
                p = -1;
            }
            continue;
        }
        const int32_t i = element_index(round_position(position), size);
        const float v = values[j];
        if (i == p) {
            if (count < std::numeric_limits<int32_t>::max())
                ++count;
            sum += v;
            continue;
        }
        if (p >= 0) {
            const float a = committed_average(sum, count);
            put<overdub>(vec[p], a);
            fill_gap<interp, overdub>(vec, size, half, p, i, a, v);
        }
        p = i;
        count = 1;
        sum = v;
    }

    stroke.index = p;
    stroke.count = count;
    stroke.sum = sum;
}

// One block. The modes hold for the whole block. A pending index that does not
// lie inside the array (left by a rebinding to a smaller one) is dropped
// unwritten, and the next position starts a fresh stroke; an array of no
// elements takes no writes at all.
template <class word>
inline void write_block(word *vec, int32_t size, write_modes modes, pending_stroke &stroke,
                        const float *values, const float *positions, int n)
{
    if (stroke.index >= size)
        stroke.index = -1;
    if (size <= 0)
        return;
    if (modes.interp) {
        if (modes.overdub)
            write_samples<true, true>(vec, size, stroke, values, positions, n);
        else
            write_samples<true, false>(vec, size, stroke, values, positions, n);
    } else {
        if (modes.overdub)
            write_samples<false, true>(vec, size, stroke, values, positions, n);
        else
            write_samples<false, false>(vec, size, stroke, values, positions, n);
    }
}

} // namespace quillo
