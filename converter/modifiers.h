// Modifiers of a target code set name: the text after "@" in a name such as
// IBM-930@sub=yes,subchar=\x3F,endian=big. Items are key=value, separated by
// ","; keys are "map", "sub", "subchar", "endian" and "newline", each at most
// once, matched exactly. Nothing is skipped: white space belongs to its key or
// value.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zeq {

// Byte order values of UCS-2 text at the converter interface.
constexpr uint32_t kUcsOrderBig = 0xFEFF;     // bytes of every unit swapped
constexpr uint32_t kUcsOrderLittle = 0xFFFE;  // the machine's own order

// Size, terminator included, of the buffers that receive the code set name
// part of a target name and each modifier value. Longer ones are refused.
constexpr std::size_t kModifierBufferSize = 264;
// A plain substitution string (one not written as escapes) holds at most 35
// bytes; the escape form at most 31.
constexpr std::size_t kPlainSubcharMax = 35;
constexpr std::size_t kEscapedSubcharMax = 31;

// Newline conventions of EBCDIC tables ("newline" modifier).
constexpr uint32_t kNewlineTable = 0;  // "ebcdic": as the table maps 0x15 and 0x25
constexpr uint32_t kNewlineUnix = 1;   // "unix": 0x15 <-> U+000A, 0x25 <-> U+0085

struct ModifierSettings {
    uint32_t map;                         // 0 "none", 1 "irv"
    uint32_t sub;                         // UconvSub (table/uconv_object.h)
    char subchar[kPlainSubcharMax + 1];   // NUL-terminated; empty when not given
    uint32_t from_ucs_order;              // order of UCS-2 that the converter reads
    uint32_t to_ucs_order;                // order of UCS-2 that it writes
    uint32_t newline;                     // kNewlineTable or kNewlineUnix
    bool newline_given;                   // a "newline" item was read
};

// map 0, sub 2, empty subchar, both orders little-endian, newline as the table.
void modifier_settings_init(ModifierSettings* settings);

// A reader takes the NUL-terminated value of one item and writes its target;
// 0 on success, -1 when it refuses the value.
using ModifierReader = int (*)(const char* value, void* target);

struct ModifierKeyword {
    const char* name;         // null ends the table
    ModifierReader reader;
    void* target;
    const char* value_start;  // where the value stands in the text; null until seen
};

constexpr int kModifierKeywordCount = 5;
using ModifierKeywordTable = ModifierKeyword[kModifierKeywordCount + 1];

// Fills `table` with "map", "sub", "subchar", "endian", "newline" over
// `settings`, and the null entry.
void modifier_keywords_build(ModifierSettings* settings, ModifierKeywordTable& table);

struct EndianName {
    const char* name;
    uint32_t order;
};
constexpr int kEndianNameCount = 3;
extern const EndianName endian_names[kEndianNameCount];  // "big", "little", "system"

// `text` is the modifier text from the "@" on (one leading "@" is skipped),
// or "" when the name has none. Returns the number of items read, or -1 when
// the text is null or malformed, a key is unknown or repeated, or a reader
// refuses its value. Readers write as they go: after -1 the settings may be
// partly changed and must not be used.
int read_modifiers(const char* text, ModifierKeyword* table);

// target: uint32_t*. "irv" 1, "none" 0.
int read_map(const char* value, void* target);
// target: uint32_t*. "no" 0, "to-ucs" 1, "from-ucs" 2, "yes" 3.
int read_sub(const char* value, void* target);
// target: char[kPlainSubcharMax + 1]. Either the value itself (at most 35
// bytes) or a sequence of \xHH / \dNNN escapes, each one byte 0-255, at most
// 31 bytes. A zero byte ends the string that the table object sees.
int read_subchar(const char* value, void* target);
// target: ModifierSettings* (both byte orders). "first[:second]": the first
// part may be shortened (b, bi, big; l ... little; s ... system; "" is big),
// the second must be a whole name.
int read_endian(const char* value, void* target);
// target: ModifierSettings*. "unix" kNewlineUnix, "ebcdic" kNewlineTable;
// sets newline_given.
int read_newline(const char* value, void* target);

// Where the code set name of a source name ends. A source name is taken
// whole, "@" and all, unless its modifier text is well-formed and has a
// "newline" item (that convention concerns both directions): then the name
// part before "@" is the code set and *modifiers points at the "@" (else
// null). Returns the length of the code set name.
std::size_t source_name_length(const char* from, const char** modifiers);

}  // namespace zeq
