// An element array for driving the engine in tests, shaped like the host's
// t_word on amd64 (8 bytes, the sample in the first 4), with guard words on
// both sides. Every word that is not an element's w_float carries a known bit
// pattern, so a write outside the array or into an element's other half shows.
#pragma once

#include <cstdint>
#include <cstring>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

struct test_word {
    float w_float;
    uint32_t other;
};
static_assert(sizeof(test_word) == 8, "elements must be shaped like the host's t_word");

class guarded_array {
public:
    static constexpr int32_t guard_words = 16;

    explicit guarded_array(int32_t size, float fill = 0.0f)
        : size_(size), storage_(size_t(size + 2 * guard_words))
    {
        for (size_t slot = 0; slot < storage_.size(); ++slot) {
            storage_[slot].other = other_half(slot);
            std::memcpy(&storage_[slot].w_float, &guard_bits, sizeof(float));
        }
        for (int32_t x = 0; x < size_; ++x)
            (*this)[x] = fill;
    }

    int32_t size() const { return size_; }
    test_word *data() { return storage_.data() + guard_words; }
    const test_word *data() const { return storage_.data() + guard_words; }
    float &operator[](int32_t x) { return data()[x].w_float; }
    float operator[](int32_t x) const { return data()[x].w_float; }

    std::vector<float> values() const
    {
        std::vector<float> out(static_cast<size_t>(size_));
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
            if (storage_[slot].other != other_half(slot))
                return testing::AssertionFailure()
                       << "the other half of word " << element << " (array of " << size_
                       << ") was overwritten";
            uint32_t bits;
            std::memcpy(&bits, &storage_[slot].w_float, sizeof bits);
            if (!is_element && bits != guard_bits)
                return testing::AssertionFailure()
                       << "guard word " << element << " outside the array of " << size_
                       << " was overwritten";
        }
        return testing::AssertionSuccess();
    }

private:
    static constexpr uint32_t guard_bits = 0x7fa5c3e1u;  // a NaN no arithmetic produces
    static uint32_t other_half(size_t slot) { return 0x5eed0000u ^ uint32_t(slot * 2654435761u); }

    int32_t size_;
    std::vector<test_word> storage_;
};

inline bool same_bits(float x, float y)
{
    return std::memcmp(&x, &y, sizeof x) == 0;
}
