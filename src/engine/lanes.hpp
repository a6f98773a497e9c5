// Four lanes of 32 bits: the one file of the engine that names a processor's
// instructions. Each operation has one meaning for every input, stated beside
// it, and two bodies that give it bit for bit: x86-64 (SSE2) and aarch64
// (NEON). tests/unit/lanes_test.cpp holds every operation to its meaning over
// a table of inputs, on both (aarch64 under qemu).
//
// Float arithmetic in a lane is the processor's scalar float arithmetic: the
// bits that the same operation on two floats gives on that processor, in the
// same floating-point modes (the host's flushing of subnormals included).
// That is one IEEE 754 result, rounded to nearest, except where IEEE 754
// leaves a NaN's bits open, and there x86 and Arm differ as their scalar
// arithmetic does: the NaN made from numbers (0/0, inf - inf) has its sign set
// on x86, clear on Arm; of two NaN operands, either may come out, quieted.
//
// Elsewhere (armv7, whose NEON flushes subnormals and has no exact division;
// any other processor), or when QUILLO_LANES or QUILLO_FAST_PATHS is 0, there
// are no lanes and the engine takes the portable paths (group_portable.hpp),
// or with QUILLO_FAST_PATHS 0 the plain walk.
#pragma once

#include <cstdint>

#include "always_inline.hpp"

#if !defined(QUILLO_FAST_PATHS)
#define QUILLO_FAST_PATHS 1
#endif
#if !defined(QUILLO_LANES)
#define QUILLO_LANES 1
#endif

#if QUILLO_FAST_PATHS && QUILLO_LANES && defined(__SSE2__) && (defined(__x86_64__) || defined(_M_X64))
#include <emmintrin.h>
#define QUILLO_LANES_SSE2 1
#elif QUILLO_FAST_PATHS && QUILLO_LANES && defined(__aarch64__) && defined(__ARM_NEON)
#include <arm_neon.h>
#define QUILLO_LANES_NEON 1
#endif

#if defined(QUILLO_LANES_SSE2) || defined(QUILLO_LANES_NEON)
#define QUILLO_HAS_LANES 1

namespace quillo::lanes {

// Four floats; four 32-bit integers. A mask is an i32x4 whose lanes are each
// all bits set (the test holds) or 0, as the comparisons make it.
#if defined(QUILLO_LANES_SSE2)
struct f32x4 { __m128 v; };
struct i32x4 { __m128i v; };
#else
struct f32x4 { float32x4_t v; };
struct i32x4 { int32x4_t v; };

namespace neon {
QUILLO_ALWAYS_INLINE i32x4 mask(uint32x4_t m) { return {vreinterpretq_s32_u32(m)}; }
QUILLO_ALWAYS_INLINE uint32x4_t as_unsigned(i32x4 x) { return vreinterpretq_u32_s32(x.v); }
}  // namespace neon
#endif

// ---- in and out -------------------------------------------------------------

// at[0] to at[3], at any alignment; the bits as they are, a signalling NaN too.
QUILLO_ALWAYS_INLINE f32x4 load(const float *at)
{
#if defined(QUILLO_LANES_SSE2)
    return {_mm_loadu_ps(at)};
#else
    return {vld1q_f32(at)};
#endif
}

// at[0], at[2], at[4], at[6] (the samples of four elements of two floats
// each), reading at[0] to at[7], at any alignment.
QUILLO_ALWAYS_INLINE f32x4 load_even(const float *at)
{
#if defined(QUILLO_LANES_SSE2)
    return {_mm_shuffle_ps(_mm_loadu_ps(at), _mm_loadu_ps(at + 4), _MM_SHUFFLE(2, 0, 2, 0))};
#else
    return {vld2q_f32(at).val[0]};
#endif
}

// Lanes 0 to 3 into at[0] to at[3], at any alignment; nothing else written.
QUILLO_ALWAYS_INLINE void store(int32_t *at, i32x4 x)
{
#if defined(QUILLO_LANES_SSE2)
    _mm_storeu_si128(reinterpret_cast<__m128i *>(at), x.v);
#else
    vst1q_s32(at, x.v);
#endif
}

// x in every lane.
QUILLO_ALWAYS_INLINE f32x4 splat(float x)
{
#if defined(QUILLO_LANES_SSE2)
    return {_mm_set1_ps(x)};
#else
    return {vdupq_n_f32(x)};
#endif
}

QUILLO_ALWAYS_INLINE i32x4 splat(int32_t x)
{
#if defined(QUILLO_LANES_SSE2)
    return {_mm_set1_epi32(x)};
#else
    return {vdupq_n_s32(x)};
#endif
}

// a, b, c, d in lanes 0, 1, 2, 3.
QUILLO_ALWAYS_INLINE i32x4 ints(int32_t a, int32_t b, int32_t c, int32_t d)
{
#if defined(QUILLO_LANES_SSE2)
    return {_mm_setr_epi32(a, b, c, d)};
#else
    const int32_t x[4] = {a, b, c, d};
    return {vld1q_s32(x)};
#endif
}

// {first, x0, x1, x2}: each lane's neighbour before it.
QUILLO_ALWAYS_INLINE i32x4 shift_in(int32_t first, i32x4 x)
{
#if defined(QUILLO_LANES_SSE2)
    return {_mm_or_si128(_mm_slli_si128(x.v, 4), _mm_cvtsi32_si128(first))};
#else
    return {vextq_s32(vdupq_n_s32(first), x.v, 3)};
#endif
}

QUILLO_ALWAYS_INLINE f32x4 shift_in(float first, f32x4 x)
{
#if defined(QUILLO_LANES_SSE2)
    return {_mm_move_ss(_mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(x.v), 4)),
                        _mm_set_ss(first))};
#else
    return {vextq_f32(vdupq_n_f32(first), x.v, 3)};
#endif
}

// Lane 0.
QUILLO_ALWAYS_INLINE int32_t first_lane(i32x4 x)
{
#if defined(QUILLO_LANES_SSE2)
    return _mm_cvtsi128_si32(x.v);
#else
    return vgetq_lane_s32(x.v, 0);
#endif
}

// Lane k, k from 0 to 3.
template <int k>
QUILLO_ALWAYS_INLINE float lane(f32x4 x)
{
    static_assert(k >= 0 && k < 4, "four lanes");
#if defined(QUILLO_LANES_SSE2)
    if constexpr (k == 0)
        return _mm_cvtss_f32(x.v);
    else if constexpr (k == 2)
        return _mm_cvtss_f32(_mm_movehl_ps(x.v, x.v));
    else
        return _mm_cvtss_f32(_mm_shuffle_ps(x.v, x.v, k));
#else
    return vgetq_lane_f32(x.v, k);
#endif
}

// Lane k for k known only at run time: 0 to 3, and lane 3 for any other k.
QUILLO_ALWAYS_INLINE float lane(f32x4 x, int k)
{
    switch (k) {
    case 0: return lane<0>(x);
    case 1: return lane<1>(x);
    case 2: return lane<2>(x);
    default: return lane<3>(x);
    }
}

// ---- arithmetic -------------------------------------------------------------

// Each lane as the processor's scalar float arithmetic gives it (above).
QUILLO_ALWAYS_INLINE f32x4 operator+(f32x4 a, f32x4 b)
{
#if defined(QUILLO_LANES_SSE2)
    return {_mm_add_ps(a.v, b.v)};
#else
    return {vaddq_f32(a.v, b.v)};
#endif
}

QUILLO_ALWAYS_INLINE f32x4 operator-(f32x4 a, f32x4 b)
{
#if defined(QUILLO_LANES_SSE2)
    return {_mm_sub_ps(a.v, b.v)};
#else
    return {vsubq_f32(a.v, b.v)};
#endif
}

QUILLO_ALWAYS_INLINE f32x4 operator*(f32x4 a, f32x4 b)
{
#if defined(QUILLO_LANES_SSE2)
    return {_mm_mul_ps(a.v, b.v)};
#else
    return {vmulq_f32(a.v, b.v)};
#endif
}

QUILLO_ALWAYS_INLINE f32x4 operator/(f32x4 a, f32x4 b)
{
#if defined(QUILLO_LANES_SSE2)
    return {_mm_div_ps(a.v, b.v)};
#else
    return {vdivq_f32(a.v, b.v)};
#endif
}

// Modulo 2^32: the sum and difference wrap, as unsigned numbers do.
QUILLO_ALWAYS_INLINE i32x4 operator+(i32x4 a, i32x4 b)
{
#if defined(QUILLO_LANES_SSE2)
    return {_mm_add_epi32(a.v, b.v)};
#else
    return {vaddq_s32(a.v, b.v)};
#endif
}

QUILLO_ALWAYS_INLINE i32x4 operator-(i32x4 a, i32x4 b)
{
#if defined(QUILLO_LANES_SSE2)
    return {_mm_sub_epi32(a.v, b.v)};
#else
    return {vsubq_s32(a.v, b.v)};
#endif
}

// Bit by bit.
QUILLO_ALWAYS_INLINE i32x4 operator&(i32x4 a, i32x4 b)
{
#if defined(QUILLO_LANES_SSE2)
    return {_mm_and_si128(a.v, b.v)};
#else
    return {vandq_s32(a.v, b.v)};
#endif
}

QUILLO_ALWAYS_INLINE i32x4 operator|(i32x4 a, i32x4 b)
{
#if defined(QUILLO_LANES_SSE2)
    return {_mm_or_si128(a.v, b.v)};
#else
    return {vorrq_s32(a.v, b.v)};
#endif
}

// ---- comparisons: a mask ----------------------------------------------------

// Where C++'s <, <= and >= hold for the floats: never where a lane is NaN;
// -0.0 equals +0.0.
QUILLO_ALWAYS_INLINE i32x4 less(f32x4 a, f32x4 b)
{
#if defined(QUILLO_LANES_SSE2)
    return {_mm_castps_si128(_mm_cmplt_ps(a.v, b.v))};
#else
    return neon::mask(vcltq_f32(a.v, b.v));
#endif
}

QUILLO_ALWAYS_INLINE i32x4 less_equal(f32x4 a, f32x4 b)
{
#if defined(QUILLO_LANES_SSE2)
    return {_mm_castps_si128(_mm_cmple_ps(a.v, b.v))};
#else
    return neon::mask(vcleq_f32(a.v, b.v));
#endif
}

QUILLO_ALWAYS_INLINE i32x4 greater_equal(f32x4 a, f32x4 b)
{
#if defined(QUILLO_LANES_SSE2)
    return {_mm_castps_si128(_mm_cmpge_ps(a.v, b.v))};
#else
    return neon::mask(vcgeq_f32(a.v, b.v));
#endif
}

// Where the integers are equal.
QUILLO_ALWAYS_INLINE i32x4 equal(i32x4 a, i32x4 b)
{
#if defined(QUILLO_LANES_SSE2)
    return {_mm_cmpeq_epi32(a.v, b.v)};
#else
    return neon::mask(vceqq_s32(a.v, b.v));
#endif
}

// Where a < b as signed numbers.
QUILLO_ALWAYS_INLINE i32x4 less(i32x4 a, i32x4 b)
{
#if defined(QUILLO_LANES_SSE2)
    return {_mm_cmplt_epi32(a.v, b.v)};
#else
    return neon::mask(vcltq_s32(a.v, b.v));
#endif
}

// Where a < b as unsigned numbers: a range test 0 <= a < b in one comparison.
// SSE2 compares signed numbers only, so both sides go half the range round
// first.
QUILLO_ALWAYS_INLINE i32x4 below(i32x4 a, i32x4 b)
{
#if defined(QUILLO_LANES_SSE2)
    const __m128i flip = _mm_set1_epi32(int32_t(0x80000000u));
    return {_mm_cmplt_epi32(_mm_add_epi32(a.v, flip), _mm_add_epi32(b.v, flip))};
#else
    return neon::mask(vcltq_u32(neon::as_unsigned(a), neon::as_unsigned(b)));
#endif
}

// Where a > b as unsigned numbers. On SSE2 b's half-way-round value is kept
// from the compiler: knowing it, g++ rewrites a > c as a >= c + 1, which SSE2
// makes from a comparison and a negation.
QUILLO_ALWAYS_INLINE i32x4 above(i32x4 a, i32x4 b)
{
#if defined(QUILLO_LANES_SSE2)
    const __m128i flip = _mm_set1_epi32(int32_t(0x80000000u));
    __m128i b_flipped = _mm_add_epi32(b.v, flip);
#if defined(__GNUC__)
    __asm__("" : "+x"(b_flipped));
#endif
    return {_mm_cmpgt_epi32(_mm_add_epi32(a.v, flip), b_flipped)};
#else
    return neon::mask(vcgtq_u32(neon::as_unsigned(a), neon::as_unsigned(b)));
#endif
}

// Bit k set where lane k's sign bit is: for a mask, where lane k holds.
QUILLO_ALWAYS_INLINE int mask_bits(i32x4 x)
{
#if defined(QUILLO_LANES_SSE2)
    return _mm_movemask_ps(_mm_castsi128_ps(x.v));
#else
    const int32_t place[4] = {0, 1, 2, 3};
    const uint32x4_t signs = vshrq_n_u32(neon::as_unsigned(x), 31);
    return int(vaddvq_u32(vshlq_u32(signs, vld1q_s32(place))));
#endif
}

// Whether every lane's sign bit is set: for a mask, whether it holds in all.
QUILLO_ALWAYS_INLINE bool all(i32x4 x)
{
#if defined(QUILLO_LANES_SSE2)
    return _mm_movemask_ps(_mm_castsi128_ps(x.v)) == 0xF;
#else
    return vmaxvq_s32(x.v) < 0;
#endif
}

// ---- between floats and integers --------------------------------------------

// The floats' bits.
QUILLO_ALWAYS_INLINE i32x4 bits_of(f32x4 x)
{
#if defined(QUILLO_LANES_SSE2)
    return {_mm_castps_si128(x.v)};
#else
    return {vreinterpretq_s32_f32(x.v)};
#endif
}

// The nearest float, ties to even (C++'s conversion in the default rounding).
QUILLO_ALWAYS_INLINE f32x4 to_float(i32x4 x)
{
#if defined(QUILLO_LANES_SSE2)
    return {_mm_cvtepi32_ps(x.v)};
#else
    return {vcvtq_f32_s32(x.v)};
#endif
}

// Each lane rounded half up where its bits lie from +0.0 up to the largest
// float below 2^31 (0 to 0x4effffff as unsigned numbers): the whole part,
// plus one where the fraction is a half or more, both exact, as
// round_position rounds. Every other lane is -1: 2^31 and more, NaN, and every
// number with its sign set, -0.0 too.
QUILLO_ALWAYS_INLINE i32x4 round_half_up(f32x4 x)
{
    const i32x4 outside = above(bits_of(x), splat(int32_t(0x4effffff)));
    // Toward zero. What a lane outside gets is the instruction set's own
    // (-2^31 on SSE2; on NEON the nearest integer, 0 for NaN): `outside`
    // covers it, so no lane's answer rests on it.
#if defined(QUILLO_LANES_SSE2)
    const i32x4 whole = {_mm_cvttps_epi32(x.v)};
#else
    const i32x4 whole = {vcvtq_s32_f32(x.v)};
#endif
    const i32x4 up = greater_equal(x - to_float(whole), splat(0.5f));
    return (whole - up) | outside;
}

} // namespace quillo::lanes
#endif
