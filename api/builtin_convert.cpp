// Built-in byte conversions of pairs without tables. The tables are
// generated from published code page mappings (see builtin_tables.inc); the
// code here picks the table of a pair (the plan of its converter,
// converter/bytes_converter.h, which applies it).
#include "api/builtin_convert.h"

#include <cstring>

#include "api/result_codes.h"
#include "codeset/code_page_class.h"

namespace zeq {

#include "api/builtin_tables.inc"

namespace {

// 37 and 277 have tables of their own; every other EBCDIC page uses 500's.
const uint8_t* pick(uint32_t ebcdic_code_page, const uint8_t* t037, const uint8_t* t277,
                    const uint8_t* t500) {
    if (ebcdic_code_page == 37) return t037;
    if (ebcdic_code_page == 277) return t277;
    return t500;
}

void apply(const uint8_t* table, uint8_t* bytes, uint32_t length) {
    for (uint32_t i = length; i > 0; --i) bytes[i - 1] = table[bytes[i - 1]];
}

// Left square bracket, right square bracket and commercial at, for the
// EBCDIC pages whose positions of these three characters are known.
struct ExchangeEntry {
    uint32_t code_page;
    uint8_t left_bracket;
    uint8_t right_bracket;
    uint8_t at_sign;
};

constexpr ExchangeEntry kExchange[] = {
    {37, 0xBA, 0xBB, 0x7C},
    {277, 0x9E, 0x9F, 0x80},
    {500, 0x4A, 0x5A, 0x7C},
};

const ExchangeEntry* find_exchange(uint32_t code_page) {
    for (const ExchangeEntry& e : kExchange)
        if (e.code_page == code_page) return &e;
    return nullptr;
}

}  // namespace

void translate_pc_to_ebcdic(uint32_t to_code_page, uint8_t* bytes, uint32_t length) {
    apply(pick(to_code_page, pc_to_ibm037, pc_to_ibm277, pc_to_ibm500), bytes, length);
}

void translate_ebcdic_to_pc(uint32_t from_code_page, uint8_t* bytes, uint32_t length) {
    apply(pick(from_code_page, ibm037_to_pc, ibm277_to_pc, ibm500_to_pc), bytes, length);
}

void translate_latin1_to_ebcdic(uint32_t to_code_page, uint8_t* bytes, uint32_t length) {
    apply(pick(to_code_page, latin1_to_ibm037, latin1_to_ibm277, latin1_to_ibm500), bytes,
          length);
}

void translate_ebcdic_to_latin1(uint32_t from_code_page, uint8_t* bytes, uint32_t length) {
    apply(pick(from_code_page, ibm037_to_latin1, ibm277_to_latin1, ibm500_to_latin1), bytes,
          length);
}

void translate_ebcdic_to_ebcdic(uint32_t from_code_page, uint32_t to_code_page, uint8_t* bytes,
                                uint32_t length) {
    const ExchangeEntry* from = find_exchange(from_code_page);
    const ExchangeEntry* to = find_exchange(to_code_page);
    if (from == nullptr || to == nullptr) return;
    for (uint32_t i = length; i > 0; --i) {
        uint8_t& b = bytes[i - 1];
        if (b == from->left_bracket)
            b = to->left_bracket;
        else if (b == from->right_bracket)
            b = to->right_bracket;
        else if (b == from->at_sign)
            b = to->at_sign;
    }
}

BytesPlan builtin_plan(uint32_t from, uint32_t to) {
    BytesPlan plan;
    for (unsigned b = 0; b < 256; ++b) plan.map[b] = static_cast<uint8_t>(b);
    if (is_ucs2_code_page(from)) {
        // The low-order byte of each little-endian unit, then to EBCDIC.
        plan.shape = BytesShape::kNarrow;
        if (is_ebcdic_code_page(to)) translate_latin1_to_ebcdic(to, plan.map, 256);
    } else if (is_ebcdic_code_page(to)) {
        plan.shape = BytesShape::kMap;
        if (is_pc_code_page(from))
            translate_pc_to_ebcdic(to, plan.map, 256);
        else
            translate_ebcdic_to_ebcdic(from, to, plan.map, 256);
    } else if (is_pc_code_page(to)) {
        plan.shape = BytesShape::kMap;
        if (is_ebcdic_code_page(from)) translate_ebcdic_to_pc(from, plan.map, 256);
    } else {
        // To UCS-2: ISO-8859-1 bytes widened (EBCDIC translated first).
        plan.shape = BytesShape::kWiden;
        if (is_ebcdic_code_page(from)) translate_ebcdic_to_latin1(from, plan.map, 256);
    }
    return plan;
}

// On every failure nothing is written and *output_length keeps the capacity.
ResultCode builtin_convert(const ConversionStep* step, const uint8_t* input,
                           uint32_t input_length, uint8_t* output, uint32_t* output_length) {
    const ExecResult r = bytes_plan_convert(builtin_plan(step->from_code_page, step->to_code_page),
                                            true, input, input_length, output, *output_length);
    if (r.status != ExecStatus::kOk) return result_code_of(r.status);
    *output_length = static_cast<uint32_t>(r.written);
    return RC_OK;
}

}  // namespace zeq
