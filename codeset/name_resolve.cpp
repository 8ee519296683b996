// The name resolver: numbers, the site's names, Unicode spellings, IBM
// spellings of numbers, usual names, in that order (name_resolve.h).
#include "codeset/name_resolve.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "codeset/code_set_aliases.h"
#include "codeset/code_set_names.h"
#include "locate/table_search.h"

namespace zeq {

namespace {

constexpr std::size_t kNameSize = 65;

bool all_digits(const char* s) {
    if (*s == '\0') return false;
    for (; *s != '\0'; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

// The digits of `text` as a number below 2^32; false when there are more.
bool read_number(const char* text, uint32_t* value) {
    const std::size_t length = std::strlen(text);
    if (length == 0 || length > 10) return false;
    uint64_t v = 0;
    for (const char* p = text; *p != '\0'; ++p) v = v * 10 + static_cast<uint64_t>(*p - '0');
    if (v > UINT32_MAX) return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

// The number that a key of the form PREFIX + digits names.
bool key_number(const char* key, const char* prefix, uint32_t* value) {
    const std::size_t n = std::strlen(prefix);
    if (std::strncmp(key, prefix, n) != 0 || !all_digits(key + n)) return false;
    return read_number(key + n, value);
}

// "IBM-nnn" names the code page nnn.
bool default_name_code_page(const char* name, uint32_t* code_page) {
    if (std::strncmp(name, "IBM-", 4) != 0 || !all_digits(name + 4)) return false;
    if (std::strlen(name + 4) > 9) return false;
    return read_number(name + 4, code_page);
}

void set_plain(ResolvedName* r) {
    std::memcpy(r->plain, r->name, kNameSize);
    if (char* at = std::strchr(r->plain, '@')) *at = '\0';
}

// `base` with the modifiers of the name as given; false when too long.
bool set_name(ResolvedName* r, const char* base, const char* modifiers) {
    const std::size_t base_length = std::strlen(base);
    const std::size_t modifiers_length = modifiers != nullptr ? std::strlen(modifiers) : 0;
    if (base_length + modifiers_length >= kNameSize) return false;
    std::memcpy(r->name, base, base_length);
    if (modifiers_length != 0) std::memcpy(r->name + base_length, modifiers, modifiers_length);
    r->name[base_length + modifiers_length] = '\0';
    set_plain(r);
    return true;
}

// True when the table search finds a table file for the code set.
bool has_table(const char* code_set) {
    char path[kTablePathMax + 1];
    return table_search(code_set, path) == 0;
}

struct UnicodeSpelling {
    const char* key;
    NameForm form;
    const char* name;  // the code set name the library gives it
    uint32_t code_page;
};

// By key (name_resolve.h: letters and digits without case). The library's
// UCS-2 is little-endian; "UCS-2" elsewhere often means UTF-16 with a
// byte-order mark, which is not what this name opens here.
constexpr UnicodeSpelling kUnicode[] = {
    {"utf8", NameForm::kUtf8, "UTF-8", 1208},
    {"ucs2", NameForm::kUcs2, "UCS-2", 13488},
    {"utf16", NameForm::kUtf16, "UTF-16", 1204},
    {"utf16le", NameForm::kUtf16Le, "UTF-16LE", 1203},
    {"utf16be", NameForm::kUtf16Be, "UTF-16BE", 1201},
    {"utf32", NameForm::kUtf32, "UTF-32", 1236},
    {"utf32le", NameForm::kUtf32Le, "UTF-32LE", 1234},
    {"utf32be", NameForm::kUtf32Be, "UTF-32BE", 1232},
};

// IBM's numbers of the UTF-16 and UTF-32 forms (as ICU's alias table gives
// them), beside the library's own UCS-2 (1200, 13488) and 1202, which keep
// their meanings. Each pair is one form; the second number of a pair is
// IBM's variant of the first for a later Unicode level.
struct UnicodeNumber {
    uint32_t code_page;
    NameForm form;
    const char* name;
};
constexpr UnicodeNumber kUnicodeNumbers[] = {
    {1201, NameForm::kUtf16Be, "UTF-16BE"}, {1203, NameForm::kUtf16Le, "UTF-16LE"},
    {1204, NameForm::kUtf16, "UTF-16"},     {1205, NameForm::kUtf16, "UTF-16"},
    {1232, NameForm::kUtf32Be, "UTF-32BE"}, {1233, NameForm::kUtf32Be, "UTF-32BE"},
    {1234, NameForm::kUtf32Le, "UTF-32LE"}, {1235, NameForm::kUtf32Le, "UTF-32LE"},
    {1236, NameForm::kUtf32, "UTF-32"},     {1237, NameForm::kUtf32, "UTF-32"},
};

// The ISO-2022 code sets, converted by a class of their own (no table of
// these names), by their usual spellings.
constexpr struct {
    const char* key;
    const char* name;
} kIso2022[] = {
    {"iso2022jp", "ISO-2022-JP"},
    {"csiso2022jp", "ISO-2022-JP"},
    {"iso2022jp1", "ISO-2022-JP-1"},
    {"iso2022jp2", "ISO-2022-JP-2"},
    {"csiso2022jp2", "ISO-2022-JP-2"},
    {"iso2022kr", "ISO-2022-KR"},
    {"csiso2022kr", "ISO-2022-KR"},
};

// GB18030, converted by a class of its own, by its usual spellings and by
// the numbers ICU's alias table gives it (IBM's CCSIDs 1392 and 5488,
// Windows' 54936), unless the configuration file or a table of the default
// name IBM-nnn claims the number.
constexpr const char* kGb18030 = "GB18030";
constexpr const char* kGb18030Keys[] = {"gb18030"};
constexpr uint32_t kGb18030Numbers[] = {1392, 5488, 54936};

ResolveResult from_number(uint32_t code_page, const char* modifiers, ResolvedName* r) {
    if (resolve_code_page(code_page, r) != ResolveResult::kOk) return ResolveResult::kNoMemory;
    // The site's name for the number may bring modifiers of its own; those
    // of the name as given are added only to a name without any.
    if (modifiers != nullptr && std::strchr(r->name, '@') == nullptr) {
        char base[kNameSize];
        std::memcpy(base, r->name, kNameSize);
        if (!set_name(r, base, modifiers)) return ResolveResult::kUnknown;
    }
    return ResolveResult::kOk;
}

}  // namespace

ResolveResult resolve_code_page(uint32_t code_page, ResolvedName* r) {
    std::memset(r, 0, sizeof *r);
    r->route = NameRoute::kNumber;
    const ResultCode rc = lookup_code_set(code_page, r->name);
    if (rc == RC_NO_MEMORY) return ResolveResult::kNoMemory;
    // Another number of a bundled code set (5026 for IBM-930), when neither
    // the configuration file nor a table of the default name IBM-nnn claims it.
    char alias[kNameSize];
    if (alias_code_page(code_page, alias)) {
        char default_name[32];
        std::snprintf(default_name, sizeof default_name, "IBM-%03u", static_cast<unsigned>(code_page));
        if (std::strcmp(r->name, default_name) == 0 && !has_table(default_name))
            std::snprintf(r->name, sizeof r->name, "%s", alias);
    }
    set_plain(r);
    r->form = std::strcmp(r->name, "UCS-2") == 0      ? NameForm::kUcs2
              : std::strcmp(r->plain, "IBM-1208") == 0 ? NameForm::kUtf8
                                                       : NameForm::kTable;
    // A Unicode form's number, unless the configuration file or a table of
    // the default name IBM-nnn claims it.
    for (const UnicodeNumber& u : kUnicodeNumbers) {
        if (u.code_page != code_page) continue;
        char default_name[32];
        std::snprintf(default_name, sizeof default_name, "IBM-%u", static_cast<unsigned>(code_page));
        if (std::strcmp(r->name, default_name) == 0 && !has_table(default_name)) {
            std::snprintf(r->name, sizeof r->name, "%s", u.name);
            set_plain(r);
            r->form = u.form;
        }
    }
    for (uint32_t n : kGb18030Numbers) {
        if (n != code_page) continue;
        char default_name[32];
        std::snprintf(default_name, sizeof default_name, "IBM-%u", static_cast<unsigned>(code_page));
        if (std::strcmp(r->name, default_name) == 0 && !has_table(default_name)) {
            std::snprintf(r->name, sizeof r->name, "%s", kGb18030);
            set_plain(r);
        }
    }
    r->has_code_page = true;
    r->code_page = code_page;
    return ResolveResult::kOk;
}

ResolveResult resolve_name(const char* text, ResolvedName* r) {
    std::memset(r, 0, sizeof *r);
    const std::size_t length = std::strlen(text);
    if (length == 0 || length >= kNameSize) return ResolveResult::kUnknown;
    uint32_t number = 0;
    if (all_digits(text))
        return read_number(text, &number) ? resolve_code_page(number, r) : ResolveResult::kUnknown;

    std::memcpy(r->name, text, length + 1);
    set_plain(r);
    const char* at = std::strchr(text, '@');
    char modifiers[kNameSize] = "";
    if (at != nullptr) std::memcpy(modifiers, at, std::strlen(at) + 1);
    const char* given_modifiers = at != nullptr ? modifiers : nullptr;

    if (std::strcmp(r->plain, "UCS-2") == 0) {
        r->form = NameForm::kUcs2;
        r->route = NameRoute::kUnicode;
        r->has_code_page = true;
        r->code_page = 13488;
        return ResolveResult::kOk;
    }
    // The configuration file's names first (the first entry that gives the
    // name), as written.
    uint32_t code_page = 0;
    ResultCode rc = find_code_page_of_code_set(r->plain, &code_page);
    if (rc == RC_NO_MEMORY) return ResolveResult::kNoMemory;
    if (rc == RC_OK) {
        r->route = NameRoute::kConfiguration;
        r->has_code_page = true;
        r->code_page = code_page;
        return ResolveResult::kOk;
    }

    char key[kNameSize];
    const bool keyed = alias_key(r->plain, key);
    if (keyed) {
        for (const UnicodeSpelling& u : kUnicode) {
            if (std::strcmp(key, u.key) != 0) continue;
            if (!set_name(r, u.name, given_modifiers)) return ResolveResult::kUnknown;
            r->form = u.form;
            r->route = NameRoute::kUnicode;
            r->has_code_page = u.code_page != 0;
            r->code_page = u.code_page;
            return ResolveResult::kOk;
        }
        for (const auto& iso : kIso2022) {
            if (std::strcmp(key, iso.key) != 0) continue;
            if (!set_name(r, iso.name, given_modifiers)) return ResolveResult::kUnknown;
            r->route = NameRoute::kAlias;
            return ResolveResult::kOk;
        }
        for (const char* gb : kGb18030Keys) {
            if (std::strcmp(key, gb) != 0) continue;
            if (!set_name(r, kGb18030, given_modifiers)) return ResolveResult::kUnknown;
            r->route = NameRoute::kAlias;
            r->has_code_page = true;
            r->code_page = 1392;
            return ResolveResult::kOk;
        }
        // IBM spellings of a number stay that IBM code page.
        if (key_number(key, "ibm", &number) || key_number(key, "ccsid", &number))
            return from_number(number, given_modifiers, r);
    }

    // A usual name of a bundled code set ("Shift_JIS", "cp1252") that has no
    // table of its own stands for that code set.
    char alias[kNameSize] = "";
    const bool usual = alias_code_set(r->plain, alias);
    // A code set's own name as written (windows-949 is no code page 949).
    const bool own = usual && std::strcmp(alias, r->plain) == 0;
    if (usual && !own && !has_table(r->plain)) {
        if (!set_name(r, alias, given_modifiers)) return ResolveResult::kUnknown;
        r->route = NameRoute::kAlias;
        rc = find_code_page_of_code_set(r->plain, &code_page);
        if (rc == RC_NO_MEMORY) return ResolveResult::kNoMemory;
        if (rc == RC_OK || default_name_code_page(r->plain, &code_page)) {
            r->has_code_page = true;
            r->code_page = code_page;
        }
        return ResolveResult::kOk;
    }
    if (!own && keyed && (key_number(key, "cp", &number) || key_number(key, "ms", &number) ||
                  key_number(key, "windows", &number)))
        return from_number(number, given_modifiers, r);

    r->route = NameRoute::kLiteral;
    if (default_name_code_page(r->plain, &code_page)) {
        r->has_code_page = true;
        r->code_page = code_page;
    }
    return ResolveResult::kOk;
}

}  // namespace zeq
