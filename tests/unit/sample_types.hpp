// The host's two sample types, for typed tests: float in the usual Pd, double
// in double-precision Pd. Test names end in /float or /double.
#pragma once

#include <cmath>
#include <limits>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

using sample_types = testing::Types<float, double>;

template <class sample>
const char *type_name()
{
    static_assert(std::is_same_v<sample, float> || std::is_same_v<sample, double>,
                  "the host's samples are float or double");
    return std::is_same_v<sample, float> ? "float" : "double";
}

struct sample_names {
    template <class sample>
    static std::string GetName(int)
    {
        return type_name<sample>();
    }
};

// The neighbours of x in its own type: the largest value below, the smallest above.
template <class sample>
sample below(sample x)
{
    return std::nextafter(x, -std::numeric_limits<sample>::infinity());
}

template <class sample>
sample above(sample x)
{
    return std::nextafter(x, std::numeric_limits<sample>::infinity());
}
