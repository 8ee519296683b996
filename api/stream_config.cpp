// The site's configuration as the library reads it: the code pages that
// "oxtcpcs.cfg" names, and the data directories in search order.
#include <cstring>

#include "codeset/code_set_names.h"
#include "locate/table_locate.h"
#include "platform/alloc.h"
#include "platform/platform.h"
#include "zeqiconv_stream.h"

namespace {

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

namespace {

struct DirectoryWalk {
    ZeqDirectoryVisitor visit;  // the host's calling convention
    void* context;
    bool no_memory;
};

// Each directory in the system's form, in a copy of its own: directories
// have no length limit.
int visit_directory(void* context, const char* directory) {
    auto* walk = static_cast<DirectoryWalk*>(context);
    const std::size_t size = std::strlen(directory) + 1;
    auto* shown = static_cast<char*>(zeq::platform_alloc(size));
    if (shown == nullptr) {
        walk->no_memory = true;
        return 1;
    }
    std::memcpy(shown, directory, size);
    zeq::platform_display_path(shown);
    const int stop = walk->visit(walk->context, shown);
    zeq::platform_free(shown);
    return stop;
}

}  // namespace

// The walk of the table search, as the locator gives it.
extern "C" ZEQICONV_API ZeqStatus ZEQICONV_CALL
zeq_list_data_directories(ZeqDirectoryVisitor visit, void* context) {
    if (visit == nullptr) return ZEQ_BAD_ARGUMENT;
    DirectoryWalk walk{visit, context, false};
    const int rc = zeq::table_directories_walk(visit_directory, &walk);
    return rc == 0 && !walk.no_memory ? ZEQ_OK : ZEQ_NO_MEMORY;
}
