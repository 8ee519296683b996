/* _zeqiconv: the CPython extension of the zeqiconv package, over the
 * library's streaming interface (zeqiconv_stream.h).
 *
 * The library is loaded at run time (_load), by the path the package chose,
 * so that ZEQICONV_LIBRARY can name another build; only the exported
 * functions of the public headers are used.
 *
 * Decoding writes the library's UCS-2 straight into the result string when
 * it is two bytes a character, or narrows it from a small buffer into a
 * one-byte string; the result is allocated once at the input's size (an
 * upper bound) and shrunk in place. Encoding hands a two-byte string's
 * characters to the library as they lie, widens one-byte strings in small
 * pieces, and writes into one bytes object. Large conversions run without
 * the GIL. Conversion errors go through Python's error handlers with the
 * failing character's slice, as Python's own codecs do.
 *
 * The full C API is used (not the limited one): building the string in
 * place needs PyUnicode_New and the kind and data of a string.
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <structmember.h>

#include <dlfcn.h>
#include <sys/mman.h>
#include <stdint.h>
#include <string.h>

#include "zeqiconv_stream.h"

/* ---- the library's functions -------------------------------------------- */

static struct {
    /* Non-null once load has found each required function; code that needs the pointers below
       checks it through loaded(). */
    void *handle;
    __typeof__(zeq_open) *open;
    __typeof__(zeq_convert) *convert;
    __typeof__(zeq_finish) *finish;
    __typeof__(zeq_reset) *reset;
    __typeof__(zeq_last_error) *last_error;
    __typeof__(zeq_describe) *describe;
    __typeof__(zeq_close) *close;
    __typeof__(zeq_list_code_sets) *list_code_sets;
    __typeof__(zeq_list_data_directories) *list_data_directories;
    __typeof__(zeq_version) *version;
    __typeof__(QorICONV_Config) *config;
    /* Optional: a library that has them (ZEQICONV_LIBRARY may name an older one). */
    __typeof__(zeq_resolve_name) *resolve_name;
    /* Null when the library lacks it; the module function list_aliases then returns an empty list. */
    __typeof__(zeq_list_aliases) *list_aliases;
} lib;

/* PyInit__zeqiconv fills these three with Python's own RuntimeError and LookupError, so they can
   be raised even before set_exceptions replaces them. */
static PyObject *StreamError;      /* zeqiconv.StreamError */
static PyObject *TableError;       /* zeqiconv.TableError (also a LookupError) */
static PyObject *UnknownCodeSet;   /* zeqiconv.UnknownCodeSetError (also a LookupError) */

/* Input at least this long converts without the GIL. */
#define NOGIL_MIN 8192
/* Units of the buffer that one-byte strings pass through. */
#define CHUNK 8192

/* The gate in front of lib's pointers. Methods that already hold a stream can skip it, because a
   stream comes from open_stream, which checks here first, and load does not unload a library that
   it accepted. */
static int loaded(void)
{
    if (lib.handle)
        return 1;
    PyErr_SetString(PyExc_RuntimeError, "zeqiconv: the library is not loaded");
    return 0;
}

/* Resolves the library's functions into lib. Once a library is loaded, further calls succeed
   without looking at their path, so the first one stays. After a failed call lib.handle is still
   null, and another path can be tried. */
static PyObject *load(PyObject *self, PyObject *arg)
{
    (void)self;
    PyObject *path_bytes;
    if (!PyUnicode_FSConverter(arg, &path_bytes))
        return NULL;
    if (lib.handle) {
        Py_DECREF(path_bytes);
        Py_RETURN_NONE;
    }
    /* RTLD_NOW makes an unresolved symbol fail here, where it becomes an ImportError, and not in
       the middle of a conversion. RTLD_LOCAL keeps the library's symbols out of the lookup of
       objects loaded later. */
    void *h = dlopen(PyBytes_AS_STRING(path_bytes), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        PyErr_Format(PyExc_ImportError, "zeqiconv: cannot use %s: %s",
                     PyBytes_AS_STRING(path_bytes), dlerror());
        Py_DECREF(path_bytes);
        return NULL;
    }
/* Stores through a void pointer because C has no direct conversion from dlsym's result to a
   function pointer. The error text is formatted before path_bytes is released, since it reads the
   path from there. */
#define SYM(field, name)                                                             \
    do {                                                                             \
        *(void **)&lib.field = dlsym(h, name);                                       \
        if (!lib.field) {                                                            \
            PyErr_Format(PyExc_ImportError, "zeqiconv: cannot use %s: no %s",        \
                         PyBytes_AS_STRING(path_bytes), name);                        \
            Py_DECREF(path_bytes);                                                   \
            dlclose(h);                                                              \
            return NULL;                                                             \
        }                                                                            \
    } while (0)
    SYM(open, "zeq_open");
    SYM(convert, "zeq_convert");
    SYM(finish, "zeq_finish");
    SYM(reset, "zeq_reset");
    SYM(last_error, "zeq_last_error");
    SYM(describe, "zeq_describe");
    SYM(close, "zeq_close");
    SYM(list_code_sets, "zeq_list_code_sets");
    SYM(list_data_directories, "zeq_list_data_directories");
    SYM(version, "zeq_version");
    SYM(config, "QorICONV_Config");
#undef SYM
    *(void **)&lib.resolve_name = dlsym(h, "zeq_resolve_name");
    *(void **)&lib.list_aliases = dlsym(h, "zeq_list_aliases");
    Py_DECREF(path_bytes);
    /* Set after the last required symbol: a failure above may leave some pointers filled in, and
       the null handle is what keeps them from being used. */
    lib.handle = h;
    Py_RETURN_NONE;
}

/* The names are indexed by status value, so their order must follow the ZeqStatus constants from 0
   up to ZEQ_FAILED; a new status needs its name at the same place. */
static const char *status_name(ZeqStatus s)
{
    static const char *names[] = {"ok", "output full", "illegal input", "unmappable",
                                  "incomplete input", "no memory", "no tables",
                                  "unusable table", "unknown code set", "bad argument",
                                  "failed"};
    return s >= 0 && s <= ZEQ_FAILED ? names[s] : "unknown status";
}

/* Raises StreamError(message, status) for a failure that is no conversion error. */
static void raise_status(ZeqStatus status, const char *what)
{
    /* Lack of memory becomes Python's MemoryError, not a StreamError with a status. */
    if (status == ZEQ_NO_MEMORY) {
        PyErr_NoMemory();
        return;
    }
    /* The instance is built by hand so that it carries the status as its second argument. If the
       constructor itself fails, its exception is the one left set. */
    PyObject *exc = PyObject_CallFunction(StreamError, "si", what, (int)status);
    if (exc) {
        PyErr_SetObject(StreamError, exc);
        Py_DECREF(exc);
    }
}

/* Turns a description into the dict that RawStream.describe returns and that open_stream attaches
   to its exceptions. Returns a new reference, or NULL with an exception set. */
static PyObject *description_dict(const ZeqDescription *d)
{
    PyObject *tables = PyList_New(0);
    if (!tables)
        return NULL;
    /* The second bound limits the reading to the first two entries, whatever count the library
       reports. */
    for (uint32_t i = 0; i < d->table_count && i < 2; i++) {
        /* Paths are decoded with the file system encoding, unlike the code set names, which
           Py_BuildValue takes as UTF-8. */
        PyObject *t = Py_BuildValue("(siO&)", d->tables[i].code_set, (int)d->tables[i].kind,
                                    PyUnicode_DecodeFSDefault, d->tables[i].path);
        if (!t || PyList_Append(tables, t) < 0) {
            Py_XDECREF(t);
            Py_DECREF(tables);
            return NULL;
        }
        /* The list holds its own reference after the append, so the one from Py_BuildValue is
           given back. */
        Py_DECREF(t);
    }
    static const char *routes[] = {"identity", "builtin", "tables"};
    const char *route = d->route >= 0 && d->route <= 2 ? routes[d->route] : "unknown";
    /* The N format hands the reference to tables over to the dict, which is why it is not released
       here. The O& entries call the decoder on the C string that follows it. */
    return Py_BuildValue("{s:s,s:s,s:s,s:N,s:s,s:O&,s:s,s:O&}", "route", route,
                         "from_code_set", d->from_code_set, "to_code_set", d->to_code_set,
                         "tables", tables, "problem",
                         d->problem == ZEQ_OK ? "" : status_name(d->problem), "problem_path",
                         PyUnicode_DecodeFSDefault, d->problem_path, "reason", d->reason,
                         "searched", PyUnicode_DecodeFSDefault, d->searched);
}

/* Opens a stream; on failure raises the exception that fits, with the
 * library's reason. */
static ZeqStream *open_stream(const char *from, const char *to, const ZeqOptions *options)
{
    if (!loaded())
        return NULL;
    ZeqStream *s = NULL;
    ZeqDescription d;
    /* Zeroed first, so that the strings tested below read as empty if the library leaves them
       untouched; the size is then filled in, as for the other sized structures passed to it. */
    memset(&d, 0, sizeof d);
    d.size = sizeof d;
    ZeqStatus status = lib.open(from, to, options, &s, &d);
    if (status == ZEQ_OK && s)
        return s;
    if (status == ZEQ_NO_MEMORY) {
        PyErr_NoMemory();
        return NULL;
    }
    /* An unknown code set and missing or unusable tables get their own exception types; the
       remaining failures, among them an ok status without a stream, fall to StreamError. */
    PyObject *type = StreamError;
    if (status == ZEQ_UNKNOWN_CODE_SET)
        type = UnknownCodeSet;
    else if (status == ZEQ_NO_TABLES || status == ZEQ_UNUSABLE_TABLE)
        type = TableError;
    /* The optional parts turn into empty strings. With no reason, no problem path and a searched
       list, a ZEQ_NO_TABLES failure reads "cannot convert A to B: no tables; searched " and the
       list is joined on below. */
    PyObject *message = PyUnicode_FromFormat(
        "zeqiconv: cannot convert %s to %s: %s%s%s%s%s", from, to,
        d.reason[0] ? d.reason : status_name(status), d.problem_path[0] ? " (" : "",
        d.problem_path, d.problem_path[0] ? ")" : "",
        d.searched[0] ? "; searched " : "");
    if (message && d.searched[0]) {
        /* The list consists of paths, so it is decoded with the file system encoding and joined
           on; PyUnicode_FromFormat would have read it as UTF-8. If either step fails, message
           becomes NULL and the Python error of that step stands. */
        PyObject *where = PyUnicode_DecodeFSDefault(d.searched);
        PyObject *joined = where ? PyUnicode_Concat(message, where) : NULL;
        Py_XDECREF(where);
        Py_SETREF(message, joined);
    }
    PyObject *desc = description_dict(&d);
    if (message && desc) {
        /* The exception gets three arguments here: message, status and description dict. In
           raise_status it gets the first two. */
        PyObject *exc = PyObject_CallFunction(type, "OiO", message, (int)status, desc);
        if (exc) {
            PyErr_SetObject(type, exc);
            Py_DECREF(exc);
        }
    }
    Py_XDECREF(message);
    Py_XDECREF(desc);
    return NULL;
}

/* Gives the kind of the first table for side 0 and of the last one otherwise; with a single table
   both are the same. Returns 0 when the stream uses no table or cannot be described. */
static int stream_kind(const ZeqStream *s, int side)
{
    ZeqDescription d;
    memset(&d, 0, sizeof d);
    d.size = sizeof d;
    if (lib.describe(s, &d) != ZEQ_OK || d.table_count == 0)
        return 0;
    return d.tables[side == 0 ? 0 : d.table_count - 1].kind;
}

/* Large results in huge pages where the system offers them on request: the
 * first touch of each 4 KiB page of a fresh 64 MiB result costs more than
 * converting it. */
#define HUGE_MIN (4u << 20)

/* Advises only the whole 2 MiB blocks inside the range, as madvise needs aligned addresses and the
   memory around them belongs to others. For 8 MiB that begin 1 MiB past a boundary, start moves up
   by 1 MiB and end down by 1 MiB, which leaves 6 MiB. The result of madvise is ignored: it is a
   hint, and the memory works without it. */
static void advise_huge(void *p, size_t n)
{
#ifdef MADV_HUGEPAGE
    if (n < HUGE_MIN)
        return;
    const uintptr_t huge = 2u << 20;
    uintptr_t start = ((uintptr_t)p + huge - 1) & ~(huge - 1);
    uintptr_t end = ((uintptr_t)p + n) & ~(huge - 1);
    if (end > start)
        madvise((void *)start, end - start, MADV_HUGEPAGE);
#else
    (void)p;
    (void)n;
#endif
}

/* ---- the GIL around large conversions ----------------------------------- */

typedef struct {
    PyThreadState *state; /* non-NULL while released */
    /* Set once from the size of the input; when 0, gil_release does nothing and the lock stays
       held throughout. */
    int wanted;
} Gil;

/* Does nothing when the lock is already released, so loops may call it on each round. Between this
   and gil_take no Python object may be created, released or resized, and no exception raised. */
static inline void gil_release(Gil *g)
{
    if (g->wanted && !g->state)
        g->state = PyEval_SaveThread();
}

/* The counterpart of gil_release, harmless when the lock is held already; error paths can
   therefore call it without knowing which state they come from. */
static inline void gil_take(Gil *g)
{
    if (g->state) {
        PyEval_RestoreThread(g->state);
        g->state = NULL;
    }
}

/* ---- error handlers ------------------------------------------------------ */

static int is_strict(PyObject *errors)
{
    /* For these values the callers raise the exception themselves, without a lookup in the codec
       registry. */
    return errors == NULL || errors == Py_None ||
           (PyUnicode_Check(errors) && PyUnicode_CompareWithASCIIString(errors, "strict") == 0);
}

static const char *errors_name(PyObject *errors)
{
    if (errors == NULL || errors == Py_None)
        return "strict";
    return PyUnicode_AsUTF8(errors);
}

/* Calls the handler on exc; checks its result as Python's codecs do. Returns
 * the replacement (new reference) and stores the position; NULL on error.
 * `bytes_ok`: an encoding handler may return bytes. */
static PyObject *call_handler(PyObject **handler, PyObject *errors, PyObject *exc,
                              int bytes_ok, Py_ssize_t size, Py_ssize_t *newpos)
{
    /* Looked up at the first error and kept in the caller's slot, so text without errors costs no
       lookup and text with many costs one. The caller releases the slot at the end. */
    if (!*handler) {
        const char *name = errors_name(errors);
        if (!name)
            return NULL;
        *handler = PyCodec_LookupError(name);
        if (!*handler)
            return NULL;
    }
    PyObject *res = PyObject_CallOneArg(*handler, exc);
    if (!res)
        return NULL;
    PyObject *rep;
    /* rep is assigned inside the condition, after the tuple check has made the item access valid
       and before the later uses of it. It is a borrowed reference at this point. */
    if (!PyTuple_Check(res) || PyTuple_GET_SIZE(res) != 2 ||
        !(PyUnicode_Check(rep = PyTuple_GET_ITEM(res, 0)) || (bytes_ok && PyBytes_Check(rep))) ||
        !PyLong_Check(PyTuple_GET_ITEM(res, 1))) {
        PyErr_SetString(PyExc_TypeError,
                        bytes_ok ? "encoding error handler must return (str/bytes, int) tuple"
                                 : "decoding error handler must return (str, int) tuple");
        Py_DECREF(res);
        return NULL;
    }
    Py_ssize_t pos = PyLong_AsSsize_t(PyTuple_GET_ITEM(res, 1));
    /* -1 is also a legal position, counted from the end, so only a pending exception tells a
       failed conversion from it. */
    if (pos == -1 && PyErr_Occurred()) {
        Py_DECREF(res);
        return NULL;
    }
    /* size < 0: the caller checks the position (against the object the
     * handler may have put into the exception). */
    if (size >= 0) {
        /* Negative positions count from the end: for a text of 10 characters, -3 becomes 7. A
           position equal to size is allowed and means that nothing is left to convert. */
        if (pos < 0)
            pos += size;
        if (pos < 0 || pos > size) {
            PyErr_Format(PyExc_IndexError, "position %zd from error handler out of bounds", pos);
            Py_DECREF(res);
            return NULL;
        }
    }
    *newpos = pos;
    /* The reference is taken before the tuple is released, because the tuple may hold the last one
       to the replacement. */
    Py_INCREF(rep);
    Py_DECREF(res);
    return rep;
}

/* ---- decoding ------------------------------------------------------------ */

/* The result string while it is written: one byte a character (narrowed from
 * the library's units), or the library's UTF-16 units as they come (pairs
 * joined and the string narrowed at the end where it must be). */
typedef struct {
    PyObject *str;
    int wide;          /* 0: UCS1, 1: UTF-16 units in a UCS2 string */
    /* Both count characters of the string as it is stored, that is units when wide, not bytes.
       What lies beyond len is unwritten until text_finish cuts it off. */
    Py_ssize_t len, cap;
    uint16_t bits;     /* OR of the units written while wide */
    int surrogates;    /* a surrogate unit was written while wide */
} Text;

/* Allocates the string and resets the counters. On failure str is NULL and there is nothing for
   the caller to release. */
static int text_init(Text *t, Py_ssize_t cap, int wide)
{
    /* decode_core refuses to call the library with room for fewer than 16 units, so a smaller
       string would have to grow before its first character. */
    if (cap < 16)
        cap = 16;
    t->str = PyUnicode_New(cap, wide ? 0xFFFF : 0xFF);
    t->wide = wide;
    t->len = 0;
    t->cap = cap;
    t->bits = 0;
    t->surrogates = 0;
    if (!t->str)
        return -1;
    advise_huge(PyUnicode_DATA(t->str), (size_t)cap * (wide ? 2 : 1));
    return 0;
}

/* Growth by what is asked and a quarter more: rare (a handler's long
 * replacements, or a guess too small), so no doubling of a large result. */
static int text_grow(Text *t, Py_ssize_t need)
{
    /* With a capacity of 1000 and a need of 64 the new one is 1000 + 250 + 64 + 16 = 1330. */
    Py_ssize_t cap = t->cap + t->cap / 4 + need + 16;
    /* The string may move, so pointers into its data must be taken again after this. Resizing in
       place is allowed because the string is still unshared. */
    if (PyUnicode_Resize(&t->str, cap) < 0)
        return -1;
    t->cap = cap;
    return 0;
}

/* Replaces the one-byte string by a two-byte one of the same capacity and copies what has been
   written. It creates and releases Python objects, so the GIL must be held. On failure the old
   string stays in place. */
static int text_widen(Text *t)
{
    PyObject *wide = PyUnicode_New(t->cap, 0xFFFF);
    if (!wide)
        return -1;
    const uint8_t *src = PyUnicode_1BYTE_DATA(t->str);
    uint16_t *dst = PyUnicode_2BYTE_DATA(wide);
    for (Py_ssize_t i = 0; i < t->len; i++)
        dst[i] = src[i];
    Py_DECREF(t->str);
    t->str = wide;
    t->wide = 1;
    /* The copied characters are at most U+00FF, so this mask covers them without looking at each;
       text_finish can still narrow the string if nothing wider follows. */
    t->bits = 0xFF;
    advise_huge(PyUnicode_DATA(wide), (size_t)t->cap * 2);
    return 0;
}

/* Collects, in one pass without branches, what text_finish needs to know: which bits occur in the
   units, and whether a surrogate is among them. */
static inline void scan_units(Text *t, const uint16_t *p, size_t n)
{
    uint16_t bits = 0;
    unsigned sur = 0;
    for (size_t i = 0; i < n; i++) {
        bits |= p[i];
        /* Subtracting 0xD800 in 16 bits maps 0xD800-0xDFFF to 0-0x7FF and all else above it, so
           one comparison covers both halves of the surrogate range. */
        sur |= (uint16_t)(p[i] - 0xD800u) < 0x800u;
    }
    t->bits |= bits;
    t->surrogates |= sur;
}

/* Narrows n units into the one-byte string; 0 if one of them is beyond
 * U+00FF (nothing stored then counts). */
static inline int narrow_units(uint8_t *dst, const uint16_t *src, size_t n)
{
    uint16_t bits = 0;
    for (size_t i = 0; i < n; i++) {
        bits |= src[i];
        dst[i] = (uint8_t)src[i];
    }
    /* The OR of the units has a bit above the low eight exactly when one of them does; 0x41 and
       0x3042 give 0x3043, and the result is 0. */
    return bits <= 0xFF;
}

/* Appends units from the library (needs no GIL unless the string widens or
 * grows: returns 1 then, without appending). */
static int text_add_units_nogil(Text *t, const uint16_t *units, size_t n)
{
    /* The check comes before any write, so a return of 1 leaves len as it was and the same units
       can be added again after growing or widening. */
    if ((size_t)(t->cap - t->len) < n)
        return 1;
    if (t->wide) {
        uint16_t *dst = PyUnicode_2BYTE_DATA(t->str) + t->len;
        /* decode_core lets the library write straight into a wide string; the units are then in
           place already and are only scanned. */
        if (dst != units)
            memcpy(dst, units, n * 2);
        scan_units(t, dst, n);
    } else if (!narrow_units(PyUnicode_1BYTE_DATA(t->str) + t->len, units, n)) {
        return 1;
    }
    t->len += (Py_ssize_t)n;
    return 0;
}

/* The form that holds the GIL: tries the fast path, then makes room, widens, and tries again. */
static int text_add_units(Text *t, const uint16_t *units, size_t n)
{
    if (text_add_units_nogil(t, units, n) == 0)
        return 0;
    /* Growing goes first because text_widen allocates the capacity it finds. A one-byte string
       that lacked only room is widened below as well; text_finish narrows it back when its bits
       permit. */
    if ((size_t)(t->cap - t->len) < n && text_grow(t, (Py_ssize_t)n) < 0)
        return -1;
    if (!t->wide && text_widen(t) < 0)
        return -1;
    return text_add_units_nogil(t, units, n);
}

/* Appends a handler's replacement. */
static int text_add_str(Text *t, PyObject *s)
{
    /* Adds the replacement one character at a time through text_add_units, so that growing and
       widening happen wherever they are needed. An empty replacement adds nothing and succeeds. */
    Py_ssize_t n = PyUnicode_GET_LENGTH(s);
    int kind = PyUnicode_KIND(s);
    const void *data = PyUnicode_DATA(s);
    for (Py_ssize_t i = 0; i < n; i++) {
        Py_UCS4 c = PyUnicode_READ(kind, data, i);
        uint16_t units[2];
        size_t k = 1;
        if (c > 0xFFFF) {
            /* Characters beyond U+FFFF go in as a surrogate pair: for U+1F600 the rest is 0xF600,
               whose upper ten bits give 0xD83D and whose lower ten give 0xDE00. text_finish joins
               the pair again. */
            units[0] = (uint16_t)(0xD800 + ((c - 0x10000) >> 10));
            units[1] = (uint16_t)(0xDC00 + ((c - 0x10000) & 0x3FF));
            k = 2;
        } else {
            units[0] = (uint16_t)c;
        }
        if (text_add_units(t, units, k) < 0)
            return -1;
    }
    return 0;
}

/* The string as Python wants it: the narrowest kind, pairs as one character. */
static PyObject *text_finish(Text *t)
{
    /* Takes the string out of t, so that from here on this function alone owns it. */
    PyObject *s = t->str;
    t->str = NULL;
    if (t->wide) {
        if (t->surrogates) {
            /* -1 fixes the order to little-endian, so a leading U+FEFF stays a character and is
               not taken for a byte order mark. The surrogatepass handler keeps a surrogate without
               a partner where a strict decoder would refuse it. */
            int order = -1;
            PyObject *r = PyUnicode_DecodeUTF16((const char *)PyUnicode_2BYTE_DATA(s),
                                                t->len * 2, "surrogatepass", &order);
            Py_DECREF(s);
            return r;
        }
        /* Reached for a wide string without surrogates: the mask shows that each unit fits in one
           byte, so the text is copied down into a one-byte string. */
        if (t->bits <= 0xFF) {
            PyObject *r = PyUnicode_New(t->len, 0xFF);
            if (r) {
                const uint16_t *src = PyUnicode_2BYTE_DATA(s);
                uint8_t *dst = PyUnicode_1BYTE_DATA(r);
                for (Py_ssize_t i = 0; i < t->len; i++)
                    dst[i] = (uint8_t)src[i];
            }
            Py_DECREF(s);
            return r;
        }
    }
    /* Cuts off the unused capacity; a string that was filled exactly is returned as it is. */
    if (t->len != t->cap && PyUnicode_Resize(&s, t->len) < 0)
        return NULL;
    return s;
}

/* Decodes data on `stream`. Returns the text; *consumed gets the bytes
 * consumed (without `final`, an incomplete character at the end stays). */
static PyObject *decode_core(ZeqStream *stream, PyObject *encoding, PyObject *data_obj,
                             const uint8_t *data, Py_ssize_t size, PyObject *errors,
                             int final, int wide, Py_ssize_t *consumed)
{
    Text t;
    /* As for encoding: a little room beyond the last character of a long text. */
    if (text_init(&t, size >= 256 ? size + 64 : size, wide) < 0)
        return NULL;
    PyObject *exc = NULL, *handler = NULL, *input = NULL; /* input: the handler's new object */
    Py_ssize_t pos = 0;
    /* Large input runs without the lock; the caller must keep the data alive and unchanged
       meanwhile, through a held buffer or a reference to a bytes object. */
    Gil gil = {NULL, size >= NOGIL_MIN};
    /* The landing place for units while the result is one-byte: the library writes two bytes a
       unit, which could not go into that string directly. */
    uint16_t scratch[CHUNK];
    for (;;) {
        /* The library's calls, without the GIL while nothing needs it. */
        ZeqStatus status;
        gil_release(&gil);
        for (;;) {
            size_t used = 0, written = 0;
            Py_ssize_t room = t.cap - t.len;
            uint16_t *out;
            /* In wide mode the output pointer is taken anew each round, because the string may
               have grown or been replaced since the last one. */
            if (t.wide) {
                out = PyUnicode_2BYTE_DATA(t.str) + t.len;
            } else {
                out = scratch;
                /* Room is now both the free characters in the string and the units that fit in
                   scratch, so narrowing can fail only on a wide character, not for lack of space. */
                if (room > CHUNK)
                    room = CHUNK;
            }
            /* Growing needs the GIL, so this leaves the inner loop with the status that the outer
               loop answers by enlarging the string. */
            if (room < 16) {
                status = ZEQ_OUTPUT_FULL;
                break;
            }
            status = lib.convert(stream, data + pos, (size_t)(size - pos), out, (size_t)room * 2,
                                 final ? ZEQ_END : 0, &used, &written);
            /* Input already consumed counts even when the call ended in an error, so pos then
               stands at the offending character. */
            pos += (Py_ssize_t)used;
            if (text_add_units_nogil(&t, out, written / 2) != 0) {
                /* A one-byte string meets a wider character. */
                gil_take(&gil);
                /* The units are still in scratch and are added a second time after widening. From
                   the next round on the library writes into the wide string itself. */
                if (text_widen(&t) < 0 || text_add_units_nogil(&t, out, written / 2) != 0)
                    goto fail;
                gil_release(&gil);
            }
            if (status != ZEQ_OUTPUT_FULL)
                break;
        }
        gil_take(&gil);
        if (status == ZEQ_OK)
            break;
        if (status == ZEQ_OUTPUT_FULL) {
            /* Of the statuses that leave the inner loop, this one comes from the check for 16 free
               units; growing by at least 64 makes that check pass in the next round. */
            if (t.cap - t.len < 16 && text_grow(&t, 64) < 0)
                goto fail;
            continue;
        }
        /* Between pieces this is no error: the loop ends with pos before the cut character, and
           the caller keeps the bytes from there on for its next piece. */
        if (status == ZEQ_INCOMPLETE_INPUT && !final)
            break;
        if (status != ZEQ_ILLEGAL_INPUT && status != ZEQ_UNMAPPABLE &&
            status != ZEQ_INCOMPLETE_INPUT) {
            raise_status(status, "zeqiconv: decoding failed");
            goto fail;
        }
        ZeqError e;
        memset(&e, 0, sizeof e);
        e.size = sizeof e;
        lib.last_error(stream, &e);
        /* The range reported to Python. A truncated character at the end covers everything up to
           size; otherwise an error at 10 with a length of 2 gives 10 to 12, and a length of 0
           counts as one byte, so the range is not empty. */
        Py_ssize_t end = status == ZEQ_INCOMPLETE_INPUT ? size
                         : pos + (e.length ? (Py_ssize_t)e.length : 1);
        if (end > size)
            end = size;
        const char *reason = e.message[0] ? e.message : "illegal input";
        if (!exc) {
            /* One exception object serves the whole call, and later errors only move its start,
               end and reason. It is built on the handler's object if one has replaced the input. */
            exc = PyObject_CallFunction(PyExc_UnicodeDecodeError, "OOnns", encoding,
                                        input ? input : data_obj, pos, end, reason);
            if (!exc)
                goto fail;
        } else if (PyUnicodeDecodeError_SetStart(exc, pos) < 0 ||
                   PyUnicodeDecodeError_SetEnd(exc, end) < 0 ||
                   PyUnicodeDecodeError_SetReason(exc, reason) < 0) {
            goto fail;
        }
        if (is_strict(errors)) {
            PyErr_SetObject(PyExc_UnicodeDecodeError, exc);
            goto fail;
        }
        Py_ssize_t newpos;
        /* The size of -1 puts off the range check, because the position may refer to another
           object, which is known only after the handler has run. */
        PyObject *rep = call_handler(&handler, errors, exc, 0, -1, &newpos);
        if (!rep)
            goto fail;
        /* The handler may have given the exception another object to decode;
         * its position counts in that one, as in Python's own codecs. */
        PyObject *obj = PyUnicodeDecodeError_GetObject(exc);
        if (!obj) {
            Py_DECREF(rep);
            goto fail;
        }
        /* For input other than bytes the exception holds a bytes copy, so a different object alone
           proves nothing; the contents are compared, and only a real change switches data and size
           over to it. */
        if (obj != (input ? input : data_obj) &&
            (PyBytes_GET_SIZE(obj) != size || memcmp(PyBytes_AS_STRING(obj), data, size))) {
            /* Keeps the new object alive in input, since data points into it from here on. The
               reference from PyUnicodeDecodeError_GetObject passes to input. */
            Py_XSETREF(input, obj);
            data = (const uint8_t *)PyBytes_AS_STRING(input);
            size = PyBytes_GET_SIZE(input);
        } else {
            Py_DECREF(obj);
        }
        /* The check that call_handler left out, now against the size of the object that is really
           being decoded. */
        if (newpos < 0)
            newpos += size;
        if (newpos < 0 || newpos > size) {
            PyErr_Format(PyExc_IndexError, "position %zd from error handler out of bounds",
                         newpos);
            Py_DECREF(rep);
            goto fail;
        }
        int r = text_add_str(&t, rep);
        Py_DECREF(rep);
        if (r < 0)
            goto fail;
        pos = newpos;
        /* Nothing is left and the text goes on. With final the loop runs once more on empty input,
           so that the library sees ZEQ_END. */
        if (pos == size && !final)
            break;
    }
    Py_XDECREF(exc);
    Py_XDECREF(handler);
    Py_XDECREF(input);
    *consumed = pos;
    return text_finish(&t);
/* Each failure ends here with its exception set. Some jumps come with the GIL held, which gil_take
   allows for, and it must be held before the references are dropped. */
fail:
    gil_take(&gil);
    Py_XDECREF(exc);
    Py_XDECREF(handler);
    Py_XDECREF(input);
    Py_XDECREF(t.str);
    return NULL;
}

/* ---- encoding ------------------------------------------------------------ */

typedef struct {
    PyObject *bytes;
    /* len is the number of bytes written and cap the size of the object; the object is cut to len
       before Python code sees it. */
    Py_ssize_t len, cap;
} Bytes;

/* The same rule as in text_grow: a capacity of 100 and a need of 8 give 100 + 25 + 8 + 16 = 149.
   The object may move, so addresses into it must be computed again, and the GIL must be held. */
static int bytes_grow(Bytes *b, Py_ssize_t need)
{
    Py_ssize_t cap = b->cap + b->cap / 4 + need + 16;
    if (_PyBytes_Resize(&b->bytes, cap) < 0)
        return -1;
    b->cap = cap;
    return 0;
}

static int bytes_add(Bytes *b, const void *p, Py_ssize_t n)
{
    if (b->cap - b->len < n && bytes_grow(b, n) < 0)
        return -1;
    memcpy(PyBytes_AS_STRING(b->bytes) + b->len, p, (size_t)n);
    b->len += n;
    return 0;
}

/* Lets the library write what ends the text, such as the return to the initial shift state, and
   repeats with more room for as long as it reports full output. Returns 0, or -1 with an exception
   set. */
static int bytes_finish_stream(Bytes *b, ZeqStream *stream)
{
    for (;;) {
        if (b->cap - b->len < 8 && bytes_grow(b, 8) < 0)
            return -1;
        size_t written = 0;
        ZeqStatus s = lib.finish(stream, PyBytes_AS_STRING(b->bytes) + b->len,
                                 (size_t)(b->cap - b->len), &written);
        /* Counted before the status is looked at, so bytes written by a call that ran full are
           kept. */
        b->len += (Py_ssize_t)written;
        if (s == ZEQ_OK)
            return 0;
        if (s != ZEQ_OUTPUT_FULL) {
            raise_status(s, "zeqiconv: cannot end the text");
            return -1;
        }
        if (bytes_grow(b, 64) < 0)
            return -1;
    }
}

/* Characters [pos, stop) of a string as UTF-16 units: a two-byte string's
 * own data, or the buffer filled with at most CHUNK units. Returns the
 * units; *n gets their count and *next the index after the last character. */
static const uint16_t *str_units(int kind, const void *data, Py_ssize_t pos, Py_ssize_t stop,
                                 uint16_t *buf, size_t *n, Py_ssize_t *next)
{
    /* No copy: the caller gets the string's own storage, in one piece up to stop, however long it
       is. The string must therefore outlive the use of the pointer. */
    if (kind == PyUnicode_2BYTE_KIND) {
        *n = (size_t)(stop - pos);
        *next = stop;
        return (const uint16_t *)data + pos;
    }
    size_t k = 0;
    Py_ssize_t i = pos;
    if (kind == PyUnicode_1BYTE_KIND) {
        const uint8_t *p = data;
        /* One unit per character here, so the piece ends after CHUNK characters or at stop,
           whichever comes first. */
        Py_ssize_t end = stop - pos > CHUNK ? pos + CHUNK : stop;
        for (; i < end; i++)
            buf[k++] = p[i];
    } else {
        const Py_UCS4 *p = data;
        /* Asks for two free units before each character, so a surrogate pair is not split between
           two pieces. The buffer may be left with one unit unused. */
        for (; i < stop && k + 2 <= CHUNK; i++) {
            Py_UCS4 c = p[i];
            if (c > 0xFFFF) {
                buf[k++] = (uint16_t)(0xD800 + ((c - 0x10000) >> 10));
                buf[k++] = (uint16_t)(0xDC00 + ((c - 0x10000) & 0x3FF));
            } else {
                buf[k++] = (uint16_t)c;
            }
        }
    }
    *n = k;
    *next = i;
    return buf;
}

/* The index of the character at unit `unit` of the units of [pos, ...). */
static Py_ssize_t char_at_unit(int kind, const void *data, Py_ssize_t pos, size_t unit)
{
    /* In one-byte and two-byte strings a unit is a character, so the index is a plain sum. */
    if (kind != PyUnicode_4BYTE_KIND)
        return pos + (Py_ssize_t)unit;
    const Py_UCS4 *p = data;
    size_t k = 0;
    /* Counts the units again from pos. For U+0041, U+1F600, U+0042 the widths are 1, 2 and 1, so
       unit 3 leads to index 2, the third character. */
    while (k < unit)
        k += p[pos++] > 0xFFFF ? 2 : 1;
    return pos;
}

typedef struct {
    /* Borrowed, as are encoding and errors; handler and exc are created during the call and
       released by whoever set up the structure. */
    ZeqStream *stream;
    PyObject *encoding;
    PyObject *errors;
    PyObject *handler;
    PyObject *exc;
    int final;         /* the text ends with this one */
    Py_ssize_t held;   /* without final: where the characters held back begin, or -1 */
} EncodeCall;

/* Declared ahead because the two functions call each other: encode_run reports errors to
   encode_error, which encodes a text replacement through encode_run. */
static int encode_run(EncodeCall *c, Bytes *b, PyObject *text);

/* Handles the error at character `at` of text: the handler's replacement
 * goes out; returns the position to go on from, or -1. */
static Py_ssize_t encode_error(EncodeCall *c, Bytes *b, PyObject *text, Py_ssize_t at,
                               const char *reason)
{
    Py_ssize_t size = PyUnicode_GET_LENGTH(text);
    /* One exception per call (one text), updated at each error. */
    if (!c->exc) {
        c->exc = PyObject_CallFunction(PyExc_UnicodeEncodeError, "OOnns", c->encoding, text,
                                       at, at + 1, reason);
        if (!c->exc)
            return -1;
    } else if (PyUnicodeEncodeError_SetStart(c->exc, at) < 0 ||
               PyUnicodeEncodeError_SetEnd(c->exc, at + 1) < 0 ||
               PyUnicodeEncodeError_SetReason(c->exc, reason) < 0) {
        return -1;
    }
    if (is_strict(c->errors)) {
        PyErr_SetObject(PyExc_UnicodeEncodeError, c->exc);
        return -1;
    }
    /* Unlike the decoder, the encoder passes the size on, so call_handler itself resolves negative
       positions and rejects those outside the text. */
    Py_ssize_t newpos;
    PyObject *rep = call_handler(&c->handler, c->errors, c->exc, 1, size, &newpos);
    if (!rep)
        return -1;
    int r;
    if (PyUnicode_Check(rep)) {
        /* Text to encode as it is: if it cannot be, the error stands. */
        PyObject *exc = c->exc;
        /* Held across the inner run, whose own exception may have to give way to this one. */
        Py_INCREF(exc);
        /* The inner call has no error handler, so it is strict and a bad replacement cannot lead
           to another handler call. Its final is 1, so a replacement that is not empty ends in the
           initial shift state. */
        EncodeCall inner = {c->stream, c->encoding, NULL, NULL, NULL, 1, -1};
        r = encode_run(&inner, b, rep);
        Py_XDECREF(inner.exc);
        /* The caller is to see the character of its own text that failed, not one of the
           replacement. Other exceptions, such as lack of memory, are left alone. */
        if (r < 0 && PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) {
            PyErr_SetObject(PyExc_UnicodeEncodeError, exc);
        }
        Py_DECREF(exc);
    } else {
        /* Bytes go out as they are, from the initial shift state. */
        r = bytes_finish_stream(b, c->stream);
        /* The replacement bytes are added only if the shift state could be ended; otherwise they
           might be read in the wrong state. */
        if (r == 0)
            r = bytes_add(b, PyBytes_AS_STRING(rep), PyBytes_GET_SIZE(rep));
    }
    Py_DECREF(rep);
    return r < 0 ? -1 : newpos;
}

/* Encodes text onto b. Before the end of a text (without final) the
 * library holds back a character that may begin a sequence of several code
 * points that the next piece completes: mid-text the next chunk starts with
 * it; at the end c->held says where it begins. With final the last chunk
 * goes with ZEQ_END, which also ends the shift state. */
static int encode_run(EncodeCall *c, Bytes *b, PyObject *text)
{
    Py_ssize_t size = PyUnicode_GET_LENGTH(text);
    int kind = PyUnicode_KIND(text);
    const void *data = PyUnicode_DATA(text);
    /* The decision rests on the characters of the whole text, so the pieces of one long string all
       run without the lock. */
    Gil gil = {NULL, size >= NOGIL_MIN};
    uint16_t buf[CHUNK];
    Py_ssize_t pos = 0;
    while (pos < size) {
        size_t n;
        Py_ssize_t next;
        /* Two-byte strings come back whole, with next equal to size; the other kinds come in
           pieces through buf. */
        const uint16_t *units = str_units(kind, data, pos, size, buf, &n, &next);
        size_t k = 0;
        ZeqStatus status = ZEQ_OK;
        /* Only the piece that reaches the end of a final text carries ZEQ_END, since the library
           would otherwise treat the end of an inner piece as the end of the text. */
        const uint32_t flags = c->final && next == size ? ZEQ_END : 0;
        gil_release(&gil);
        /* The second half goes on after the last unit was taken: with ZEQ_END the library may
           still have closing bytes to write when the output runs full, and needs another call with
           empty input. */
        while (k < n || (flags && status == ZEQ_OUTPUT_FULL)) {
            if (b->cap - b->len < 16) {
                gil_take(&gil);
                /* One byte for each unit left, besides the quarter that bytes_grow adds; if the
                   target needs more, the loop comes back here. */
                if (bytes_grow(b, (Py_ssize_t)(n - k)) < 0)
                    return -1;
                gil_release(&gil);
            }
            size_t used = 0, written = 0;
            status = lib.convert(c->stream, units + k, (n - k) * 2,
                                 PyBytes_AS_STRING(b->bytes) + b->len,
                                 (size_t)(b->cap - b->len), flags, &used, &written);
            b->len += (Py_ssize_t)written;
            /* used is in bytes and k in units of two bytes. */
            k += used / 2;
            if (status == ZEQ_OK || (status != ZEQ_OUTPUT_FULL))
                break;
            if (b->cap - b->len >= 16) {
                /* Full with room left: the next character needs more. */
                gil_take(&gil);
                /* Without this growth the next call would get the same room and report full again
                   without getting any further. */
                if (bytes_grow(b, 64) < 0)
                    return -1;
                gil_release(&gil);
            }
        }
        gil_take(&gil);
        if (status == ZEQ_OK) {
            pos = next;
            continue;
        }
        /* Held back (a lone high surrogate at the end stays an error). */
        if (status == ZEQ_INCOMPLETE_INPUT && !flags && k < n &&
            !(n - k == 1 && (units[k] & 0xFC00) == 0xD800)) {
            /* k counts units while pos counts characters, so the first character held back is
               looked up before going on. */
            pos = char_at_unit(kind, data, pos, k);
            /* In the middle of the text the next piece starts with the held character and so has
               its successors with it; only at the very end is it left to the caller. */
            if (next < size)
                continue;
            /* The caller cuts the text here and puts the rest in front of its next piece; no error
               is raised. */
            c->held = pos;
            return 0;
        }
        if (status != ZEQ_UNMAPPABLE && status != ZEQ_ILLEGAL_INPUT &&
            status != ZEQ_INCOMPLETE_INPUT) {
            raise_status(status, "zeqiconv: encoding failed");
            return -1;
        }
        ZeqError e;
        memset(&e, 0, sizeof e);
        e.size = sizeof e;
        lib.last_error(c->stream, &e);
        /* k is the first unit that was not consumed, which makes its character the failing one. */
        Py_ssize_t at = char_at_unit(kind, data, pos, k);
        /* Conversion goes on wherever the handler says. The units are fetched anew from that
           position, so nothing of the interrupted piece is reused. */
        pos = encode_error(c, b, text, at,
                           e.message[0] ? e.message : "character cannot be converted");
        if (pos < 0)
            return -1;
    }
    return 0;
}

/* Output room to start with: enough for the whole text in most cases (the
 * library's block kernels want a little room beyond the last byte of a long
 * text; a short one gets its exact size, which needs no shrinking). */
static Py_ssize_t encode_room(int kind, PyObject *text)
{
    Py_ssize_t n = PyUnicode_GET_LENGTH(text);
    /* A character of a four-byte string may take two units, so the estimate counts each of them
       twice. */
    if (PyUnicode_KIND(text) == PyUnicode_4BYTE_KIND)
        n *= 2;
    switch (kind) {
    /* For 300 characters this is 364 bytes, for 100 exactly 100. In the cases below, 100
       characters give 208, 308 and 408 bytes. Too low an estimate costs a reallocation, not
       correctness, since encode_run grows the object. */
    case ZEQ_KIND_SINGLE_BYTE: return n >= 256 ? n + 64 : n;
    case ZEQ_KIND_DOUBLE_BYTE: return 2 * n + 8;
    case ZEQ_KIND_STATEFUL: return 3 * n + 8;
    default: return 4 * n + 8;
    }
}

/* Shared by Codec and Encoder. held may be NULL when final is set, as nothing is held back then;
   otherwise it gets the index of the first character held back, or -1. */
static PyObject *encode_core(ZeqStream *stream, PyObject *encoding, PyObject *text,
                             PyObject *errors, int final, int kind, Py_ssize_t *held)
{
    Bytes b = {NULL, 0, encode_room(kind, text)};
    /* encode_run wants 16 free bytes before each library call; a text of 5 characters would begin
       with 5 and be reallocated at once. */
    if (b.cap < 16 && final)
        b.cap = 16;
    b.bytes = PyBytes_FromStringAndSize(NULL, b.cap);
    if (!b.bytes)
        return NULL;
    advise_huge(PyBytes_AS_STRING(b.bytes), (size_t)b.cap);
    EncodeCall c = {stream, encoding, errors, NULL, NULL, final, -1};
    int r = encode_run(&c, &b, text);
    if (held)
        *held = c.held;
    Py_XDECREF(c.handler);
    Py_XDECREF(c.exc);
    /* Needed although the last piece went with ZEQ_END: an empty text makes no such call, and
       neither does one whose last character failed and was dropped by the handler. */
    if (r == 0 && final)
        r = bytes_finish_stream(&b, stream);
    if (r < 0) {
        Py_DECREF(b.bytes);
        return NULL;
    }
    /* The bytes object must end at the last byte written; when it was filled exactly, the resize
       is saved. */
    if (b.len != b.cap && _PyBytes_Resize(&b.bytes, b.len) < 0)
        return NULL;
    return b.bytes;
}

/* ---- Codec: the stateless functions of one code set ---------------------- */

#define POOL 8

/* Holds idle streams for each direction, so that repeated calls need not open the tables again. A
   stream in use belongs to the call that took it and is in neither array. */
typedef struct {
    PyObject_HEAD
    PyObject *code_set;  /* str */
    PyObject *name;      /* the codec's name, for exceptions */
    int kind;
    /* Derived from kind; the incremental coders track a shift state only when it is set. */
    int stateful;
    ZeqStream *decoders[POOL];
    /* Counts the idle streams, which lie in the slots from 0 up to this number; the last one given
       back is the first one taken. */
    int n_decoders;
    ZeqStream *encoders[POOL];
    int n_encoders;
} Codec;

static PyTypeObject CodecType;

/* With both actions on stop the library reports bad characters instead of substituting them, which
   is what lets decode_core and encode_core hand each one to Python's error handlers. */
static ZeqOptions codec_options(void)
{
    ZeqOptions o;
    memset(&o, 0, sizeof o);
    o.size = sizeof o;
    o.flags = ZEQ_TABLES_REQUIRED;
    o.unmappable = ZEQ_ACTION_STOP;
    o.invalid = ZEQ_ACTION_STOP;
    return o;
}

static ZeqStream *codec_open(Codec *c, int encoder)
{
    ZeqOptions o = codec_options();
    /* The UTF-8 form is cached inside the string object, so it stays valid while the codec holds
       code_set. */
    const char *cs = PyUnicode_AsUTF8(c->code_set);
    if (!cs)
        return NULL;
    /* The Python side of a stream is UCS-2 in both directions, which fits the 16-bit units that
       the decoding and encoding loops pass. */
    return encoder ? open_stream("UCS-2", cs, &o) : open_stream(cs, "UCS-2", &o);
}

/* Takes the stream out of the pool. An error handler, or another thread while the GIL is released,
   may call the same Codec in the middle of a conversion, and then gets a stream of its own. */
static ZeqStream *codec_take(Codec *c, int encoder)
{
    if (encoder ? c->n_encoders : c->n_decoders)
        return encoder ? c->encoders[--c->n_encoders] : c->decoders[--c->n_decoders];
    return codec_open(c, encoder);
}

static void codec_give(Codec *c, int encoder, ZeqStream *s)
{
    /* Reset on return, not on taking, so a call that ended in an error leaves no shift state or
       half character for the next user of the stream. */
    lib.reset(s);
    int *n = encoder ? &c->n_encoders : &c->n_decoders;
    ZeqStream **pool = encoder ? c->encoders : c->decoders;
    if (*n < POOL)
        pool[(*n)++] = s;
    else
        lib.close(s);
}

static int codec_init(Codec *self, PyObject *args, PyObject *kw)
{
    static char *names[] = {"code_set", "name", NULL};
    PyObject *code_set, *name;
    if (!PyArg_ParseTupleAndKeywords(args, kw, "UU:Codec", names, &code_set, &name))
        return -1;
    /* The parsed arguments are borrowed references, so each gets its own before it is stored. */
    Py_INCREF(code_set);
    Py_XSETREF(self->code_set, code_set);
    Py_INCREF(name);
    Py_XSETREF(self->name, name);
    /* Opened here: an unusable table fails the lookup, not a later call. */
    ZeqStream *s = codec_open(self, 0);
    if (!s)
        return -1;
    /* Read from the first table of the decoding stream, which is the code set's own. Encoding uses
       the same value to estimate its output. */
    self->kind = stream_kind(s, 0);
    self->stateful = self->kind == ZEQ_KIND_STATEFUL;
    codec_give(self, 0, s);
    return 0;
}

/* Closes the idle streams. None can be in use at this point, since a running method holds a
   reference to its Codec. */
static void codec_dealloc(Codec *self)
{
    for (int i = 0; i < self->n_decoders; i++)
        lib.close(self->decoders[i]);
    for (int i = 0; i < self->n_encoders; i++)
        lib.close(self->encoders[i]);
    Py_XDECREF(self->code_set);
    Py_XDECREF(self->name);
    Py_TYPE(self)->tp_free((PyObject *)self);
}

/* The argument is optional, so NULL and None pass. fn only names the caller in the message. */
static int check_errors_arg(PyObject *errors, const char *fn)
{
    if (errors && errors != Py_None && !PyUnicode_Check(errors)) {
        PyErr_Format(PyExc_TypeError, "%s() argument 2 must be str or None, not %.50s", fn,
                     Py_TYPE(errors)->tp_name);
        return -1;
    }
    return 0;
}

static PyObject *codec_decode(Codec *self, PyObject *const *args, Py_ssize_t nargs)
{
    if (nargs < 1 || nargs > 2) {
        PyErr_Format(PyExc_TypeError, "decode() takes 1 or 2 arguments (%zd given)", nargs);
        return NULL;
    }
    PyObject *errors = nargs > 1 ? args[1] : NULL;
    if (check_errors_arg(errors, "decode") < 0)
        return NULL;
    Py_buffer view;
    if (PyObject_GetBuffer(args[0], &view, PyBUF_SIMPLE) < 0) {
        /* The general message about a missing buffer interface is replaced by the wording of
           Python's own codecs; other exceptions from the object pass through. */
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Format(PyExc_TypeError, "a bytes-like object is required, not '%.100s'",
                         Py_TYPE(args[0])->tp_name);
        }
        return NULL;
    }
    PyObject *text = NULL;
    /* The buffer view stays held during the conversion, so a bytearray, for one, cannot be resized
       while the GIL is released. */
    ZeqStream *s = codec_take(self, 0);
    if (s) {
        Py_ssize_t consumed = 0;
        /* The fixed 1 makes an incomplete character at the end an error, so consumed is of no
           interest here. Text from a single-byte code set starts as a one-byte string, from any
           other as a wide one. */
        text = decode_core(s, self->name, args[0], view.buf, view.len, errors, 1,
                           self->kind != ZEQ_KIND_SINGLE_BYTE, &consumed);
        codec_give(self, 0, s);
    }
    PyBuffer_Release(&view);
    if (!text)
        return NULL;
    PyObject *r = PyTuple_New(2);
    if (!r) {
        Py_DECREF(text);
        return NULL;
    }
    PyTuple_SET_ITEM(r, 0, text);
    PyTuple_SET_ITEM(r, 1, PyLong_FromSsize_t(view.len));
    return r;
}

static PyObject *codec_encode(Codec *self, PyObject *const *args, Py_ssize_t nargs)
{
    if (nargs < 1 || nargs > 2) {
        PyErr_Format(PyExc_TypeError, "encode() takes 1 or 2 arguments (%zd given)", nargs);
        return NULL;
    }
    PyObject *errors = nargs > 1 ? args[1] : NULL;
    if (check_errors_arg(errors, "encode") < 0)
        return NULL;
    if (!PyUnicode_Check(args[0])) {
        PyErr_Format(PyExc_TypeError, "encode() argument 1 must be str, not %.50s",
                     Py_TYPE(args[0])->tp_name);
        return NULL;
    }
    ZeqStream *s = codec_take(self, 1);
    if (!s)
        return NULL;
    /* Final, so no characters can be held back and no place to report them is passed. */
    PyObject *data = encode_core(s, self->name, args[0], errors, 1, self->kind, NULL);
    codec_give(self, 1, s);
    if (!data)
        return NULL;
    /* N hands over the reference to data. The count is in characters, as Python's codec interface
       expects of an encoder. */
    return Py_BuildValue("(Nn)", data, PyUnicode_GET_LENGTH(args[0]));
}

static PyMethodDef codec_methods[] = {
    {"decode", (PyCFunction)(void (*)(void))codec_decode, METH_FASTCALL,
     "decode(data, errors='strict', /)\n--\n\nDecodes a bytes-like object whole: (str, "
     "bytes consumed)."},
    {"encode", (PyCFunction)(void (*)(void))codec_encode, METH_FASTCALL,
     "encode(text, errors='strict', /)\n--\n\nEncodes a str whole (a stateful target ends "
     "in its initial shift state): (bytes, characters consumed)."},
    {NULL, NULL, 0, NULL}};

static PyMemberDef codec_members[] = {
    {"code_set", T_OBJECT, offsetof(Codec, code_set), READONLY, "The code set's name."},
    {"name", T_OBJECT, offsetof(Codec, name), READONLY, "The codec's name."},
    {"kind", T_INT, offsetof(Codec, kind), READONLY,
     "The table's kind (1 single-byte, 2 double-byte, 3 multi-byte, 4 stateful; 0 none)."},
    {"stateful", T_INT, offsetof(Codec, stateful), READONLY,
     "Whether the code set shifts between single- and double-byte states."},
    {NULL, 0, 0, 0, NULL}};

static PyTypeObject CodecType = {
    PyVarObject_HEAD_INIT(NULL, 0).tp_name = "zeqiconv._zeqiconv.Codec",
    .tp_basicsize = sizeof(Codec),
    .tp_dealloc = (destructor)codec_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "Codec(code_set, name)\n--\n\nThe stateless codec functions of one code set.",
    .tp_methods = codec_methods,
    .tp_members = codec_members,
    .tp_init = (initproc)codec_init,
    .tp_new = PyType_GenericNew,
};

/* ---- incremental decoder ------------------------------------------------- */

/* The coders' `errors`: a str, never deleted (as Python's own coders). */
static int set_errors(PyObject **slot, PyObject *value)
{
    /* A setter is called with NULL when the attribute is deleted. */
    if (!value) {
        PyErr_SetString(PyExc_AttributeError, "cannot delete the errors attribute");
        return -1;
    }
    if (!PyUnicode_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "errors must be a string");
        return -1;
    }
    Py_INCREF(value);
    Py_XSETREF(*slot, value);
    return 0;
}

typedef struct {
    PyObject_HEAD
    Codec *codec;
    ZeqStream *stream;
    PyObject *errors;
    /* Bytes of a character that was cut at the end of the last piece; empty, not NULL, when
       nothing waits. */
    PyObject *pending; /* bytes */
    /* A copy of the stream's shift state, kept for getstate; decoder_decode derives it from the
       consumed bytes. */
    int shifted;
} Decoder;

/* May run again on the same object: the old stream is closed, and waiting bytes and shift state
   start over. */
static int decoder_init(Decoder *self, PyObject *args, PyObject *kw)
{
    static char *names[] = {"codec", "errors", NULL};
    PyObject *codec, *errors = NULL;
    if (!PyArg_ParseTupleAndKeywords(args, kw, "O!|O:Decoder", names, &CodecType, &codec,
                                     &errors))
        return -1;
    if (errors ? set_errors(&self->errors, errors) < 0
               : !(self->errors = PyUnicode_FromString("strict")))
        return -1;
    Py_INCREF(codec);
    Py_XSETREF(self->codec, (Codec *)codec);
    if (self->stream)
        lib.close(self->stream);
    self->stream = codec_open(self->codec, 0);
    Py_XSETREF(self->pending, PyBytes_FromStringAndSize(NULL, 0));
    self->shifted = 0;
    return self->stream && self->pending ? 0 : -1;
}

static void decoder_dealloc(Decoder *self)
{
    /* Taken from the collector first, so that it cannot visit the object while its fields are
       being released. */
    PyObject_GC_UnTrack(self);
    if (self->stream)
        lib.close(self->stream);
    Py_CLEAR(self->codec);
    Py_CLEAR(self->errors);
    Py_CLEAR(self->pending);
    Py_TYPE(self)->tp_free((PyObject *)self);
}

static int decoder_traverse(Decoder *self, visitproc visit, void *arg)
{
    Py_VISIT(self->codec);
    Py_VISIT(self->errors);
    return 0;
}

static int decoder_clear(Decoder *self)
{
    /* The codec stays, because the methods go through it; errors may become NULL, since is_strict
       and the getter both accept that. */
    Py_CLEAR(self->errors);
    return 0;
}

/* Type.__new__ without __init__, or a failed __init__, leaves an object whose stream is NULL; the
   methods ask here before they use it. */
static int ready(void *stream)
{
    if (stream)
        return 1;
    PyErr_SetString(PyExc_ValueError, "zeqiconv: the coder is not initialized");
    return 0;
}

/* The shift state after `consumed`: shift-out and shift-in stand only for
 * themselves in stateful EBCDIC (double-byte codes lie in 0x40-0xFE), so the
 * last of them tells it. */
static int track_shift(int shifted, const uint8_t *p, Py_ssize_t n)
{
    /* Searches from the end, since the last shift byte decides: 0E 42 81 gives 1, 0E 42 81 0F C1
       gives 0, and a piece without either keeps the old state. */
    for (Py_ssize_t i = n; i-- > 0;) {
        if (p[i] == 0x0E)
            return 1;
        if (p[i] == 0x0F)
            return 0;
    }
    return shifted;
}

static void decoder_reset_state(Decoder *self)
{
    lib.reset(self->stream);
    self->shifted = 0;
}

static PyObject *decoder_decode(Decoder *self, PyObject *args, PyObject *kw)
{
    static char *names[] = {"input", "final", NULL};
    Py_buffer view;
    int final = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kw, "y*|p:decode", names, &view, &final))
        return NULL;
    if (!ready(self->stream)) {
        PyBuffer_Release(&view);
        return NULL;
    }
    PyObject *obj;
    /* With nothing waiting, a bytes argument is used as it is and other buffers are copied into
       one. Either way decode_core gets a bytes object, which the exception can refer to. */
    if (PyBytes_GET_SIZE(self->pending) == 0) {
        obj = PyTuple_GET_ITEM(args, 0);
        if (!PyBytes_Check(obj))
            obj = PyBytes_FromStringAndSize(view.buf, view.len);
        else
            Py_INCREF(obj);
    } else {
        /* The waiting bytes go in front of the new piece. Positions in exceptions then count from
           the start of the joined data, not of the argument. */
        Py_ssize_t np = PyBytes_GET_SIZE(self->pending);
        obj = PyBytes_FromStringAndSize(NULL, np + view.len);
        if (obj) {
            memcpy(PyBytes_AS_STRING(obj), PyBytes_AS_STRING(self->pending), (size_t)np);
            memcpy(PyBytes_AS_STRING(obj) + np, view.buf, (size_t)view.len);
        }
    }
    /* Everything needed from the argument has been copied or is held by a reference in obj. */
    PyBuffer_Release(&view);
    if (!obj)
        return NULL;
    const uint8_t *data = (const uint8_t *)PyBytes_AS_STRING(obj);
    Py_ssize_t size = PyBytes_GET_SIZE(obj), used = 0;
    PyObject *text = decode_core(self->stream, self->codec->name, obj, data, size,
                                 self->errors, final, self->codec->kind != ZEQ_KIND_SINGLE_BYTE,
                                 &used);
    /* pending has not been touched yet, so the bytes that waited before a failed call still wait
       after it. */
    if (!text) {
        Py_DECREF(obj);
        return NULL;
    }
    /* (A handler that gave the exception another object to decode leaves a
     * position in that one: what waits is then counted in this piece.) */
    if (used > size)
        used = size;
    /* Only the consumed part counts; the bytes left over are scanned when they come round again
       with the next piece. */
    if (self->codec->stateful)
        self->shifted = track_shift(self->shifted, data, used);
    /* If a piece of 5 bytes ends in half a double-byte character, used is 4 and the last byte
       waits. With final nothing is kept. */
    PyObject *rest = final || used >= size ? PyBytes_FromStringAndSize(NULL, 0)
                                           : PyBytes_FromStringAndSize((const char *)data + used,
                                                                       size - used);
    Py_DECREF(obj);
    if (!rest) {
        Py_DECREF(text);
        return NULL;
    }
    Py_XSETREF(self->pending, rest);
    /* After the end of a text the decoder is ready for a new one without a call to reset. */
    if (final)
        decoder_reset_state(self);
    return text;
}

static PyObject *decoder_reset(Decoder *self, PyObject *unused)
{
    (void)unused;
    if (!ready(self->stream))
        return NULL;
    decoder_reset_state(self);
    Py_XSETREF(self->pending, PyBytes_FromStringAndSize(NULL, 0));
    if (!self->pending)
        return NULL;
    Py_RETURN_NONE;
}

static PyObject *decoder_getstate(Decoder *self, PyObject *unused)
{
    (void)unused;
    if (!ready(self->stream))
        return NULL;
    /* O adds a reference to the bytes, which are immutable, so later decoding does not alter a
       saved state. */
    return Py_BuildValue("(Oi)", self->pending, self->shifted);
}

static PyObject *decoder_setstate(Decoder *self, PyObject *state)
{
    PyObject *pending;
    int shifted;
    if (!ready(self->stream))
        return NULL;
    if (!PyTuple_Check(state) || !PyArg_ParseTuple(state, "Si:setstate", &pending, &shifted)) {
        /* A wrong type of state gets one common message; other errors, such as an integer out of
           range, keep their own. */
        if (!PyErr_Occurred() || PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Clear();
            PyErr_SetString(PyExc_TypeError, "setstate() takes a (bytes, int) tuple");
        }
        return NULL;
    }
    /* Done after the argument was checked, so a bad state leaves the decoder as it was. */
    decoder_reset_state(self);
    /* The library's stream is brought into the double-byte state by a shift-out byte of its own,
       as if the text had contained it. Code sets without shifting ignore the flag. */
    if (shifted && self->codec->stateful) {
        size_t used = 0, written = 0;
        uint16_t out[4];
        lib.convert(self->stream, "\x0e", 1, out, sizeof out, 0, &used, &written);
        self->shifted = 1;
    }
    Py_INCREF(pending);
    Py_XSETREF(self->pending, pending);
    Py_RETURN_NONE;
}

static PyMethodDef decoder_methods[] = {
    {"decode", (PyCFunction)(void (*)(void))decoder_decode, METH_VARARGS | METH_KEYWORDS,
     "decode(input, final=False)\n--\n\nDecodes a piece; bytes of a character cut at its "
     "end wait for the next piece (with final, they are an error)."},
    {"reset", (PyCFunction)decoder_reset, METH_NOARGS,
     "reset()\n--\n\nBack to the initial state; waiting bytes are dropped."},
    {"getstate", (PyCFunction)decoder_getstate, METH_NOARGS,
     "getstate()\n--\n\n(waiting bytes, 1 in the double-byte state else 0)."},
    {"setstate", (PyCFunction)decoder_setstate, METH_O,
     "setstate(state)\n--\n\nRestores what getstate returned."},
    {NULL, NULL, 0, NULL}};

static PyObject *decoder_get_errors(Decoder *self, void *closure)
{
    (void)closure;
    return Py_NewRef(self->errors ? self->errors : Py_None);
}

static int decoder_set_errors(Decoder *self, PyObject *value, void *closure)
{
    (void)closure;
    return set_errors(&self->errors, value);
}

static PyGetSetDef decoder_getset[] = {
    {"errors", (getter)decoder_get_errors, (setter)decoder_set_errors, "The error handler's name.",
     NULL},
    {NULL, NULL, NULL, NULL, NULL}};

static PyTypeObject DecoderType = {
    PyVarObject_HEAD_INIT(NULL, 0).tp_name = "zeqiconv._zeqiconv.Decoder",
    .tp_basicsize = sizeof(Decoder),
    .tp_dealloc = (destructor)decoder_dealloc,
    .tp_traverse = (traverseproc)decoder_traverse,
    .tp_clear = (inquiry)decoder_clear,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
    .tp_doc = "Decoder(codec, errors='strict')\n--\n\nThe incremental decoder of a Codec.",
    .tp_methods = decoder_methods,
    .tp_getset = decoder_getset,
    .tp_init = (initproc)decoder_init,
    .tp_new = PyType_GenericNew,
};

/* ---- incremental encoder ------------------------------------------------- */

typedef struct {
    PyObject_HEAD
    Codec *codec;
    ZeqStream *stream;
    PyObject *errors;
    /* Whether the output so far ends in the double-byte state; taken from the bytes produced, not
       from the input. */
    int shifted;
    PyObject *pending;  /* str held back at the end of the last piece, or NULL */
} Encoder;

/* As for the decoder it may run again: the old stream is closed, and text held back from before is
   dropped. */
static int encoder_init(Encoder *self, PyObject *args, PyObject *kw)
{
    static char *names[] = {"codec", "errors", NULL};
    PyObject *codec, *errors = NULL;
    if (!PyArg_ParseTupleAndKeywords(args, kw, "O!|O:Encoder", names, &CodecType, &codec,
                                     &errors))
        return -1;
    if (errors ? set_errors(&self->errors, errors) < 0
               : !(self->errors = PyUnicode_FromString("strict")))
        return -1;
    Py_INCREF(codec);
    Py_XSETREF(self->codec, (Codec *)codec);
    if (self->stream)
        lib.close(self->stream);
    self->stream = codec_open(self->codec, 1);
    self->shifted = 0;
    Py_CLEAR(self->pending);
    return self->stream ? 0 : -1;
}

static void encoder_dealloc(Encoder *self)
{
    PyObject_GC_UnTrack(self);
    if (self->stream)
        lib.close(self->stream);
    Py_CLEAR(self->codec);
    Py_CLEAR(self->errors);
    Py_CLEAR(self->pending);
    Py_TYPE(self)->tp_free((PyObject *)self);
}

/* pending is left out of the visit: it is a string made by this module and refers to no other
   object. */
static int encoder_traverse(Encoder *self, visitproc visit, void *arg)
{
    Py_VISIT(self->codec);
    Py_VISIT(self->errors);
    return 0;
}

static int encoder_clear(Encoder *self)
{
    Py_CLEAR(self->errors);
    Py_CLEAR(self->pending);
    return 0;
}

static PyObject *encoder_encode(Encoder *self, PyObject *args, PyObject *kw)
{
    static char *names[] = {"input", "final", NULL};
    PyObject *text;
    int final = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kw, "U|p:encode", names, &text, &final))
        return NULL;
    if (!ready(self->stream))
        return NULL;
    PyObject *whole = NULL;
    /* The characters held back go in front of the new piece, so the library sees the possible
       sequence in one run. Positions in encoding errors count in the joined text. */
    if (self->pending) {
        whole = PyUnicode_Concat(self->pending, text);
        if (!whole)
            return NULL;
        text = whole;
    }
    Py_ssize_t held = -1;
    PyObject *data = encode_core(self->stream, self->codec->name, text, self->errors, final,
                                 self->codec->kind, &held);
    /* Cleared whether or not encoding succeeded; after an error the characters held back are gone
       with the piece. */
    Py_CLEAR(self->pending);
    if (data && held >= 0) {
        /* For a text of 5 characters with held at 4, the last character waits. If it cannot be
           stored, the output is given up as well, so the call fails as a whole. */
        self->pending = PyUnicode_Substring(text, held, PyUnicode_GET_LENGTH(text));
        if (!self->pending)
            Py_CLEAR(data);
    }
    Py_XDECREF(whole);
    if (!data)
        return NULL;
    /* A final piece ends in the initial state. Otherwise the last shift byte in the output
       decides, or the old state if the piece wrote none. */
    if (self->codec->stateful)
        self->shifted = final ? 0
                              : track_shift(self->shifted, (const uint8_t *)PyBytes_AS_STRING(data),
                                            PyBytes_GET_SIZE(data));
    return data;
}

static PyObject *encoder_reset(Encoder *self, PyObject *unused)
{
    (void)unused;
    if (!ready(self->stream))
        return NULL;
    lib.reset(self->stream);
    self->shifted = 0;
    Py_CLEAR(self->pending);
    Py_RETURN_NONE;
}

static PyObject *encoder_getstate(Encoder *self, PyObject *unused)
{
    (void)unused;
    if (!ready(self->stream))
        return NULL;
    /* Bit 0 the double-byte state; bits 1-2 how many UTF-16 units are held
     * back (at most 3), from bit 3 on the units, 16 bits each. */
    unsigned long long v = (unsigned long long)self->shifted;
    /* In the double-byte state with U+304B held back, the value is 1, plus 1 << 1, plus 0x304B <<
       3, which makes 0x1825B. */
    if (self->pending) {
        unsigned long long n = 0, units = 0;
        for (Py_ssize_t i = 0; i < PyUnicode_GET_LENGTH(self->pending) && n < 3; i++) {
            Py_UCS4 c = PyUnicode_READ_CHAR(self->pending, i);
            if (c > 0xFFFF) {
                /* The high surrogate takes one place and raises n; the low one follows through the
                   common line below. Of three units the topmost bit is number 50, so the value
                   fits. */
                units |= (unsigned long long)(0xD800 + ((c - 0x10000) >> 10)) << (16 * n++);
                c = 0xDC00 + ((c - 0x10000) & 0x3FF);
            }
            units |= (unsigned long long)c << (16 * n++);
        }
        v |= n << 1 | units << 3;
    }
    return PyLong_FromUnsignedLongLong(v);
}

/* The double-byte state is entered by encoding the double-byte space (0x4040,
 * U+3000 in every stateful EBCDIC code set) and dropping its bytes. */
static PyObject *encoder_setstate(Encoder *self, PyObject *state)
{
    if (!ready(self->stream))
        return NULL;
    /* Raises for anything that is not an integer in range, before the encoder's state is touched. */
    long shifted = PyLong_AsLong(state);
    if (shifted == -1 && PyErr_Occurred())
        return NULL;
    lib.reset(self->stream);
    self->shifted = 0;
    Py_CLEAR(self->pending);
    /* Held units (getstate): the double-byte state is bit 0 then. */
    unsigned long long v = (unsigned long long)shifted;
    /* A state of 0 or 1 has no units and gives 0 here, and so does a negative number. */
    unsigned held = shifted > 0 ? (unsigned)(v >> 1) & 3 : 0;
    if (held) {
        uint8_t units[6];
        for (unsigned i = 0; i < held; i++) {
            /* Takes each unit apart with its low byte first: from 0x1825B come 0x4B and 0x30,
               which the little-endian decoder below reads as U+304B. */
            units[2 * i] = (uint8_t)(v >> (3 + 16 * i));
            units[2 * i + 1] = (uint8_t)(v >> (11 + 16 * i));
        }
        int order = -1;
        /* Joins a surrogate pair back into one character and lets a single surrogate through,
           matching how getstate split the text. */
        self->pending = PyUnicode_DecodeUTF16((const char *)units, 2 * held, "surrogatepass", &order);
        if (!self->pending)
            return NULL;
        /* With units present the number as a whole is nonzero even in the single-byte state, so
           the flag is cut down to its own bit. */
        shifted = (long)(v & 1);
    }
    if (shifted && self->codec->stateful) {
        static const uint16_t space = 0x3000;
        uint8_t out[8];
        size_t used = 0, written = 0;
        ZeqStatus s = lib.convert(self->stream, &space, 2, out, sizeof out, 0, &used, &written);
        /* The expected output is 0E 40 40: the shift-out and the space. Anything else means that
           the stream is not in the state asked for, so it is reset and the call fails. */
        if (s != ZEQ_OK || written != 3 || out[0] != 0x0E) {
            lib.reset(self->stream);
            PyErr_SetString(PyExc_ValueError,
                            "zeqiconv: cannot restore the double-byte state of this code set");
            return NULL;
        }
        /* Set only after the check, so the flag and the stream agree. The bytes in out are
           dropped; the shift-out was already written when the state was saved. */
        self->shifted = 1;
    }
    Py_RETURN_NONE;
}

static PyMethodDef encoder_methods[] = {
    {"encode", (PyCFunction)(void (*)(void))encoder_encode, METH_VARARGS | METH_KEYWORDS,
     "encode(input, final=False)\n--\n\nEncodes a piece; the shift state carries over to the "
     "next piece, and final ends the text in the initial state."},
    {"reset", (PyCFunction)encoder_reset, METH_NOARGS,
     "reset()\n--\n\nBack to the initial state without writing anything."},
    {"getstate", (PyCFunction)encoder_getstate, METH_NOARGS,
     "getstate()\n--\n\n1 in the double-byte state, else 0."},
    {"setstate", (PyCFunction)encoder_setstate, METH_O,
     "setstate(state)\n--\n\nRestores what getstate returned."},
    {NULL, NULL, 0, NULL}};

static PyObject *encoder_get_errors(Encoder *self, void *closure)
{
    (void)closure;
    return Py_NewRef(self->errors ? self->errors : Py_None);
}

static int encoder_set_errors(Encoder *self, PyObject *value, void *closure)
{
    (void)closure;
    return set_errors(&self->errors, value);
}

static PyGetSetDef encoder_getset[] = {
    {"errors", (getter)encoder_get_errors, (setter)encoder_set_errors, "The error handler's name.",
     NULL},
    {NULL, NULL, NULL, NULL, NULL}};

static PyTypeObject EncoderType = {
    PyVarObject_HEAD_INIT(NULL, 0).tp_name = "zeqiconv._zeqiconv.Encoder",
    .tp_basicsize = sizeof(Encoder),
    .tp_dealloc = (destructor)encoder_dealloc,
    .tp_traverse = (traverseproc)encoder_traverse,
    .tp_clear = (inquiry)encoder_clear,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
    .tp_doc = "Encoder(codec, errors='strict')\n--\n\nThe incremental encoder of a Codec.",
    .tp_methods = encoder_methods,
    .tp_getset = encoder_getset,
    .tp_init = (initproc)encoder_init,
    .tp_new = PyType_GenericNew,
};

/* ---- RawStream: bytes to bytes between any two code sets ----------------- */

typedef struct {
    PyObject_HEAD
    ZeqStream *stream;
} RawStream;

/* Passes the caller's options to the library unchanged, so unlike in Codec the caller decides
   about unmappable and invalid input. Running it again replaces the stream. */
static int rawstream_init(RawStream *self, PyObject *args, PyObject *kw)
{
    static char *names[] = {"source", "target", "flags", "unmappable", "invalid",
                            "substitution", "newline", NULL};
    const char *from, *to;
    unsigned int flags = 0;
    int unmappable = 0, invalid = 0, newline = 0;
    Py_buffer sub = {0};
    if (!PyArg_ParseTupleAndKeywords(args, kw, "ss|Iiiz*i:RawStream", names, &from, &to,
                                     &flags, &unmappable, &invalid, &sub, &newline))
        return -1;
    ZeqOptions o;
    memset(&o, 0, sizeof o);
    o.size = sizeof o;
    o.flags = flags;
    o.unmappable = unmappable;
    o.invalid = invalid;
    o.newline = newline;
    /* Null when the argument was left out or None; the option then stays zeroed. */
    if (sub.buf) {
        o.substitution = sub.buf;
        o.substitution_length = (uint32_t)sub.len;
    }
    if (self->stream) {
        lib.close(self->stream);
        self->stream = NULL;
    }
    self->stream = open_stream(from, to, &o);
    /* The view is held until the stream has been opened, as the options point into it. */
    if (sub.buf)
        PyBuffer_Release(&sub);
    return self->stream ? 0 : -1;
}

static void rawstream_dealloc(RawStream *self)
{
    if (self->stream)
        lib.close(self->stream);
    Py_TYPE(self)->tp_free((PyObject *)self);
}

/* The stream is NULL after close and after a failed __init__; the methods that use it stop here
   with a ValueError. */
static int open_or_raise(RawStream *self)
{
    if (self->stream)
        return 1;
    PyErr_SetString(PyExc_ValueError, "zeqiconv: the stream is closed");
    return 0;
}

/* convert(data, final=False) -> (status, consumed, output): as much as
 * converts before the end or the first error. */
static PyObject *rawstream_convert(RawStream *self, PyObject *args, PyObject *kw)
{
    static char *names[] = {"data", "final", NULL};
    Py_buffer view;
    int final = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kw, "y*|p:convert", names, &view, &final))
        return NULL;
    if (!open_or_raise(self)) {
        PyBuffer_Release(&view);
        return NULL;
    }
    /* A first guess at the output size, 264 bytes for 100 of input; the loop below grows it when
       the library needs more. */
    Bytes b = {NULL, 0, view.len * 2 + 64};
    b.bytes = PyBytes_FromStringAndSize(NULL, b.cap);
    if (!b.bytes) {
        PyBuffer_Release(&view);
        return NULL;
    }
    size_t pos = 0;
    ZeqStatus status;
    Gil gil = {NULL, view.len >= NOGIL_MIN};
    for (;;) {
        size_t used = 0, written = 0;
        gil_release(&gil);
        status = lib.convert(self->stream, (const char *)view.buf + pos, (size_t)view.len - pos,
                             PyBytes_AS_STRING(b.bytes) + b.len, (size_t)(b.cap - b.len),
                             final ? ZEQ_END : 0, &used, &written);
        /* Taken back on each round, because both ways on from here, growing the object and
           building the result, need the GIL. */
        gil_take(&gil);
        pos += used;
        b.len += (Py_ssize_t)written;
        /* Errors in the input do not raise: the status goes back to the caller with the bytes
           consumed so far, and last_error tells the rest. */
        if (status != ZEQ_OUTPUT_FULL)
            break;
        if (bytes_grow(&b, 64) < 0) {
            PyBuffer_Release(&view);
            return NULL;
        }
    }
    PyBuffer_Release(&view);
    if (_PyBytes_Resize(&b.bytes, b.len) < 0)
        return NULL;
    /* N hands over the output bytes, so they are not released here. */
    return Py_BuildValue("(inN)", (int)status, (Py_ssize_t)pos, b.bytes);
}

static PyObject *rawstream_finish(RawStream *self, PyObject *unused)
{
    (void)unused;
    if (!open_or_raise(self))
        return NULL;
    Bytes b = {PyBytes_FromStringAndSize(NULL, 16), 0, 16};
    if (!b.bytes)
        return NULL;
    if (bytes_finish_stream(&b, self->stream) < 0) {
        Py_DECREF(b.bytes);
        return NULL;
    }
    if (_PyBytes_Resize(&b.bytes, b.len) < 0)
        return NULL;
    return b.bytes;
}

static PyObject *rawstream_reset(RawStream *self, PyObject *unused)
{
    (void)unused;
    if (!open_or_raise(self))
        return NULL;
    lib.reset(self->stream);
    Py_RETURN_NONE;
}

/* May be called more than once. The pointer is cleared so that neither a second call nor the
   deallocation closes the stream again. */
static PyObject *rawstream_close(RawStream *self, PyObject *unused)
{
    (void)unused;
    if (self->stream) {
        lib.close(self->stream);
        self->stream = NULL;
    }
    Py_RETURN_NONE;
}

/* last_error() -> (status, offset, bytes, code point or None, message) */
static PyObject *rawstream_last_error(RawStream *self, PyObject *unused)
{
    (void)unused;
    if (!open_or_raise(self))
        return NULL;
    ZeqError e;
    memset(&e, 0, sizeof e);
    e.size = sizeof e;
    lib.last_error(self->stream, &e);
    /* The reported length may exceed the bytes the structure can hold, so the copy is limited to
       the array. */
    uint32_t n = e.length < sizeof e.bytes ? e.length : (uint32_t)sizeof e.bytes;
    /* 0xFFFFFFFF stands for no code point and becomes None. Either way cp is a new reference,
       which N hands over below. */
    PyObject *cp = e.code_point == 0xFFFFFFFFu ? Py_NewRef(Py_None)
                                               : PyLong_FromUnsignedLong(e.code_point);
    return Py_BuildValue("(iKy#Ns)", (int)e.status, (unsigned long long)e.offset,
                         (const char *)e.bytes, (Py_ssize_t)n, cp, e.message);
}

static PyObject *rawstream_describe(RawStream *self, PyObject *unused)
{
    (void)unused;
    if (!open_or_raise(self))
        return NULL;
    ZeqDescription d;
    memset(&d, 0, sizeof d);
    d.size = sizeof d;
    ZeqStatus s = lib.describe(self->stream, &d);
    if (s != ZEQ_OK) {
        raise_status(s, "zeqiconv: cannot describe the stream");
        return NULL;
    }
    return description_dict(&d);
}

static PyMethodDef rawstream_methods[] = {
    {"convert", (PyCFunction)(void (*)(void))rawstream_convert, METH_VARARGS | METH_KEYWORDS,
     "convert(data, final=False)\n--\n\n(status, bytes consumed, output)."},
    {"finish", (PyCFunction)rawstream_finish, METH_NOARGS, "finish()\n--\n\nEnds the text."},
    {"reset", (PyCFunction)rawstream_reset, METH_NOARGS, "reset()\n--\n\nInitial state."},
    {"close", (PyCFunction)rawstream_close, METH_NOARGS, "close()\n--\n\nCloses the stream."},
    {"last_error", (PyCFunction)rawstream_last_error, METH_NOARGS,
     "last_error()\n--\n\n(status, offset, bytes, code point or None, message)."},
    {"describe", (PyCFunction)rawstream_describe, METH_NOARGS,
     "describe()\n--\n\nThe stream's route and tables, as a dict."},
    {NULL, NULL, 0, NULL}};

static PyTypeObject RawStreamType = {
    PyVarObject_HEAD_INIT(NULL, 0).tp_name = "zeqiconv._zeqiconv.RawStream",
    .tp_basicsize = sizeof(RawStream),
    .tp_dealloc = (destructor)rawstream_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "RawStream(source, target, flags=0, unmappable=0, invalid=0, substitution=None, "
              "newline=0)\n--\n\nOne ZeqStream of the library.",
    .tp_methods = rawstream_methods,
    .tp_init = (initproc)rawstream_init,
    .tp_new = PyType_GenericNew,
};

/* ---- module functions ---------------------------------------------------- */

static int ZEQICONV_CALL visit_code_set(void *ctx, const char *code_set, int32_t kind,
                                        const char *path)
{
    /* Called by the library for each table found; ctx is the Python list. A failure leaves the
       exception set and returns 1, and list_code_sets looks for that exception afterwards. */
    PyObject *t = Py_BuildValue("(siO&)", code_set, (int)kind, PyUnicode_DecodeFSDefault, path);
    if (!t || PyList_Append(ctx, t) < 0) {
        Py_XDECREF(t);
        return 1;
    }
    Py_DECREF(t);
    return 0;
}

static PyObject *list_code_sets(PyObject *self, PyObject *unused)
{
    (void)self;
    (void)unused;
    if (!loaded())
        return NULL;
    PyObject *list = PyList_New(0);
    if (!list)
        return NULL;
    ZeqStatus s = lib.list_code_sets(visit_code_set, list);
    /* Checked before the status, so an exception raised in the visitor reaches the caller and is
       not covered by a StreamError. */
    if (PyErr_Occurred()) {
        Py_DECREF(list);
        return NULL;
    }
    if (s != ZEQ_OK) {
        Py_DECREF(list);
        raise_status(s, "zeqiconv: cannot list the code sets");
        return NULL;
    }
    return list;
}

static int ZEQICONV_CALL visit_directory(void *ctx, const char *directory)
{
    PyObject *d = PyUnicode_DecodeFSDefault(directory);
    if (!d || PyList_Append(ctx, d) < 0) {
        Py_XDECREF(d);
        return 1;
    }
    Py_DECREF(d);
    return 0;
}

static PyObject *list_data_directories(PyObject *self, PyObject *unused)
{
    (void)self;
    (void)unused;
    if (!loaded())
        return NULL;
    PyObject *list = PyList_New(0);
    if (!list)
        return NULL;
    ZeqStatus s = lib.list_data_directories(visit_directory, list);
    /* Both kinds of failure release the list; raise_status is called only if the visitor has not
       left an exception of its own. */
    if (PyErr_Occurred() || s != ZEQ_OK) {
        Py_DECREF(list);
        if (!PyErr_Occurred())
            raise_status(s, "zeqiconv: cannot list the data directories");
        return NULL;
    }
    return list;
}

static PyObject *resolve_name(PyObject *self, PyObject *arg)
{
    (void)self;
    if (!loaded())
        return NULL;
    /* With a library that lacks the function the answer is None, the same as for an unknown name,
       so a caller cannot tell the two apart. */
    if (!lib.resolve_name)
        Py_RETURN_NONE;
    const char *name = PyUnicode_AsUTF8(arg);
    if (!name)
        return NULL;
    ZeqNameInfo info;
    memset(&info, 0, sizeof info);
    info.size = sizeof info;
    ZeqStatus s = lib.resolve_name(name, &info);
    /* A name that leads nowhere is an ordinary answer here and not an exception; the other
       failures are raised. */
    if (s == ZEQ_UNKNOWN_CODE_SET || s == ZEQ_BAD_ARGUMENT)
        Py_RETURN_NONE;
    if (s != ZEQ_OK) {
        raise_status(s, "zeqiconv: cannot resolve the name");
        return NULL;
    }
    return Py_BuildValue("(siiiI)", info.code_set, (int)info.form, (int)info.how,
                         (int)info.converted, (unsigned int)info.code_page);
}

static int ZEQICONV_CALL visit_alias(void *ctx, const char *name, const char *code_set)
{
    PyObject *t = Py_BuildValue("(ss)", name, code_set);
    if (!t || PyList_Append(ctx, t) < 0) {
        Py_XDECREF(t);
        return 1;
    }
    Py_DECREF(t);
    return 0;
}

static PyObject *list_aliases(PyObject *self, PyObject *unused)
{
    (void)self;
    (void)unused;
    if (!loaded())
        return NULL;
    PyObject *list = PyList_New(0);
    /* Returns NULL with the exception set if the list could not be made, and the empty list if the
       library cannot list aliases. */
    if (!list || !lib.list_aliases)
        return list;
    ZeqStatus s = lib.list_aliases(visit_alias, list);
    if (PyErr_Occurred() || s != ZEQ_OK) {
        Py_DECREF(list);
        if (!PyErr_Occurred())
            raise_status(s, "zeqiconv: cannot list the aliases");
        return NULL;
    }
    return list;
}

static PyObject *config(PyObject *self, PyObject *arg)
{
    (void)self;
    if (!loaded())
        return NULL;
    PyObject *b;
    if (!PyUnicode_FSConverter(arg, &b))
        return NULL;
    /* The library's return code goes back to Python as a number, without raising. The path bytes
       are released only after the call that reads them. */
    int32_t rc = lib.config(PyBytes_AS_STRING(b));
    Py_DECREF(b);
    return PyLong_FromLong(rc);
}

static PyObject *version(PyObject *self, PyObject *unused)
{
    (void)self;
    (void)unused;
    if (!loaded())
        return NULL;
    return PyUnicode_FromString(lib.version());
}

/* The exception types are defined in Python (zeqiconv._errors) and handed
 * here once, before any stream opens. */
static PyObject *set_exceptions(PyObject *self, PyObject *args)
{
    (void)self;
    PyObject *a, *b, *c;
    if (!PyArg_ParseTuple(args, "OOO:_set_exceptions", &a, &b, &c))
        return NULL;
    /* Each reference is taken before the old value is replaced, so passing the type that is
       already set does no harm. */
    Py_INCREF(a);
    Py_XSETREF(StreamError, a);
    Py_INCREF(b);
    Py_XSETREF(TableError, b);
    Py_INCREF(c);
    Py_XSETREF(UnknownCodeSet, c);
    Py_RETURN_NONE;
}

static PyMethodDef module_methods[] = {
    {"_set_exceptions", set_exceptions, METH_VARARGS,
     "_set_exceptions(StreamError, TableError, UnknownCodeSetError)\n--\n\n"},
    {"_load", load, METH_O, "_load(path)\n--\n\nLoads the library (once)."},
    {"config", config, METH_O,
     "config(directories)\n--\n\nQorICONV_Config: the data directories (';'-separated)."},
    {"list_code_sets", list_code_sets, METH_NOARGS,
     "list_code_sets()\n--\n\n[(code set, kind, path)] of every table found (kind 0: "
     "unusable)."},
    {"list_data_directories", list_data_directories, METH_NOARGS,
     "list_data_directories()\n--\n\nThe directories the table search walks, in order."},
    {"version", version, METH_NOARGS, "version()\n--\n\nThe library's version."},
    {"resolve_name", resolve_name, METH_O,
     "resolve_name(name)\n--\n\n(code set, form, how, converted, code page) as zeq_open "
     "resolves the name, or None when it resolves to nothing."},
    {"list_aliases", list_aliases, METH_NOARGS,
     "list_aliases()\n--\n\n[(usual name, code set)] of the bundled code sets."},
    {NULL, NULL, 0, NULL}};

/* The -1 says that the module keeps its state in C globals, here lib and the three exception
   types, and so has no separate state for each interpreter. */
static struct PyModuleDef module = {
    PyModuleDef_HEAD_INIT, "zeqiconv._zeqiconv",
    "The native part of zeqiconv: codecs over the library's streams.", -1, module_methods,
    NULL, NULL, NULL, NULL};

PyMODINIT_FUNC PyInit__zeqiconv(void)
{
    /* The types must be completed before instances can be made from them; this also fills in the
       type pointer that the static definitions leave NULL. */
    if (PyType_Ready(&CodecType) < 0 || PyType_Ready(&DecoderType) < 0 ||
        PyType_Ready(&EncoderType) < 0 || PyType_Ready(&RawStreamType) < 0)
        return NULL;
    PyObject *m = PyModule_Create(&module);
    if (!m)
        return NULL;
    /* Only on the first run: if the globals survive from an earlier import, the types handed over
       by set_exceptions stay in use. */
    if (!StreamError) {
        StreamError = Py_NewRef(PyExc_RuntimeError);
        TableError = Py_NewRef(PyExc_LookupError);
        UnknownCodeSet = Py_NewRef(PyExc_LookupError);
    }
    /* PyModule_AddObjectRef takes its own reference and leaves the caller's alone, so on failure
       only the module itself has to be released. */
    if (PyModule_AddObjectRef(m, "Codec", (PyObject *)&CodecType) < 0 ||
        PyModule_AddObjectRef(m, "Decoder", (PyObject *)&DecoderType) < 0 ||
        PyModule_AddObjectRef(m, "Encoder", (PyObject *)&EncoderType) < 0 ||
        PyModule_AddObjectRef(m, "RawStream", (PyObject *)&RawStreamType) < 0) {
        Py_DECREF(m);
        return NULL;
    }
    return m;
}

