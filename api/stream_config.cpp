// The site's configuration as the library reads it: the code pages that
// "oxtcpcs.cfg" names, and the data directories in search order.
#include <cstring>

#include "codeset/code_set_names.h"
#include "locate/table_locate.h"
#include "platform/alloc.h"
#include "platform/platform.h"
#include "zeqiconv_stream.h"

namespace {

constexpr char kDefaultRoot[] = "\\OXT";
constexpr std::size_t kPathSize = 4096;  // read_code_set_names' path

struct PageWalk {
    ZeqConfigLineVisitor visit;
    void* context;
    const char* path;
    bool stopped;
    char shown[kPathSize];  // the path in the system's form, made at the first line
};

ResultCode visit_line(void* context, const zeq::CodeSetNameLine& line) {
    auto* walk = static_cast<PageWalk*>(context);
    if (walk->shown[0] == '\0') {
        std::memcpy(walk->shown, walk->path, std::strlen(walk->path) + 1);
        zeq::platform_display_path(walk->shown);
    }
    if (walk->visit(walk->context, walk->shown, line.line, line.code_page,
                    line.malformed ? nullptr : line.name) != 0) {
        walk->stopped = true;
        return RC_FAILED;
    }
    return RC_OK;
}

}  // namespace

extern "C" ZEQICONV_API ZeqStatus ZEQICONV_CALL
zeq_list_config_lines(ZeqConfigLineVisitor visit, void* context) {
    if (visit == nullptr) return ZEQ_BAD_ARGUMENT;
    char path[kPathSize];
    PageWalk walk{visit, context, path, false, ""};
    const ResultCode rc = zeq::read_code_set_names(path, visit_line, &walk);
    if (walk.stopped) return ZEQ_OK;
    if (rc == RC_OK) return ZEQ_OK;
    return rc == RC_NO_MEMORY ? ZEQ_NO_MEMORY : ZEQ_FAILED;
}

// The walk of the table search: each element of the directory list (an empty
// one is "."; a trailing ";" adds none), then "\OXT" unless the list is just
// that.
extern "C" ZEQICONV_API ZeqStatus ZEQICONV_CALL
zeq_list_data_directories(ZeqDirectoryVisitor visit, void* context) {
    if (visit == nullptr) return ZEQ_BAD_ARGUMENT;
    char* text = nullptr;
    if (zeq::table_directory_list(&text) != 0) return ZEQ_NO_MEMORY;
    const std::size_t length = std::strlen(text);
    // Each element NUL-terminated in a copy of its own: elements have no
    // length limit.
    auto* directory = static_cast<char*>(zeq::platform_alloc(length + 1));
    if (directory == nullptr) {
        zeq::platform_free(text);
        return ZEQ_NO_MEMORY;
    }
    bool stopped = false;
    const char* pos = text;
    const char* end = text + length;
    while (pos != end && !stopped) {
        const auto* semicolon =
            static_cast<const char*>(std::memchr(pos, ';', static_cast<std::size_t>(end - pos)));
        const std::size_t dir_length =
            static_cast<std::size_t>((semicolon != nullptr ? semicolon : end) - pos);
        std::memcpy(directory, pos, dir_length);
        directory[dir_length] = '\0';
        zeq::platform_display_path(directory);
        stopped = visit(context, dir_length == 0 ? "." : directory) != 0;
        pos += dir_length;
        if (pos != end) ++pos;  // the ";"
    }
    const bool only_default = std::strcmp(text, kDefaultRoot) == 0;
    zeq::platform_free(directory);
    zeq::platform_free(text);
    if (!stopped && !only_default) {
        char root[sizeof kDefaultRoot];
        std::memcpy(root, kDefaultRoot, sizeof root);
        zeq::platform_display_path(root);
        visit(context, root);
    }
    return ZEQ_OK;
}
