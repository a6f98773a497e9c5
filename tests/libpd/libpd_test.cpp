// quillo~ inside an app that embeds Pd through libpd: registered with one
// call after libpd_init(), driven by libpd_process_float (or _double for a
// double-precision libpd), the arrays read back with libpd_read_array(_double)
// and compared bit for bit in the host's sample type.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "z_libpd.h"
#include "z_print_util.h"
#include "quillo_tilde.h"

namespace {

using sample = t_sample;  // float, or double in a libpd built with 64-bit floats

std::vector<std::string> console;

void collect_line(const char *line)
{
    std::string text(line);
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    console.push_back(text);
}

const std::string banner = "[quillo~] " + std::to_string(QUILLO_VERSION_MAJOR) + "." +
                           std::to_string(QUILLO_VERSION_MINOR) + "." +
                           std::to_string(QUILLO_VERSION_PATCH) +
                           ": Pd port of Vorlix class by Quelmar";

constexpr int ticks_in_tables = 5;  // the patch's input tables hold 320 samples

void send_dsp(int on)
{
    libpd_start_message(1);
    libpd_add_float(on);
    libpd_finish_message("pd", "dsp");
}

void run_ticks(int ticks)
{
    std::vector<sample> silence(64);
    for (int k = 0; k < ticks; k++) {
        const int failed = sizeof(sample) == sizeof(double)
            ? libpd_process_double(1, reinterpret_cast<const double *>(silence.data()),
                                   reinterpret_cast<double *>(silence.data()))
            : libpd_process_float(1, reinterpret_cast<const float *>(silence.data()),
                                  reinterpret_cast<float *>(silence.data()));
        ASSERT_EQ(failed, 0);
    }
}

std::vector<sample> read_array(const char *name)
{
    const int size = libpd_arraysize(name);
    EXPECT_GT(size, 0) << name;
    std::vector<sample> out(size > 0 ? size : 0);
    if (size <= 0)
        return out;
    int failed;
    if (sizeof(sample) == sizeof(double))
        failed = libpd_read_array_double(reinterpret_cast<double *>(out.data()), name, 0, size);
    else
        failed = libpd_read_array(reinterpret_cast<float *>(out.data()), name, 0, size);
    EXPECT_EQ(failed, 0) << name;
    return out;
}

void write_table(const char *name, const std::vector<double> &head, double pad)
{
    std::vector<double> table(ticks_in_tables * 64, pad);
    std::copy(head.begin(), head.end(), table.begin());
    ASSERT_EQ(libpd_write_array_double(name, 0, table.data(), int(table.size())), 0) << name;
}

// Bit for bit: the same sample bits (so -0 is not 0, and NaN only matches NaN).
void expect_array(const char *name, const std::vector<sample> &expected)
{
    const std::vector<sample> actual = read_array(name);
    ASSERT_EQ(actual.size(), expected.size()) << name;
    for (size_t k = 0; k < actual.size(); k++)
        EXPECT_EQ(std::memcmp(&actual[k], &expected[k], sizeof(sample)), 0)
            << name << "[" << k << "]: " << actual[k] << ", expected " << expected[k];
}

// Opens patches/head.pd: [quillo~ a] fed by [tabplay~ positions] and
// [tabplay~ values], [r to-quillo] into its left inlet, arrays a and b of 12.
class Head : public ::testing::Test {
protected:
    void SetUp() override
    {
        patch = libpd_openfile("head.pd", QUILLO_LIBPD_PATCHES);
        ASSERT_NE(patch, nullptr);
        console.clear();
    }
    void TearDown() override
    {
        send_dsp(0);
        if (patch)
            libpd_closefile(patch);
    }
    // Tables start at sample 0 of the first tick after DSP goes on.
    void start(const std::vector<double> &positions, const std::vector<double> &values)
    {
        write_table("positions", positions, -1);
        write_table("values", values, 0);
        libpd_bang("start");
        send_dsp(1);
    }
    void *patch = nullptr;
};

std::vector<double> idle_then(std::vector<double> tail, double idle)
{
    std::vector<double> v(62, idle);  // the last two samples of tick 0 come from tail
    v.insert(v.end(), tail.begin(), tail.end());
    return v;
}

// Element 2 is under the head for the last two samples of tick 0 and the
// first of tick 1 (values 1, 2, 3: average 2); the head then jumps to 4 (8),
// filling 3 with 5, and a pen-up writes 8 at element 4.
const std::vector<double> stroke_positions = idle_then({2, 2, 2, 4, -1}, -1);
const std::vector<double> stroke_values = idle_then({1, 2, 3, 8, 0}, 0);
const std::vector<sample> zeros(12, 0);
const std::vector<sample> stroke = {0, 0, 2, 5, 8, 0, 0, 0, 0, 0, 0, 0};

TEST_F(Head, StrokeRunsAcrossTicksAndEndsAtThePenUp)
{
    start(stroke_positions, stroke_values);
    run_ticks(1);
    expect_array("a", zeros);  // element 2 is pending, not written
    run_ticks(1);
    expect_array("a", stroke);
    EXPECT_TRUE(console.empty()) << console.front();
}

TEST_F(Head, SetBetweenTicksCarriesTheStrokeIntoTheOtherArray)
{
    start(stroke_positions, stroke_values);
    run_ticks(1);
    libpd_start_message(1);
    libpd_add_symbol("b");
    libpd_finish_message("to-quillo", "set");
    run_ticks(1);
    expect_array("a", zeros);
    expect_array("b", stroke);
}

TEST_F(Head, ChainRebuildDropsThePendingElement)
{
    start(stroke_positions, stroke_values);
    run_ticks(1);
    send_dsp(0);
    send_dsp(1);
    run_ticks(1);
    // The average of 1, 2 is never written: element 2 starts afresh with 3,
    // and the fill towards 8 at element 4 gives 5.5.
    expect_array("a", {0, 0, 3, 5.5, 8, 0, 0, 0, 0, 0, 0, 0});
}

TEST_F(Head, AverageAndErrorsAtTheHostPrecision)
{
    start({1, 1, -1}, {0.1, 0.2, 0});
    run_ticks(1);
    const sample average = (sample(0.1) + sample(0.2)) / sample(2);
    expect_array("a", {0, average, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    if (sizeof(sample) == sizeof(double)) {
        EXPECT_NE(double(average), double((0.1f + 0.2f) / 2.0f)) << "not computed in double";
    }
    libpd_start_message(1);
    libpd_add_symbol("nowhere");
    libpd_finish_message("to-quillo", "set");
    ASSERT_FALSE(console.empty());
    EXPECT_NE(console.back().find("quillo~: nowhere, no such array"), std::string::npos)
        << console.back();
}

}  // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    libpd_init();
    // After libpd_init: a libpd built with PDINSTANCE keeps its hooks in the
    // instance that libpd_init makes.
    libpd_set_printhook(libpd_print_concatenator);
    libpd_set_concatenated_printhook(collect_line);
    quillo_tilde_setup();
    // Registered once, greeted once.
    int greetings = 0;
    for (const std::string &line : console)
        greetings += line == banner;
    if (greetings != 1) {
        fprintf(stderr, "the banner \"%s\" was printed %d times\n", banner.c_str(), greetings);
        return 1;
    }
    if (libpd_init_audio(0, 0, 64000) != 0) {
        fprintf(stderr, "libpd_init_audio failed\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
