// The names of the streaming interface: what a name resolves to, and the
// usual names of the bundled code sets (codeset/name_resolve.h,
// codeset/code_set_aliases.h).
#include <algorithm>
#include <cstring>

#include "codeset/code_set_aliases.h"
#include "codeset/name_resolve.h"
#include "zeqiconv_stream.h"

namespace {

// A NameForm without a case of its own comes back as ZEQ_FORM_TABLE, so a new Unicode form needs a
// case here or callers will take it for a table.
ZeqForm form_of(zeq::NameForm form) {
    switch (form) {
        case zeq::NameForm::kUcs2: return ZEQ_FORM_UCS2;
        case zeq::NameForm::kUtf8: return ZEQ_FORM_UTF8;
        case zeq::NameForm::kUtf16: return ZEQ_FORM_UTF16;
        case zeq::NameForm::kUtf16Le: return ZEQ_FORM_UTF16LE;
        case zeq::NameForm::kUtf16Be: return ZEQ_FORM_UTF16BE;
        case zeq::NameForm::kUtf32: return ZEQ_FORM_UTF32;
        case zeq::NameForm::kUtf32Le: return ZEQ_FORM_UTF32LE;
        case zeq::NameForm::kUtf32Be: return ZEQ_FORM_UTF32BE;
        default: return ZEQ_FORM_TABLE;
    }
}

ZeqNameRoute route_of(zeq::NameRoute route) {
    switch (route) {
        case zeq::NameRoute::kNumber: return ZEQ_NAME_NUMBER;
        case zeq::NameRoute::kConfiguration: return ZEQ_NAME_CONFIGURED;
        case zeq::NameRoute::kUnicode: return ZEQ_NAME_UNICODE;
        case zeq::NameRoute::kAlias: return ZEQ_NAME_USUAL;
        default: return ZEQ_NAME_AS_WRITTEN;
    }
}

struct AliasWalk {
    ZeqAliasVisitor visit;
    void* context;
};

// Casts the context back to the AliasWalk that zeq_list_aliases keeps on its stack, and hands the
// visitor's return value on unchanged.
int visit_alias(void* context, const char* name, const char* code_set) {
    const auto* walk = static_cast<const AliasWalk*>(context);
    return walk->visit(walk->context, name, code_set);
}

}  // namespace

extern "C" ZEQICONV_API ZeqStatus ZEQICONV_CALL zeq_resolve_name(const char* name,
                                                                 ZeqNameInfo* info_out) {
    // The caller must set info_out->size before the call: it bounds how much is written back, and
    // 0 is refused.
    if (name == nullptr || info_out == nullptr || info_out->size == 0) return ZEQ_BAD_ARGUMENT;
    zeq::ResolvedName r;
    const zeq::ResolveResult result = zeq::resolve_name(name, &r);
    if (result == zeq::ResolveResult::kNoMemory) return ZEQ_NO_MEMORY;
    if (result != zeq::ResolveResult::kOk) return ZEQ_UNKNOWN_CODE_SET;
    ZeqNameInfo info{};
    info.size = sizeof info;
    // Copies the whole width of info.code_set, however short the name is, so r.name must be at
    // least that wide.
    std::memcpy(info.code_set, r.name, sizeof info.code_set);
    info.form = form_of(r.form);
    info.how = route_of(r.route);
    info.converted = 1;
    info.code_page = r.has_code_page ? r.code_page : 0;
    // The result is built in a local and cut to the smaller size, so a caller with a shorter
    // struct gets just the leading bytes: with size 16 and a larger ZeqNameInfo, 16 bytes are
    // copied.
    const uint32_t size = std::min<uint32_t>(info_out->size, sizeof info);
    std::memcpy(info_out, &info, size);
    // The copy put the full struct size here; this replaces it with the number of bytes filled in.
    info_out->size = size;
    return ZEQ_OK;
}

extern "C" ZEQICONV_API ZeqStatus ZEQICONV_CALL zeq_list_aliases(ZeqAliasVisitor visit,
                                                                 void* context) {
    if (visit == nullptr) return ZEQ_BAD_ARGUMENT;
    AliasWalk walk{visit, context};
    zeq::alias_visit(visit_alias, &walk);
    return ZEQ_OK;
}
