// Conversions without tables: twelve constant 256-byte tables between the
// EBCDIC code pages 37, 277 and 500 and IBM-850, ISO-8859-1 and UCS-2.
#pragma once

#include <cstdint>

#include "api/conversion_step.h"
#include "converter/bytes_converter.h"

namespace zeq {

// The byte table and shape of a pair of code pages, as a built-in converter
// applies them (route.h opens it).
BytesPlan builtin_plan(uint32_t from_code_page, uint32_t to_code_page);

// Same contract as step_convert, over the built-in tables of the step's code
// pages, for a non-zero input length.
ResultCode builtin_convert(const ConversionStep* step, const uint8_t* input,
                           uint32_t input_length, uint8_t* output, uint32_t* output_length);

void translate_pc_to_ebcdic(uint32_t to_code_page, uint8_t* bytes, uint32_t length);
void translate_ebcdic_to_pc(uint32_t from_code_page, uint8_t* bytes, uint32_t length);
void translate_latin1_to_ebcdic(uint32_t to_code_page, uint8_t* bytes, uint32_t length);
void translate_ebcdic_to_latin1(uint32_t from_code_page, uint8_t* bytes, uint32_t length);
void translate_ebcdic_to_ebcdic(uint32_t from_code_page, uint32_t to_code_page, uint8_t* bytes,
                                uint32_t length);

// The twelve tables (generated, builtin_tables.inc).
extern const uint8_t pc_to_ibm037[256], pc_to_ibm277[256], pc_to_ibm500[256];
extern const uint8_t ibm037_to_pc[256], ibm277_to_pc[256], ibm500_to_pc[256];
extern const uint8_t latin1_to_ibm037[256], latin1_to_ibm277[256], latin1_to_ibm500[256];
extern const uint8_t ibm037_to_latin1[256], ibm277_to_latin1[256], ibm500_to_latin1[256];

}  // namespace zeq
