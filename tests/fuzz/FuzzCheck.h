#pragma once

#include <cstdio>
#include <cstdlib>

// A promise of the reader under test that an input broke: the abort makes
// libFuzzer keep that input. what, when given, says which promise.
inline void check(bool condition, const char *what = nullptr)
{
    if (!condition) {
        if (what)
            std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}
