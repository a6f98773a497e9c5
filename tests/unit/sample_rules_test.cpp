// The per-sample rules in both sample types: rounding half up decided exactly,
// the reduction into the ring, and the pen-up decided from a position's bits,
// whether or not the processor flushes subnormals.
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "host_float_modes.hpp"
#include "sample_types.hpp"
#include "engine/write_block.hpp"

namespace {

template <class sample>
struct rounding_case {
    sample position;
    int32_t size;
    int32_t element;
};

template <class sample>
std::vector<rounding_case<sample>> cases_of_both()
{
    const sample inf = std::numeric_limits<sample>::infinity();
    const sample nan = std::numeric_limits<sample>::quiet_NaN();
    const sample two_31 = sample(2147483648.0);
    return {
        {sample(0), 16, 0},
        {sample(-0.0), 16, 0},
        {below(sample(0.5)), 16, 0},
        {sample(0.5), 16, 1},
        {below(sample(1.5)), 16, 1},
        {sample(1.5), 16, 2},
        {sample(2.5), 16, 3},
        {sample(15.4), 16, 15},
        {sample(15.5), 16, 0},
        {sample(16.49), 16, 0},
        {sample(16.5), 16, 1},
        {sample(1000), 16, 8},
        {std::numeric_limits<sample>::denorm_min(), 16, 0},
        {below(sample(8388607.5)), 1 << 24, 8388607},
        {sample(8388607.5), 1 << 24, 8388608},
        {sample(2147483520.0), 1000, 520},  // the largest float below 2^31
        {two_31, 1000, 648},
        {sample(4294967296.0), 1000, 648},
        {sample(1e20), 1000, 648},
        {inf, 1000, 648},
        {nan, 1000, 648},
        {-nan, 1000, 648},
        {std::numeric_limits<sample>::max(), 1000, 648},
    };
}

// Positions that only a double holds: the halves and their neighbours where
// position + 0.5 would round the wrong way, and the edge of 2^31.
std::vector<rounding_case<double>> cases_of_double()
{
    const double two_31 = 2147483648.0;
    return {
        {below(0.5), 1 << 30, 0},               // + 0.5 rounds to 1.0
        {below(2.5), 1 << 30, 2},
        {above(2.5), 1 << 30, 3},
        {16777216.5, 1 << 30, 16777217},        // no float between 2^24 and 2^24 + 2
        {below(16777216.5), 1 << 30, 16777216},
        {1073741824.5, 1 << 30, 1},             // 2^30 + 1 in an array of 2^30
        {two_31 - 1.0, 1000, 647},
        {below(two_31 - 0.5), 1000, 647},       // 2^31 - 1
        {two_31 - 0.5, 1000, 648},              // rounds to 2^31: out of range
        {below(two_31), 1000, 648},
        {4503599627370495.5, 1000, 648},        // 2^52 - 0.5
    };
}

template <class sample>
void expect_rounding(const std::vector<rounding_case<sample>> &cases)
{
    for (const rounding_case<sample> &c : cases) {
        ASSERT_FALSE(quillo::is_pen_up(c.position)) << c.position;
        EXPECT_EQ(quillo::element_index(quillo::round_position(c.position), c.size), c.element)
            << std::hexfloat << c.position << " in an array of " << c.size;
    }
}

TEST(SampleRules, RoundingHalfUpInBothTypes)
{
    expect_rounding(cases_of_both<float>());
    expect_rounding(cases_of_both<double>());
    expect_rounding(cases_of_double());
}

// For floats the exact rounding is also double(x) + 0.5 truncated (exact,
// since a float below 2^31 has 24 significant bits): every float of a stride
// through all bit patterns, and every float around the halves near 0, 2^22,
// 2^23, 2^24 and 2^31, rounds alike both ways, and like the same number as a
// double.
TEST(SampleRules, FloatRoundingMatchesTheDoubleSum)
{
    const auto check = [](float x) {
        if (quillo::is_pen_up(x))
            return;
        const double shifted = double(x) + 0.5;
        const uint32_t expected = shifted < 2147483648.0 ? uint32_t(shifted) : 2147483648u;
        ASSERT_EQ(quillo::round_position(x), expected) << std::hexfloat << x;
        ASSERT_EQ(quillo::round_position(double(x)), expected) << std::hexfloat << x;
    };
    for (uint64_t bits = 0; bits <= 0xffffffffu; bits += 65521) {
        float x;
        const uint32_t b = uint32_t(bits);
        std::memcpy(&x, &b, sizeof x);
        check(x);
    }
    for (const double centre : {0.5, 1.5, 4194304.5, 8388607.5, 8388608.5, 16777216.5,
                                2147483520.0, 2147483648.0}) {
        float x = float(centre);
        for (int k = 0; k < 2000; ++k)
            x = below(x);
        for (int k = 0; k < 4000; ++k, x = above(x))
            check(x);
    }
}

// Made from bits, so that no arithmetic flushes them.
template <class sample>
sample from_bits(quillo::sample_bits<sample> bits)
{
    sample x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

template <class sample>
struct pen_up_case {
    sample position;
    bool pen_up;
};

template <class sample>
std::vector<pen_up_case<sample>> pen_up_cases()
{
    using limits = std::numeric_limits<sample>;
    using bits = quillo::sample_bits<sample>;
    const bits sign = bits(1) << (8 * sizeof(sample) - 1);
    const bits exponent = sizeof(sample) == 4 ? bits(0x7f800000u) : bits(0x7ff0000000000000u);
    const sample negative_nan = from_bits<sample>(sign | exponent | 1);  // signalling
    const sample largest_negative_subnormal = from_bits<sample>(sign | ((exponent & (0 - exponent)) - 1));
    return {
        {sample(-0.25), true},
        {sample(-0.5), true},
        {sample(-1), true},
        {-limits::infinity(), true},
        {-limits::max(), true},
        {-limits::min(), true},
        {-limits::denorm_min(), true},
        {from_bits<sample>(sign | 1), true},
        {largest_negative_subnormal, true},
        {sample(-0.0), false},
        {sample(0), false},
        {limits::denorm_min(), false},
        {limits::infinity(), false},
        {limits::quiet_NaN(), false},
        {-limits::quiet_NaN(), false},
        {negative_nan, false},
        {from_bits<sample>(~bits(0)), false},
    };
}

template <class sample>
void expect_pen_ups()
{
    for (const pen_up_case<sample> &c : pen_up_cases<sample>())
        EXPECT_EQ(quillo::is_pen_up(c.position), c.pen_up)
            << std::hexfloat << c.position << " (" << sizeof(sample) * 8 << " bits)";
}

TEST(SampleRules, PenUpFromTheBits)
{
    expect_pen_ups<float>();
    expect_pen_ups<double>();
}

// As Pd runs: subnormals flushed. A negative subnormal compares equal to zero
// then, and still lifts the pen.
TEST(SampleRules, PenUpFromTheBitsWithSubnormalsFlushed)
{
    std::fenv_t saved;
    std::fegetenv(&saved);
    use_host_float_modes();
    [[maybe_unused]] volatile float tiny = -std::numeric_limits<float>::denorm_min();
#if defined(__SSE__) || defined(__aarch64__)
    EXPECT_FALSE(tiny < 0.0f) << "the host modes do not flush subnormals here";
#endif
    expect_pen_ups<float>();
    expect_pen_ups<double>();
    std::fesetenv(&saved);
}

} // namespace

namespace {

struct double_word {
    double w_float;
};

// The engine in double precision, as double-precision Pd runs it: the road of
// one block, then a position just below a half that position + 0.5 would send
// one element on, and an average that a float cannot hold.
TEST(SampleRules, DoubleEngineKeepsDoubles)
{
    std::vector<double_word> array(8, double_word{0.0});
    quillo::pending_stroke<double> stroke;
    const quillo::write_modes ramp{true, false};
    const double positions[] = {0, 1, 3, -1, below(4.5), below(4.5), 6, -1};
    const double values[] = {1, 2, 3, 4, 1e-10, 1, 7, 0};
    quillo::write_block(array.data(), 8, ramp, stroke, values, positions, 8);
    const double average = (1e-10 + 1) / 2;
    const double expected[] = {1, 2, 2.5, 3, average, average + (7 - average) / 2, 7, 0};
    for (int x = 0; x < 8; ++x)
        EXPECT_EQ(array[size_t(x)].w_float, expected[x]) << "element " << x;
    EXPECT_EQ(stroke.index, -1);
    EXPECT_EQ(stroke.sum, 0.0);
}

} // namespace
