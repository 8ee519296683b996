// gen_code_set_aliases: writes codeset/code_set_aliases.inc, the usual names
// and the other code page numbers of the bundled code sets, from the installed
// ICU's alias table and glibc's charmaps.
//
//   gen_code_set_aliases LIST CHARMAP_DIR GCONV_DIR [OUTPUT]       write (default: stdout)
//   gen_code_set_aliases --check FILE LIST CHARMAP_DIR GCONV_DIR   compare FILE with a fresh run
//
// GCONV_DIR holds glibc's iconv module list (gconv-modules, gconv-modules.d/*.conf).
//
// Names. For each bundled table made from an ICU converter S: its own code
// set name, and every alias of S that ICU opens S for (an alias ICU lists
// under two converters goes where ICU sends it: "Shift_JIS" to
// ibm-943_P15A-2003). For each table made from a glibc charmap: its code set
// name, the charmap's <code_set_name> and "% alias" names that ICU opens
// nothing for; for a table IBM-nnn made from ICU, the aliases of glibc's
// charmap IBMnnn and its iconv aliases "alias X// IBMnnn//" that ICU opens
// nothing for. Each name keeps the spelling of its first source. Names are keyed by their letters and digits, without case,
// with a zero that starts a number dropped ("IBM-037", "ibm37" and "Ibm_037"
// are one key; "8859_1" is "88591"). All-digit names are left to the numbers.
//
// Numbers. An alias of a form ibm-N, x-IBMN, cpN, msN, windows-N or N that
// ICU opens a bundled converter for gives the number N to that table, when
// IBM-N (the name the number reaches by default) is no bundled code set and
// N is not UCS-2's. The forms rank in that order: ibm-932 (ibm-942) wins over
// cp932 (ibm-943_P15A-2003). Last come glibc's iconv aliases "alias CPN// IBMM//"
// (CPN, IBMN, IBM-N or N for the module IBMM or CPM) that give IBM-M's table
// the number N (CP1070 for 37, IBM848 for 1125).
#include <unicode/ucnv.h>
#include <unicode/uversion.h>
#include <zlib.h>

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Table {
    std::string code_set;
    std::string source;  // ICU converter, or glibc:NAME
};

std::string key_of(const std::string& name) {
    std::string key;
    for (size_t i = 0; i < name.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (!std::isalnum(c)) continue;
        bool after_digit = !key.empty() && std::isdigit(static_cast<unsigned char>(key.back()));
        if (c == '0' && !after_digit) {
            // Dropped when a digit follows among the letters and digits.
            size_t j = i + 1;
            while (j < name.size() && !std::isalnum(static_cast<unsigned char>(name[j]))) ++j;
            if (j < name.size() && std::isdigit(static_cast<unsigned char>(name[j]))) continue;
        }
        key.push_back(static_cast<char>(std::tolower(c)));
    }
    return key;
}

std::string opened_by(const std::string& alias) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* cnv = ucnv_open(alias.c_str(), &status);
    if (U_FAILURE(status)) return "";
    std::string name = ucnv_getName(cnv, &status);
    ucnv_close(cnv);
    return name;
}

bool read_gzip(const std::string& path, std::string* text) {
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) return false;
    char buffer[65536];
    int n;
    while ((n = gzread(f, buffer, sizeof buffer)) > 0) text->append(buffer, static_cast<size_t>(n));
    gzclose(f);
    return n == 0;
}

class Generator {
public:
    bool run(const std::string& list, const std::string& charmap_dir, const std::string& gconv_dir,
             std::string* out);

private:
    bool add_name(const std::string& name, const std::string& code_set, const std::string& why);
    void add_number(const std::string& alias, const std::string& code_set);
    bool add_gconv_numbers(const std::string& gconv_dir);
    bool add_glibc_names(const std::vector<Table>& tables, const std::string& charmap_dir,
                         const std::vector<std::string>& gconv_files);

    std::map<std::string, std::string> names_;        // key -> code set
    std::map<std::string, std::string> spelling_;     // key -> the name as first met
    std::map<std::string, std::string> name_why_;     // key -> where it came from
    std::map<uint32_t, std::pair<int, std::string>> numbers_;  // N -> (rank, code set)
    std::set<std::string> code_sets_;
    std::string error_;
};

bool Generator::add_name(const std::string& name, const std::string& code_set, const std::string& why) {
    std::string key = key_of(name);
    if (key.empty() || name.find_first_not_of("0123456789") == std::string::npos) return true;
    auto [it, inserted] = names_.emplace(key, code_set);
    if (!inserted && it->second != code_set) {
        error_ = "the name " + name + " (" + why + ") stands for " + code_set + " and for " + it->second +
                 " (" + name_why_[key] + ")";
        return false;
    }
    if (inserted) {
        name_why_[key] = why;
        spelling_[key] = name;
    }
    return true;
}

void Generator::add_number(const std::string& alias, const std::string& code_set) {
    static const std::regex forms[] = {std::regex("ibm0*([0-9]+)"), std::regex("xibm0*([0-9]+)"),
                                       std::regex("cp0*([0-9]+)"), std::regex("(?:ms|windows)0*([0-9]+)"),
                                       std::regex("0*([0-9]+)")};
    std::string key = key_of(alias);
    std::smatch m;
    const bool all_digits = alias.find_first_not_of("0123456789") == std::string::npos;
    for (int rank = 0; rank < 5; ++rank) {
        // A bare number only as the alias is written ("943"), not "8859_1".
        if ((rank == 4 && !all_digits) || !std::regex_match(key, m, forms[rank])) continue;
        if (m[1].length() > 9) return;
        uint32_t n = static_cast<uint32_t>(std::stoul(m[1]));
        char own[32];
        std::snprintf(own, sizeof own, "IBM-%03u", n);
        if (code_sets_.count(own) || n == 1200 || n == 13488) return;
        auto it = numbers_.find(n);
        if (it == numbers_.end() || rank < it->second.first) numbers_[n] = {rank, code_set};
        return;
    }
}

// The number N of a name CPN, IBMN, IBM-N or N; false for any other name.
bool gconv_number(const std::string& name, uint32_t* n) {
    static const std::regex form("(?:CP|IBM-?)?0*([0-9]{1,9})");
    std::smatch m;
    if (!std::regex_match(name, m, form)) return false;
    *n = static_cast<uint32_t>(std::stoul(m[1]));
    return true;
}

// glibc's names of the IBM code pages that tables made from ICU converters
// hold: the aliases of the charmap IBMnnn and the iconv aliases "alias X//
// IBMnnn//", where ICU opens nothing for the name. A name that glibc gives
// two of them (IBM1162's charmap says CP1133 too) is left out.
bool Generator::add_glibc_names(const std::vector<Table>& tables, const std::string& charmap_dir,
                                const std::vector<std::string>& gconv_files) {
    static const std::regex own("IBM-0*([0-9]+)");
    std::map<std::string, std::string> module_to_code_set;  // "IBM037" -> "IBM-037"
    // key -> code set -> (name, where from)
    std::map<std::string, std::map<std::string, std::pair<std::string, std::string>>> candidates;
    std::smatch m;
    for (const Table& t : tables) {
        if (t.source.rfind("glibc:", 0) == 0 || !std::regex_match(t.code_set, m, own)) continue;
        char module[32];
        std::snprintf(module, sizeof module, "IBM%03u", static_cast<unsigned>(std::stoul(m[1])));
        module_to_code_set[module] = t.code_set;
        std::string text;
        if (!read_gzip(charmap_dir + "/" + module + ".gz", &text)) continue;
        std::istringstream charmap(text);
        std::string line;
        static const std::regex alias_line("^% *alias +([^ \t]+)[ \t]*$");
        while (std::getline(charmap, line) && line != "CHARMAP") {
            if (!std::regex_search(line, m, alias_line) || !opened_by(m[1]).empty()) continue;
            candidates[key_of(m[1])][t.code_set] = {m[1], std::string("glibc charmap ") + module};
        }
    }
    for (const std::string& path : gconv_files) {
        std::ifstream in(path);
        std::string line, word, from, to;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            if (!(fields >> word >> from >> to) || word != "alias" || from.size() < 3 ||
                to.size() < 3 || from.substr(from.size() - 2) != "//" || to.substr(to.size() - 2) != "//")
                continue;
            from.resize(from.size() - 2);
            to.resize(to.size() - 2);
            auto it = module_to_code_set.find(to);
            if (it == module_to_code_set.end() || !opened_by(from).empty()) continue;
            candidates[key_of(from)].emplace(it->second,
                                             std::make_pair(from, "glibc iconv alias in " + path));
        }
    }
    for (const auto& [key, code_sets] : candidates) {
        if (code_sets.size() != 1 || names_.count(key)) continue;
        const auto& [code_set, name_why] = *code_sets.begin();
        if (!add_name(name_why.first, code_set, name_why.second)) return false;
    }
    return true;
}

std::vector<std::string> gconv_files_of(const std::string& gconv_dir) {
    std::vector<std::string> files{gconv_dir + "/gconv-modules"};
    if (DIR* dir = opendir((gconv_dir + "/gconv-modules.d").c_str())) {
        std::vector<std::string> more;
        while (dirent* e = readdir(dir)) {
            std::string name = e->d_name;
            if (name.size() > 5 && name.compare(name.size() - 5, 5, ".conf") == 0)
                more.push_back(gconv_dir + "/gconv-modules.d/" + name);
        }
        closedir(dir);
        std::sort(more.begin(), more.end());
        files.insert(files.end(), more.begin(), more.end());
    }
    return files;
}

bool Generator::add_gconv_numbers(const std::string& gconv_dir) {
    const std::vector<std::string> files = gconv_files_of(gconv_dir);
    bool any = false;
    for (const std::string& path : files) {
        std::ifstream in(path);
        if (!in) continue;
        any = true;
        std::string line, word, from, to;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            if (!(fields >> word >> from >> to) || word != "alias") continue;
            if (from.size() < 3 || to.size() < 3 || from.substr(from.size() - 2) != "//" ||
                to.substr(to.size() - 2) != "//")
                continue;
            from.resize(from.size() - 2);
            to.resize(to.size() - 2);
            uint32_t n = 0, m = 0;
            if (!gconv_number(from, &n) || to.find_first_of("0123456789") == std::string::npos ||
                !gconv_number(to, &m) || to.rfind("IBM-", 0) == 0)
                continue;
            char name[32];
            std::snprintf(name, sizeof name, "IBM-%03u", m);
            if (!code_sets_.count(name)) continue;
            std::snprintf(name, sizeof name, "IBM-%03u", n);
            if (code_sets_.count(name) || n == 1200 || n == 13488 || numbers_.count(n)) continue;
            std::snprintf(name, sizeof name, "IBM-%03u", m);
            numbers_[n] = {5, name};
        }
    }
    if (!any) error_ = "no " + gconv_dir + "/gconv-modules";
    return any;
}

bool Generator::run(const std::string& list, const std::string& charmap_dir, const std::string& gconv_dir,
                    std::string* out) {
    std::ifstream in(list);
    if (!in) {
        std::fprintf(stderr, "gen_code_set_aliases: cannot read %s\n", list.c_str());
        return false;
    }
    std::vector<Table> tables;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Table t;
        if (!(fields >> t.code_set >> t.source) || t.code_set[0] == '#') continue;
        tables.push_back(t);
        code_sets_.insert(t.code_set);
    }
    // ICU first, so that a glibc alias never takes a name ICU gives.
    std::map<std::string, std::string> by_source;
    for (const Table& t : tables) {
        if (!add_name(t.code_set, t.code_set, "its own name")) break;
        if (t.source.rfind("glibc:", 0) != 0) by_source[t.source] = t.code_set;
    }
    for (const Table& t : tables) {
        if (!error_.empty()) break;
        if (t.source.rfind("glibc:", 0) == 0) continue;
        UErrorCode status = U_ZERO_ERROR;
        uint16_t count = ucnv_countAliases(t.source.c_str(), &status);
        if (U_FAILURE(status)) {
            error_ = "ICU has no converter " + t.source;
            break;
        }
        for (uint16_t i = 0; i < count && error_.empty(); ++i) {
            status = U_ZERO_ERROR;
            const char* alias = ucnv_getAlias(t.source.c_str(), i, &status);
            if (U_FAILURE(status) || alias == nullptr) continue;
            auto target = by_source.find(opened_by(alias));
            if (target == by_source.end()) continue;  // ICU opens an unbundled converter for it
            add_name(alias, target->second, "ICU alias of " + t.source);
            add_number(alias, target->second);
        }
    }
    for (const Table& t : tables) {
        if (!error_.empty()) break;
        if (t.source.rfind("glibc:", 0) != 0) continue;
        std::string path = charmap_dir + "/" + t.source.substr(6) + ".gz";
        std::string text;
        if (!read_gzip(path, &text)) {
            error_ = "cannot read " + path;
            break;
        }
        std::istringstream charmap(text);
        std::smatch m;
        static const std::regex alias_line("^% *alias +([^ \t]+)[ \t]*$"), name_line("^<code_set_name> +([^ \t]+)");
        while (std::getline(charmap, line) && line != "CHARMAP") {
            if (!std::regex_search(line, m, alias_line) && !std::regex_search(line, m, name_line)) continue;
            if (!opened_by(m[1]).empty()) continue;  // ICU's meaning of the name wins
            if (!add_name(m[1], t.code_set, "glibc charmap " + path)) break;
        }
    }
    if (error_.empty()) add_glibc_names(tables, charmap_dir, gconv_files_of(gconv_dir));
    if (error_.empty()) add_gconv_numbers(gconv_dir);
    if (!error_.empty()) {
        std::fprintf(stderr, "gen_code_set_aliases: %s\n", error_.c_str());
        return false;
    }

    std::string& o = *out;
    o = "// Generated by tools/gen_code_set_aliases from ICU " U_ICU_VERSION
        "'s alias table, glibc's charmaps and iconv aliases for tools/zeqtab/bundled_tables.lst; do not edit.\n";
    o += "// Usual names of the bundled code sets (keys: letters and digits, lower case, a zero\n"
         "// that starts a number dropped), sorted by key, with the name as its source spells it.\n";
    o += "constexpr CodeSetAlias kNameAliases[] = {\n";
    for (const auto& [key, code_set] : names_)
        o += "    {\"" + key + "\", \"" + code_set + "\", \"" + spelling_[key] + "\"},\n";
    o += "};\n\n// Other code page numbers of the bundled code sets, sorted.\n";
    o += "constexpr CodePageAlias kCodePageAliases[] = {\n";
    for (const auto& [n, entry] : numbers_) o += "    {" + std::to_string(n) + ", \"" + entry.second + "\"},\n";
    o += "};\n";
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    bool check = argc == 6 && std::strcmp(argv[1], "--check") == 0;
    if (!check && argc != 4 && argc != 5) {
        std::fprintf(stderr,
                     "usage: gen_code_set_aliases LIST CHARMAP_DIR GCONV_DIR [OUTPUT]\n"
                     "       gen_code_set_aliases --check FILE LIST CHARMAP_DIR GCONV_DIR\n");
        return 2;
    }
    std::string text;
    Generator generator;
    if (!generator.run(argv[check ? 3 : 1], argv[check ? 4 : 2], argv[check ? 5 : 3], &text)) return 1;
    if (check) {
        std::ifstream in(argv[2], std::ios::binary);
        std::stringstream have;
        have << in.rdbuf();
        if (have.str() != text) {
            std::fprintf(stderr,
                         "gen_code_set_aliases: %s differs from a fresh run; regenerate it with\n"
                         "  <build>/tools/gen_code_set_aliases tools/zeqtab/bundled_tables.lst "
                         "/usr/share/i18n/charmaps /usr/lib/x86_64-linux-gnu/gconv %s\n",
                         argv[2], argv[2]);
            return 1;
        }
        return 0;
    }
    if (argc == 5) {
        std::FILE* f = std::fopen(argv[4], "wb");
        if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) {
            std::fprintf(stderr, "gen_code_set_aliases: cannot write %s\n", argv[4]);
            return 1;
        }
        return 0;
    }
    std::fputs(text.c_str(), stdout);
    return 0;
}
