// STUB: replaced by the table format checks.
#include "table/uconv_table_file.h"

namespace zeq {
bool uconv_table_header_ok(const uint8_t* image, std::size_t size) {
    return size >= 8 && image[4] == 0xFE && image[5] == 0xFF && image[6] == 1 && image[7] == 0;
}
bool uconv_table_validate(const uint8_t*, std::size_t, const char** why) {
    *why = "not implemented";
    return false;
}
}  // namespace zeq
