// The engine against the slow reference model over many random cases, in both
// sample types (float as in the usual Pd, double as in double-precision Pd):
// random array sizes, starting strokes and position streams with pen-ups,
// NaN, huge and infinite positions, negative zero, repeats, big and half-size
// jumps, cut into blocks of random length (0 included) with the modes
// changing from block to block. In double the streams also hold positions
// that no float holds: just below and above halves, halves beyond 2^24, and
// both sides of 2^31 - 0.5. After every block the array must hold what the
// model wrote, bit for bit (the model computes ramps in the engine's own
// arithmetic), and the pending stroke must match bit for bit.
//
// QUILLO_DIFFERENTIAL_SEED=N reruns the single case N; QUILLO_DIFFERENTIAL_CASES
// changes how many cases run.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "guarded_array.hpp"
#include "reference_model.hpp"
#include "sample_types.hpp"
#include "engine/write_block.hpp"

namespace {

namespace ref = quillo_reference;

template <class sample>
class random_case {
public:
    explicit random_case(uint64_t seed) : rng_(seed) {}

    int32_t size()
    {
        switch (pick(20)) {
        case 0:
        case 1: return int32_t(pick(5));             // 0 to 4, where fills are few or none
        case 2: return int32_t(200 + pick(3000));    // long gaps
        case 3:
        case 4: return int32_t(2 * (1 + pick(20)));  // even: half-size ties
        default: return int32_t(1 + pick(64));
        }
    }

    ref::basic_stroke_state<sample> start(int32_t size)
    {
        ref::basic_stroke_state<sample> s;
        s.count = int32_t(pick(4));
        s.sum = value();
        switch (pick(8)) {
        case 0: break;  // nothing pending, stale count and sum
        case 1:         // left beyond the array by a rebinding to a smaller one
            s.index = size + int32_t(pick(3));
            s.count = 1 + int32_t(pick(3));
            break;
        case 2:  // a count about to saturate
            s.index = size > 0 ? int32_t(pick(uint64_t(size))) : -1;
            s.count = std::numeric_limits<int32_t>::max() - int32_t(pick(3));
            break;
        default:
            s.index = size > 0 ? int32_t(pick(uint64_t(size))) : -1;
            s.count = 1 + int32_t(pick(5));
            break;
        }
        return s;
    }

    quillo::write_modes modes() { return {pick(2) == 1, pick(2) == 1}; }

    sample value()
    {
        switch (pick(40)) {
        case 0: return inf;
        case 1: return -inf;
        case 2: return nan;
        case 3: return huge * uniform(-1, 1);
        case 4: return tiny * uniform(-1, 1);  // subnormal
        case 5: return sample(-0.0);
        default:
            if (pick(4) == 0)
                return sample(int(pick(17)) - 8);
            return uniform(-4, 4);
        }
    }

    // The next position of a stream that moves in the ways a writing head does.
    sample position(int32_t size, sample previous)
    {
        const sample s = sample(size > 0 ? size : 1);
        const sample half = std::trunc(s * sample(0.5));
        const bool inside = previous >= 0 && previous < sample(1e9);
        const sample from = inside ? previous : std::trunc(uniform(0, s));
        switch (pick(doubles ? 28 : 24)) {
        case 0: return -1;
        case 1: return -uniform(0, sample(0.5));
        case 2: return pick(2) ? -inf : -std::numeric_limits<sample>::denorm_min();
        case 3: return pick(2) ? nan : std::copysign(nan, sample(-1));
        case 4: return pick(2) ? inf : sample(std::ldexp(1.0, 31 + int(pick(40))));
        case 5: return pick(2) ? sample(-0.0) : sample(2147483520.0);
        case 6: return previous;  // the same sample again
        case 7: return from + uniform(sample(-0.49), sample(0.49));
        case 8: return std::trunc(from) + sample(0.5);  // exactly on a rounding edge
        case 9: return std::fabs(from + (pick(2) ? half : -half));
        case 10: return std::fabs(from + (pick(2) ? half + 1 : -half - 1));
        case 11: return uniform(0, sample(1e7));  // a big jump
        case 12: return std::trunc(uniform(0, 4 * s));
        case 13:
        case 14: return std::fabs(from + sample(pick(2) ? 1 : -1));
        // Only doubles hold these.
        case 24: return beside(std::trunc(from) + sample(0.5));
        case 25: return beside(sample(16777216.5 + double(pick(4096))));  // halves beyond 2^24
        case 26: return beside(sample(2147483647.5 - double(pick(3))));   // the edge of 2^31
        case 27: return pick(2) ? std::nextafter(sample(0.5), sample(0)) : sample(1073741824.5);
        default: {
            // A head moving at a steady speed, now and then faster than one element per sample.
            const sample speed = uniform(-3, 3) * (pick(4) == 0 ? s * sample(0.3) : sample(1));
            const sample next = from + speed;
            return next < 0 ? next + s : next;
        }
        }
    }

    int block_length() { return pick(5) == 0 ? 0 : int(pick(4) == 0 ? pick(200) : pick(24)); }
    int block_count() { return 1 + int(pick(6)); }

private:
    static constexpr bool doubles = std::is_same_v<sample, double>;
    static constexpr sample inf = std::numeric_limits<sample>::infinity();
    static constexpr sample nan = std::numeric_limits<sample>::quiet_NaN();
    static constexpr sample huge = doubles ? sample(1e300) : sample(1e30f);
    static constexpr sample tiny = doubles ? sample(1e-310) : sample(1e-40f);

    uint64_t pick(uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(rng_); }
    sample uniform(sample lo, sample hi)
    {
        return std::uniform_real_distribution<sample>(lo, hi)(rng_);
    }
    // x itself, or the sample just below or just above it.
    sample beside(sample x)
    {
        switch (pick(3)) {
        case 0: return std::nextafter(x, sample(0));
        case 1: return std::nextafter(x, inf);
        default: return x;
        }
    }

    std::mt19937_64 rng_;
};

template <class sample>
struct block {
    quillo::write_modes modes;
    std::vector<sample> positions, values;
};

template <class sample>
std::string describe_sample(const block<sample> &b, int j)
{
    std::ostringstream out;
    out.precision(std::numeric_limits<sample>::max_digits10);
    out << "(" << b.positions[size_t(j)] << ", " << b.values[size_t(j)] << ")";
    return out.str();
}

template <class sample>
std::string describe(const block<sample> &b)
{
    std::ostringstream out;
    out << (b.modes.interp ? "ramp" : "hold") << (b.modes.overdub ? "+overdub" : "") << ", "
        << b.positions.size() << " (position, value) samples";
    for (size_t j = 0; j < b.positions.size(); ++j)
        out << (j == 0 ? ": " : ", ") << describe_sample(b, int(j));
    return out.str();
}

template <class sample>
std::string describe(const ref::basic_stroke_state<sample> &s)
{
    std::ostringstream out;
    out << "index " << s.index << " count " << s.count << " sum " << ref::describe(s.sum);
    return out.str();
}

// Empty when the engine's pending stroke matches the model's and nothing
// outside the array was touched, else what differs.
template <class sample>
std::string stroke_or_guard_fault(const basic_guarded_array<sample> &engine,
                                  const quillo::pending_stroke<sample> &engine_stroke,
                                  const ref::basic_stroke_state<sample> &model_stroke)
{
    std::string fault = ref::check_stroke(model_stroke, engine_stroke.index, engine_stroke.count,
                                          engine_stroke.sum);
    if (fault.empty()) {
        const testing::AssertionResult outside = engine.untouched_outside();
        if (!outside)
            fault = outside.message();
    }
    return fault;
}

// Runs one block on both sides; empty when they agree, else what differs.
template <class sample>
std::string run_both(basic_guarded_array<sample> &engine,
                     quillo::pending_stroke<sample> &engine_stroke,
                     ref::basic_stroke_state<sample> &model_stroke, const block<sample> &b,
                     int from, int to)
{
    std::vector<sample> before = engine.values();
    std::vector<sample> model = before;
    ref::basic_write_log<sample> log;
    ref::write_block(model, b.modes.interp, b.modes.overdub, model_stroke,
                     b.values.data() + from, b.positions.data() + from, to - from, log);
    quillo::write_block(engine.data(), engine.size(), b.modes, engine_stroke,
                        b.values.data() + from, b.positions.data() + from, to - from);
    std::string fault = ref::check_array(before, log, engine.data());
    if (fault.empty())
        fault = stroke_or_guard_fault(engine, engine_stroke, model_stroke);
    return fault;
}

// Empty when the engine and the model agree on every block of the case.
template <class sample>
std::string run_case(uint64_t seed)
{
    random_case<sample> r(seed);
    const int32_t size = r.size();
    basic_guarded_array<sample> engine(size);
    for (int32_t x = 0; x < size; ++x)
        engine[x] = r.value();
    ref::basic_stroke_state<sample> model_stroke = r.start(size);
    quillo::pending_stroke<sample> engine_stroke{model_stroke.index, model_stroke.count,
                                                 model_stroke.sum};

    std::ostringstream story;
    story << "size " << size << ", starting stroke " << describe(model_stroke);
    sample position = 0;
    const int blocks = r.block_count();
    for (int k = 0; k < blocks; ++k) {
        block<sample> b{r.modes(), {}, {}};
        const int n = r.block_length();
        for (int j = 0; j < n; ++j) {
            position = r.position(size, position);
            b.positions.push_back(position);
            b.values.push_back(r.value());
        }
        // Kept to replay the failing block sample by sample.
        basic_guarded_array<sample> engine_before = engine;
        const quillo::pending_stroke<sample> engine_stroke_before = engine_stroke;
        const ref::basic_stroke_state<sample> model_stroke_before = model_stroke;

        const std::string fault = run_both(engine, engine_stroke, model_stroke, b, 0, n);
        if (fault.empty())
            continue;

        // One block is the same as its samples one block each: find the first one that differs.
        std::ostringstream out;
        out << story.str() << "; block " << k << " (" << describe(b) << "): " << fault;
        basic_guarded_array<sample> e = engine_before;
        quillo::pending_stroke<sample> es = engine_stroke_before;
        ref::basic_stroke_state<sample> ms = model_stroke_before;
        for (int j = 0; j < n; ++j) {
            const ref::basic_stroke_state<sample> pending = ms;
            const std::string single = run_both(e, es, ms, b, j, j + 1);
            if (!single.empty()) {
                out << "\n  first differing sample " << j << " " << describe_sample(b, j)
                    << ", with " << describe(pending) << " pending before it: " << single;
                break;
            }
        }
        return out.str();
    }
    return std::string();
}

uint64_t from_environment(const char *name, uint64_t otherwise)
{
    const char *text = std::getenv(name);
    return text && *text ? std::strtoull(text, nullptr, 10) : otherwise;
}

template <class sample>
class engine_against_reference : public testing::Test {};
TYPED_TEST_SUITE(engine_against_reference, sample_types, sample_names);

TYPED_TEST(engine_against_reference, random_strokes_in_every_mode)
{
    using sample = TypeParam;
    const uint64_t first_seed = 0x5eed2026u;
    if (const uint64_t only = from_environment("QUILLO_DIFFERENTIAL_SEED", 0)) {
        const std::string fault = run_case<sample>(only);
        EXPECT_TRUE(fault.empty()) << "seed " << only << ": " << fault;
        return;
    }
    const uint64_t cases = from_environment("QUILLO_DIFFERENTIAL_CASES", 20000);
    for (uint64_t c = 0; c < cases; ++c) {
        const uint64_t seed = first_seed + c;
        const std::string fault = run_case<sample>(seed);
        if (!fault.empty()) {
            ADD_FAILURE() << "seed " << seed << " (rerun alone with QUILLO_DIFFERENTIAL_SEED="
                          << seed << "): " << fault;
            return;
        }
    }
}


// Heads moving one element per sample, so the engine takes its run path, with
// now and then a position on an edge of rounding: e - 0.5 and e + 0.5 (which
// round up), the samples just below and just above them, a quarter past. Near
// 0 (where e - 0.5 is a pen-up), around 2^23 (where floats stop holding
// halves) and 2^24 (where they stop holding odd whole numbers), and across
// the end of the array; in double also across 2^31 - 0.5, where every
// position from then on lands on element 2^31 modulo the size. A run check
// that misplaces an edge by one sample value moves a sample onto the wrong
// element.
struct edge_stream_case {
    const char *name;
    int32_t size;
    double first;  // the element the head starts on
    int32_t samples;
    bool double_only;
};

const edge_stream_case edge_stream_cases[] = {
    {"from 0", 4096, 0, 3000, false},
    {"across the end", 4096, 2500, 3000, false},
    {"around 2^23", (1 << 23) + 2048, (1 << 23) - 1500, 3000, false},
    {"around 2^24", (1 << 24) + 2048, (1 << 24) - 1500, 3000, false},
    {"around 2^31", 4096, 2147483648.0 - 1500, 3000, true},
};

template <class sample>
std::vector<sample> edge_stream(const edge_stream_case &c, uint32_t seed)
{
    const sample inf = std::numeric_limits<sample>::infinity();
    std::mt19937 gen(seed);
    std::vector<sample> x;
    for (int32_t k = 0; k < c.samples; ++k) {
        const double e = c.first + k;
        const sample at = sample(e);
        const sample edges[] = {sample(e - 0.5),
                                sample(e + 0.5),
                                std::nextafter(sample(e + 0.5), sample(0)),
                                std::nextafter(sample(e + 0.5), inf),
                                std::nextafter(sample(e - 0.5), sample(0)),
                                std::nextafter(sample(e - 0.5), inf),
                                sample(e + 0.25)};
        x.push_back(gen() % 6 == 0 ? edges[gen() % 7] : at);
    }
    return x;
}

// Empty when engine and model leave the same array and stroke after the
// positions `x`, cut into blocks of `block_length` (the last one shorter).
// Arrays small enough are checked after every block, through the model's log,
// so that no fault is written over before it is seen; the big ones at the end with the held fill only, bit for bit.
template <class sample>
std::string run_stream(int32_t size, const std::vector<sample> &x, quillo::write_modes modes,
                       int block_length, uint32_t seed)
{
    std::vector<sample> v(x.size());
    std::mt19937 gen(seed + 1);
    for (sample &value : v)
        value = std::uniform_real_distribution<sample>(-1, 1)(gen);

    basic_guarded_array<sample> engine(size, sample(0.125));
    quillo::pending_stroke<sample> engine_stroke;
    std::vector<sample> model(size_t(size), sample(0.125));
    ref::basic_stroke_state<sample> model_stroke;
    const bool each_block = size <= (1 << 16);
    std::string fault;
    for (size_t at = 0; at < x.size() && fault.empty(); at += size_t(block_length)) {
        const int n = int(std::min(x.size() - at, size_t(block_length)));
        const std::vector<sample> before = each_block ? model : std::vector<sample>();
        ref::basic_write_log<sample> log;
        ref::write_block(model, modes.interp, modes.overdub, model_stroke, v.data() + at,
                         x.data() + at, n, each_block ? &log : nullptr);
        quillo::write_block(engine.data(), engine.size(), modes, engine_stroke, v.data() + at,
                            x.data() + at, n);
        if (each_block) {
            fault = ref::check_array(before, log, engine.data());
            // The engine may hold slightly different ramp values; go on from its array.
            model = engine.values();
            if (fault.empty())
                fault = ref::check_stroke(model_stroke, engine_stroke.index, engine_stroke.count,
                                          engine_stroke.sum);
            if (!fault.empty())
                fault = "block at sample " + std::to_string(at) + ": " + fault;
        }
    }
    if (!each_block)
        for (int32_t e = 0; e < size && fault.empty(); ++e)
            if (!ref::same_result(engine[e], model[size_t(e)]))
                fault = "element " + std::to_string(e) + ": engine holds " +
                        ref::describe(engine[e]) + ", expected " +
                        ref::describe(model[size_t(e)]);
    if (fault.empty())
        fault = stroke_or_guard_fault(engine, engine_stroke, model_stroke);
    return fault;
}

TYPED_TEST(engine_against_reference, runs_of_one_element_per_sample_on_rounding_edges)
{
    using sample = TypeParam;
    for (const edge_stream_case &c : edge_stream_cases) {
        if (c.double_only && !std::is_same_v<sample, double>)
            continue;
        const std::vector<sample> x = edge_stream<sample>(c, 7);
        for (int block_length : {64, 29})
            for (bool overdub : {false, true})
                for (bool interp : {false, true}) {
                    if (interp && c.size > (1 << 16))
                        continue;
                    const std::string fault =
                        run_stream(c.size, x, {interp, overdub}, block_length, 7);
                    EXPECT_TRUE(fault.empty())
                        << c.name << ", blocks of " << block_length
                        << (interp ? ", ramp" : ", hold") << (overdub ? "+overdub" : "") << ": "
                        << fault;
                }
    }
}

// Heads moving 1 to 6 elements per sample, one way at a time, on arrays from
// 1 to 12 elements and one of 64: up past the end, where positions go on to
// twice the size before they start again from 0, and down past 0, into
// pen-ups. On the small arrays some of these moves are more
// than half the array and go the other way round.
TYPED_TEST(engine_against_reference, fast_heads_across_the_ends_of_small_arrays)
{
    using sample = TypeParam;
    for (int32_t size : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 64})
        for (int direction : {1, -1})
            for (uint32_t seed = 1; seed <= 3; ++seed) {
                std::mt19937 gen(seed * 131u + uint32_t(size));
                std::vector<sample> x;
                sample at = sample(gen() % uint32_t(size));
                for (int k = 0; k < 600; ++k) {
                    x.push_back(at);
                    at += sample(direction * int(gen() % 2 ? 1 : 1 + gen() % 6));
                    if (at < 0 && gen() % 3 == 0)
                        at = sample(size - 1 - int(gen() % 3));  // back on after a pen-up or two
                    else if (at >= sample(2 * size))
                        at -= sample(2 * size);
                }
                for (int block_length : {64, 31})
                    for (bool overdub : {false, true})
                        for (bool interp : {false, true}) {
                            const std::string fault =
                                run_stream(size, x, {interp, overdub}, block_length, seed);
                            EXPECT_TRUE(fault.empty())
                                << "size " << size << ", direction " << direction << ", seed "
                                << seed << ", blocks of " << block_length
                                << (interp ? ", ramp" : ", hold") << (overdub ? "+overdub" : "")
                                << ": " << fault;
                        }
            }
}

} // namespace
