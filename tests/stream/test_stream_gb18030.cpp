// GB18030 through the streaming interface against ICU's gb18030: every code
// point both ways, every two-byte code and every four-byte code of the BMP's
// range read, invalid and cut sequences under every action whole and in
// pieces, texts at every split and under small rooms, and the names.
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <string>
#include <vector>

#include "support_stream.h"

namespace zeq::stream_test {
namespace {

// ICU's gb18030 over a whole text with the callbacks of `action`: the
// output and ICU's error code.
UErrorCode icu_run(bool decode, const Bytes& in, IcuAction action, Bytes* out) {
    return icu_convert("gb18030", decode, in, action, out);
}

// One whole conversion on a fresh stream.
ZeqStatus whole(const char* from, const char* to, const Bytes& in, Bytes* out) {
    Stream s(from, to);
    EXPECT_EQ(s.open_status(), ZEQ_OK) << from << " to " << to;
    out->assign(in.size() * 4 + 16, 0);
    std::size_t consumed = 0;
    std::size_t written = 0;
    static const uint8_t kNothing = 0;
    const ZeqStatus status = zeq_convert(s.get(), in.empty() ? &kNothing : in.data(), in.size(),
                                         out->data(), out->size(), ZEQ_END, &consumed, &written);
    out->resize(written);
    return status;
}

Bytes four_bytes(uint32_t linear) {
    Bytes b(4);
    b[3] = static_cast<uint8_t>(0x30 + linear % 10);
    linear /= 10;
    b[2] = static_cast<uint8_t>(0x81 + linear % 126);
    linear /= 126;
    b[1] = static_cast<uint8_t>(0x30 + linear % 10);
    b[0] = static_cast<uint8_t>(0x81 + linear / 10);
    return b;
}

void push_code_point(std::u16string* t, uint32_t cp) {
    if (cp > 0xFFFF) {
        t->push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
        t->push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
        t->push_back(static_cast<char16_t>(cp));
    }
}

class Gb18030 : public StreamTest {};

// Every code point (surrogates aside) from UCS-2 and back, in one text each
// way: ICU's bytes, and ICU's units read back from them.
TEST_F(Gb18030, EveryCodePointBothWaysAsIcu) {
    std::u16string all;
    for (uint32_t cp = 0; cp <= 0x10FFFF; ++cp)
        if (cp < 0xD800 || cp > 0xDFFF) push_code_point(&all, cp);
    const Bytes ucs2 = ucs2le(all);
    Bytes want;
    ASSERT_EQ(icu_run(false, ucs2, IcuAction::kStop, &want), U_ZERO_ERROR);
    Bytes got;
    ASSERT_EQ(whole("UCS-2", "GB18030", ucs2, &got), ZEQ_OK);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "encoded differently";
    Bytes back;
    ASSERT_EQ(whole("GB18030", "UCS-2", want, &back), ZEQ_OK);
    EXPECT_TRUE(back == ucs2) << "read back differently";
    // Through UTF-8 (a pivot with the UTF-8 converter) the same bytes.
    Bytes utf8;
    ASSERT_EQ(whole("UCS-2", "UTF-8", ucs2, &utf8), ZEQ_OK);
    Bytes via;
    ASSERT_EQ(whole("UTF-8", "GB18030", utf8, &via), ZEQ_OK);
    EXPECT_TRUE(via == want) << "from UTF-8 differently";
}

// Every two-byte code and every four-byte code of the BMP's range (and a
// stretch on each side of the supplementary range), alone: read as ICU
// reads it, or refused where ICU refuses it.
TEST_F(Gb18030, EveryCodeReadAsIcu) {
    std::vector<Bytes> codes;
    for (int lead = 0x81; lead <= 0xFE; ++lead)
        for (int trail = 0x40; trail <= 0xFE; ++trail)
            if (trail != 0x7F) codes.push_back(Bytes{uint8_t(lead), uint8_t(trail)});
    for (uint32_t l = 0; l < 39420 + 200; ++l) codes.push_back(four_bytes(l));
    for (uint32_t l = 189000 - 200; l < 189000 + 200; ++l) codes.push_back(four_bytes(l));
    for (uint32_t l = 189000 + 0x100000 - 200; l < 189000 + 0x100000 + 200; ++l) codes.push_back(four_bytes(l));
    codes.push_back(four_bytes(1587599));  // FE 39 FE 39, the last
    Stream s("GB18030", "UCS-2");
    std::vector<std::string> differ;
    for (const Bytes& in : codes) {
        Bytes want;
        const bool icu_ok = U_SUCCESS(icu_run(true, in, IcuAction::kStop, &want));
        zeq_reset(s.get());
        Bytes out(16, 0);
        std::size_t consumed = 0, written = 0;
        const ZeqStatus status =
            zeq_convert(s.get(), in.data(), in.size(), out.data(), out.size(), ZEQ_END, &consumed, &written);
        out.resize(written);
        // ICU calls a four-byte code without a character unassigned; the
        // library's streams call it invalid input (its four bytes).
        if (icu_ok != (status == ZEQ_OK) || (icu_ok && out != want) ||
            (!icu_ok && status != ZEQ_ILLEGAL_INPUT))
            differ.push_back(hex(in) + " ICU " + (icu_ok ? hex(want) : "error") + " ours " +
                             (status == ZEQ_OK ? hex(out) : "status " + std::to_string(status)));
    }
    EXPECT_TRUE(differ.empty()) << differ.size() << " differ, first " << differ.front();
}

// Invalid and cut sequences, and unmappable units from UCS-2: where ICU
// stops and with what, and ICU's output when skipping and substituting;
// ours the same in one call, in pieces of 1 to 3 bytes and in small rooms.
TEST_F(Gb18030, InvalidCutAndUnmappableUnderEveryActionAsIcu) {
    struct Case {
        bool decode;
        std::string text;  // bytes, or UTF-16LE when encoding
        ZeqStatus status;
        std::size_t offset;  // of the stop
        std::size_t length;  // of the bad part
    };
    const Case cases[] = {
        {true, "A\x80" "B", ZEQ_ILLEGAL_INPUT, 1, 1},
        {true, "A\xff" "B", ZEQ_ILLEGAL_INPUT, 1, 1},
        {true, "A\x81\x20" "B", ZEQ_ILLEGAL_INPUT, 1, 1},      // lead, then no trail: the lead alone
        {true, "A\x81\x7f" "B", ZEQ_ILLEGAL_INPUT, 1, 1},
        {true, "A\x81\xff" "B", ZEQ_ILLEGAL_INPUT, 1, 2},      // 0xFF starts nothing: taken along
        {true, "A\x81\x30\x41\x42", ZEQ_ILLEGAL_INPUT, 1, 1},  // four-byte code, bad third byte
        {true, "A\x81\x30\x81\x41", ZEQ_ILLEGAL_INPUT, 1, 1},  // bad fourth byte
        {true, "A\x81\x30\xff\x30", ZEQ_ILLEGAL_INPUT, 1, 1},
        {true, "A\x81\x30\x81\xff" "B", ZEQ_ILLEGAL_INPUT, 1, 1},
        {true, "A\x84\x31\xa5\x30" "B", ZEQ_ILLEGAL_INPUT, 1, 4},  // past the BMP's codes
        {true, "A\xe3\x32\x9a\x36" "B", ZEQ_ILLEGAL_INPUT, 1, 4},  // past U+10FFFF
        {true, "A\xfe\x39\xfe\x39", ZEQ_ILLEGAL_INPUT, 1, 4},
        {true, "A\x81", ZEQ_INCOMPLETE_INPUT, 1, 1},
        {true, "A\x81\x30", ZEQ_INCOMPLETE_INPUT, 1, 2},
        {true, "A\x81\x30\x81", ZEQ_INCOMPLETE_INPUT, 1, 3},
        {true, "\xd2\xbb\x81\x30\x81\x30\x90\x30\x81", ZEQ_INCOMPLETE_INPUT, 6, 3},
        {false, std::string("A\0\x00\xd8" "B\0", 6), ZEQ_UNMAPPABLE, 2, 2},  // lone high surrogate
        {false, std::string("A\0\x00\xdc" "B\0", 6), ZEQ_UNMAPPABLE, 2, 2},  // lone low surrogate
        {false, std::string("A\0\x00\xd8\x00\xd8\x00\xdc", 8), ZEQ_UNMAPPABLE, 2, 2},
        {false, std::string("A\0\x00\xd8", 4), ZEQ_INCOMPLETE_INPUT, 2, 2},
    };
    for (const Case& c : cases) {
        const Bytes in(c.text.begin(), c.text.end());
        const char* from = c.decode ? "GB18030" : "UCS-2";
        const char* to = c.decode ? "UCS-2" : "GB18030";
        SCOPED_TRACE(std::string(from) + " " + hex(in));
        Bytes icu_stop;
        const UErrorCode icu_error = icu_run(c.decode, in, IcuAction::kStop, &icu_stop);
        EXPECT_EQ(icu_error == U_TRUNCATED_CHAR_FOUND, c.status == ZEQ_INCOMPLETE_INPUT)
            << u_errorName(icu_error);
        Bytes icu_skip, icu_sub;
        icu_run(c.decode, in, IcuAction::kSkip, &icu_skip);
        icu_run(c.decode, in, IcuAction::kSubstitute, &icu_sub);
        // To UCS-2 ICU substitutes U+FFFD where the library writes U+001A.
        for (std::size_t i = 0; c.decode && i + 1 < icu_sub.size(); i += 2)
            if (icu_sub[i] == 0xFD && icu_sub[i + 1] == 0xFF) icu_sub[i] = 0x1A, icu_sub[i + 1] = 0;
        for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
            for (std::size_t room : {std::size_t{0}, std::size_t{4}}) {
                const ZeqOptions stop = options(ZEQ_ACTION_STOP, ZEQ_ACTION_STOP);
                const Fed fed = feed_new(from, to, in, piece, room, &stop);
                EXPECT_EQ(fed.status, c.status) << "piece " << piece << " room " << room;
                EXPECT_EQ(fed.offset, c.offset) << "piece " << piece << " room " << room;
                EXPECT_EQ(fed.error.length, c.length) << "piece " << piece << " room " << room;
                EXPECT_EQ(hex(fed.out), hex(icu_stop)) << "piece " << piece << " room " << room;
                const ZeqOptions skip = options(ZEQ_ACTION_SKIP, ZEQ_ACTION_SKIP);
                const Fed skipped = feed_new(from, to, in, piece, room, &skip);
                EXPECT_EQ(skipped.status, ZEQ_OK) << "skip, piece " << piece << " room " << room;
                EXPECT_EQ(hex(skipped.out), hex(icu_skip)) << "skip, piece " << piece << " room " << room;
                const ZeqOptions sub = options(ZEQ_ACTION_SUBSTITUTE, ZEQ_ACTION_SUBSTITUTE);
                const Fed substituted = feed_new(from, to, in, piece, room, &sub);
                EXPECT_EQ(substituted.status, ZEQ_OK) << "substitute, piece " << piece << " room " << room;
                EXPECT_EQ(hex(substituted.out), hex(icu_sub))
                    << "substitute, piece " << piece << " room " << room;
            }
        }
    }
}

// A text of every length of code, whole, at every split into two pieces, a
// byte at a time and in every small room, both ways; and into UTF-8 and an
// EBCDIC table through a pivot.
TEST_F(Gb18030, TextAtEverySplitAndRoomAsIcu) {
    std::u16string t = u"A\u4E00\u0080\u20AC\u00B7\u1E3F\uE7C7";
    push_code_point(&t, 0x2000B);
    push_code_point(&t, 0x10FFFF);
    t += u"\uFFFF\r\nz";
    const Bytes ucs2 = ucs2le(t);
    Bytes encoded;
    ASSERT_EQ(icu_run(false, ucs2, IcuAction::kStop, &encoded), U_ZERO_ERROR);
    for (bool decode : {true, false}) {
        const Bytes& in = decode ? encoded : ucs2;
        const Bytes& want = decode ? ucs2 : encoded;
        const char* from = decode ? "GB18030" : "UCS-2";
        const char* to = decode ? "UCS-2" : "GB18030";
        for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
            const Fed fed = feed_new(from, to, in, piece);
            EXPECT_EQ(fed.status, ZEQ_OK) << from << " piece " << piece;
            EXPECT_EQ(hex(fed.out), hex(want)) << from << " piece " << piece;
        }
        for (std::size_t room = 4; room <= 9; ++room) {
            const Fed fed = feed_new(from, to, in, 0, room);
            EXPECT_EQ(fed.status, ZEQ_OK) << from << " room " << room;
            EXPECT_EQ(hex(fed.out), hex(want)) << from << " room " << room;
        }
        for (std::size_t split = 0; split <= in.size(); ++split) {
            Stream s(from, to);
            Bytes out(want.size() + 64, 0xEE);
            std::size_t consumed = 0, written = 0;
            const ZeqStatus first = zeq_convert(s.get(), in.data(), split, out.data(), out.size(), 0,
                                                &consumed, &written);
            EXPECT_TRUE(first == ZEQ_OK || first == ZEQ_INCOMPLETE_INPUT) << from << " split " << split;
            std::size_t total = written;
            const std::size_t carried = consumed;
            EXPECT_EQ(zeq_convert(s.get(), in.data() + carried, in.size() - carried, out.data() + total,
                                  out.size() - total, ZEQ_END, &consumed, &written),
                      ZEQ_OK)
                << from << " split " << split;
            total += written;
            out.resize(total);
            EXPECT_EQ(hex(out), hex(want)) << from << " split " << split;
        }
    }
    // GB18030 to UTF-8 and to IBM-037 (a pivot), whole and a byte at a time.
    const Bytes utf8 = test_support::icu_encode("UTF-8", t);
    const ZeqOptions sub = options(ZEQ_ACTION_SUBSTITUTE, ZEQ_ACTION_STOP);
    for (std::size_t piece : {std::size_t{0}, std::size_t{1}}) {
        const Fed fed = feed_new("GB18030", "UTF-8", encoded, piece);
        EXPECT_EQ(fed.status, ZEQ_OK);
        EXPECT_EQ(hex(fed.out), hex(utf8)) << "piece " << piece;
        const Fed back = feed_new("UTF-8", "GB18030", fed.out, piece);
        EXPECT_EQ(hex(back.out), hex(encoded)) << "piece " << piece;
        const Fed ebcdic = feed_new("GB18030", "IBM-037", encoded, piece, 0, &sub);
        EXPECT_EQ(ebcdic.status, ZEQ_OK);
        EXPECT_EQ(ebcdic.out.front(), 0xC1) << "piece " << piece;
    }
}

// The names and numbers that open it; a site's configuration or table of
// a number's default name keeps the number.
TEST_F(Gb18030, NamesAndNumbers) {
    for (const char* name : {"GB18030", "gb18030", "GB-18030", "gb_18030", "IBM-1392", "ibm1392",
                             "CCSID5488", "1392", "5488", "54936", "windows-54936", "cp54936"}) {
        Stream s(name, "UTF-8");
        EXPECT_EQ(s.open_status(), ZEQ_OK) << name;
        EXPECT_STREQ(s.description().from_code_set, "GB18030") << name;
    }
    Stream by_number(1392u, 1208u);
    EXPECT_EQ(by_number.open_status(), ZEQ_OK);
    EXPECT_STREQ(by_number.description().from_code_set, "GB18030");
    // Modifiers: the substitution bytes of "subchar".
    const Bytes lone = {0x41, 0x00, 0x00, 0xD8, 0x42, 0x00};
    const ZeqOptions sub = options(ZEQ_ACTION_SUBSTITUTE, ZEQ_ACTION_STOP);
    const Fed fed = feed_new("UCS-2", "GB18030@subchar=\\x3F", lone, 0, 0, &sub);
    EXPECT_EQ(fed.status, ZEQ_OK);
    EXPECT_EQ(hex(fed.out), "41 3F 42");
    const Fed plain = feed_new("UCS-2", "GB18030", lone, 0, 0, &sub);
    EXPECT_EQ(hex(plain.out), "41 1A 42");
}

}  // namespace
}  // namespace zeq::stream_test
