// A plain, slow model of the quillo~ write engine, written straight from the
// definitions of its behaviour and sharing no code with the engine under src/.
// The unit tests, the differential test, the fuzzer and the soak checker hold
// the engine against it.
//
// Generic over the host's sample type: float in the usual Pd, double in
// double-precision Pd. Positions, sums, averages and ramps are in that type;
// the rounding of a position is decided exactly in both. The types come as
// templates named basic_* and as plain names for float, the usual Pd's
// (stroke_state is basic_stroke_state<float>); the functions deduce the type.
//
// Each call to write_block runs one block over a model array and appends every
// single element write, in order, to a write_log, each with the exact value
// the engine must write: commits and held fills, and ramp values computed in
// the sample type in the direct form a + k*step (ramp_form::direct). Only
// ramp_form::ideal, the ramp in a wider type with a tolerance, leaves room.
// check_array replays a log over the array as it was before the block and
// describes the first element where an engine-written array disagrees.
//
// Header-only, C++17, no test framework.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "host_word.hpp"

namespace quillo_reference {

// What the model needs beside each sample type: a wider type for the ideal
// ramp values, the sample's bits as an unsigned integer, and the digits that
// tell two samples apart when printed.
template <class sample>
struct sample_traits;

template <>
struct sample_traits<float> {
    using wide = double;
    using bits = uint32_t;
    static constexpr int digits = 9;
};

// For doubles, x87's 80-bit long double where the processor has it. Elsewhere
// long double is no wider than double, or a quad computed in software and far
// slower; double itself then leaves the ramp tolerance below with room.
template <>
struct sample_traits<double> {
    using wide = std::conditional_t<std::numeric_limits<long double>::digits == 64, long double,
                                    double>;
    using bits = uint64_t;
    static constexpr int digits = 17;
};

template <class sample>
using wide_of = typename sample_traits<sample>::wide;

template <class sample>
struct basic_stroke_state {
    int32_t index = -1;  // the pending element; -1: nothing pending
    int32_t count = 0;   // samples accumulated for it
    sample sum = 0;      // their values summed in the sample type
};

enum write_kind : int {
    commit_write = 0,  // the average of a stroke's element, at a move or a pen-up
    held_write = 1,    // a gap element holding the committed average
    ramp_write = 2,    // a gap element on the ramp towards the new value
};

template <class sample>
struct basic_element_write {
    int kind;          // a write_kind
    int32_t element;   // index into the array
    int32_t from;      // the gap's committed element p (the element itself for a commit)
    int32_t to;        // the gap's new element i (-1 for a commit)
    int32_t k;         // 1 for the gap element next to p, counted along the walk; 0 for a commit
    bool overdub;      // added to the element instead of replacing it
    wide_of<sample> value;      // exactly the sample written; for an ideal ramp, the
                                // ramp in the wider type
    wide_of<sample> tolerance;  // 0 for exact writes; the allowed distance from `value`
                                // for ideal ramp writes
    wide_of<sample> ideal;      // ramp writes: the ramp in the wider type, for messages
};

// How the model forms a ramp value. `direct`: as the engine's arithmetic is
// fixed (each value a + k*step from its place k, product and sum rounded in
// the sample type, no contraction into a fused multiply-add, no excess
// precision), the model computes that same arithmetic and the engine must
// match it bit for bit. `ideal`: the ramp in the wider type with a tolerance,
// for an engine whose arithmetic is not known to be that one.
enum class ramp_form { direct, ideal };

template <class sample>
using basic_write_log = std::vector<basic_element_write<sample>>;

// The engine computes each ramp value directly as a + k*step in the sample
// type, with step = (v - a) / |distance| formed in the sample type as the
// definition says. The model forms the same step and takes a + k*step in the
// wider type. Against the exact a + k*step the engine rounds at most three
// times: converting k (exact below 2^24 in float, always in double), the
// product k*step and the sum, each by at most half an ulp, epsilon/2 relative
// to |k*step| or to |a + k*step|; so it is off by at most
//     epsilon/2 * |a| + epsilon * |k*step|,
// and the model's ideal by far less (by as much, where the wide type is no
// wider than double). Twice epsilon times (|a| + 2*|k*step|) covers both with
// room, plus a few of the smallest subnormals for roundings in the subnormal
// range, where the relative bound does not hold. Rounding the ideal to the
// sample type, and adding it to an element (overdub), are accounted for in
// replay.
constexpr double ramp_tolerance_epsilons = 2.0;

template <class sample>
constexpr wide_of<sample> subnormal_floor_of =
    4 * wide_of<sample>(std::numeric_limits<sample>::denorm_min());

template <class sample>
constexpr wide_of<sample> epsilon_of = wide_of<sample>(std::numeric_limits<sample>::epsilon());

template <class sample>
wide_of<sample> ramp_tolerance(sample committed, wide_of<sample> k_times_step)
{
    using wide = wide_of<sample>;
    return wide(ramp_tolerance_epsilons) * epsilon_of<sample> *
               (std::fabs(wide(committed)) + 2 * std::fabs(k_times_step)) +
           subnormal_floor_of<sample>;
}

using quillo_test::bits_of;

// A position below zero lifts the pen, decided from its bits: the sign set,
// and neither a zero (-0.0 writes) nor a NaN (which writes too). So a negative
// subnormal lifts the pen also where the float modes flush it to zero.
template <class sample>
bool is_pen_up(sample position)
{
    using bits = typename sample_traits<sample>::bits;
    constexpr bits sign = bits(1) << (8 * sizeof(bits) - 1);
    const bits magnitude = bits_of(position) & ~sign;
    const bits infinity = bits_of(std::numeric_limits<sample>::infinity());
    return (bits_of(position) & sign) != 0 && magnitude != 0 && magnitude <= infinity;
}

// Half up, truncated toward zero, for a position that is no pen-up; what does
// not fit a 32-bit signed integer (2^31 or more, +inf, NaN) becomes 2^31.
// Decided exactly: the whole part of a float or a double and what is left
// beside it are both exact in double, so the fraction is compared with 0.5
// and the sum position + 0.5, which a double cannot always hold, is never
// formed.
template <class sample>
uint32_t rounded_position(sample position)
{
    static_assert(std::is_floating_point_v<sample>, "positions are float or double");
    if (!(double(position) < 2147483648.0))
        return 2147483648u;
    const double whole = std::floor(double(position));
    const double fraction = double(position) - whole;
    const double rounded = fraction < 0.5 ? whole : whole + 1.0;
    if (rounded > 2147483647.0)
        return 2147483648u;
    return uint32_t(rounded);
}

inline int32_t reduced_index(uint32_t rounded, int32_t size)
{
    return int32_t(uint64_t(rounded) % uint64_t(uint32_t(size)));
}

inline int32_t half_of(int32_t size)
{
    return int32_t(std::trunc(double(size) * 0.5));
}

template <class sample>
sample average_of(sample sum, int32_t count)
{
    if (count == 1)
        return sum;
    return sum / sample(count);
}

namespace detail {

template <class sample, class elements>
void store(elements &array, int32_t element, sample value, bool overdub)
{
    if (overdub)
        array[size_t(element)] = array[size_t(element)] + value;
    else
        array[size_t(element)] = value;
}

template <class sample>
void record(basic_write_log<sample> *log, int kind, int32_t element, int32_t p, int32_t i,
            int32_t k, bool overdub, wide_of<sample> value, wide_of<sample> tolerance,
            wide_of<sample> ideal)
{
    if (log)
        log->push_back(
            basic_element_write<sample>{kind, element, p, i, k, overdub, value, tolerance, ideal});
}

// One element of a gap walk. k counts the elements filled so far, this one included.
template <class sample, class elements>
void fill_element(elements &array, bool interp, bool overdub, int32_t p, int32_t i, int32_t k,
                  int32_t element, sample a, sample step, bool upward,
                  basic_write_log<sample> *log, ramp_form form)
{
    using wide = wide_of<sample>;
    if (interp) {
        // The running value moves by one step per element: up adds, down subtracts.
        const wide k_times_step = wide(k) * wide(step);
        const wide ideal = upward ? wide(a) + k_times_step : wide(a) - k_times_step;
        if (form == ramp_form::direct) {
            // k converted, times the step, plus or minus: each rounded in the sample type.
            const sample product = sample(k) * step;
            const sample direct = upward ? a + product : a - product;
            store(array, element, direct, overdub);
            record(log, ramp_write, element, p, i, k, overdub, wide(direct), wide(0), ideal);
        } else {
            store(array, element, sample(ideal), overdub);
            record(log, ramp_write, element, p, i, k, overdub, ideal,
                   ramp_tolerance(a, k_times_step), ideal);
        }
    } else {
        store(array, element, a, overdub);
        record(log, held_write, element, p, i, k, overdub, wide(a), wide(0), wide(a));
    }
}

template <class sample, class elements>
void commit(elements &array, bool overdub, int32_t element, sample a, basic_write_log<sample> *log)
{
    store(array, element, a, overdub);
    record(log, commit_write, element, element, -1, 0, overdub, wide_of<sample>(a),
           wide_of<sample>(0), wide_of<sample>(a));
}

// The elements strictly between p and i, one at a time, in walk order.
template <class sample, class elements>
void fill_gap(elements &array, bool interp, bool overdub, int32_t p, int32_t i, sample a, sample v,
              basic_write_log<sample> *log, ramp_form form)
{
    const int32_t size = int32_t(array.size());
    const int32_t half = half_of(size);
    const int32_t d = i - p;

    int32_t distance;  // signed steps from p to i along the way taken
    if (d > 0)
        distance = d <= half ? d : d - size;   // forward gap : wrap backward
    else
        distance = -d <= half ? d : d + size;  // backward gap : wrap forward
    const bool upward = distance > 0;

    const sample numerator = v - a;
    const sample step = numerator / sample(distance);

    int32_t k = 0;
    int32_t element = p;
    for (;;) {
        if (upward)
            element = element == size - 1 ? 0 : element + 1;
        else
            element = element == 0 ? size - 1 : element - 1;
        if (element == i)
            break;
        ++k;
        fill_element(array, interp, overdub, p, i, k, element, a, step, upward, log, form);
    }
}

} // namespace detail

// One block of n samples, as the engine runs it with the given modes, over
// `array`: a std::vector of samples, or anything with size() and an
// operator[] giving a sample's reference. `log` may be null when only the
// array and the stroke are wanted.
template <class sample, class elements>
void write_block(elements &array, bool interp, bool overdub, basic_stroke_state<sample> &s,
                 const sample *values, const sample *positions, int n,
                 basic_write_log<sample> *log, ramp_form form = ramp_form::direct)
{
    const int32_t size = int32_t(array.size());
    // A pending element outside the array (the array shrank under the stroke)
    // is dropped unwritten.
    if (s.index >= size)
        s.index = -1;
    if (size == 0)
        return;

    for (int j = 0; j < n; ++j) {
        const sample position = positions[j];
        if (is_pen_up(position)) {
            if (s.index >= 0) {
                detail::commit(array, overdub, s.index, average_of(s.sum, s.count), log);
                s.sum = 0;
                s.count = 0;
                s.index = -1;
            }
            continue;
        }
        const int32_t i = reduced_index(rounded_position(position), size);
        const sample v = values[j];
        if (s.index < 0) {
            s.index = i;
            s.count = 1;
            s.sum = v;
        } else if (i == s.index) {
            if (s.count < std::numeric_limits<int32_t>::max())
                s.count = s.count + 1;
            s.sum = s.sum + v;
        } else {
            const int32_t p = s.index;
            const sample a = average_of(s.sum, s.count);
            detail::commit(array, overdub, p, a, log);
            detail::fill_gap(array, interp, overdub, p, i, a, v, log, form);
            s.index = i;
            s.count = 1;
            s.sum = v;
        }
    }
}

template <class sample, class elements>
void write_block(elements &array, bool interp, bool overdub, basic_stroke_state<sample> &s,
                 const sample *values, const sample *positions, int n,
                 basic_write_log<sample> &log, ramp_form form = ramp_form::direct)
{
    write_block(array, interp, overdub, s, values, positions, n, &log, form);
}

// ---- checking an engine-written array ------------------------------------

template <class sample>
std::string describe(sample x)
{
    static_assert(std::is_floating_point_v<sample>, "describes samples");
    std::ostringstream out;
    out.precision(sample_traits<sample>::digits);
    out << x << " (0x" << std::hex << bits_of(x) << ")";
    return out.str();
}

template <class sample>
std::string describe(const basic_element_write<sample> &w)
{
    static const char *const kinds[] = {"commit", "held fill", "ramp fill"};
    std::ostringstream out;
    out.precision(sample_traits<sample>::digits + 2);
    out << kinds[w.kind] << (w.overdub ? " (added)" : "");
    if (w.kind != commit_write)
        out << " k=" << w.k << " of the gap " << w.from << "->" << w.to;
    out << " value " << w.value;
    if (w.tolerance > 0)
        out << " +-" << w.tolerance;
    else if (w.kind == ramp_write)
        out << " (the line: " << w.ideal << ")";
    return out.str();
}

// The same bits, or both NaN (NaN is NaN, whatever its sign and payload).
using quillo_test::same_result;

// Which infinities an element may hold after sums whose interval reached
// past the largest finite sample: the engine's rounded sum may become
// infinite where the model's did not, and then stays so.
enum : int { no_infinity = 0, plus_infinity = 1, minus_infinity = 2 };

template <class sample>
bool within(sample actual, sample expected, wide_of<sample> tolerance,
            int may_be_infinite = no_infinity)
{
    using wide = wide_of<sample>;
    if (tolerance == 0 && may_be_infinite == no_infinity)
        return same_result(actual, expected);
    if (std::isinf(actual) && (may_be_infinite & (actual > 0 ? plus_infinity : minus_infinity)))
        return true;
    if (std::isnan(actual) || std::isnan(expected))
        return (std::isnan(actual) && std::isnan(expected)) ||
               (std::isnan(actual) && may_be_infinite == (plus_infinity | minus_infinity));
    if (std::isinf(actual) || std::isinf(expected)) {
        if (actual == expected)
            return true;
        // One side rounded past the largest finite sample, the other not.
        const sample finite = std::isinf(actual) ? expected : actual;
        const sample infinite = std::isinf(actual) ? actual : expected;
        return std::isfinite(finite) && std::signbit(finite) == std::signbit(infinite) &&
               std::fabs(wide(finite)) + tolerance >= wide(std::numeric_limits<sample>::max());
    }
    return std::fabs(wide(actual) - wide(expected)) <= tolerance;
}

// What every element must hold after the logged writes, replayed over
// `before`, with the distance each may be off (0: exactly these bits) and
// the infinities it may hold.
template <class sample>
struct basic_expected_array {
    std::vector<sample> value;
    std::vector<wide_of<sample>> tolerance;
    std::vector<int> writes;
    std::vector<int> may_be_infinite;
};

template <class sample>
basic_expected_array<sample> replay(const std::vector<sample> &before,
                                    const basic_write_log<sample> &log)
{
    using wide = wide_of<sample>;
    constexpr wide epsilon = epsilon_of<sample>;
    const wide largest = wide(std::numeric_limits<sample>::max());
    basic_expected_array<sample> e{before, std::vector<wide>(before.size(), wide(0)),
                                   std::vector<int>(before.size(), 0),
                                   std::vector<int>(before.size(), no_infinity)};
    for (const basic_element_write<sample> &w : log) {
        const size_t x = size_t(w.element);
        ++e.writes[x];
        if (!w.overdub) {
            e.value[x] = sample(w.value);
            e.may_be_infinite[x] = no_infinity;
            // Rounding the ideal ramp value to the sample type costs up to half an ulp more.
            e.tolerance[x] = w.tolerance > 0 ? w.tolerance + epsilon / 2 * std::fabs(w.value)
                                             : wide(0);
        } else if (w.tolerance == 0 && e.tolerance[x] == 0) {
            e.value[x] = e.value[x] + sample(w.value);  // the same single rounding as the engine's
        } else {
            const wide sum = wide(e.value[x]) + w.value;
            e.value[x] = sample(sum);
            // The engine's sum rounds once, the model's once: an ulp of the sum.
            e.tolerance[x] += w.tolerance + epsilon * std::fabs(sum) + subnormal_floor_of<sample>;
            // A sum whose interval reaches the largest finite sample may round to
            // infinity of that sign in the engine, and an infinity stays.
            if (sum + e.tolerance[x] >= largest)
                e.may_be_infinite[x] |= plus_infinity;
            if (sum - e.tolerance[x] <= -largest)
                e.may_be_infinite[x] |= minus_infinity;
        }
    }
    return e;
}

// Empty when the engine's `size` elements (anything with a `w_float` of the
// sample type) hold what the log says, else the first wrong element and the
// writes that the model made to it.
template <class sample, class word>
std::string check_array(const std::vector<sample> &before, const basic_write_log<sample> &log,
                        const word *engine)
{
    static_assert(std::is_same_v<decltype(engine->w_float), sample>,
                  "the engine's elements hold samples of the model's type");
    const basic_expected_array<sample> e = replay(before, log);
    for (size_t x = 0; x < before.size(); ++x) {
        const sample actual = engine[x].w_float;
        if (within(actual, e.value[x], e.tolerance[x], e.may_be_infinite[x]))
            continue;
        std::ostringstream out;
        out.precision(sample_traits<sample>::digits);
        out << "element " << x << " of " << before.size() << ": engine holds " << describe(actual)
            << ", expected " << describe(e.value[x]);
        if (e.tolerance[x] > 0)
            out << " within " << e.tolerance[x];
        out << "; it held " << describe(before[x]) << " before";
        if (e.writes[x] == 0)
            out << " and the model writes nothing there";
        for (const basic_element_write<sample> &w : log)
            if (w.element == int32_t(x))
                out << "; model: " << describe(w);
        return out.str();
    }
    return std::string();
}

// Empty when the engine's pending stroke equals the model's (the sum bit for bit).
template <class sample>
std::string check_stroke(const basic_stroke_state<sample> &model, int32_t index, int32_t count,
                         sample sum)
{
    if (model.index == index && model.count == count && same_result(model.sum, sum))
        return std::string();
    std::ostringstream out;
    out << "pending stroke: engine index " << index << " count " << count << " sum "
        << describe(sum) << ", expected index " << model.index << " count " << model.count
        << " sum " << describe(model.sum);
    return out.str();
}

// The usual Pd's single precision.
using stroke_state = basic_stroke_state<float>;
using element_write = basic_element_write<float>;
using write_log = basic_write_log<float>;
using expected_array = basic_expected_array<float>;
constexpr double subnormal_floor = subnormal_floor_of<float>;

} // namespace quillo_reference
