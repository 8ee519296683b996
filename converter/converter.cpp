// Converter descriptors and dispatch: the choice of class at open time, exec
// and close through the descriptor's own operations, and the layer's errno
// convention (a successful exec leaves errno as the caller had it).
#include "converter/converter.h"

#include <cerrno>
#include <cstring>

#include "converter/converter_internal.h"
#include "converter/pivot_converter.h"
#include "converter/ucs_converter.h"
#include "converter/utf8_converter.h"
#include "locate/open_outcome.h"
#include "table/uconv_object.h"
#include "table/uconv_table_file.h"

namespace zeq {

namespace {

// "UCS-2", whole and exactly, and the empty name both mean UCS-2. Compared
// byte by byte in line: the first difference ends the test, so nothing past
// a shorter name's NUL is read.
const char* strip_ucs2(const char* name) {
    if (name == nullptr) return "";
    static constexpr char kUcs2[] = "UCS-2";
    for (std::size_t i = 0; i < sizeof kUcs2; ++i)
        if (name[i] != kUcs2[i]) return name;
    return "";
}

// The table object that writes code set bytes (the converter from UCS-2),
// or null when the descriptor has none.
UconvObject* writing_table(Converter* cd) {
    if (is_pivot_converter(cd)) cd = as_pivot_converter(cd)->target_converter;
    if (!converter_valid(cd) || !is_ucs_converter(cd)) return nullptr;
    UcsConverter* ucs = as_ucs_converter(cd);
    return ucs->base.head.exec == exec_from_ucs ? ucs->table : nullptr;
}

UconvObject* reading_table(Converter* cd) {
    if (is_pivot_converter(cd)) cd = as_pivot_converter(cd)->source_converter;
    if (!converter_valid(cd) || !is_ucs_converter(cd)) return nullptr;
    UcsConverter* ucs = as_ucs_converter(cd);
    return ucs->base.head.exec == exec_to_ucs ? ucs->table : nullptr;
}

}  // namespace

Converter* converter_open(const char* to, const char* from) {
    return converter_open_detailed(to, from, nullptr);
}

Converter* converter_open_detailed(const char* to, const char* from, OpenOutcome* outcome) {
    return converter_open_full(to, from, nullptr, outcome);
}

Converter* converter_open_with(const char* to, const char* from, const ConverterOpenOptions* options) {
    return converter_open_full(to, from, options, nullptr);
}

Converter* converter_open_full(const char* to, const char* from, const ConverterOpenOptions* options,
                               OpenOutcome* outcome) {
    open_outcome_clear(outcome);
    to = strip_ucs2(to);
    from = strip_ucs2(from);
    if (*to != '\0' && *from != '\0')
        return pivot_converter_open_full(&pivot_converter_class, to, from, options, outcome);
    if (*to != '\0' ? is_utf8_target_name(to) : *from != '\0' && is_utf8_source_name(from)) {
        Converter* cd = utf8_converter_open_detailed(&utf8_converter_class, to, from, outcome);
        if (cd != invalid_converter() && options != nullptr && options->substitution_off)
            as_utf8_converter(cd)->substitute = false;
        return cd;
    }
    return ucs_converter_open_full(&ucs_converter_class, to, from, options, outcome);
}

std::size_t converter_exec(Converter* cd, const uint8_t** input, std::size_t* input_count,
                           uint8_t** output, std::size_t* output_count) {
    const int caller_errno = errno;
    if (!converter_valid(cd) || cd->head.exec == nullptr) {
        errno = EBADF;
        return kConverterError;
    }
    const std::size_t result = cd->head.exec(cd, input, input_count, output, output_count);
    errno = cd->head.error;
    if (result == kConverterError) return result;
    errno = caller_errno;
    return result;
}

int converter_close(Converter* cd) {
    if (!converter_valid(cd)) return -1;
    return cd->head.close(cd);
}

bool converter_save_state(const Converter* cd, ConverterState* state) {
    *state = ConverterState{0, 0};
    if (!converter_valid(cd)) return false;
    Converter* c = const_cast<Converter*>(cd);
    bool stateful = false;
    if (const UconvObject* table = reading_table(c)) {
        state->source_shift = table->shift_state;
        stateful = table->kind == UCONV_EBCDIC_STATEFUL;
    }
    if (const UconvObject* table = writing_table(c)) {
        state->target_shift = table->shift_state;
        stateful = stateful || table->kind == UCONV_EBCDIC_STATEFUL;
    }
    return stateful;
}

// Only the stateful kind has a shift state; the others keep theirs at 0.
void converter_restore_state(Converter* cd, const ConverterState* state) {
    if (!converter_valid(cd)) return;
    UconvObject* table = reading_table(cd);
    if (table != nullptr && table->kind == UCONV_EBCDIC_STATEFUL) table->shift_state = state->source_shift;
    table = writing_table(cd);
    if (table != nullptr && table->kind == UCONV_EBCDIC_STATEFUL) table->shift_state = state->target_shift;
}

// Only a stateful table (kind 4) in its double-byte state has anything to
// end; the byte is counted, or written when there is room.
int converter_finish(Converter* cd, uint8_t** output, std::size_t* output_count, bool measuring) {
    if (!converter_valid(cd)) {
        errno = EBADF;
        return -1;
    }
    UconvObject* table = writing_table(cd);
    if (table == nullptr || table->kind != UCONV_EBCDIC_STATEFUL || table->shift_state == 0) return 0;
    if (measuring) {
        *output_count -= 1;
        table->shift_state = 0;
        return 0;
    }
    if (*output_count == 0) {
        errno = E2BIG;
        return -1;
    }
    **output = kShiftIn;
    *output += 1;
    *output_count -= 1;
    table->shift_state = 0;
    return 0;
}

}  // namespace zeq
