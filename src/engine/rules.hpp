// The per-sample rules of the write engine: the pending stroke, rounding a
// position, reducing it into the ring, the pen-up, the average, and how an
// element is written. Host-free: an element is any type with a member
// `w_float` of the host's sample type (float, or double in double-precision
// Pd); positions, sums, averages and ramps are in that type.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "always_inline.hpp"

namespace quillo {

// The element under the writing head is not written when samples land on it
// but when the head leaves it: until then it is pending and every sample that
// lands on it goes into one average, written once at the commit.
template <class sample>
struct pending_stroke {
    int32_t index = -1;  // -1: nothing pending
    // Samples accumulated: at least 1 while something is pending, 0 after a pen-up.
    int32_t count = 0;
    sample sum = 0;      // their values, summed in the sample type
};

struct write_modes {
    bool interp = true;   // fill gaps with a ramp (true) or hold the committed average
    bool overdub = false; // add to the array (true) or replace what it holds
};

// Rounded positions that do not fit a 32-bit signed integer (2^31 or more,
// +infinity, NaN) all land here before the reduction into the array.
constexpr uint32_t out_of_range_position = 2147483648u;

template <class sample>
using sample_bits = std::conditional_t<sizeof(sample) == 4, uint32_t, uint64_t>;

template <class sample>
QUILLO_ALWAYS_INLINE sample_bits<sample> bits_of(sample x)
{
    sample_bits<sample> bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

// Below zero: the sign set, not zero, not NaN. Decided from the bits, not by
// comparing with zero, so that a negative subnormal lifts the pen whether or
// not the host flushes denormals (Pd does; a host that embeds Pd may not).
// -0.0 and NaN of either sign are no pen-ups. The bits of the pen-ups run from
// just past -0.0 up to -infinity: one unsigned range.
template <class sample>
QUILLO_ALWAYS_INLINE bool is_pen_up(sample position)
{
    using bits = sample_bits<sample>;
    constexpr bits sign = bits(1) << (8 * sizeof(sample) - 1);
    constexpr bits infinity = sizeof(sample) == 4 ? bits(0x7f800000u) : bits(0x7ff0000000000000u);
    return bits(bits_of(position) - (sign + 1)) < infinity;
}

// Half up, decided exactly: the whole part, plus one where the fraction is a
// half or more. Both are exact in the sample type (the whole part of a float
// is a float), whereas position + 0.5 is not: in double, the largest double
// below 0.5 plus 0.5 rounds to 1. Called only for positions that are not
// pen-ups, so the position is -0.0, NaN or not below zero.
template <class sample>
QUILLO_ALWAYS_INLINE uint32_t round_position(sample position)
{
    // Decided before converting: converting NaN or an out-of-range number to
    // an integer is undefined. From 2^31 - 0.5 on the rounding gives 2^31 too.
    if (!(position < sample(2147483648.0)))
        return out_of_range_position;
    const int32_t whole = int32_t(position);
    const sample fraction = position - sample(whole);
    return uint32_t(whole) + (fraction >= sample(0.5) ? 1u : 0u);
}

// Only a position beyond the end pays for the division: most lie inside.
QUILLO_ALWAYS_INLINE int32_t element_index(uint32_t rounded, int32_t size)
{
    const uint32_t ring = uint32_t(size);
    return int32_t(rounded < ring ? rounded : rounded % ring);
}

// Half the array, rounded down: the longest jump that goes straight. The size
// times 0.5 in double precision, truncated, is exactly this for every size
// from 0 up, which the shift gives in one instruction.
QUILLO_ALWAYS_INLINE int32_t half_size(int32_t size)
{
    return size >> 1;
}

// What a commit writes: the sum itself for one sample, no division.
template <class sample>
QUILLO_ALWAYS_INLINE sample committed_average(sample sum, int32_t count)
{
    return count == 1 ? sum : sum / sample(count);
}

// Every write into the array, commit or fill, goes through here and through
// the element's w_float alone: a t_word may be wider than its sample, and the
// rest of it is not ours to write.
template <bool overdub, class word, class sample>
QUILLO_ALWAYS_INLINE void put(word &element, sample value)
{
    if constexpr (overdub)
        element.w_float += value;
    else
        element.w_float = value;
}

} // namespace quillo
