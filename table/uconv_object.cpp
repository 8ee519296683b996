// STUB: replaced by the table object.
#include "table/uconv_object.h"

#include <cerrno>

namespace zeq {
int uconv_create(const char*, uint32_t, uint32_t, uint16_t, const char*, UconvObject** object_out) {
    *object_out = nullptr;
    errno = EINVAL;
    return 5;
}
int uconv_close(UconvObject*) { errno = EBADF; return 1; }
int uconv_from_ucs(UconvObject*, const uint8_t*, uint32_t*, uint8_t*, uint32_t*, uint32_t*) { errno = EBADF; return 1; }
int uconv_to_ucs(UconvObject*, const uint8_t*, uint32_t*, uint8_t*, uint32_t*, uint32_t*) { errno = EBADF; return 1; }
int uconv_reset(UconvObject*, uint8_t**, uint32_t*, int) { errno = EBADF; return -1; }
}  // namespace zeq
