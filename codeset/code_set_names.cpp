// Code page numbers to code set names: the site's "oxtcpcs.cfg", read once
// per process on the first lookup (and again at the next one after a read
// that ran out of memory), then the defaults "UCS-2" and "IBM-%03ld".
#include "codeset/code_set_names.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codeset/code_page_class.h"
#include "locate/table_locate.h"
#include "platform/alloc.h"
#include "platform/platform.h"

namespace zeq {

char* config_directory = nullptr;

namespace {

constexpr std::size_t kLineBufferSize = 4096;
constexpr std::size_t kNameLength = 64;
const char kConfigFileName[] = "oxtcpcs.cfg";

// Published once, complete, when the load ends; read without locks after
// platform_once has returned, which orders these stores before every read.
CodeSetNameTable g_table = {0, nullptr};
PlatformOnce g_load_once = ZEQ_PLATFORM_ONCE_INIT;

// The load's status goes to the lookup that ran it, and only to that one.
thread_local ResultCode* t_load_status = nullptr;

// A load that ran out of memory did not run to its end: the flag goes back
// and the next lookup loads again.
bool run_load() {
    const ResultCode rc = load_code_set_names();
    if (t_load_status != nullptr) *t_load_status = rc;
    return rc != RC_NO_MEMORY;
}

// The directory of the configuration file, "" for the current directory;
// null when the copy kept in config_directory could not be made.
const char* choose_directory() {
    if (config_directory != nullptr) return config_directory;
    std::size_t length = 0;
    const char* list = table_config_directory_default(&length);
    if (list == nullptr) return "";
    auto* copy = static_cast<char*>(platform_alloc(length + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, list, length);
    copy[length] = '\0';
    config_directory = copy;
    return config_directory;
}

// strtol base 10, clamped to the signed 32-bit range whatever the width of long.
int32_t read_number(const char* text, char** end) {
    long value = std::strtol(text, end, 10);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

struct TableBuilder {
    CodeSetNameEntry* entries = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;

    // Returns false when the table cannot grow; the entries so far stay.
    bool add(int32_t code_page, const char* name) {
        if (count == capacity) {
            if (capacity > INT32_MAX / 2) return false;
            const int32_t new_capacity = capacity == 0 ? 16 : capacity * 2;
            void* grown = platform_realloc(
                entries, static_cast<std::size_t>(new_capacity) * sizeof(CodeSetNameEntry));
            if (grown == nullptr) return false;
            entries = static_cast<CodeSetNameEntry*>(grown);
            capacity = new_capacity;
        }
        CodeSetNameEntry& e = entries[count];
        std::memset(&e, 0, sizeof e);
        e.code_page = code_page;
        std::memcpy(e.name, name, strnlen(name, kNameLength));  // the rest stays NUL
        ++count;
        return true;
    }
};

enum class LineResult { kSkipped, kEntry, kMalformed };

// Parses one line (or one piece of a long line) in place.
LineResult parse_line(char* line, int32_t* code_page, const char** name) {
    const auto first = static_cast<unsigned char>(line[0]);
    if (first == '#' || platform_is_space(first)) return LineResult::kSkipped;
    std::size_t length = std::strlen(line);
    if (length <= 1) return LineResult::kSkipped;

    if (line[length - 1] == '\n') {
        line[--length] = '\0';
        if (length > 0 && line[length - 1] == '\r') line[--length] = '\0';
    }
    while (length > 1 && platform_is_space(static_cast<unsigned char>(line[length - 1])))
        line[--length] = '\0';

    char* end = nullptr;
    const int32_t number = read_number(line, &end);
    if (end == line || !platform_is_space(static_cast<unsigned char>(*end)))
        return LineResult::kMalformed;
    while (platform_is_space(static_cast<unsigned char>(*end))) ++end;
    // Not reached after trailing white space was removed, but an empty name
    // must never become an entry.
    if (*end == '\0') return LineResult::kMalformed;

    *code_page = number;
    *name = end;
    return LineResult::kEntry;
}

// "IBM-%03ld" of the number as a signed 32-bit value, written by hand (every
// open formats two names, and snprintf costs more than the rest of the
// lookup). As with printf the width of 3 counts the sign: 5 gives IBM-005,
// -5 gives IBM--05, 2^32 - 1 (-1) gives IBM--01. At most 16 bytes with the
// NUL (IBM--2147483648).
void format_default(uint32_t code_page, char* name_out) {
    if (is_ucs2_code_page(code_page)) {
        std::memcpy(name_out, "UCS-2", 6);
        return;
    }
    const bool negative = static_cast<int32_t>(code_page) < 0;
    uint32_t magnitude = negative ? 0u - code_page : code_page;
    char digits[10];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);

    char* p = name_out;
    std::memcpy(p, "IBM-", 4);
    p += 4;
    if (negative) *p++ = '-';
    for (std::size_t width = count + (negative ? 1 : 0); width < 3; ++width) *p++ = '0';
    while (count != 0) *p++ = digits[--count];
    *p = '\0';
}

}  // namespace

// A directory and file name that together do not fit the 4096-byte buffer are
// refused like a missing file (RC_FAILED). Lines longer than the buffer are
// read in pieces of at most 4095 characters, each parsed as a line (and
// numbered as the line it is part of).
ResultCode read_code_set_names(char* path_out, CodeSetNameLineVisitor visit, void* context) {
    path_out[0] = '\0';
    const char* directory = choose_directory();
    if (directory == nullptr) return RC_NO_MEMORY;
    const std::size_t dir_length = std::strlen(directory);
    const char* separator =
        (dir_length == 0 || directory[dir_length - 1] == '\\') ? "" : "\\";
    if (dir_length + std::strlen(separator) + sizeof kConfigFileName > kLineBufferSize)
        return RC_FAILED;
    std::snprintf(path_out, kLineBufferSize, "%s%s%s", directory, separator, kConfigFileName);

    // A FIFO or device at the path is refused like a file that cannot be
    // read; only a lack of memory differs from a missing file.
    FileOpenFailure failure = FileOpenFailure::kNone;
    std::FILE* file = platform_fopen(path_out, "r", &failure);
    if (file == nullptr) return failure == FileOpenFailure::kNoMemory ? RC_NO_MEMORY : RC_FAILED;

    char buffer[kLineBufferSize];
    ResultCode status = RC_OK;
    int32_t line_number = 0;
    bool continuing = false;  // the previous piece had no line end
    while (std::fgets(buffer, static_cast<int>(sizeof buffer), file) != nullptr) {
        if (!continuing) ++line_number;
        const std::size_t length = std::strlen(buffer);
        continuing = length == 0 || buffer[length - 1] != '\n';
        CodeSetNameLine line{line_number, false, 0, nullptr};
        const LineResult parsed = parse_line(buffer, &line.code_page, &line.name);
        if (parsed == LineResult::kSkipped) continue;
        if (parsed == LineResult::kMalformed) {
            status = RC_FAILED;
            line.malformed = true;
            line.code_page = 0;
            line.name = nullptr;
        }
        const ResultCode visited = visit(context, line);
        if (visited != RC_OK) {
            status = visited;
            break;
        }
    }
    std::fclose(file);
    return status;
}

namespace {

ResultCode add_entry(void* context, const CodeSetNameLine& line) {
    if (line.malformed) return RC_OK;
    return static_cast<TableBuilder*>(context)->add(line.code_page, line.name) ? RC_OK
                                                                                : RC_NO_MEMORY;
}

}  // namespace

ResultCode load_code_set_names() {
    char path[kLineBufferSize];
    TableBuilder builder;
    const ResultCode status = read_code_set_names(path, add_entry, &builder);
    // A load cut short by lack of memory publishes nothing: the next lookup
    // loads the whole file again.
    if (status == RC_NO_MEMORY) {
        platform_free(builder.entries);
        return status;
    }
    // Count and array are published together, complete.
    platform_free(g_table.entries);
    g_table.entries = builder.entries;
    g_table.count = builder.count;
    return status;
}

// Concurrent first lookups are safe: platform_once runs the load on one
// thread and makes the others wait until the table is complete, so every
// lookup sees either the whole table or (before the load) none of it.
ResultCode lookup_code_set(uint32_t code_page, char* name_out) {
    ResultCode status = RC_OK;
    // Once the table is loaded no status can come: the thread-local slot
    // (a call into the TLS resolver in a shared library) is left alone.
    if (!platform_once_done(&g_load_once)) {
        t_load_status = &status;
        platform_once_retry(&g_load_once, run_load);
        t_load_status = nullptr;
        // The names of the file are not known: no name may pass for them.
        if (status == RC_NO_MEMORY) {
            format_default(code_page, name_out);
            return status;
        }
    }

    bool matched = false;
    for (int32_t i = 0; i < g_table.count; ++i) {
        const CodeSetNameEntry& e = g_table.entries[i];
        if (static_cast<uint32_t>(e.code_page) == code_page && e.name[0] != '\0') {
            std::memcpy(name_out, e.name, sizeof e.name);  // the last match wins
            matched = true;
        }
    }
    if (matched) return status;
    format_default(code_page, name_out);
    return RC_OK;
}

namespace {

std::size_t plain_length(const char* name) {
    const char* at = std::strchr(name, '@');
    return at != nullptr ? static_cast<std::size_t>(at - name) : std::strlen(name);
}

}  // namespace

namespace {

// Entries by code page, and by their place in the file for one code page.
int compare_entries(const void* a, const void* b) {
    const int32_t i = *static_cast<const int32_t*>(a);
    const int32_t j = *static_cast<const int32_t*>(b);
    const uint32_t pi = static_cast<uint32_t>(g_table.entries[i].code_page);
    const uint32_t pj = static_cast<uint32_t>(g_table.entries[j].code_page);
    if (pi != pj) return pi < pj ? -1 : 1;
    return i < j ? -1 : (i > j ? 1 : 0);
}

}  // namespace

ResultCode code_set_names_visit(int (*visit)(void* context, uint32_t code_page, const char* name),
                                void* context) {
    ResultCode status = RC_OK;
    if (!platform_once_done(&g_load_once)) {
        t_load_status = &status;
        platform_once_retry(&g_load_once, run_load);
        t_load_status = nullptr;
    }
    if (status == RC_NO_MEMORY) return status;
    // Entries without a name are not used by a lookup.
    int32_t count = 0;
    for (int32_t i = 0; i < g_table.count; ++i)
        if (g_table.entries[i].name[0] != '\0') ++count;
    if (count == 0) return RC_OK;
    auto* order = static_cast<int32_t*>(platform_alloc(sizeof(int32_t) * static_cast<std::size_t>(count)));
    if (order == nullptr) return RC_NO_MEMORY;
    int32_t n = 0;
    for (int32_t i = 0; i < g_table.count; ++i)
        if (g_table.entries[i].name[0] != '\0') order[n++] = i;
    std::qsort(order, static_cast<std::size_t>(n), sizeof *order, compare_entries);
    for (int32_t k = 0; k < n; ++k) {
        const CodeSetNameEntry& e = g_table.entries[order[k]];
        const bool last = k + 1 == n || g_table.entries[order[k + 1]].code_page != e.code_page;
        if (last && visit(context, static_cast<uint32_t>(e.code_page), e.name) != 0) break;
    }
    platform_free(order);
    return RC_OK;
}

ResultCode find_code_page_of_code_set(const char* code_set, uint32_t* code_page_out) {
    ResultCode status = RC_OK;
    if (!platform_once_done(&g_load_once)) {
        t_load_status = &status;
        platform_once_retry(&g_load_once, run_load);
        t_load_status = nullptr;
    }
    if (status == RC_NO_MEMORY) return status;
    const std::size_t length = plain_length(code_set);
    for (int32_t i = 0; i < g_table.count; ++i) {
        const CodeSetNameEntry& e = g_table.entries[i];
        if (plain_length(e.name) == length && std::memcmp(e.name, code_set, length) == 0) {
            *code_page_out = static_cast<uint32_t>(e.code_page);
            return RC_OK;
        }
    }
    return RC_FAILED;
}

#ifdef ZEQ_TEST_SEAMS
void code_set_names_reset_for_test() {
    table_locate_reset_for_test();
    platform_free(g_table.entries);
    g_table = CodeSetNameTable{0, nullptr};
    platform_free(config_directory);
    config_directory = nullptr;
    g_load_once.state = 0;
}
#endif

}  // namespace zeq
