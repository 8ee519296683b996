/*
 * Rewrites directory paths for the host, words the message for a missing conversion table from a
 * ZeqDescription, and restricts table lookup through a process-wide environment variable.
 */
#include "data_setup.h"

#include <cstdlib>
#include <cstring>

namespace zeq::cli {

std::string native_path(const std::string& path) {
#if defined(_WIN32)
    return path;
#else
    std::string p = path;
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
#endif
}

bool search_given_directories_only() {
#if defined(_WIN32)
    return _putenv("ZEQICONV_NO_INSTALLED_TABLES=1") == 0;
#else
    // The final 1 replaces a value already set, as _putenv does on Windows.
    return setenv("ZEQICONV_NO_INSTALLED_TABLES", "1", 1) == 0;
#endif
}

std::string no_tables_text(const ZeqDescription& d, bool builtin_possible) {
    std::string text = d.reason[0] != '\0' ? d.reason : "no table-driven conversion";
    if (d.searched[0] != '\0') {
        text += " (searched ";
        const char* pos = d.searched;
        // The last directory has no semicolon after it, so the exit test follows the append: A;B
        // becomes A, B.
        for (;;) {
            const char* semicolon = std::strchr(pos, ';');
            std::string dir = semicolon != nullptr ? std::string(pos, semicolon) : std::string(pos);
            text += native_path(dir);
            if (semicolon == nullptr) break;
            text += ", ";
            pos = semicolon + 1;
        }
        text += ")";
    }
    if (builtin_possible)
        text += "; --allow-builtin converts through the built-in tables, exact only for 37, "
                "277 and 500 to and from 850 and UCS-2";
    return text;
}

std::string first_list_element(const std::string& list) {
    // A list without a semicolon is returned whole; a leading semicolon gives an empty string.
    std::size_t semi = list.find(';');
    return semi == std::string::npos ? list : list.substr(0, semi);
}

}  // namespace zeq::cli
