// STUB: replaced by from_ucs.cpp and to_ucs.cpp.
#include "table/uconv_object.h"

namespace zeq {
// Each body returns 1 without touching its arguments, so the caller's buffers and counts stay
// unchanged.
#define ZEQ_STUB_KERNEL(name) \
    int name(UconvObject*, const uint8_t*, uint32_t*, uint8_t*, uint32_t*, uint32_t*) { return 1; }
// External linkage: linking another definition with the same signature clashes.
ZEQ_STUB_KERNEL(from_ucs_sbcs)
ZEQ_STUB_KERNEL(from_ucs_dbcs)
ZEQ_STUB_KERNEL(from_ucs_mbcs)
ZEQ_STUB_KERNEL(from_ucs_ebcdic)
ZEQ_STUB_KERNEL(to_ucs_sbcs)
ZEQ_STUB_KERNEL(to_ucs_dbcs)
ZEQ_STUB_KERNEL(to_ucs_mbcs)
ZEQ_STUB_KERNEL(to_ucs_ebcdic)
}  // namespace zeq
