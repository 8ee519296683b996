// Fixed classes of IBM code page numbers, decided from the number alone.
#pragma once

#include <cstdint>

namespace zeq {

bool is_ucs2_code_page(uint32_t code_page);           // 1200, 13488
bool is_ebcdic_mixed_code_page(uint32_t code_page);   // 930 933 935 937 939 1388
bool is_ebcdic_code_page(uint32_t code_page);         // single-byte and mixed EBCDIC
bool is_pc_code_page(uint32_t code_page);             // neither EBCDIC nor UCS-2
bool is_dbcs_code_page(uint32_t code_page);
bool is_multibyte_code_page(uint32_t code_page);

}  // namespace zeq
