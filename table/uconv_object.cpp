// The table object: one loaded table with its settings; settles the
// substitution bytes at creation, and hands conversions to the kernel of the
// table's kind.
#include "table/uconv_object.h"
#include "table/table_extension.h"

#include <cstring>

#include "platform/alloc.h"
#include "locate/uconv_table_file.h"

namespace zeq {

const SbcsUtf8Tables* uconv_sbcs_utf8_tables(const UconvObject* object) {
    return uconv_sbcs_tables(object) != nullptr ? loaded_table_sbcs_utf8(object->entry) : nullptr;
}

namespace {

// subchar holds 32 bytes: any string of up to 31 bytes is kept whole.
constexpr uint32_t kMaxSubchar = sizeof(UconvObject::subchar) - 1;
static_assert(kMaxSubchar == 31);

// Results of the substitution choice, which uconv_create returns when the
// object needs substitution bytes.
constexpr CreateResult kSubOk = kCreateOk;
constexpr CreateResult kSubTooLong = kCreateSubcharTooLong;
constexpr CreateResult kSubBadTable = kCreateBadSubchar;
constexpr CreateResult kSubNone = kCreateNoSubchar;

// Longest caller's substitution string for a table kind; 0 for an unknown kind.
uint32_t caller_subchar_limit(uint16_t kind) {
    switch (kind) {
        case UCONV_SBCS: return 1;
        case UCONV_DBCS:
        case UCONV_EBCDIC_STATEFUL: return 2;
        case UCONV_MBCS: return kMaxSubchar;
        default: return 0;
    }
}

// The table's own mapping of U+001A, converted through the object with
// map and sub off. The bytes are kept only when they make a substitution the
// kernels can write on their own:
// - more than 31 bytes (a kind-3 entry with a long prefix) do not fit
//   subchar and count as no default;
// - a kind-4 double-byte result comes as shift-out and a pair and leaves the
//   object in the double-byte state; the pair alone is kept, since the
//   kind-4 kernel writes the shift bytes around a two-byte substitution
//   itself, and the state goes back to single-byte.
CreateResult subchar_from_table(UconvObject* object, uint8_t* bytes, uint32_t* length) {
    object->map = 0;
    object->sub = UCONV_SUB_NO;
    object->subchar_length = 0;
    const uint8_t source[2] = {0x1A, 0x00};
    uint8_t buffer[32] = {};
    uint32_t source_count = 1;
    uint32_t target_count = sizeof buffer;
    uint32_t substitutions = 0;
    const TableResult rc = uconv_from_ucs(object, source, &source_count, buffer, &target_count,
                                          &substitutions);
    const bool stateful = uconv_stateful(object);
    object->shift_state = kShiftSingle;
    if (rc != kTableOk || target_count == 0) return kSubNone;
    const uint8_t* start = buffer;
    uint32_t count = target_count;
    if (stateful && count == 3 && buffer[0] == kShiftOut) {
        ++start;
        --count;
    }
    if (count > kMaxSubchar) return kSubNone;
    std::memcpy(bytes, start, count);
    *length = count;
    return kSubOk;
}

// Chooses the substitution bytes: the caller's string (checked against the
// kind), else the table's default (1 to 31 bytes, any kind), else the
// table's mapping of U+001A.
CreateResult choose_subchar(UconvObject* object, const char* subchar, uint8_t* bytes, uint32_t* length) {
    const std::size_t n = std::strlen(subchar);
    if (n > 0) {
        const uint32_t limit = caller_subchar_limit(object->kind);
        if (limit == 0) return kSubBadTable;
        if (n > limit) return kSubTooLong;
        std::memcpy(bytes, subchar, n);
        *length = static_cast<uint32_t>(n);
        return kSubOk;
    }
    // The default field is 32 bytes at most; no NUL among them means more
    // than 31 bytes. The image covers the header, so the read stays inside.
    const uint8_t* table_default = table_default_subchar(object->entry->table_data);
    const auto* end = static_cast<const uint8_t*>(std::memchr(table_default, 0, kMaxSubchar + 1));
    if (end == nullptr) return kSubBadTable;
    if (end != table_default) {
        const auto count = static_cast<uint32_t>(end - table_default);
        std::memcpy(bytes, table_default, count);
        *length = count;
        return kSubOk;
    }
    return subchar_from_table(object, bytes, length);
}

}  // namespace

int uconv_create(LoadedTable* table, uint32_t uses, uint32_t map, uint32_t sub,
                 uint16_t to_ucs_subchar, const char* subchar, UconvObject** object_out) {
    if (object_out == nullptr) return kCreateNullArgument;
    *object_out = nullptr;
    if (table == nullptr || table->table_data == nullptr) return kCreateNullArgument;
    // A null substitution string is taken as empty (no caller's choice).
    if (subchar == nullptr) subchar = "";

    if (!loaded_table_prepare(table, uses)) return kCreateNoMemory;
    auto* object = static_cast<UconvObject*>(platform_alloc_zeroed(sizeof(UconvObject)));
    if (object == nullptr) return kCreateNoMemory;
    object->entry = table;
    object->kind = table_kind(table->table_data);
    object->sbcs = table->sbcs.load(std::memory_order_acquire);
    object->dbcs_from = table->dbcs_from.load(std::memory_order_acquire);
    object->ebcdic_pairs = table->ebcdic_pairs.load(std::memory_order_acquire);
    object->shift_state = kShiftSingle;
    table_extension(table->table_data, &object->ext);
    object->ext_cuts = extension_cut_ranges(object->ext);

    uint8_t bytes[sizeof object->subchar] = {};
    uint32_t length = 0;
    const CreateResult r = choose_subchar(object, subchar, bytes, &length);
    if (r != kSubOk && sub_from_ucs(sub)) {
        // The object would need substitution bytes that it cannot have.
        platform_free(object);
        return r;
    }
    if (r != kSubOk) length = 0;  // conversions from UCS-2 never substitute
    std::memset(object->subchar, 0, sizeof object->subchar);
    std::memcpy(object->subchar, bytes, length);
    object->subchar_length = length;
    object->map = map;
    object->sub = sub;
    object->to_ucs_subchar = to_ucs_subchar;
    object->bad_unit = to_ucs_subchar;
    *object_out = object;
    return 0;
}

void uconv_destroy(UconvObject* object) { platform_free(object); }

const SbcsTables* uconv_sbcs_tables(const UconvObject* object) {
    return object->kind == UCONV_SBCS ? object->sbcs : nullptr;
}

namespace {

using Kernel = int (*)(UconvObject*, const uint8_t*, uint32_t*, uint8_t*, uint32_t*, uint32_t*);

struct KindKernels {
    Kernel from_ucs;
    Kernel to_ucs;
};

// Indexed by UconvKind; validation at load admits kinds 1 to 4 only.
constexpr KindKernels kKernels[] = {
    {nullptr, nullptr},
    {from_ucs_sbcs, to_ucs_sbcs},
    {from_ucs_dbcs, to_ucs_dbcs},
    {from_ucs_mbcs, to_ucs_mbcs},
    {from_ucs_ebcdic, to_ucs_ebcdic},
};
constexpr uint16_t kKindCount = sizeof kKernels / sizeof kKernels[0];

// The kernel of the object's kind and direction; null for a bad argument or
// an unknown kind.
inline Kernel kernel_of(const UconvObject* object, const uint8_t* source, Kernel KindKernels::*direction) {
    if (object == nullptr || source == nullptr) return nullptr;
    if (object->kind == 0 || object->kind >= kKindCount) return nullptr;
    return kKernels[object->kind].*direction;
}

}  // namespace

TableResult uconv_from_ucs(UconvObject* object, const uint8_t* source, uint32_t* source_count,
                           uint8_t* target, uint32_t* target_count, uint32_t* substitutions) {
    const Kernel kernel = kernel_of(object, source, &KindKernels::from_ucs);
    if (kernel == nullptr) return kTableBadArgument;
    return static_cast<TableResult>(
        uconv_extended_from_ucs(object)
            ? from_ucs_extended(kernel, object, source, source_count, target, target_count, substitutions)
            : kernel(object, source, source_count, target, target_count, substitutions));
}

TableResult uconv_to_ucs(UconvObject* object, const uint8_t* source, uint32_t* source_count,
                         uint8_t* target, uint32_t* target_count, uint32_t* substitutions) {
    const Kernel kernel = kernel_of(object, source, &KindKernels::to_ucs);
    if (kernel == nullptr) return kTableBadArgument;
    return static_cast<TableResult>(
        kernel(object, source, source_count, target, target_count, substitutions));
}

std::size_t uconv_shift_pass(UconvObject* object, const uint8_t* bytes, std::size_t count) {
    std::size_t k = 0;
    while (k < count && (bytes[k] == kShiftOut || bytes[k] == kShiftIn)) {
        object->shift_state = bytes[k] == kShiftOut ? kShiftDouble : kShiftSingle;
        ++k;
    }
    return k;
}

TableResult uconv_shift_finish(UconvObject* object, uint8_t** target, std::size_t* target_count,
                               bool measuring) {
    if (!uconv_shift_pending(object)) return kTableOk;
    if (measuring) {
        *target_count -= 1;
        object->shift_state = kShiftSingle;
        return kTableOk;
    }
    if (*target_count == 0) return kTableOutputFull;
    **target = kShiftIn;
    *target += 1;
    *target_count -= 1;
    object->shift_state = kShiftSingle;
    return kTableOk;
}

std::size_t uconv_char_length(const UconvObject* object, uint8_t b, bool* no_character) {
    const uint8_t* image = object->entry->table_data;
    *no_character = false;
    switch (object->kind) {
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
            return object->shift_state == kShiftDouble ? 2 : 1;
        default:
            *no_character = true;
            return 1;
    }
}

std::size_t uconv_pass_to_unit(UconvObject* object, const uint8_t* bytes, std::size_t count) {
    std::size_t i = 0;
    while (i < count) {
        const uint8_t b = bytes[i];
        if (uconv_stateful(object) && (b == kShiftOut || b == kShiftIn)) {
            // One out of place is passed under an action, as the kernel does.
            const bool in_place = (b == kShiftOut) == (object->shift_state == kShiftSingle);
            if (!in_place && object->bad_action == kBadStop) break;
            object->shift_state = b == kShiftOut ? kShiftDouble : kShiftSingle;
            ++i;
            continue;
        }
        if (object->bad_action != kBadSkip) break;
        bool no_character = false;
        const std::size_t length = uconv_char_length(object, b, &no_character);
        if (no_character) {
            ++i;
            continue;
        }
        if (length > count - i) {
            // Cut by the end, unless its bytes already cannot go on.
            const std::size_t bad = uconv_bad_prefix(object, bytes + i, count - i, length);
            if (bad == 0) break;
            i += bad;
            continue;
        }
        uint32_t code_point = 0;
        if (uconv_char_code_point(object, bytes + i, length, &code_point)) break;
        i += uconv_bad_length(object, bytes + i, length);
    }
    return i;
}

namespace {

// The units of one character without substitution, the shift state left as
// it was; 0 when it has no mapping.
uint32_t char_units(UconvObject* object, const uint8_t* bytes, std::size_t length, uint8_t* out, uint32_t room) {
    const uint32_t state = uconv_shift_save(object);
    const uint32_t sub = object->sub;
    const uint8_t bad = object->bad_action;
    object->sub = UCONV_SUB_NO;
    object->bad_action = kBadStop;
    uint32_t source_count = static_cast<uint32_t>(length);
    uint32_t units = room;
    uint32_t substitutions = 0;
    const TableResult rc = uconv_to_ucs(object, bytes, &source_count, out, &units, &substitutions);
    object->sub = sub;
    object->bad_action = bad;
    uconv_shift_restore(object, state);
    return rc == kTableOk && source_count == length ? units : 0;
}

}  // namespace

bool uconv_char_unit(UconvObject* object, const uint8_t* bytes, std::size_t length, uint16_t* unit) {
    uint8_t out[2];
    if (char_units(object, bytes, length, out, 1) != 1) return false;
    *unit = load_u16le(out);
    return true;
}

bool uconv_char_code_point(UconvObject* object, const uint8_t* bytes, std::size_t length, uint32_t* code_point) {
    uint8_t out[2 * uconv_table_ext::kMaxUnits];
    const uint32_t units = char_units(object, bytes, length, out, uconv_table_ext::kMaxUnits);
    if (units == 0) return false;
    const uint16_t first = load_u16le(out);
    const uint16_t second = units > 1 ? load_u16le(out + 2) : 0;
    *code_point = (first & 0xFC00) == 0xD800 && (second & 0xFC00) == 0xDC00
                      ? 0x10000 + ((uint32_t{first} - 0xD800) << 10) + (second - 0xDC00)
                      : first;
    return true;
}

TableResult uconv_write_substitution(UconvObject* object, uint8_t** target, std::size_t* target_count) {
    if (object->subchar_length == 0) return kTableNoMapping;
    uint8_t bytes[sizeof object->subchar + 1];
    std::size_t length = 0;
    const uint16_t code = object->subchar_length == 1
                              ? object->subchar[0]
                              : static_cast<uint16_t>((object->subchar[0] << 8) | object->subchar[1]);
    uint32_t state = object->shift_state;
    switch (object->kind) {
        case UCONV_SBCS:
            bytes[length++] = object->subchar[0];
            break;
        case UCONV_DBCS:
            if (code >= 0x100) bytes[length++] = static_cast<uint8_t>(code >> 8);
            bytes[length++] = static_cast<uint8_t>(code);
            break;
        case UCONV_EBCDIC_STATEFUL:
            if (code < 0x100) {
                if (state == kShiftDouble) bytes[length++] = kShiftIn;
                state = kShiftSingle;
            } else {
                if (state == kShiftSingle) bytes[length++] = kShiftOut;
                bytes[length++] = static_cast<uint8_t>(code >> 8);
                state = kShiftDouble;
            }
            bytes[length++] = static_cast<uint8_t>(code);
            break;
        default: {
            const std::size_t n = object->subchar_length < sizeof object->subchar
                                      ? object->subchar_length
                                      : sizeof object->subchar;
            std::memcpy(bytes, object->subchar, n);
            length = n;
            break;
        }
    }
    if (*target_count < length) return kTableOutputFull;
    std::memcpy(*target, bytes, length);
    *target += length;
    *target_count -= length;
    uconv_shift_restore(object, state);
    return kTableOk;
}

bool uconv_set_substitution(UconvObject* object, int enable, const uint8_t* bytes, std::size_t length) {
    if (bytes != nullptr) {
        const uint32_t most = caller_subchar_limit(object->kind);
        if (length == 0 || length > most) return false;
        std::memset(object->subchar, 0, sizeof object->subchar);
        std::memcpy(object->subchar, bytes, length);
        object->subchar_length = static_cast<uint32_t>(length);
    }
    // 2 adds substitution from UCS-2 to whatever is set towards UCS-2.
    if (enable == 1) {
        if (object->subchar_length == 0) return false;
        object->sub |= UCONV_SUB_FROM_UCS;
    } else if (enable == 0) {
        object->sub &= UCONV_SUB_TO_UCS;
    }
    return true;
}

void uconv_set_actions(UconvObject* object, const TableActions& actions) {
    object->bad_action = actions.bad;
    object->bad_unit = actions.bad_unit;
    object->skip_unmapped = actions.skip_unmapped;
    object->substitute_mark = actions.substitute_mark;
    object->actions_set = true;
    if (actions.bad != kBadStop) object->sub &= UCONV_SUB_FROM_UCS;
}

// Unlike uconv_shift_finish, a reset leaves the single-byte state even when
// there is no room for the shift-in byte.
TableResult uconv_reset(UconvObject* object, uint8_t** target, uint32_t* target_count,
                        int direction) {
    if (object == nullptr) return kTableBadArgument;
    if (!uconv_shift_pending(object)) return kTableOk;
    if (direction == 0 || target == nullptr || *target == nullptr || target_count == nullptr) {
        // To UCS-2 the state belongs to the input: nothing to write.
        object->shift_state = kShiftSingle;
        return kTableOk;
    }
    std::size_t count = *target_count;
    const TableResult rc = uconv_shift_finish(object, target, &count, false);
    *target_count = static_cast<uint32_t>(count);
    object->shift_state = kShiftSingle;
    return rc;
}

}  // namespace zeq
