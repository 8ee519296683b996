// Converter descriptors and dispatch: the choice of class at open time, exec
// and close through the descriptor's own operations.
#include "converter/converter.h"

#include <cstring>

#include "converter/converter_internal.h"
#include "converter/gb18030_converter.h"
#include "converter/iso2022_converter.h"
#include "converter/pivot_converter.h"
#include "converter/sbcs_utf8_converter.h"
#include "converter/stream_support.h"
#include "converter/utf16_32_converter.h"
#include "converter/ucs_converter.h"
#include "converter/utf8_converter.h"
#include "locate/open_outcome.h"
#include "table/uconv_object.h"
#include "locate/uconv_table_file.h"

namespace zeq {

namespace {

// "UCS-2", whole and exactly, and the empty name both mean UCS-2. Compared
// byte by byte in line: the first difference ends the test, so nothing past
// a shorter name's NUL is read.
const char* strip_ucs2(const char* name) {
    // A null name becomes the empty name, so converter_open_full can read `*to` and `*from`
    // without testing for null again.
    if (name == nullptr) return "";
    static constexpr char kUcs2[] = "UCS-2";
    // The count includes the closing NUL, which makes the match exact: "UCS-2@x" differs at index
    // 5, where the NUL is expected, and comes back unchanged, as does "ucs-2", which differs at
    // index 0.
    for (std::size_t i = 0; i < sizeof kUcs2; ++i)
        if (name[i] != kUcs2[i]) return name;
    return "";
}

UconvObject* reading_table(Converter* cd) { return cd->reading_table; }


UconvObject* writing_table(Converter* cd) { return cd->writing_table; }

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

// The other three opens pass null for what they do not take and end here, so the class of a
// descriptor is chosen in one place.
Converter* converter_open_full(const char* to, const char* from, const ConverterOpenOptions* options,
                               OpenOutcome* outcome) {
    open_outcome_clear(outcome);
    to = strip_ucs2(to);
    from = strip_ucs2(from);
    // After stripping, an empty name is the UCS-2 side. Two names left means that neither side is
    // UCS-2.
    if (*to != '\0' && *from != '\0') {
        Converter* cd = pivot_converter_open_full(&pivot_converter_class, to, from, options, outcome);
        // A failed open gives the all-ones pointer, not null, so it is tested before anything is
        // attached and returned as it is.
        if (converter_valid(cd)) sbcs_utf8_attach(cd);
        return cd;
    }
    // From here at least one name is empty, and the other one, whichever side it is on, picks the
    // class. The table converter takes every name that no test claims, so a new special name needs
    // its test before that last return.
    if (is_iso2022_name(*to != '\0' ? to : from))
        return iso2022_converter_open_full(&iso2022_converter_class, to, from, options, outcome);
    if (is_gb18030_name(*to != '\0' ? to : from))
        return gb18030_converter_open_full(&gb18030_converter_class, to, from, options, outcome);
    // UTF-8 has separate name tests for target and source. The `&&` belongs to the last branch
    // alone, so two empty names give false here.
    if (*to != '\0' ? is_utf8_target_name(to) : *from != '\0' && is_utf8_source_name(from))
        return utf8_converter_open_full(&utf8_converter_class, to, from, options, outcome);
    UtfForm form;
    if (utf_form_of_name(*to != '\0' ? to : from, &form))
        return utf_form_converter_open_full(&utf_form_converter_class, to, from, options, outcome);
    return ucs_converter_open_full(&ucs_converter_class, to, from, options, outcome);
}

void converter_fill_stop(Converter* cd, const uint8_t* bytes, std::size_t count, ExecStop* stop) {
    // These defaults stand when source_char leaves the record alone, as the bytes converter does
    // for a single byte: the stop then has length 1.
    SourceChar c{1, true, false, kNoCodePoint};
    cd->ops->source_char(cd, bytes, count, &c);
    stop->length = static_cast<uint32_t>(c.length);
    // For an unmapped character the caller's value stays, which is kNoCodePoint in a fresh
    // ExecStop.
    if (c.mapped) stop->code_point = c.code_point;
}

int converter_close(Converter* cd) {
    if (!converter_valid(cd)) return -1;
    // The class's close may free the descriptor, as bytes_close does, so `cd` must not be used
    // afterwards.
    return cd->head.close(cd);
}

bool converter_save_state(const Converter* cd, ConverterState* state) {
    *state = ConverterState{kShiftSingle, kShiftSingle};
    if (!converter_valid(cd)) return false;
    Converter* c = const_cast<Converter*>(cd);
    bool stateful = false;
    if (const UconvObject* table = reading_table(c)) {
        state->source_shift = uconv_shift_save(table);
        stateful = uconv_stateful(table);
    }
    if (const UconvObject* table = writing_table(c)) {
        state->target_shift = uconv_shift_save(table);
        stateful = stateful || uconv_stateful(table);
    }
    // A form's mark state, on either side (of a pivot: its inner converters).
    Converter* reader = c->ops->reading_side(c);
    Converter* writer = c->ops->writing_side(c);
    // Outside a pivot, reader and writer can be the same descriptor. The direction test then puts
    // the mark state in one word only: from UCS-2 to UTF-16 it goes to target_shift and
    // source_shift is left alone.
    if (converter_valid(reader) && is_utf_form_converter(reader) && reader->ops->to_ucs2) {
        state->source_shift = utf_form_state(reader);
        stateful = true;
    }
    if (converter_valid(writer) && is_utf_form_converter(writer) && !writer->ops->to_ucs2) {
        state->target_shift = utf_form_state(writer);
        stateful = true;
    }
    // A side with a state of its own keeps it in that side's word (its table,
    // read above, has none).
    if (converter_valid(reader) && reader->ops->state_save != nullptr) {
        // No direction test here: a descriptor that is both reader and writer saves its state in
        // both words, and the restore hands it back twice. This comes last because it overwrites
        // the table's word.
        state->source_shift = reader->ops->state_save(reader);
        stateful = true;
    }
    if (converter_valid(writer) && writer->ops->state_save != nullptr) {
        state->target_shift = writer->ops->state_save(writer);
        stateful = true;
    }
    return stateful;
}

// Uses the same tests in the same order as converter_save_state; change the two together, or a
// word reaches a side that did not save it.
void converter_restore_state(Converter* cd, const ConverterState* state) {
    if (!converter_valid(cd)) return;
    if (UconvObject* table = reading_table(cd)) uconv_shift_restore(table, state->source_shift);
    if (UconvObject* table = writing_table(cd)) uconv_shift_restore(table, state->target_shift);
    Converter* reader = cd->ops->reading_side(cd);
    Converter* writer = cd->ops->writing_side(cd);
    if (converter_valid(reader) && is_utf_form_converter(reader) && reader->ops->to_ucs2)
        utf_form_set_state(reader, state->source_shift);
    if (converter_valid(writer) && is_utf_form_converter(writer) && !writer->ops->to_ucs2)
        utf_form_set_state(writer, state->target_shift);
    if (converter_valid(reader) && reader->ops->state_restore != nullptr)
        reader->ops->state_restore(reader, state->source_shift);
    if (converter_valid(writer) && writer->ops->state_restore != nullptr)
        writer->ops->state_restore(writer, state->target_shift);
}

ExecStatus converter_finish(Converter* cd, uint8_t** output, std::size_t* output_count,
                            bool measuring) {
    if (!converter_valid(cd)) return ExecStatus::kBadArgument;
    Converter* writer = cd->ops->writing_side(cd);
    // A writer with its own ending takes precedence, and the table's shift state is then not
    // consulted.
    if (converter_valid(writer) && writer->ops->state_finish != nullptr)
        return writer->ops->state_finish(writer, output, output_count, measuring);
    UconvObject* table = writing_table(cd);
    if (table == nullptr) return ExecStatus::kOk;
    return exec_status_of(uconv_shift_finish(table, output, output_count, measuring));
}

}  // namespace zeq
