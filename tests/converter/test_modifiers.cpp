// The modifier reader, as one table of texts with their settings or refusal.
#include <gtest/gtest.h>

#include <string>

#include "converter/modifiers.h"

namespace zeq {
namespace {

constexpr uint32_t B = kUcsOrderBig;
constexpr uint32_t L = kUcsOrderLittle;

struct ModifierCase {
    std::string text;
    int count;  // -1: refused
    uint32_t map;
    uint32_t sub;
    std::string subchar;
    uint32_t from_order;
    uint32_t to_order;
    uint32_t newline;
};

ModifierCase read(const std::string& text, int count, uint32_t map = 0, uint32_t sub = 2,
                  const std::string& subchar = "", uint32_t from_order = L, uint32_t to_order = L,
                  uint32_t newline = kNewlineTable) {
    return ModifierCase{text, count, map, sub, subchar, from_order, to_order, newline};
}
ModifierCase refused(const std::string& text) { return ModifierCase{text, -1, 0, 0, "", 0, 0, 0}; }

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

std::string escapes(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += "\\x41";
    return s;
}

const ModifierCase kCases[] = {
    // Defaults and the basic shapes.
    read("", 0),
    refused("@"),  // a name that ends in "@": an item without "="
    read("@sub=yes", 1, 0, 3),
    read("sub=yes", 1, 0, 3),  // the "@" is optional for the reader
    refused("@@sub=yes"),
    read("@sub=yes,map=irv,endian=big", 3, 1, 3, "", B, B),
    read("@map=irv,sub=no,subchar=\\x3F,endian=little:big", 4, 1, 0, "?", L, B),
    // Malformed texts.
    refused("@sub=yes,sub=no"),   // repeated key
    refused("@Sub=yes"),          // keys are case-sensitive
    refused("@sub=yes,"),         // empty last item
    refused("@sub=yes,,map=irv"), // empty item
    refused("@,sub=yes"),
    refused("@sub="),             // empty value
    refused("@sub"),              // no "="
    refused("@sub,map=irv"),      // the first "=" lies in a later item
    refused("@=yes"),             // empty key
    refused("@ sub=yes"),         // white space is part of the key
    refused("@sub=yes "),         // ... or of the value
    refused("@charset=x"),        // unknown key
    // map and sub values.
    read("@map=none", 1),
    read("@map=irv", 1, 1),
    refused("@map=IRV"),
    read("@sub=no", 1, 0, 0),
    read("@sub=to-ucs", 1, 0, 1),
    read("@sub=from-ucs", 1, 0, 2),
    refused("@sub=bad"),
    // subchar, plain and escaped.
    read("@subchar=?", 1, 0, 2, "?"),
    read("@subchar=a=b", 1, 0, 2, "a=b"),  // a value may contain "="
    read("@subchar=\\d63", 1, 0, 2, "?"),
    read("@subchar=\\d063", 1, 0, 2, "?"),
    read("@subchar=\\x1A\\x1A", 1, 0, 2, "\x1A\x1A"),
    read("@subchar=\\x0x41", 1, 0, 2, "A"),  // strtoul takes the 0x prefix
    read("@subchar=\\x 41", 1, 0, 2, "A"),   // and leading white space
    read("@subchar=\\x00", 1, 0, 2, ""),     // a zero byte ends the string
    read("@subchar=\\xFF", 1, 0, 2, "\xFF"),
    refused("@subchar=\\x41zz"),
    refused("@subchar=\\x100"),
    refused("@subchar=\\d256"),
    refused("@subchar=\\x-1"),
    refused("@subchar=\\y41"),
    refused("@subchar=\\x"),
    refused("@subchar=\\xg"),
    refused("@subchar=\\x41\\"),
    read("@subchar=" + escapes(31), 1, 0, 2, repeat('A', 31)),
    refused("@subchar=" + escapes(32)),  // a 32nd byte
    read("@subchar=" + repeat('s', 35), 1, 0, 2, repeat('s', 35)),
    refused("@subchar=" + repeat('s', 36)),  // longer than the plain storage
    refused("@subchar=" + repeat('s', 263)),
    refused("@subchar=" + repeat('s', 2000)),  // longer than the value buffer
    refused("@endian=" + repeat('b', 300)),
    // endian.
    read("@endian=big", 1, 0, 2, "", B, B),
    read("@endian=b", 1, 0, 2, "", B, B),
    read("@endian=bi", 1, 0, 2, "", B, B),
    read("@endian=l", 1, 0, 2, "", L, L),
    read("@endian=lit", 1, 0, 2, "", L, L),
    read("@endian=little", 1, 0, 2, "", L, L),
    read("@endian=s", 1, 0, 2, "", L, L),
    read("@endian=system", 1, 0, 2, "", L, L),
    read("@endian=little:big", 1, 0, 2, "", L, B),
    read("@endian=big:little", 1, 0, 2, "", B, L),
    read("@endian=big:system", 1, 0, 2, "", B, L),
    read("@endian=:little", 1, 0, 2, "", B, L),  // an empty first part is "big"
    refused("@endian=big:b"),                   // the second part is not shortened
    refused("@endian=big:"),
    refused("@endian=bigger"),
    refused("@endian=Big"),
    refused("@endian=x"),
    // The newline convention.
    read("@newline=unix", 1, 0, 2, "", L, L, kNewlineUnix),
    read("@newline=ebcdic", 1),
    read("@sub=no,newline=unix,endian=big", 3, 0, 0, "", B, B, kNewlineUnix),
    refused("@newline=UNIX"),
    refused("@newline=zos"),
    refused("@newline="),
    refused("@newline=unix,newline=ebcdic"),
};

TEST(Modifiers, TableOfTexts) {
    for (const ModifierCase& c : kCases) {
        SCOPED_TRACE("text: " + c.text);
        ModifierSettings s;
        modifier_settings_init(&s);
        ModifierKeywordTable keywords;
        modifier_keywords_build(&s, keywords);
        const int count = read_modifiers(c.text.c_str(), keywords);
        EXPECT_EQ(count, c.count);
        if (c.count < 0) continue;
        EXPECT_EQ(s.map, c.map);
        EXPECT_EQ(s.sub, c.sub);
        EXPECT_EQ(std::string(s.subchar), c.subchar);
        EXPECT_EQ(s.from_ucs_order, c.from_order);
        EXPECT_EQ(s.to_ucs_order, c.to_order);
        EXPECT_EQ(s.newline, c.newline);
    }
}

TEST(Modifiers, NullTextAndSeenMarks) {
    ModifierSettings s;
    modifier_settings_init(&s);
    ModifierKeywordTable keywords;
    modifier_keywords_build(&s, keywords);
    EXPECT_EQ(read_modifiers(nullptr, keywords), -1);

    const char* text = "@sub=yes,endian=l";
    ASSERT_EQ(read_modifiers(text, keywords), 2);
    EXPECT_EQ(keywords[0].value_start, nullptr);    // map not seen
    EXPECT_EQ(keywords[1].value_start, text + 5);   // "yes"
    EXPECT_EQ(keywords[2].value_start, nullptr);
    EXPECT_EQ(keywords[3].value_start, text + 16);  // "l"
    EXPECT_STREQ(keywords[4].name, "newline");
    EXPECT_EQ(keywords[4].value_start, nullptr);
    EXPECT_EQ(keywords[5].name, nullptr);
    // A second text through the same table starts with nothing seen.
    EXPECT_EQ(read_modifiers("@sub=no", keywords), 1);
    EXPECT_EQ(s.sub, 0u);
}

TEST(Modifiers, ReadersRefuseEmptyValues) {
    char subchar[kPlainSubcharMax + 1] = "x";
    EXPECT_EQ(read_subchar("", subchar), -1);
    EXPECT_EQ(read_subchar(nullptr, subchar), -1);
    EXPECT_STREQ(subchar, "x");
    uint32_t v = 7;
    EXPECT_EQ(read_map("", &v), -1);
    EXPECT_EQ(read_sub("", &v), -1);
    EXPECT_EQ(v, 7u);
}

}  // namespace
}  // namespace zeq
