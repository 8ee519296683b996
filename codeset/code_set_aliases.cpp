// Lookups in the generated alias tables, by binary search.
#include "codeset/code_set_aliases.h"

#include <cstddef>
#include <cstring>

namespace zeq {
namespace {

struct CodeSetAlias {
    const char* key;
    const char* code_set;
    const char* spelling;  // as ICU or glibc writes it
};

struct CodePageAlias {
    uint32_t code_page;
    const char* code_set;
};

#include "codeset/code_set_aliases.inc"

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The key of a name as the generator makes it; false when it is too long to
// be an alias, has no letter or digit, or is all digits (a number).
bool key_of(const char* name, char key[65]) {
    std::size_t n = 0;
    bool not_digit = false;
    for (const char* p = name; *p != '\0'; ++p) {
        char c = *p;
        not_digit = not_digit || !is_digit(c);
        if (!is_alnum(c)) continue;
        if (c == '0' && (n == 0 || !is_digit(key[n - 1]))) {
            const char* q = p + 1;
            while (*q != '\0' && !is_alnum(*q)) ++q;
            if (is_digit(*q)) continue;
        }
        if (n == 64) return false;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        key[n++] = c;
    }
    key[n] = '\0';
    return n > 0 && not_digit;
}

void copy_name(const char* code_set, char out[65]) {
    const std::size_t n = std::strlen(code_set);  // at most 64: generated from table names
    std::memcpy(out, code_set, n + 1);
}

}  // namespace

bool alias_code_set(const char* name, char out[65]) {
    char key[65];
    if (name == nullptr || !key_of(name, key)) return false;
    std::size_t low = 0, high = sizeof kNameAliases / sizeof kNameAliases[0];
    while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        const int order = std::strcmp(kNameAliases[mid].key, key);
        if (order == 0) {
            copy_name(kNameAliases[mid].code_set, out);
            return true;
        }
        if (order < 0) low = mid + 1;
        else high = mid;
    }
    return false;
}

bool alias_key(const char* name, char key[65]) { return name != nullptr && key_of(name, key); }

void alias_visit(int (*visit)(void* context, const char* name, const char* code_set),
                 void* context) {
    for (const CodeSetAlias& alias : kNameAliases) {
        // A code set's own name is none of its usual names.
        if (std::strcmp(alias.spelling, alias.code_set) == 0) continue;
        if (visit(context, alias.spelling, alias.code_set) != 0) return;
    }
}

bool alias_code_page(uint32_t code_page, char out[65]) {
    std::size_t low = 0, high = sizeof kCodePageAliases / sizeof kCodePageAliases[0];
    while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        if (kCodePageAliases[mid].code_page == code_page) {
            copy_name(kCodePageAliases[mid].code_set, out);
            return true;
        }
        if (kCodePageAliases[mid].code_page < code_page) low = mid + 1;
        else high = mid;
    }
    return false;
}

}  // namespace zeq
