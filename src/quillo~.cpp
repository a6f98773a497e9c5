// quillo~: a writing head for a Pd array.
// Left inlet: the values to write; right inlet: where to write, in elements.
// Built for the host's sample type: single precision in Pd, double in pd64
// (PD_FLOATSIZE=64).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "m_pd.h"
#include "g_canvas.h"
#include "engine/write_block.hpp"

#if !defined(QUILLO_VERSION_MAJOR) || !defined(QUILLO_VERSION_MINOR) || \
    !defined(QUILLO_VERSION_PATCH)
#error "the build passes the project version as QUILLO_VERSION_MAJOR, _MINOR and _PATCH"
#endif

// Pd 0.54 and later read this class flag; older Pds ignore every flag bit
// above the class type, so the one binary can declare it to all of them.
#ifndef CLASS_MULTICHANNEL
#define CLASS_MULTICHANNEL 0x10
#endif

static t_class *quillo_class;

// The stroke of one writing head: the element being averaged, if any.
typedef struct _quillo_head {
    int32_t pending_index;
    int32_t pending_count;
    t_sample pending_sum;
} t_quillo_head;

typedef struct _quillo {
    t_object obj;
    t_word *vec;
    t_symbol *array_name;
    int32_t array_size;
    uint8_t interp;
    uint8_t overdub;
    int32_t pending_index;
    int32_t pending_count;
    t_sample pending_sum;
    t_float inlet_value;
    // Held while vec is set: a counted reference to the array's stub, which
    // outlives the array. Clearing the graph that holds an array frees it
    // without a chain rebuild, so vec can outlive its storage; the stub tells.
    t_gpointer array_guard;
    // One head per channel of a multichannel position signal (Pd 0.54 and
    // later). The first head is the record's own pending_* fields; the
    // others live here, allocated by "dsp" and never in perform.
    t_quillo_head *more_heads;
    int32_t more_head_count;
} t_quillo;

// ------------------------------------------------ the host's signal layout

// Whether the running Pd has multichannel signals, asked once at setup: the
// module is built against one Pd's headers and loaded by others.
static bool host_has_channels;

// The start of t_signal from Pd 0.54 on. Only s_nchans is read through it,
// and only from a Pd that has it; Pd 0.53's record has another field there.
struct signal_head_054 {
    int s_length;
    t_sample *s_vec;
    t_float s_sr;
    int s_nchans;
};
#if defined(PD_MINOR_VERSION) && (PD_MAJOR_VERSION > 0 || PD_MINOR_VERSION >= 54)
static_assert(offsetof(t_signal, s_nchans) == offsetof(signal_head_054, s_nchans) &&
                  offsetof(t_signal, s_vec) == offsetof(signal_head_054, s_vec),
              "Pd's t_signal starts as signal_head_054 says");
#endif

static int signal_channels(const t_signal *signal)
{
    if (!host_has_channels)
        return 1;
    int channels;
    std::memcpy(&channels, reinterpret_cast<const char *>(signal) +
                               offsetof(signal_head_054, s_nchans), sizeof channels);
    return channels;
}

// ------------------------------------------------ the object

static void *quillo_new(t_symbol *s)
{
    t_quillo *x = (t_quillo *)pd_new(quillo_class);
    inlet_new(&x->obj, &x->obj.ob_pd, &s_signal, &s_signal);
    x->array_name = s;
    x->interp = 1;
    x->overdub = 0;
    x->pending_index = -1;
    gpointer_init(&x->array_guard);
    return x;
}

static void quillo_free_heads(t_quillo *x)
{
    if (x->more_heads)
        freebytes(x->more_heads, (size_t)x->more_head_count * sizeof(t_quillo_head));
    x->more_heads = 0;
    x->more_head_count = 0;
}

static void quillo_free(t_quillo *x)
{
    gpointer_unset(&x->array_guard);
    quillo_free_heads(x);
}

// One head's block, its stroke read from and stored back into its fields.
static inline void quillo_write_head(t_quillo *x, quillo::write_modes modes,
                                     int32_t *pending_index, int32_t *pending_count,
                                     t_sample *pending_sum, const t_sample *values,
                                     const t_sample *positions, int n)
{
    quillo::pending_stroke<t_sample> stroke;
    stroke.index = *pending_index;
    stroke.count = *pending_count;
    stroke.sum = *pending_sum;
    quillo::write_block(x->vec, x->array_size, modes, stroke, values, positions, n);
    *pending_index = stroke.index;
    *pending_count = stroke.count;
    *pending_sum = stroke.sum;
}

static t_int *quillo_perform(t_int *w)
{
    t_quillo *x = (t_quillo *)(w[1]);
    const t_sample *values = (const t_sample *)(w[2]);
    const t_sample *positions = (const t_sample *)(w[3]);
    const int n = (int)(w[4]);
    if (!x->vec || !gpointer_check(&x->array_guard, 0))
        return w + 5;
    const quillo::write_modes modes{x->interp != 0, x->overdub != 0};
    quillo_write_head(x, modes, &x->pending_index, &x->pending_count, &x->pending_sum, values,
                      positions, n);
    return w + 5;
}

// Several heads, in channel order, as that many objects would write within
// the block. Head k reads channel k of the positions and channel k of the
// values, or the values' one channel when value_step is 0.
static t_int *quillo_perform_heads(t_int *w)
{
    t_quillo *x = (t_quillo *)(w[1]);
    const t_sample *values = (const t_sample *)(w[2]);
    const t_sample *positions = (const t_sample *)(w[3]);
    const int n = (int)(w[4]);
    const t_int value_step = w[5];
    if (!x->vec || !gpointer_check(&x->array_guard, 0))
        return w + 6;
    const quillo::write_modes modes{x->interp != 0, x->overdub != 0};
    quillo_write_head(x, modes, &x->pending_index, &x->pending_count, &x->pending_sum, values,
                      positions, n);
    for (int32_t k = 0; k < x->more_head_count; k++) {
        t_quillo_head *head = &x->more_heads[k];
        quillo_write_head(x, modes, &head->pending_index, &head->pending_count,
                          &head->pending_sum, values + (k + 1) * value_step,
                          positions + (t_int)(k + 1) * n, n);
    }
    return w + 6;
}

// Looks the array up by name and caches its storage. garray_usedindsp makes a
// resize of the array rebuild the DSP chain, so the cache is renewed by "dsp"
// before the next block instead of pointing into freed storage.
static void quillo_bind(t_quillo *x)
{
    gpointer_unset(&x->array_guard);
    t_garray *array = (t_garray *)pd_findbyclass(x->array_name, garray_class);
    if (!array) {
        if (*x->array_name->s_name)
            pd_error(x, "quillo~: %s, no such array", x->array_name->s_name);
        x->vec = 0;
        return;
    }
    int size = 0;
    t_word *vec = 0;
    if (!garray_getfloatwords(array, &size, &vec)) {
        pd_error(x, "%s: bad template for quillo~", x->array_name->s_name);
        x->vec = 0;
        return;
    }
    x->vec = vec;
    x->array_size = size;
    gpointer_setarray(&x->array_guard, garray_getarray(array), vec);
    garray_usedindsp(array);
}

// Gives the object `count` heads, none with anything pending. Returns false
// (and leaves one head) when the storage for the others cannot be had.
static bool quillo_set_heads(t_quillo *x, int count)
{
    const int32_t more = count > 1 ? count - 1 : 0;
    if (more != x->more_head_count) {
        quillo_free_heads(x);
        if (more) {
            x->more_heads = (t_quillo_head *)getbytes((size_t)more * sizeof(t_quillo_head));
            if (!x->more_heads)
                return false;
            x->more_head_count = more;
        }
    }
    for (int32_t k = 0; k < x->more_head_count; k++)
        x->more_heads[k].pending_index = -1;
    return true;
}

// A chain rebuild drops every head's pending element without writing it.
static void quillo_dsp(t_quillo *x, t_signal **sp)
{
    const int value_channels = signal_channels(sp[0]);
    const int position_channels = signal_channels(sp[1]);
    const int n = sp[0]->s_n;
    x->pending_index = -1;
    quillo_bind(x);
    if (value_channels != 1 && value_channels != position_channels) {
        quillo_set_heads(x, 1);
        pd_error(x, "quillo~: %d value channels for %d position channels (give the values "
                    "1 channel or %d); writing nothing",
                 value_channels, position_channels, position_channels);
        return;
    }
    if (!quillo_set_heads(x, position_channels)) {
        pd_error(x, "quillo~: no memory for %d writing heads; writing nothing",
                 position_channels);
        return;
    }
    if (position_channels == 1)
        dsp_add(quillo_perform, 4, x, sp[0]->s_vec, sp[1]->s_vec, (t_int)n);
    else if (position_channels > 1)
        dsp_add(quillo_perform_heads, 5, x, sp[0]->s_vec, sp[1]->s_vec, (t_int)n,
                (t_int)(value_channels == 1 ? 0 : n));
}

// Truncation toward zero, decided in double precision, so that NaN and values
// beyond any integer are refused rather than converted.
static bool flag_from_float(t_floatarg f, uint8_t *flag)
{
    const double truncated = std::trunc((double)f);
    if (truncated == 0.0)
        *flag = 0;
    else if (truncated == 1.0)
        *flag = 1;
    else
        return false;
    return true;
}

static void quillo_interp_setting(t_quillo *x, t_floatarg f)
{
    if (!flag_from_float(f, &x->interp))
        pd_error(x, "wrong interpolation type");
}

static void quillo_overdub_setting(t_quillo *x, t_floatarg f)
{
    if (!flag_from_float(f, &x->overdub))
        pd_error(x, "wrong overdubbing type");
}

// Rebinds between blocks; the stroke in progress goes on in the new array.
static void quillo_set(t_quillo *x, t_symbol *s)
{
    x->array_name = s;
    quillo_bind(x);
}

static void quillo_bang(t_quillo *x)
{
    t_garray *array = (t_garray *)pd_findbyclass(x->array_name, garray_class);
    if (array)
        garray_redraw(array);
    else
        pd_error(x, "quillo~: %s, no such array", x->array_name->s_name);
}

extern "C" __attribute__((visibility("default"))) void quillo_tilde_setup(void)
{
    quillo_class = class_new(gensym("quillo~"), (t_newmethod)quillo_new, (t_method)quillo_free,
                             sizeof(t_quillo), CLASS_DEFAULT | CLASS_MULTICHANNEL, A_DEFSYM,
                             A_NULL);
    // A Pd of the other float size refuses the class (and says so itself):
    // then there is nothing to set up and nothing to greet.
    if (!quillo_class)
        return;
    int major = 0, minor = 0, bugfix = 0;
    sys_getversion(&major, &minor, &bugfix);
    host_has_channels = major > 0 || minor >= 54;
    class_domainsignalin(quillo_class, offsetof(t_quillo, inlet_value));
    class_addmethod(quillo_class, (t_method)quillo_dsp, gensym("dsp"), A_CANT, A_NULL);
    class_addmethod(quillo_class, (t_method)quillo_interp_setting, gensym("interp"), A_FLOAT,
                    A_NULL);
    class_addmethod(quillo_class, (t_method)quillo_overdub_setting, gensym("overdub"), A_FLOAT,
                    A_NULL);
    class_addmethod(quillo_class, (t_method)quillo_set, gensym("set"), A_SYMBOL, A_NULL);
    class_addbang(quillo_class, (t_method)quillo_bang);
    post("[quillo~] %d.%d.%d: Pd port of Vorlix class by Quelmar", QUILLO_VERSION_MAJOR,
         QUILLO_VERSION_MINOR, QUILLO_VERSION_PATCH);
}
