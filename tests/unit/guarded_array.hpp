// An element array for driving the engine in tests: the host's words
// (host_word.hpp) with guard words on both sides. Every word that is not an
// element's sample carries a known bit pattern, so a write outside the array
// or into an element's other half shows.
#pragma once

#include <cstdint>
#include <cstring>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "host_word.hpp"

template <class sample>
using test_word_of = quillo_test::host_word<sample>;

using test_word = test_word_of<float>;

using quillo_test::same_bits;

template <class sample>
class basic_guarded_array {
public:
    using word = test_word_of<sample>;
    static constexpr int32_t guard_words = 16;

    explicit basic_guarded_array(int32_t size, sample fill = 0)
        : size_(size), storage_(size_t(size + 2 * guard_words))
    {
        for (size_t slot = 0; slot < storage_.size(); ++slot)
            quillo_test::set_guard(storage_[slot], slot);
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
            if constexpr (quillo_test::has_other_half<sample>)
                if (quillo_test::other_of(storage_[slot]) != quillo_test::other_half_pattern(slot))
                    return testing::AssertionFailure()
                           << "the other half of word " << element << " (array of " << size_
                           << ") was overwritten";
            if (!is_element && !quillo_test::is_guard(storage_[slot]))
                return testing::AssertionFailure()
                       << "guard word " << element << " outside the array of " << size_
                       << " was overwritten";
        }
        return testing::AssertionSuccess();
    }

private:
    int32_t size_;
    std::vector<word> storage_;
};

using guarded_array = basic_guarded_array<float>;
