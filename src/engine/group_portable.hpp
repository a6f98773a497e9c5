// The paths in plain C++, for every processor and both sample types: where
// no lanes are built (armv7, i386, s390x, a build without them) and for
// double precision everywhere. No instruction is named; each loop is written
// so that a compiler makes tight code of it on any processor, and vector code
// where the processor has it.
//   - A run, one element per sample (recording): every sample commits the
//     one before with a count of 1, so the run is a test of the positions
//     and a copy of the values.
//   - Short moves: each sample lands 0 to portable_gap_steps elements off the
//     element before, straight, inside the array; it stays, or commits and
//     fills the gap with a ramp or the average held, unrolled.
// Both leave exactly what the per-sample rules leave: the same commits, the
// same ramp_value for each element, the same pending stroke.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "gap.hpp"
#include "rules.hpp"

namespace quillo {

// Below this, every element is exactly a number of the sample type: 2^24
// for float; for double every element.
template <class sample>
constexpr int32_t exact_elements_below =
    sizeof(sample) == 4 ? int32_t(1) << 24 : std::numeric_limits<int32_t>::max();

// Whether x rounds to element e, tested as |x - e| < 0.5 with e exact. The
// difference may round, but rounding never crosses 0.5 or -0.5 (numbers of
// the type), so every x it takes lies strictly between e - 0.5 and e + 0.5
// and rounds to e; the one that lies exactly on e - 0.5, which also rounds to
// e, it leaves to the rules, as it does NaN, pen-ups and subnormals (e is at
// least 1). One subtraction, one absolute value, one comparison.
template <class sample>
QUILLO_ALWAYS_INLINE bool rounds_near(sample x, sample e)
{
    return std::fabs(x - e) < sample(0.5);
}

// 0, 1, 2, ... as samples: the offsets of a run's elements from its first,
// loaded where a loop needs them (converting the loop's counter is what some
// processors' vector code lacks for double).
constexpr int run_chunk = 64;
template <class sample>
struct run_offsets {
    sample at[run_chunk];
    constexpr run_offsets() : at()
    {
        for (int k = 0; k < run_chunk; ++k)
            at[k] = sample(k);
    }
};
template <class sample>
constexpr run_offsets<sample> run_offset{};

// Whether each of positions[0] to positions[count - 1] (count at most
// run_chunk) rounds to the element after the one before, the first to
// element e. One pass over all of them with no branch, which a compiler
// turns into vector code where it can: a lane that fails sets `outside`,
// which nothing clears.
template <class sample>
QUILLO_ALWAYS_INLINE bool all_round_in_turn(const sample *positions, sample e, int count)
{
    sample outside = 0;
    for (int k = 0; k < count; ++k) {
        const bool on_it = rounds_near(positions[k], e + run_offset<sample>.at[k]);
        outside = on_it ? outside : sample(1);
    }
    return outside == sample(0);
}

// How many of positions[0] to positions[room - 1] round to first, first + 1,
// and so on, each to the element after the one before. The first alone, so
// that a head doing something else costs little; then chunks tested whole
// from the first on, so that a block of 64 is one chunk with no lanes left
// over, and a chunk of exactly run_chunk is tested with its length known at
// compile time (g++ then unrolls it with no test of the count between
// lanes); the chunk where the run ends one by one. first + room lies at most
// at exact_elements_below<sample>.
template <class sample>
QUILLO_ALWAYS_INLINE int run_length(const sample *positions, int32_t first, int room)
{
    sample e = sample(first);
    if (!rounds_near(positions[0], e))
        return 0;
    int m = 0;
    while (m < room) {
        const int count = std::min(room - m, run_chunk);
        const bool whole = count == run_chunk ? all_round_in_turn(positions + m, e, run_chunk)
                                              : all_round_in_turn(positions + m, e, count);
        if (!whole) {
            while (rounds_near(positions[m], e)) {
                ++m;
                e += sample(1);
            }
            return m;
        }
        m += count;
        e += sample(count);
    }
    return m;
}

// Asks the processor to bring the line (64 bytes) holding *element near, to be
// written: a hint, which changes nothing written, and nothing where the
// compiler has no way to say it.
template <class word>
QUILLO_ALWAYS_INLINE void prefetch_for_writing(word *element)
{
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(element, 1, 3);
#else
    (void)element;
#endif
}

// After a run of a whole chunk, the run_chunk elements past its pending
// element, a line at a time: where the head writes in the next block if it
// goes on recording. Many objects write a block each in turn, each into an
// array of its own: more streams than the processor follows by itself, so
// without the hint each line of the next block comes from far when the copy
// stores into it, and the copy's stores, close together, wait for it. Only
// inside the array; the hint costs about 0.25 instructions a sample.
template <class word>
QUILLO_ALWAYS_INLINE void prefetch_next_run(word *after, int32_t inside)
{
    constexpr int line = sizeof(word) < 64 ? int(64 / sizeof(word)) : 1;
    if (inside < run_chunk)
        return;
    for (int i = 0; i < run_chunk; i += line)
        prefetch_for_writing(after + i);
}

// A run from the pending element on: samples j, j + 1, ... land on the
// elements after it, one each. The pending element is committed, each
// sample but the last is committed as it stands (a count of 1 commits the
// sum itself), the last is left pending. Returns how many samples it took.
template <class head, class sample>
QUILLO_ALWAYS_INLINE int portable_run(head &h, const sample *values, const sample *positions, int j, int n)
{
    const int32_t first = h.pending + 1;
    const int32_t inside = std::min(h.size, exact_elements_below<sample>) - first;
    const int room = std::min(n - j, inside);
    const int m = room > 0 ? run_length(positions + j, first, room) : 0;
    if (m == 0)
        return 0;
    put<head::modes.overdub>(h.vec[h.pending], committed_average(h.sum, h.count));
    auto *run = h.vec + first;
    const sample *v = values + j;
    int k = 0;
    // Unrolled by four: an element's sample may be every other one in
    // memory, which a compiler copies one at a time.
    for (; k + 4 < m; k += 4) {
        put<head::modes.overdub>(run[k], v[k]);
        put<head::modes.overdub>(run[k + 1], v[k + 1]);
        put<head::modes.overdub>(run[k + 2], v[k + 2]);
        put<head::modes.overdub>(run[k + 3], v[k + 3]);
    }
    for (; k + 1 < m; ++k)
        put<head::modes.overdub>(run[k], v[k]);
    if (m >= run_chunk)
        prefetch_next_run(run + m, h.size - (first + m));
    h.pending = first + m - 1;
    h.count = 1;
    h.sum = v[m - 1];
    return m;
}

// The longest move the short-move path takes: a gap of at most four elements.
constexpr int32_t portable_gap_steps = 5;

// The gap of a straight move of `steps` (2 to portable_gap_steps) elements
// from `at` (the element just committed) in `direction`: element at +
// direction * k takes the ramp value k, or the average held.
template <int direction, bool interp, bool overdub, class word, class sample>
QUILLO_ALWAYS_INLINE void short_fill(word *at, int32_t steps, sample committed, sample target)
{
    if constexpr (interp) {
        const sample step = (target - committed) / sample(steps);
        switch (steps) {
        case 5: put<overdub>(at[4 * direction], ramp_value(committed, sample(4), step)); [[fallthrough]];
        case 4: put<overdub>(at[3 * direction], ramp_value(committed, sample(3), step)); [[fallthrough]];
        case 3: put<overdub>(at[2 * direction], ramp_value(committed, sample(2), step)); [[fallthrough]];
        default: put<overdub>(at[direction], ramp_value(committed, sample(1), step)); break;
        }
    } else {
        switch (steps) {
        case 5: put<overdub>(at[4 * direction], committed); [[fallthrough]];
        case 4: put<overdub>(at[3 * direction], committed); [[fallthrough]];
        case 3: put<overdub>(at[2 * direction], committed); [[fallthrough]];
        default: put<overdub>(at[direction], committed); break;
        }
    }
}

// Where a position lands when it lies from 0.5 up to 2^31, rounded as
// round_position rounds it (possibly 2^31, which lies outside every array);
// elsewhere (pen-ups, -0.0, NaN, subnormals, element 0's first half, 2^31 and
// more) out_of_range_position, which the caller leaves to the per-sample
// rules. Positions from 0.5 up compare the same whether or not the host
// flushes subnormals.
template <class sample>
QUILLO_ALWAYS_INLINE uint32_t landing(sample position)
{
    if (!(position >= sample(0.5) && position < sample(2147483648.0)))
        return out_of_range_position;
    const int32_t whole = int32_t(position);
    return uint32_t(whole) + (position - sample(whole) >= sample(0.5) ? 1u : 0u);
}

// A head that goes on moving `steps` elements a sample in `direction`, from
// sample k on, up to (not including) `end`, which the caller has set so that
// every element it reaches lies inside the array, at least 1 and exact in
// the sample type. Only whether each position rounds to the element it
// should (rounds_near) is tested; the count is 1, as the last commit left it,
// so each commit writes the sum. Returns how many samples it took.
template <int direction, int32_t steps, class head, class sample>
QUILLO_ALWAYS_INLINE int steady_moves(head &h, const sample *values, const sample *positions, int k, int end)
{
    sample e = sample(h.pending);
    int m = k;
    for (; m < end; ++m) {
        e += sample(direction * steps);
        if (!rounds_near(positions[m], e))
            break;
        const sample committed = h.sum;
        auto *at = h.vec + h.pending;
        h.commit_and_move(h.pending + direction * steps, values[m], committed);
        short_fill<direction, head::modes.interp, head::modes.overdub>(at, steps, committed, values[m]);
    }
    return m - k;
}

// After a move of `steps` (2 to portable_gap_steps) to the pending element:
// the samples from k on that go on at the same speed, as far as they stay
// inside the array on elements from 1 up below exact_elements_below<sample>.
template <int direction, class head, class sample>
QUILLO_ALWAYS_INLINE int steady_after(head &h, int32_t steps, const sample *values, const sample *positions,
                             int k, int n)
{
    const int32_t last = direction > 0
                             ? std::min(h.size, exact_elements_below<sample>) - 1 - h.pending
                             : h.pending - 1;
    const int end = k + std::min(n - k, last / steps);
    switch (steps) {
    case 2: return steady_moves<direction, 2>(h, values, positions, k, end);
    case 3: return steady_moves<direction, 3>(h, values, positions, k, end);
    case 4: return steady_moves<direction, 4>(h, values, positions, k, end);
    default: return steady_moves<direction, 5>(h, values, positions, k, end);
    }
}

// The samples from k on that stay on the pending element, which short_moves
// has moved to a landing (so from 1 up), as long as it lies below
// exact_elements_below<sample> (else none). Returns how many it took.
template <class head, class sample>
QUILLO_ALWAYS_INLINE int stays_after(head &h, const sample *values, const sample *positions, int k, int n)
{
    if (h.pending >= exact_elements_below<sample>)
        return 0;
    const sample e = sample(h.pending);
    int m = k;
    for (; m < n && rounds_near(positions[m], e); ++m)
        h.template stay<false>(values[m]);
    return m - k;
}

// Samples from j on whose moves go `direction` or stay, each 0 to `longest`
// elements, inside the array. Stops before the first that does not, and at a
// second move of one element in a row, which the run path takes faster. A
// move of two or more goes on at the same speed as far as it can
// (steady_after), a stay or a move of one stays as long as it can
// (stays_after). Returns how many samples it took.
template <int direction, class head, class sample>
QUILLO_ALWAYS_INLINE int short_moves(head &h, const sample *values, const sample *positions, int j, int n,
                            int32_t longest)
{
    bool one_after_one = false;  // the last sample moved one element, and none stayed after it
    int k = j;
    while (k < n) {
        const uint32_t i = landing(positions[k]);
        if (i >= uint32_t(h.size))
            break;
        const int32_t steps = direction * (int32_t(i) - h.pending);
        const sample v = values[k];
        if (steps >= 2 && steps <= longest) {
            const sample committed = committed_average(h.sum, h.count);
            auto *at = h.vec + h.pending;
            h.commit_and_move(int32_t(i), v, committed);
            short_fill<direction, head::modes.interp, head::modes.overdub>(at, steps, committed, v);
            ++k;
            k += steady_after<direction>(h, steps, values, positions, k, n);
            one_after_one = false;
        } else if (steps == 0) {
            h.template stay<false>(v);
            ++k;
            k += stays_after(h, values, positions, k, n);
            one_after_one = false;
        } else if (steps == 1 && !one_after_one) {
            h.commit_and_move(int32_t(i), v);
            ++k;
            const int stayed = stays_after(h, values, positions, k, n);
            k += stayed;
            one_after_one = stayed == 0;
        } else {
            break;
        }
    }
    return k - j;
}

// The first sample's move says which way (a stay: up, for a start); a long
// jump does not try.
template <class head, class sample>
QUILLO_ALWAYS_INLINE int portable_short_moves(head &h, const sample *values, const sample *positions, int j,
                                     int n)
{
    const int32_t longest = std::min(h.half, portable_gap_steps);
    const uint32_t i = landing(positions[j]);
    if (i >= uint32_t(h.size))
        return 0;
    const int32_t d = int32_t(i) - h.pending;
    if (d >= 0 && d <= longest)
        return short_moves<1>(h, values, positions, j, n, longest);
    if (d < 0 && d >= -longest)
        return short_moves<-1>(h, values, positions, j, n, longest);
    return 0;
}

} // namespace quillo
