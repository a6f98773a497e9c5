// The lane layer held to the meaning lanes.hpp states beside each operation,
// over tables of inputs, on whichever instruction set this build has: SSE2 on
// x86-64, NEON on aarch64 (run under qemu by the platforms check). Every
// operation is checked lane by lane against its meaning written here in
// plain C++, and where the engine has a plain twin (bits_of, ramp_value, the
// rounding of round_position) against that twin. Float arithmetic is held to
// the processor's scalar arithmetic in both floating-point modes the engine
// runs in: the default, and the host's with subnormals flushed.
#include <cfenv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_float_modes.hpp"
#include "engine/write_block.hpp"

#if !defined(QUILLO_HAS_LANES)

TEST(lanes, none_in_this_build)
{
    GTEST_SKIP() << "no lanes in this build: the processor has none, or they are switched off";
}

#else

namespace {

namespace L = quillo::lanes;

uint32_t bits(float x)
{
    uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

float from_bits(uint32_t b)
{
    float x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

std::string hex(uint32_t b)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", b);
    return text;
}

// The lanes' bits, read through store alone (never through a float register
// that could quiet a signalling NaN).
std::vector<uint32_t> lanes_of(L::i32x4 x)
{
    int32_t out[4];
    L::store(out, x);
    return {uint32_t(out[0]), uint32_t(out[1]), uint32_t(out[2]), uint32_t(out[3])};
}

std::vector<uint32_t> lanes_of(L::f32x4 x)
{
    return lanes_of(L::bits_of(x));
}

// Inputs pass through memory the compiler cannot see into, so that what runs
// is the instruction and not the compiler's folding of it.
template <class value>
void opaque_copy(value *out, const uint32_t *bits_in, int n)
{
    for (int k = 0; k < n; ++k) {
        volatile uint32_t b = bits_in[k];
        const uint32_t read = b;
        std::memcpy(out + k, &read, sizeof read);
    }
}

L::i32x4 ints_from(const uint32_t *x)
{
    int32_t v[4];
    opaque_copy(v, x, 4);
    return L::ints(v[0], v[1], v[2], v[3]);
}

// Values at the edges of every operation's meaning.
const uint32_t special_floats[] = {
    0x00000000,  // +0
    0x80000000,  // -0
    0x3f800000,  // 1
    0xbf800000,  // -1
    0x3f000000,  // 0.5
    0x3effffff,  // the largest float below 0.5
    0x3fc00000,  // 1.5
    0x40400000,  // 3
    0x3eaaaaab,  // 1/3
    0x3f800001,  // 1 + 2^-23
    0x4b800000,  // 2^24
    0x4b800001,  // 2^24 + 2
    0x4effffff,  // the largest float below 2^31
    0x4f000000,  // 2^31
    0xcf000000,  // -2^31
    0xcf000001,  // the float below -2^31
    0x00800000,  // the smallest normal float
    0x007fffff,  // the largest subnormal
    0x00000001,  // the smallest subnormal
    0x80000001,  // its negative
    0x7f7fffff,  // the largest float
    0xff7fffff,  // its negative
    0x7f800000,  // +infinity
    0xff800000,  // -infinity
    0x7fc00000,  // quiet NaN
    0xffc00000,  // quiet NaN, sign set
    0x7fc12345,  // quiet NaN with a payload
    0x7f800001,  // signalling NaN
    0xff812345,  // signalling NaN, sign set, with a payload
};

const uint32_t special_ints[] = {
    0,          1,          2,          3,          0xffffffff, 0xfffffffe, 0x7fffffff,
    0x7ffffffe, 0x80000000, 0x80000001, 0x4effffff, 0x4f000000, 0x12345678, 0xedcba988,
};

// Every pair of the values, four pairs a row: lane k of row r is pair 4r + k.
template <size_t count>
void each_pair_row(const uint32_t (&values)[count],
                   const std::function<void(const uint32_t *, const uint32_t *)> &row)
{
    std::vector<uint32_t> a, b;
    for (uint32_t x : values)
        for (uint32_t y : values) {
            a.push_back(x);
            b.push_back(y);
        }
    while (a.size() % 4) {
        a.push_back(values[0]);
        b.push_back(values[0]);
    }
    for (size_t r = 0; r < a.size(); r += 4)
        row(&a[r], &b[r]);
}

template <size_t count>
void each_row(const uint32_t (&values)[count], const std::function<void(const uint32_t *)> &row)
{
    std::vector<uint32_t> a(values, values + count);
    while (a.size() % 4)
        a.push_back(values[0]);
    for (size_t r = 0; r < a.size(); r += 4)
        row(&a[r]);
}

L::f32x4 floats_from(const uint32_t *x)
{
    float f[4];
    opaque_copy(f, x, 4);
    return L::load(f);
}

bool is_nan(uint32_t b)
{
    return (b & 0x7fffffff) > 0x7f800000;
}

uint32_t quieted(uint32_t b)
{
    return b | 0x00400000;
}

// The scalar float arithmetic of this processor, on operands it cannot see
// before the program runs (the compiler folds 0/0 to a NaN of its own choice).
enum class float_op { add, subtract, multiply, divide };

float scalar(float_op op, float a, float b)
{
    volatile float x = a, y = b;
    switch (op) {
    case float_op::add: return x + y;
    case float_op::subtract: return x - y;
    case float_op::multiply: return x * y;
    default: return x / y;
    }
}

L::f32x4 in_lanes(float_op op, L::f32x4 a, L::f32x4 b)
{
    switch (op) {
    case float_op::add: return a + b;
    case float_op::subtract: return a - b;
    case float_op::multiply: return a * b;
    default: return a / b;
    }
}

// Runs `check` in the default floating-point modes and in the host's
// (subnormals flushed), and leaves the modes as they were.
void in_both_float_modes(const std::function<void(const char *)> &check)
{
    std::fenv_t saved;
    ASSERT_EQ(std::fegetenv(&saved), 0);
    check("default float modes");
    use_host_float_modes();
    check("host float modes (subnormals flushed)");
    ASSERT_EQ(std::fesetenv(&saved), 0);
}

// ---- arithmetic and comparisons of floats -----------------------------------

TEST(lanes, float_arithmetic_is_the_scalar_arithmetic_in_every_lane)
{
    const struct {
        const char *name;
        float_op op;
    } ops[] = {{"+", float_op::add},
               {"-", float_op::subtract},
               {"*", float_op::multiply},
               {"/", float_op::divide}};
    in_both_float_modes([&](const char *modes) {
        for (const auto &op : ops)
            each_pair_row(special_floats, [&](const uint32_t *a, const uint32_t *b) {
                const std::vector<uint32_t> got =
                    lanes_of(in_lanes(op.op, floats_from(a), floats_from(b)));
                for (int k = 0; k < 4; ++k) {
                    const uint32_t want = bits(scalar(op.op, from_bits(a[k]), from_bits(b[k])));
                    // Of two NaN operands IEEE 754 lets either come out.
                    const bool either_nan = is_nan(a[k]) && is_nan(b[k]) &&
                                            (got[k] == quieted(a[k]) || got[k] == quieted(b[k]));
                    EXPECT_TRUE(got[k] == want || either_nan)
                        << hex(a[k]) << " " << op.name << " " << hex(b[k]) << " in lanes "
                        << hex(got[k]) << ", scalar " << hex(want) << " (" << modes << ")";
                }
            });
    });
}

TEST(lanes, float_comparisons_are_the_cpp_operators)
{
    using compare = L::i32x4 (*)(L::f32x4, L::f32x4);
    const struct {
        const char *name;
        compare in_lanes;
        std::function<bool(float, float)> meaning;
    } ops[] = {
        {"less", [](L::f32x4 a, L::f32x4 b) { return L::less(a, b); },
         [](float a, float b) { return a < b; }},
        {"less_equal", [](L::f32x4 a, L::f32x4 b) { return L::less_equal(a, b); },
         [](float a, float b) { return a <= b; }},
        {"greater_equal", [](L::f32x4 a, L::f32x4 b) { return L::greater_equal(a, b); },
         [](float a, float b) { return a >= b; }},
    };
    in_both_float_modes([&](const char *modes) {
        for (const auto &op : ops)
            each_pair_row(special_floats, [&](const uint32_t *a, const uint32_t *b) {
                const std::vector<uint32_t> got =
                    lanes_of(op.in_lanes(floats_from(a), floats_from(b)));
                for (int k = 0; k < 4; ++k) {
                    volatile float x = from_bits(a[k]), y = from_bits(b[k]);
                    const uint32_t want = op.meaning(x, y) ? 0xffffffff : 0;
                    EXPECT_EQ(got[k], want) << op.name << "(" << hex(a[k]) << ", " << hex(b[k])
                                            << ") (" << modes << ")";
                }
            });
    });
}

// ---- integers ---------------------------------------------------------------

TEST(lanes, integer_operations_wrap_and_compare_as_stated)
{
    using in_lanes = L::i32x4 (*)(L::i32x4, L::i32x4);
    const auto mask = [](bool holds) { return holds ? 0xffffffffu : 0u; };
    const struct {
        const char *name;
        in_lanes lanes;
        std::function<uint32_t(uint32_t, uint32_t)> meaning;
    } ops[] = {
        {"+", [](L::i32x4 a, L::i32x4 b) { return a + b; },
         [](uint32_t a, uint32_t b) { return a + b; }},
        {"-", [](L::i32x4 a, L::i32x4 b) { return a - b; },
         [](uint32_t a, uint32_t b) { return a - b; }},
        {"&", [](L::i32x4 a, L::i32x4 b) { return a & b; },
         [](uint32_t a, uint32_t b) { return a & b; }},
        {"|", [](L::i32x4 a, L::i32x4 b) { return a | b; },
         [](uint32_t a, uint32_t b) { return a | b; }},
        {"equal", [](L::i32x4 a, L::i32x4 b) { return L::equal(a, b); },
         [&](uint32_t a, uint32_t b) { return mask(a == b); }},
        {"less", [](L::i32x4 a, L::i32x4 b) { return L::less(a, b); },
         [&](uint32_t a, uint32_t b) { return mask(int32_t(a) < int32_t(b)); }},
        {"below", [](L::i32x4 a, L::i32x4 b) { return L::below(a, b); },
         [&](uint32_t a, uint32_t b) { return mask(a < b); }},
        {"above", [](L::i32x4 a, L::i32x4 b) { return L::above(a, b); },
         [&](uint32_t a, uint32_t b) { return mask(a > b); }},
    };
    for (const auto &op : ops)
        each_pair_row(special_ints, [&](const uint32_t *a, const uint32_t *b) {
            const std::vector<uint32_t> got = lanes_of(op.lanes(ints_from(a), ints_from(b)));
            for (int k = 0; k < 4; ++k)
                EXPECT_EQ(got[k], op.meaning(a[k], b[k]))
                    << op.name << "(" << hex(a[k]) << ", " << hex(b[k]) << ")";
        });
}

// The comparisons with a constant that the engine makes, where the compiler
// knows the constant (it rewrites such comparisons; the result must not move).
TEST(lanes, comparisons_with_a_known_constant)
{
    each_row(special_ints, [&](const uint32_t *a) {
        const L::i32x4 x = ints_from(a);
        const std::vector<uint32_t> above_fit =
            lanes_of(L::above(x, L::splat(int32_t(0x4effffff))));
        const std::vector<uint32_t> above_zero = lanes_of(L::above(x, L::splat(0)));
        const std::vector<uint32_t> above_top = lanes_of(L::above(x, L::splat(-1)));
        const std::vector<uint32_t> below_zero = lanes_of(L::below(x, L::splat(0)));
        const std::vector<uint32_t> below_three = lanes_of(L::below(x, L::splat(3)));
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(above_fit[k], a[k] > 0x4effffffu ? 0xffffffffu : 0u) << hex(a[k]);
            EXPECT_EQ(above_zero[k], a[k] > 0u ? 0xffffffffu : 0u) << hex(a[k]);
            EXPECT_EQ(above_top[k], 0u) << hex(a[k]);
            EXPECT_EQ(below_zero[k], 0u) << hex(a[k]);
            EXPECT_EQ(below_three[k], a[k] < 3u ? 0xffffffffu : 0u) << hex(a[k]);
        }
    });
}

TEST(lanes, mask_bits_and_all_read_the_sign_bits)
{
    // Masks and integers that are none: the sign bit alone decides.
    const uint32_t rows[][4] = {
        {0, 0, 0, 0},
        {0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff},
        {0xffffffff, 0, 0xffffffff, 0},
        {0, 0, 0, 0xffffffff},
        {0x80000000, 0x80000000, 0x80000000, 0x80000000},
        {0x80000000, 0xffffffff, 0x80000001, 0xc0000000},
        {1, 2, 4, 8},
        {0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff},
        {0x7fffffff, 0x80000000, 1, 0xfffffffe},
        {0x80000000, 0x80000000, 0x80000000, 0x7fffffff},
    };
    for (const auto &row : rows) {
        int want = 0;
        for (int k = 0; k < 4; ++k)
            want |= int(row[k] >> 31) << k;
        const L::i32x4 x = ints_from(row);
        EXPECT_EQ(L::mask_bits(x), want) << hex(row[0]) << " " << hex(row[1]) << " "
                                         << hex(row[2]) << " " << hex(row[3]);
        EXPECT_EQ(L::all(x), want == 0xF) << hex(row[0]) << " " << hex(row[1]) << " "
                                          << hex(row[2]) << " " << hex(row[3]);
    }
}

// ---- between floats and integers --------------------------------------------

TEST(lanes, conversions)
{
    const uint32_t ints[] = {0,          1,          0xffffffff, 0x7fffffff, 0x80000000,
                             0x80000001, 16777216,   16777217,   16777219,   uint32_t(-16777217),
                             0x4effffff, 0x12345679, 0xedcba987, 0x7ffffff0, 0x00ffffff};
    each_row(ints, [&](const uint32_t *a) {
        const std::vector<uint32_t> got = lanes_of(L::to_float(ints_from(a)));
        for (int k = 0; k < 4; ++k) {
            volatile int32_t i = int32_t(a[k]);
            EXPECT_EQ(got[k], bits(float(i))) << "to_float(" << int32_t(a[k]) << ")";
        }
    });

    each_row(special_floats, [&](const uint32_t *a) {
        const std::vector<uint32_t> as_bits = lanes_of(L::bits_of(floats_from(a)));
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(as_bits[k], a[k]) << "bits_of(" << hex(a[k]) << ")";
            // The plain twin in the rules.
            EXPECT_EQ(as_bits[k], quillo::bits_of(from_bits(a[k]))) << hex(a[k]);
        }
    });
}

// ---- moving lanes -----------------------------------------------------------

TEST(lanes, loads_stores_and_lanes_keep_every_bit)
{
    // Eight floats of distinct bits, NaNs with payloads among them, twice, so
    // that every offset of a four-lane load lies inside.
    const uint32_t pattern[16] = {0x3f800000, 0x7f800001, 0x80000000, 0xff812345,
                                  0x00000001, 0x7fc12345, 0xcf000000, 0x4effffff,
                                  0x40400000, 0xbf800000, 0x7f7fffff, 0x00800000,
                                  0xffc00000, 0x3eaaaaab, 0x007fffff, 0x7f800000};
    float memory[16];
    opaque_copy(memory, pattern, 16);
    for (int at = 0; at + 4 <= 16; ++at) {
        const std::vector<uint32_t> loaded = lanes_of(L::load(memory + at));
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(loaded[k], pattern[at + k]) << "load at " << at << ", lane " << k;
        if (at + 8 <= 16) {
            const std::vector<uint32_t> even = lanes_of(L::load_even(memory + at));
            for (int k = 0; k < 4; ++k)
                EXPECT_EQ(even[k], pattern[at + 2 * k]) << "load_even at " << at << ", lane " << k;
        }
        const L::f32x4 x = L::load(memory + at);
        const float got[4] = {L::lane<0>(x), L::lane<1>(x), L::lane<2>(x), L::lane<3>(x)};
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(bits(got[k]), pattern[at + k]) << "lane<" << k << "> at " << at;
        for (int k : {-1, 0, 1, 2, 3, 4, 100}) {
            volatile int run_time_k = k;
            EXPECT_EQ(bits(L::lane(x, run_time_k)), pattern[at + (k >= 0 && k < 4 ? k : 3)])
                << "lane(x, " << k << ") at " << at;
        }
        const std::vector<uint32_t> shifted = lanes_of(L::shift_in(from_bits(0x7fc0beef), x));
        EXPECT_EQ(shifted[0], 0x7fc0beefu) << "float shift_in at " << at;
        for (int k = 1; k < 4; ++k)
            EXPECT_EQ(shifted[k], pattern[at + k - 1])
                << "float shift_in at " << at << ", lane " << k;
    }

    for (uint32_t b : special_floats) {
        float x;
        opaque_copy(&x, &b, 1);
        for (uint32_t lane_bits : lanes_of(L::splat(x)))
            EXPECT_EQ(lane_bits, b) << "splat(" << hex(b) << ")";
    }
    for (uint32_t b : special_ints) {
        int32_t x;
        opaque_copy(&x, &b, 1);
        for (uint32_t lane_bits : lanes_of(L::splat(x)))
            EXPECT_EQ(lane_bits, b) << "splat(" << hex(b) << ")";
    }

    each_row(special_ints, [&](const uint32_t *a) {
        const L::i32x4 x = ints_from(a);
        EXPECT_EQ(lanes_of(x), std::vector<uint32_t>(a, a + 4)) << "ints";
        EXPECT_EQ(uint32_t(L::first_lane(x)), a[0]) << "first_lane";
        const std::vector<uint32_t> shifted = lanes_of(L::shift_in(int32_t(0x80000001), x));
        EXPECT_EQ(shifted, (std::vector<uint32_t>{0x80000001, a[0], a[1], a[2]})) << "shift_in";
        // Four lanes written at any alignment, and nothing beside them.
        for (int at = 0; at < 4; ++at) {
            int32_t out[8];
            for (int m = 0; m < 8; ++m)
                out[m] = 0x5a5a5a5a;
            L::store(out + at, x);
            for (int m = 0; m < 8; ++m) {
                const bool written = m >= at && m < at + 4;
                EXPECT_EQ(uint32_t(out[m]), written ? a[m - at] : 0x5a5a5a5au)
                    << "store at " << at << ", word " << m;
            }
        }
    });
}

// ---- the plain twins --------------------------------------------------------

// ramp_value in lanes is the scalar ramp_value in every lane, in both modes.
TEST(lanes, ramp_value_in_lanes_is_the_scalar_ramp_value)
{
    const uint32_t ks[] = {0x3f800000, 0x40000000, 0x40400000, 0x4b7fffff, 0x4b800000,
                           0x00000000, 0x4effffff, 0xbf800000};
    in_both_float_modes([&](const char *modes) {
        each_pair_row(special_floats, [&](const uint32_t *from, const uint32_t *step) {
            for (uint32_t k : ks) {
                const uint32_t k4[4] = {k, k, k, k};
                const std::vector<uint32_t> got = lanes_of(
                    quillo::ramp_value(floats_from(from), floats_from(k4), floats_from(step)));
                for (int m = 0; m < 4; ++m) {
                    volatile float f = from_bits(from[m]), s = from_bits(step[m]);
                    const uint32_t want = bits(quillo::ramp_value(f, from_bits(k), s));
                    // Where the sum has two NaN operands, either may come out.
                    const uint32_t product =
                        bits(scalar(float_op::multiply, from_bits(k), from_bits(step[m])));
                    const bool either_nan =
                        is_nan(from[m]) && is_nan(product) &&
                        (got[m] == quieted(from[m]) || got[m] == quieted(product));
                    EXPECT_TRUE(got[m] == want || either_nan)
                        << "ramp_value(" << hex(from[m]) << ", " << hex(k) << ", " << hex(step[m])
                        << ") in lanes " << hex(got[m]) << ", scalar " << hex(want) << " ("
                        << modes << ")";
                }
            }
        });
    });
}

// round_half_up: round_position's rounding where a position lies from +0.0
// up to 2^31, and -1 for every other position; read_group keeps the positions
// beside it.
TEST(lanes, round_half_up_is_round_position_where_a_position_fits)
{
    const struct {
        uint32_t position;
        int32_t index;
    } rows[] = {
        {0x00000000, 0},           // +0
        {0x80000000, -1},          // -0: the per-sample rules take it
        {0x00000001, 0},           // the smallest subnormal
        {0x80000001, -1},          // its negative: a pen-up
        {0x3effffff, 0},           // just below 0.5
        {0x3f000000, 1},           // 0.5
        {0x3f7fffff, 1},           // just below 1
        {0x3fbfffff, 1},           // just below 1.5
        {0x3fc00000, 2},           // 1.5
        {0x40200000, 3},           // 2.5
        {0x4afffffe, 8388607},     // 8388607
        {0x4affffff, 8388608},     // 8388607.5
        {0x4b000000, 8388608},     // 2^23
        {0x4b7fffff, 16777215},    // 2^24 - 1
        {0x4effffff, 2147483520},  // the largest float below 2^31
        {0x4f000000, -1},          // 2^31
        {0x5f000000, -1},          // 2^63
        {0x7f7fffff, -1},          // the largest float
        {0x7f800000, -1},          // +infinity
        {0x7fc00000, -1},          // NaN
        {0xffc00000, -1},          // NaN, sign set
        {0x7f800001, -1},          // signalling NaN
        {0xbf000000, -1},          // -0.5
        {0xbf800000, -1},          // -1
        {0xcf000000, -1},          // -2^31
        {0xff800000, -1},          // -infinity
    };
    for (const auto &row : rows) {
        // Each row in every lane, beside positions that fit and that do not.
        for (int k = 0; k < 4; ++k) {
            uint32_t group[4] = {0x3fc00000, 0x7fc00000, 0x40200000, 0x80000000};
            const int32_t beside[4] = {2, -1, 3, -1};
            group[k] = row.position;
            float positions[4];
            opaque_copy(positions, group, 4);
            const std::vector<uint32_t> index = lanes_of(L::round_half_up(L::load(positions)));
            const quillo::sample_group g = quillo::read_group(positions);
            for (int m = 0; m < 4; ++m) {
                const int32_t want = m == k ? row.index : beside[m];
                EXPECT_EQ(int32_t(index[m]), want)
                    << "round_half_up(" << hex(group[m]) << ") in lane " << m;
            }
            EXPECT_EQ(lanes_of(g.index), index) << "read_group's index";
            EXPECT_EQ(lanes_of(g.positions), std::vector<uint32_t>(group, group + 4));
        }
        // The twin: where the lane fits, the per-sample rounding agrees.
        const float x = from_bits(row.position);
        if (row.index >= 0) {
            EXPECT_FALSE(quillo::is_pen_up(x)) << hex(row.position);
            EXPECT_EQ(quillo::round_position(x), uint32_t(row.index)) << hex(row.position);
        }
    }
    // Every special float: round_position's index, or -1 just where the bits
    // lie outside +0.0 to the float below 2^31.
    each_row(special_floats, [&](const uint32_t *a) {
        float positions[4];
        opaque_copy(positions, a, 4);
        const std::vector<uint32_t> index = lanes_of(L::round_half_up(L::load(positions)));
        for (int k = 0; k < 4; ++k) {
            const bool fits = a[k] <= 0x4effffffu;
            const int32_t want = fits ? int32_t(quillo::round_position(positions[k])) : -1;
            EXPECT_EQ(int32_t(index[k]), want) << "round_half_up(" << hex(a[k]) << ")";
        }
    });
}

} // namespace

#endif
