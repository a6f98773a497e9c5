// For the small steps of the per-sample loop and the lane operations, which
// must melt into the loops that call them: the head's working copies and the
// lanes stay in registers only if nothing between them is a call.
// QUILLO_NEVER_INLINE is for the few long bodies that would crowd those
// registers out instead.
#pragma once

#if defined(__GNUC__)
#define QUILLO_ALWAYS_INLINE inline __attribute__((always_inline))
#define QUILLO_NEVER_INLINE inline __attribute__((noinline))
#else
#define QUILLO_ALWAYS_INLINE inline
#define QUILLO_NEVER_INLINE inline
#endif
