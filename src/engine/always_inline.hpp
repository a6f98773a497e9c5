// For the small steps of the per-sample loop and the lane operations, which
// must melt into the loops that call them: the head's working copies and the
// lanes stay in registers only if nothing between them is a call.
#pragma once

#if defined(__GNUC__)
#define QUILLO_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define QUILLO_ALWAYS_INLINE inline
#endif
