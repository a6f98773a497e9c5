// The write engine of quillo~: turns blocks of (value, position) samples into
// writes into a ring of elements. It knows nothing of the host, so the module,
// the tests, the benchmarks and the fuzzer all run this very code.
//
//   always_inline.hpp  the one macro that forces a call inline
//   rules.hpp          the per-sample rules: stroke, rounding, ring, pen-up, average
//   gap.hpp            the gap: its plan, the ramp value, held and ramp runs, the fill
//   walk.hpp           the writing head; the plain walk, write_block_plain: the definition
//   lanes.hpp          four lanes, SSE2 or NEON: the only file naming instructions
//   ramp_lanes.hpp     the ramp's runs four elements at a time
//   group_*.hpp        the group paths, four samples at a time
//   group_portable.hpp the portable paths: plain C++, any processor, both types
//   groups.hpp         the order in which they are tried
#pragma once

#include <cstdint>
#include <type_traits>

#include "groups.hpp"
#include "ramp_lanes.hpp"
#include "rules.hpp"
#include "walk.hpp"

namespace quillo {

// Whether write_block takes paths beside the plain walk for this sample type:
// with QUILLO_FAST_PATHS on, always. Single precision where the lanes are
// built (x86-64 SSE2, aarch64 NEON) takes the lanes' group paths; double
// precision, and every processor or build without lanes, the portable paths.
template <class sample>
constexpr bool has_group_paths = QUILLO_FAST_PATHS != 0;

template <class sample>
constexpr bool has_lane_paths =
#if defined(QUILLO_HAS_LANES)
    std::is_same_v<sample, float>;
#else
    false;
#endif

// The portable paths alone, in any build: what write_block runs where it has
// no lanes, held by the tests to the plain walk on every processor.
template <class word, class sample>
inline void write_block_portable(word *vec, int32_t size, write_modes modes,
                                 pending_stroke<sample> &stroke, const sample *values,
                                 const sample *positions, int n)
{
    write_block_with<plain_ramp, portable_path>(vec, size, modes, stroke, values, positions, n);
}

// One block, as the module runs it. The modes hold for the whole block. It
// leaves exactly what write_block_plain leaves, bit for bit.
template <class word, class sample>
inline void write_block(word *vec, int32_t size, write_modes modes, pending_stroke<sample> &stroke,
                        const sample *values, const sample *positions, int n)
{
#if defined(QUILLO_HAS_LANES)
    if constexpr (has_lane_paths<sample>) {
        write_block_with<lane_ramp, group_path>(vec, size, modes, stroke, values, positions, n);
        return;
    }
#endif
    if constexpr (has_group_paths<sample>)
        write_block_portable(vec, size, modes, stroke, values, positions, n);
    else
        write_block_plain(vec, size, modes, stroke, values, positions, n);
}

} // namespace quillo
