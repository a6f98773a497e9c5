// The engine's fast paths against the plain per-sample walk
// (write_block_plain), which is the definition: the engine as the module runs
// it (write_block: the lanes' group paths where they are built, the portable
// paths elsewhere) and the portable paths alone (write_block_portable), which
// every build holds here whatever its processor. After every block the same
// bits in every word of the storage
// (elements, their other halves, the guards on both sides) and the same
// pending stroke, ramps included, in all four modes and both sample types.
// NaN is NaN: the sign and payload of a NaN that arithmetic makes (inf - inf,
// NaN + NaN) follow the order of the operands, which IEEE 754 leaves open and
// the compiler may swap in an addition, so all NaNs count as one.
// Also: a block leaves the same as its samples one per block and as random
// splits into shorter blocks, and the edges that only the group paths meet.
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/write_block.hpp"
#include "host_word.hpp"

namespace {

using quillo::pending_stroke;
using quillo::write_modes;

constexpr write_modes all_modes[] = {{true, false}, {true, true}, {false, false}, {false, true}};
constexpr int32_t max_count = std::numeric_limits<int32_t>::max();

std::string mode_name(write_modes m)
{
    return std::string(m.interp ? "ramp" : "hold") + (m.overdub ? "+overdub" : "");
}

// The host's t_word (host_word.hpp); for floats the other half carries a
// pattern that no write may touch.
template <class sample>
using word_of = quillo_test::host_word<sample>;
using quillo_test::other_of;
using quillo_test::same_result;

// Elements with guard words on both sides, all with known bits.
template <class sample>
class ring {
public:
    using word = word_of<sample>;
    static constexpr int32_t guards = 8;

    ring(int32_t size, uint32_t seed) : size_(size), storage_(size_t(size) + 2 * guards)
    {
        std::vector<uint32_t> bits(storage_.size() * sizeof(word) / sizeof(uint32_t));
        std::mt19937 gen(seed);
        for (uint32_t &b : bits)
            b = uint32_t(gen());
        std::memcpy(storage_.data(), bits.data(), bits.size() * sizeof(uint32_t));
        // Elements hold ordinary numbers; the rest keeps its random bits.
        for (int32_t x = 0; x < size; ++x)
            data()[x].w_float = sample(int32_t(gen() % 2001) - 1000) / sample(64);
    }

    int32_t size() const { return size_; }
    word *data() { return storage_.data() + guards; }

    // The first word whose bits differ, as a message; empty when none does.
    // Only words from `from` up to `to` (element indices) are compared.
    std::string first_difference(const ring &other, int64_t from, int64_t to) const
    {
        from = std::max<int64_t>(from, -guards);
        to = std::min<int64_t>(to, int64_t(size_) + guards);
        for (int64_t x = from; x < to; ++x) {
            const word &a = storage_[size_t(x + guards)];
            const word &b = other.storage_[size_t(x + guards)];
            if (!same_result(a.w_float, b.w_float) || other_of(a) != other_of(b))
                return "word " + std::to_string(x) + " (array of " + std::to_string(size_) +
                       "): " + describe(a.w_float) + " against " + describe(b.w_float);
        }
        return "";
    }
    std::string first_difference(const ring &other) const
    {
        return first_difference(other, -guards, int64_t(size_) + guards);
    }

    static std::string describe(sample x)
    {
        char text[64];
        std::snprintf(text, sizeof text, "%.9g (bits %llx)", double(x),
                      (unsigned long long)quillo::bits_of(x));
        return text;
    }

private:
    int32_t size_;
    std::vector<word> storage_;
};

template <class sample>
std::string stroke_difference(const pending_stroke<sample> &fast, const pending_stroke<sample> &plain)
{
    if (fast.index == plain.index && fast.count == plain.count && same_result(fast.sum, plain.sum))
        return "";
    return "pending stroke {" + std::to_string(fast.index) + ", " + std::to_string(fast.count) +
           ", " + ring<sample>::describe(fast.sum) + "} against the plain walk's {" +
           std::to_string(plain.index) + ", " + std::to_string(plain.count) + ", " +
           ring<sample>::describe(plain.sum) + "}";
}

// A fast path: write_block, or the portable paths alone.
template <class sample>
struct fast_path {
    const char *name;
    void (*write)(word_of<sample> *, int32_t, write_modes, pending_stroke<sample> &, const sample *,
                  const sample *, int);
};

template <class sample>
std::vector<fast_path<sample>> fast_paths()
{
    return {{"write_block", &quillo::write_block<word_of<sample>, sample>},
            {"write_block_portable", &quillo::write_block_portable<word_of<sample>, sample>}};
}

template <class sample>
struct stream {
    std::vector<sample> positions, values;
    std::vector<int> blocks;  // lengths, summing to the stream's length
};

// The engine and the plain walk side by side over one stream, compared after
// every block (only in [from, to) when given, and everywhere at the end).
template <class sample>
std::string run_side_by_side(const fast_path<sample> &path, int32_t size, write_modes modes,
                             pending_stroke<sample> start, const stream<sample> &s, uint32_t seed,
                             int64_t from = INT64_MIN, int64_t to = INT64_MAX)
{
    ring<sample> fast(size, seed), plain(size, seed);
    pending_stroke<sample> fast_stroke = start, plain_stroke = start;
    size_t at = 0;
    for (size_t b = 0; b < s.blocks.size(); ++b) {
        const int n = s.blocks[b];
        path.write(fast.data(), size, modes, fast_stroke, s.values.data() + at,
                   s.positions.data() + at, n);
        quillo::write_block_plain(plain.data(), size, modes, plain_stroke, s.values.data() + at,
                                  s.positions.data() + at, n);
        std::string difference = fast.first_difference(plain, from, to);
        if (difference.empty())
            difference = stroke_difference(fast_stroke, plain_stroke);
        if (!difference.empty())
            return std::string(path.name) + ", block " + std::to_string(b) + " (samples " +
                   std::to_string(at) + " to " + std::to_string(at + size_t(n)) + "), " +
                   mode_name(modes) + ": " + difference;
        at += size_t(n);
    }
    const std::string difference = fast.first_difference(plain);
    return difference.empty() ? "" : std::string(path.name) + ", at the end, " + mode_name(modes) +
                                         ": " + difference;
}

// Streams that move as writing heads do, in stretches long enough for the
// group paths: runs of one element per sample, slow heads, fast heads of one
// to five elements per sample either way, random jumps, holds, positions on
// the edges of rounding, across the end of the array and beyond it, pen-ups
// (negative subnormals among them), -0.0, NaN, infinities, 2^31 and more;
// values now and then infinite or NaN.
template <class sample>
class head_streams {
public:
    explicit head_streams(uint64_t seed) : rng_(seed) {}

    stream<sample> make(int32_t size, int length)
    {
        stream<sample> s;
        sample at = sample(pick(uint64_t(size)));
        while (int(s.positions.size()) < length) {
            const int stretch = 1 + int(pick(4) == 0 ? pick(130) : pick(24));
            const int regime = int(pick(12));
            const sample speed = regime < 3   ? sample(pick(2) ? 1 : -1)
                                 : regime < 5 ? sample(0.25) * sample(int(pick(9)) - 4)
                                 : regime < 8 ? sample(int(pick(11)) - 5)
                                              : sample(0);
            for (int k = 0; k < stretch && int(s.positions.size()) < length; ++k) {
                at += speed;
                if (at < sample(0))
                    at += sample(size);
                if (at >= sample(2 * size))
                    at -= sample(2 * size);
                sample x = at;
                if (regime == 8)
                    x = sample(pick(uint64_t(3 * size)));
                else if (regime == 9 || pick(16) == 0)
                    x = on_an_edge(at);
                else if (pick(40) == 0)
                    x = oddity();
                s.positions.push_back(x);
                s.values.push_back(value());
            }
        }
        for (int done = 0; done < length;) {
            const int n = std::min(length - done, int(pick(3) == 0 ? pick(130) : pick(70)));
            s.blocks.push_back(n);
            done += n;
        }
        return s;
    }

private:
    sample on_an_edge(sample at)
    {
        const sample edge = std::trunc(at) + sample(0.5);
        switch (pick(4)) {
        case 0: return edge;
        case 1: return std::nextafter(edge, sample(0));
        case 2: return std::nextafter(edge, sample(1e30));
        default: return std::trunc(at) - sample(0.5);
        }
    }

    sample oddity()
    {
        using limits = std::numeric_limits<sample>;
        switch (pick(10)) {
        case 0: return sample(-1);
        case 1: return -limits::denorm_min();
        case 2: return -limits::infinity();
        case 3: return limits::quiet_NaN();
        case 4: return -limits::quiet_NaN();
        case 5: return limits::infinity();
        case 6: return sample(2147483648.0) * sample(1 + pick(3));
        case 7: return sample(-0.0);
        case 8: return sample(-0.25);
        default: return limits::denorm_min();
        }
    }

    sample value()
    {
        using limits = std::numeric_limits<sample>;
        switch (pick(60)) {
        case 0: return limits::infinity();
        case 1: return -limits::infinity();
        case 2: return limits::quiet_NaN();
        case 3: return -limits::denorm_min();
        default: return sample(int32_t(pick(4001)) - 2000) / sample(256) + sample(1) / sample(3);
        }
    }

    uint64_t pick(uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(rng_); }
    std::mt19937_64 rng_;
};

template <class sample>
void expect_random_streams_agree()
{
    const int32_t sizes[] = {1, 2, 3, 4, 5, 7, 8, 9, 16, 17, 63, 64, 100, 1000, 4099};
    for (const fast_path<sample> &path : fast_paths<sample>()) {
        head_streams<sample> streams(0x9a7e5);
        for (const int32_t size : sizes) {
            for (const write_modes modes : all_modes) {
                for (int round = 0; round < 6; ++round) {
                    const stream<sample> s = streams.make(size, 2000);
                    pending_stroke<sample> start;
                    if (round % 2)
                        start = {int32_t(uint32_t(round * 7919) % uint32_t(size)), 1 + round,
                                 sample(0.75)};
                    const std::string difference =
                        run_side_by_side(path, size, modes, start, s, uint32_t(round));
                    ASSERT_EQ(difference, "") << sizeof(sample) * 8 << "-bit samples, array of "
                                              << size << ", round " << round;
                }
            }
        }
    }
}

TEST(Paths, RandomStreamsAgreeWithThePlainWalk)
{
    expect_random_streams_agree<float>();
    expect_random_streams_agree<double>();
}

// One stream written in blocks of 64, one sample per block and in random
// shorter blocks: the same bits and the same pending stroke each way.
template <class sample>
void expect_splits_agree()
{
    for (const fast_path<sample> &path : fast_paths<sample>()) {
        head_streams<sample> streams(0x5b1175);
        std::mt19937 gen(17);
        for (const int32_t size : {5, 16, 333, 4099}) {
            for (const write_modes modes : all_modes) {
                stream<sample> whole = streams.make(size, 64 * 24);
                whole.blocks.assign(24, 64);
                const auto write = [&](const std::vector<int> &blocks, ring<sample> &r) {
                    pending_stroke<sample> stroke;
                    size_t at = 0;
                    for (const int n : blocks) {
                        path.write(r.data(), size, modes, stroke, whole.values.data() + at,
                                   whole.positions.data() + at, n);
                        at += size_t(n);
                    }
                    return stroke;
                };
                std::vector<int> one_by_one(whole.positions.size(), 1), random;
                for (int done = 0, total = int(whole.positions.size()); done < total;) {
                    const int n = std::min(total - done, int(gen() % 9));
                    random.push_back(n);
                    done += n;
                }
                ring<sample> by_blocks(size, 1), by_samples(size, 1), by_random(size, 1);
                const pending_stroke<sample> a = write(whole.blocks, by_blocks);
                const pending_stroke<sample> b = write(one_by_one, by_samples);
                const pending_stroke<sample> c = write(random, by_random);
                const std::string where = std::string(path.name) + ", " +
                                          std::to_string(sizeof(sample) * 8) +
                                          "-bit samples, array of " + std::to_string(size) + ", " +
                                          mode_name(modes);
                EXPECT_EQ(by_blocks.first_difference(by_samples), "") << "one per block, " << where;
                EXPECT_EQ(stroke_difference(a, b), "") << "one per block, " << where;
                EXPECT_EQ(by_blocks.first_difference(by_random), "") << "random splits, " << where;
                EXPECT_EQ(stroke_difference(a, c), "") << "random splits, " << where;
            }
        }
    }
}

TEST(Paths, ABlockLeavesWhatItsSplitsLeave)
{
    expect_splits_agree<float>();
    expect_splits_agree<double>();
}

// A run of one element per sample that crosses 2^23, where half-way points
// stop being floats (in double precision they stay exact), after a lead-in
// of every length within the block: the run starts in any lane of any group
// and at any sample, with positions on the edges of rounding below 2^23 and
// whole numbers and their neighbours above it.
template <class sample>
void expect_runs_across_2_to_23_agree(const fast_path<sample> &path)
{
    const int32_t size = (1 << 23) + 512;
    const int32_t crossing = 1 << 23;
    ring<sample> fast(size, 3), plain(size, 3);
    for (const write_modes modes : all_modes) {
        for (int lead_in = 0; lead_in < 64; ++lead_in) {
            for (const int run_before : {1, 3, 9, 40, 130}) {
                stream<sample> s;
                for (int k = 0; k < lead_in; ++k) {
                    // a slow head elsewhere, or a pen-up before the run
                    s.positions.push_back(k % 5 == 4 ? sample(-1) : sample(100) + sample(0.3) * sample(k));
                    s.values.push_back(sample(k) / 8);
                }
                for (int k = 0; k < run_before + 90; ++k) {
                    const int32_t e = crossing - run_before + k;
                    sample x = sample(e);
                    if (e < crossing) {
                        // e + 0.5 rounds to e + 1 and breaks the run
                        const sample half = sample(0.5);
                        const sample edges[] = {sample(e), sample(e) - half, sample(e) + sample(0.25),
                                                std::nextafter(sample(e) + half, sample(0)),
                                                k % 11 == 4 ? sample(e) + half : sample(e)};
                        x = edges[k % 5];
                    } else if (k % 3 == 1) {
                        x = std::nextafter(sample(e), sample(0));
                    }
                    s.positions.push_back(x);
                    s.values.push_back(sample(0.5) + sample(k % 7));
                }
                s.positions.push_back(sample(-1));
                s.values.push_back(sample(0));
                const int total = int(s.positions.size());
                s.blocks = {std::min(64, total), std::max(0, total - 64)};

                pending_stroke<sample> fast_stroke, plain_stroke;
                size_t at = 0;
                for (const int n : s.blocks) {
                    path.write(fast.data(), size, modes, fast_stroke, s.values.data() + at,
                               s.positions.data() + at, n);
                    quillo::write_block_plain(plain.data(), size, modes, plain_stroke,
                                              s.values.data() + at, s.positions.data() + at, n);
                    at += size_t(n);
                }
                ASSERT_EQ(fast.first_difference(plain, crossing - 400, crossing + 400), "")
                    << path.name << ", " << mode_name(modes) << ", lead-in " << lead_in
                    << ", run from " << run_before << " below 2^23";
                ASSERT_EQ(fast.first_difference(plain, 0, 400), "")
                    << path.name << ", " << mode_name(modes) << ", lead-in " << lead_in;
                ASSERT_EQ(stroke_difference(fast_stroke, plain_stroke), "") << path.name;
            }
        }
        ASSERT_EQ(fast.first_difference(plain), "") << path.name << ", " << mode_name(modes);
    }
}

TEST(Paths, RunsAcross2To23AfterLeadInsOfEveryLength)
{
    for (const fast_path<float> &path : fast_paths<float>())
        expect_runs_across_2_to_23_agree(path);
    for (const fast_path<double> &path : fast_paths<double>())
        expect_runs_across_2_to_23_agree(path);
}

// Heads of every speed up to the short-gap paths' limit and beyond, going up
// or down from every element of small arrays, so that runs, slow and fast
// heads meet both ends of the array and go round them; positions also a
// whole array beyond, as the reduction takes them back in.
template <class sample>
void expect_fast_heads_agree()
{
    for (const fast_path<sample> &path : fast_paths<sample>()) {
        for (int32_t size = 1; size <= 20; ++size) {
            for (const write_modes modes : all_modes) {
                for (int32_t start = 0; start < size; ++start) {
                    for (const sample speed : {1.0, -1.0, 2.0, -2.0, 3.0, -4.0, 5.0, -5.0, 6.0,
                                               0.5, -0.25, 1.5}) {
                        for (const sample beyond : {sample(0), sample(size)}) {
                            stream<sample> s;
                            for (int k = 0; k < 48; ++k) {
                                sample x = sample(start) + speed * sample(k);
                                x = std::fmod(x, sample(size));
                                if (x < sample(0))
                                    x += sample(size);
                                s.positions.push_back(x + beyond);
                                s.values.push_back(sample(k % 5) - sample(1.5));
                            }
                            s.blocks = {19, 29};
                            pending_stroke<sample> start_stroke;
                            if (speed > sample(2))
                                start_stroke = {size - 1, 2, sample(1)};
                            const std::string difference =
                                run_side_by_side(path, size, modes, start_stroke, s, uint32_t(start));
                            ASSERT_EQ(difference, "")
                                << sizeof(sample) * 8 << "-bit samples, array of " << size
                                << ", from " << start << ", speed " << speed << ", offset " << beyond;
                        }
                    }
                }
            }
        }
    }
}

TEST(Paths, FastHeadsOnSmallArraysNearBothEnds)
{
    expect_fast_heads_agree<float>();
    expect_fast_heads_agree<double>();
}

// A fresh stroke that runs one element per sample from every element of
// small arrays up to the end and on past it (positions beyond the array
// reduce into it), starting in any lane of a group, after pen-ups or at the
// start of a block: no run may carry on past the last element.
template <class sample>
void expect_fresh_runs_agree()
{
    for (const fast_path<sample> &path : fast_paths<sample>()) {
        for (int32_t size = 1; size <= 20; ++size) {
            for (const write_modes modes : all_modes) {
                for (int32_t start = 0; start < size; ++start) {
                    for (int lead_in = 0; lead_in < 8; ++lead_in) {
                        stream<sample> s;
                        for (int k = 0; k < lead_in; ++k) {
                            s.positions.push_back(k % 2 ? sample(-1) : sample(k % size));
                            s.values.push_back(sample(0.25) * sample(k));
                        }
                        for (int32_t e = start; e < size + 9; ++e) {
                            s.positions.push_back(sample(e));
                            s.values.push_back(sample(e % 7) - sample(2.5));
                        }
                        s.positions.back() = sample(-1);
                        const int total = int(s.positions.size());
                        for (const int first_block : {total, lead_in}) {
                            s.blocks = {first_block, total - first_block};
                            const std::string difference = run_side_by_side(
                                path, size, modes, pending_stroke<sample>{}, s, uint32_t(start));
                            ASSERT_EQ(difference, "")
                                << sizeof(sample) * 8 << "-bit samples, array of " << size
                                << ", from " << start << ", lead-in " << lead_in;
                        }
                    }
                }
            }
        }
    }
}

TEST(Paths, FreshRunsUpToAndPastTheEnd)
{
    expect_fresh_runs_agree<float>();
    expect_fresh_runs_agree<double>();
}

// A head held on one element while its count is near the limit: the count
// saturates inside what would be a group, at the block's first sample, its
// last, or not at all; the plain walk stops it at 2147483647 and so must the
// engine, with the sum going on. Also with the head leaving by a short move
// of three elements.
template <class sample>
void expect_saturating_counts_agree()
{
    struct saturation_case {
        int32_t count;  // at the start of the block
        int block;      // its length
        int leave_at;   // the sample that moves off the element, or -1
    };
    const saturation_case cases[] = {
        {max_count - 64, 64, -1}, {max_count - 63, 64, -1}, {max_count - 62, 64, 61},
        {max_count - 5, 64, -1},  {max_count - 3, 8, 6},    {max_count - 1, 64, 33},
        {max_count, 64, -1},      {max_count, 7, 3},        {max_count - 70, 64, 2},
        {max_count - 100, 128, 99},
    };
    for (const fast_path<sample> &path : fast_paths<sample>()) {
        for (const saturation_case &c : cases) {
            for (const write_modes modes : all_modes) {
                for (const sample speed : {1.0, 3.0}) {
                    stream<sample> s;
                    for (int k = 0; k < c.block; ++k) {
                        s.positions.push_back(k >= c.leave_at && c.leave_at >= 0
                                                  ? sample(9) + speed * sample(k - c.leave_at)
                                                  : sample(6.2));
                        s.values.push_back(sample(0.125) * sample(k % 3));
                    }
                    s.blocks = {c.block};
                    const pending_stroke<sample> start{6, c.count, sample(1000)};
                    const std::string difference = run_side_by_side(path, 400, modes, start, s, 5);
                    ASSERT_EQ(difference, "")
                        << sizeof(sample) * 8 << "-bit samples, count " << c.count << ", block of "
                        << c.block << ", leaving at " << c.leave_at << ", speed " << speed;
                }
            }
        }
    }
}

TEST(Paths, CountsThatSaturateInsideAGroup)
{
    expect_saturating_counts_agree<float>();
    expect_saturating_counts_agree<double>();
}

// A head held on element 0 (and on element 1 and the last) meets positions
// a hair below and above zero: pen-ups of every size down to the smallest
// subnormal, -0.0 (element 0, no pen-up), NaN, positions that round to the
// element and to its neighbours. No path may take a pen-up near element 0
// for a stay there, nor for a head coming down onto element 0; the
// per-sample rules decide each from its bits.
template <class sample>
void expect_heads_near_zero_agree()
{
    using limits = std::numeric_limits<sample>;
    const sample near_zero[] = {sample(0.25),          sample(-0.25),       -limits::denorm_min(),
                                sample(0),             sample(-0.0),        limits::denorm_min(),
                                sample(0.4999),        sample(0.5),         -limits::min(),
                                limits::quiet_NaN(),   sample(0.1),         std::nextafter(sample(-0.5), sample(0))};
    for (const fast_path<sample> &path : fast_paths<sample>()) {
        for (const int32_t size : {3, 64}) {
            for (const int32_t held : {0, 1, size - 1}) {
                for (const write_modes modes : all_modes) {
                    stream<sample> s;
                    for (int k = 0; k < 96; ++k) {
                        // mostly on the held element, each oddity after a few samples there
                        const sample on = sample(held) + sample(0.125) * sample(k % 3);
                        const sample x = k % 4 == 3 ? near_zero[(k / 4) % 12] + sample(held) * sample(k % 8 == 7) : on;
                        s.positions.push_back(x);
                        s.values.push_back(sample(k % 9) - sample(4));
                    }
                    s.blocks = {64, 32};
                    const std::string difference =
                        run_side_by_side(path, size, modes, pending_stroke<sample>{}, s, 9);
                    ASSERT_EQ(difference, "") << sizeof(sample) * 8 << "-bit samples, array of "
                                              << size << ", held on " << held;
                }
            }
        }
        // Heads coming down one to five elements a sample towards element
        // 0, with one of the positions near zero where they would reach it.
        for (const write_modes modes : all_modes) {
            for (int speed = 1; speed <= 5; ++speed) {
                for (const sample last : near_zero) {
                    stream<sample> s;
                    for (int k = 12; k >= 1; --k) {
                        s.positions.push_back(sample(speed * k));
                        s.values.push_back(sample(k % 5) + sample(0.5));
                    }
                    // where the head would reach element 0
                    s.positions.push_back(last);
                    s.values.push_back(sample(7));
                    s.positions.push_back(sample(speed));
                    s.values.push_back(sample(-2));
                    s.blocks = {int(s.positions.size())};
                    const std::string difference =
                        run_side_by_side(path, 64, modes, pending_stroke<sample>{}, s, 9);
                    ASSERT_EQ(difference, "") << sizeof(sample) * 8 << "-bit samples, down by "
                                              << speed << " onto 0, then " << last;
                }
            }
        }
    }
}

TEST(Paths, HeadsNearZeroMeetTinyPenUps)
{
    expect_heads_near_zero_agree<float>();
    expect_heads_near_zero_agree<double>();
}

// In single precision, elements from 2^24 on are no longer all floats, and
// positions there are even numbers: a head that records, moves two to five
// elements a sample or stays, across 2^24, must land where the rules say.
// The arrays come zeroed from calloc, so only the pages written are touched.
TEST(Paths, HeadsAcross2To24InSinglePrecision)
{
    using word = word_of<float>;
    const int32_t crossing = 1 << 24;
    const int32_t size = crossing + 4096;
    struct freed {
        void operator()(word *w) const { std::free(w); }
    };
    for (const fast_path<float> &path : fast_paths<float>()) {
        for (const write_modes modes : all_modes) {
            for (const int speed : {1, 2, 3, 4, 5, 0}) {
                std::unique_ptr<word, freed> fast(static_cast<word *>(std::calloc(size_t(size), sizeof(word))));
                std::unique_ptr<word, freed> plain(static_cast<word *>(std::calloc(size_t(size), sizeof(word))));
                ASSERT_TRUE(fast && plain);
                stream<float> s;
                for (int k = 0; k < 256; ++k) {
                    const double at = double(crossing) - 300.0 + double(k) * (speed ? speed : 0.3);
                    s.positions.push_back(float(at));
                    s.values.push_back(0.5f + float(k % 7));
                }
                pending_stroke<float> fast_stroke, plain_stroke;
                for (size_t at = 0; at < s.positions.size(); at += 64) {
                    path.write(fast.get(), size, modes, fast_stroke, s.values.data() + at,
                               s.positions.data() + at, 64);
                    quillo::write_block_plain(plain.get(), size, modes, plain_stroke,
                                              s.values.data() + at, s.positions.data() + at, 64);
                }
                for (int32_t x = crossing - 400; x < size; ++x)
                    ASSERT_TRUE(same_result(fast.get()[x].w_float, plain.get()[x].w_float))
                        << path.name << ", " << mode_name(modes) << ", speed " << speed
                        << ": element " << x << " is " << fast.get()[x].w_float << " against "
                        << plain.get()[x].w_float;
                ASSERT_EQ(stroke_difference(fast_stroke, plain_stroke), "")
                    << path.name << ", speed " << speed;
            }
        }
    }
}

} // namespace
