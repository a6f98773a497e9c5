// The write engine alone over one regime's stream, with nothing else in the
// program: for callgrind on processors that have no Google Benchmark here
// (i386, run by valgrind's x86 tool). 4096 samples in blocks of 64 through
// engine_block, in the streams of engine_bench.cpp: R1 one element a sample,
// R2 a quarter, R3 four, R5 R1 with a pen-up every 64 samples.
//   engine_count R1|R2|R3|R5 INTERP OVERDUB
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host_float_modes.hpp"
#include "engine/write_block.hpp"

namespace {

struct word {
    float w_float;
    uint32_t other;
};

__attribute__((noinline)) void engine_block(word *vec, int32_t size, quillo::write_modes modes,
                                            quillo::pending_stroke<float> &stroke,
                                            const float *values, const float *positions, int n)
{
    quillo::write_block(vec, size, modes, stroke, values, positions, n);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: engine_count R1|R2|R3|R5 INTERP OVERDUB\n");
        return 2;
    }
    use_host_float_modes();
    const int32_t size = 44100;
    const int samples = 4096;
    std::vector<word> array(size_t(size), word{0.0f, 0});
    std::vector<float> positions(static_cast<size_t>(samples)), values(static_cast<size_t>(samples));
    for (int j = 0; j < samples; ++j) {
        const char *regime = argv[1];
        positions[size_t(j)] = std::strcmp(regime, "R2") == 0   ? float(0.25 * j)
                               : std::strcmp(regime, "R3") == 0 ? float(4 * j)
                                                                : float(j);
        if (std::strcmp(regime, "R5") == 0 && j % 64 == 63)
            positions[size_t(j)] = -1.0f;
        values[size_t(j)] = float(int32_t(uint32_t(j) * 2654435761u >> 8) - (1 << 23)) / float(1 << 23);
    }
    const quillo::write_modes modes{std::atoi(argv[2]) != 0, std::atoi(argv[3]) != 0};
    quillo::pending_stroke<float> stroke;
    for (int j = 0; j < samples; j += 64)
        engine_block(array.data(), size, modes, stroke, values.data() + j, positions.data() + j, 64);
    return array[size_t(samples / 2)].w_float == 12345.0f;
}
