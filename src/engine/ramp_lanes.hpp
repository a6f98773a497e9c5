// The ramp's runs four elements at a time: four ramp positions converted and
// scaled together by ramp_value, the same single-precision product and sum as
// one at a time, so the same bits as ramp_run. The compiler does not
// vectorise ramp_run itself: an element's sample is every other float.
#pragma once

#include <cstdint>
#include <type_traits>

#include "gap.hpp"
#include "group_lanes.hpp"

#if defined(QUILLO_HAS_LANES)
namespace quillo {

template <bool overdub, class word>
inline void ramp_run_in_lanes(word *vec, int32_t start, int32_t length, bool upward, float from,
                              float step, int32_t first_k)
{
    using namespace lanes;
    word *run = run_in_memory(vec, start, length, upward);
    const int32_t k_at_run = upward ? first_k : first_k + length - 1;
    const i32x4 stride = splat(upward ? 4 : -4);
    const f32x4 from4 = splat(from);
    const f32x4 step4 = splat(step);
    i32x4 k = splat(k_at_run) + (upward ? ints(0, 1, 2, 3) : ints(0, -1, -2, -3));
    int32_t m = 0;
    for (; m + 4 <= length; m += 4) {
        const f32x4 ramp = ramp_value(from4, to_float(k), step4);
        if constexpr (overdub && pairs_readable<word>)
            put_lanes<false>(run + m, load_even(&run[m].w_float) + ramp, 4);
        else
            put_lanes<overdub>(run + m, ramp, 4);
        k = k + stride;
    }
    if (m < length)
        put_lanes<overdub>(run + m, ramp_value(from4, to_float(k), step4), length - m);
}

struct lane_ramp {
    static constexpr bool out_of_line = true;

    template <bool overdub, class word, class sample>
    static QUILLO_ALWAYS_INLINE void run(word *vec, int32_t start, int32_t length, bool upward,
                                sample from, sample step, int32_t first_k)
    {
        if constexpr (std::is_same_v<sample, float>)
            ramp_run_in_lanes<overdub>(vec, start, length, upward, from, step, first_k);
        else
            ramp_run<overdub>(vec, start, length, upward, from, step, first_k);
    }
};

} // namespace quillo
#endif
