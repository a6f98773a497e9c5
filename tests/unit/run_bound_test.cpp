// Runs of one element per sample that reach 2^23, where e + 0.5 stops being
// a float, and 2^24, where odd elements do: the group paths take a run by
// the bounds e - 0.5 <= x < e + 0.5 only while every element it can meet in
// the block lies below 2^23, and round each group from there on. For every
// block length from 4 to 64, every run start from a block and 16 elements
// below the bound up to the bound itself, and every placement of the tie
// samples e - 0.5 and e on one element just before and after the bound, the
// engine (write_block) must leave what the plain walk leaves, bit for bit:
// the elements around the bound and the pending stroke after every block.
// The same runs one lap of the array up (positions the reduction takes back,
// where floats still hold them) and going down across the bound.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/write_block.hpp"
#include "host_word.hpp"

namespace {

using quillo::pending_stroke;
using quillo::write_modes;
using quillo_test::same_bits;
using word = quillo_test::host_word<float>;

constexpr int window = 256;  // elements compared on each side of the bound

// Two copies of one array of `size` elements, for the engine and the plain
// walk; the elements near the bound start from known values for each case.
class twin_arrays {
public:
    twin_arrays(int32_t size, int32_t bound) : size_(size), bound_(bound)
    {
        for (std::vector<word> *a : {&fast_, &plain_}) {
            a->resize(size_t(size));
            for (size_t x = 0; x < a->size(); ++x)
                (*a)[x] = word{0.0f, quillo_test::other_half_pattern(x)};
        }
        reset();
    }

    int32_t size() const { return size_; }
    word *fast() { return fast_.data(); }
    word *plain() { return plain_.data(); }

    void reset()
    {
        for (int32_t x = from(); x < to(); ++x)
            fast_[size_t(x)].w_float = plain_[size_t(x)].w_float = float(x % 7) * 0.125f - 0.25f;
    }

    // The first element near the bound (or at the ring's start, where a lap
    // wraps to) whose word differs, as a message; empty when none does.
    std::string difference() const
    {
        for (const int32_t start : {from(), 0}) {
            for (int32_t x = start; x < start + 2 * window && x < size_; ++x) {
                const word &f = fast_[size_t(x)], &p = plain_[size_t(x)];
                if (!same_bits(f.w_float, p.w_float) || f.other != p.other)
                    return "element " + std::to_string(x) + ": " + std::to_string(f.w_float) +
                           " where the plain walk wrote " + std::to_string(p.w_float);
            }
        }
        return "";
    }

private:
    int32_t from() const { return bound_ - window; }
    int32_t to() const { return std::min(bound_ + window, size_); }

    int32_t size_, bound_;
    std::vector<word> fast_, plain_;
};

std::string stroke_difference(const pending_stroke<float> &f, const pending_stroke<float> &p)
{
    if (f.index == p.index && f.count == p.count && same_bits(f.sum, p.sum))
        return "";
    return "pending stroke {" + std::to_string(f.index) + ", " + std::to_string(f.count) + ", " +
           std::to_string(f.sum) + "}, the plain walk's {" + std::to_string(p.index) + ", " +
           std::to_string(p.count) + ", " + std::to_string(p.sum) + "}";
}

enum class heading { up, up_a_lap_later, down };

// One case: the run's first element, where the tie samples go (none when
// tie_at is no_tie) and in which order, the block length and the modes.
struct run_case {
    int32_t bound;
    int32_t start;
    int32_t tie_at;
    bool tie_half_first;  // e - 0.5 before e, or e before e - 0.5
    int block;
    write_modes modes;
    heading way;
};
constexpr int32_t no_tie = -1;

// The positions of a case: the run from its start through the bound and 12
// elements past it (up), or from as far above down through it (down); the
// tie element gets its two samples; then pen-ups to the end of the block.
std::vector<float> positions_of(const run_case &c, int32_t size)
{
    const int32_t distance = c.bound - c.start;
    const int32_t length = distance + 12;
    const double lap = c.way == heading::up_a_lap_later ? double(size) : 0.0;
    std::vector<float> out;
    for (int32_t k = 0; k <= length; ++k) {
        const int32_t e = c.way == heading::down ? c.bound + distance - k : c.start + k;
        if (e == c.tie_at) {
            const float half = float(double(e) - 0.5 + lap), whole = float(double(e) + lap);
            out.push_back(c.tie_half_first ? half : whole);
            out.push_back(c.tie_half_first ? whole : half);
        } else {
            out.push_back(float(double(e) + lap));
        }
    }
    while (out.size() % size_t(c.block) != 0)
        out.push_back(-1.0f);
    out.push_back(-1.0f);  // and the last element committed
    return out;
}

std::string describe(const run_case &c)
{
    static const char *const ways[] = {"up", "up a lap later", "down"};
    return std::string(ways[int(c.way)]) + ", bound " + std::to_string(c.bound) + ", start " +
           std::to_string(c.start - c.bound) + " from it, tie " +
           (c.tie_at == no_tie ? std::string("none")
                               : std::to_string(c.tie_at - c.bound) +
                                     (c.tie_half_first ? " (e - 0.5 first)" : " (e first)")) +
           ", blocks of " + std::to_string(c.block) + ", " + (c.modes.interp ? "ramp" : "hold") +
           (c.modes.overdub ? "+overdub" : "");
}

// Runs a case through both and returns the first difference, after a block.
std::string run_both(twin_arrays &a, const run_case &c)
{
    const std::vector<float> positions = positions_of(c, a.size());
    std::vector<float> values(positions.size());
    for (size_t k = 0; k < values.size(); ++k)
        values[k] = float(k + 1);
    pending_stroke<float> fast_stroke, plain_stroke;
    for (size_t at = 0; at < positions.size(); at += size_t(c.block)) {
        const int n = int(std::min(positions.size() - at, size_t(c.block)));
        quillo::write_block(a.fast(), a.size(), c.modes, fast_stroke, values.data() + at,
                            positions.data() + at, n);
        quillo::write_block_plain(a.plain(), a.size(), c.modes, plain_stroke, values.data() + at,
                                  positions.data() + at, n);
        std::string fault = stroke_difference(fast_stroke, plain_stroke);
        if (fault.empty())
            fault = a.difference();
        if (!fault.empty())
            return fault + " after the block from sample " + std::to_string(at);
    }
    return "";
}

// Every case of one bound in one array; the first few faults are reported.
void expect_runs_agree(int32_t bound, int32_t size)
{
    twin_arrays a(size, bound);
    int faults = 0;
    long cases = 0;
    for (int block = 4; block <= 64; ++block) {
        for (int32_t start = bound - (block + 16); start <= bound; ++start) {
            for (int32_t tie = -3; tie <= 3; ++tie) {
                for (const bool half_first : {true, false}) {
                    if (tie == 3 && !half_first)
                        continue;  // 3 stands for no tie at all
                    for (const write_modes modes : {write_modes{true, false},
                                                    write_modes{false, true}}) {
                        for (const heading way :
                             {heading::up, heading::up_a_lap_later, heading::down}) {
                            if (way != heading::up && !modes.interp)
                                continue;
                            const run_case c{bound,      start, tie == 3 ? no_tie : bound + tie,
                                             half_first, block, modes,
                                             way};
                            ++cases;
                            const std::string fault = run_both(a, c);
                            a.reset();
                            if (!fault.empty() && faults++ < 5)
                                ADD_FAILURE() << describe(c) << ": " << fault;
                        }
                    }
                }
            }
        }
    }
    EXPECT_EQ(faults, 0) << "of " << cases << " cases";
}

TEST(RunBound, RunsReaching2To23MatchThePlainWalk)
{
    expect_runs_agree(1 << 23, (1 << 23) + 64);
}

TEST(RunBound, RunsReaching2To24MatchThePlainWalk)
{
    expect_runs_agree(1 << 24, (1 << 24) + 64);
}

// The case that the limit's allowance for the block length is there for: a
// block of 64 whose run starts 14 below 2^23 and meets 2^23 - 0.5 right
// before 2^23. The plain walk averages both samples on element 2^23 and
// writes nothing to 2^23 + 1.
TEST(RunBound, TheTieRightBefore2To23StaysOnItsElement)
{
    const int32_t bound = 1 << 23;
    twin_arrays a(bound + 64, bound);
    const run_case c{bound, bound - 14, bound, true, 64, write_modes{true, false}, heading::up};
    EXPECT_EQ(run_both(a, c), "");
    EXPECT_EQ(a.plain()[bound].w_float, 15.5f);
    EXPECT_EQ(a.fast()[bound].w_float, 15.5f);
}

} // namespace
