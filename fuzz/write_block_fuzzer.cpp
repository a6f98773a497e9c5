// Drives quillo::write_block with arbitrary bytes and holds every block
// against the reference model: array sizes from 0 up, blocks of any length
// with (value, position) samples of any bit pattern, mode changes, rebinds to
// other arrays with the stroke kept (as "set" does) and chain rebuilds that
// drop the pending element (as "dsp" does), with or without a resize.
//
// After every block:
//   - no word outside the bound array and no element's other half changed
//     (each array sits between guard words; elements are t_word-shaped);
//   - the pending stroke is empty, or its index lies inside the array and its
//     count is at least 1;
//   - the array and the stroke agree with the reference model: commits and
//     held fills bit for bit, ramp values within the model's tolerance.
// Any disagreement prints what differs and aborts, which libFuzzer reports.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "reference_model.hpp"
#include "write_engine.hpp"

namespace {

struct fuzz_word {
    float w_float;
    uint32_t other;
};
static_assert(sizeof(fuzz_word) == 8, "elements must be shaped like the host's t_word");

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "quillo fuzz: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

// One host array: its elements between guard words, in storage of exactly
// that extent, so that AddressSanitizer sees any access beyond the guards.
class guarded_array {
public:
    static constexpr int32_t guard_words = 8;

    guarded_array(int32_t size, const std::vector<float> &contents)
        : size_(size), storage_(new fuzz_word[size_t(size) + 2 * guard_words])
    {
        for (size_t slot = 0; slot < extent(); ++slot) {
            storage_[slot].other = other_half(slot);
            std::memcpy(&storage_[slot].w_float, &guard_bits, sizeof(float));
        }
        for (int32_t x = 0; x < size_; ++x)
            elements()[x].w_float = contents[size_t(x)];
    }

    int32_t size() const { return size_; }
    fuzz_word *elements() { return storage_.get() + guard_words; }

    std::vector<float> values() const
    {
        std::vector<float> out(static_cast<size_t>(size_));
        for (int32_t x = 0; x < size_; ++x)
            out[size_t(x)] = storage_[size_t(x + guard_words)].w_float;
        return out;
    }

    void check_untouched_outside() const
    {
        for (size_t slot = 0; slot < extent(); ++slot) {
            const long element = long(slot) - guard_words;
            if (storage_[slot].other != other_half(slot))
                fail("the other half of word " + std::to_string(element) + " (array of " +
                     std::to_string(size_) + ") was overwritten");
            const bool inside = element >= 0 && element < size_;
            uint32_t bits;
            std::memcpy(&bits, &storage_[slot].w_float, sizeof bits);
            if (!inside && bits != guard_bits)
                fail("guard word " + std::to_string(element) + " outside the array of " +
                     std::to_string(size_) + " was overwritten");
        }
    }

private:
    static constexpr uint32_t guard_bits = 0x7fa5c3e1u;  // a NaN that no arithmetic produces
    static uint32_t other_half(size_t slot) { return 0x0dd5eed0u ^ uint32_t(slot * 2654435761u); }
    size_t extent() const { return size_t(size_) + 2 * guard_words; }

    int32_t size_;
    std::unique_ptr<fuzz_word[]> storage_;
};

class byte_reader {
public:
    byte_reader(const uint8_t *data, size_t size) : data_(data), left_(size) {}

    bool empty() const { return left_ == 0; }
    bool take(void *out, size_t n)
    {
        if (left_ < n)
            return false;
        std::memcpy(out, data_, n);
        data_ += n;
        left_ -= n;
        return true;
    }
    bool u8(uint8_t &out) { return take(&out, 1); }
    bool u16(uint16_t &out) { return take(&out, 2); }
    bool f32(float &out) { return take(&out, 4); }

private:
    const uint8_t *data_;
    size_t left_;
};

// Positions at the edges of the rounding and of the reduction, and values
// that test the arithmetic: zero signs, subnormals, infinities, NaN, extremes.
const float special_positions[] = {
    -0.0f, 0.49999997f, 0.5f, 1.4999999f, 1.5f, 2.5f, 15.5f, 16.49f,
    2147483520.0f, 2147483648.0f, 4294967296.0f, 1e20f,
    std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
    -std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::max(),
    std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::denorm_min(),
    -0.25f, -0.5f, -1.0f, -std::numeric_limits<float>::infinity(), 8388607.5f, 16777216.0f,
};
const float special_values[] = {
    0.0f, -0.0f, 1.0f, -1.0f,
    std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
    std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::max(),
    -std::numeric_limits<float>::max(), std::numeric_limits<float>::denorm_min(),
    std::numeric_limits<float>::min(), 1e-30f, 3e38f, 16777217.0f,
};
template <size_t n>
float pick(const float (&table)[n], uint8_t b)
{
    return table[b % n];
}

// 0 to 31 half of the time, since small rings hold most of the wrap cases,
// else up to 3000.
bool decode_size(byte_reader &in, int32_t &size)
{
    uint16_t raw;
    if (!in.u16(raw))
        return false;
    size = (raw & 0x8000u) ? int32_t((raw & 0x7fffu) % 3001u) : int32_t(raw & 0x1fu);
    return true;
}

std::vector<float> initial_contents(int32_t size, uint8_t pattern)
{
    std::vector<float> out(size_t(size), 0.0f);
    for (int32_t x = 0; x < size; ++x) {
        switch (pattern % 4) {
        case 0: break;
        case 1: out[size_t(x)] = float(x) * 0.25f; break;
        case 2: out[size_t(x)] = (x & 1) ? -1.0f : 1e30f; break;
        default: out[size_t(x)] = pick(special_values, uint8_t(x * 7 + pattern)); break;
        }
    }
    return out;
}

// A block of up to 255 samples. Each sample starts with a byte choosing how
// its position and its value are encoded; a block cut short by the end of
// the input runs with the samples it has.
void decode_block(byte_reader &in, std::vector<float> &values, std::vector<float> &positions,
                  float &last_position, float &last_value)
{
    values.clear();
    positions.clear();
    uint8_t n;
    if (!in.u8(n))
        return;
    for (unsigned j = 0; j < n; ++j) {
        uint8_t how;
        if (!in.u8(how))
            return;
        float position = last_position;
        bool ok = true;
        uint8_t b = 0;
        uint16_t w = 0;
        switch (how & 7) {
        case 0: ok = in.f32(position); break;                                // any bit pattern
        case 1: ok = in.u16(w); position = float(w) * 0.25f; break;         // quarter steps
        case 2: ok = in.u8(b); position = float(b); break;                   // small elements
        case 3: ok = in.u8(b); position = last_position + float(int8_t(b)) * 0.5f; break;
        case 4: ok = in.u8(b); position = last_position + float(int8_t(b)) * 16.0f; break;
        case 5: ok = in.u8(b); position = pick(special_positions, b); break;
        case 6: position = -1.0f; break;                                     // pen-up
        default: break;                                                      // hold still
        }
        float value = last_value;
        switch ((how >> 3) & 3) {
        case 0: ok = ok && in.f32(value); break;
        case 1: ok = ok && in.u8(b); value = float(int8_t(b)); break;
        case 2: break;
        default: ok = ok && in.u8(b); value = pick(special_values, b); break;
        }
        if (!ok)
            return;
        last_position = position;
        last_value = value;
        positions.push_back(position);
        values.push_back(value);
    }
}

constexpr int max_arrays = 4;

struct session {
    std::unique_ptr<guarded_array> arrays[max_arrays];
    int bound = 0;
    quillo::write_modes modes;
    quillo::pending_stroke stroke;
    quillo_reference::stroke_state model_stroke;
    long block_number = 0;

    void run_block(const std::vector<float> &values, const std::vector<float> &positions)
    {
        guarded_array &array = *arrays[bound];
        const std::vector<float> before = array.values();
        std::vector<float> model = before;
        quillo_reference::write_log log;
        const int n = int(values.size());
        quillo_reference::write_block(model, modes.interp, modes.overdub, model_stroke,
                                      values.data(), positions.data(), n, log);
        quillo::write_block(array.elements(), array.size(), modes, stroke, values.data(),
                            positions.data(), n);

        array.check_untouched_outside();
        if (stroke.index != -1 &&
            (stroke.index < 0 || stroke.index >= array.size() || stroke.count < 1))
            fail("block " + std::to_string(block_number) + ": pending index " +
                 std::to_string(stroke.index) + " with count " + std::to_string(stroke.count) +
                 " in an array of " + std::to_string(array.size()));
        const std::string stroke_fault =
            quillo_reference::check_stroke(model_stroke, stroke.index, stroke.count, stroke.sum);
        if (!stroke_fault.empty())
            fail("block " + std::to_string(block_number) + ": " + stroke_fault);
        const std::string array_fault =
            quillo_reference::check_array(before, log, array.elements());
        if (!array_fault.empty())
            fail("block " + std::to_string(block_number) + " of " + std::to_string(n) +
                 " samples (interp " + std::to_string(modes.interp) + ", overdub " +
                 std::to_string(modes.overdub) + "): " + array_fault);
        ++block_number;
    }

    // What the host's chain rebuild does to the stroke: nothing pending,
    // count and sum left as they were.
    void rebuild_chain()
    {
        stroke.index = -1;
        model_stroke.index = -1;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    byte_reader in(data, size);
    int32_t array_size;
    uint8_t pattern;
    if (!decode_size(in, array_size) || !in.u8(pattern))
        return 0;

    session s;
    s.arrays[0].reset(new guarded_array(array_size, initial_contents(array_size, pattern)));
    std::vector<float> values, positions;
    float last_position = 0.0f, last_value = 0.0f;

    uint8_t op;
    while (in.u8(op)) {
        switch (op % 8) {
        case 4: {  // "interp" and "overdub": take effect with the next block
            uint8_t b;
            if (!in.u8(b))
                return 0;
            s.modes.interp = b & 1;
            s.modes.overdub = (b >> 1) & 1;
            break;
        }
        case 5: {  // "set": another array, or a new one; the stroke goes on there
            uint8_t b;
            if (!in.u8(b))
                return 0;
            const int slot = b % max_arrays;
            if (!s.arrays[slot] || (b & 0x80)) {
                int32_t new_size;
                if (!decode_size(in, new_size))
                    return 0;
                s.arrays[slot].reset(
                    new guarded_array(new_size, initial_contents(new_size, uint8_t(b >> 2))));
            }
            s.bound = slot;
            break;
        }
        case 6: {  // a chain rebuild, after a resize of the bound array or not
            uint8_t b;
            if (!in.u8(b))
                return 0;
            if (b & 1) {
                int32_t new_size;
                if (!decode_size(in, new_size))
                    return 0;
                // Like a host resize: what fits is kept, new elements are 0.
                std::vector<float> kept = s.arrays[s.bound]->values();
                kept.resize(size_t(new_size), 0.0f);
                s.arrays[s.bound].reset(new guarded_array(new_size, kept));
            }
            s.rebuild_chain();
            break;
        }
        default:
            decode_block(in, values, positions, last_position, last_value);
            s.run_block(values, positions);
            break;
        }
    }
    return 0;
}
