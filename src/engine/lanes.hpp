// Four lanes of 32 bits: the one file of the engine that names a processor's
// instructions, with one branch for x86-64 (SSE2) and one for aarch64 (NEON).
// Each operation means the same on both, bit for bit: IEEE single-precision
// arithmetic rounded to nearest, lanes compared as the C++ operators would
// compare them, masks with all bits set in the lanes where a test holds.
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

#if defined(QUILLO_LANES_SSE2)
struct f32x4 { __m128 v; };
struct i32x4 { __m128i v; };  // integers, or a mask of the lanes where a test holds

QUILLO_ALWAYS_INLINE f32x4 load(const float *at) { return {_mm_loadu_ps(at)}; }
QUILLO_ALWAYS_INLINE f32x4 splat(float x) { return {_mm_set1_ps(x)}; }
QUILLO_ALWAYS_INLINE i32x4 splat(int32_t x) { return {_mm_set1_epi32(x)}; }
QUILLO_ALWAYS_INLINE i32x4 ints(int32_t a, int32_t b, int32_t c, int32_t d) { return {_mm_setr_epi32(a, b, c, d)}; }
QUILLO_ALWAYS_INLINE void store(int32_t *at, i32x4 x) { _mm_storeu_si128(reinterpret_cast<__m128i *>(at), x.v); }

QUILLO_ALWAYS_INLINE f32x4 operator+(f32x4 a, f32x4 b) { return {_mm_add_ps(a.v, b.v)}; }
QUILLO_ALWAYS_INLINE f32x4 operator-(f32x4 a, f32x4 b) { return {_mm_sub_ps(a.v, b.v)}; }
QUILLO_ALWAYS_INLINE f32x4 operator*(f32x4 a, f32x4 b) { return {_mm_mul_ps(a.v, b.v)}; }
QUILLO_ALWAYS_INLINE f32x4 operator/(f32x4 a, f32x4 b) { return {_mm_div_ps(a.v, b.v)}; }
QUILLO_ALWAYS_INLINE i32x4 operator+(i32x4 a, i32x4 b) { return {_mm_add_epi32(a.v, b.v)}; }
QUILLO_ALWAYS_INLINE i32x4 operator-(i32x4 a, i32x4 b) { return {_mm_sub_epi32(a.v, b.v)}; }
QUILLO_ALWAYS_INLINE i32x4 operator&(i32x4 a, i32x4 b) { return {_mm_and_si128(a.v, b.v)}; }
QUILLO_ALWAYS_INLINE i32x4 operator|(i32x4 a, i32x4 b) { return {_mm_or_si128(a.v, b.v)}; }
// a's lanes not set, and b's set.
QUILLO_ALWAYS_INLINE i32x4 and_not(i32x4 a, i32x4 b) { return {_mm_andnot_si128(a.v, b.v)}; }

QUILLO_ALWAYS_INLINE i32x4 less(f32x4 a, f32x4 b) { return {_mm_castps_si128(_mm_cmplt_ps(a.v, b.v))}; }
QUILLO_ALWAYS_INLINE i32x4 less_equal(f32x4 a, f32x4 b) { return {_mm_castps_si128(_mm_cmple_ps(a.v, b.v))}; }
QUILLO_ALWAYS_INLINE i32x4 greater_equal(f32x4 a, f32x4 b) { return {_mm_castps_si128(_mm_cmpge_ps(a.v, b.v))}; }
QUILLO_ALWAYS_INLINE i32x4 equal(i32x4 a, i32x4 b) { return {_mm_cmpeq_epi32(a.v, b.v)}; }
QUILLO_ALWAYS_INLINE i32x4 less(i32x4 a, i32x4 b) { return {_mm_cmplt_epi32(a.v, b.v)}; }
QUILLO_ALWAYS_INLINE i32x4 greater(i32x4 a, i32x4 b) { return {_mm_cmpgt_epi32(a.v, b.v)}; }
// As unsigned numbers, a below b and a at least b (b from 1 up): SSE2
// compares signed numbers only, so both sides go half the range round first.
// at_least tests a > b - 1 with b - 1 kept from the compiler: knowing it, it
// rewrites a > c as a >= c + 1, which SSE2 makes from a comparison and a
// negation.
QUILLO_ALWAYS_INLINE i32x4 below(i32x4 a, i32x4 b)
{
    const __m128i flip = _mm_set1_epi32(int32_t(0x80000000u));
    return {_mm_cmplt_epi32(_mm_add_epi32(a.v, flip), _mm_add_epi32(b.v, flip))};
}
QUILLO_ALWAYS_INLINE i32x4 at_least(i32x4 a, i32x4 b)
{
    __m128i last_below = _mm_add_epi32(b.v, _mm_set1_epi32(int32_t(0x7fffffffu)));
#if defined(__GNUC__)
    __asm__("" : "+x"(last_below));
#endif
    return {_mm_cmpgt_epi32(_mm_add_epi32(a.v, _mm_set1_epi32(int32_t(0x80000000u))), last_below)};
}

QUILLO_ALWAYS_INLINE i32x4 bits_of(f32x4 x) { return {_mm_castps_si128(x.v)}; }
QUILLO_ALWAYS_INLINE f32x4 to_float(i32x4 x) { return {_mm_cvtepi32_ps(x.v)}; }
// Toward zero. Only for lanes strictly between -2^31 and 2^31: what the
// others give is the instruction set's own, and callers discard it.
QUILLO_ALWAYS_INLINE i32x4 truncate(f32x4 x) { return {_mm_cvttps_epi32(x.v)}; }

// Bit k set where lane k of the mask is.
QUILLO_ALWAYS_INLINE int mask_bits(i32x4 mask) { return _mm_movemask_ps(_mm_castsi128_ps(mask.v)); }

// {first, x0, x1, x2}: each lane's neighbour before it.
QUILLO_ALWAYS_INLINE i32x4 shift_in(int32_t first, i32x4 x)
{
    return {_mm_or_si128(_mm_slli_si128(x.v, 4), _mm_cvtsi32_si128(first))};
}
QUILLO_ALWAYS_INLINE f32x4 shift_in(float first, f32x4 x)
{
    return {_mm_move_ss(_mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(x.v), 4)), _mm_set_ss(first))};
}

QUILLO_ALWAYS_INLINE int32_t first_lane(i32x4 x) { return _mm_cvtsi128_si32(x.v); }
template <int k>
QUILLO_ALWAYS_INLINE float lane(f32x4 x)
{
    if constexpr (k == 0)
        return _mm_cvtss_f32(x.v);
    else if constexpr (k == 2)
        return _mm_cvtss_f32(_mm_movehl_ps(x.v, x.v));
    else
        return _mm_cvtss_f32(_mm_shuffle_ps(x.v, x.v, k));
}

// Floats at[0], at[2], at[4], at[6]: the samples of four elements of two
// floats each, from two loads and a shuffle.
QUILLO_ALWAYS_INLINE f32x4 load_even(const float *at)
{
    return {_mm_shuffle_ps(_mm_loadu_ps(at), _mm_loadu_ps(at + 4), _MM_SHUFFLE(2, 0, 2, 0))};
}

#elif defined(QUILLO_LANES_NEON)
struct f32x4 { float32x4_t v; };
struct i32x4 { int32x4_t v; };  // integers, or a mask of the lanes where a test holds

QUILLO_ALWAYS_INLINE f32x4 load(const float *at) { return {vld1q_f32(at)}; }
QUILLO_ALWAYS_INLINE f32x4 splat(float x) { return {vdupq_n_f32(x)}; }
QUILLO_ALWAYS_INLINE i32x4 splat(int32_t x) { return {vdupq_n_s32(x)}; }
QUILLO_ALWAYS_INLINE i32x4 ints(int32_t a, int32_t b, int32_t c, int32_t d)
{
    const int32_t x[4] = {a, b, c, d};
    return {vld1q_s32(x)};
}
QUILLO_ALWAYS_INLINE void store(int32_t *at, i32x4 x) { vst1q_s32(at, x.v); }

QUILLO_ALWAYS_INLINE f32x4 operator+(f32x4 a, f32x4 b) { return {vaddq_f32(a.v, b.v)}; }
QUILLO_ALWAYS_INLINE f32x4 operator-(f32x4 a, f32x4 b) { return {vsubq_f32(a.v, b.v)}; }
QUILLO_ALWAYS_INLINE f32x4 operator*(f32x4 a, f32x4 b) { return {vmulq_f32(a.v, b.v)}; }
QUILLO_ALWAYS_INLINE f32x4 operator/(f32x4 a, f32x4 b) { return {vdivq_f32(a.v, b.v)}; }
QUILLO_ALWAYS_INLINE i32x4 operator+(i32x4 a, i32x4 b) { return {vaddq_s32(a.v, b.v)}; }
QUILLO_ALWAYS_INLINE i32x4 operator-(i32x4 a, i32x4 b) { return {vsubq_s32(a.v, b.v)}; }
QUILLO_ALWAYS_INLINE i32x4 operator&(i32x4 a, i32x4 b) { return {vandq_s32(a.v, b.v)}; }
QUILLO_ALWAYS_INLINE i32x4 operator|(i32x4 a, i32x4 b) { return {vorrq_s32(a.v, b.v)}; }
QUILLO_ALWAYS_INLINE i32x4 and_not(i32x4 a, i32x4 b) { return {vbicq_s32(b.v, a.v)}; }

QUILLO_ALWAYS_INLINE i32x4 mask(uint32x4_t m) { return {vreinterpretq_s32_u32(m)}; }
QUILLO_ALWAYS_INLINE i32x4 less(f32x4 a, f32x4 b) { return mask(vcltq_f32(a.v, b.v)); }
QUILLO_ALWAYS_INLINE i32x4 less_equal(f32x4 a, f32x4 b) { return mask(vcleq_f32(a.v, b.v)); }
QUILLO_ALWAYS_INLINE i32x4 greater_equal(f32x4 a, f32x4 b) { return mask(vcgeq_f32(a.v, b.v)); }
QUILLO_ALWAYS_INLINE i32x4 equal(i32x4 a, i32x4 b) { return mask(vceqq_s32(a.v, b.v)); }
QUILLO_ALWAYS_INLINE i32x4 less(i32x4 a, i32x4 b) { return mask(vcltq_s32(a.v, b.v)); }
QUILLO_ALWAYS_INLINE i32x4 greater(i32x4 a, i32x4 b) { return mask(vcgtq_s32(a.v, b.v)); }
QUILLO_ALWAYS_INLINE i32x4 below(i32x4 a, i32x4 b)
{
    return mask(vcltq_u32(vreinterpretq_u32_s32(a.v), vreinterpretq_u32_s32(b.v)));
}
QUILLO_ALWAYS_INLINE i32x4 at_least(i32x4 a, i32x4 b)
{
    return mask(vcgeq_u32(vreinterpretq_u32_s32(a.v), vreinterpretq_u32_s32(b.v)));
}

QUILLO_ALWAYS_INLINE i32x4 bits_of(f32x4 x) { return {vreinterpretq_s32_f32(x.v)}; }
QUILLO_ALWAYS_INLINE f32x4 to_float(i32x4 x) { return {vcvtq_f32_s32(x.v)}; }
QUILLO_ALWAYS_INLINE i32x4 truncate(f32x4 x) { return {vcvtq_s32_f32(x.v)}; }

QUILLO_ALWAYS_INLINE int mask_bits(i32x4 mask)
{
    const uint32_t weights[4] = {1, 2, 4, 8};
    return int(vaddvq_u32(vandq_u32(vreinterpretq_u32_s32(mask.v), vld1q_u32(weights))));
}

QUILLO_ALWAYS_INLINE i32x4 shift_in(int32_t first, i32x4 x) { return {vextq_s32(vdupq_n_s32(first), x.v, 3)}; }
QUILLO_ALWAYS_INLINE f32x4 shift_in(float first, f32x4 x) { return {vextq_f32(vdupq_n_f32(first), x.v, 3)}; }

QUILLO_ALWAYS_INLINE int32_t first_lane(i32x4 x) { return vgetq_lane_s32(x.v, 0); }
template <int k>
QUILLO_ALWAYS_INLINE float lane(f32x4 x) { return vgetq_lane_f32(x.v, k); }

QUILLO_ALWAYS_INLINE f32x4 load_even(const float *at) { return {vld2q_f32(at).val[0]}; }
#endif

// Lane k (0 to 3) of x, k known only at run time.
QUILLO_ALWAYS_INLINE float lane(f32x4 x, int k)
{
    switch (k) {
    case 0: return lane<0>(x);
    case 1: return lane<1>(x);
    case 2: return lane<2>(x);
    default: return lane<3>(x);
    }
}

QUILLO_ALWAYS_INLINE bool all(i32x4 mask) { return mask_bits(mask) == 0xF; }

} // namespace quillo::lanes
#endif
