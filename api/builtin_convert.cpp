// Built-in byte conversions for steps without a converter. The tables are
// generated from published code page mappings (see builtin_tables.inc); the
// code here only picks a table and applies it in place.
#include "api/builtin_convert.h"

#include <cstring>

#include "codeset/code_page_class.h"
#include "platform/alloc.h"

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

// On every failure nothing is written and *output_length keeps the capacity.
ResultCode builtin_convert(const ConversionStep* step, const uint8_t* input,
                           uint32_t input_length, uint8_t* output, uint32_t* output_length) {
    const uint32_t from = step->from_code_page;
    const uint32_t to = step->to_code_page;
    const uint32_t n = input_length;
    const uint32_t capacity = *output_length;

    if (is_ucs2_code_page(from)) {
        // Narrow: keep the low-order byte of each little-endian unit.
        if (n & 1) return RC_ILLEGAL_SEQUENCE;
        if (capacity < n / 2) return RC_OUTPUT_TOO_SMALL;
        for (uint32_t i = 0; i < n / 2; ++i) output[i] = input[2 * i];
        *output_length = n / 2;
        if (is_ebcdic_code_page(to)) translate_latin1_to_ebcdic(to, output, n / 2);
        return RC_OK;
    }

    if (is_ebcdic_code_page(to)) {
        if (n > capacity) return RC_OUTPUT_TOO_SMALL;
        std::memcpy(output, input, n);
        *output_length = n;
        if (is_pc_code_page(from))
            translate_pc_to_ebcdic(to, output, n);
        else
            translate_ebcdic_to_ebcdic(from, to, output, n);
        return RC_OK;
    }

    if (is_pc_code_page(to)) {
        if (n > capacity) return RC_OUTPUT_TOO_SMALL;
        std::memcpy(output, input, n);
        *output_length = n;
        if (is_ebcdic_code_page(from)) translate_ebcdic_to_pc(from, output, n);
        return RC_OK;
    }

    // To UCS-2: widen ISO-8859-1 bytes (EBCDIC translated first, in a copy so
    // that the caller's input stays as it is).
    uint8_t* copy = nullptr;
    const uint8_t* source = input;
    if (is_ebcdic_code_page(from)) {
        copy = static_cast<uint8_t*>(platform_alloc(n));
        if (copy == nullptr) return RC_NO_MEMORY;
        std::memcpy(copy, input, n);
        translate_ebcdic_to_latin1(from, copy, n);
        source = copy;
    }
    // 2n is computed in 64 bits: an input above 2 GiB needs more room than a
    // 32-bit capacity can offer.
    if (static_cast<uint64_t>(capacity) < 2 * static_cast<uint64_t>(n)) {
        platform_free(copy);
        return RC_OUTPUT_TOO_SMALL;
    }
    for (uint32_t i = 0; i < n; ++i) {
        output[2 * static_cast<std::size_t>(i)] = source[i];
        output[2 * static_cast<std::size_t>(i) + 1] = 0;
    }
    *output_length = 2 * n;
    platform_free(copy);
    return RC_OK;
}

}  // namespace zeq
