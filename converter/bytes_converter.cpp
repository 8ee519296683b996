#include "converter/bytes_converter.h"

#include <cstring>
#include <new>

#include "converter/converter_internal.h"
#include "converter/stream_support.h"
#include "platform/alloc.h"

namespace zeq {

namespace {

BytesConverter* as_bytes(Converter* cd) { return reinterpret_cast<BytesConverter*>(cd); }

std::size_t source_unit(BytesShape s) {
    return s == BytesShape::kNarrow || s == BytesShape::kCopyUnits ? 2 : 1;
}
std::size_t target_unit(BytesShape s) {
    return s == BytesShape::kWiden || s == BytesShape::kCopyUnits ? 2 : 1;
}

void convert(const BytesPlan& p, const uint8_t* in, std::size_t chars, uint8_t* out) {
    switch (p.shape) {
        case BytesShape::kCopy: std::memcpy(out, in, chars); break;
        case BytesShape::kCopyUnits: std::memcpy(out, in, 2 * chars); break;
        case BytesShape::kMap:
            for (std::size_t i = 0; i < chars; ++i) out[i] = p.map[in[i]];
            break;
        case BytesShape::kNarrow:
            // The high byte of each unit is dropped without a test.
            for (std::size_t i = 0; i < chars; ++i) out[i] = p.map[in[2 * i]];
            break;
        case BytesShape::kWiden:
            for (std::size_t i = 0; i < chars; ++i) {
                out[2 * i] = p.map[in[i]];
                out[2 * i + 1] = 0;
            }
            break;
    }
}

ExecResult bytes_exec(Converter* cd, const uint8_t* input, std::size_t n, uint8_t* output,
                      std::size_t room) {
    if (input == nullptr) return ExecResult{};  // no state to reset
    return bytes_plan_convert(as_bytes(cd)->plan, cd->ops->whole_text, input, n, output, room);
}

int bytes_close(Converter* cd) {
    platform_free(cd);
    return 0;
}

void no_order(Converter*) {}

// The only stop is a cut UCS-2 unit, whose bytes the caller describes.
void source_char(Converter* cd, const uint8_t* bytes, std::size_t count, SourceChar* out) {
    if (source_unit(as_bytes(cd)->plan.shape) == 2 && count >= 2)
        ucs2_source_char(bytes, count, false, out);
}

// These conversions have no substitution character.
ExecStatus no_substitution(Converter*, uint8_t**, std::size_t*) { return ExecStatus::kStopped; }

// Every byte is a character and every unit gives one: no action applies.
ActionsResult no_actions(Converter*, const ConverterActions&) { return ActionsResult::kOk; }

std::size_t nothing_to_pass(Converter*, const uint8_t*, std::size_t) { return 0; }

constexpr ConverterOperations operations(ConverterKind kind, bool to_ucs2, bool whole_text) {
    return ConverterOperations{
        .ucs2_little_endian = no_order,
        .kind = kind,
        .to_ucs2 = to_ucs2,
        .reading_side = converter_itself,
        .writing_side = converter_itself,
        .source_char = source_char,
        .write_substitution = no_substitution,
        .set_actions = no_actions,
        .pass_to_unit = to_ucs2 ? nothing_to_pass : nullptr,
        .direct_table = converter_no_table,
        .whole_text = whole_text,
    };
}

// One record per kind, direction and call shape.
constexpr ConverterOperations kOperations[2][2][2] = {
    {{operations(ConverterKind::kIdentity, false, false), operations(ConverterKind::kIdentity, false, true)},
     {operations(ConverterKind::kIdentity, true, false), operations(ConverterKind::kIdentity, true, true)}},
    {{operations(ConverterKind::kBuiltin, false, false), operations(ConverterKind::kBuiltin, false, true)},
     {operations(ConverterKind::kBuiltin, true, false), operations(ConverterKind::kBuiltin, true, true)}},
};

ConverterClass bytes_converter_class = {
    10, {'C', 'L'}, 0x40000002, 28, nullptr, bytes_exec, bytes_close, 0,
};

}  // namespace

// No size query: a room of 0 holds nothing, whatever the input.
ExecResult bytes_plan_convert(const BytesPlan& plan, bool whole_text, const uint8_t* input,
                              std::size_t n, uint8_t* output, std::size_t room) {
    const std::size_t in_unit = source_unit(plan.shape);
    const std::size_t out_unit = target_unit(plan.shape);
    if (whole_text) {
        if (n % in_unit != 0) return exec_result(ExecStatus::kStopped, 0, 0, 0);
        // In 64 bits: widening more than 2 GiB needs more room than 32 bits count.
        if (static_cast<uint64_t>(room) < static_cast<uint64_t>(n / in_unit) * out_unit)
            return exec_result(ExecStatus::kOutputFull, 0, 0, 0);
    }
    const std::size_t fit = room / out_unit;
    const std::size_t chars = n / in_unit < fit ? n / in_unit : fit;
    if (chars != 0) convert(plan, input, chars, output);
    const std::size_t consumed = chars * in_unit;
    const std::size_t written = chars * out_unit;
    if (consumed == n) return exec_result(ExecStatus::kOk, consumed, written, 0);
    // Room for no more output is the stronger reason, as on the table routes;
    // else an odd last byte of UCS-2.
    const ExecStatus why = room - written < out_unit ? ExecStatus::kOutputFull : ExecStatus::kIncomplete;
    return exec_result(why, consumed, written, 0);
}

Converter* bytes_converter_open(const BytesPlan& plan, bool whole_text) {
    void* memory = platform_alloc(sizeof(BytesConverter));
    if (memory == nullptr) return invalid_converter();
    auto* cd = new (memory) BytesConverter;
    cd->base.head = class_copy(&bytes_converter_class);
    const bool builtin = plan.shape != BytesShape::kCopy && plan.shape != BytesShape::kCopyUnits;
    const bool to_ucs2 = plan.shape == BytesShape::kWiden;
    cd->base.ops = &kOperations[builtin ? 1 : 0][to_ucs2 ? 1 : 0][whole_text ? 1 : 0];
    cd->base.reading_table = nullptr;
    cd->base.writing_table = nullptr;
    cd->plan = plan;
    return &cd->base;
}

}  // namespace zeq
