#include "listing.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "locate/table_cache.h"
#include "locate/table_search.h"
#include "table/uconv_table_file.h"

namespace zeq::cli {

namespace fs = std::filesystem;

const char* table_kind_name(unsigned kind) {
    switch (kind) {
    case UCONV_SBCS: return "single-byte";
    case UCONV_DBCS: return "single/double-byte";
    case UCONV_MBCS: return "multi-byte";
    case UCONV_EBCDIC_STATEFUL: return "stateful EBCDIC";
    default: return "unknown kind";
    }
}

namespace {

struct TableInfo {
    std::string path;
    std::string kind;
};

TableInfo describe_table(const std::string& name) {
    TableInfo info;
    char path[kTablePathMax + 1];
    if (table_search(name.c_str(), path) != 0) {
        info.kind = "not found";
        return info;
    }
    info.path = native_path(path);
    TableCacheEntry* entry = nullptr;
    int rc = table_cache_acquire(path, &entry);
    if (rc != 0) {
        info.kind = rc == 4 ? "not a sound table" : "cannot be read";
        return info;
    }
    info.kind = table_kind_name(table_kind(entry->table_data));
    table_cache_release(entry);
    return info;
}

// Code set names named in one directory: files in "uconvTab" and the names
// of its index list.
void collect_names(const std::string& dir, std::set<std::string>* names) {
    std::error_code ec;
    fs::path tab = fs::path(native_path(dir + "\\uconvTab"));
    for (fs::directory_iterator it(tab, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        std::string file = it->path().filename().string();
        if (file != "ucstbl.lst") names->insert(file);
    }
    TableIndexList* list = nullptr;
    if (index_list_load(dir.c_str(), dir.size(), "\\uconvTab\\ucstbl.lst", &list) != 0) return;
    const auto* base = reinterpret_cast<const uint8_t*>(list);
    for (uint32_t i = 0; i < list->entry_count; ++i) {
        const char* record =
            reinterpret_cast<const char*>(base + list->header_size + i * list->record_size);
        names->insert(record);
    }
    index_list_free(&list);
}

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

}  // namespace

void print_code_page_list(std::FILE* out, const ConfigFile& config) {
    std::set<std::string> names;
    std::vector<std::string> dirs = table_search_directories();
    for (const auto& d : dirs) collect_names(d, &names);

    // Code page -> code set name, for every code page that a table serves.
    std::map<uint32_t, std::string> pages;
    std::set<std::string> served;
    for (const auto& e : config.entries) {
        uint32_t cp = static_cast<uint32_t>(e.code_page);
        std::string name = plain_code_set_name(code_set_name_for(config, cp));
        if (names.count(name)) {
            pages[cp] = name;
            served.insert(name);
        }
    }
    for (const auto& name : names) {
        uint32_t cp;
        if (default_code_page_of(name, &cp) &&
            plain_code_set_name(code_set_name_for(config, cp)) == name) {
            pages[cp] = name;
            served.insert(name);
        }
    }

    std::fprintf(out, "Table-driven code pages (tables found through LOCPATH, then \\OXT):\n");
    std::map<std::string, TableInfo> info;
    for (const auto& name : names) info[name] = describe_table(name);
    for (const auto& [cp, name] : pages) {
        const TableInfo& t = info[name];
        std::fprintf(out, "  %5u  %-12s %-19s %s\n", cp, name.c_str(), t.kind.c_str(),
                     t.path.c_str());
    }
    for (const auto& name : names) {
        if (served.count(name)) continue;
        const TableInfo& t = info[name];
        std::fprintf(out, "      -  %-12s %-19s %s (no code page has this name)\n", name.c_str(),
                     t.kind.c_str(), t.path.c_str());
    }
    if (names.empty()) std::fprintf(out, "  (none)\n");
    std::fprintf(out,
                 "UCS-2, little-endian, without a table:\n"
                 "   1200  UCS-2\n"
                 "  13488  UCS-2\n"
                 "Built-in, without tables (used when no table converts a pair):\n"
                 "     37  IBM-037      to and from 850 (IBM-850) and UCS-2 (1200, 13488)\n"
                 "    277  IBM-277      to and from 850 (IBM-850) and UCS-2 (1200, 13488)\n"
                 "    500  IBM-500      to and from 850 (IBM-850) and UCS-2 (1200, 13488)\n");
    std::fprintf(out, "Data directories searched, in order:\n");
    for (const auto& d : dirs) std::fprintf(out, "  %s\n", native_path(d).c_str());
}

}  // namespace zeq::cli
