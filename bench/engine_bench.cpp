// Benchmarks of the write engine (quillo::write_block, the code the module
// runs) in the regimes of a live patch, beside plain writers on the same data:
//
//   R1  a head moving one element per sample (recording)
//   R2  a quarter element per sample (four samples averaged per element)
//   R3  four elements per sample (three-element fills)
//   R4  random jumps across a 1000-element array (long fills, wraps)
//   R5  as R1 with a pen-up every 64 samples
//   R6  a sweep with jumps near the half size of a 16M-element array
//       (fills bound by memory)
//
// engine64/ runs the same streams through the engine in double precision.
//
//   B1  a plain sequential store of the values, what tabwrite~ does
//   B2  the plainest indexed writer: round in double, reduce only when not
//       below the size, store; no averaging, no fill
//   B3  a straightforward transcription of the per-sample rules with the
//       running-form ramp and the modes tested inside the loops
//   B4  a bare direct-form fill of the same runs of elements the engine fills
//
// Every benchmark is registered once per round, and the rounds follow each
// other, so a benchmark and the baseline it is compared with run close
// together in time: bench/engine_report.py takes the ratio within each round
// and the median over the rounds. Blocks are 64 samples, as in Pd.
#include <benchmark/benchmark.h>

#include "host_float_modes.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "m_pd.h"
#include "engine/write_block.hpp"

namespace {

constexpr int block_length = 64;
int32_t large_size = 1 << 24;  // the array far beyond the cache; smaller in a smoke run
constexpr int32_t cached_size = 44100;
constexpr int32_t random_size = 1000;

// One run of adjacent elements that a gap fill writes, lowest address first,
// with the ramp it gets: element start + m takes from + (k0 + m) * step.
struct fill_run {
    int32_t start;
    int32_t length;
    int32_t k0;
    float from;
    float step;
};

struct dataset {
    std::string name;
    int32_t size = 0;
    std::vector<float> positions;
    std::vector<float> values;
    int chunk = 4096;  // samples per benchmark iteration
    std::vector<fill_run> runs;       // what a fill of the stream writes, for B4
    std::vector<size_t> runs_of;      // runs_of[j]: first run of sample j; one more at the end
};

// One array of each size, shared by the benchmarks in turn.
std::vector<t_word> &array_of(int32_t size)
{
    static std::map<int32_t, std::vector<t_word>> arrays;
    std::vector<t_word> &a = arrays[size];
    if (a.empty()) {
        a.resize(size_t(size));
        for (t_word &w : a)
            w.w_float = 0.0f;
    }
    return a;
}

// The gaps that the stream leaves, walked by the engine's own geometry, so the
// bare fill writes the very elements the engine fills. The stream is taken as
// a ring: its last sample leads on to its first.
void plan_runs(dataset &d)
{
    const int32_t half = quillo::half_size(d.size);
    const size_t n = d.positions.size();
    d.runs.clear();
    d.runs_of.assign(n + 1, 0);
    auto index_of = [&](size_t j) {
        const float x = d.positions[j];
        return quillo::is_pen_up(x) ? -1 : quillo::element_index(quillo::round_position(x), d.size);
    };
    int32_t p = index_of(n - 1);
    float a = d.values[n - 1];
    for (size_t j = 0; j < n; ++j) {
        d.runs_of[j] = d.runs.size();
        const int32_t i = index_of(j);
        if (i >= 0 && p >= 0 && i != p) {
            const quillo::gap_plan w = quillo::plan_gap(p, i, d.size, half);
            const int32_t steps = std::abs(w.distance);
            if (steps >= 2) {
                const float step = (d.values[j] - a) / float(steps);
                const bool up = w.distance > 0;
                auto add = [&](int32_t start, int32_t length, int32_t first_k) {
                    if (length <= 0)
                        return;
                    const int32_t low = up ? start : start - length + 1;
                    d.runs.push_back({low, length, first_k, a, step});
                };
                add(w.first_start, w.first_length, 1);
                add(w.second_start, w.second_length, 1 + w.first_length);
            }
        }
        if (i >= 0)
            a = d.values[j];
        p = i;
    }
    d.runs_of[n] = d.runs.size();
}


// Values in [-1, 1), the same for every regime.
std::vector<float> noise(size_t n, uint32_t seed)
{
    std::mt19937 gen(seed);
    std::vector<float> v(n);
    for (float &x : v)
        x = float(int32_t(gen() >> 8) - (1 << 23)) / float(1 << 23);
    return v;
}

// A stream that does not come back to its start by itself ends with a pen-up,
// so going round it again starts a fresh stroke instead of a long fill.
dataset make_dataset(const std::string &regime, int32_t size)
{
    dataset d;
    d.name = regime + "/" + std::to_string(size);
    d.size = size;
    std::vector<float> &x = d.positions;
    if (regime == "R1" || regime == "R5") {
        x.resize(size_t(size));
        for (int32_t j = 0; j < size; ++j)
            x[size_t(j)] = float(j);
        if (regime == "R5")
            for (size_t j = 63; j < x.size(); j += 64)
                x[j] = -1.0f;
    } else if (regime == "R2") {
        const int64_t lap = int64_t(size) * 4;
        const int64_t n = std::min<int64_t>(lap, int64_t(1) << 24);
        x.resize(size_t(n));
        for (int64_t j = 0; j < n; ++j)
            x[size_t(j)] = float(double(j) * 0.25);
        if (n < lap)
            x.back() = -1.0f;
    } else if (regime == "R3") {
        x.resize(size_t(size / 4));
        for (size_t j = 0; j < x.size(); ++j)
            x[j] = float(4 * j);
    } else if (regime == "R4") {
        std::mt19937 gen(1234);
        x.resize(size_t(1) << 16);
        for (float &p : x)
            p = float(gen() % (uint32_t(size) * 1000u)) * 0.001f;
        d.chunk = 256;
    } else if (regime == "R6") {
        // Jumps of H - 2 to H + 2: the straight ones fill upwards, the longer
        // ones wrap backward and fill downwards across the end.
        const int32_t half = quillo::half_size(size);
        x.resize(64);
        int64_t p = 0;
        for (size_t j = 0; j < x.size(); ++j) {
            x[j] = float(p);
            p = (p + half - 2 + int64_t(j % 5)) % size;
        }
        d.chunk = 1;
    }
    d.values = noise(x.size(), 99);
    plan_runs(d);
    return d;
}

dataset &data(const std::string &regime, int32_t size)
{
    static std::map<std::string, std::unique_ptr<dataset>> sets;
    const std::string key = regime + "/" + std::to_string(size);
    std::unique_ptr<dataset> &d = sets[key];
    if (!d)
        d = std::make_unique<dataset>(make_dataset(regime, size));
    return *d;
}

// Walks the stream in blocks of at most 64 samples, `chunk` samples per
// benchmark iteration, going round the stream as often as needed.
template <class block_fn>
void run_stream(benchmark::State &state, const dataset &d, block_fn &&block)
{
    const size_t n = d.positions.size();
    size_t cursor = 0;
    for (auto _ : state) {
        int left = d.chunk;
        while (left > 0) {
            const int len = int(std::min<size_t>(size_t(std::min(left, block_length)), n - cursor));
            block(cursor, len);
            cursor += size_t(len);
            if (cursor == n)
                cursor = 0;
            left -= len;
        }
        benchmark::ClobberMemory();
    }
    state.counters["samples"] = benchmark::Counter(double(d.chunk));
}

// Filled elements per iteration, on average over the stream.
double fills_per_chunk(const dataset &d)
{
    double total = 0;
    for (const fill_run &r : d.runs)
        total += r.length;
    return total / double(d.positions.size()) * double(d.chunk);
}

void count(benchmark::State &state, const dataset &d)
{
    state.counters["samples"] = double(d.chunk);
    state.counters["filled"] = fills_per_chunk(d);
}

// Each block goes through a call of its own, as in Pd's DSP chain, which also
// keeps every kernel a function of its own in the disassembly.
__attribute__((noinline)) void engine_block(t_word *vec, int32_t size, quillo::write_modes modes,
                                            quillo::pending_stroke<float> &stroke, const float *values,
                                            const float *positions, int n)
{
    quillo::write_block(vec, size, modes, stroke, values, positions, n);
}

void engine(benchmark::State &state, const dataset &d, bool interp, bool overdub)
{
    t_word *vec = array_of(d.size).data();
    quillo::pending_stroke<float> stroke;
    const quillo::write_modes modes{interp, overdub};
    run_stream(state, d, [&](size_t at, int len) {
        engine_block(vec, d.size, modes, stroke, d.values.data() + at, d.positions.data() + at,
                     len);
    });
    count(state, d);
}

// The same engine in double precision, as pd64 runs it: its t_word is one
// double, and the streams are the float streams' very numbers as doubles.
struct double_word {
    double w_float;
};

struct double_stream {
    std::vector<double> positions, values;
};

const double_stream &doubles_of(const dataset &d)
{
    static std::map<const dataset *, std::unique_ptr<double_stream>> streams;
    std::unique_ptr<double_stream> &s = streams[&d];
    if (!s) {
        s = std::make_unique<double_stream>();
        s->positions.assign(d.positions.begin(), d.positions.end());
        s->values.assign(d.values.begin(), d.values.end());
    }
    return *s;
}

__attribute__((noinline)) void engine_block_double(double_word *vec, int32_t size,
                                                   quillo::write_modes modes,
                                                   quillo::pending_stroke<double> &stroke,
                                                   const double *values, const double *positions,
                                                   int n)
{
    quillo::write_block(vec, size, modes, stroke, values, positions, n);
}

void engine_double(benchmark::State &state, const dataset &d, bool interp, bool overdub)
{
    static std::map<int32_t, std::vector<double_word>> arrays;
    std::vector<double_word> &a = arrays[d.size];
    if (a.empty())
        a.assign(size_t(d.size), double_word{0.0});
    const double_stream &s = doubles_of(d);
    quillo::pending_stroke<double> stroke;
    const quillo::write_modes modes{interp, overdub};
    run_stream(state, d, [&](size_t at, int len) {
        engine_block_double(a.data(), d.size, modes, stroke, s.values.data() + at,
                            s.positions.data() + at, len);
    });
    count(state, d);
}

// B1: the values stored one after the other, the write index going round.
__attribute__((noinline)) int32_t sequential_block(t_word *vec, int32_t size, int32_t phase,
                                                   const float *in, int n)
{
    for (int j = 0; j < n; ++j) {
        vec[phase].w_float = in[j];
        if (++phase == size)
            phase = 0;
    }
    return phase;
}

void sequential_store(benchmark::State &state, const dataset &d)
{
    t_word *vec = array_of(d.size).data();
    int32_t phase = 0;
    run_stream(state, d, [&](size_t at, int len) {
        phase = sequential_block(vec, d.size, phase, d.values.data() + at, len);
    });
    count(state, d);
}

// B2: each sample stored at its rounded, reduced position.
__attribute__((noinline)) void indexed_block(t_word *vec, int32_t size, const float *in,
                                             const float *pos, int n)
{
    for (int j = 0; j < n; ++j) {
        const double r = double(pos[j]) + 0.5;
        uint32_t u = r < 2147483648.0 ? uint32_t(int32_t(r)) : 2147483648u;
        if (u >= uint32_t(size))
            u %= uint32_t(size);
        vec[u].w_float = in[j];
    }
}

void indexed_store(benchmark::State &state, const dataset &d)
{
    t_word *vec = array_of(d.size).data();
    run_stream(state, d, [&](size_t at, int len) {
        indexed_block(vec, d.size, d.values.data() + at, d.positions.data() + at, len);
    });
    count(state, d);
}

// B3: the rules as a first loop writes them: modes tested where they act, the
// ramp carried from element to element, the index stepped round the ring.
struct straightforward_writer {
    int32_t p = -1;
    int32_t n = 0;
    float sum = 0.0f;

    __attribute__((noinline)) void write(t_word *vec, int32_t size, bool interp, bool overdub, const float *values,
               const float *positions, int len)
    {
        const int32_t half = int32_t(double(size) * 0.5);
        for (int j = 0; j < len; ++j) {
            const float x = positions[j];
            if (x < 0.0f) {
                if (p >= 0) {
                    const float a = n == 1 ? sum : sum / float(n);
                    if (overdub)
                        vec[p].w_float += a;
                    else
                        vec[p].w_float = a;
                    sum = 0.0f;
                    n = 0;
                    p = -1;
                }
                continue;
            }
            const double r = double(x) + 0.5;
            const uint32_t u = r < 2147483648.0 ? uint32_t(int32_t(r)) : 2147483648u;
            const int32_t i = int32_t(u < uint32_t(size) ? u : u % uint32_t(size));
            const float v = values[j];
            if (p < 0) {
                p = i;
                n = 1;
                sum = v;
                continue;
            }
            if (i == p) {
                if (n < 2147483647)
                    ++n;
                sum += v;
                continue;
            }
            const float a = n == 1 ? sum : sum / float(n);
            if (overdub)
                vec[p].w_float += a;
            else
                vec[p].w_float = a;
            const int32_t d = i - p;
            int32_t distance = d;
            if (d > half)
                distance = d - size;
            else if (-d > half)
                distance = d + size;
            const bool up = distance > 0;
            const int32_t steps = up ? distance : -distance;
            const float step = (v - a) / float(steps);
            float running = a;
            int32_t e = p;
            for (int32_t k = 1; k < steps; ++k) {
                if (up)
                    e = e + 1 == size ? 0 : e + 1;
                else
                    e = e == 0 ? size - 1 : e - 1;
                float value = a;
                if (interp) {
                    running += step;
                    value = running;
                }
                if (overdub)
                    vec[e].w_float += value;
                else
                    vec[e].w_float = value;
            }
            p = i;
            n = 1;
            sum = v;
        }
    }
};

void straightforward(benchmark::State &state, const dataset &d, bool interp, bool overdub)
{
    t_word *vec = array_of(d.size).data();
    straightforward_writer w;
    run_stream(state, d, [&](size_t at, int len) {
        w.write(vec, d.size, interp, overdub, d.values.data() + at, d.positions.data() + at, len);
    });
    count(state, d);
}

// B4: the runs the engine fills, each written as one plain loop, nothing else.
__attribute__((noinline)) void bare_fill_block(t_word *vec, const fill_run *r,
                                               const fill_run *end)
{
    for (; r != end; ++r) {
        t_word *run = vec + r->start;
        const int32_t length = r->length;
        const int32_t k0 = r->k0;
        const float from = r->from, step = r->step;
        for (int32_t m = 0; m < length; ++m)
            run[m].w_float = from + float(k0 + m) * step;
    }
}

void bare_fill(benchmark::State &state, const dataset &d)
{
    t_word *vec = array_of(d.size).data();
    run_stream(state, d, [&](size_t at, int len) {
        bare_fill_block(vec, d.runs.data() + d.runs_of[at], d.runs.data() + d.runs_of[at + size_t(len)]);
    });
    count(state, d);
}

// The engine must leave what the rules say: with the held fill, bit for bit
// what the straightforward writer leaves. A smoke run checks it on every
// stream, so a benchmark that stopped driving the engine would not pass.
bool engine_matches_straightforward(const dataset &d, bool overdub)
{
    std::vector<t_word> a(size_t(d.size)), b(size_t(d.size));
    for (size_t e = 0; e < a.size(); ++e)
        a[e].w_float = b[e].w_float = float(e % 7) * 0.25f;
    quillo::pending_stroke<float> stroke;
    straightforward_writer w;
    const size_t n = d.positions.size();
    for (int lap = 0; lap < 2; ++lap)
        for (size_t at = 0; at < n; at += block_length) {
            const int len = int(std::min<size_t>(block_length, n - at));
            quillo::write_block(a.data(), d.size, quillo::write_modes{false, overdub}, stroke,
                                d.values.data() + at, d.positions.data() + at, len);
            w.write(b.data(), d.size, false, overdub, d.values.data() + at,
                    d.positions.data() + at, len);
        }
    for (size_t e = 0; e < a.size(); ++e)
        if (std::memcmp(&a[e].w_float, &b[e].w_float, sizeof(float)) != 0) {
            std::fprintf(stderr, "%s overdub %d: element %zu is %.9g, expected %.9g\n",
                         d.name.c_str(), int(overdub), e, double(a[e].w_float),
                         double(b[e].w_float));
            return false;
        }
    return stroke.index == w.p && stroke.count == w.n &&
           std::memcmp(&stroke.sum, &w.sum, sizeof(float)) == 0;
}

struct regime_case {
    const char *regime;
    int32_t size;
    bool engine_fills;  // also measured against the bare fill
};

std::vector<regime_case> regime_cases()
{
    return {
        {"R1", cached_size, false}, {"R1", large_size, false},
        {"R2", cached_size, false}, {"R2", large_size, false},
        {"R3", cached_size, true},  {"R3", large_size, true},
        {"R4", random_size, true},
        {"R5", cached_size, false}, {"R5", large_size, false},
        {"R6", large_size, true},
    };
}

// Each round registers every benchmark once; a regime's baselines come right
// before its engine runs so that each pair is measured close in time.
void register_round(int round)
{
    const std::string suffix = "/round:" + std::to_string(round);
    for (int32_t size : {cached_size, large_size}) {
        const std::string name = "B1/R1/" + std::to_string(size) + suffix;
        benchmark::RegisterBenchmark(name.c_str(), [size](benchmark::State &s) {
            sequential_store(s, data("R1", size));
        })->UseRealTime();
    }
    for (const regime_case &c : regime_cases()) {
        const std::string regime = c.regime;
        const int32_t size = c.size;
        const std::string tail = regime + "/" + std::to_string(size);
        benchmark::RegisterBenchmark(("B2/" + tail + suffix).c_str(),
                                     [=](benchmark::State &s) {
                                         indexed_store(s, data(regime, size));
                                     })->UseRealTime();
        if (c.engine_fills)
            benchmark::RegisterBenchmark(("B4/" + tail + suffix).c_str(),
                                         [=](benchmark::State &s) {
                                             bare_fill(s, data(regime, size));
                                         })->UseRealTime();
        for (bool overdub : {false, true})
            for (bool interp : {true, false}) {
                const std::string modes = "/interp:" + std::to_string(int(interp)) +
                                          "/overdub:" + std::to_string(int(overdub));
                benchmark::RegisterBenchmark(("engine/" + tail + modes + suffix).c_str(),
                                             [=](benchmark::State &s) {
                                                 engine(s, data(regime, size), interp, overdub);
                                             })->UseRealTime();
                benchmark::RegisterBenchmark(("engine64/" + tail + modes + suffix).c_str(),
                                             [=](benchmark::State &s) {
                                                 engine_double(s, data(regime, size), interp,
                                                               overdub);
                                             })->UseRealTime();
            }
        benchmark::RegisterBenchmark(("B3/" + tail + "/interp:1/overdub:0" + suffix).c_str(),
                                     [=](benchmark::State &s) {
                                         straightforward(s, data(regime, size), true, false);
                                     })->UseRealTime();
    }
}

} // namespace

// Options of our own, taken out before Google Benchmark reads the rest:
//   --rounds=N  register every benchmark N times, round after round
//   --smoke     small arrays, and a check of the engine's results first
int main(int argc, char **argv)
{
    int rounds = 1;
    bool smoke = false;
    int kept = 1;
    for (int a = 1; a < argc; ++a) {
        if (std::strncmp(argv[a], "--rounds=", 9) == 0)
            rounds = std::max(1, std::atoi(argv[a] + 9));
        else if (std::strcmp(argv[a], "--smoke") == 0)
            smoke = true;
        else
            argv[kept++] = argv[a];
    }
    argc = kept;
    // Pd runs its DSP with denormals flushed; so do these loops.
    use_host_float_modes();

    if (smoke) {
        large_size = 1 << 16;
        bool ok = true;
        // Heads of one element per sample whose positions sit on the edges of
        // rounding, near 0 and around 2^23, where floats turn from halves to
        // whole numbers.
        for (int32_t first : {0, (1 << 23) - 3000}) {
            dataset e;
            e.name = "edges/" + std::to_string(first);
            e.size = first + 8192;
            std::mt19937 gen(7);
            for (int32_t k = 0; k < 6000; ++k) {
                const double at = double(first) + k;
                const float edges[] = {float(at), float(at - 0.5),
                                       std::nextafter(float(at + 0.5), 0.0f),
                                       std::nextafter(float(at - 0.5), 0.0f), float(at + 0.5),
                                       float(at + 0.25)};
                e.positions.push_back(gen() % 8 == 0 ? edges[gen() % 6] : float(at));
            }
            e.values = noise(e.positions.size(), 3);
            for (bool overdub : {false, true})
                ok = engine_matches_straightforward(e, overdub) && ok;
        }
        for (const regime_case &c : regime_cases())
            for (bool overdub : {false, true})
                ok = engine_matches_straightforward(data(c.regime, c.size), overdub) && ok;
        if (!ok) {
            std::fprintf(stderr, "the engine's results differ from the straightforward writer's\n");
            return 1;
        }
    }
    for (int r = 0; r < rounds; ++r)
        register_round(r);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
