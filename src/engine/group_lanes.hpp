// What the group paths compute four samples at a time, from the lane layer:
// the rounded positions, the index of the sample before, and writing lanes
// into elements.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "gap.hpp"
#include "lanes.hpp"
#include "rules.hpp"

#if defined(QUILLO_HAS_LANES)
namespace quillo {

// Four samples of a block: their positions, and each position rounded half up
// as round_position rounds it where it lies from +0.0 up to (not including)
// 2^31, and -1 elsewhere: pen-ups, -0.0, NaN, 2^31 and more. No element index
// is -1, so a group path never takes such a lane for one; the per-sample
// rules take it.
struct sample_group {
    lanes::f32x4 positions;
    lanes::i32x4 index;
};

QUILLO_ALWAYS_INLINE sample_group read_group(const float *positions)
{
    const lanes::f32x4 x = lanes::load(positions);
    return {x, lanes::round_half_up(x)};
}

// Each lane's index minus the index of the sample before it; for the first
// lane, the one before is the pending element.
QUILLO_ALWAYS_INLINE lanes::i32x4 moves(lanes::i32x4 index, int32_t pending)
{
    return index - lanes::shift_in(pending, index);
}

// Lane m of `values` into run[m], for m below `count` (1 to 4).
template <bool overdub, class word>
QUILLO_ALWAYS_INLINE void put_lanes(word *run, lanes::f32x4 values, int count)
{
    put<overdub>(run[0], lanes::lane<0>(values));
    if (count > 1)
        put<overdub>(run[1], lanes::lane<1>(values));
    if (count > 2)
        put<overdub>(run[2], lanes::lane<2>(values));
    if (count > 3)
        put<overdub>(run[3], lanes::lane<3>(values));
}

// Whether four elements' samples can be read with two 16-byte loads: a word
// of 8 bytes with its float first (the host's t_word on 64-bit machines).
// Reading the other half of a word is harmless; only writing it is not.
template <class word>
constexpr bool pairs_readable =
    sizeof(word) == 8 && offsetof(word, w_float) == 0 && sizeof(word::w_float) == 4;

} // namespace quillo
#endif
