/*
 * Parses the modifier list that follows "@" in a code set name, such as "@sub=no,endian=big", into
 * a ModifierSettings. The settings are first given their defaults, then a keyword table is built
 * whose rows point into them, and read_modifiers passes each value to the reader of its row.
 * Readers return 0 or -1, and the first -1 ends the parse, leaving the values of earlier items
 * already written. source_name_length runs the same sequence on scratch settings to find where a
 * source name ends.
 */
#include "converter/modifiers.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "table/uconv_object.h"

namespace zeq {

// The first letters differ, so read_endian can take an abbreviation such as "b" or "sys" without
// ambiguity.
const EndianName endian_names[kEndianNameCount] = {
    {"big", kUcsOrderBig},
    {"little", kUcsOrderLittle},
    {"system", kUcsOrderLittle},
};

// Must run before a list is read, because the readers write only the settings whose keys appear
// and the others keep these defaults.
void modifier_settings_init(ModifierSettings* settings) {
    settings->map = 0;
    settings->sub = UCONV_SUB_FROM_UCS;
    settings->subchar[0] = '\0';
    settings->from_ucs_order = kUcsOrderLittle;
    settings->to_ucs_order = kUcsOrderLittle;
    settings->newline = kNewlineTable;
    settings->newline_given = false;
}

// The rows hold pointers into *settings, which must therefore outlive the table. "endian" and
// "newline" receive the whole structure because each sets two fields. The last row's null name
// ends the searches in read_modifiers.
void modifier_keywords_build(ModifierSettings* settings, ModifierKeywordTable& table) {
    table[0] = {"map", read_map, &settings->map, nullptr};
    table[1] = {"sub", read_sub, &settings->sub, nullptr};
    table[2] = {"subchar", read_subchar, settings->subchar, nullptr};
    table[3] = {"endian", read_endian, settings, nullptr};
    table[4] = {"newline", read_newline, settings, nullptr};
    table[5] = {nullptr, nullptr, nullptr, nullptr};
}

// Returns the number of items read, 0 for an empty text, or -1. "@sub=no,map=irv" gives 2, while
// "@" alone or a trailing comma gives -1 because an item without "=" is left to read.
int read_modifiers(const char* text, ModifierKeyword* table) {
    if (text == nullptr) return -1;
    if (*text == '\0') return 0;
    // A null value_start means the key has not been seen in this list; the duplicate test below
    // relies on it.
    for (ModifierKeyword* k = table; k->name != nullptr; ++k) k->value_start = nullptr;

    const char* p = text;
    if (*p == '@') ++p;
    int count = 0;
    for (;;) {
        const char* item_end = std::strchr(p, ',');
        if (item_end == nullptr) item_end = p + std::strlen(p);
        // The first "=" of the rest of the text: one that lies in a later item
        // (or none at all) means this item has no "=".
        const char* eq = std::strchr(p, '=');
        // In "map,sub=no" the first item ends at offset 3 but the "=" is at 7, so it is refused.
        // "map=" is refused too, as its value would be empty.
        if (eq == nullptr || eq + 1 >= item_end) return -1;

        const std::size_t key_length = static_cast<std::size_t>(eq - p);
        ModifierKeyword* keyword = nullptr;
        for (ModifierKeyword* k = table; k->name != nullptr; ++k) {
            // The key in the text has no NUL of its own, so the lengths are compared first; this
            // also keeps "su" from matching "sub".
            if (std::strlen(k->name) == key_length && std::memcmp(k->name, p, key_length) == 0) {
                keyword = k;
                break;
            }
        }
        // An unknown key and a key given twice both fail the whole list.
        if (keyword == nullptr || keyword->value_start != nullptr) return -1;

        // A value that does not fit the fixed value buffer is refused rather
        // than cut short.
        const char* value_start = eq + 1;
        const std::size_t value_length = static_cast<std::size_t>(item_end - value_start);
        if (value_length >= kModifierBufferSize) return -1;
        char value[kModifierBufferSize];
        std::memcpy(value, value_start, value_length);
        value[value_length] = '\0';
        // The value lives in a buffer local to this pass of the loop, so a reader must copy
        // whatever it keeps.
        if (keyword->reader(value, keyword->target) < 0) return -1;

        // Points into the caller's text, not the local copy, and so stays usable only as long as
        // that text does.
        keyword->value_start = value_start;
        ++count;
        if (*item_end == '\0') return count;
        p = item_end + 1;
    }
}

int read_map(const char* value, void* target) {
    uint32_t* map = static_cast<uint32_t*>(target);
    if (std::strcmp(value, "irv") == 0) {
        *map = 1;
    } else if (std::strcmp(value, "none") == 0) {
        *map = 0;
    } else {
        return -1;
    }
    return 0;
}

int read_sub(const char* value, void* target) {
    static const struct {
        const char* name;
        uint32_t sub;
    } kSubNames[] = {{"no", UCONV_SUB_NO},
                    {"to-ucs", UCONV_SUB_TO_UCS},
                    {"from-ucs", UCONV_SUB_FROM_UCS},
                    {"yes", UCONV_SUB_YES}};
    for (const auto& entry : kSubNames) {
        if (std::strcmp(value, entry.name) == 0) {
            *static_cast<uint32_t*>(target) = entry.sub;
            return 0;
        }
    }
    return -1;
}

// Takes either plain characters or a run of escapes, "\x" with hexadecimal or "\d" with decimal
// digits: "\x6F\d64" stores the bytes 0x6F and 0x40. The result ends with a NUL, and the target is
// left untouched on failure.
int read_subchar(const char* value, void* target) {
    char* subchar = static_cast<char*>(target);
    if (value == nullptr || *value == '\0') return -1;

    if (value[0] != '\\') {
        // Plain form: taken as it stands, refused when it exceeds its storage.
        const std::size_t length = std::strlen(value);
        if (length > kPlainSubcharMax) return -1;
        std::memcpy(subchar, value, length + 1);
        return 0;
    }

    // Bytes are gathered here first, so a bad escape late in the value does not leave a
    // half-written result.
    char bytes[kEscapedSubcharMax];
    std::size_t count = 0;
    const char* p = value;
    const int saved_errno = errno;  // strtoul reports overflow through errno
    while (*p != '\0') {
        // The tests run left to right, so p[2] is read only once p[1] is known not to be the NUL.
        // Text left after a number fails here as well: in "\d65A" the "A" starts no escape.
        if (p[0] != '\\' || p[1] == '\0' || p[2] == '\0') return -1;
        int base;
        if (p[1] == 'x') {
            base = 16;
        } else if (p[1] == 'd') {
            base = 10;
        } else {
            return -1;
        }
        const char* digits = p + 2;
        char* end = nullptr;
        // strtoul as it is: leading white space, a sign and (base 16) "0x" pass.
        const unsigned long number = std::strtoul(digits, &end, base);
        errno = saved_errno;
        // An overflowing number comes back as the largest unsigned long, so the range test catches
        // it without errno. Digits are taken greedily: "\x6F41" is one number, above 255, and is
        // refused.
        if (end == digits || number > 255) return -1;
        if (count == kEscapedSubcharMax) return -1;  // a 32nd byte
        bytes[count++] = static_cast<char>(number);
        p = end;
    }
    std::memcpy(subchar, bytes, count);
    subchar[count] = '\0';
    return 0;
}

// One word sets both directions; "first:second" sets the from-UCS order and then the to-UCS order.
// The first word may be abbreviated but the second must be whole: "b:little" gives big and little,
// "big:l" fails.
int read_endian(const char* value, void* target) {
    ModifierSettings* settings = static_cast<ModifierSettings*>(target);
    const char* colon = std::strchr(value, ':');
    const std::size_t first_length = colon ? static_cast<std::size_t>(colon - value) : std::strlen(value);
    settings->from_ucs_order = kUcsOrderLittle;
    settings->to_ucs_order = kUcsOrderLittle;

    const EndianName* first = nullptr;
    for (const EndianName& e : endian_names) {
        if (first_length <= std::strlen(e.name) && std::strncmp(e.name, value, first_length) == 0) {
            first = &e;
            break;
        }
    }
    if (first == nullptr) return -1;
    if (colon == nullptr) {
        settings->from_ucs_order = first->order;
        settings->to_ucs_order = first->order;
        return 0;
    }
    const EndianName* second = nullptr;
    for (const EndianName& e : endian_names) {
        if (std::strcmp(e.name, colon + 1) == 0) {
            second = &e;
            break;
        }
    }
    // Neither order has been taken from the value yet, so a bad second word leaves both at little.
    if (second == nullptr) return -1;
    settings->from_ucs_order = first->order;
    settings->to_ucs_order = second->order;
    return 0;
}

int read_newline(const char* value, void* target) {
    ModifierSettings* settings = static_cast<ModifierSettings*>(target);
    if (std::strcmp(value, "unix") == 0) {
        settings->newline = kNewlineUnix;
    } else if (std::strcmp(value, "ebcdic") == 0) {
        settings->newline = kNewlineTable;
    } else {
        return -1;
    }
    // Records that the key was present, since "ebcdic" stores the same value as the default and
    // could not be told from it otherwise.
    settings->newline_given = true;
    return 0;
}

// "ABC@newline=unix" gives 3 with *modifiers at the "@". "ABC@sub=no" gives the full length, 10,
// and a null *modifiers, because the list is split off only when it parses completely and names a
// newline.
std::size_t source_name_length(const char* from, const char** modifiers) {
    *modifiers = nullptr;
    const char* at = std::strchr(from, '@');
    if (at == nullptr) return std::strlen(from);
    ModifierSettings settings;
    modifier_settings_init(&settings);
    ModifierKeywordTable keywords;
    modifier_keywords_build(&settings, keywords);
    if (read_modifiers(at, keywords) < 0 || !settings.newline_given) return std::strlen(from);
    *modifiers = at;
    return static_cast<std::size_t>(at - from);
}

}  // namespace zeq
