// quillo~: a writing head for a Pd array.
// Left inlet: the values to write; right inlet: where to write, in elements.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "m_pd.h"
#include "g_canvas.h"
#include "engine/write_block.hpp"

static_assert(sizeof(t_sample) == sizeof(float) && sizeof(t_float) == sizeof(float),
              "quillo~ is built for single-precision Pd");

static t_class *quillo_class;

typedef struct _quillo {
    t_object obj;
    t_word *vec;
    t_symbol *array_name;
    int32_t array_size;
    uint8_t interp;
    uint8_t overdub;
    int32_t pending_index;
    int32_t pending_count;
    float pending_sum;
    t_float inlet_value;
    // Held while vec is set: a counted reference to the array's stub, which
    // outlives the array. Clearing the graph that holds an array frees it
    // without a chain rebuild, so vec can outlive its storage; the stub tells.
    t_gpointer array_guard;
} t_quillo;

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

static void quillo_free(t_quillo *x)
{
    gpointer_unset(&x->array_guard);
}

static t_int *quillo_perform(t_int *w)
{
    t_quillo *x = (t_quillo *)(w[1]);
    const t_sample *values = (const t_sample *)(w[2]);
    const t_sample *positions = (const t_sample *)(w[3]);
    const int n = (int)(w[4]);
    if (!x->vec || x->array_guard.gp_stub->gs_which != GP_ARRAY)
        return w + 5;

    quillo::pending_stroke<t_sample> stroke;
    stroke.index = x->pending_index;
    stroke.count = x->pending_count;
    stroke.sum = x->pending_sum;
    const quillo::write_modes modes{x->interp != 0, x->overdub != 0};
    quillo::write_block(x->vec, x->array_size, modes, stroke, values, positions, n);
    x->pending_index = stroke.index;
    x->pending_count = stroke.count;
    x->pending_sum = stroke.sum;
    return w + 5;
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

// A chain rebuild drops the element that was pending without writing it.
static void quillo_dsp(t_quillo *x, t_signal **sp)
{
    x->pending_index = -1;
    quillo_bind(x);
    dsp_add(quillo_perform, 4, x, sp[0]->s_vec, sp[1]->s_vec, (t_int)sp[0]->s_n);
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
                             sizeof(t_quillo), CLASS_DEFAULT, A_DEFSYM, A_NULL);
    class_domainsignalin(quillo_class, offsetof(t_quillo, inlet_value));
    class_addmethod(quillo_class, (t_method)quillo_dsp, gensym("dsp"), A_CANT, A_NULL);
    class_addmethod(quillo_class, (t_method)quillo_interp_setting, gensym("interp"), A_FLOAT,
                    A_NULL);
    class_addmethod(quillo_class, (t_method)quillo_overdub_setting, gensym("overdub"), A_FLOAT,
                    A_NULL);
    class_addmethod(quillo_class, (t_method)quillo_set, gensym("set"), A_SYMBOL, A_NULL);
    class_addbang(quillo_class, (t_method)quillo_bang);
    post("[quillo~] %d.%d.%d: Pd port of Vorlix class by Quelmar", 0, 5, 0);
}
