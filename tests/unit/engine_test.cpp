// The write engine driven block by block over tables of cases, in both sample
// types (float as in the usual Pd, double as in double-precision Pd): each row
// gives the array, the pending stroke, the blocks with their modes, and what
// the array and the stroke must be afterwards. Elements a row does not name
// must keep their bits, and nothing outside the elements' samples may change.
//
// The rows hold their numbers as doubles; a float run converts them. Most rows
// hold for both types; a few hold what only one of them does (a long hold
// whose float sum stalls, positions that only a double can hold). The
// reference model answers to the stroke and position rows too.
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "guarded_array.hpp"
#include "host_float_modes.hpp"
#include "reference_model.hpp"
#include "sample_types.hpp"
#include "engine/write_block.hpp"

namespace {

namespace ref = quillo_reference;
using quillo::write_modes;

constexpr write_modes ramp{true, false};
constexpr write_modes ramp_add{true, true};
constexpr write_modes hold{false, false};
constexpr write_modes hold_add{false, true};
constexpr write_modes all_modes[] = {ramp, ramp_add, hold, hold_add};

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr int32_t max_count = std::numeric_limits<int32_t>::max();

std::string mode_name(write_modes m)
{
    return std::string(m.interp ? "ramp" : "hold") + (m.overdub ? "+overdub" : "");
}

template <class sample>
std::string describe(const quillo::pending_stroke<sample> &s)
{
    std::ostringstream out;
    out.precision(std::numeric_limits<sample>::max_digits10);
    out << "{index " << s.index << ", count " << s.count << ", sum " << s.sum << "}";
    return out.str();
}

template <class sample>
testing::AssertionResult same_stroke(const quillo::pending_stroke<sample> &actual,
                                     const quillo::pending_stroke<sample> &expected)
{
    if (actual.index == expected.index && actual.count == expected.count &&
        same_bits(actual.sum, expected.sum))
        return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "pending stroke " << describe(actual) << ", expected " << describe(expected);
}

// A pending stroke as a row writes it, in either sample type.
struct stroke_numbers {
    int32_t index = -1;
    int32_t count = 0;
    double sum = 0.0;

    template <class sample>
    quillo::pending_stroke<sample> as() const
    {
        return {index, count, sample(sum)};
    }
};

struct block {
    write_modes modes;
    std::vector<double> positions;
    std::vector<double> values;
};

template <class sample>
void run(basic_guarded_array<sample> &array, quillo::pending_stroke<sample> &stroke,
         const block &b)
{
    ASSERT_EQ(b.positions.size(), b.values.size());
    const std::vector<sample> positions(b.positions.begin(), b.positions.end());
    const std::vector<sample> values(b.values.begin(), b.values.end());
    quillo::write_block(array.data(), array.size(), b.modes, stroke, values.data(),
                        positions.data(), int(positions.size()));
}

using element_values = std::vector<std::pair<int32_t, double>>;

// Elements first to last (inclusive, either direction) with value(k), k from 1.
element_values along(int32_t first, int32_t last, const std::function<double(int32_t)> &value)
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

enum class runs_in { both, float_only, double_only };

struct stroke_case {
    const char *name;
    runs_in types;
    int32_t size;
    double fill;  // every element before the first block
    stroke_numbers start;
    std::vector<block> blocks;
    element_values written;  // final values of the elements that changed; all others keep `fill`
    stroke_numbers end;
    // For ramp values that are not binary fractions: how far an element may be
    // from the exact value, in units of the sample type's epsilon relative to
    // that value. 0: bit for bit.
    double epsilons = 0.0;
};

// 2^24 + 4 samples of 1 on one element: the float sum stops growing at 2^24,
// where adding 1 rounds back to it, so the average is 2^24 / (2^24 + 4),
// 1 - 2^-22 in float; the double sum goes on counting and the average is 1.
constexpr int32_t long_hold = (1 << 24) + 4;
const block four_more_ones{hold, {3, 3, 3, 3}, {1, 1, 1, 1}};
const block four_more_ones_then_up{hold, {3, 3, 3, 3, -1}, {1, 1, 1, 1, 0}};

const stroke_case stroke_cases[] = {
    {"worked_example", runs_in::both, 8, 0.0, {}, {{ramp, {0, 1, 3, -1}, {1, 2, 3, 4}}},
     {{0, 1}, {1, 2}, {2, 2.5}, {3, 3}}, {-1, 0, 0.0}},
    {"worked_example_overdub", runs_in::both, 8, 10.0, {},
     {{ramp_add, {0, 1, 3, -1}, {1, 2, 3, 4}}},
     {{0, 11}, {1, 12}, {2, 12.5}, {3, 13}}, {-1, 0, 0.0}},
    {"worked_example_held", runs_in::both, 8, 0.0, {}, {{hold, {0, 1, 3, -1}, {1, 2, 3, 4}}},
     {{0, 1}, {1, 2}, {2, 2}, {3, 3}}, {-1, 0, 0.0}},
    {"second_pen_up_is_a_no_op_and_the_next_stroke_is_not_joined", runs_in::both, 8, 0.0, {},
     {{ramp, {0, 1, 3, -1, -1, 6, 6}, {1, 2, 3, 4, 5, 6, 7}}},
     {{0, 1}, {1, 2}, {2, 2.5}, {3, 3}}, {6, 2, 13.0}},
    {"pen_up_commits_the_stroke_left_by_the_previous_block", runs_in::both, 8, 0.0, {3, 2, 8.0},
     {{ramp, {-1, -1, 5}, {1, 2, 3}}}, {{3, 4}}, {5, 1, 3.0}},
    {"pen_ups_with_nothing_pending_change_nothing", runs_in::both, 8, 0.0, {-1, 3, 6.0},
     {{ramp_add, {-1, -1, -3, -0.25, -inf, -1e30}, {1, 2, 3, 4, 5, 6}}}, {}, {-1, 3, 6.0}},
    {"pen_up_value_is_never_read", runs_in::both, 8, 0.0, {3, 1, 4.0}, {{ramp, {-1, 3}, {123, 5}}},
     {{3, 4}}, {3, 1, 5.0}},
    {"samples_on_one_element_are_averaged_then_ramped", runs_in::both, 8, 0.0, {3, 2, 4.0},
     {{ramp, {3.2, 2.6, 5}, {1, 2, 9}}}, {{3, 1.75}, {4, 5.375}}, {5, 1, 9.0}},
    {"samples_on_one_element_are_averaged_then_held", runs_in::both, 8, 0.0, {3, 2, 4.0},
     {{hold, {3.2, 2.6, 5}, {1, 2, 9}}}, {{3, 1.75}, {4, 1.75}}, {5, 1, 9.0}},
    {"stroke_runs_on_across_blocks", runs_in::both, 8, 0.0, {},
     {{ramp, {2, 2}, {1, 2}}, {ramp, {2, 6}, {3, 4}}},
     {{2, 2}, {3, 2.5}, {4, 3}, {5, 3.5}}, {6, 1, 4.0}},
    {"held_gap_opened_by_the_first_sample_of_a_block", runs_in::both, 10, 0.0, {1, 2, 2.0},
     {{hold, {4}, {3}}}, {{1, 1}, {2, 1}, {3, 1}}, {4, 1, 3.0}},
    {"stale_count_and_sum_play_no_part_in_a_fresh_stroke", runs_in::both, 8, 0.0, {-1, 3, 6.0},
     {{ramp, {2, 5}, {1, 1}}}, {{2, 1}, {3, 1}, {4, 1}}, {5, 1, 1.0}},
    {"one_element_array_accumulates_until_the_pen_up", runs_in::both, 1, 100.0, {},
     {{hold_add, {0, 3.7, 1e9, nan}, {1, 2, 3, 6}}, {hold_add, {-1}, {0}}}, {{0, 103}},
     {-1, 0, 0.0}},
    {"zero_length_block_changes_nothing", runs_in::both, 8, 0.0, {3, 2, 8.0}, {{ramp, {}, {}}}, {},
     {3, 2, 8.0}},
    {"modes_change_between_blocks_and_apply_to_the_carried_element", runs_in::both, 8, 0.0, {},
     {{ramp, {1, 1}, {2, 2}}, {hold, {4}, {8}}, {ramp_add, {6, -1}, {4, 0}}},
     {{1, 2}, {2, 2}, {3, 2}, {4, 8}, {5, 6}, {6, 4}}, {-1, 0, 0.0}},
    {"odd_size_goes_straight_up_to_half", runs_in::both, 7, 0.0, {0, 1, 0.0}, {{ramp, {3}, {3}}},
     {{1, 1}, {2, 2}}, {3, 1, 3.0}},
    {"odd_size_wraps_beyond_half", runs_in::both, 7, 0.0, {0, 1, 0.0}, {{ramp, {4}, {3}}},
     {{6, 1}, {5, 2}}, {4, 1, 3.0}},
    {"held_fill_of_an_averaged_commit", runs_in::both, 10, 0.0, {2, 2, 4.0}, {{hold, {6}, {9}}},
     {{2, 2}, {3, 2}, {4, 2}, {5, 2}}, {6, 1, 9.0}},
    {"held_fill_adds_the_committed_average_once", runs_in::both, 10, 1.0, {2, 2, 4.0},
     {{hold_add, {6}, {9}}}, {{2, 3}, {3, 3}, {4, 3}, {5, 3}}, {6, 1, 9.0}},
    {"ramp_down_a_backward_gap", runs_in::both, 16, 0.0, {10, 1, 1.0}, {{ramp, {6}, {0}}},
     {{10, 1}, {9, 0.75}, {8, 0.5}, {7, 0.25}}, {6, 1, 0.0}},
    {"ramp_carries_on_across_the_end_going_down", runs_in::both, 16, 0.0, {1, 1, 0.0},
     {{ramp, {13}, {1}}}, {{0, 0.25}, {15, 0.5}, {14, 0.75}}, {13, 1, 1.0}},
    {"ramp_carries_on_across_the_end_going_up", runs_in::both, 16, 0.0, {14, 1, 0.0},
     {{ramp, {2}, {1}}}, {{15, 0.25}, {0, 0.5}, {1, 0.75}}, {2, 1, 1.0}},
    {"ramp_down_at_the_half_size_tie", runs_in::both, 16, 0.0, {8, 1, 1.0}, {{ramp, {0}, {0}}},
     element_values{{8, 1}} + along(7, 1, [](int32_t k) { return 1.0 - k / 8.0; }), {0, 1, 0.0}},
    // Within two epsilons of the exact k/7 in either type: a double ramp
    // computed in float would be off by a float's epsilon.
    {"uneven_wrap", runs_in::both, 16, 0.0, {3, 1, 0.0}, {{ramp, {12}, {1}}},
     along(2, 0, [](int32_t k) { return k / 7.0; }) +
         along(15, 13, [](int32_t k) { return (k + 3) / 7.0; }),
     {12, 1, 1.0}, 2.0},
    {"overdub_ramp_across_the_end", runs_in::both, 8, 10.0, {6, 1, 1.0}, {{ramp_add, {1}, {5}}},
     {{6, 11}, {7, 11 + 4 / 3.0}, {0, 11 + 8 / 3.0}}, {1, 1, 5.0}, 2.0},
    {"ramp_starts_from_the_averaged_commit", runs_in::both, 16, 0.0, {2, 2, 1.0},
     {{ramp, {6}, {1}}}, {{2, 0.5}, {3, 0.625}, {4, 0.75}, {5, 0.875}}, {6, 1, 1.0}},
    {"ramp_aims_at_the_first_value_on_the_new_element", runs_in::both, 16, 0.0, {2, 2, 1.0},
     {{ramp, {6, 6, 6, 7}, {1, 3, 5, 0}}},
     {{2, 0.5}, {3, 0.625}, {4, 0.75}, {5, 0.875}, {6, 3}}, {7, 1, 0.0}},
    {"long_gap", runs_in::both, 40, 0.0, {0, 1, 0.0}, {{ramp, {17}, {1}}},
     along(1, 16, [](int32_t k) { return k / 17.0; }), {17, 1, 1.0}, 2.0},
    {"non_finite_values_pass_into_commit_and_ramp", runs_in::both, 8, 0.0, {},
     {{ramp, {0, 3, -1}, {inf, nan, 0}}}, {{0, inf}, {1, nan}, {2, nan}, {3, nan}}, {-1, 0, 0.0}},
    {"non_finite_average_is_held", runs_in::both, 8, 0.0, {}, {{hold, {0, 2, -1}, {-inf, 1, 0}}},
     {{0, -inf}, {1, -inf}, {2, 1}}, {-1, 0, 0.0}},
    // A rebinding to a smaller array can leave the pending index outside it.
    {"pending_index_beyond_a_shrunken_array_is_dropped", runs_in::both, 8, 0.0, {12, 3, 9.0},
     {{ramp, {-1, 2, 6}, {0, 1, 5}}}, {{2, 1}, {3, 2}, {4, 3}, {5, 4}}, {6, 1, 5.0}},
    {"pending_index_equal_to_the_size_is_dropped", runs_in::both, 8, 0.0, {8, 1, 4.0},
     {{hold, {5}, {1}}}, {}, {5, 1, 1.0}},
    {"empty_array_takes_no_writes", runs_in::both, 0, 0.0, {0, 2, 3.0},
     {{ramp, {0, 5, -1, nan, 2}, {1, 2, 3, 4, 5}}, {hold_add, {1, 7}, {1, 1}}}, {},
     {-1, 2, 3.0}},
    {"count_holds_at_its_largest_value", runs_in::both, 8, 0.0, {3, max_count - 1, 2147483648.0},
     {{ramp, {3, 3, 3}, {0, 0, 0}}}, {}, {3, max_count, 2147483648.0}},
    // The sum is the count in either type (2^31 in float), so the average is 1;
    // the pen-up sets the count back to 0, away from its limit.
    {"saturated_count_still_commits_its_average", runs_in::both, 8, 0.0,
     {3, max_count - 1, double(max_count)}, {{ramp, {3, 3, -1}, {0, 0, 0}}}, {{3, 1}},
     {-1, 0, 0.0}},
    // A third, rounded once in the sample type: a double average taken in
    // float would be off by a float's resolution.
    {"average_of_three_samples", runs_in::both, 8, 0.0, {2, 3, 1.0}, {{hold, {-1}, {0}}},
     {{2, 1 / 3.0}}, {-1, 0, 0.0}},
    // 1 + 2^-30 is a double, not a float (the float sum stays 1).
    {"sum_keeps_a_small_addend", runs_in::double_only, 8, 0.0, {},
     {{hold, {2, 2, -1}, {1, 0x1p-30, 0}}}, {{2, 0.5 + 0x1p-31}}, {-1, 0, 0.0}},
    {"long_hold_sum_stalls", runs_in::float_only, 8, 0.0,
     {3, long_hold - 4, 16777216.0}, {four_more_ones}, {}, {3, long_hold, 16777216.0}},
    {"long_hold_average_of_the_stalled_sum", runs_in::float_only, 8, 0.0,
     {3, long_hold - 4, 16777216.0}, {four_more_ones_then_up}, {{3, 1 - 0x1p-22}},
     {-1, 0, 0.0}},
    {"long_hold_sum_goes_on", runs_in::double_only, 8, 0.0,
     {3, long_hold - 4, 16777216.0}, {four_more_ones}, {}, {3, long_hold, double(long_hold)}},
    {"long_hold_average_is_exact", runs_in::double_only, 8, 0.0,
     {3, long_hold - 4, 16777216.0}, {four_more_ones_then_up}, {{3, 1}}, {-1, 0, 0.0}},
    // Values 2^-42 apart, which only a double tells apart from 1: a ramp of
    // exact steps, bit for bit.
    {"ramp_between_values_no_float_holds", runs_in::double_only, 8, 0.0, {0, 1, 1 + 0x1p-40},
     {{ramp, {4}, {1 + 0x1p-39}}},
     {{0, 1 + 0x1p-40}, {1, 1 + 5 * 0x1p-42}, {2, 1 + 6 * 0x1p-42}, {3, 1 + 7 * 0x1p-42}},
     {4, 1, 1 + 0x1p-39}},
    // Positions only a double holds, as the stroke sees them: just below a
    // half stays, the half itself moves on.
    {"just_below_a_half_stays_on_the_element", runs_in::double_only, 8, 0.0, {},
     {{hold, {2, below(2.5), 2.5, -1}, {1, 3, 5, 0}}}, {{2, 2}, {3, 5}}, {-1, 0, 0.0}},
};

struct stroke_run {
    const stroke_case *row;
    bool doubles;
};

void PrintTo(const stroke_run &r, std::ostream *out)
{
    *out << r.row->name << (r.doubles ? " in double" : " in float");
}

std::vector<stroke_run> stroke_runs()
{
    std::vector<stroke_run> out;
    for (const stroke_case &c : stroke_cases) {
        if (c.types != runs_in::double_only)
            out.push_back({&c, false});
        if (c.types != runs_in::float_only)
            out.push_back({&c, true});
    }
    return out;
}

// The elements and the stroke that a row expects, whoever wrote them.
template <class sample>
void expect_row_result(const stroke_case &c, const std::vector<sample> &array,
                       const quillo::pending_stroke<sample> &stroke)
{
    std::vector<double> expected(size_t(c.size), c.fill);
    for (const auto &[element, value] : c.written)
        expected[size_t(element)] = value;
    for (int32_t x = 0; x < c.size; ++x) {
        const sample actual = array[size_t(x)];
        const double exact = expected[size_t(x)];
        if (std::isnan(exact)) {
            EXPECT_TRUE(std::isnan(actual)) << "element " << x << " holds " << actual;
        } else if (c.epsilons > 0.0) {
            const double allowed =
                c.epsilons * double(std::numeric_limits<sample>::epsilon()) * std::fabs(exact);
            EXPECT_NEAR(double(actual), exact, allowed) << "element " << x;
        } else {
            EXPECT_TRUE(same_bits(actual, sample(exact)))
                << "element " << x << " holds " << actual << ", expected " << sample(exact);
        }
    }
    EXPECT_TRUE(same_stroke(stroke, c.end.as<sample>()));
}

template <class sample>
void check_engine_on(const stroke_case &c)
{
    basic_guarded_array<sample> array(c.size, sample(c.fill));
    quillo::pending_stroke<sample> stroke = c.start.as<sample>();
    for (const block &b : c.blocks)
        run(array, stroke, b);
    expect_row_result(c, array.values(), stroke);
    EXPECT_TRUE(array.untouched_outside());
}

// The reference model, the oracle of the differential test, the fuzzer and
// the soak, answers to the same rows.
template <class sample>
void check_model_on(const stroke_case &c)
{
    std::vector<sample> array(size_t(c.size), sample(c.fill));
    ref::basic_stroke_state<sample> stroke{c.start.index, c.start.count, sample(c.start.sum)};
    ref::basic_write_log<sample> *const no_log = nullptr;
    for (const block &b : c.blocks) {
        const std::vector<sample> positions(b.positions.begin(), b.positions.end());
        const std::vector<sample> values(b.values.begin(), b.values.end());
        ref::write_block(array, b.modes.interp, b.modes.overdub, stroke, values.data(),
                         positions.data(), int(positions.size()), no_log);
    }
    expect_row_result(c, array, {stroke.index, stroke.count, stroke.sum});
}

class engine_strokes : public testing::TestWithParam<stroke_run> {};

TEST_P(engine_strokes, array_and_stroke_after_the_blocks)
{
    if (GetParam().doubles)
        check_engine_on<double>(*GetParam().row);
    else
        check_engine_on<float>(*GetParam().row);
}

TEST_P(engine_strokes, reference_model_agrees)
{
    if (GetParam().doubles)
        check_model_on<double>(*GetParam().row);
    else
        check_model_on<float>(*GetParam().row);
}

INSTANTIATE_TEST_SUITE_P(table, engine_strokes, testing::ValuesIn(stroke_runs()),
                         [](const testing::TestParamInfo<stroke_run> &info) {
                             return std::string(info.param.doubles ? "double_" : "float_") +
                                    info.param.row->name;
                         });

// ---- rounding and reduction of a write position -----------------------------

template <class sample>
struct position_case {
    int32_t size;
    sample position;
    int32_t element;  // -1: a pen-up
};

// Positions that both types hold, written in the sample type.
template <class sample>
std::vector<position_case<sample>> position_cases()
{
    using limits = std::numeric_limits<sample>;
    const sample s_inf = limits::infinity(), s_nan = limits::quiet_NaN();
    return {
        {16, sample(0), 0},            {16, sample(-0.0), 0},
        {16, below(sample(0.5)), 0},   // the largest sample below 0.5
        {16, limits::denorm_min(), 0}, {16, sample(0.5), 1},
        {16, below(sample(1.5)), 1},   {16, sample(1.5), 2},
        {16, sample(2.5), 3},          {16, sample(15.4), 15},
        {16, sample(15.5), 0},         {16, sample(16.0), 0},
        {16, sample(16.49), 0},        {16, sample(16.5), 1},
        {16, sample(31.5), 0},         {16, sample(32.0), 0},
        {16, sample(1000), 8},         {7, sample(3.5), 4},
        {3, sample(2.5), 0},           {1, sample(1e9), 0},
        {1000, sample(999.5), 0},
        // 2^24 - 1 + 0.5 rounds up to 2^24 in single precision, not exactly.
        {1000, sample(16777215.0), 215},
        {1000, sample(2147483520.0), 520},  // the largest float below 2^31
        {1000, sample(2147483648.0), 648},  {1000, sample(4294967296.0), 648},
        {1000, sample(3e9), 648},           {1000, sample(1e20), 648},
        {1000, limits::max(), 648},         {1000, s_inf, 648},
        {1000, s_nan, 648},                 {1000, std::copysign(s_nan, sample(-1)), 648},
        {16, sample(-0.25), -1},            {16, sample(-0.5), -1},
        {16, sample(-1.0), -1},             {16, -limits::denorm_min(), -1},
        {16, -limits::min(), -1},           {16, -s_inf, -1},
    };
}

// Positions only a double holds: just below and above halves, where
// position + 0.5 would round the wrong way or floats have no such number, and
// both sides of the last position that rounds below 2^31. In an array of 1000,
// 2^31 - 1 is element 647 and 2^31 is 648.
std::vector<position_case<double>> double_position_cases()
{
    const double two_31 = 2147483648.0;
    return {
        {16, below(2.5), 2},
        {16, above(2.5), 3},
        {16, above(below(0.5)), 1},  // 0.5 itself, reached from below
        {16, below(15.5), 15},
        {1000, 16777216.5, 217},  // a half no float holds: 2^24 + 0.5
        {1000, below(16777216.5), 216},
        {1000, 16777217.0, 217},  // odd, above 2^24
        {1000, 1073741824.5, 825},  // 2^30 + 0.5
        {1000, below(1073741824.5), 824},
        {1000, 2147483646.5, 647},
        {1000, below(2147483647.5), 647},
        {1000, 2147483647.5, 648},  // rounds to 2^31: beyond the 32-bit range
        {1000, below(two_31), 648},
        {1000, above(two_31), 648},
        {1000, 4503599627370495.5, 648},  // 2^52 - 0.5
    };
}

template <class sample>
std::vector<position_case<sample>> all_position_cases()
{
    std::vector<position_case<sample>> out = position_cases<sample>();
    if constexpr (std::is_same_v<sample, double>)
        for (const position_case<double> &c : double_position_cases())
            out.push_back(c);
    return out;
}

template <class sample>
class engine_positions : public testing::Test {};
TYPED_TEST_SUITE(engine_positions, sample_types, sample_names);

TYPED_TEST(engine_positions, round_half_up_exactly_then_reduce_into_the_array)
{
    using sample = TypeParam;
    for (const position_case<sample> &c : all_position_cases<sample>()) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << ", position " << std::hexfloat
                                        << c.position);
        basic_guarded_array<sample> array(c.size, 0);
        quillo::pending_stroke<sample> stroke;
        const std::vector<sample> position{c.position}, value{5}, up{-1}, none{0};
        quillo::write_block(array.data(), array.size(), hold, stroke, value.data(),
                            position.data(), 1);
        if (c.element < 0) {
            EXPECT_TRUE(same_stroke(stroke, {-1, 0, sample(0)}));
        } else {
            EXPECT_TRUE(same_stroke(stroke, {c.element, 1, sample(5)}));
            quillo::write_block(array.data(), array.size(), hold, stroke, none.data(), up.data(),
                                1);
        }
        for (int32_t x = 0; x < c.size; ++x)
            EXPECT_EQ(array[x], x == c.element ? sample(5) : sample(0)) << "element " << x;
        EXPECT_TRUE(array.untouched_outside());

        if (c.element < 0)
            EXPECT_TRUE(ref::is_pen_up(c.position)) << "the reference model";
        else
            EXPECT_EQ(ref::reduced_index(ref::rounded_position(c.position), c.size), c.element)
                << "the reference model";
    }
}

// A pen-up commits whatever is pending, however far below zero it lies.
TYPED_TEST(engine_positions, every_negative_position_lifts_the_head)
{
    using sample = TypeParam;
    using limits = std::numeric_limits<sample>;
    for (const sample position : {sample(-0.25), sample(-1e-30), -limits::denorm_min(),
                                  -limits::min(), sample(-2147483648.0), -limits::max(),
                                  -limits::infinity()}) {
        SCOPED_TRACE(testing::Message() << "position " << position);
        basic_guarded_array<sample> array(8, 0);
        quillo::pending_stroke<sample> stroke{3, 2, 3};
        run(array, stroke, {ramp, {double(position)}, {9}});
        EXPECT_EQ(array[3], sample(1.5));
        EXPECT_TRUE(same_stroke(stroke, {-1, 0, sample(0)}));
    }
}

// Pd runs with subnormals flushed, where a negative subnormal compares equal
// to zero; it still lifts the pen. Three strokes, each ended by the smallest
// negative subnormal, and no fill between them (element 4 keeps its value).
// Were the subnormal taken for zero, it would write element 0 and join the
// strokes. In one block, long enough for the engine's group paths, and one
// sample per block, which the per-sample walk takes. The reference model,
// which the soak checker runs with subnormals flushed, decides alike.
TYPED_TEST(engine_positions, negative_subnormal_lifts_the_head_whatever_the_float_modes)
{
    using sample = TypeParam;
    const sample tiny = -std::numeric_limits<sample>::denorm_min();
    const sample positions[] = {3, 3, 3, tiny, 5, 5, 5, 5, tiny, 6, 6, 6, 6, 6, 6, tiny};
    const sample values[] = {1, 2, 3, 99, 5, 6, 7, 8, 99, 10, 11, 12, 13, 14, 15, 99};
    for (const bool flushed : {false, true}) {
        for (const int block_length : {16, 1}) {
            SCOPED_TRACE(testing::Message()
                         << (flushed ? "subnormals flushed, as in Pd" : "subnormals kept")
                         << ", blocks of " << block_length);
            basic_guarded_array<sample> array(8, sample(-7));
            quillo::pending_stroke<sample> stroke;
            std::vector<sample> model(8, sample(-7));
            ref::basic_stroke_state<sample> model_stroke;
            ref::basic_write_log<sample> *const no_log = nullptr;
            std::fenv_t saved;
            std::fegetenv(&saved);
            if (flushed)
                use_host_float_modes();
            for (int j = 0; j < 16; j += block_length) {
                quillo::write_block(array.data(), array.size(), ramp, stroke, values + j,
                                    positions + j, block_length);
                ref::write_block(model, true, false, model_stroke, values + j, positions + j,
                                 block_length, no_log);
            }
            std::fesetenv(&saved);

            const sample expected[] = {-7, -7, -7, 2, -7, 6.5, 12.5, -7};
            for (int32_t x = 0; x < 8; ++x) {
                EXPECT_TRUE(same_bits(array[x], expected[x]))
                    << "element " << x << " holds " << array[x] << ", expected " << expected[x];
                EXPECT_TRUE(same_bits(model[size_t(x)], expected[x]))
                    << "the reference model's element " << x << " holds " << model[size_t(x)];
            }
            EXPECT_TRUE(same_stroke(stroke, {-1, 0, sample(0)}));
            EXPECT_TRUE(same_stroke<sample>({model_stroke.index, model_stroke.count,
                                             model_stroke.sum},
                                            {-1, 0, sample(0)}))
                << "the reference model";
            EXPECT_TRUE(array.untouched_outside());
        }
    }
}

// ---- long holds ----------------------------------------------------------------

// A head held still for 2^24 + 4096 samples of 1, in blocks of 64. The float
// sum stops at 2^24, where adding 1 rounds back to it; the double sum counts
// every sample, so its average is exactly 1.
template <class sample>
class engine_holds : public testing::Test {};
TYPED_TEST_SUITE(engine_holds, sample_types, sample_names);

TYPED_TEST(engine_holds, sum_over_a_very_long_hold)
{
    using sample = TypeParam;
    constexpr int32_t samples = (1 << 24) + 4096;
    constexpr int n = 64;
    basic_guarded_array<sample> array(8, 0);
    quillo::pending_stroke<sample> stroke;
    const std::vector<sample> positions(n, sample(5.25)), values(n, sample(1));
    for (int32_t done = 0; done < samples; done += n)
        quillo::write_block(array.data(), array.size(), hold, stroke, values.data(),
                            positions.data(), n);

    const sample sum = std::is_same_v<sample, float> ? sample(16777216) : sample(samples);
    EXPECT_TRUE(same_stroke(stroke, {5, samples, sum}));
    const std::vector<sample> up{-1}, none{0};
    quillo::write_block(array.data(), array.size(), hold, stroke, none.data(), up.data(), 1);
    // float: 2^24 / (2^24 + 2^12) = 1 / (1 + 2^-12), which rounds to 1 - 2^-12 + 2^-24.
    const sample average = std::is_same_v<sample, float> ? sample(1 - 0x1p-12 + 0x1p-24) : 1;
    for (int32_t x = 0; x < 8; ++x)
        EXPECT_TRUE(same_bits(array[x], x == 5 ? average : sample(0)))
            << "element " << x << " holds " << array[x];
    EXPECT_TRUE(array.untouched_outside());
}

// ---- gap geometry: which elements a move fills, and in which order ----------

struct gap_case {
    int32_t size, p, i;
    std::vector<int32_t> filled;  // the filled elements in fill order
};

std::vector<int32_t> elements(int32_t first, int32_t last)
{
    std::vector<int32_t> out;
    for (const auto &e : along(first, last, [](int32_t) { return 0.0; }))
        out.push_back(e.first);
    return out;
}

std::vector<int32_t> operator+(std::vector<int32_t> a, const std::vector<int32_t> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const gap_case gap_cases[] = {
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

template <class sample>
class engine_gaps : public testing::Test {};
TYPED_TEST_SUITE(engine_gaps, sample_types, sample_names);

// The committed average is 0.5 and the new value 0.5 + |distance|, so
// the k-th element of a ramp gets exactly 0.5 + k: its value shows its place
// in the fill. Held, every filled element gets 0.5. Added, element x, which
// held 100 + x, gets that on top. Nothing else changes, p holds the commit.
TYPED_TEST(engine_gaps, each_gap_element_is_written_once_in_fill_order_in_every_mode)
{
    using sample = TypeParam;
    for (const gap_case &c : gap_cases) {
        for (const write_modes modes : all_modes) {
            SCOPED_TRACE(testing::Message() << "size " << c.size << ", " << c.p << " -> " << c.i
                                            << ", " << mode_name(modes));
            basic_guarded_array<sample> array(c.size);
            std::vector<sample> before(size_t(c.size));
            for (int32_t x = 0; x < c.size; ++x)
                array[x] = before[size_t(x)] = sample(100 + x);

            const sample a = sample(0.5), v = a + sample(c.filled.size() + 1);
            quillo::pending_stroke<sample> stroke{c.p, 1, a};
            run(array, stroke, {modes, {double(c.i)}, {double(v)}});

            std::vector<sample> expected = before;
            const auto put = [&](int32_t x, sample value) {
                expected[size_t(x)] = modes.overdub ? before[size_t(x)] + value : value;
            };
            put(c.p, a);
            for (size_t k = 1; k <= c.filled.size(); ++k)
                put(c.filled[k - 1], modes.interp ? a + sample(k) : a);
            for (int32_t x = 0; x < c.size; ++x)
                EXPECT_EQ(array[x], expected[size_t(x)]) << "element " << x;
            EXPECT_TRUE(same_stroke(stroke, {c.i, 1, v}));
            EXPECT_TRUE(array.untouched_outside());
        }
    }
}

// Each ramp value is computed from its place k along the fill, so it stays
// within a few units of the sample type's resolution of a + k*(v - a)/|distance|
// however long the gap; a value carried from element to element would drift.
TYPED_TEST(engine_gaps, ramp_over_a_very_long_gap_stays_on_the_line)
{
    using sample = TypeParam;
    const double epsilon = double(std::numeric_limits<sample>::epsilon());
    const int32_t size = 1 << 20, target = 400001;
    for (const write_modes modes : {ramp, ramp_add}) {
        SCOPED_TRACE(mode_name(modes));
        basic_guarded_array<sample> array(size, 0);
        quillo::pending_stroke<sample> stroke{0, 1, 0};
        run(array, stroke, {modes, {double(target)}, {1}});
        int wrong = 0;
        for (int32_t k = 1; k < target && wrong < 5; ++k) {
            const double line = double(k) / double(target);
            if (std::fabs(double(array[k]) - line) > 2.0 * epsilon * line) {
                ADD_FAILURE() << "element " << k << " holds " << array[k] << ", the line "
                              << line;
                ++wrong;
            }
        }
        EXPECT_EQ(array[target], sample(0));
        EXPECT_EQ(array[target + 1], sample(0));
        EXPECT_EQ(array[size - 1], sample(0));
        EXPECT_TRUE(array.untouched_outside());
    }
}

} // namespace
