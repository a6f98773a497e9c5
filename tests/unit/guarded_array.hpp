// An element array for driving the engine in tests, shaped like the host's
// t_word on amd64 (8 bytes: in the usual Pd the float sample in the first 4,
// in double-precision Pd the double sample filling it), with guard words on
// both sides. Every word that is not an element's sample carries a known bit
// pattern, so a write outside the array or into an element's other half shows.
#pragma once

#include <cstdint>
#include <cstring>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

template <class sample>
struct test_word_of;

template <>
struct test_word_of<float> {
    float w_float;
    uint32_t other;  // the unused half of the host's 8-byte word
    static constexpr uint32_t guard_bits = 0x7fa5c3e1u;  // a NaN no arithmetic produces
};

template <>
struct test_word_of<double> {
    double w_float;
    static constexpr uint64_t guard_bits = 0x7ff4a5c3e1d2b3c4u;  // likewise
};

static_assert(sizeof(test_word_of<float>) == 8 && sizeof(test_word_of<double>) == 8,
              "elements must be shaped like the host's t_word");

using test_word = test_word_of<float>;

template <class sample>
class basic_guarded_array {
public:
    using word = test_word_of<sample>;
    static constexpr int32_t guard_words = 16;

    explicit basic_guarded_array(int32_t size, sample fill = 0)
        : size_(size), storage_(size_t(size + 2 * guard_words))
    {
        for (size_t slot = 0; slot < storage_.size(); ++slot) {
            if constexpr (has_other_half)
                storage_[slot].other = other_half(slot);
            std::memcpy(&storage_[slot].w_float, &word::guard_bits, sizeof(sample));
        }
        for (int32_t x = 0; x < size_; ++x)
            (*this)[x] = fill;
    }

    int32_t size() const { return size_; }
    word *data() { return storage_.data() + guard_words; }
    const word *data() const { return storage_.data() + guard_words; }
    sample &operator[](int32_t x) { return data()[x].w_float; }
    sample operator[](int32_t x) const { return data()[x].w_float; }

    std::vector<sample> values() const
    {
        std::vector<sample> out(static_cast<size_t>(size_));
        for (int32_t x = 0; x < size_; ++x)
            out[size_t(x)] = (*this)[x];
        return out;
    }

    // The guard words and every element's other half as they were made.
    testing::AssertionResult untouched_outside() const
    {
        for (size_t slot = 0; slot < storage_.size(); ++slot) {
            const bool is_element =
                slot >= size_t(guard_words) && slot < size_t(guard_words + size_);
            const long element = long(slot) - guard_words;
            if constexpr (has_other_half)
                if (storage_[slot].other != other_half(slot))
                    return testing::AssertionFailure()
                           << "the other half of word " << element << " (array of " << size_
                           << ") was overwritten";
            if (!is_element &&
                std::memcmp(&storage_[slot].w_float, &word::guard_bits, sizeof(sample)) != 0)
                return testing::AssertionFailure()
                       << "guard word " << element << " outside the array of " << size_
                       << " was overwritten";
        }
        return testing::AssertionSuccess();
    }

private:
    static constexpr bool has_other_half = sizeof(sample) < sizeof(word);
    static uint32_t other_half(size_t slot) { return 0x5eed0000u ^ uint32_t(slot * 2654435761u); }

    int32_t size_;
    std::vector<word> storage_;
};

using guarded_array = basic_guarded_array<float>;

template <class sample>
bool same_bits(sample x, sample y)
{
    return std::memcmp(&x, &y, sizeof x) == 0;
}
