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
#include <algorithm>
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
#include "engine/write_block.hpp"

namespace {

struct fuzz_word {
    float w_float;
    uint32_t other;
};
static_assert(sizeof(fuzz_word) == 8, "elements must be shaped like the host's t_word");

// Coverage is traced only in the functions that fuzz/coverage-allowlist.txt
// names: the engine, reached through engine_block, the decoding of the input
// and the dispatch of its operations. The harness's checks and the reference
// model stay out of them, not inlined into them.
#define NOT_INLINED __attribute__((noinline))

NOT_INLINED void engine_block(fuzz_word *vec, int32_t size, quillo::write_modes modes,
                              quillo::pending_stroke<float> &stroke, const float *values,
                              const float *positions, int n)
{
    quillo::write_block(vec, size, modes, stroke, values, positions, n);
}

uint32_t bits_of(float x)
{
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

bool same_bits(float x, float y)
{
    return bits_of(x) == bits_of(y);
}

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "quillo fuzz: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

// One host array: its elements between guard words, in storage of exactly
// that extent, so that AddressSanitizer sees any access beyond the guards.
// Arrays up to `fully_checked` elements are checked whole after every block.
//
// A larger one (about 2^23 elements, for the engine's paths where half-way
// points stop being exact floats) lives in one arena kept from input to input,
// all zero between inputs, so that an input with it costs milliseconds rather
// than the page faults of fresh storage. It is checked after every block at
// both ends and around the elements the model wrote, and whole when it goes,
// so that no stray write escapes its input. One such array at a time.
constexpr int32_t guard_words = 8;
constexpr int32_t fully_checked = 1 << 16;
constexpr int32_t largest_size = (1 << 23) - 256 + 15 * 37;
constexpr uint32_t guard_bits = 0x7fa5c3e1u;  // a NaN that no arithmetic produces

struct huge_arena {
    // All zero where no array is: floats 0 and other halves 0, as calloc gave them.
    std::unique_ptr<fuzz_word, decltype(&std::free)> storage{
        static_cast<fuzz_word *>(std::calloc(size_t(largest_size) + 2 * guard_words,
                                             sizeof(fuzz_word))),
        &std::free};
    std::vector<float> model;
    std::vector<int32_t> slot = std::vector<int32_t>(size_t(largest_size), 0);
    std::vector<int32_t> dirty;  // elements written while the array lived
    bool in_use = false;
};

huge_arena &arena()
{
    static huge_arena a;
    return a;
}

class guarded_array {
public:
    static constexpr int32_t margin = 64;

    static bool can_be_huge() { return !arena().in_use; }

    // `contents`: the first elements' values, the others 0. A size above
    // `fully_checked` needs can_be_huge().
    NOT_INLINED guarded_array(int32_t size, const std::vector<float> &contents)
        : size_(size), huge_(size > fully_checked), owned_(nullptr, &std::free)
    {
        if (huge_) {
            huge_arena &a = arena();
            if (a.in_use || size > largest_size)
                fail("harness: a second huge array");
            a.in_use = true;
            storage_ = a.storage.get();
            model_ = &a.model;
            slot_ = &a.slot;
            model_->resize(size_t(size), 0.0f);  // all zero between inputs
            for (size_t x = 0; x < contents.size() && x < size_t(size_); ++x)
                if (!same_bits(contents[x], 0.0f)) {
                    elements()[x].w_float = contents[x];
                    (*model_)[x] = contents[x];
                    a.dirty.push_back(int32_t(x));
                }
        } else {
            owned_.reset(static_cast<fuzz_word *>(std::calloc(extent(), sizeof(fuzz_word))));
            if (!owned_)
                fail("harness: out of memory");
            storage_ = owned_.get();
            own_model_.assign(size_t(size), 0.0f);
            own_slot_.assign(size_t(size), 0);
            model_ = &own_model_;
            slot_ = &own_slot_;
            for (size_t at = 0; at < extent(); ++at)
                storage_[at].other = other_half(at);
            for (size_t x = 0; x < contents.size() && x < size_t(size_); ++x) {
                own_model_[x] = contents[x];
                elements()[x].w_float = contents[x];
            }
        }
        for (size_t at = 0; at < size_t(guard_words); ++at) {
            set_guard(at);
            set_guard(extent() - 1 - at);
        }
    }

    // A huge array goes back to all zero, and every element it did not
    // write must be zero already: a stray write anywhere shows here.
    NOT_INLINED ~guarded_array()
    {
        if (!huge_)
            return;
        huge_arena &a = arena();
        const std::string where = "when the array goes: ";
        check_untouched(0, 0, where);  // the guards
        for (const int32_t x : a.dirty) {
            if (!same_bits(elements()[x].w_float, (*model_)[size_t(x)]) || elements()[x].other != 0)
                fail(where + "element " + std::to_string(x) + " of " + std::to_string(size_) +
                     " no longer holds what was last written");
            elements()[x] = fuzz_word{0.0f, 0};
            (*model_)[size_t(x)] = 0.0f;
        }
        for (size_t at = extent() - guard_words; at < extent(); ++at)
            storage_[at] = fuzz_word{0.0f, 0};
        // The whole arena, also beyond this array's end guards.
        static const fuzz_word zeros[4096] = {};
        const size_t arena_extent = size_t(largest_size) + 2 * guard_words;
        for (size_t at = guard_words; at < arena_extent; at += 4096) {
            const size_t n = std::min(size_t(4096), arena_extent - at);
            if (std::memcmp(storage_ + at, zeros, n * sizeof(fuzz_word)) != 0)
                for (size_t k = at; k < at + n; ++k)
                    if (storage_[k].other != 0 || bits_of(storage_[k].w_float) != 0)
                        fail(where + "word " + std::to_string(long(k) - guard_words) +
                             " of the array of " + std::to_string(size_) +
                             " was written where nothing should have been");
        }
        a.dirty.clear();
        a.in_use = false;
    }

    guarded_array(const guarded_array &) = delete;
    guarded_array &operator=(const guarded_array &) = delete;

    int32_t size() const { return size_; }
    bool huge() const { return huge_; }
    fuzz_word *elements() { return storage_ + guard_words; }
    const fuzz_word *elements() const { return storage_ + guard_words; }

    // The reference model's copy of the elements, equal bit for bit to the
    // engine's at the start of every block.
    std::vector<float> &model() { return *model_; }
    // Scratch for one block: 1 + the place of an element in the list of the
    // elements the model wrote, 0 for the others.
    std::vector<int32_t> &slot() { return *slot_; }

    void note_written(const std::vector<int32_t> &written)
    {
        if (huge_)
            arena().dirty.insert(arena().dirty.end(), written.begin(), written.end());
    }

    // Elements from..to-1 (clamped to the array) and the guard words: guards
    // and other halves as made, and every element the model did not write
    // as the model holds it.
    void check_untouched(int32_t from, int32_t to, const std::string &where) const
    {
        for (int32_t at = 0; at < guard_words; ++at) {
            check_guard(size_t(at), where);
            check_guard(extent() - 1 - size_t(at), where);
        }
        from = from < 0 ? 0 : from;
        to = to > size_ ? size_ : to;
        const std::vector<float> &model = *model_;
        const std::vector<int32_t> &slot = *slot_;
        for (int32_t x = from; x < to; ++x) {
            const fuzz_word &w = elements()[x];
            if (w.other != other_half(size_t(x + guard_words)))
                fail(where + "the other half of element " + std::to_string(x) + " of " +
                     std::to_string(size_) + " was overwritten");
            if (slot[size_t(x)] == 0 && !same_bits(w.w_float, model[size_t(x)]))
                fail(where + "element " + std::to_string(x) + " of " + std::to_string(size_) +
                     " changed from " + quillo_reference::describe(model[size_t(x)]) + " to " +
                     quillo_reference::describe(w.w_float) + ", where the model writes nothing");
        }
    }

private:
    uint32_t other_half(size_t at) const
    {
        const bool element = at >= size_t(guard_words) && at < size_t(size_ + guard_words);
        if (huge_ && element)
            return 0;  // as the arena keeps it
        return 0x0dd5eed0u ^ uint32_t(at * 2654435761u);
    }
    size_t extent() const { return size_t(size_) + 2 * guard_words; }
    void set_guard(size_t at)
    {
        storage_[at].other = other_half(at);
        std::memcpy(&storage_[at].w_float, &guard_bits, sizeof(float));
    }
    void check_guard(size_t at, const std::string &where) const
    {
        uint32_t bits;
        std::memcpy(&bits, &storage_[at].w_float, sizeof bits);
        if (bits != guard_bits || storage_[at].other != other_half(at))
            fail(where + "guard word " + std::to_string(long(at) - guard_words) +
                 " outside the array of " + std::to_string(size_) + " was overwritten");
    }

    int32_t size_;
    bool huge_;
    fuzz_word *storage_ = nullptr;  // guard_words before element 0
    std::unique_ptr<fuzz_word, decltype(&std::free)> owned_;
    std::vector<float> own_model_;
    std::vector<int32_t> own_slot_;
    std::vector<float> *model_ = nullptr;
    std::vector<int32_t> *slot_ = nullptr;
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
// else up to 3000; for 16 of the 65536 codes an array around 2^23 elements,
// where the half-way points between elements stop being exact floats.
NOT_INLINED bool decode_size(byte_reader &in, int32_t &size)
{
    uint16_t raw;
    if (!in.u16(raw))
        return false;
    if ((raw & 0xfff0u) == 0xfff0u)
        size = (1 << 23) - 256 + int32_t(raw & 0xfu) * 37;
    else
        size = (raw & 0x8000u) ? int32_t((raw & 0x7fffu) % 3001u) : int32_t(raw & 0x1fu);
    return true;
}

// An upper bound of the elements that the block's fills write, from the
// geometry alone: a fast head in a huge array fills millions of elements per
// block, more than one fuzz input should cost.
uint64_t fill_writes(quillo_reference::stroke_state s, int32_t size,
                     const std::vector<float> &positions)
{
    if (size <= 0)
        return 0;
    if (s.index >= size)
        s.index = -1;
    const int32_t half = quillo_reference::half_of(size);
    uint64_t total = 0;
    for (const float position : positions) {
        if (position < 0.0f) {
            s.index = -1;
            continue;
        }
        const int32_t i = quillo_reference::reduced_index(
            quillo_reference::rounded_position(position), size);
        if (s.index >= 0 && i != s.index) {
            const int32_t d = i > s.index ? i - s.index : s.index - i;
            total += uint64_t(d <= half ? d : size - d);
        }
        s.index = i;
    }
    return total;
}

constexpr uint64_t block_write_budget = uint64_t(1) << 19;
constexpr uint64_t input_write_budget = uint64_t(1) << 21;

NOT_INLINED std::vector<float> initial_contents(int32_t size, uint8_t pattern)
{
    if (size > fully_checked)
        return {};  // all zero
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

// The step of a walking head: half elements, fine fractions, and steps of
// about one element up or down, which keep a head on the rounding edges of a
// run of neighbouring elements.
float walk_step(unsigned scale, int8_t b)
{
    switch (scale & 7) {
    case 1: return float(b) / 64.0f;
    case 2: return 1.0f + float(b) * 0x1p-16f;
    case 3: return -1.0f + float(b) * 0x1p-16f;
    case 4: return float(b) * 0x1p-8f;
    case 5: return float(b) * 2.0f;
    default: return float(b) * 0.5f;
    }
}

// A block of up to 255 samples. Each sample starts with a byte choosing how
// its position and its value are encoded; a block cut short by the end of
// the input runs with the samples it has.
NOT_INLINED void decode_block(byte_reader &in, std::vector<float> &values,
                              std::vector<float> &positions,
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
        case 3: ok = in.u8(b); position = last_position + walk_step(how >> 5, int8_t(b)); break;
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
    quillo::pending_stroke<float> stroke;
    quillo_reference::stroke_state model_stroke;
    long block_number = 0;
    uint64_t writes_spent = 0;

    // False when the block would cost more than the input may spend.
    NOT_INLINED bool run_block(const std::vector<float> &values,
                               const std::vector<float> &positions)
    {
        guarded_array &array = *arrays[bound];
        const uint64_t fills = fill_writes(model_stroke, array.size(), positions);
        if (fills > block_write_budget || writes_spent + fills > input_write_budget)
            return false;
        writes_spent += fills + positions.size();

        std::vector<float> &model = array.model();
        // Kept from block to block and input to input, so that their storage
        // is not mapped afresh each time.
        static quillo_reference::write_log log;
        static std::vector<int32_t> written;
        log.clear();
        written.clear();
        const int n = int(values.size());
        quillo_reference::write_block(model, modes.interp, modes.overdub, model_stroke,
                                      values.data(), positions.data(), n, log);
        // The elements the model wrote, with what the engine's array holds
        // there before the engine runs the block.
        for (quillo_reference::element_write &w : log) {
            int32_t &slot = array.slot()[size_t(w.element)];
            if (slot == 0) {
                written.push_back(w.element);
                slot = int32_t(written.size());
            }
        }
        std::vector<float> before(written.size());
        for (size_t k = 0; k < written.size(); ++k)
            before[k] = array.elements()[written[k]].w_float;

        engine_block(array.elements(), array.size(), modes, stroke, values.data(),
                     positions.data(), n);

        const std::string where = "block " + std::to_string(block_number) + " of " +
                                  std::to_string(n) + " samples (interp " +
                                  std::to_string(modes.interp) + ", overdub " +
                                  std::to_string(modes.overdub) + "): ";
        if (!array.huge()) {
            array.check_untouched(0, array.size(), where);
        } else {
            const int32_t m = guarded_array::margin;
            array.check_untouched(0, m, where);
            array.check_untouched(array.size() - m, array.size(), where);
            // Each stretch of 4096 elements that the model wrote into, and
            // a margin on both sides.
            constexpr int32_t stretch = 4096;
            std::vector<char> touched(size_t(array.size() / stretch) + 1, 0);
            for (const int32_t x : written)
                touched[size_t(x / stretch)] = 1;
            for (size_t t = 0; t < touched.size(); ++t)
                if (touched[t])
                    array.check_untouched(int32_t(t) * stretch - m, int32_t(t + 1) * stretch + m,
                                          where);
        }
        if (stroke.index != -1 &&
            (stroke.index < 0 || stroke.index >= array.size() || stroke.count < 1))
            fail("block " + std::to_string(block_number) + ": pending index " +
                 std::to_string(stroke.index) + " with count " + std::to_string(stroke.count) +
                 " in an array of " + std::to_string(array.size()));
        const std::string stroke_fault =
            quillo_reference::check_stroke(model_stroke, stroke.index, stroke.count, stroke.sum);
        if (!stroke_fault.empty())
            fail("block " + std::to_string(block_number) + ": " + stroke_fault);
        // The written elements, gathered in the order first written, against
        // the model's log of them.
        std::vector<fuzz_word> engine_written(written.size());
        const fuzz_word *engine = array.elements();
        for (size_t k = 0; k < written.size(); ++k)
            engine_written[k].w_float = engine[written[k]].w_float;
        for (quillo_reference::element_write &w : log)
            w.element = array.slot()[size_t(w.element)] - 1;
        std::string array_fault =
            quillo_reference::check_array(before, log, engine_written.data());
        if (!array_fault.empty()) {
            // "element K of M: ..." counts the written elements; name it in the array.
            const size_t k = std::stoul(array_fault.substr(std::strlen("element ")));
            fail(where + "element " + std::to_string(written[k]) + " of " +
                 std::to_string(array.size()) + array_fault.substr(array_fault.find(':')));
        }
        // The next block starts from what the engine wrote, so that ramp
        // values within tolerance do not carry into later comparisons.
        for (const int32_t x : written) {
            model[size_t(x)] = engine[x].w_float;
            array.slot()[size_t(x)] = 0;
        }
        array.note_written(written);
        ++block_number;
        return true;
    }

    // A new array in place of the one at `slot` (if any). The old one goes
    // first, so that a huge one leaves the arena free; a second huge array
    // at a time becomes an ordinary one.
    NOT_INLINED void replace_array(int slot, int32_t size, const std::vector<float> &contents)
    {
        arrays[slot].reset();
        if (size > fully_checked && !guarded_array::can_be_huge())
            size %= 3001;
        arrays[slot].reset(new guarded_array(size, contents));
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
    s.replace_array(0, array_size, initial_contents(array_size, pattern));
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
                s.replace_array(slot, new_size, initial_contents(new_size, uint8_t(b >> 2)));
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
                const std::vector<float> &old = s.arrays[s.bound]->model();
                const std::vector<float> kept(
                    old.begin(), old.begin() + std::min(old.size(), size_t(new_size)));
                s.replace_array(s.bound, new_size, kept);
            }
            s.rebuild_chain();
            break;
        }
        default:
            decode_block(in, values, positions, last_position, last_value);
            if (!s.run_block(values, positions))
                return 0;
            break;
        }
    }
    return 0;
}
