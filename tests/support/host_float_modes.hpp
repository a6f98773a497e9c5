// Pd runs its DSP with subnormals flushed to zero (on x86: flush-to-zero and
// denormals-are-zero; on aarch64: the FZ bit). Programs that replay what
// happened inside Pd set the same modes, so subnormals behave as they did there.
#pragma once

#if defined(__SSE__) || defined(_M_X64)
#include <pmmintrin.h>
#include <xmmintrin.h>
#endif
#include <cstdint>

inline void use_host_float_modes()
{
#if defined(__SSE__) || defined(_M_X64)
    _MM_SET_FLUSH_ZERO_MODE(_MM_FLUSH_ZERO_ON);
    _MM_SET_DENORMALS_ZERO_MODE(_MM_DENORMALS_ZERO_ON);
#elif defined(__aarch64__)
    uint64_t fpcr;
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(fpcr));
    fpcr |= uint64_t(1) << 24;
    __asm__ __volatile__("msr fpcr, %0" : : "r"(fpcr));
#endif
}
