/* quillo~ linked into an app that embeds Pd through libpd: call
   quillo_tilde_setup() once, after libpd_init(), and patches can create
   [quillo~ NAME] objects. */
#ifndef QUILLO_TILDE_H
#define QUILLO_TILDE_H

#ifdef __cplusplus
extern "C" {
#endif

void quillo_tilde_setup(void);

#ifdef __cplusplus
}
#endif

#endif
