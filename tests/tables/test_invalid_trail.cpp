// A lead byte followed by a byte that cannot continue it, in every bundled
// double-byte, multi-byte and stateful table, through the streaming interface
// towards UCS-2 under invalid STOP, SKIP and SUBSTITUTE, against ICU with the
// matching callbacks: only the bytes ICU reports as the illegal sequence are
// bad (mostly the lead byte alone), and what follows is read again as itself.
// Every lead byte (every prefix of a longer character: for the three- and
// four-byte EUC characters also their two- and three-byte prefixes) meets
// every byte that ICU does not take as its next byte.
#include <gtest/gtest.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "codeset/code_set_names.h"
#include "support_tables.h"
#include "zeqiconv_stream.h"

namespace zeq::test {
namespace {

using Bytes = std::string;

// ICU writes U+001A for each illegal sequence, as the library does towards UCS-2.
void substitute_1a(const void*, UConverterToUnicodeArgs* args, const char*, int32_t, UConverterCallbackReason reason,
                   UErrorCode* err) {
    if (reason > UCNV_IRREGULAR) return;
    *err = U_ZERO_ERROR;
    const UChar sub = 0x1A;
    ucnv_cbToUWriteUChars(args, &sub, 1, 0, err);
}

struct Decoded {
    bool stopped = false;
    std::size_t offset = 0;  // of the illegal sequence, when stopped
    Bytes bad;               // its bytes
    std::u16string text;     // up to the stop
};

// ICU's reading of `bytes` under one action.
Decoded icu_decode(UConverter* cnv, ZeqAction action, const Bytes& bytes) {
    UErrorCode status = U_ZERO_ERROR;
    if (action == ZEQ_ACTION_STOP)
        ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    else if (action == ZEQ_ACTION_SKIP)
        ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_SKIP, nullptr, nullptr, nullptr, &status);
    else
        ucnv_setToUCallBack(cnv, substitute_1a, nullptr, nullptr, nullptr, &status);
    ucnv_resetToUnicode(cnv);
    std::u16string out(bytes.size() + 16, u'\0');
    UChar* target = reinterpret_cast<UChar*>(out.data());
    const char* source = bytes.data();
    status = U_ZERO_ERROR;
    ucnv_toUnicode(cnv, &target, target + out.size(), &source, bytes.data() + bytes.size(), nullptr, true, &status);
    Decoded d;
    d.text.assign(out.data(), static_cast<std::size_t>(target - reinterpret_cast<UChar*>(out.data())));
    if (U_FAILURE(status)) {
        d.stopped = true;
        char bad[32];
        int8_t length = sizeof bad;
        UErrorCode e = U_ZERO_ERROR;
        ucnv_getInvalidChars(cnv, bad, &length, &e);
        d.bad.assign(bad, static_cast<std::size_t>(length));
        d.offset = static_cast<std::size_t>(source - bytes.data()) - d.bad.size();
    }
    return d;
}

// The library's reading of `bytes` towards UCS-2 on a stream opened with the action.
Decoded lib_decode(ZeqStream* s, const Bytes& bytes, std::string* problem) {
    zeq_reset(s);
    Bytes out(4 * bytes.size() + 64, '\0');
    std::size_t consumed = 0;
    std::size_t written = 0;
    const ZeqStatus status =
        zeq_convert(s, bytes.data(), bytes.size(), out.data(), out.size(), ZEQ_END, &consumed, &written);
    Decoded d;
    for (std::size_t i = 0; i + 1 < written; i += 2)
        d.text += static_cast<char16_t>(static_cast<uint8_t>(out[i]) | static_cast<uint8_t>(out[i + 1]) << 8);
    if (status == ZEQ_OK) return d;
    if (status != ZEQ_ILLEGAL_INPUT) {
        *problem = "status " + std::to_string(status);
        return d;
    }
    ZeqError e{};
    e.size = sizeof e;
    zeq_last_error(s, &e);
    d.stopped = true;
    d.offset = consumed;
    d.bad.assign(reinterpret_cast<const char*>(e.bytes), e.length);
    return d;
}

std::string shown(const Decoded& d) {
    std::string s;
    char unit[8];
    for (char16_t c : d.text) {
        std::snprintf(unit, sizeof unit, "%04X ", static_cast<unsigned>(c));
        s += unit;
    }
    if (d.stopped) s += "| stop at " + std::to_string(d.offset) + " (" + hex(d.bad) + ")";
    return s;
}

bool has_surrogate(const std::u16string& text) {
    for (char16_t c : text)
        if (c >= 0xD800 && c <= 0xDFFF) return true;
    return false;
}

bool same(const Decoded& a, const Decoded& b) {
    return a.stopped == b.stopped && a.text == b.text && (!a.stopped || (a.offset == b.offset && a.bad == b.bad));
}

std::vector<BundledTable> multi_byte_tables() {
    std::vector<BundledTable> out;
    for (const BundledTable& entry : icu_tables()) {
        Icu icu(entry.icu);
        if (icu.ok() && (icu.stateful() || ucnv_getMaxCharSize(icu.converter()) > 1)) out.push_back(entry);
    }
    return out;
}

std::string table_name(const testing::TestParamInfo<BundledTable>& info) {
    std::string name = info.param.code_set;
    for (char& c : name)
        if (c == '-') c = '_';
    return name;
}

class InvalidTrail : public testing::TestWithParam<BundledTable> {};

TEST_P(InvalidTrail, OnlyTheBadBytesAreTheIllegalSequence) {
    setenv("LOCPATH", ZEQ_SHARE_DIR, 1);
    code_set_names_reset_for_test();
    Icu icu(GetParam().icu);
    ASSERT_TRUE(icu.ok());
    const ZeqAction actions[] = {ZEQ_ACTION_STOP, ZEQ_ACTION_SKIP, ZEQ_ACTION_SUBSTITUTE};
    ZeqStream* streams[3] = {};
    for (int i = 0; i < 3; ++i) {
        ZeqOptions o{};
        o.size = sizeof o;
        o.invalid = actions[i];
        o.flags = ZEQ_TABLES_REQUIRED;
        ASSERT_EQ(zeq_open(GetParam().code_set.c_str(), "UCS-2", &o, &streams[i], nullptr), ZEQ_OK);
    }
    // Characters around the bad pair: "A" before and "BC" after (their
    // fullwidth forms in a code set of pairs only); in a stateful code set
    // the pair sits in a double-byte run between two of its characters, and
    // the single-byte "BC" follows the run's shift-in.
    std::string before, after;
    ASSERT_TRUE(icu.from_text(u"A", &before) || icu.from_text(u"\uFF21", &before));
    ASSERT_TRUE(icu.from_text(u"BC", &after) || icu.from_text(u"\uFF22\uFF23", &after));
    std::string shift_out;
    const std::string single_byte_after = after;
    if (icu.stateful()) {
        std::string kanji;
        ASSERT_TRUE(icu.from_text(u"\u4E00", &kanji));  // SO pair SI
        ASSERT_EQ(kanji.size(), 4u);
        shift_out = kanji.substr(0, 3);
        before += shift_out;
        after = kanji.substr(1, 3) + after;
    }
    auto is_prefix = [&](const std::string& bytes) { return icu.is_prefix(shift_out.substr(0, 1) + bytes); };

    long cases = 0;
    long mismatches = 0;
    std::string first;
    // Prefixes of longer characters, shortest first.
    std::vector<std::string> prefixes;
    for (int b = 0; b < 256; ++b)
        if (is_prefix(std::string(1, static_cast<char>(b)))) prefixes.push_back(std::string(1, static_cast<char>(b)));
    for (std::size_t i = 0; i < prefixes.size(); ++i) {
        const std::string prefix = prefixes[i];
        for (int b = 0; b < 256; ++b) {
            const std::string longer = prefix + static_cast<char>(b);
            if (is_prefix(longer)) {
                if (longer.size() < 4) prefixes.push_back(longer);
                continue;
            }
            // Bytes that ICU reads as the end of the character are trail bytes.
            // A shift-in after the lead ends the run: "BC" follows it alone.
            // A shift-out in the double-byte state is itself bad here (ICU
            // takes it as nothing), so it is left out.
            const char next = longer.back();
            if (icu.stateful() && next == '\x0E') continue;
            const std::string text = before + longer + (icu.stateful() && next == '\x0F' ? single_byte_after : after);
            // Only where ICU takes fewer bytes than the whole sequence: a whole
            // sequence that ICU calls bad is decided by its declared trail
            // ranges and its single bytes' validity, which the tables do not
            // carry (they hold mappings and lengths).
            const Decoded stop = icu_decode(icu.converter(), ZEQ_ACTION_STOP, text);
            if (!stop.stopped || stop.offset != before.size() || stop.bad.size() >= longer.size()) continue;
            for (int a = 0; a < 3; ++a) {
                const Decoded expected = icu_decode(icu.converter(), actions[a], text);
                // A character beyond U+FFFF that ICU reads in the rest (1375)
                // is none of a UCS-2 table's.
                if (has_surrogate(expected.text)) continue;
                ++cases;
                std::string problem;
                const Decoded got = lib_decode(streams[a], text, &problem);
                if (problem.empty() && same(expected, got)) continue;
                if (mismatches++ < 10)
                    first += "  " + hex(text) + " under " + (a == 0 ? "stop" : a == 1 ? "skip" : "substitute") +
                             ": ICU " + shown(expected) + "; library " + shown(got) + " " + problem + "\n";
            }
        }
    }
    for (ZeqStream* s : streams) zeq_close(s);
    EXPECT_GT(cases, 0);
    EXPECT_EQ(mismatches, 0) << GetParam().code_set << ": " << mismatches << " of " << cases
                             << " differ from ICU, first:\n" << first;
}

INSTANTIATE_TEST_SUITE_P(Tables, InvalidTrail, testing::ValuesIn(multi_byte_tables()), table_name);

}  // namespace
}  // namespace zeq::test
