// Converter capabilities of the streaming interface (see stream_support.h).
// They look into the table objects of a UCS converter or of the two inner
// converters of a pivot (either of which may be a UTF-8 converter), and
// leave every conversion state as they found it.
#include "converter/stream_support.h"

#include <cerrno>
#include <cstring>

#include "converter/converter_internal.h"
#include "converter/modifiers.h"
#include "converter/pivot_bytes.h"
#include "converter/pivot_converter.h"
#include "converter/ucs_converter.h"
#include "converter/utf8_converter.h"
#include "locate/table_cache.h"
#include "platform/alloc.h"
#include "table/uconv_object.h"
#include "table/uconv_table_file.h"

namespace zeq {

namespace {

constexpr uint16_t kUcsSubstitute = 0x001A;

// The UCS converter that reads the source (code set or UCS-2) and the one
// that writes the target, and the same for the UTF-8 converter; null when
// that side is of the other class.
UcsConverter* reading_ucs(Converter* cd) {
    if (!converter_valid(cd)) return nullptr;
    cd = cd->ops->reading_side(cd);
    if (!converter_valid(cd) || !is_ucs_converter(cd)) return nullptr;
    return as_ucs_converter(cd);
}

UcsConverter* writing_ucs(Converter* cd) {
    if (!converter_valid(cd)) return nullptr;
    cd = cd->ops->writing_side(cd);
    if (!converter_valid(cd) || !is_ucs_converter(cd)) return nullptr;
    return as_ucs_converter(cd);
}

bool converts_to_ucs(const UcsConverter* ucs) { return ucs->base.ops->to_ucs2; }

Utf8Converter* reading_utf8(Converter* cd) {
    if (!converter_valid(cd)) return nullptr;
    cd = cd->ops->reading_side(cd);
    if (!converter_valid(cd) || !is_utf8_converter(cd)) return nullptr;
    return as_utf8_converter(cd);
}

Utf8Converter* writing_utf8(Converter* cd) {
    if (!converter_valid(cd)) return nullptr;
    cd = cd->ops->writing_side(cd);
    if (!converter_valid(cd) || !is_utf8_converter(cd)) return nullptr;
    return as_utf8_converter(cd);
}

bool decodes_utf8(const Utf8Converter* utf8) { return utf8->base.ops->to_ucs2; }

// The UCS-2 character at a stop: a surrogate pair is one character of two
// units (as the converters read it), a high surrogate that ends the input is
// cut, anything else is one unit.
void ucs2_source_char(const uint8_t* bytes, std::size_t count, bool big, SourceChar* out) {
    if (count < 2) {
        out->complete = false;
        return;
    }
    uint8_t units[4];
    const std::size_t whole = count >= 4 ? 2 : 1;
    for (std::size_t i = 0; i < 2 * whole; i += 2) {
        units[i] = bytes[big ? i + 1 : i];
        units[i + 1] = bytes[big ? i : i + 1];
    }
    uint32_t code_point = 0;
    const std::size_t n = utf16_char_units(units, whole, &code_point);
    if (n == 1 && (code_point & 0xFC00) == 0xD800 && whole == 1) {
        out->length = 2;
        out->complete = false;
        return;
    }
    out->length = 2 * n;
    out->code_point = code_point;
    out->mapped = true;
}

// Length of the character that starts with `b` in state `state`; shift bytes
// at a stop are out of place (the kernel passes the others) and count as one
// byte, as does a byte that starts no character. `*no_character` tells
// those apart.
std::size_t char_length(const UconvObject* table, uint8_t b, bool* no_character) {
    const uint8_t* image = table->entry->table_data;
    *no_character = false;
    switch (table->kind) {
        case UCONV_SBCS:
            return 1;
        case UCONV_DBCS:
            return table_lead_length(image, b) == 1 ? 1 : 2;
        case UCONV_MBCS: {
            const uint16_t length = table_lead_length(image, b);
            if (length == 0 || length == 0xFFFF) {
                *no_character = true;
                return 1;
            }
            return length;
        }
        case UCONV_EBCDIC_STATEFUL:
            if (b == kShiftOut || b == kShiftIn) {
                *no_character = true;
                return 1;
            }
            return table->shift_state == 1 ? 2 : 1;
        default:
            *no_character = true;
            return 1;
    }
}

void put_unit(uint8_t* p, uint16_t unit, bool big_endian) {
    p[big_endian ? 1 : 0] = static_cast<uint8_t>(unit);
    p[big_endian ? 0 : 1] = static_cast<uint8_t>(unit >> 8);
}

}  // namespace

UconvObject* converter_reading_table(Converter* cd) {
    UcsConverter* ucs = reading_ucs(cd);
    return ucs != nullptr && converts_to_ucs(ucs) ? ucs->table : nullptr;
}

UconvObject* converter_writing_table(Converter* cd) {
    UcsConverter* ucs = writing_ucs(cd);
    return ucs != nullptr && !converts_to_ucs(ucs) ? ucs->table : nullptr;
}

bool converter_reads_ucs2(Converter* cd) {
    UcsConverter* ucs = reading_ucs(cd);
    return ucs != nullptr && !converts_to_ucs(ucs);
}

bool converter_writes_ucs2(Converter* cd) {
    UcsConverter* ucs = writing_ucs(cd);
    return ucs != nullptr && converts_to_ucs(ucs);
}

void converter_source_char(Converter* cd, const uint8_t* bytes, std::size_t count,
                           SourceChar* out) {
    *out = SourceChar{count < 1 ? std::size_t{0} : std::size_t{1}, count >= 1, false, 0xFFFFFFFFu};
    if (count == 0) return;
    if (Utf8Converter* utf8 = reading_utf8(cd)) {
        if (!decodes_utf8(utf8)) {
            ucs2_source_char(bytes, count, utf8->from_ucs_order == kUcsOrderBig, out);
            return;
        }
        const Utf8Char c = utf8_scan(bytes, count);
        out->length = c.length;
        out->complete = c.status != Utf8Status::kIncomplete;
        out->mapped = c.status == Utf8Status::kCharacter;
        out->code_point = c.code_point;
        return;
    }
    UcsConverter* ucs = reading_ucs(cd);
    if (ucs == nullptr) return;

    if (!converts_to_ucs(ucs)) {
        // UCS-2 source, in the order the converter reads.
        ucs2_source_char(bytes, count, ucs->from_ucs_order == kUcsOrderBig, out);
        return;
    }

    UconvObject* table = ucs->table;
    bool no_character = false;
    const std::size_t length = char_length(table, bytes[0], &no_character);
    if (length > count) {
        out->length = count;
        out->complete = false;
        return;
    }
    out->length = length;
    if (no_character) return;

    // One character through the table without substitution, in the current
    // state, which is put back afterwards.
    const uint32_t state = uconv_shift_save(table);
    const uint32_t sub = table->sub;
    table->sub = UCONV_SUB_NO;
    uint8_t unit[2];
    uint32_t source_count = static_cast<uint32_t>(length);
    uint32_t units = 1;
    uint32_t substitutions = 0;
    const int rc = uconv_to_ucs(table, bytes, &source_count, unit, &units, &substitutions);
    table->sub = sub;
    uconv_shift_restore(table, state);
    if (rc == 0 && units == 1 && source_count == length) {
        out->mapped = true;
        out->code_point = load_u16le(unit);
    }
}

int converter_write_substitution(Converter* cd, uint8_t** output, std::size_t* output_count) {
    if (Utf8Converter* utf8 = writing_utf8(cd)) {
        if (decodes_utf8(utf8)) {
            if (*output_count < 2) return E2BIG;
            put_unit(*output, kUcsSubstitute, utf8->to_ucs_order == kUcsOrderBig);
            *output += 2;
            *output_count -= 2;
            return 0;
        }
        if (*output_count < utf8->subchar_length) return E2BIG;
        std::memcpy(*output, utf8->subchar, utf8->subchar_length);
        *output += utf8->subchar_length;
        *output_count -= utf8->subchar_length;
        return 0;
    }
    UcsConverter* ucs = writing_ucs(cd);
    if (ucs == nullptr) return EBADF;
    if (converts_to_ucs(ucs)) {
        if (*output_count < 2) return E2BIG;
        put_unit(*output, kUcsSubstitute, ucs->to_ucs_order == kUcsOrderBig);
        *output += 2;
        *output_count -= 2;
        return 0;
    }
    UconvObject* table = ucs->table;
    if (table->subchar_length == 0) return EILSEQ;

    uint8_t bytes[sizeof table->subchar + 1];
    std::size_t length = 0;
    const uint16_t code = table->subchar_length == 1
                              ? table->subchar[0]
                              : static_cast<uint16_t>((table->subchar[0] << 8) | table->subchar[1]);
    uint32_t state = table->shift_state;
    switch (table->kind) {
        case UCONV_SBCS:
            bytes[length++] = table->subchar[0];
            break;
        case UCONV_DBCS:
            if (code >= 0x100) bytes[length++] = static_cast<uint8_t>(code >> 8);
            bytes[length++] = static_cast<uint8_t>(code);
            break;
        case UCONV_EBCDIC_STATEFUL:
            if (code < 0x100) {
                if (state == 1) bytes[length++] = kShiftIn;
                state = 0;
            } else {
                if (state == 0) bytes[length++] = kShiftOut;
                bytes[length++] = static_cast<uint8_t>(code >> 8);
                state = 1;
            }
            bytes[length++] = static_cast<uint8_t>(code);
            break;
        default: {
            const std::size_t n = table->subchar_length < sizeof table->subchar
                                      ? table->subchar_length
                                      : sizeof table->subchar;
            std::memcpy(bytes, table->subchar, n);
            length = n;
            break;
        }
    }
    if (*output_count < length) return E2BIG;
    std::memcpy(*output, bytes, length);
    *output += length;
    *output_count -= length;
    uconv_shift_restore(table, state);
    return 0;
}

int converter_set_substitution(Converter* cd, int enable, const uint8_t* bytes,
                               std::size_t length) {
    if (Utf8Converter* utf8 = writing_utf8(cd); utf8 != nullptr && !decodes_utf8(utf8)) {
        // Into UTF-8 only lone surrogates need substituting; 1 to 31 bytes.
        if (bytes != nullptr) {
            if (length == 0 || length > sizeof utf8->subchar - 1) return EINVAL;
            std::memcpy(utf8->subchar, bytes, length);
            utf8->subchar_length = static_cast<uint32_t>(length);
        }
        if (enable == 1) utf8->substitute = true;
        if (enable == 0) utf8->substitute = false;
        return 0;
    }
    UconvObject* table = converter_writing_table(cd);
    if (table == nullptr) return converter_valid(cd) ? 0 : EBADF;
    if (bytes != nullptr) {
        std::size_t most = 0;
        switch (table->kind) {
            case UCONV_SBCS: most = 1; break;
            case UCONV_DBCS:
            case UCONV_EBCDIC_STATEFUL: most = 2; break;
            case UCONV_MBCS: most = sizeof table->subchar - 1; break;
            default: return EINVAL;
        }
        if (length == 0 || length > most) return EINVAL;
        std::memset(table->subchar, 0, sizeof table->subchar);
        std::memcpy(table->subchar, bytes, length);
        table->subchar_length = static_cast<uint32_t>(length);
    }
    // sub: 2 adds substitution from UCS-2 to whatever is set towards UCS-2.
    if (enable == 1) {
        if (table->subchar_length == 0) return EINVAL;
        table->sub |= UCONV_SUB_FROM_UCS;
    } else if (enable == 0) {
        table->sub &= UCONV_SUB_TO_UCS;
    }
    // A pivot between two single-byte code sets composed its byte table from
    // the settings at open: it is composed again from the new ones.
    if ((bytes != nullptr || enable != -1) && is_pivot_converter(cd)) {
        PivotConverter* pivot = as_pivot_converter(cd);
        if (pivot->bytes != nullptr) {
            // Composed tables are shared and kept: the old one stays for others.
            const SbcsPivot* bytes = nullptr;
            const int rc = pivot_bytes_open(pivot->source_converter, pivot->target_converter, &bytes);
            if (rc != 0) return rc;
            pivot->bytes = bytes;
        }
    }
    return 0;
}

}  // namespace zeq
