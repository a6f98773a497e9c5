// The reference model on overdubbed sums at the largest float. Element 1 of
// five gets a commit, a ramp value and a commit: in single precision the
// first two sum to the largest float plus half its last unit, a tie that
// rounds to infinity, where the ramp in double lies 2^80 lower and the sum
// stays finite; the last commit brings a finite sum down to about 3.40165e38,
// while the engine's infinity stays. The model in the engine's arithmetic
// expects the infinity bit for bit; the model in the wider type, with its
// tolerance, must accept it (an interval that reaches the largest float
// accepts the infinity of its sign) and still reject what is wrong.
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "engine/write_block.hpp"
#include "guarded_array.hpp"
#include "reference_model.hpp"

namespace {

namespace ref = quillo_reference;

const std::vector<float> positions = {1, 0, 2, 1, -1};
const std::vector<float> values = {std::ldexp(3.0f, 126) - std::ldexp(1.0f, 104),
                                   -std::ldexp(1.0f, 80),
                                   std::ldexp(1.0f, 127) + std::ldexp(1.0f, 104), -1.17e35f, 0};

std::string check(ref::ramp_form form, float element_1)
{
    guarded_array engine(5);
    quillo::pending_stroke<float> stroke;
    quillo::write_block(engine.data(), engine.size(), quillo::write_modes{true, true}, stroke,
                        values.data(), positions.data(), int(values.size()));
    EXPECT_EQ(engine[1], std::numeric_limits<float>::infinity());
    engine[1] = element_1;
    std::vector<float> model(5, 0.0f);
    const std::vector<float> before = model;
    ref::stroke_state model_stroke;
    ref::write_log log;
    ref::write_block(model, true, true, model_stroke, values.data(), positions.data(),
                     int(values.size()), &log, form);
    return ref::check_array(before, log, engine.data());
}

TEST(ModelSums, TheEnginesArithmeticGivesTheInfinityBitForBit)
{
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(check(ref::ramp_form::direct, inf), "");
    EXPECT_NE(check(ref::ramp_form::direct, std::numeric_limits<float>::max()), "");
    EXPECT_NE(check(ref::ramp_form::direct, 3.40165e38f), "");
}

TEST(ModelSums, TheWideRampAcceptsTheInfinityItsIntervalReaches)
{
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(check(ref::ramp_form::ideal, inf), "");
    EXPECT_NE(check(ref::ramp_form::ideal, -inf), "");
    EXPECT_NE(check(ref::ramp_form::ideal, 0.0f), "");
    EXPECT_NE(check(ref::ramp_form::ideal, std::nanf("")), "");
}

} // namespace
