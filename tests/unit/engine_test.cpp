// The write engine driven block by block over tables of cases: each row gives
// the array, the pending stroke, the blocks with their modes, and what the
// array and the stroke must be afterwards. Elements a row does not name must
// keep their bits, and nothing outside the elements' w_float may change.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "guarded_array.hpp"
#include "engine/write_block.hpp"

namespace {

using pending_stroke = quillo::pending_stroke<float>;
using quillo::write_modes;

constexpr write_modes ramp{true, false};
constexpr write_modes ramp_add{true, true};
constexpr write_modes hold{false, false};
constexpr write_modes hold_add{false, true};
constexpr write_modes all_modes[] = {ramp, ramp_add, hold, hold_add};

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr int32_t max_count = std::numeric_limits<int32_t>::max();

std::string mode_name(write_modes m)
{
    return std::string(m.interp ? "ramp" : "hold") + (m.overdub ? "+overdub" : "");
}

std::string describe(const pending_stroke &s)
{
    return "{index " + std::to_string(s.index) + ", count " + std::to_string(s.count) + ", sum " +
           std::to_string(s.sum) + "}";
}

testing::AssertionResult same_stroke(const pending_stroke &actual, const pending_stroke &expected)
{
    if (actual.index == expected.index && actual.count == expected.count &&
        same_bits(actual.sum, expected.sum))
        return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "pending stroke " << describe(actual) << ", expected " << describe(expected);
}

struct block {
    write_modes modes;
    std::vector<float> positions;
    std::vector<float> values;
};

void run(guarded_array &array, pending_stroke &stroke, const block &b)
{
    ASSERT_EQ(b.positions.size(), b.values.size());
    quillo::write_block(array.data(), array.size(), b.modes, stroke, b.values.data(),
                        b.positions.data(), int(b.positions.size()));
}

using element_values = std::vector<std::pair<int32_t, float>>;

// Elements first to last (inclusive, either direction) with value(k), k from 1.
element_values along(int32_t first, int32_t last, const std::function<float(int32_t)> &value)
{
    element_values out;
    const int32_t step = first <= last ? 1 : -1;
    for (int32_t x = first, k = 1;; x += step, ++k) {
        out.emplace_back(x, value(k));
        if (x == last)
            break;
    }
    return out;
}

element_values operator+(element_values a, const element_values &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---- strokes, commits, fills and the decided edges, block by block --------

struct stroke_case {
    const char *name;
    int32_t size;
    float fill;  // every element before the first block
    pending_stroke start;
    std::vector<block> blocks;
    element_values written;  // final values of the elements that changed; all others keep `fill`
    pending_stroke end;
    float tolerance = 0.0f;  // for ramp values that are not binary fractions; 0: bit for bit
};

void PrintTo(const stroke_case &c, std::ostream *out) { *out << c.name; }

const stroke_case stroke_cases[] = {
    {"worked_example", 8, 0.0f, {}, {{ramp, {0, 1, 3, -1}, {1, 2, 3, 4}}},
     {{0, 1}, {1, 2}, {2, 2.5f}, {3, 3}}, {-1, 1, 0.0f}},
    {"worked_example_overdub", 8, 10.0f, {}, {{ramp_add, {0, 1, 3, -1}, {1, 2, 3, 4}}},
     {{0, 11}, {1, 12}, {2, 12.5f}, {3, 13}}, {-1, 1, 0.0f}},
    {"worked_example_held", 8, 0.0f, {}, {{hold, {0, 1, 3, -1}, {1, 2, 3, 4}}},
     {{0, 1}, {1, 2}, {2, 2}, {3, 3}}, {-1, 1, 0.0f}},
    {"second_pen_up_is_a_no_op_and_the_next_stroke_is_not_joined", 8, 0.0f, {},
     {{ramp, {0, 1, 3, -1, -1, 6, 6}, {1, 2, 3, 4, 5, 6, 7}}},
     {{0, 1}, {1, 2}, {2, 2.5f}, {3, 3}}, {6, 2, 13.0f}},
    {"pen_up_commits_the_stroke_left_by_the_previous_block", 8, 0.0f, {3, 2, 8.0f},
     {{ramp, {-1, -1, 5}, {1, 2, 3}}}, {{3, 4}}, {5, 1, 3.0f}},
    {"pen_ups_with_nothing_pending_change_nothing", 8, 0.0f, {-1, 3, 6.0f},
     {{ramp_add, {-1, -1, -3, -0.25f, -inf, -1e30f}, {1, 2, 3, 4, 5, 6}}}, {}, {-1, 3, 6.0f}},
    {"pen_up_value_is_never_read", 8, 0.0f, {3, 1, 4.0f}, {{ramp, {-1, 3}, {123, 5}}},
     {{3, 4}}, {3, 1, 5.0f}},
    {"samples_on_one_element_are_averaged_then_ramped", 8, 0.0f, {3, 2, 4.0f},
     {{ramp, {3.2f, 2.6f, 5}, {1, 2, 9}}}, {{3, 1.75f}, {4, 5.375f}}, {5, 1, 9.0f}},
    {"samples_on_one_element_are_averaged_then_held", 8, 0.0f, {3, 2, 4.0f},
     {{hold, {3.2f, 2.6f, 5}, {1, 2, 9}}}, {{3, 1.75f}, {4, 1.75f}}, {5, 1, 9.0f}},
    {"stroke_runs_on_across_blocks", 8, 0.0f, {},
     {{ramp, {2, 2}, {1, 2}}, {ramp, {2, 6}, {3, 4}}},
     {{2, 2}, {3, 2.5f}, {4, 3}, {5, 3.5f}}, {6, 1, 4.0f}},
    {"held_gap_opened_by_the_first_sample_of_a_block", 10, 0.0f, {1, 2, 2.0f},
     {{hold, {4}, {3}}}, {{1, 1}, {2, 1}, {3, 1}}, {4, 1, 3.0f}},
    {"stale_count_and_sum_play_no_part_in_a_fresh_stroke", 8, 0.0f, {-1, 3, 6.0f},
     {{ramp, {2, 5}, {1, 1}}}, {{2, 1}, {3, 1}, {4, 1}}, {5, 1, 1.0f}},
    {"one_element_array_accumulates_until_the_pen_up", 1, 100.0f, {},
     {{hold_add, {0, 3.7f, 1e9f, nan}, {1, 2, 3, 6}}, {hold_add, {-1}, {0}}}, {{0, 103}},
     {-1, 4, 0.0f}},
    {"zero_length_block_changes_nothing", 8, 0.0f, {3, 2, 8.0f}, {{ramp, {}, {}}}, {},
     {3, 2, 8.0f}},
    {"modes_change_between_blocks_and_apply_to_the_carried_element", 8, 0.0f, {},
     {{ramp, {1, 1}, {2, 2}}, {hold, {4}, {8}}, {ramp_add, {6, -1}, {4, 0}}},
     {{1, 2}, {2, 2}, {3, 2}, {4, 8}, {5, 6}, {6, 4}}, {-1, 1, 0.0f}},
    {"odd_size_goes_straight_up_to_half", 7, 0.0f, {0, 1, 0.0f}, {{ramp, {3}, {3}}},
     {{1, 1}, {2, 2}}, {3, 1, 3.0f}},
    {"odd_size_wraps_beyond_half", 7, 0.0f, {0, 1, 0.0f}, {{ramp, {4}, {3}}}, {{6, 1}, {5, 2}},
     {4, 1, 3.0f}},
    {"held_fill_of_an_averaged_commit", 10, 0.0f, {2, 2, 4.0f}, {{hold, {6}, {9}}},
     {{2, 2}, {3, 2}, {4, 2}, {5, 2}}, {6, 1, 9.0f}},
    {"held_fill_adds_the_committed_average_once", 10, 1.0f, {2, 2, 4.0f}, {{hold_add, {6}, {9}}},
     {{2, 3}, {3, 3}, {4, 3}, {5, 3}}, {6, 1, 9.0f}},
    {"ramp_down_a_backward_gap", 16, 0.0f, {10, 1, 1.0f}, {{ramp, {6}, {0}}},
     {{10, 1}, {9, 0.75f}, {8, 0.5f}, {7, 0.25f}}, {6, 1, 0.0f}},
    {"ramp_carries_on_across_the_end_going_down", 16, 0.0f, {1, 1, 0.0f}, {{ramp, {13}, {1}}},
     {{0, 0.25f}, {15, 0.5f}, {14, 0.75f}}, {13, 1, 1.0f}},
    {"ramp_carries_on_across_the_end_going_up", 16, 0.0f, {14, 1, 0.0f}, {{ramp, {2}, {1}}},
     {{15, 0.25f}, {0, 0.5f}, {1, 0.75f}}, {2, 1, 1.0f}},
    {"ramp_down_at_the_half_size_tie", 16, 0.0f, {8, 1, 1.0f}, {{ramp, {0}, {0}}},
     element_values{{8, 1}} + along(7, 1, [](int32_t k) { return 1.0f - float(k) / 8.0f; }), {0, 1, 0.0f}},
    {"uneven_wrap", 16, 0.0f, {3, 1, 0.0f}, {{ramp, {12}, {1}}},
     along(2, 0, [](int32_t k) { return float(k / 7.0); }) +
         along(15, 13, [](int32_t k) { return float((k + 3) / 7.0); }),
     {12, 1, 1.0f}, 1.2e-7f},
    {"overdub_ramp_across_the_end", 8, 10.0f, {6, 1, 1.0f}, {{ramp_add, {1}, {5}}},
     {{6, 11}, {7, 12.333334f}, {0, 13.666667f}}, {1, 1, 5.0f}, 1e-6f},
    {"ramp_starts_from_the_averaged_commit", 16, 0.0f, {2, 2, 1.0f}, {{ramp, {6}, {1}}},
     {{2, 0.5f}, {3, 0.625f}, {4, 0.75f}, {5, 0.875f}}, {6, 1, 1.0f}},
    {"ramp_aims_at_the_first_value_on_the_new_element", 16, 0.0f, {2, 2, 1.0f},
     {{ramp, {6, 6, 6, 7}, {1, 3, 5, 0}}},
     {{2, 0.5f}, {3, 0.625f}, {4, 0.75f}, {5, 0.875f}, {6, 3}}, {7, 1, 0.0f}},
    {"long_gap", 40, 0.0f, {0, 1, 0.0f}, {{ramp, {17}, {1}}},
     along(1, 16, [](int32_t k) { return float(k / 17.0); }), {17, 1, 1.0f}, 1.2e-7f},
    {"non_finite_values_pass_into_commit_and_ramp", 8, 0.0f, {}, {{ramp, {0, 3, -1}, {inf, nan, 0}}},
     {{0, inf}, {1, nan}, {2, nan}, {3, nan}}, {-1, 1, 0.0f}},
    {"non_finite_average_is_held", 8, 0.0f, {}, {{hold, {0, 2, -1}, {-inf, 1, 0}}},
     {{0, -inf}, {1, -inf}, {2, 1}}, {-1, 1, 0.0f}},
    // A rebinding to a smaller array can leave the pending index outside it.
    {"pending_index_beyond_a_shrunken_array_is_dropped", 8, 0.0f, {12, 3, 9.0f},
     {{ramp, {-1, 2, 6}, {0, 1, 5}}}, {{2, 1}, {3, 2}, {4, 3}, {5, 4}}, {6, 1, 5.0f}},
    {"pending_index_equal_to_the_size_is_dropped", 8, 0.0f, {8, 1, 4.0f}, {{hold, {5}, {1}}},
     {}, {5, 1, 1.0f}},
    {"empty_array_takes_no_writes", 0, 0.0f, {0, 2, 3.0f},
     {{ramp, {0, 5, -1, nan, 2}, {1, 2, 3, 4, 5}}, {hold_add, {1, 7}, {1, 1}}}, {},
     {-1, 2, 3.0f}},
    {"count_holds_at_its_largest_value", 8, 0.0f, {3, max_count - 1, 2147483648.0f},
     {{ramp, {3, 3, 3}, {0, 0, 0}}}, {}, {3, max_count, 2147483648.0f}},
    {"saturated_count_still_commits_its_average", 8, 0.0f, {3, max_count - 1, 2147483648.0f},
     {{ramp, {3, 3, -1}, {0, 0, 0}}}, {{3, 1}}, {-1, max_count, 0.0f}},
};

class engine_strokes : public testing::TestWithParam<stroke_case> {};

TEST_P(engine_strokes, array_and_stroke_after_the_blocks)
{
    const stroke_case &c = GetParam();
    guarded_array array(c.size, c.fill);
    pending_stroke stroke = c.start;
    for (const block &b : c.blocks)
        run(array, stroke, b);

    std::vector<float> expected(size_t(c.size), c.fill);
    for (const auto &[element, value] : c.written)
        expected[size_t(element)] = value;
    for (int32_t x = 0; x < c.size; ++x) {
        const float actual = array[x], wanted = expected[size_t(x)];
        if (std::isnan(wanted))
            EXPECT_TRUE(std::isnan(actual)) << "element " << x << " holds " << actual;
        else if (c.tolerance > 0.0f)
            EXPECT_NEAR(actual, wanted, c.tolerance) << "element " << x;
        else
            EXPECT_TRUE(same_bits(actual, wanted))
                << "element " << x << " holds " << actual << ", expected " << wanted;
    }
    EXPECT_TRUE(same_stroke(stroke, c.end));
    EXPECT_TRUE(array.untouched_outside());
}

INSTANTIATE_TEST_SUITE_P(table, engine_strokes, testing::ValuesIn(stroke_cases),
                         [](const testing::TestParamInfo<stroke_case> &info) {
                             return std::string(info.param.name);
                         });

// ---- rounding and reduction of a write position -----------------------------

struct position_case {
    int32_t size;
    float position;
    int32_t element;  // -1: a pen-up
};

TEST(engine_positions, round_half_up_in_double_then_reduce_into_the_array)
{
    const float smallest_negative_subnormal = -std::numeric_limits<float>::denorm_min();
    const position_case cases[] = {
        {16, 0.0f, 0},          {16, -0.0f, 0},         {16, 0.49999997f, 0},
        {16, FLT_TRUE_MIN, 0},  {16, 0.5f, 1},          {16, 1.4999999f, 1},
        {16, 1.5f, 2},          {16, 2.5f, 3},          {16, 15.4f, 15},
        {16, 15.5f, 0},         {16, 16.0f, 0},         {16, 16.49f, 0},
        {16, 16.5f, 1},         {16, 31.5f, 0},         {16, 32.0f, 0},
        {16, 1000.0f, 8},       {7, 3.5f, 4},           {3, 2.5f, 0},
        {1, 1e9f, 0},           {1000, 999.5f, 0},
        // 2^24 - 1 + 0.5 rounds up to 2^24 in single precision, not in double.
        {1000, 16777215.0f, 215},
        {1000, 2147483520.0f, 520},  // the largest float below 2^31
        {1000, 2147483648.0f, 648},  {1000, 4294967296.0f, 648}, {1000, 3e9f, 648},
        {1000, 1e20f, 648},          {1000, FLT_MAX, 648},       {1000, inf, 648},
        {1000, nan, 648},            {1000, std::copysign(nan, -1.0f), 648},
        {16, -0.25f, -1},       {16, -0.5f, -1},        {16, -1.0f, -1},
        {16, smallest_negative_subnormal, -1},          {16, -inf, -1},
    };
    for (const position_case &c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << ", position " << c.position);
        guarded_array array(c.size, 0.0f);
        pending_stroke stroke;
        run(array, stroke, {hold, {c.position}, {5}});
        if (c.element < 0) {
            EXPECT_TRUE(same_stroke(stroke, {-1, 0, 0.0f}));
        } else {
            EXPECT_TRUE(same_stroke(stroke, {c.element, 1, 5.0f}));
            run(array, stroke, {hold, {-1}, {0}});
        }
        for (int32_t x = 0; x < c.size; ++x)
            EXPECT_EQ(array[x], x == c.element ? 5.0f : 0.0f) << "element " << x;
        EXPECT_TRUE(array.untouched_outside());
    }
}

// A pen-up commits whatever is pending, however far below zero it lies.
TEST(engine_positions, every_negative_position_lifts_the_head)
{
    for (const float position : {-0.25f, -1e-30f, -std::numeric_limits<float>::denorm_min(),
                                 -2147483648.0f, -inf}) {
        SCOPED_TRACE(testing::Message() << "position " << position);
        guarded_array array(8, 0.0f);
        pending_stroke stroke{3, 2, 3.0f};
        run(array, stroke, {ramp, {position}, {9}});
        EXPECT_EQ(array[3], 1.5f);
        EXPECT_TRUE(same_stroke(stroke, {-1, 2, 0.0f}));
    }
}

// ---- gap geometry: which elements a move fills, and in which order ----------

struct gap_case {
    int32_t size, p, i;
    std::vector<int32_t> walk;  // the filled elements in walk order
};

std::vector<int32_t> elements(int32_t first, int32_t last)
{
    std::vector<int32_t> out;
    for (const auto &e : along(first, last, [](int32_t) { return 0.0f; }))
        out.push_back(e.first);
    return out;
}

std::vector<int32_t> operator+(std::vector<int32_t> a, const std::vector<int32_t> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The committed average is 0.5 and the new value 0.5 + |walk distance|, so
// the k-th element of a ramp gets exactly 0.5 + k: its value shows its place
// in the walk. Held, every filled element gets 0.5. Added, element x, which
// held 100 + x, gets that on top. Nothing else changes, p holds the commit.
TEST(engine_gaps, each_gap_element_is_written_once_in_walk_order_in_every_mode)
{
    const gap_case cases[] = {
        {10, 3, 8, {4, 5, 6, 7}},  // d = 5 = half size: straight
        {10, 2, 8, {1, 0, 9}},     // wrap backward
        {10, 8, 2, {9, 0, 1}},     // wrap forward
        {10, 8, 3, {7, 6, 5, 4}},  // d = -5: straight back
        {10, 0, 7, {9, 8}},        // wrap backward, empty first segment
        {10, 2, 9, {1, 0}},        // wrap backward, empty second segment
        {10, 9, 2, {0, 1}},        // wrap forward, empty first segment
        {10, 7, 0, {8, 9}},        // wrap forward, empty second segment
        {10, 9, 0, {}},            // neighbours across the end
        {10, 0, 9, {}},
        {10, 4, 5, {}},
        {10, 5, 4, {}},
        {11, 0, 5, {1, 2, 3, 4}},     // odd size, d = half size
        {11, 0, 6, {10, 9, 8, 7}},    // odd size, one beyond
        {11, 5, 0, {4, 3, 2, 1}},
        {11, 6, 0, {7, 8, 9, 10}},
        {16, 0, 8, elements(1, 7)},   // even tie, both ways
        {16, 8, 0, elements(7, 1)},
        {16, 15, 7, elements(14, 8)},
        {16, 7, 15, elements(8, 14)},
        {16, 15, 6, {0, 1, 2, 3, 4, 5}},
        {4, 0, 2, {1}},
        {4, 0, 3, {}},
        {4, 3, 1, {2}},
        {4, 3, 0, {}},
        {4, 2, 0, {1}},
        {3, 0, 2, {}},  // a jump of two wraps round to a neighbour
        {3, 2, 0, {}},
        {3, 1, 2, {}},
        {2, 0, 1, {}},
        {2, 1, 0, {}},
        {40, 0, 2, {1}},
        {40, 10, 18, elements(11, 17)},
        {40, 30, 21, elements(29, 22)},
        {40, 0, 18, elements(1, 17)},
        {40, 0, 23, elements(39, 24)},
        {40, 5, 30, elements(4, 0) + elements(39, 31)},
        {40, 37, 15, elements(38, 39) + elements(0, 14)},
    };
    for (const gap_case &c : cases) {
        for (const write_modes modes : all_modes) {
            SCOPED_TRACE(testing::Message() << "size " << c.size << ", " << c.p << " -> " << c.i
                                            << ", " << mode_name(modes));
            guarded_array array(c.size);
            std::vector<float> before(size_t(c.size));
            for (int32_t x = 0; x < c.size; ++x)
                array[x] = before[size_t(x)] = 100.0f + float(x);

            const float a = 0.5f, v = a + float(c.walk.size() + 1);
            pending_stroke stroke{c.p, 1, a};
            run(array, stroke, {modes, {float(c.i)}, {v}});

            std::vector<float> expected = before;
            const auto put = [&](int32_t x, float value) {
                expected[size_t(x)] = modes.overdub ? before[size_t(x)] + value : value;
            };
            put(c.p, a);
            for (size_t k = 1; k <= c.walk.size(); ++k)
                put(c.walk[k - 1], modes.interp ? a + float(k) : a);
            for (int32_t x = 0; x < c.size; ++x)
                EXPECT_EQ(array[x], expected[size_t(x)]) << "element " << x;
            EXPECT_TRUE(same_stroke(stroke, {c.i, 1, v}));
            EXPECT_TRUE(array.untouched_outside());
        }
    }
}

// Each ramp value is computed from its place k along the walk, so it stays
// within a few units of single-precision resolution of a + k*(v - a)/|distance|
// however long the gap; a value carried from element to element would drift.
TEST(engine_gaps, ramp_over_a_very_long_gap_stays_on_the_line)
{
    const int32_t size = 1 << 20, target = 400001;
    for (const write_modes modes : {ramp, ramp_add}) {
        SCOPED_TRACE(mode_name(modes));
        guarded_array array(size, 0.0f);
        pending_stroke stroke{0, 1, 0.0f};
        run(array, stroke, {modes, {float(target)}, {1}});
        int wrong = 0;
        for (int32_t k = 1; k < target && wrong < 5; ++k) {
            const double line = double(k) / double(target);
            if (std::fabs(array[k] - line) > 2.0 * FLT_EPSILON * line) {
                ADD_FAILURE() << "element " << k << " holds " << array[k] << ", the line "
                              << line;
                ++wrong;
            }
        }
        EXPECT_EQ(array[target], 0.0f);
        EXPECT_EQ(array[target + 1], 0.0f);
        EXPECT_EQ(array[size - 1], 0.0f);
        EXPECT_TRUE(array.untouched_outside());
    }
}

} // namespace
