/*
 * Prints the code page list, whole or narrowed by a pattern. Library callbacks first fill two maps
 * keyed by code set name, one of tables and one of aliases; code page numbers are then matched to
 * those tables. The sections follow in a fixed order: tables with a number, tables without one,
 * the Unicode forms, the library's own converters, the built-in pairs. The same filter decides on
 * the rows of each section, and a flag shared by them all records whether anything was printed.
 * The data directories close the list only when there is no pattern.
 */
#include "listing.h"

#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "zeqiconv.h"
#include "zeqiconv_stream.h"

namespace zeq::cli {

// The listing pads this text to 19 columns; the longest name here takes 18, so a longer one would
// push the path column out of line.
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

// The context is the map of tables. Kind 0 means no usable table, and the path then tells the two
// cases apart: with a path the row reads "cannot be used", with an empty one "not found". A code
// set reported twice keeps the later report.
int collect(void* context, const char* code_set, int32_t kind, const char* path) {
    auto* tables = static_cast<std::map<std::string, TableInfo>*>(context);
    TableInfo& t = (*tables)[code_set];
    t.path = native_path(path);
    t.kind = kind != 0 ? table_kind_name(kind) : path[0] != '\0' ? "cannot be used" : "not found";
    return 0;
}

// Without an '@', find gives npos and substr returns the whole name.
std::string plain(const std::string& name) { return name.substr(0, name.find('@')); }

// The code set name of a code page, without its modifiers; empty on failure.
std::string name_of(uint32_t code_page) {
    char name[65] = "";
    if (QorICONV_CodePageToCodeSet(code_page, name) != RC_OK) return {};
    return plain(name);
}

// Reads the number out of a name made of "IBM-" and three to five digits: "IBM-037" gives 37,
// while "IBM-37" and "IBM-943C" are refused. Five digits cannot overflow the value, and *code_page
// is written only on success.
bool default_code_page_of(const std::string& name, uint32_t* code_page) {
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

// Turns the alias list round: the context maps each code set to its names, in the order they are
// reported.
int ZEQICONV_CALL collect_alias(void* context, const char* name, const char* code_set) {
    (*static_cast<std::map<std::string, std::vector<std::string>>*>(context))[code_set].push_back(name);
    return 0;
}

// Letters and digits, lower case: how names and patterns are compared.
std::string key_of(const std::string& text) {
    std::string key;
    for (char c : text)
        if (std::isalnum(static_cast<unsigned char>(c)))
            key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

// The rows of the listing that a pattern keeps: those whose code page, code
// set or one of whose names holds it (by letters and digits, without case).
class Filter {
public:
    // Only a pattern that is empty as typed sets all_, which also brings the directory list at the
    // end.
    explicit Filter(const std::string& pattern) : key_(key_of(pattern)), all_(pattern.empty()) {}
    bool keeps(uint32_t code_page, const std::string& code_set,
               const std::vector<std::string>& names) const {
        if (all_) return true;
        // Code page 0 stands for no number and is not compared. Numbers are compared without
        // leading zeros, so "037" misses 37 here but still finds IBM-037 through its code set
        // name, as "ibm037".
        if (code_page != 0 && std::to_string(code_page).find(key_) != std::string::npos) return true;
        if (key_of(code_set).find(key_) != std::string::npos) return true;
        for (const std::string& n : names)
            if (key_of(n).find(key_) != std::string::npos) return true;
        return false;
    }
    bool all() const { return all_; }

private:
    std::string key_;
    bool all_;
};

void print_names(std::FILE* out, const std::vector<std::string>& names) {
    if (names.empty()) return;
    std::string line = "         also:";
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::string word = " " + names[i] + (i + 1 < names.size() ? "," : "");
        // Wraps at 79 columns. The comma belongs to its word, so no line starts with one; a name
        // too long for a line is still printed whole. The continuation indent is as wide as
        // "also:" with its margin.
        if (line.size() + word.size() > 79) {
            std::fprintf(out, "%s\n", line.c_str());
            line = "              ";
        }
        line += word;
    }
    std::fprintf(out, "%s\n", line.c_str());
}

}  // namespace

bool print_code_page_list(std::FILE* out, const std::vector<uint32_t>& configured,
                          const std::string& pattern) {
    std::map<std::string, TableInfo> tables;
    if (zeq_list_code_sets(collect, &tables) != ZEQ_OK) return false;
    std::map<std::string, std::vector<std::string>> aliases;  // code set -> usual names
    zeq_list_aliases(collect_alias, &aliases);
    const Filter filter(pattern);

    // Code page -> code set name, for every code page that a table serves.
    std::map<uint32_t, std::string> pages;
    std::set<std::string> served;
    // Needs the tables to be collected already: a code page is listed only if its name, less
    // modifiers, has an entry there. Several code pages may share one table, and serving a page
    // twice changes nothing.
    auto serve = [&](uint32_t cp) {
        std::string name = name_of(cp);
        if (tables.count(name)) {
            pages[cp] = name;
            served.insert(name);
        }
    };
    for (uint32_t cp : configured) serve(cp);
    for (const auto& [name, info] : tables) {
        uint32_t cp;
        // The number goes back through name_of, so the row shows the code set the library gives
        // for that page, which need not be the table the number was read from.
        if (default_code_page_of(name, &cp)) serve(cp);
    }

    bool any = false;
    auto heading = [&] {
        if (!any)
            std::fprintf(out, "Table-driven code pages (tables found in the data directories "
                              "below, in their order):\n");
        any = true;
    };
    // Without a pattern the heading stands even if no table follows; with one it waits for the
    // first row kept.
    if (filter.all()) heading();
    for (const auto& [cp, name] : pages) {
        const std::vector<std::string>& names = aliases[name];
        if (!filter.keeps(cp, name, names)) continue;
        heading();
        const TableInfo& t = tables[name];
        std::fprintf(out, "  %5u  %-12s %-19s %s\n", cp, name.c_str(), t.kind.c_str(),
                     t.path.c_str());
        print_names(out, names);
        any = true;
    }
    for (const auto& [name, t] : tables) {
        // What remains are tables that no code page led to. They are filtered with number 0, so
        // only their names can match.
        if (served.count(name)) continue;
        const std::vector<std::string>& names = aliases[name];
        if (!filter.keeps(0, name, names)) continue;
        heading();
        std::fprintf(out, "      -  %-12s %-19s %s (no code page has this name)\n", name.c_str(),
                     t.kind.c_str(), t.path.c_str());
        print_names(out, names);
        any = true;
    }
    if (tables.empty()) std::fprintf(out, "  (none)\n");
    struct Row {
        uint32_t code_page;
        const char* code_set;
        std::vector<std::string> names;
    };
    // Names are searched like the code set itself: "1205" finds the row of 1204 through IBM-1205.
    const Row unicode[] = {
        {1200, "UCS-2", {"UTF-16LE", "UTF-16BE", "UTF-16 (by its byte-order mark)", "ucs2", "IBM-1200"}},
        {1208, "UTF-8", {"utf8", "IBM-1208"}},
        {13488, "UCS-2", {"IBM-13488"}},
        {1201, "UTF-16BE", {"IBM-1201"}},
        {1203, "UTF-16LE", {"IBM-1203"}},
        {1204, "UTF-16", {"IBM-1204", "IBM-1205"}},
        {1232, "UTF-32BE", {"utf32be", "IBM-1232", "IBM-1233"}},
        {1234, "UTF-32LE", {"utf32le", "IBM-1234", "IBM-1235"}},
        {1236, "UTF-32", {"utf32", "IBM-1236", "IBM-1237"}},
    };
    // Each later section needs its own flag, since the shared one may already be set by an earlier
    // section.
    bool unicode_heading = false;
    for (const Row& row : unicode) {
        if (!filter.keeps(row.code_page, row.code_set, row.names)) continue;
        if (!unicode_heading)
            std::fprintf(out, "UCS-2 (little-endian), UTF-8, UTF-16 and UTF-32, without a table (the\n"
                              "names UTF-16, UTF-16LE, UTF-16BE through UCS-2):\n");
        unicode_heading = true;
        std::fprintf(out, "  %5u  %s\n", row.code_page, row.code_set);
        print_names(out, row.names);
        any = true;
    }
    // Converter classes of the library's own (0: no number).
    const Row own[] = {
        {1392, "GB18030", {"IBM-1392", "IBM-5488", "windows-54936"}},
        {0, "ISO-2022-JP", {"csISO2022JP"}},
        {0, "ISO-2022-JP-1", {}},
        {0, "ISO-2022-JP-2", {"csISO2022JP2"}},
        {0, "ISO-2022-KR", {"csISO2022KR"}},
    };
    bool own_heading = false;
    for (const Row& row : own) {
        if (!filter.keeps(row.code_page, row.code_set, row.names)) continue;
        if (!own_heading)
            std::fprintf(out, "GB18030 without a table, and the ISO-2022 code sets through the EUC-JP,\n"
                              "IBM-970, IBM-5478, windows-949 and IBM-9005 tables:\n");
        own_heading = true;
        if (row.code_page != 0) std::fprintf(out, "  %5u  %s\n", row.code_page, row.code_set);
        else std::fprintf(out, "      -  %s\n", row.code_set);
        print_names(out, row.names);
        any = true;
    }
    const Row builtin[] = {{37, "IBM-037", {}}, {277, "IBM-277", {}}, {500, "IBM-500", {}}};
    bool builtin_heading = false;
    for (const Row& row : builtin) {
        if (!filter.keeps(row.code_page, row.code_set, row.names)) continue;
        if (!builtin_heading)
            std::fprintf(out, "Built-in, without tables (with --allow-builtin, when no table "
                              "converts a pair):\n");
        builtin_heading = true;
        std::fprintf(out, "  %5u  %-12s to and from 850 (IBM-850) and UCS-2 (1200, 13488)\n",
                     row.code_page, row.code_set);
        any = true;
    }
    // A pattern that matches nothing still counts as success; false comes only from a failed
    // listing of code sets or directories.
    if (!filter.all()) {
        if (!any) std::fprintf(out, "(no code set matches '%s')\n", pattern.c_str());
        return true;
    }
    std::fprintf(out, "Data directories searched, in order:\n");
    return zeq_list_data_directories(print_directory, out) == ZEQ_OK;
}

}  // namespace zeq::cli
