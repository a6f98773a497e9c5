// Drives quillo::write_block with arbitrary bytes and holds every block
// against the reference model: array sizes from 0 up, blocks of any length
// with (value, position) samples of any bit pattern, mode changes, rebinds to
// other arrays with the stroke kept (as "set" does) and chain rebuilds that
// drop the pending element (as "dsp" does), with or without a resize.
//
// After every block:
//   - the elements the model wrote agree with it: commits and held fills bit
//     for bit, ramp values within the model's tolerance;
//   - the pending stroke is empty, or its index lies inside the array and its
//     count is at least 1, and it equals the model's;
//   - nothing else changed: no guard word beside the array, no element's
//     other half (elements are t_word-shaped), no element the model did not
//     write (see `ring` for how this is checked without reading every
//     element after every block).
// Any disagreement prints what differs and aborts, which libFuzzer reports.
#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "reference_model.hpp"
#include "engine/write_block.hpp"

namespace {

// Coverage is traced only in the functions that fuzz/coverage-allowlist.txt
// names: the engine, reached through engine_block, the decoding of the input
// and the dispatch of its operations. The harness's checks and the reference
// model stay out of them, not inlined into them.
#define NOT_INLINED __attribute__((noinline))

// ---- the host's words and what each precision needs -----------------------

template <class sample>
struct host_word;
template <>
struct host_word<float> {
    float w_float;
    uint32_t other;  // the unused half of the host's 8-byte t_word
};
static_assert(sizeof(host_word<float>) == 8, "elements must be shaped like the host's t_word");

template <class sample>
struct precision;
template <>
struct precision<float> {
    using bits = uint32_t;
    using engine_stroke = quillo::pending_stroke<float>;
    using model_stroke = quillo_reference::stroke_state;
    using model_log = quillo_reference::write_log;
    static constexpr bits guard_bits = 0x7fa5c3e1u;  // a NaN that no arithmetic produces
};

template <class sample>
typename precision<sample>::bits bits_of(sample x)
{
    typename precision<sample>::bits bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

template <class sample>
bool same_bits(sample x, sample y)
{
    return bits_of(x) == bits_of(y);
}

// The other half of a word, where the word has one.
inline uint32_t other_of(const host_word<float> &w) { return w.other; }
inline void set_other(host_word<float> &w, uint32_t other) { w.other = other; }

template <class sample>
NOT_INLINED void engine_block(host_word<sample> *vec, int32_t size, quillo::write_modes modes,
                              typename precision<sample>::engine_stroke &stroke,
                              const sample *values, const sample *positions, int n)
{
    quillo::write_block(vec, size, modes, stroke, values, positions, n);
}

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "quillo fuzz: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

// What a failure message says of the block it was found in.
struct block_info {
    long number = 0;
    int samples = 0;
    quillo::write_modes modes;
    // Set when the check runs outside a block: when an array goes or the input ends.
    const char *outside = nullptr;

    std::string where() const
    {
        if (outside)
            return std::string(outside) + ": ";
        return "block " + std::to_string(number) + " of " + std::to_string(samples) +
               " samples (interp " + std::to_string(modes.interp) + ", overdub " +
               std::to_string(modes.overdub) + "): ";
    }
};

// ---- the storage of a huge array --------------------------------------------

// Arrays of about 2^23 elements, for the engine's paths where half-way points
// stop being exact floats. Reading all of one after every block, or even once
// per input, would cost more than the rest of the input: instead its storage
// is an arena mapped once and kept all zero between inputs, and during a block
// every page of it is read-only except the pages holding elements the model
// writes in that block. A write anywhere else stops the process at once
// (SIGSEGV, with the engine on the stack); the open pages are read whole after
// the block. One huge array at a time.
constexpr int32_t guard_words = 8;
constexpr int32_t largest_size = (1 << 23) - 256 + 15 * 37;
constexpr int32_t fully_checked = 1 << 16;  // arrays above are huge

struct arena_pages {
    void *base = nullptr;
    size_t bytes = 0;
};

arena_pages &arena_map()
{
    static arena_pages map;
    return map;
}

size_t page_bytes()
{
    static const size_t bytes = size_t(sysconf(_SC_PAGESIZE));
    return bytes;
}

// Names the word of a write that the page protection stopped, where no
// sanitizer has taken the signal already.
void on_protected_write(int, siginfo_t *info, void *)
{
    const arena_pages &map = arena_map();
    const char *at = static_cast<const char *>(info->si_addr);
    const char *base = static_cast<const char *>(map.base);
    char text[200];
    int length;
    if (at >= base && at < base + map.bytes)
        length = std::snprintf(text, sizeof text,
                               "quillo fuzz: a write into the huge array's word %ld, which the "
                               "model does not write in this block\n",
                               long((at - base) / 8) - guard_words);
    else
        length = std::snprintf(text, sizeof text, "quillo fuzz: a fault at %p\n", info->si_addr);
    if (length > 0)
        (void)!write(2, text, size_t(length));
    std::abort();
}

template <class sample>
struct huge_arena {
    using word = host_word<sample>;
    static constexpr size_t words = size_t(largest_size) + 2 * guard_words;

    word *storage = nullptr;
    std::vector<sample> model, held;  // all zero between inputs
    std::vector<int32_t> slot = std::vector<int32_t>(size_t(largest_size), 0);
    std::vector<int32_t> dirty;  // elements written while the array lived
    std::vector<char> page_marks;  // scratch, all 0 between blocks
    bool in_use = false;

    huge_arena()
    {
        arena_pages &map = arena_map();
        map.bytes = (words * sizeof(word) + page_bytes() - 1) / page_bytes() * page_bytes();
        map.base = mmap(nullptr, map.bytes, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (map.base == MAP_FAILED)
            fail("harness: cannot map the huge array's storage");
        storage = static_cast<word *>(map.base);
        page_marks.assign(map.bytes / page_bytes(), 0);
        struct sigaction old = {};
        sigaction(SIGSEGV, nullptr, &old);
        if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_DFL) {
            struct sigaction act = {};
            act.sa_sigaction = on_protected_write;
            act.sa_flags = SA_SIGINFO;
            sigaction(SIGSEGV, &act, nullptr);
        }
    }

    // Words [from, to) writable or not.
    void allow_writes(size_t from, size_t to, bool allowed)
    {
        const size_t page_words = page_bytes() / sizeof(word);
        const size_t first = from / page_words * page_words;
        const size_t end = std::min((to + page_words - 1) / page_words * page_words,
                                    arena_map().bytes / sizeof(word));
        if (mprotect(storage + first, (end - first) * sizeof(word),
                     allowed ? PROT_READ | PROT_WRITE : PROT_READ) != 0)
            fail("harness: mprotect failed");
    }
};

template <class sample>
huge_arena<sample> &arena()
{
    static huge_arena<sample> a;
    return a;
}

// ---- one host array -------------------------------------------------------

// One host array: its elements between guard words, with the reference
// model's copy of them. An ordinary array (up to `fully_checked` elements)
// lives in storage of exactly its extent, so that AddressSanitizer sees any
// access beyond the guards. After each block, what the block can have
// changed is read: the elements the model wrote, their stretches of
// `stretch` elements with the stretches on both sides, the first and the last
// stretch (the ring's ends) and the guards; before each block, the elements
// it is to write must still hold what the model holds (a stray write that a
// later block would overwrite shows there); and the whole array is read when
// it goes, so no stray write escapes its input.
template <class sample>
class ring {
public:
    using word = host_word<sample>;
    using model_log = typename precision<sample>::model_log;
    static constexpr int32_t stretch = 64;

    static bool can_be_huge() { return !arena<sample>().in_use; }

    // Elements and their values, the others 0.
    using contents = std::vector<std::pair<int32_t, sample>>;

    // `values`: elements inside the array. A size above `fully_checked`
    // needs can_be_huge().
    NOT_INLINED ring(int32_t size, const contents &values)
        : size_(size), huge_(size > fully_checked), owned_(nullptr, &std::free)
    {
        if (huge_) {
            huge_arena<sample> &a = arena<sample>();
            if (a.in_use || size > largest_size)
                fail("harness: a second huge array");
            a.in_use = true;
            storage_ = a.storage;
            model_ = &a.model;
            held_ = &a.held;
            slot_ = &a.slot;
            model_->resize(size_t(size), sample(0));  // all zero between inputs
            held_->resize(size_t(size), sample(0));
            for (const auto &[x, value] : values) {
                elements()[x].w_float = value;
                (*model_)[size_t(x)] = (*held_)[size_t(x)] = value;
                a.dirty.push_back(x);
            }
        } else {
            owned_.reset(static_cast<word *>(std::calloc(extent(), sizeof(word))));
            if (!owned_)
                fail("harness: out of memory");
            storage_ = owned_.get();
            own_model_.assign(size_t(size), sample(0));
            own_held_.assign(size_t(size), sample(0));
            own_slot_.assign(size_t(size), 0);
            model_ = &own_model_;
            held_ = &own_held_;
            slot_ = &own_slot_;
            marks_.assign(size_t(size / stretch) + 1, 0);
            for (size_t at = 0; at < extent(); ++at)
                set_other(storage_[at], other_half(at));
            for (const auto &[x, value] : values) {
                own_model_[size_t(x)] = own_held_[size_t(x)] = value;
                elements()[x].w_float = value;
            }
        }
        for (size_t at = 0; at < size_t(guard_words); ++at) {
            set_guard(at);
            set_guard(extent() - 1 - at);
        }
        if (huge_)
            arena<sample>().allow_writes(0, huge_arena<sample>::words, false);
    }

    // An ordinary array is read whole; a huge one goes back to all zero.
    NOT_INLINED ~ring()
    {
        if (!huge_) {
            block_info info;
            info.outside = "when the array goes";
            check_words(0, extent(), info);
            return;
        }
        huge_arena<sample> &a = arena<sample>();
        a.allow_writes(0, huge_arena<sample>::words, true);
        for (const int32_t x : a.dirty) {
            elements()[x].w_float = sample(0);
            (*model_)[size_t(x)] = (*held_)[size_t(x)] = sample(0);
        }
        for (size_t at = 0; at < size_t(guard_words); ++at) {
            storage_[at] = word{};
            storage_[extent() - 1 - at] = word{};
        }
        a.dirty.clear();
        a.in_use = false;
    }

    ring(const ring &) = delete;
    ring &operator=(const ring &) = delete;

    int32_t size() const { return size_; }
    word *elements() { return storage_ + guard_words; }
    const word *elements() const { return storage_ + guard_words; }

    // The elements below `n` that do not hold 0, as a host's resize keeps them.
    contents kept_below(int32_t n) const
    {
        contents out;
        const std::vector<sample> &held = *held_;
        if (huge_) {
            for (const int32_t x : arena<sample>().dirty)
                if (x < n)
                    out.emplace_back(x, held[size_t(x)]);
        } else {
            for (int32_t x = 0; x < size_ && x < n; ++x)
                if (!same_bits(held[size_t(x)], sample(0)))
                    out.emplace_back(x, held[size_t(x)]);
        }
        return out;
    }

    // The reference model's copy of the elements, equal bit for bit to the
    // engine's at the start of every block; the model writes it during the block.
    std::vector<sample> &model() { return *model_; }

    // Before the engine runs a block that the model ran with `log`: gathers
    // the elements written, checks that they still hold what the model held,
    // and lets the engine write their pages of a huge array.
    void before_block(const model_log &log, const block_info &info)
    {
        written_.clear();
        std::vector<int32_t> &slot = *slot_;
        for (const auto &w : log) {
            int32_t &s = slot[size_t(w.element)];
            if (s == 0) {
                written_.push_back(w.element);
                s = int32_t(written_.size());
            }
        }
        before_.resize(written_.size());
        for (size_t k = 0; k < written_.size(); ++k) {
            const int32_t x = written_[k];
            before_[k] = elements()[x].w_float;
            if (!same_bits(before_[k], (*held_)[size_t(x)]))
                fail(info.where() + "before the block, element " + std::to_string(x) + " of " +
                     std::to_string(size_) + " holds " + quillo_reference::describe(before_[k]) +
                     " where the model holds " + quillo_reference::describe((*held_)[size_t(x)]) +
                     ": an earlier block wrote it where the model wrote nothing");
        }
        if (huge_)
            open_pages(true, info);
    }

    // After the engine ran the block: the written elements against the
    // model's log, and nothing else changed near them.
    void after_block(model_log &log, const block_info &info)
    {
        engine_written_.resize(written_.size());
        for (size_t k = 0; k < written_.size(); ++k)
            engine_written_[k].w_float = elements()[written_[k]].w_float;
        std::vector<int32_t> &slot = *slot_;
        for (auto &w : log)
            w.element = slot[size_t(w.element)] - 1;
        const std::string array_fault =
            quillo_reference::check_array(before_, log, engine_written_.data());
        if (!array_fault.empty()) {
            // "element K of M: ..." counts the written elements; name it in the array.
            const size_t k = std::stoul(array_fault.substr(std::strlen("element ")));
            fail(info.where() + "element " + std::to_string(written_[k]) + " of " +
                 std::to_string(size_) + array_fault.substr(array_fault.find(':')));
        }
        if (huge_) {
            open_pages(false, info);
        } else {
            for (const int32_t x : written_)
                marks_[size_t(x / stretch)] = 1;
            check_marked(info);
        }
        // The next block starts from what the engine wrote, so that ramp
        // values within tolerance do not carry into later comparisons.
        for (const int32_t x : written_) {
            (*model_)[size_t(x)] = (*held_)[size_t(x)] = elements()[x].w_float;
            slot[size_t(x)] = 0;
        }
        if (huge_) {
            huge_arena<sample> &a = arena<sample>();
            a.dirty.insert(a.dirty.end(), written_.begin(), written_.end());
        }
    }

private:
    // The stretches marked and those beside them, the ring's first and last
    // stretch and the guards; clears the marks.
    void check_marked(const block_info &info)
    {
        const size_t count = marks_.size();
        marks_[0] = marks_[count - 1] = 1;
        size_t t = 0;
        while (t < count) {
            if (!marks_[t]) {
                ++t;
                continue;
            }
            size_t end = t;
            while (end < count && marks_[end])
                marks_[end++] = 0;
            // Stretches t-1 .. end, in words (the guards lie beside the first and the last).
            const size_t from = t == 0 ? 0 : size_t(guard_words) + (t - 1) * stretch;
            const size_t to = std::min(extent(), size_t(guard_words) + (end + 1) * stretch);
            check_words(from, end == count ? extent() : to, info);
            t = end;
        }
    }

    // Makes the pages of the written elements writable (and the rest not),
    // or reads them whole after the block and closes them again.
    void open_pages(bool open, const block_info &info)
    {
        huge_arena<sample> &a = arena<sample>();
        const size_t page_words = page_bytes() / sizeof(word);
        std::vector<size_t> &pages = pages_;
        if (open) {
            std::vector<char> &marked = a.page_marks;
            pages.clear();
            for (const int32_t x : written_) {
                const size_t page = (size_t(x) + guard_words) / page_words;
                if (!marked[page]) {
                    marked[page] = 1;
                    pages.push_back(page);
                }
            }
            for (const size_t page : pages)
                marked[page] = 0;
            std::sort(pages.begin(), pages.end());
        }
        for (size_t k = 0; k < pages.size();) {
            size_t end = k + 1;
            while (end < pages.size() && pages[end] == pages[end - 1] + 1)
                ++end;
            const size_t from = pages[k] * page_words;
            const size_t to = std::min((pages[end - 1] + 1) * page_words, huge_arena<sample>::words);
            if (open) {
                a.allow_writes(from, to, true);
            } else {
                check_words(from, to, info);
                a.allow_writes(from, to, false);
            }
            k = end;
        }
    }

    uint32_t other_half(size_t at) const
    {
        if (huge_)
            return 0;  // as the arena keeps it
        return 0x0dd5eed0u ^ uint32_t(at * 2654435761u);
    }
    size_t extent() const { return size_t(size_) + 2 * guard_words; }
    void set_guard(size_t at)
    {
        set_other(storage_[at], other_half(at));
        const typename precision<sample>::bits guard = precision<sample>::guard_bits;
        std::memcpy(&storage_[at].w_float, &guard, sizeof guard);
    }

    // Words [from, to) of the storage (guards included; in the arena, the
    // words past this array's end guards stay zero): as made, or as the
    // model holds them, where the model did not write in this block.
    void check_words(size_t from, size_t to, const block_info &info) const
    {
        const std::vector<sample> &held = *held_;
        const std::vector<int32_t> &slot = *slot_;
        for (size_t at = from; at < to; ++at) {
            const word &w = storage_[at];
            if (at >= extent()) {
                const word zero{};
                if (std::memcmp(&w, &zero, sizeof w) != 0)
                    fail(info.where() + "word " + std::to_string(long(at) - guard_words) +
                         " past the end of the array of " + std::to_string(size_) +
                         " was written");
                continue;
            }
            if (other_of(w) != other_half(at))
                fail(info.where() + "the other half of word " +
                     std::to_string(long(at) - guard_words) + " of the array of " +
                     std::to_string(size_) + " was overwritten");
            if (at < size_t(guard_words) || at >= size_t(size_) + guard_words) {
                if (bits_of(w.w_float) != precision<sample>::guard_bits)
                    fail(info.where() + "guard word " + std::to_string(long(at) - guard_words) +
                         " outside the array of " + std::to_string(size_) + " was overwritten");
                continue;
            }
            const size_t x = at - guard_words;
            if (slot[x] == 0 && !same_bits(w.w_float, held[x]))
                fail(info.where() + "element " + std::to_string(x) + " of " +
                     std::to_string(size_) + " changed from " +
                     quillo_reference::describe(held[x]) + " to " +
                     quillo_reference::describe(w.w_float) + ", where the model writes nothing");
        }
    }

    int32_t size_;
    bool huge_;
    word *storage_ = nullptr;  // guard_words before element 0
    std::unique_ptr<word, decltype(&std::free)> owned_;
    std::vector<sample> own_model_, own_held_;
    std::vector<int32_t> own_slot_;
    std::vector<sample> *model_ = nullptr;
    // What the engine's elements hold between blocks: the model's copy as it
    // was before the model ran the block.
    std::vector<sample> *held_ = nullptr;
    // 1 + the place of an element in written_, 0 for the others; all 0 between blocks.
    std::vector<int32_t> *slot_ = nullptr;
    std::vector<char> marks_;  // stretches the block wrote into (ordinary arrays)
    // Scratch of one block, kept so that its storage is not allocated each time.
    std::vector<int32_t> written_;  // the elements the model wrote, in order first written
    std::vector<sample> before_;
    std::vector<word> engine_written_;
    std::vector<size_t> pages_;
};

// ---- decoding the input ------------------------------------------------------

class byte_reader {
public:
    byte_reader(const uint8_t *data, size_t size) : data_(data), left_(size) {}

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
template <class sample>
uint64_t fill_writes(typename precision<sample>::model_stroke s, int32_t size,
                     const std::vector<sample> &positions)
{
    if (size <= 0)
        return 0;
    if (s.index >= size)
        s.index = -1;
    const int32_t half = quillo_reference::half_of(size);
    uint64_t total = 0;
    for (const sample position : positions) {
        if (position < sample(0)) {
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

// Checking a write costs the model, its log and the checks some hundred
// nanoseconds, which bounds the speed of the fuzzer more than anything else:
// a block may fill 2^13 elements and an input 2^14, more than any path of the
// engine needs (its runs take four elements at a time).
constexpr uint64_t block_write_budget = uint64_t(1) << 13;
constexpr uint64_t input_write_budget = uint64_t(1) << 14;

template <class sample>
NOT_INLINED typename ring<sample>::contents initial_contents(int32_t size, uint8_t pattern)
{
    typename ring<sample>::contents out;
    if (size > fully_checked || pattern % 4 == 0)
        return out;  // all zero
    for (int32_t x = 0; x < size; ++x) {
        switch (pattern % 4) {
        case 1: out.emplace_back(x, sample(x) * sample(0.25)); break;
        case 2: out.emplace_back(x, (x & 1) ? sample(-1) : sample(1e30f)); break;
        default: out.emplace_back(x, pick(special_values, uint8_t(x * 7 + pattern))); break;
        }
    }
    return out;
}

// The step of a walking head: half elements, fine fractions, and steps of
// about one element up or down, which keep a head on the rounding edges of a
// run of neighbouring elements.
template <class sample>
sample walk_step(unsigned scale, int8_t b)
{
    switch (scale & 7) {
    case 1: return sample(b) / sample(64);
    case 2: return sample(1) + sample(b) * sample(0x1p-16);
    case 3: return sample(-1) + sample(b) * sample(0x1p-16);
    case 4: return sample(b) * sample(0x1p-8);
    case 5: return sample(b) * sample(2);
    default: return sample(b) * sample(0.5);
    }
}

template <class sample>
bool read_raw(byte_reader &in, sample &out);
template <>
bool read_raw<float>(byte_reader &in, float &out)
{
    return in.f32(out);
}

// A block of up to 255 samples. Each sample starts with a byte choosing how
// its position and its value are encoded; a block cut short by the end of
// the input runs with the samples it has.
template <class sample>
NOT_INLINED void decode_block(byte_reader &in, std::vector<sample> &values,
                              std::vector<sample> &positions, sample &last_position,
                              sample &last_value)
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
        sample position = last_position;
        bool ok = true;
        uint8_t b = 0;
        uint16_t w = 0;
        switch (how & 7) {
        case 0: ok = read_raw(in, position); break;                          // any bit pattern
        case 1: ok = in.u16(w); position = sample(w) * sample(0.25); break;  // quarter steps
        case 2: ok = in.u8(b); position = sample(b); break;                  // small elements
        case 3:
            ok = in.u8(b);
            position = last_position + walk_step<sample>(how >> 5, int8_t(b));
            break;
        case 4: ok = in.u8(b); position = last_position + sample(int8_t(b)) * sample(16); break;
        case 5: ok = in.u8(b); position = pick(special_positions, b); break;
        case 6: position = sample(-1); break;  // pen-up
        default: break;                        // hold still
        }
        sample value = last_value;
        switch ((how >> 3) & 3) {
        case 0: ok = ok && read_raw(in, value); break;
        case 1: ok = ok && in.u8(b); value = sample(int8_t(b)); break;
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

// ---- the session: arrays, head and model ---------------------------------

constexpr int max_arrays = 4;

template <class sample>
struct session {
    std::unique_ptr<ring<sample>> arrays[max_arrays];
    int bound = 0;
    quillo::write_modes modes;
    typename precision<sample>::engine_stroke stroke;
    typename precision<sample>::model_stroke model_stroke;
    long block_number = 0;
    uint64_t writes_spent = 0;

    // False when the block would cost more than the input may spend.
    NOT_INLINED bool run_block(const std::vector<sample> &values,
                               const std::vector<sample> &positions)
    {
        ring<sample> &array = *arrays[bound];
        const uint64_t fills = fill_writes<sample>(model_stroke, array.size(), positions);
        if (fills > block_write_budget || writes_spent + fills > input_write_budget)
            return false;
        writes_spent += fills + positions.size();

        // Kept from block to block and input to input, so that its storage
        // is not allocated afresh each time.
        static typename precision<sample>::model_log log;
        log.clear();
        const int n = int(values.size());
        quillo_reference::write_block(array.model(), modes.interp, modes.overdub, model_stroke,
                                      values.data(), positions.data(), n, log);
        block_info info;
        info.number = block_number;
        info.samples = n;
        info.modes = modes;
        array.before_block(log, info);

        engine_block<sample>(array.elements(), array.size(), modes, stroke, values.data(),
                             positions.data(), n);

        array.after_block(log, info);
        if (stroke.index != -1 &&
            (stroke.index < 0 || stroke.index >= array.size() || stroke.count < 1))
            fail(info.where() + "pending index " + std::to_string(stroke.index) +
                 " with count " + std::to_string(stroke.count) + " in an array of " +
                 std::to_string(array.size()));
        const std::string stroke_fault =
            quillo_reference::check_stroke(model_stroke, stroke.index, stroke.count, stroke.sum);
        if (!stroke_fault.empty())
            fail(info.where() + stroke_fault);
        ++block_number;
        return true;
    }

    // A new array in place of the one at `slot` (if any). The old one goes
    // first, so that a huge one leaves the arena free; a second huge array
    // at a time becomes an ordinary one.
    NOT_INLINED void replace_array(int slot, int32_t size,
                                   typename ring<sample>::contents values)
    {
        arrays[slot].reset();
        if (size > fully_checked && !ring<sample>::can_be_huge())
            size %= 3001;
        values.erase(std::remove_if(values.begin(), values.end(),
                                    [size](const auto &e) { return e.first >= size; }),
                     values.end());
        arrays[slot].reset(new ring<sample>(size, values));
    }

    // What the host's chain rebuild does to the stroke: nothing pending,
    // count and sum left as they were.
    void rebuild_chain()
    {
        stroke.index = -1;
        model_stroke.index = -1;
    }
};

template <class sample>
NOT_INLINED void run_input(byte_reader &in)
{
    int32_t array_size;
    uint8_t pattern;
    if (!decode_size(in, array_size) || !in.u8(pattern))
        return;

    session<sample> s;
    s.replace_array(0, array_size, initial_contents<sample>(array_size, pattern));
    std::vector<sample> values, positions;
    sample last_position = 0, last_value = 0;

    uint8_t op;
    while (in.u8(op)) {
        switch (op % 8) {
        case 4: {  // "interp" and "overdub": take effect with the next block
            uint8_t b;
            if (!in.u8(b))
                return;
            s.modes.interp = b & 1;
            s.modes.overdub = (b >> 1) & 1;
            break;
        }
        case 5: {  // "set": another array, or a new one; the stroke goes on there
            uint8_t b;
            if (!in.u8(b))
                return;
            const int slot = b % max_arrays;
            if (!s.arrays[slot] || (b & 0x80)) {
                int32_t new_size;
                if (!decode_size(in, new_size))
                    return;
                s.replace_array(slot, new_size,
                                initial_contents<sample>(new_size, uint8_t(b >> 2)));
            }
            s.bound = slot;
            break;
        }
        case 6: {  // a chain rebuild, after a resize of the bound array or not
            uint8_t b;
            if (!in.u8(b))
                return;
            if (b & 1) {
                int32_t new_size;
                if (!decode_size(in, new_size))
                    return;
                // Like a host resize: what fits is kept, new elements are 0.
                s.replace_array(s.bound, new_size, s.arrays[s.bound]->kept_below(new_size));
            }
            s.rebuild_chain();
            break;
        }
        default:
            decode_block(in, values, positions, last_position, last_value);
            if (!s.run_block(values, positions))
                return;
            break;
        }
    }
}

} // namespace

// The first byte chooses the precision: even for the host's single precision.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    byte_reader in(data, size);
    uint8_t precision_byte;
    if (!in.u8(precision_byte))
        return 0;
    if (precision_byte & 1)
        return 0;  // double precision: not built yet
    run_input<float>(in);
    return 0;
}
