// Drives the write engine with arbitrary bytes, in single or double precision
// (the input's first byte chooses), and holds every block against the
// reference model: array sizes from 0 up, blocks of any length with (value,
// position) samples of any bit pattern, mode changes, rebinds to other arrays
// with the stroke kept (as "set" does) and chain rebuilds that drop the
// pending element (as "dsp" does), with or without a resize.
//
// Where the engine has fast paths (QUILLO_FAST_PATHS, both precisions), each
// block runs twice, through quillo::write_block into one copy of every array
// and through quillo::write_block_plain, the plain per-sample walk, into
// another, each with a pending stroke of its own. After every block:
//   - the elements the model wrote agree with it: commits and held fills bit
//     for bit, ramp values within the model's tolerance;
//   - the pending stroke is empty, or its index lies inside the array and its
//     count is at least 1, and it equals the model's;
//   - both copies hold the same bits in every element, and both strokes the
//     same index, count and sum bits: no tolerance between the engine's paths;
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
#include <utility>
#include <vector>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "engine/write_block.hpp"
#include "host_word.hpp"
#include "reference_model.hpp"

namespace {

// Coverage is traced only in the functions that fuzz/coverage-allowlist.txt
// names: the engine, reached through engine_block, the decoding of the input
// and the dispatch of its operations. The harness's checks and the reference
// model stay out of them, not inlined into them.
#define NOT_INLINED __attribute__((noinline))

// ---- the host's words and what each precision needs -----------------------

// The host's t_word and the comparisons of samples: host_word.hpp.
using quillo_test::host_word;
using quillo_test::other_of;
using quillo_test::same_bits;
using quillo_test::same_result;
using quillo_test::set_other;

template <class sample>
using bits_type = quillo_test::bits_type<sample>;
template <class sample>
using model_log = quillo_reference::basic_write_log<sample>;
template <class sample>
using model_stroke = quillo_reference::basic_stroke_state<sample>;
template <class sample>
using engine_stroke = quillo::pending_stroke<sample>;

// Two paths of the engine must agree on the same bits, except that any NaN
// matches any NaN (same_result); an element between blocks must hold exactly
// the bits it held (same_bits).

// The ways to run a block: the engine as the module runs it, and the plain
// per-sample walk that its group paths must match bit for bit.
enum path { engine_path = 0, plain_path = 1 };
constexpr int max_paths = 2;
const char *const path_names[max_paths] = {"write_block", "write_block_plain"};

// One copy where write_block is the plain walk itself (a build with
// QUILLO_FAST_PATHS off); two where its fast paths (the lanes' group paths,
// or the portable paths) are to be held to the plain walk.
template <class sample>
constexpr int paths_of = quillo::has_group_paths<sample> ? 2 : 1;

template <class sample>
NOT_INLINED void engine_block(path which, host_word<sample> *vec, int32_t size,
                              quillo::write_modes modes, engine_stroke<sample> &stroke,
                              const sample *values, const sample *positions, int n)
{
    if (which == engine_path)
        quillo::write_block(vec, size, modes, stroke, values, positions, n);
    else
        quillo::write_block_plain(vec, size, modes, stroke, values, positions, n);
}

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "quillo fuzz: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

// What a failure message says of where it was found.
struct block_info {
    const char *precision = "";
    long number = 0;
    int samples = 0;
    quillo::write_modes modes;
    const char *outside = nullptr;  // set when not after a block: "when the array goes"

    std::string where(int which) const
    {
        const std::string by = std::string(" (") + path_names[which] + ", " + precision + ")";
        if (outside)
            return std::string(outside) + by + ": ";
        return "block " + std::to_string(number) + " of " + std::to_string(samples) +
               " samples (interp " + std::to_string(modes.interp) + ", overdub " +
               std::to_string(modes.overdub) + ")" + by + ": ";
    }
};

// ---- the storage of a huge array --------------------------------------------

// Arrays of about 2^23, 2^24 and 2^31 - 1 elements, for the engine's paths
// where half-way points, then odd elements, stop being exact floats, and for
// the largest array the host can hold. Reading all of one after every block,
// or even once per input, would cost more than the rest of the input: instead
// its storage is an arena mapped once and kept all zero between inputs, and
// during a block every page of it is read-only except the pages holding
// elements the model writes in that block. A write anywhere else stops the
// process at once (SIGSEGV, with the engine on the stack); the open pages are
// read whole after the block. The model's copies are mapped alike, written
// only where the model writes; the pages an input wrote are given back to the
// system when its array goes, so the memory in use stays that of one input.
// One huge array at a time. Where the address space is 32 bits wide, or on
// Windows (whose mappings are committed whole), the arena stops above 2^24
// and larger sizes become ordinary ones.
constexpr int32_t guard_words = 8;
#if defined(_WIN32) || UINTPTR_MAX <= 0xffffffffu
constexpr int32_t largest_size = (1 << 24) + 512;
#else
constexpr int32_t largest_size = 2147483647;
#endif
constexpr int32_t fully_checked = 1 << 16;  // arrays above are huge

// A stretch of elements seen as an array, over a std::vector's storage or a mapping.
template <class element>
struct element_view {
    element *data = nullptr;
    size_t count = 0;

    size_t size() const { return count; }
    element &operator[](size_t x) { return data[x]; }
    const element &operator[](size_t x) const { return data[x]; }
};

// The arenas mapped (one per precision and path), for the message of a fault.
struct mapped_arena {
    const char *base = nullptr;
    size_t bytes = 0;
};
mapped_arena mapped_arenas[2 * max_paths];

// The page protection the huge arrays rest on, on POSIX systems and on
// Windows (where a stray write ends the process with an access violation).
#if defined(_WIN32)
size_t page_bytes()
{
    static const size_t bytes = [] {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        return size_t(info.dwPageSize);
    }();
    return bytes;
}

void *map_read_only(size_t bytes)
{
    void *base = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READONLY);
    return base;
}

bool protect(void *at, size_t bytes, bool writable)
{
    DWORD before;
    return VirtualProtect(at, bytes, writable ? PAGE_READWRITE : PAGE_READONLY, &before) != 0;
}

void *map_zeroed(size_t bytes)
{
    return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

// Pages whose contents are all zero again: kept as they are.
void give_back(void *, size_t) {}
#else
size_t page_bytes()
{
    static const size_t bytes = size_t(sysconf(_SC_PAGESIZE));
    return bytes;
}

void *map_read_only(size_t bytes)
{
    void *base = mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return base == MAP_FAILED ? nullptr : base;
}

bool protect(void *at, size_t bytes, bool writable)
{
    return mprotect(at, bytes, writable ? PROT_READ | PROT_WRITE : PROT_READ) == 0;
}

// Writable and all zero; a page takes memory when first written.
void *map_zeroed(size_t bytes)
{
    void *base = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return base == MAP_FAILED ? nullptr : base;
}

// Pages whose contents are all zero again go back to the system, and read
// as zero when next touched.
void give_back(void *at, size_t bytes)
{
    (void)madvise(at, bytes, MADV_DONTNEED);
}
#endif

// The given pages of a mapping given back, each run of neighbours in one call.
inline void give_back_pages(void *base, std::vector<size_t> &pages)
{
    const size_t page = page_bytes();
    std::sort(pages.begin(), pages.end());
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    char *const bytes = static_cast<char *>(base);
    for (size_t k = 0; k < pages.size();) {
        size_t end = k + 1;
        while (end < pages.size() && pages[end] == pages[end - 1] + 1)
            ++end;
        give_back(bytes + pages[k] * page, (end - k) * page);
        k = end;
    }
    pages.clear();
}

template <class element>
element *map_elements(size_t count)
{
    void *base = map_zeroed(count * sizeof(element));
    if (!base) {
        std::fprintf(stderr, "quillo fuzz: harness: cannot map %zu elements\n", count);
        std::abort();
    }
    return static_cast<element *>(base);
}

#if !defined(_WIN32)
// Names the word of a write that the page protection stopped, where no
// sanitizer has taken the signal already.
void on_protected_write(int, siginfo_t *info, void *)
{
    const char *at = static_cast<const char *>(info->si_addr);
    char text[200];
    int length = std::snprintf(text, sizeof text, "quillo fuzz: a fault at %p\n", info->si_addr);
    for (const mapped_arena &m : mapped_arenas)
        if (m.base && at >= m.base && at < m.base + m.bytes)
            length = std::snprintf(text, sizeof text,
                                   "quillo fuzz: a write into word %ld of a huge array, which the "
                                   "model does not write in this block\n",
                                   long((at - m.base) / 8) - guard_words);
    if (length > 0)
        (void)!write(2, text, size_t(length));
    std::abort();
}
#endif

template <class sample>
struct huge_arena {
    using word = host_word<sample>;
    static constexpr size_t words = size_t(largest_size) + 2 * guard_words;

    word *storage[max_paths] = {};
    size_t bytes = 0;
    // The model's copies, all zero between inputs.
    sample *model = map_elements<sample>(size_t(largest_size));
    sample *held = map_elements<sample>(size_t(largest_size));
    int32_t *slot = map_elements<int32_t>(size_t(largest_size));
    std::vector<int32_t> dirty;    // elements written while the array lived
    // Pages all zero again but still taken: the arena's (in words / page)
    // and the model's copies' (by element). They go back to the system in
    // one go once there are many, not after every input: a call per page
    // would cost more than the input.
    std::vector<size_t> zeroed_storage_pages, zeroed_elements;
    static constexpr size_t give_back_after = 1 << 12;

    void give_back_zeroed()
    {
        if (zeroed_storage_pages.size() + zeroed_elements.size() < give_back_after)
            return;
        std::vector<size_t> pages;
        for (int which = 0; which < paths_of<sample>; ++which) {
            pages = zeroed_storage_pages;
            give_back_pages(storage[which], pages);
        }
        zeroed_storage_pages.clear();
        give_back_elements(model, pages);
        give_back_elements(held, pages);
        give_back_elements(slot, pages);
        zeroed_elements.clear();
    }

    template <class element>
    void give_back_elements(element *base, std::vector<size_t> &pages) const
    {
        pages.clear();
        for (const size_t x : zeroed_elements)
            pages.push_back(x * sizeof(element) / page_bytes());
        give_back_pages(base, pages);
    }

    std::vector<char> page_marks;  // scratch, all 0 between blocks
    bool in_use = false;

    huge_arena()
    {
        bytes = (words * sizeof(word) + page_bytes() - 1) / page_bytes() * page_bytes();
        for (int which = 0; which < paths_of<sample>; ++which) {
            // Read-only from the start: the harness too opens the pages it writes.
            void *base = map_read_only(bytes);
            if (!base)
                fail("harness: cannot map the huge array's storage");
            storage[which] = static_cast<word *>(base);
            for (mapped_arena &m : mapped_arenas)
                if (!m.base) {
                    m.base = static_cast<const char *>(base);
                    m.bytes = bytes;
                    break;
                }
        }
        page_marks.assign(bytes / page_bytes(), 0);
#if !defined(_WIN32)
        struct sigaction old = {};
        sigaction(SIGSEGV, nullptr, &old);
        if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_DFL) {
            struct sigaction act = {};
            act.sa_sigaction = on_protected_write;
            act.sa_flags = SA_SIGINFO;
            sigaction(SIGSEGV, &act, nullptr);
        }
#endif
    }

    // Words [from, to) of a path's storage writable or not.
    void allow_writes(int which, size_t from, size_t to, bool allowed)
    {
        const size_t page_words = page_bytes() / sizeof(word);
        const size_t first = from / page_words * page_words;
        const size_t end =
            std::min((to + page_words - 1) / page_words * page_words, bytes / sizeof(word));
        if (!protect(storage[which] + first, (end - first) * sizeof(word), allowed))
            fail("harness: cannot change the huge array's page protection");
    }

    // The pages holding the given words of the storage, in order, each once.
    // Changing the protection of the pages touched alone keeps an input's
    // cost to its own pages, whereas the whole arena's would grow with every
    // page ever touched.
    std::vector<size_t> pages_of(const std::vector<size_t> &at)
    {
        const size_t page_words = page_bytes() / sizeof(word);
        std::vector<size_t> pages;
        for (const size_t w : at) {
            const size_t page = w / page_words;
            if (!page_marks[page]) {
                page_marks[page] = 1;
                pages.push_back(page);
            }
        }
        for (const size_t page : pages)
            page_marks[page] = 0;
        std::sort(pages.begin(), pages.end());
        return pages;
    }

    // Calls f(from, to) for each run of neighbouring pages, in words.
    template <class function>
    void for_runs(const std::vector<size_t> &pages, function f)
    {
        const size_t page_words = page_bytes() / sizeof(word);
        for (size_t k = 0; k < pages.size();) {
            size_t end = k + 1;
            while (end < pages.size() && pages[end] == pages[end - 1] + 1)
                ++end;
            f(pages[k] * page_words, std::min((pages[end - 1] + 1) * page_words, words));
            k = end;
        }
    }

    // The pages writable in every path's storage, or read-only again.
    void allow_pages(const std::vector<size_t> &pages, bool allowed)
    {
        for_runs(pages, [&](size_t from, size_t to) {
            for (int which = 0; which < paths_of<sample>; ++which)
                allow_writes(which, from, to, allowed);
        });
    }
};

template <class sample>
huge_arena<sample> &arena()
{
    static huge_arena<sample> a;
    return a;
}

// ---- one host array -------------------------------------------------------

// One host array, a copy for each path, each between guard words, with the
// reference model's copy. An ordinary array (up to `fully_checked` elements)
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
    static constexpr int32_t stretch = 64;
    static constexpr int paths = paths_of<sample>;

    // Elements and their values, the others 0.
    using contents = std::vector<std::pair<int32_t, sample>>;

    static bool can_be_huge() { return !arena<sample>().in_use; }

    // `values`: elements inside the array. A size above `fully_checked`
    // needs can_be_huge().
    NOT_INLINED ring(int32_t size, const contents &values)
        : size_(size), huge_(size > fully_checked)
    {
        if (huge_) {
            huge_arena<sample> &a = arena<sample>();
            if (a.in_use || size > largest_size)
                fail("harness: a second huge array");
            a.in_use = true;
            for (int which = 0; which < paths; ++which)
                storage_[which] = a.storage[which];
            model_ = {a.model, size_t(size)};  // all zero between inputs
            held_ = {a.held, size_t(size)};
            slot_ = {a.slot, size_t(size)};
            for (const auto &[x, value] : values)
                a.dirty.push_back(x);
            pages_ = a.pages_of(harness_words(values));
            a.allow_pages(pages_, true);
        } else {
            const std::vector<word> &made = fresh_words(extent());
            for (int which = 0; which < paths; ++which) {
                owned_[which].reset(static_cast<word *>(std::malloc(extent() * sizeof(word))));
                if (!owned_[which])
                    fail("harness: out of memory");
                storage_[which] = owned_[which].get();
                std::memcpy(storage_[which], made.data(), extent() * sizeof(word));
            }
            own_model_.assign(size_t(size), sample(0));
            own_held_.assign(size_t(size), sample(0));
            own_slot_.assign(size_t(size), 0);
            model_ = {own_model_.data(), own_model_.size()};
            held_ = {own_held_.data(), own_held_.size()};
            slot_ = {own_slot_.data(), own_slot_.size()};
            marks_.assign(size_t(size / stretch) + 1, 0);
        }
        for (const auto &[x, value] : values) {
            model_[size_t(x)] = held_[size_t(x)] = value;
            for (int which = 0; which < paths; ++which)
                elements(which)[x].w_float = value;
        }
        for (int which = 0; which < paths; ++which)
            for (size_t at = 0; at < size_t(guard_words); ++at) {
                set_guard(which, at);
                set_guard(which, extent() - 1 - at);
            }
        if (huge_)
            arena<sample>().allow_pages(pages_, false);
        else
            for (int which = 0; which < paths; ++which)
                image_[which].assign(storage_[which], storage_[which] + extent());
    }

    // An ordinary array is read whole; a huge one goes back to all zero.
    NOT_INLINED ~ring()
    {
        if (!huge_) {
            for (int which = 0; which < paths; ++which)
                compare_image(which, 0, extent(), info_when_gone_);
            return;
        }
        huge_arena<sample> &a = arena<sample>();
        contents dirty;
        for (const int32_t x : a.dirty)
            dirty.emplace_back(x, sample(0));
        pages_ = a.pages_of(harness_words(dirty));
        a.allow_pages(pages_, true);
        for (const int32_t x : a.dirty) {
            for (int which = 0; which < paths; ++which)
                elements(which)[x].w_float = sample(0);
            model_[size_t(x)] = held_[size_t(x)] = sample(0);
        }
        for (int which = 0; which < paths; ++which)
            for (size_t at = 0; at < size_t(guard_words); ++at) {
                storage_[which][at] = word{};
                storage_[which][extent() - 1 - at] = word{};
            }
        a.allow_pages(pages_, false);
        a.zeroed_storage_pages.insert(a.zeroed_storage_pages.end(), pages_.begin(), pages_.end());
        a.zeroed_elements.insert(a.zeroed_elements.end(), a.dirty.begin(), a.dirty.end());
        a.give_back_zeroed();
        a.dirty.clear();
        a.in_use = false;
    }

    ring(const ring &) = delete;
    ring &operator=(const ring &) = delete;

    int32_t size() const { return size_; }
    word *elements(int which) { return storage_[which] + guard_words; }
    const word *elements(int which) const { return storage_[which] + guard_words; }

    // The elements below `n` that do not hold 0, as a host's resize keeps them.
    contents kept_below(int32_t n) const
    {
        contents out;
        const element_view<sample> &held = held_;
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
    element_view<sample> &model() { return model_; }

    // Before the paths run a block that the model ran with `log`: gathers
    // the elements written, checks that they still hold what the model held,
    // and lets the paths write their pages of a huge array.
    void before_block(const model_log<sample> &log, const block_info &info)
    {
        written_.clear();
        element_view<int32_t> &slot = slot_;
        for (const auto &w : log) {
            int32_t &s = slot[size_t(w.element)];
            if (s == 0) {
                written_.push_back(w.element);
                s = int32_t(written_.size());
            }
        }
        before_.resize(written_.size());
        for (size_t k = 0; k < written_.size(); ++k)
            before_[k] = held_[size_t(written_[k])];
        for (int which = 0; which < paths; ++which)
            for (size_t k = 0; k < written_.size(); ++k) {
                const int32_t x = written_[k];
                const sample now = elements(which)[x].w_float;
                if (!agrees(which, now, before_[k]))
                    fail(info.where(which) + "before the block, element " + std::to_string(x) +
                         " of " + std::to_string(size_) + " holds " +
                         quillo_reference::describe(now) + " where the model holds " +
                         quillo_reference::describe(before_[k]) +
                         ": an earlier block wrote it where the model wrote nothing");
            }
        if (huge_)
            open_pages(true, info);
    }

    // After the paths ran the block: the written elements against the
    // model's log and against each other, and nothing else changed near them.
    void after_block(model_log<sample> &log, const block_info &info)
    {
        element_view<int32_t> &slot = slot_;
        for (auto &w : log)
            w.element = slot[size_t(w.element)] - 1;
        // The model computes the engine's own arithmetic, so its copy holds
        // what each written element must hold; the log is replayed only to
        // describe a disagreement.
        for (const int32_t x : written_)
            if (!same_result(elements(engine_path)[x].w_float, model_[size_t(x)]))
                describe_fault(log, info);
        for (int which = 1; which < paths; ++which)
            for (const int32_t x : written_) {
                const sample ours = elements(which)[x].w_float;
                const sample engines = elements(engine_path)[x].w_float;
                if (!same_result(ours, engines))
                    fail(info.where(which) + "element " + std::to_string(x) + " of " +
                         std::to_string(size_) + " holds " + quillo_reference::describe(ours) +
                         " where " + path_names[engine_path] + " wrote " +
                         quillo_reference::describe(engines));
            }
        if (huge_) {
            open_pages(false, info);
        } else {
            for (const int32_t x : written_)
                marks_[size_t(x / stretch)] = 1;
            marks_[0] = marks_[marks_.size() - 1] = 1;
            for (int which = 0; which < paths; ++which) {
                // The samples written, checked above; their other halves stay as made.
                for (const int32_t x : written_)
                    image_[which][size_t(x) + guard_words].w_float = elements(which)[x].w_float;
                check_marked(which, info);
            }
            std::fill(marks_.begin(), marks_.end(), 0);
        }
        // The next block starts from what the engine wrote, so that ramp
        // values within tolerance do not carry into later comparisons.
        for (const int32_t x : written_) {
            model_[size_t(x)] = held_[size_t(x)] = elements(engine_path)[x].w_float;
            slot[size_t(x)] = 0;
        }
        if (huge_) {
            huge_arena<sample> &a = arena<sample>();
            a.dirty.insert(a.dirty.end(), written_.begin(), written_.end());
        }
    }

private:
    // The first written element that disagrees with the model's log, and the
    // model's writes to it.
    [[noreturn]] NOT_INLINED void describe_fault(const model_log<sample> &log,
                                                 const block_info &info)
    {
        gathered_.resize(written_.size());
        for (size_t k = 0; k < written_.size(); ++k)
            gathered_[k].w_float = elements(engine_path)[written_[k]].w_float;
        const std::string array_fault =
            quillo_reference::check_array(before_, log, gathered_.data());
        if (array_fault.empty())
            fail(info.where(engine_path) + "the model's array and its log disagree");
        // "element K of M: ..." counts the written elements; name it in the array.
        const size_t k = std::stoul(array_fault.substr(std::strlen("element ")));
        fail(info.where(engine_path) + "element " + std::to_string(written_[k]) + " of " +
             std::to_string(size_) + array_fault.substr(array_fault.find(':')));
    }

    // The marked stretches and those beside them; the first and the last
    // carry the guards.
    void check_marked(int which, const block_info &info) const
    {
        const size_t count = marks_.size();
        for (size_t t = 0; t < count;) {
            if (!marks_[t]) {
                ++t;
                continue;
            }
            size_t end = t;
            while (end < count && marks_[end])
                ++end;
            // Stretches t-1 .. end, in words.
            const size_t from = t == 0 ? 0 : size_t(guard_words) + (t - 1) * stretch;
            const size_t to = end == count ? extent()
                                           : std::min(extent(), guard_words + (end + 1) * stretch);
            compare_image(which, from, to, info);
            t = end;
        }
    }

    // Words [from, to) of an ordinary array's storage against its image: what
    // the words held after the last block, with this block's writes.
    void compare_image(int which, size_t from, size_t to, const block_info &info) const
    {
        const word *storage = storage_[which];
        const word *image = image_[which].data();
        if (std::memcmp(storage + from, image + from, (to - from) * sizeof(word)) == 0)
            return;
        size_t at = from;
        while (std::memcmp(storage + at, image + at, sizeof(word)) == 0)
            ++at;
        check_words(which, at, at + 1, info);  // names the fault where it can
        fail(info.where(which) + "word " + std::to_string(long(at) - guard_words) + " of the array of " +
             std::to_string(size_) + " changed from " +
             quillo_reference::describe(image[at].w_float) + " to " +
             quillo_reference::describe(storage[at].w_float) + ", where the model writes nothing");
    }

    // Makes the pages of the written elements writable, or reads them whole
    // after the block and closes them again.
    void open_pages(bool open, const block_info &info)
    {
        huge_arena<sample> &a = arena<sample>();
        if (open) {
            words_.clear();
            for (const int32_t x : written_)
                words_.push_back(size_t(x) + guard_words);
            pages_ = a.pages_of(words_);
            a.allow_pages(pages_, true);
            return;
        }
        a.for_runs(pages_, [&](size_t from, size_t to) {
            for (int which = 0; which < paths; ++which)
                check_words(which, from, to, info);
        });
        a.allow_pages(pages_, false);
    }

    // The words of the storage that the harness writes: the guards, and the
    // elements of `values`.
    std::vector<size_t> harness_words(const contents &values) const
    {
        std::vector<size_t> at;
        for (size_t g = 0; g < size_t(guard_words); ++g) {
            at.push_back(g);
            at.push_back(extent() - 1 - g);
        }
        for (const auto &[x, value] : values)
            at.push_back(size_t(x) + guard_words);
        return at;
    }

    // An element of a path against what the engine's path left: the same
    // bits for the engine's, the same result for the others.
    static bool agrees(int which, sample ours, sample engines)
    {
        return which == engine_path ? same_bits(ours, engines) : same_result(ours, engines);
    }

    // Words as an ordinary array's storage starts: samples 0, each other
    // half its pattern; made once, at least `words` long.
    static const std::vector<word> &fresh_words(size_t words)
    {
        static std::vector<word> made;
        while (made.size() < words) {
            word w{};
            set_other(w, ordinary_other_half(made.size()));
            made.push_back(w);
        }
        return made;
    }
    static uint32_t ordinary_other_half(size_t at) { return 0x0dd5eed0u ^ uint32_t(at * 2654435761u); }

    uint32_t other_half(size_t at) const
    {
        if (huge_ || sizeof(sample) == sizeof(word))
            return 0;  // as the arena keeps it, or no other half
        return ordinary_other_half(at);
    }
    size_t extent() const { return size_t(size_) + 2 * guard_words; }
    void set_guard(int which, size_t at)
    {
        set_other(storage_[which][at], other_half(at));
        const bits_type<sample> guard = quillo_test::guard_bits<sample>;
        std::memcpy(&storage_[which][at].w_float, &guard, sizeof guard);
    }

    // Words [from, to) of a path's storage (guards included; in the arena,
    // the words past this array's end guards stay zero): as made, or as the
    // model holds them, where the model did not write in this block.
    void check_words(int which, size_t from, size_t to, const block_info &info) const
    {
        const element_view<sample> &held = held_;
        const element_view<int32_t> &slot = slot_;
        const word *storage = storage_[which];
        for (size_t at = from; at < to; ++at) {
            const word &w = storage[at];
            if (at >= extent()) {
                const word zero{};
                if (std::memcmp(&w, &zero, sizeof w) != 0)
                    fail(info.where(which) + "word " + std::to_string(long(at) - guard_words) +
                         " past the end of the array of " + std::to_string(size_) +
                         " was written");
                continue;
            }
            if (other_of(w) != other_half(at))
                fail(info.where(which) + "the other half of word " +
                     std::to_string(long(at) - guard_words) + " of the array of " +
                     std::to_string(size_) + " was overwritten");
            if (at < size_t(guard_words) || at >= size_t(size_) + guard_words) {
                if (quillo_test::bits_of(w.w_float) != quillo_test::guard_bits<sample>)
                    fail(info.where(which) + "guard word " +
                         std::to_string(long(at) - guard_words) + " outside the array of " +
                         std::to_string(size_) + " was overwritten");
                continue;
            }
            const size_t x = at - guard_words;
            if (slot[x] == 0 && !agrees(which, w.w_float, held[x]))
                fail(info.where(which) + "element " + std::to_string(x) + " of " +
                     std::to_string(size_) + " changed from " +
                     quillo_reference::describe(held[x]) + " to " +
                     quillo_reference::describe(w.w_float) + ", where the model writes nothing");
        }
    }

    int32_t size_;
    bool huge_;
    word *storage_[max_paths] = {};  // guard_words before element 0
    std::unique_ptr<word, decltype(&std::free)> owned_[max_paths] = {
        {nullptr, &std::free}, {nullptr, &std::free}};
    // The vectors of a ring come from a pool and go back to it, keeping
    // their capacity: under AddressSanitizer an allocation and its release
    // (through the quarantine) cost more than most inputs' blocks.
    struct buffers {
        std::vector<sample> model, held, before;
        std::vector<int32_t> slot, written;
        std::vector<char> marks;
        std::vector<word> gathered, image[max_paths];
        std::vector<size_t> words, pages;
    };
    static std::vector<std::unique_ptr<buffers>> &pool()
    {
        static std::vector<std::unique_ptr<buffers>> spare;
        return spare;
    }
    static std::unique_ptr<buffers> take_buffers()
    {
        std::vector<std::unique_ptr<buffers>> &spare = pool();
        if (spare.empty())
            return std::unique_ptr<buffers>(new buffers);
        std::unique_ptr<buffers> b = std::move(spare.back());
        spare.pop_back();
        return b;
    }
    struct buffers_back {
        void operator()(buffers *b) const { pool().emplace_back(b); }
    };
    std::unique_ptr<buffers, buffers_back> buffers_{take_buffers().release()};

    std::vector<sample> &own_model_ = buffers_->model, &own_held_ = buffers_->held;
    std::vector<int32_t> &own_slot_ = buffers_->slot;
    element_view<sample> model_;
    // What the paths' elements hold between blocks: the model's copy as it
    // was before the model ran the block.
    element_view<sample> held_;
    // 1 + the place of an element in written_, 0 for the others; all 0 between blocks.
    element_view<int32_t> slot_;
    std::vector<char> &marks_ = buffers_->marks;  // stretches the block wrote into (ordinary arrays)
    // Of an ordinary array, each path's storage as it must be between blocks.
    std::vector<word> (&image_)[max_paths] = buffers_->image;
    // Scratch of one block.
    std::vector<int32_t> &written_ = buffers_->written;  // the elements the model wrote, in order first written
    std::vector<sample> &before_ = buffers_->before;
    std::vector<word> &gathered_ = buffers_->gathered;
    // Of a huge array: the block's words and pages, open while it runs.
    std::vector<size_t> &words_ = buffers_->words, &pages_ = buffers_->pages;
    block_info info_when_gone_ = when_gone();

    static block_info when_gone()
    {
        block_info info;
        info.precision = sizeof(sample) == 4 ? "single" : "double";
        info.outside = "when the array goes";
        return info;
    }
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
    // Any bit pattern of the sample type: 4 bytes in single precision, 8 in double.
    template <class sample>
    bool raw(sample &out)
    {
        return take(&out, sizeof out);
    }

private:
    const uint8_t *data_;
    size_t left_;
};

// Positions at the edges of the rounding and of the reduction, and values
// that test the arithmetic: zero signs, subnormals, infinities, NaN, extremes.
template <class sample>
struct specials;
template <>
struct specials<float> {
    using limits = std::numeric_limits<float>;
    static constexpr float positions[] = {
        -0.0f, 0.49999997f, 0.5f, 1.4999999f, 1.5f, 2.5f, 15.5f, 16.49f,
        2147483520.0f, 2147483648.0f, 4294967296.0f, 1e20f,
        limits::infinity(), limits::quiet_NaN(), -limits::quiet_NaN(), limits::max(),
        limits::denorm_min(), -limits::denorm_min(),
        -0.25f, -0.5f, -1.0f, -limits::infinity(), 8388607.5f, 16777216.0f,
    };
    static constexpr float values[] = {
        0.0f, -0.0f, 1.0f, -1.0f, limits::infinity(), -limits::infinity(), limits::quiet_NaN(),
        limits::max(), -limits::max(), limits::denorm_min(), limits::min(), 1e-30f, 3e38f,
        16777217.0f,
    };
};
// The same edges in double, and those only a double holds: just below and
// above halves, just below and above 2^31, halves above 2^24 that no float
// holds, and sums that single precision would round.
template <>
struct specials<double> {
    using limits = std::numeric_limits<double>;
    static constexpr double below_half = 0x1.fffffffffffffp-2;  // the largest double below 0.5
    static constexpr double positions[] = {
        -0.0, below_half, 0.5, 0.5000000000000001, 1.4999999999999998, 1.5, 2.5, 15.5,
        16.499999999999996, 2147483647.4999998, 2147483647.5, 2147483647.9999998,
        2147483648.0, 2147483648.0000005, 4294967296.0, 1e20,
        limits::infinity(), limits::quiet_NaN(), -limits::quiet_NaN(), limits::max(),
        limits::denorm_min(), -limits::denorm_min(), -0.25, -0.5,
        -1.0, -limits::infinity(), 8388607.5, 8388608.5, 16777216.5, 16777217.5,
        4503599627370495.5, 9007199254740991.0, -below_half, 0.49999997f,
    };
    static constexpr double values[] = {
        0.0, -0.0, 1.0, -1.0, limits::infinity(), -limits::infinity(), limits::quiet_NaN(),
        limits::max(), -limits::max(), limits::denorm_min(), limits::min(), 1e-300, 1e308,
        9007199254740991.0, 16777217.0, 1.0000000000000002, 3e38, 1e-45,
    };
};

template <class sample, size_t n>
sample pick(const sample (&table)[n], uint8_t b)
{
    return table[b % n];
}

// The huge sizes: within 512 elements of 2^23 (where the half-way points
// between elements stop being exact floats; two families of four), of 2^24
// (where odd elements stop being floats), or at most 1023 below 2^31 - 1,
// the largest array the host holds.
inline int32_t huge_size(uint16_t raw)
{
    const int32_t offset = int32_t(raw & 0x3ffu);
    switch ((raw >> 10) & 3) {
    case 1: return (1 << 24) - 512 + offset;
    case 2: return 2147483647 - offset;
    default: return (1 << 23) - 512 + offset;
    }
}

// 0 to 31 for half of the codes, since small rings hold most of the wrap
// cases, else up to 3000; one code in 16 (0x7000 to 0x7fff) a huge array
// (huge_size), and the 16 codes from 0xfff0 on one of 2^23 - 256 + 37 m.
NOT_INLINED bool decode_size(byte_reader &in, int32_t &size)
{
    uint16_t raw;
    if (!in.u16(raw))
        return false;
    if ((raw & 0xfff0u) == 0xfff0u)
        size = (1 << 23) - 256 + int32_t(raw & 0xfu) * 37;
    else if ((raw & 0xf000u) == 0x7000u)
        size = huge_size(raw);
    else
        size = (raw & 0x8000u) ? int32_t((raw & 0x7fffu) % 3001u) : int32_t(raw & 0x1fu);
    return true;
}

// Where an anchored position starts: the array's end, 2^23, 2^24, half the
// array, 2^31, a lap past 2^23, two laps; the offset then goes in halves.
inline double anchor_of(unsigned which, int32_t size)
{
    switch (which & 7) {
    case 1: return double(size);
    case 2: return 8388608.0;
    case 3: return 16777216.0;
    case 4: return double(size / 2);
    case 5: return 2147483648.0;
    case 6: return double(size) + 8388608.0;
    default: return 2.0 * double(size);
    }
}

// An upper bound of the elements that the block's fills write, from the
// geometry alone: a fast head in a huge array fills millions of elements per
// block, more than one fuzz input should cost.
template <class sample>
uint64_t fill_writes(model_stroke<sample> s, int32_t size, const std::vector<sample> &positions)
{
    if (size <= 0)
        return 0;
    if (s.index >= size)
        s.index = -1;
    const int32_t half = quillo_reference::half_of(size);
    uint64_t total = 0;
    for (const sample position : positions) {
        if (quillo_reference::is_pen_up(position)) {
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

// In storage kept from call to call (valid until the next call).
template <class sample>
NOT_INLINED const typename ring<sample>::contents &initial_contents(int32_t size, uint8_t pattern)
{
    static typename ring<sample>::contents out;
    out.clear();
    if (size > fully_checked || pattern % 4 == 0)
        return out;  // all zero
    for (int32_t x = 0; x < size; ++x) {
        switch (pattern % 4) {
        case 1: out.emplace_back(x, sample(x) * sample(0.25)); break;
        case 2: out.emplace_back(x, (x & 1) ? sample(-1) : sample(1e30f)); break;
        default:
            out.emplace_back(x, pick(specials<sample>::values, uint8_t(x * 7 + pattern)));
            break;
        }
    }
    return out;
}

// The step of a walking head: half elements, fine fractions, and steps of
// about one element up or down, which keep a head on the rounding edges of a
// run of neighbouring elements; in double precision also steps too fine for
// a float, which walk across a half.
template <class sample>
sample walk_step(unsigned scale, int8_t b)
{
    switch (scale & 7) {
    case 1: return sample(b) / sample(64);
    case 2: return sample(1) + sample(b) * sample(0x1p-16);
    case 3: return sample(-1) + sample(b) * sample(0x1p-16);
    case 4: return sample(b) * sample(0x1p-8);
    case 5: return sample(b) * sample(2);
    case 6:
        if constexpr (sizeof(sample) == 8)
            return sample(b) * sample(0x1p-46);
        return sample(b) * sample(0.5);
    default: return sample(b) * sample(0.5);
    }
}

// A block of up to 255 samples for an array of `size` elements. Each sample
// starts with a byte choosing how its position and its value are encoded; a
// block cut short by the end of the input runs with the samples it has.
template <class sample>
NOT_INLINED void decode_block(byte_reader &in, std::vector<sample> &values,
                              std::vector<sample> &positions, sample &last_position,
                              sample &last_value, int32_t size)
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
        case 0: ok = in.raw(position); break;                                // any bit pattern
        case 1: ok = in.u16(w); position = sample(w) * sample(0.25); break;  // quarter steps
        case 2: ok = in.u8(b); position = sample(b); break;                  // small elements
        case 3:
            ok = in.u8(b);
            position = last_position + walk_step<sample>(how >> 5, int8_t(b));
            break;
        case 4: ok = in.u8(b); position = last_position + sample(int8_t(b)) * sample(16); break;
        case 5: ok = in.u8(b); position = pick(specials<sample>::positions, b); break;
        case 6: position = sample(-1); break;  // pen-up
        default:
            if (how >> 5) {  // near an anchor: the array's end, 2^23, 2^24, ...
                ok = in.u16(w);
                position = sample(anchor_of(how >> 5, size) + double(int16_t(w)) * 0.5);
            }
            break;  // else hold still
        }
        sample value = last_value;
        switch ((how >> 3) & 3) {
        case 0: ok = ok && in.raw(value); break;
        case 1: ok = ok && in.u8(b); value = sample(int8_t(b)); break;
        case 2: break;
        default: ok = ok && in.u8(b); value = pick(specials<sample>::values, b); break;
        }
        if (!ok)
            return;
        last_position = position;
        last_value = value;
        positions.push_back(position);
        values.push_back(value);
    }
}

// ---- the session: arrays, strokes and model -------------------------------

constexpr int max_arrays = 4;

template <class sample>
struct session {
    static constexpr int paths = paths_of<sample>;

    std::unique_ptr<ring<sample>> arrays[max_arrays];
    int bound = 0;
    quillo::write_modes modes;
    engine_stroke<sample> strokes[max_paths];
    model_stroke<sample> model;
    long block_number = 0;
    uint64_t writes_spent = 0;

    // False when the block would cost more than the input may spend.
    NOT_INLINED bool run_block(const std::vector<sample> &values,
                               const std::vector<sample> &positions)
    {
        ring<sample> &array = *arrays[bound];
        const uint64_t fills = fill_writes<sample>(model, array.size(), positions);
        if (fills > block_write_budget || writes_spent + fills > input_write_budget)
            return false;
        writes_spent += fills + positions.size();

        // Kept from block to block and input to input, so that its storage
        // is not allocated afresh each time.
        static model_log<sample> log;
        log.clear();
        const int n = int(values.size());
        quillo_reference::write_block(array.model(), modes.interp, modes.overdub, model,
                                      values.data(), positions.data(), n, log);
        block_info info;
        info.precision = sizeof(sample) == 4 ? "single" : "double";
        info.number = block_number;
        info.samples = n;
        info.modes = modes;
        array.before_block(log, info);

        for (int which = 0; which < paths; ++which)
            engine_block<sample>(path(which), array.elements(which), array.size(), modes,
                                 strokes[which], values.data(), positions.data(), n);

        array.after_block(log, info);
        const engine_stroke<sample> &stroke = strokes[engine_path];
        if (stroke.index != -1 &&
            (stroke.index < 0 || stroke.index >= array.size() || stroke.count < 1))
            fail(info.where(engine_path) + "pending index " + std::to_string(stroke.index) +
                 " with count " + std::to_string(stroke.count) + " in an array of " +
                 std::to_string(array.size()));
        const std::string stroke_fault =
            quillo_reference::check_stroke(model, stroke.index, stroke.count, stroke.sum);
        if (!stroke_fault.empty())
            fail(info.where(engine_path) + stroke_fault);
        for (int which = 1; which < paths; ++which) {
            const engine_stroke<sample> &ours = strokes[which];
            if (ours.index != stroke.index || ours.count != stroke.count ||
                !same_result(ours.sum, stroke.sum))
                fail(info.where(which) + "pending stroke index " + std::to_string(ours.index) +
                     " count " + std::to_string(ours.count) + " sum " +
                     quillo_reference::describe(ours.sum) + ", where " +
                     path_names[engine_path] + " left index " + std::to_string(stroke.index) +
                     " count " + std::to_string(stroke.count) + " sum " +
                     quillo_reference::describe(stroke.sum));
        }
        ++block_number;
        return true;
    }

    // A new array in place of the one at `slot` (if any). The old one goes
    // first, so that a huge one leaves the arena free; a second huge array
    // at a time becomes an ordinary one.
    NOT_INLINED void replace_array(int slot, int32_t size,
                                   const typename ring<sample>::contents &values)
    {
        arrays[slot].reset();
        if (size > fully_checked && (size > largest_size || !ring<sample>::can_be_huge())) {
            size %= 3001;
            static typename ring<sample>::contents fitting;
            fitting.clear();
            for (const auto &e : values)
                if (e.first < size)
                    fitting.push_back(e);
            arrays[slot].reset(new ring<sample>(size, fitting));
            return;
        }
        arrays[slot].reset(new ring<sample>(size, values));
    }

    // What the host's chain rebuild does to the stroke: nothing pending,
    // count and sum left as they were.
    void rebuild_chain()
    {
        for (engine_stroke<sample> &stroke : strokes)
            stroke.index = -1;
        model.index = -1;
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
    static std::vector<sample> values, positions;  // kept from input to input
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
            decode_block(in, values, positions, last_position, last_value,
                         s.arrays[s.bound]->size());
            if (!s.run_block(values, positions))
                return;
            break;
        }
    }
}

} // namespace

// The first byte chooses the precision: even for single (the usual Pd's
// t_float), odd for double (double-precision Pd's), whose raw positions and
// values take 8 bytes of the input where single's take 4.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    byte_reader in(data, size);
    uint8_t precision;
    if (!in.u8(precision))
        return 0;
    if (precision & 1)
        run_input<double>(in);
    else
        run_input<float>(in);
    return 0;
}
