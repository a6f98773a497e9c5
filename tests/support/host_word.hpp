// The host's array element as the tests, the fuzzer and the soak checker
// build it, and the one comparison of samples by their bits.
//
// The host's t_word on amd64 is 8 bytes: in the usual Pd the float sample in
// the first 4 and an unused other half, in double-precision Pd the double
// sample filling it. The engine writes w_float and nothing else, so a test
// fills every other half and every guard word beside an array with known
// bits, and any write outside the samples shows.
//
// Header-only, C++17, no test framework.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace quillo_test {

template <class sample>
struct host_word;

template <>
struct host_word<float> {
    float w_float;
    uint32_t other;  // the unused half of the host's 8-byte word
};

template <>
struct host_word<double> {
    double w_float;
};

static_assert(sizeof(host_word<float>) == 8 && sizeof(host_word<double>) == 8,
              "elements must be shaped like the host's t_word");

// Whether an element has a half beside its sample.
template <class sample>
constexpr bool has_other_half = sizeof(sample) < sizeof(host_word<sample>);

inline uint32_t other_of(const host_word<float> &w) { return w.other; }
inline uint32_t other_of(const host_word<double> &) { return 0; }
inline void set_other(host_word<float> &w, uint32_t other) { w.other = other; }
inline void set_other(host_word<double> &, uint32_t) {}

// The pattern an element's other half carries, different from slot to slot.
inline uint32_t other_half_pattern(size_t slot)
{
    return 0x5eed0000u ^ uint32_t(slot * 2654435761u);
}

// A sample's bits as an unsigned integer of its width.
template <class sample>
using bits_type = std::conditional_t<sizeof(sample) == 4, uint32_t, uint64_t>;

template <class sample>
bits_type<sample> bits_of(sample x)
{
    static_assert(std::is_floating_point_v<sample>, "samples are float or double");
    bits_type<sample> bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

// What a guard word's sample holds: a NaN that no arithmetic produces.
template <class sample>
constexpr bits_type<sample> guard_bits = bits_type<sample>(0x7ff4a5c3e1d2b3c4u);
template <>
constexpr bits_type<float> guard_bits<float> = 0x7fa5c3e1u;

template <class sample>
void set_guard(host_word<sample> &w, size_t slot)
{
    set_other(w, other_half_pattern(slot));
    const bits_type<sample> guard = guard_bits<sample>;
    std::memcpy(&w.w_float, &guard, sizeof guard);
}

template <class sample>
bool is_guard(const host_word<sample> &w)
{
    return bits_of(w.w_float) == guard_bits<sample>;
}

// The one comparison of samples by their bits: exactly the same bits, NaNs
// too in sign and payload, as a copy leaves them.
template <class sample>
bool same_bits(sample x, sample y)
{
    return bits_of(x) == bits_of(y);
}

// What two computations of one result must agree on: the same bits, except
// that any NaN matches any NaN. Which NaN a sum of two NaNs leaves is the
// processor's and the compiler's choice (x86 returns the first operand, and
// a + b may be compiled as b + a), not the engine's.
template <class sample>
bool same_result(sample x, sample y)
{
    return same_bits(x, y) || (std::isnan(x) && std::isnan(y));
}

} // namespace quillo_test
