// Converter capabilities of the streaming interface (see stream_support.h).
// Each is an operation of the converter's class (ConverterOperations in
// converter.h), asked of the descriptor; the functions here only check the
// descriptor and hold what the classes share on their UCS-2 sides.
#include "converter/stream_support.h"


#include "converter/converter_internal.h"
#include "converter/ucs_converter.h"
#include "converter/utf8_converter.h"
#include "table/uconv_object.h"

namespace zeq {

namespace {

constexpr uint16_t kUcsSubstitute = 0x001A;

// The UCS converter that reads the source (code set or UCS-2) and the one
// that writes the target; null when that side is of another class.
const Converter* reading_ucs(Converter* cd) {
    if (!converter_valid(cd)) return nullptr;
    cd = cd->ops->reading_side(cd);
    if (!converter_valid(cd) || !is_ucs_converter(cd)) return nullptr;
    return cd;
}

const Converter* writing_ucs(Converter* cd) {
    if (!converter_valid(cd)) return nullptr;
    cd = cd->ops->writing_side(cd);
    if (!converter_valid(cd) || !is_ucs_converter(cd)) return nullptr;
    return cd;
}

}  // namespace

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

ExecStatus ucs2_write_substitution(uint8_t** output, std::size_t* output_count, uint16_t unit,
                            bool big_endian) {
    if (*output_count < 2) return ExecStatus::kOutputFull;
    uint8_t* p = *output;
    p[big_endian ? 1 : 0] = static_cast<uint8_t>(unit);
    p[big_endian ? 0 : 1] = static_cast<uint8_t>(unit >> 8);
    *output += 2;
    *output_count -= 2;
    return ExecStatus::kOk;
}

uint16_t ucs2_bad_unit(const ConverterActions& actions, bool big) {
    if (actions.mark) return kSubstituteMark;
    if (actions.bytes == nullptr || actions.length != 2) return kUcsSubstitute;
    const uint8_t* b = actions.bytes;
    return static_cast<uint16_t>(big ? (b[0] << 8 | b[1]) : (b[1] << 8 | b[0]));
}

UconvObject* converter_reading_table(Converter* cd) {
    return converter_valid(cd) ? cd->reading_table : nullptr;
}

UconvObject* converter_writing_table(Converter* cd) {
    return converter_valid(cd) ? cd->writing_table : nullptr;
}

bool converter_reads_ucs2(Converter* cd) {
    const Converter* ucs = reading_ucs(cd);
    return ucs != nullptr && !ucs->ops->to_ucs2;
}

bool converter_writes_ucs2(Converter* cd) {
    const Converter* ucs = writing_ucs(cd);
    return ucs != nullptr && ucs->ops->to_ucs2;
}

ExecStatus converter_write_substitution(Converter* cd, uint8_t** output, std::size_t* output_count) {
    if (!converter_valid(cd)) return ExecStatus::kBadArgument;
    return cd->ops->write_substitution(cd, output, output_count);
}

ActionsResult converter_set_actions(Converter* cd, const ConverterActions& actions) {
    if (!converter_valid(cd)) return ActionsResult::kNoDescriptor;
    return cd->ops->set_actions(cd, actions);
}

}  // namespace zeq
