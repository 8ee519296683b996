/*
 * Prints the table of code pages by joining two sources: the code sets the library reports through
 * collect(), and the code page numbers that lead to them. Numbers come from the caller's
 * configured list and from the digits in IBM-nnn names, and each is checked by asking the library
 * for its code set name. Tables that no number reaches are listed separately, followed by a fixed
 * text on the built-in conversions and the data directories.
 */
#include "listing.h"

#include <map>
#include <set>
#include <string>
#include <vector>

#include "zeqiconv.h"
#include "zeqiconv_stream.h"

namespace zeq::cli {

const char* table_kind_name(int kind) {
    switch (kind) {
    case ZEQ_KIND_SINGLE_BYTE: return "single-byte";
    case ZEQ_KIND_DOUBLE_BYTE: return "single/double-byte";
    case ZEQ_KIND_MULTI_BYTE: return "multi-byte";
    case ZEQ_KIND_STATEFUL: return "stateful EBCDIC";
    default: return "unknown kind";
    }
}

namespace {

struct TableInfo {
    std::string path;
    std::string kind;
};

// Called by the library once per code set, with the map as context. A name reported again
// overwrites its earlier entry. Kind 0 means no usable table: with a path it "cannot be used",
// with an empty path it was "not found".
int collect(void* context, const char* code_set, int32_t kind, const char* path) {
    auto* tables = static_cast<std::map<std::string, TableInfo>*>(context);
    TableInfo& t = (*tables)[code_set];
    t.path = native_path(path);
    t.kind = kind != 0 ? table_kind_name(kind) : path[0] != '\0' ? "cannot be used" : "not found";
    return 0;
}

std::string plain(const std::string& name) { return name.substr(0, name.find('@')); }

// The code set name of a code page, without its modifiers; empty on failure.
std::string name_of(uint32_t code_page) {
    char name[65] = "";
    if (QorICONV_CodePageToCodeSet(code_page, name) != RC_OK) return {};
    return plain(name);
}

bool default_code_page_of(const std::string& name, uint32_t* code_page) {
    // Allows three to five digits: "IBM-850" gives 850 and "IBM-13488" gives 13488, while "IBM-37"
    // is refused. Five digits cannot overflow the 32-bit value.
    if (name.rfind("IBM-", 0) != 0 || name.size() < 7 || name.size() > 9) return false;
    uint32_t value = 0;
    for (std::size_t i = 4; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return false;
        value = value * 10 + static_cast<uint32_t>(name[i] - '0');
    }
    *code_page = value;
    return true;
}

int ZEQICONV_CALL print_directory(void* context, const char* directory) {
    std::fprintf(static_cast<std::FILE*>(context), "  %s\n", native_path(directory).c_str());
    return 0;
}

}  // namespace

bool print_code_page_list(std::FILE* out, const std::vector<uint32_t>& configured) {
    std::map<std::string, TableInfo> tables;
    if (zeq_list_code_sets(collect, &tables) != ZEQ_OK) return false;

    // Code page -> code set name, for every code page that a table serves.
    std::map<uint32_t, std::string> pages;
    std::set<std::string> served;
    auto serve = [&](uint32_t cp) {
        // The number counts only if the library's name for it, cut at '@', has a table; a failed
        // lookup gives an empty name.
        std::string name = name_of(cp);
        if (tables.count(name)) {
            pages[cp] = name;
            served.insert(name);
        }
    };
    // A page that is both configured and a default appears once, because pages is keyed by number;
    // the map also sorts the output.
    for (uint32_t cp : configured) serve(cp);
    for (const auto& [name, info] : tables) {
        uint32_t cp;
        if (default_code_page_of(name, &cp)) serve(cp);
    }

    std::fprintf(out, "Table-driven code pages (tables found through the data directories, then \\OXT):\n");
    for (const auto& [cp, name] : pages) {
        // The lookup adds no entry, since serve() stored only names found in tables.
        const TableInfo& t = tables[name];
        std::fprintf(out, "  %5u  %-12s %-19s %s\n", cp, name.c_str(), t.kind.c_str(),
                     t.path.c_str());
    }
    for (const auto& [name, t] : tables) {
        if (served.count(name)) continue;
        std::fprintf(out, "      -  %-12s %-19s %s (no code page has this name)\n", name.c_str(),
                     t.kind.c_str(), t.path.c_str());
    }
    if (tables.empty()) std::fprintf(out, "  (none)\n");
    std::fprintf(out,
                 "UCS-2, little-endian, without a table:\n"
                 "   1200  UCS-2\n"
                 "  13488  UCS-2\n"
                 "Built-in, without tables (used when no table converts a pair):\n"
                 "     37  IBM-037      to and from 850 (IBM-850) and UCS-2 (1200, 13488)\n"
                 "    277  IBM-277      to and from 850 (IBM-850) and UCS-2 (1200, 13488)\n"
                 "    500  IBM-500      to and from 850 (IBM-850) and UCS-2 (1200, 13488)\n");
    std::fprintf(out, "Data directories searched, in order:\n");
    // A failure here comes after the list has been printed, so false does not mean that out is
    // empty.
    return zeq_list_data_directories(print_directory, out) == ZEQ_OK;
}

}  // namespace zeq::cli
