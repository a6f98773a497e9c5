// A plain, slow model of the quillo~ write engine, written straight from the
// definitions of its behaviour and sharing no code with src/write_engine.hpp.
// The unit tests, the differential test, the fuzzer and the benchmarks hold
// the engine against it.
//
// Each call to write_block runs one block over a model array and appends every
// single element write, in order, to a write_log: commits and held fills with
// their exact value, ramp values with their ideal value and a tolerance.
// check_array replays a log over the array as it was before the block and
// describes the first element where an engine-written array disagrees.
//
// Header-only, C++17, no test framework.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace quillo_reference {

struct stroke_state {
    int32_t index = -1;  // the pending element; -1: nothing pending
    int32_t count = 0;   // samples accumulated for it
    float sum = 0.0f;    // their values summed in single precision
};

enum write_kind : int {
    commit_write = 0,  // the average of a stroke's element, at a move or a pen-up
    held_write = 1,    // a gap element holding the committed average
    ramp_write = 2,    // a gap element on the ramp towards the new value
};

struct element_write {
    int kind;          // a write_kind
    int32_t element;   // index into the array
    int32_t from;      // the gap's committed element p (the element itself for a commit)
    int32_t to;        // the gap's new element i (-1 for a commit)
    int32_t k;         // 1 for the gap element next to p, counted along the walk; 0 for a commit
    bool overdub;      // added to the element instead of replacing it
    double value;      // exactly the float written for commits and held fills; the ideal ramp value
    double tolerance;  // 0 for exact writes; the allowed distance from `value` for ramp writes
};

using write_log = std::vector<element_write>;

// The engine computes each ramp value directly as a + k*step in single
// precision, with step = (v - a) / |distance| formed in single precision as
// the definition says. The model forms the same step and takes a + k*step in
// double, whose roundings (at 2^-53) are far below the float ones. Against
// that ideal the engine rounds at most three times: converting k to float
// (exact below 2^24), the product k*step and the sum, each by at most half an
// ulp, FLT_EPSILON/2 relative to |k*step| or to |a + k*step|; a fused
// multiply-add build skips the product's rounding. So
//     |engine - ideal| <= FLT_EPSILON/2 * (|a| + 3*|k*step|),
// which twice FLT_EPSILON times (|a| + 2*|k*step|) covers with room, plus a
// few of the smallest subnormals for roundings in the subnormal range, where
// the relative bound does not hold. Rounding the ideal to float, and adding
// it to an element (overdub), are accounted for in replay.
constexpr double ramp_tolerance_epsilons = 2.0;
constexpr double subnormal_floor = 4.0 * double(std::numeric_limits<float>::denorm_min());

inline double ramp_tolerance(float committed, double k_times_step)
{
    return ramp_tolerance_epsilons * double(FLT_EPSILON) *
               (std::fabs(double(committed)) + 2.0 * std::fabs(k_times_step)) +
           subnormal_floor;
}

// Half up in double precision, truncated toward zero; what does not fit a
// 32-bit signed integer (2^31 or more, +inf, NaN) becomes 2^31.
inline uint32_t rounded_position(float position)
{
    const double truncated = std::trunc(double(position) + 0.5);
    if (truncated >= 0.0 && truncated <= 2147483647.0)
        return uint32_t(truncated);
    return 2147483648u;
}

inline int32_t reduced_index(uint32_t rounded, int32_t size)
{
    return int32_t(uint64_t(rounded) % uint64_t(uint32_t(size)));
}

inline int32_t half_of(int32_t size)
{
    return int32_t(std::trunc(double(size) * 0.5));
}

inline float average_of(float sum, int32_t count)
{
    if (count == 1)
        return sum;
    return sum / float(count);
}

namespace detail {

inline void store(std::vector<float> &array, int32_t element, float value, bool overdub)
{
    if (overdub)
        array[size_t(element)] = array[size_t(element)] + value;
    else
        array[size_t(element)] = value;
}

// One element of a gap walk. k counts the elements filled so far, this one included.
inline void fill_element(std::vector<float> &array, bool interp, bool overdub, int32_t p,
                         int32_t i, int32_t k, int32_t element, float a, float step, bool upward,
                         write_log *log)
{
    element_write w{};
    w.element = element;
    w.from = p;
    w.to = i;
    w.k = k;
    w.overdub = overdub;
    if (interp) {
        // The running value moves by one step per element: up adds, down subtracts.
        const double k_times_step = double(k) * double(step);
        const double ideal = upward ? double(a) + k_times_step : double(a) - k_times_step;
        w.kind = ramp_write;
        w.value = ideal;
        w.tolerance = ramp_tolerance(a, k_times_step);
        store(array, element, float(ideal), overdub);
    } else {
        w.kind = held_write;
        w.value = double(a);
        w.tolerance = 0.0;
        store(array, element, a, overdub);
    }
    if (log)
        log->push_back(w);
}

inline void commit(std::vector<float> &array, bool overdub, int32_t element, float a,
                   write_log *log)
{
    store(array, element, a, overdub);
    if (log)
        log->push_back(element_write{commit_write, element, element, -1, 0, overdub, double(a), 0.0});
}

// The elements strictly between p and i, one at a time, in walk order.
inline void fill_gap(std::vector<float> &array, bool interp, bool overdub, int32_t p, int32_t i,
                     float a, float v, write_log *log)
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

    const float numerator = v - a;
    const float step = numerator / float(distance);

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
        fill_element(array, interp, overdub, p, i, k, element, a, step, upward, log);
    }
}

} // namespace detail

// One block of n samples, as the engine runs it with the given modes.
// `log` may be null when only the array and the stroke are wanted.
inline void write_block(std::vector<float> &array, bool interp, bool overdub, stroke_state &s,
                        const float *values, const float *positions, int n, write_log *log)
{
    const int32_t size = int32_t(array.size());
    // A pending element outside the array (the array shrank under the stroke)
    // is dropped unwritten.
    if (s.index >= size)
        s.index = -1;
    if (size == 0)
        return;

    for (int j = 0; j < n; ++j) {
        const float position = positions[j];
        if (position < 0.0f) {
            if (s.index >= 0) {
                detail::commit(array, overdub, s.index, average_of(s.sum, s.count), log);
                s.sum = 0.0f;
                s.index = -1;
            }
            continue;
        }
        const int32_t i = reduced_index(rounded_position(position), size);
        const float v = values[j];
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
            const float a = average_of(s.sum, s.count);
            detail::commit(array, overdub, p, a, log);
            detail::fill_gap(array, interp, overdub, p, i, a, v, log);
            s.index = i;
            s.count = 1;
            s.sum = v;
        }
    }
}

inline void write_block(std::vector<float> &array, bool interp, bool overdub, stroke_state &s,
                        const float *values, const float *positions, int n, write_log &log)
{
    write_block(array, interp, overdub, s, values, positions, n, &log);
}

// ---- checking an engine-written array ------------------------------------

inline std::string describe(float x)
{
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    std::ostringstream out;
    out.precision(9);
    out << x << " (0x" << std::hex << bits << ")";
    return out.str();
}

inline std::string describe(const element_write &w)
{
    static const char *const kinds[] = {"commit", "held fill", "ramp fill"};
    std::ostringstream out;
    out.precision(9);
    out << kinds[w.kind] << (w.overdub ? " (added)" : "");
    if (w.kind != commit_write)
        out << " k=" << w.k << " of the gap " << w.from << "->" << w.to;
    out << " value " << w.value;
    if (w.tolerance > 0.0)
        out << " +-" << w.tolerance;
    return out.str();
}

inline bool same_bits(float x, float y)
{
    if (std::isnan(x) && std::isnan(y))
        return true;
    return std::memcmp(&x, &y, sizeof x) == 0;
}

inline bool within(float actual, float expected, double tolerance)
{
    if (tolerance == 0.0)
        return same_bits(actual, expected);
    if (std::isnan(actual) || std::isnan(expected))
        return std::isnan(actual) && std::isnan(expected);
    if (std::isinf(actual) || std::isinf(expected)) {
        if (actual == expected)
            return true;
        // One side rounded past the largest float, the other not.
        const float finite = std::isinf(actual) ? expected : actual;
        const float infinite = std::isinf(actual) ? actual : expected;
        return std::isfinite(finite) && std::signbit(finite) == std::signbit(infinite) &&
               std::fabs(double(finite)) + tolerance >= double(FLT_MAX);
    }
    return std::fabs(double(actual) - double(expected)) <= tolerance;
}

// What every element must hold after the logged writes, replayed over
// `before`, with the distance each may be off (0: exactly these bits).
struct expected_array {
    std::vector<float> value;
    std::vector<double> tolerance;
    std::vector<int> writes;
};

inline expected_array replay(const std::vector<float> &before, const write_log &log)
{
    expected_array e{before, std::vector<double>(before.size(), 0.0),
                     std::vector<int>(before.size(), 0)};
    for (const element_write &w : log) {
        const size_t x = size_t(w.element);
        ++e.writes[x];
        if (!w.overdub) {
            e.value[x] = float(w.value);
            // Rounding the ideal ramp value to float costs up to half an ulp more.
            e.tolerance[x] = w.tolerance > 0.0
                                 ? w.tolerance + 0.5 * double(FLT_EPSILON) * std::fabs(w.value)
                                 : 0.0;
        } else if (w.tolerance == 0.0 && e.tolerance[x] == 0.0) {
            e.value[x] = e.value[x] + float(w.value);  // the same single rounding as the engine's
        } else {
            const double sum = double(e.value[x]) + w.value;
            e.value[x] = float(sum);
            // The engine's sum rounds once, the model's once: an ulp of the sum.
            e.tolerance[x] += w.tolerance + double(FLT_EPSILON) * std::fabs(sum) + subnormal_floor;
        }
    }
    return e;
}

// Empty when the engine's `size` elements (anything with a float `w_float`)
// hold what the log says, else the first wrong element and the writes that
// the model made to it.
template <class word>
std::string check_array(const std::vector<float> &before, const write_log &log, const word *engine)
{
    const expected_array e = replay(before, log);
    for (size_t x = 0; x < before.size(); ++x) {
        const float actual = engine[x].w_float;
        if (within(actual, e.value[x], e.tolerance[x]))
            continue;
        std::ostringstream out;
        out.precision(9);
        out << "element " << x << " of " << before.size() << ": engine holds " << describe(actual)
            << ", expected " << describe(e.value[x]);
        if (e.tolerance[x] > 0.0)
            out << " within " << e.tolerance[x];
        out << "; it held " << describe(before[x]) << " before";
        if (e.writes[x] == 0)
            out << " and the model writes nothing there";
        for (const element_write &w : log)
            if (w.element == int32_t(x))
                out << "; model: " << describe(w);
        return out.str();
    }
    return std::string();
}

// Empty when the engine's pending stroke equals the model's (the sum bit for bit).
inline std::string check_stroke(const stroke_state &model, int32_t index, int32_t count, float sum)
{
    if (model.index == index && model.count == count && same_bits(model.sum, sum))
        return std::string();
    std::ostringstream out;
    out << "pending stroke: engine index " << index << " count " << count << " sum "
        << describe(sum) << ", expected index " << model.index << " count " << model.count
        << " sum " << describe(model.sum);
    return out.str();
}

} // namespace quillo_reference
