// The write engine of quillo~: turns blocks of (value, position) samples into
// writes into a ring of elements. It knows nothing of the host: elements are
// any type with a member `w_float` of the host's sample type (the host's
// t_word; float, or double in double-precision Pd), so the module, the tests,
// the benchmarks and the fuzzer all run this very code. Positions, sums,
// averages and ramps are in that sample type.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// For the small steps of the per-sample loop, which must melt into it for the
// working copies of the stroke to stay in registers.
#if defined(__GNUC__)
#define QUILLO_STEP inline __attribute__((always_inline))
#else
#define QUILLO_STEP inline
#endif

namespace quillo {

// The element under the writing head is not written when samples land on it
// but when the head leaves it: until then it is pending and every sample that
// lands on it goes into one average, written once at the commit.
template <class sample>
struct pending_stroke {
    int32_t index = -1;  // -1: nothing pending
    int32_t count = 0;   // samples accumulated, at least 1 while something is pending
    sample sum = 0;      // their values, summed in the sample type
};

struct write_modes {
    bool interp = true;   // fill gaps with a ramp (true) or hold the committed average
    bool overdub = false; // add to the array (true) or replace what it holds
};

// Rounded positions that do not fit a 32-bit signed integer (2^31 or more,
// +infinity, NaN) all land here before the reduction into the array.
constexpr uint32_t out_of_range_position = 2147483648u;

// Half up, decided exactly: the whole part, plus one where the fraction is a
// half or more. Both are exact in the sample type (the whole part of a float
// is a float), whereas position + 0.5 is not: in double, the largest double
// below 0.5 plus 0.5 rounds to 1. Called only for positions that are not
// pen-ups, so the position is -0, NaN or not below zero.
template <class sample>
inline uint32_t round_position(sample position)
{
    // Decided before converting: converting NaN or an out-of-range number to
    // an integer is undefined. From 2^31 - 0.5 on the rounding gives 2^31 too.
    if (!(position < sample(2147483648.0)))
        return out_of_range_position;
    const int32_t whole = int32_t(position);
    const sample fraction = position - sample(whole);
    return uint32_t(whole) + (fraction >= sample(0.5) ? 1u : 0u);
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

template <class sample>
inline sample committed_average(sample sum, int32_t count)
{
    return count == 1 ? sum : sum / sample(count);
}

// Bits of a sample as an unsigned integer of its width.
template <class sample>
using sample_bits = std::conditional_t<sizeof(sample) == 4, uint32_t, uint64_t>;

template <class sample>
inline sample_bits<sample> bits_of(sample x)
{
    sample_bits<sample> bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

// Below zero: the sign set, not zero, not NaN. Decided from the bits, not by
// comparing with zero, so a negative subnormal lifts the pen whether or not
// the host flushes denormals (Pd does; a host that embeds Pd may not).
// -0.0 and NaN of either sign are no pen-ups. The bits of the pen-ups run from
// just past -0.0 up to -infinity, one unsigned range.
template <class sample>
inline bool is_pen_up(sample position)
{
    using bits = sample_bits<sample>;
    constexpr bits sign = bits(1) << (8 * sizeof(sample) - 1);
    constexpr bits infinity = sizeof(sample) == 4 ? bits(0x7f800000u) : bits(0x7ff0000000000000u);
    return bits(bits_of(position) - (sign + 1)) < infinity;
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

template <bool overdub, class word, class sample>
inline void put(word &element, sample value)
{
    if constexpr (overdub)
        element.w_float += value;
    else
        element.w_float = value;
}

#if defined(__SSE2__)
// Lane m of `values` into run[m], for m below `count` (at most 4). Each
// element is written through its w_float alone: a t_word is wider than its
// float, and the rest of it is not ours to write.
template <bool overdub, class word>
inline void put_lanes(word *run, __m128 values, int count)
{
    put<overdub>(run[0], _mm_cvtss_f32(values));
    if (count > 1)
        put<overdub>(run[1], _mm_cvtss_f32(_mm_shuffle_ps(values, values, 1)));
    if (count > 2)
        put<overdub>(run[2], _mm_cvtss_f32(_mm_movehl_ps(values, values)));
    if (count > 3)
        put<overdub>(run[3], _mm_cvtss_f32(_mm_shuffle_ps(values, values, 3)));
}

// Whether four elements' floats can be read with two 16-byte loads: a word of
// 8 bytes with its float first (the host's t_word on 64-bit machines).
template <class word>
constexpr bool pairs_readable = sizeof(word) == 8 && offsetof(word, w_float) == 0;

// The floats of run[0] to run[3], for the adding fills: read two elements at a
// time and picked out of the pairs, two loads and a shuffle instead of four
// loads. Reading the other half of a word is harmless; only writing it is not.
template <class word>
inline __m128 get_lanes(const word *run)
{
    const __m128 low = _mm_loadu_ps(reinterpret_cast<const float *>(run));
    const __m128 high = _mm_loadu_ps(reinterpret_cast<const float *>(run + 2));
    return _mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0));
}
#endif

// A run of `length` elements walked from `start` in the walk's direction; the
// element reached at step m of the run (m from 0) is ramp position first_k + m.
// Each value is computed from its position (a + k * step), never carried from
// the previous one, so rounding does not build up along a long gap.
template <bool overdub, class word, class sample>
inline void ramp_run(word *vec, int32_t start, int32_t length, bool upward,
                     sample from, sample step, int32_t first_k)
{
    // Stored in ascending memory order: going down, the last element of the
    // run in memory is its first in walk order.
    word *run = vec + (upward ? start : start - length + 1);
    const int32_t k_at_run = upward ? first_k : first_k + length - 1;
#if defined(__SSE2__)
    if constexpr (std::is_same_v<sample, float>) {
    // Four ramp positions at a time, converted and scaled together; the same
    // single-precision operations as one at a time, so the same values.
    const __m128i lane = upward ? _mm_setr_epi32(0, 1, 2, 3) : _mm_setr_epi32(0, -1, -2, -3);
    const __m128i stride = _mm_set1_epi32(upward ? 4 : -4);
    const __m128 from4 = _mm_set1_ps(from);
    const __m128 step4 = _mm_set1_ps(step);
    __m128i k = _mm_add_epi32(_mm_set1_epi32(k_at_run), lane);
    int32_t m = 0;
    for (; m + 4 <= length; m += 4) {
        const __m128 ramp = _mm_add_ps(from4, _mm_mul_ps(_mm_cvtepi32_ps(k), step4));
        if constexpr (overdub && pairs_readable<word>)
            put_lanes<false>(run + m, _mm_add_ps(get_lanes(run + m), ramp), 4);
        else
            put_lanes<overdub>(run + m, ramp, 4);
        k = _mm_add_epi32(k, stride);
    }
    if (m < length)
        put_lanes<overdub>(run + m, _mm_add_ps(from4, _mm_mul_ps(_mm_cvtepi32_ps(k), step4)),
                           length - m);
    return;
    }
#endif
    const int32_t direction = upward ? 1 : -1;
    for (int32_t m = 0; m < length; ++m)
        put<overdub>(run[m], from + sample(k_at_run + direction * m) * step);
}

template <bool overdub, class word, class sample>
inline void hold_run(word *vec, int32_t start, int32_t length, bool upward, sample held)
{
    word *run = vec + (upward ? start : start - length + 1);
    int32_t m = 0;
    for (; m + 4 <= length; m += 4) {
        put<overdub>(run[m], held);
        put<overdub>(run[m + 1], held);
        put<overdub>(run[m + 2], held);
        put<overdub>(run[m + 3], held);
    }
    for (; m < length; ++m)
        put<overdub>(run[m], held);
}

// Fills the elements strictly between p and i, never p and never i.
// `committed` is what the commit just wrote (or added) at p; `target` is the
// first value that landed on i, which the ramp aims at.
template <bool interp, bool overdub, class word, class sample>
inline void fill_gap(word *vec, int32_t size, int32_t half, int32_t p, int32_t i,
                     sample committed, sample target)
{
    const gap_walk walk = plan_gap(p, i, size, half);
    const bool upward = walk.distance > 0;
    const int32_t steps = upward ? walk.distance : -walk.distance;
    if (steps < 2)
        return;
    if constexpr (interp) {
        // One division per fill. Stepping by the positive slope over |distance|
        // gives the same values as stepping down by the signed one.
        const sample step = (target - committed) / sample(steps);
        ramp_run<overdub>(vec, walk.first_start, walk.first_length, upward, committed, step, 1);
        if (walk.second_length > 0)
            ramp_run<overdub>(vec, walk.second_start, walk.second_length, upward, committed,
                              step, 1 + walk.first_length);
    } else {
        hold_run<overdub>(vec, walk.first_start, walk.first_length, upward, committed);
        hold_run<overdub>(vec, walk.second_start, walk.second_length, upward, committed);
    }
}

// The pending stroke as the per-sample rules move it, on working copies that
// live in registers for the length of a block.
template <bool interp, bool overdub, class word, class sample>
struct stroke_walk {
    word *vec;
    int32_t size;
    int32_t half;
    int32_t p;
    int32_t count;
    sample sum;

    QUILLO_STEP void pen_up()
    {
        if (p >= 0) {
            put<overdub>(vec[p], committed_average(sum, count));
            sum = 0;
            p = -1;
        }
    }

    // Element i (inside the array) takes value v. `saturating`: the count may
    // reach its limit within this block and has to stop there.
    template <bool saturating>
    QUILLO_STEP void land(int32_t i, sample v)
    {
        if (i == p) {
            if (!saturating || count < std::numeric_limits<int32_t>::max())
                ++count;
            sum += v;
            return;
        }
        if (p >= 0) {
            const sample a = committed_average(sum, count);
            put<overdub>(vec[p], a);
            fill_gap<interp, overdub>(vec, size, half, p, i, a, v);
        }
        p = i;
        count = 1;
        sum = v;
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

#if defined(__SSE2__)
// round_position for four samples at once, for the lanes that hold a position
// from 0 up to (not including) 2^31: the whole part plus one where the
// fraction is a half or more, both exact in single precision. A lane holding a
// pen-up gives 0 or less, and one holding 2^31 or more, infinity or NaN gives
// a negative number, so no such lane passes for an element index.
QUILLO_STEP __m128i round_positions(__m128 x)
{
    const __m128i whole = _mm_cvttps_epi32(x);  // 0x80000000 where x does not fit
    const __m128 fraction = _mm_sub_ps(x, _mm_cvtepi32_ps(whole));
    const __m128i up = _mm_castps_si128(_mm_cmpge_ps(fraction, _mm_set1_ps(0.5f)));
    return _mm_sub_epi32(whole, up);
}

// All bits set in the lanes that hold a pen-up, as is_pen_up decides: the
// bits, read as signed, run from just past -0.0 (the lowest int32) up to
// -infinity.
QUILLO_STEP __m128i pen_up_lanes(__m128 x)
{
    const __m128i bits = _mm_castps_si128(x);
    return _mm_and_si128(_mm_cmpgt_epi32(bits, _mm_set1_epi32(std::numeric_limits<int32_t>::min())),
                         _mm_cmplt_epi32(bits, _mm_set1_epi32(int32_t(0xff800001u))));
}

// Lane k (0 to 3) of x.
QUILLO_STEP float lane(__m128 x, int k)
{
    switch (k) {
    case 0: return _mm_cvtss_f32(x);
    case 1: return _mm_cvtss_f32(_mm_shuffle_ps(x, x, 1));
    case 2: return _mm_cvtss_f32(_mm_movehl_ps(x, x));
    default: return _mm_cvtss_f32(_mm_shuffle_ps(x, x, 3));
    }
}

// Four values into four elements in a row, each through its w_float.
template <bool overdub, class word>
QUILLO_STEP void copy_on(word *at, const float *v)
{
    put<overdub>(at[0], v[0]);
    put<overdub>(at[1], v[1]);
    put<overdub>(at[2], v[2]);
    put<overdub>(at[3], v[3]);
}

// Four samples of a slow head: each lands on the element of the sample before
// it (bit k of `same` set for sample k) or on a neighbour of it inside the
// array, so no gap opens. Unrolled for each pattern, the counts are known at
// compile time after the first commit.
template <int same, bool interp, bool overdub, class word>
QUILLO_STEP void slow_quad(stroke_walk<interp, overdub, word, float> &s, const int32_t *index,
                           const float *v)
{
    for (int k = 0; k < 4; ++k) {
        if (same >> k & 1) {
            ++s.count;
            s.sum += v[k];
        } else {
            put<overdub>(s.vec[s.p], committed_average(s.sum, s.count));
            s.p = index[k];
            s.count = 1;
            s.sum = v[k];
        }
    }
}

template <bool interp, bool overdub, class word>
QUILLO_STEP void slow_quad(stroke_walk<interp, overdub, word, float> &s, int same, const int32_t *index,
                           const float *v)
{
    switch (same) {
    case 0: slow_quad<0>(s, index, v); break;
    case 1: slow_quad<1>(s, index, v); break;
    case 2: slow_quad<2>(s, index, v); break;
    case 3: slow_quad<3>(s, index, v); break;
    case 4: slow_quad<4>(s, index, v); break;
    case 5: slow_quad<5>(s, index, v); break;
    case 6: slow_quad<6>(s, index, v); break;
    case 7: slow_quad<7>(s, index, v); break;
    case 8: slow_quad<8>(s, index, v); break;
    case 9: slow_quad<9>(s, index, v); break;
    case 10: slow_quad<10>(s, index, v); break;
    case 11: slow_quad<11>(s, index, v); break;
    case 12: slow_quad<12>(s, index, v); break;
    case 13: slow_quad<13>(s, index, v); break;
    case 14: slow_quad<14>(s, index, v); break;
    default: slow_quad<15>(s, index, v); break;
    }
}

// Groups of four samples of a slow head, after one taken by slow_quad, for as
// long as each of them is one for it: checked with only what that needs, as
// a slow head tends to stay slow. Returns the sample after the last group
// taken.
template <bool interp, bool overdub, class word>
QUILLO_STEP int slow_quads(stroke_walk<interp, overdub, word, float> &s, const float *values,
                           const float *positions, int j, int n)
{
    const __m128i size4 = _mm_set1_epi32(s.size);
    const __m128i zero = _mm_setzero_si128();
    const __m128i two = _mm_set1_epi32(2);
    const __m128i minus_one = _mm_set1_epi32(-1);
    const __m128i minus_two = _mm_set1_epi32(-2);
    for (; j + 4 <= n; j += 4) {
        const __m128 x = _mm_loadu_ps(positions + j);
        // Pen-ups become -1, which is not inside the array.
        const __m128i index4 =
            _mm_or_si128(round_positions(x), pen_up_lanes(x));
        const __m128i inside =
            _mm_and_si128(_mm_cmpgt_epi32(index4, minus_one), _mm_cmplt_epi32(index4, size4));
        const __m128i before = _mm_or_si128(_mm_slli_si128(index4, 4), _mm_cvtsi32_si128(s.p));
        const __m128i d = _mm_sub_epi32(index4, before);
        const __m128i near = _mm_and_si128(_mm_cmpgt_epi32(d, minus_two), _mm_cmplt_epi32(d, two));
        if (_mm_movemask_ps(_mm_castsi128_ps(_mm_and_si128(inside, near))) != 0xF)
            break;
        alignas(16) int32_t index[4];
        _mm_store_si128(reinterpret_cast<__m128i *>(index), index4);
        slow_quad(s, _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(d, zero))), index,
                  values + j);
    }
    return j;
}

// The longest move a short-gap group takes: a gap of at most four elements,
// which one group of four ramp values covers.
constexpr int32_t short_gap_steps = 5;

// Element at + direction * m for m from 1 to `length` (at most 4) takes
// lane k of fill[m - 1]; each written through its w_float. The direction is
// known at compile time, so every address is a fixed offset from `at`.
template <int direction, bool overdub, class word>
QUILLO_STEP void put_gap(word *at, int length, const __m128 *fill, int k)
{
    switch (length) {
    case 4: put<overdub>(at[4 * direction], lane(fill[3], k)); [[fallthrough]];
    case 3: put<overdub>(at[3 * direction], lane(fill[2], k)); [[fallthrough]];
    case 2: put<overdub>(at[2 * direction], lane(fill[1], k)); [[fallthrough]];
    case 1: put<overdub>(at[direction], lane(fill[0], k)); break;
    default: break;
    }
}

// Four samples of a fast head: each moves off the element of the sample
// before it (the pending one for the first) by 1 to short_gap_steps elements
// the straight way, all in one direction, inside the array. Every sample
// commits and fills a short gap, and what the per-sample rules compute one
// sample at a time is computed for the four at once: the committed values are
// the pending average and the first three values; the four ramp steps come
// from one division of four lanes, exact as four single divisions; the ramp
// value m elements on is a + m * step, the same product and sum as in
// ramp_run. The writes then go in the samples' order, as the rules make them.
template <int direction, bool interp, bool overdub, class word>
QUILLO_STEP void short_gap_quad(stroke_walk<interp, overdub, word, float> &s, const int32_t *index,
                                __m128i steps, const float *v)
{
    const __m128 target = _mm_loadu_ps(v);
    const __m128 committed =
        _mm_move_ss(_mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(target), 4)),
                    _mm_set_ss(committed_average(s.sum, s.count)));
    __m128 fill[4];
    if constexpr (interp) {
        const __m128 step = _mm_div_ps(_mm_sub_ps(target, committed), _mm_cvtepi32_ps(steps));
        for (int m = 0; m < 4; ++m)
            fill[m] = _mm_add_ps(committed, _mm_mul_ps(_mm_set1_ps(float(m + 1)), step));
    } else {
        for (int m = 0; m < 4; ++m)
            fill[m] = committed;
    }
    alignas(16) int32_t length[4];
    _mm_store_si128(reinterpret_cast<__m128i *>(length), _mm_sub_epi32(steps, _mm_set1_epi32(1)));
    word *at = s.vec + s.p;
    for (int k = 0; k < 4; ++k) {
        put<overdub>(*at, lane(committed, k));
        put_gap<direction, overdub>(at, length[k], fill, k);
        at = s.vec + index[k];
    }
    s.p = index[3];
    s.count = 1;
    s.sum = v[3];
}

// Groups of four samples of a fast head going in `direction`, for as long as
// each of them is one for short_gap_quad: checked with only what that needs,
// as a head that moves this way tends to go on doing so. Returns the sample
// after the last group taken (j itself when the first does not qualify).
template <int direction, bool interp, bool overdub, class word>
QUILLO_STEP int short_gap_quads(stroke_walk<interp, overdub, word, float> &s, const float *values,
                                const float *positions, int j, int n)
{
    const __m128i size4 = _mm_set1_epi32(s.size);
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi32(1);
    const __m128i minus_one = _mm_set1_epi32(-1);
    const __m128i longest = _mm_set1_epi32(std::min(s.half, short_gap_steps));
    for (; j + 4 <= n; j += 4) {
        const __m128 x = _mm_loadu_ps(positions + j);
        // Pen-ups become -1, which is not inside the array.
        const __m128i index4 =
            _mm_or_si128(round_positions(x), pen_up_lanes(x));
        const __m128i before = _mm_or_si128(_mm_slli_si128(index4, 4), _mm_cvtsi32_si128(s.p));
        const __m128i d = _mm_sub_epi32(index4, before);
        const __m128i steps = direction > 0 ? d : _mm_sub_epi32(zero, d);
        // Each index lies 1 to `longest` elements from the one before on the
        // side the head goes to, so it can leave the array only on that side.
        const __m128i inside = direction > 0 ? _mm_cmplt_epi32(index4, size4)
                                             : _mm_cmpgt_epi32(index4, minus_one);
        const __m128i wrong =
            _mm_or_si128(_mm_cmplt_epi32(steps, one), _mm_cmpgt_epi32(steps, longest));
        if (_mm_movemask_ps(_mm_castsi128_ps(_mm_andnot_si128(wrong, inside))) != 0xF)
            break;
        alignas(16) int32_t index[4];
        _mm_store_si128(reinterpret_cast<__m128i *>(index), index4);
        short_gap_quad<direction>(s, index, steps, values + j);
    }
    return j;
}

// The block four samples at a time, as long as the count cannot saturate.
// Returns how many samples it took.
template <bool interp, bool overdub, class word>
QUILLO_STEP int write_quads(stroke_walk<interp, overdub, word, float> &s, const float *values,
                            const float *positions, int n)
{
    // With p below this, p + 1 to p + 4 all lie inside the array.
    const uint32_t run_limit = uint32_t(s.size > 4 ? s.size - 4 : 0);
    const __m128i one_to_four = _mm_setr_epi32(1, 2, 3, 4);
    const __m128i four = _mm_set1_epi32(4);
    const __m128i size4 = _mm_set1_epi32(s.size);
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi32(1);
    const __m128i minus_one = _mm_set1_epi32(-1);
    const __m128 half4 = _mm_set1_ps(0.5f);
    const __m128 four_f = _mm_set1_ps(4.0f);
    // A run checked from p on goes at most 4 * 16 elements further within a
    // block of 64; so below this the bounds of every element it meets are exact.
    const int32_t exact_bounds_limit = (1 << 23) - 4 * (n / 4) - 8;
    int j = 0;
    while (j + 4 <= n) {
        const __m128 x = _mm_loadu_ps(positions + j);
        const __m128i u = round_positions(x);
        if (s.p < 0) {
            // A fresh stroke whose first four samples already run on: the
            // first three are committed in turn, the fourth is left pending.
            // Lanes 1 to 3 equal to u0 + 1 to u0 + 3 cannot be pen-ups.
            const int32_t u0 = _mm_cvtsi128_si32(u);
            if (u0 >= 0 && u0 < s.size - 3 && !is_pen_up(positions[j]) &&
                _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(
                    u, _mm_add_epi32(_mm_set1_epi32(u0 - 1), one_to_four)))) == 0xF) {
                const float *v = values + j;
                put<overdub>(s.vec[u0], v[0]);
                put<overdub>(s.vec[u0 + 1], v[1]);
                put<overdub>(s.vec[u0 + 2], v[2]);
                s.p = u0 + 3;
                s.count = 1;
                s.sum = v[3];
                j += 4;
                continue;
            }
        }
        if (uint32_t(s.p) < run_limit) {
            __m128i expected = _mm_add_epi32(_mm_set1_epi32(s.p), one_to_four);
            const int hits = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(u, expected)));
            if (hits != 0xF && (hits & 1)) {
                // The run ends inside this group (a pen-up, say): its first
                // lanes go as a run, the others one by one.
                const int lanes = hits == 0x7 ? 3 : hits & 2 ? 2 : 1;
                const float *v = values + j;
                put<overdub>(s.vec[s.p], committed_average(s.sum, s.count));
                for (int k = 0; k + 1 < lanes; ++k)
                    put<overdub>(s.vec[s.p + 1 + k], v[k]);
                s.p += lanes;
                s.count = 1;
                s.sum = v[lanes - 1];
                for (int k = lanes; k < 4; ++k)
                    s.template step<false>(positions[j + k], v[k]);
                j += 4;
                continue;
            }
            if (hits == 0xF) {
                // A run: each sample lands on the element after the one before,
                // so the pending element and then every sample but the last is
                // committed in turn, with no gap between them: the values go
                // one element on, group after group, while the run lasts.
                const int limit = std::min((n - j) >> 2, int((run_limit - uint32_t(s.p) + 3) >> 2));
                word *at = s.vec + s.p;
                const float *v = values + j;
                put<overdub>(at[0], committed_average(s.sum, s.count));
                put<overdub>(at[1], v[0]);
                put<overdub>(at[2], v[1]);
                put<overdub>(at[3], v[2]);
                int length = 4;
                if (s.p < exact_bounds_limit) {
                    // Below 2^23 the half-way points e - 0.5 and e + 0.5 around
                    // an element e are exact floats, and a position rounds to e
                    // exactly when it lies from the first up to (not including)
                    // the second: two comparisons instead of a rounding.
                    const __m128 first = _mm_cvtepi32_ps(_mm_add_epi32(expected, four));
                    __m128 low = _mm_sub_ps(first, half4);
                    __m128 high = _mm_add_ps(first, half4);
                    const int end = 4 * limit;
                    while (length + 8 <= end) {
                        const __m128 a = _mm_loadu_ps(positions + j + length);
                        const __m128 b = _mm_loadu_ps(positions + j + length + 4);
                        const __m128 low2 = _mm_add_ps(low, four_f);
                        const __m128 high2 = _mm_add_ps(high, four_f);
                        const __m128 hit =
                            _mm_and_ps(_mm_and_ps(_mm_cmple_ps(low, a), _mm_cmplt_ps(a, high)),
                                       _mm_and_ps(_mm_cmple_ps(low2, b), _mm_cmplt_ps(b, high2)));
                        if (_mm_movemask_ps(hit) != 0xF)
                            break;
                        copy_on<overdub>(at + length, v + length - 1);
                        copy_on<overdub>(at + length + 4, v + length + 3);
                        low = _mm_add_ps(low2, four_f);
                        high = _mm_add_ps(high2, four_f);
                        length += 8;
                    }
                    while (length < end) {
                        const __m128 a = _mm_loadu_ps(positions + j + length);
                        if (_mm_movemask_ps(_mm_and_ps(_mm_cmple_ps(low, a), _mm_cmplt_ps(a, high))) !=
                            0xF)
                            break;
                        copy_on<overdub>(at + length, v + length - 1);
                        low = _mm_add_ps(low, four_f);
                        high = _mm_add_ps(high, four_f);
                        length += 4;
                    }
                } else {
                    const int end = 4 * limit;
                    while (length < end) {
                        expected = _mm_add_epi32(expected, four);
                        const __m128i next = round_positions(_mm_loadu_ps(positions + j + length));
                        if (_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(next, expected))) !=
                            0xF)
                            break;
                        copy_on<overdub>(at + length, v + length - 1);
                        length += 4;
                    }
                }
                s.p += length;
                s.count = 1;
                s.sum = v[length - 1];
                j += length;
                continue;
            }
        }
        // Pen-ups become -1, which no element index equals.
        const __m128i index4 = _mm_or_si128(u, pen_up_lanes(x));
        const __m128i inside =
            _mm_andnot_si128(_mm_cmplt_epi32(index4, zero), _mm_cmplt_epi32(index4, size4));
        alignas(16) int32_t index[4];
        _mm_store_si128(reinterpret_cast<__m128i *>(index), index4);
        const float *v = values + j;
        if (s.p >= 0 && _mm_movemask_ps(_mm_castsi128_ps(inside)) == 0xF) {
            // Each index against the one before it, the pending one for the first.
            const __m128i before = _mm_or_si128(_mm_slli_si128(index4, 4), _mm_cvtsi32_si128(s.p));
            const __m128i d = _mm_sub_epi32(index4, before);
            const __m128i near = _mm_or_si128(_mm_cmpeq_epi32(d, zero),
                                              _mm_or_si128(_mm_cmpeq_epi32(d, one),
                                                           _mm_cmpeq_epi32(d, minus_one)));
            if (_mm_movemask_ps(_mm_castsi128_ps(near)) == 0xF) {
                slow_quad(s, _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(d, zero))), index, v);
                j = slow_quads(s, values, positions, j + 4, n);
                continue;
            }
            // Long jumps (random positions, say) do not try the short-gap path.
            const int32_t d0 = index[0] - s.p;
            if (d0 >= -short_gap_steps && d0 <= short_gap_steps) {
                const int taken = d0 > 0 ? short_gap_quads<1>(s, values, positions, j, n)
                                         : short_gap_quads<-1>(s, values, positions, j, n);
                if (taken > j) {
                    j = taken;
                    continue;
                }
            }
        }
        const int pen_ups = _mm_movemask_ps(_mm_castsi128_ps(pen_up_lanes(x)));
        const int direct = _mm_movemask_ps(_mm_castsi128_ps(inside));
        for (int k = 0; k < 4; ++k) {
            if (pen_ups >> k & 1) {
                s.pen_up();
                continue;
            }
            const int32_t i = (direct >> k & 1)
                                  ? index[k]
                                  : element_index(round_position(positions[j + k]), s.size);
            s.template land<false>(i, v[k]);
        }
        j += 4;
    }
    return j;
}
#endif

template <bool interp, bool overdub, class word, class sample>
inline void write_samples(word *vec, int32_t size, pending_stroke<sample> &stroke,
                          const sample *values, const sample *positions, int n)
{
    stroke_walk<interp, overdub, word, sample> s{vec, size, half_size(size), stroke.index,
                                                 stroke.count, stroke.sum};
    int j = 0;
#if defined(__SSE2__)
    // The group paths are single precision only; doubles take the plain walk.
    // A count that starts at most n below its limit cannot reach it here.
    if constexpr (std::is_same_v<sample, float>)
        if (n > 0 && s.count <= std::numeric_limits<int32_t>::max() - n)
            j = write_quads(s, values, positions, n);
#endif
    for (; j < n; ++j)
        s.template step<true>(positions[j], values[j]);

    stroke.index = s.p;
    stroke.count = s.count;
    stroke.sum = s.sum;
}

// One block. The modes hold for the whole block. A pending index that does not
// lie inside the array (left by a rebinding to a smaller one) is dropped
// unwritten, and the next position starts a fresh stroke; an array of no
// elements takes no writes at all.
template <class word, class sample>
inline void write_block(word *vec, int32_t size, write_modes modes, pending_stroke<sample> &stroke,
                        const sample *values, const sample *positions, int n)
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
