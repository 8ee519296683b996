// ISO-2022-JP and ISO-2022-KR through the streaming interface against ICU's
// ISO-2022 converters: each set's repertoire both ways, short texts whole and
// in pieces at every split and under small rooms, and the stops, skips and
// substitutions of invalid and unmappable characters at their offsets.
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <string>
#include <vector>

#include "support/fault_alloc.h"
#include "support_stream.h"

namespace zeq::stream_test {
namespace {

struct Variant {
    const char* name;
    const char* icu;
};
const Variant kJp{"ISO-2022-JP", "ISO_2022,locale=ja,version=0"};
const Variant kKr{"ISO-2022-KR", "ISO_2022,locale=ko,version=0"};
const Variant kJp1{"ISO-2022-JP-1", "ISO_2022,locale=ja,version=1"};
const Variant kJp2{"ISO-2022-JP-2", "ISO_2022,locale=ja,version=2"};

// ICU over a whole text with the callbacks of `action`; false on a stop.
bool icu_run(const char* icu, bool decode, const Bytes& in, IcuAction action, Bytes* out) {
    return U_SUCCESS(icu_convert(icu, decode, in, action, out));
}

// The first of the differences, for the message.
std::string list(const std::vector<std::string>& differ) {
    std::string text;
    for (std::size_t i = 0; i < differ.size() && i < 1000; ++i) text += "\n  " + differ[i];
    return text;
}

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Whole conversions of one stream, reset between texts.
struct Whole {
    explicit Whole(const char* from, const char* to, ZeqAction action = ZEQ_ACTION_STOP)
        : options_(options(action, action)), s_(from, to, &options_) {
        EXPECT_EQ(s_.open_status(), ZEQ_OK) << from << " to " << to;
    }
    ZeqStatus run(const Bytes& in, Bytes* out) {
        zeq_reset(s_.get());
        out->assign(in.size() * 8 + 16, 0);
        std::size_t consumed = 0;
        std::size_t written = 0;
        static const uint8_t kNothing = 0;
        const ZeqStatus status = zeq_convert(s_.get(), in.empty() ? &kNothing : in.data(), in.size(),
                                             out->data(), out->size(), ZEQ_END, &consumed, &written);
        out->resize(written);
        return status;
    }
    ZeqOptions options_;
    Stream s_;
};

class Iso2022 : public StreamTest {};

// Every pair of the double-byte set, and the single bytes of each set, read
// as ICU reads them (or refused where ICU refuses them).
TEST_F(Iso2022, RepertoireToUnicodeAsIcu) {
    struct Case {
        Variant v;
        std::string start, end;
    };
    const Case cases[] = {
        {kJp, "\x1b$B", "\x1b(B"},
        {kJp, "\x1b$@", "\x1b(B"},
        {kKr, "\x1b$)C\x0e", "\x0f"},
        {kJp1, "\x1b$(D", "\x1b(B"},  // JIS X 0212
        {kJp1, "\x1b$B", "\x1b(B"},
        {kJp2, "\x1b$(D", "\x1b(B"},
        {kJp2, "\x1b$A", "\x1b(B"},   // GB 2312
        {kJp2, "\x1b$(C", "\x1b(B"},  // KS X 1001
        {kJp2, "\x1b$B", "\x1b(B"},
        // The variants without a set refuse its escape.
        {kJp, "\x1b$(D", ""},
        {kJp1, "\x1b$A", ""},
    };
    for (const Case& c : cases) {
        Whole ours(c.v.name, "UCS-2");
        std::vector<std::string> differ;
        for (int lead = 0x21; lead <= 0x7E; ++lead) {
            for (int trail = 0x21; trail <= 0x7E; ++trail) {
                const Bytes in = bytes(c.start + char(lead) + char(trail) + c.end);
                Bytes want, got;
                const bool icu_ok = icu_run(c.v.icu, true, in, IcuAction::kStop, &want);
                const ZeqStatus status = ours.run(in, &got);
                if (icu_ok != (status == ZEQ_OK) || (icu_ok && want != got))
                    differ.push_back(hex(in) + " ICU " + (icu_ok ? hex(want) : "error") + " ours " +
                                     (status == ZEQ_OK ? hex(got) : "error"));
            }
        }
        EXPECT_TRUE(differ.empty()) << c.v.name << ": " << differ.size() << " differ, first "
                                    << list(differ);
    }
    // Single bytes in each single-byte set (ESC, SO, SI and line ends excepted:
    // the cases below have them), and after JP-2's single shift in each G2
    // set, alone and followed by a letter.
    struct Single {
        Variant v;
        std::string start;
    };
    const Single singles[] = {
        {kJp, ""},  {kJp, "\x1b(J"},  {kJp, "\x1b(I"},  {kJp1, "\x1b(I"}, {kJp2, ""},
        {kJp2, "\x1b(J"}, {kJp2, "\x1b.A\x1bN"}, {kJp2, "\x1b.F\x1bN"}, {kJp2, "\x1b$B\x1b.A\x1bN"},
        {kJp2, "\x1bN"},
    };
    for (const Single& single : singles) {
        Whole jp(single.v.name, "UCS-2");
        for (int b = 0; b < 256; ++b) {
            if (b == 0x1B) continue;
            for (const std::string after : {"", "A"}) {
                // ICU keeps a single shift over a bad SO or SI for the byte
                // after it; here the shift and its byte are one character
                // (SingleShiftIsOneCharacterWithItsByte).
                if ((b == 0x0E || b == 0x0F) && !after.empty() && single.start.ends_with("\x1bN")) continue;
                const Bytes in = bytes(single.start + char(b) + after);
                Bytes want, got;
                const bool icu_ok = icu_run(single.v.icu, true, in, IcuAction::kStop, &want);
                const ZeqStatus status = jp.run(in, &got);
                EXPECT_EQ(icu_ok, status == ZEQ_OK) << single.v.name << " " << hex(in);
                if (icu_ok && status == ZEQ_OK) {
                    EXPECT_EQ(hex(want), hex(got)) << single.v.name << " " << hex(in);
                }
            }
        }
    }
}

// Every BMP character from UCS-2, alone and after a character of each set
// (so that the escapes between sets are chosen as ICU chooses them).
TEST_F(Iso2022, RepertoireFromUnicodeAsIcu) {
    for (const Variant& v : {kJp, kKr, kJp1, kJp2}) {
        Whole ours("UCS-2", v.name);
        std::vector<std::string> differ;
        // After ASCII, Roman, JIS X 0208, KS X 1001, JIS X 0212, GB 2312,
        // ISO-8859-1's and -7's upper halves (each where the variant has it).
        const char16_t before[] = {0, u'A', 0x00A5, 0x4E9C, 0xAC00, 0x4E02, 0x554A, 0x00E9, 0x03B1};
        for (char16_t first : before) {
            for (uint32_t u = 0; u < 0x10000; ++u) {
                if ((u & 0xF800) == 0xD800) continue;
                if (first != 0 && u % 7 != 0) continue;  // a sample after each set
                // ICU's single bytes of ISO-2022-KR come from IBM-949 (0x1A,
                // 0x1C and 0x7F exchanged, U+20A9 as 0x5C); the library's are
                // ASCII, as Python's (tests/python).
                if (v.icu == kKr.icu && (u == 0x1A || u == 0x1C || u == 0x7F || u == 0x5C || u == 0x20A9))
                    continue;
                std::u16string text;
                if (first != 0) text.push_back(first);
                text.push_back(static_cast<char16_t>(u));
                const Bytes in = ucs2le(text);
                Bytes want, got;
                const bool icu_ok = icu_run(v.icu, false, in, IcuAction::kStop, &want);
                const ZeqStatus status = ours.run(in, &got);
                // ICU drops an unmappable default-ignorable character (U+00AD,
                // U+200B, ...) even when told to stop; the library reports it.
                Bytes alone;
                icu_run(v.icu, false, ucs2le(std::u16string(1, static_cast<char16_t>(u))),
                        IcuAction::kStop, &alone);
                if (icu_ok && (alone.empty() || hex(alone) == "1B 24 29 43")) {
                    if (status != ZEQ_UNMAPPABLE) differ.push_back(hex(in) + " ignorable, ours " + hex(got));
                    continue;
                }
                if (icu_ok != (status == ZEQ_OK) || (icu_ok && want != got))
                    differ.push_back(hex(in) + " ICU " + (icu_ok ? hex(want) : "error") + " ours " +
                                     (status == ZEQ_OK ? hex(got) : "error"));
            }
        }
        EXPECT_TRUE(differ.empty()) << v.name << ": " << differ.size() << " differ, first "
                                    << list(differ);
    }
}

// Where two outputs part, with the bytes around it.
std::string first_difference(const Bytes& got, const Bytes& want) {
    std::size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    const std::size_t from = i < 8 ? 0 : i - 8;
    const auto part = [&](const Bytes& b) {
        return hex(Bytes(b.begin() + std::min(from, b.size()), b.begin() + std::min(i + 8, b.size())));
    };
    return ": " + std::to_string(got.size()) + " bytes, want " + std::to_string(want.size()) + "; at " +
           std::to_string(i) + " got " + part(got) + ", want " + part(want);
}

// Every character that ICU writes in each variant, in one text in the order
// of the units, with a letter after every 50th: long runs in each set (the
// runs of pairs read and written through the table at once), whole and in
// pieces, both ways as ICU.
TEST_F(Iso2022, RepertoireInOneTextBothWaysAsIcu) {
    for (const Variant& v : {kJp, kKr, kJp1, kJp2}) {
        std::u16string text;
        for (uint32_t u = 0x80; u < 0x10000; ++u) {
            if ((u & 0xF800) == 0xD800) continue;
            const std::u16string one(1, static_cast<char16_t>(u));
            Bytes alone;
            if (!icu_run(v.icu, false, ucs2le(one), IcuAction::kStop, &alone)) continue;
            // Default-ignorable characters ICU drops (RepertoireFromUnicodeAsIcu).
            if (alone.empty() || hex(alone) == "1B 24 29 43") continue;
            // ICU's single bytes of ISO-2022-KR (RepertoireFromUnicodeAsIcu).
            if (v.icu == kKr.icu && u == 0x20A9) continue;
            text += one;
            if (text.size() % 50 == 0) text += u'x';
        }
        const Bytes ucs2 = ucs2le(text);
        Bytes want, read;
        ASSERT_TRUE(icu_run(v.icu, false, ucs2, IcuAction::kStop, &want)) << v.name;
        // (Read back as ICU reads it: U+F86F is written as U+2116's pair.)
        ASSERT_TRUE(icu_run(v.icu, true, want, IcuAction::kStop, &read)) << v.name;
        for (std::size_t piece : {std::size_t{0}, std::size_t{7}}) {
            const Fed encoded = feed_new("UCS-2", v.name, ucs2, piece);
            EXPECT_EQ(encoded.status, ZEQ_OK) << v.name << " piece " << piece;
            EXPECT_TRUE(encoded.out == want) << v.name << " piece " << piece << first_difference(encoded.out, want);
            const Fed decoded = feed_new(v.name, "UCS-2", want, piece);
            EXPECT_EQ(decoded.status, ZEQ_OK) << v.name << " piece " << piece;
            EXPECT_TRUE(decoded.out == read) << v.name << " piece " << piece << first_difference(decoded.out, read);
        }
    }
}

// Short texts of each code set, mixing its sets and line ends.
std::vector<std::u16string> texts(const Variant& v) {
    if (v.icu == kJp2.icu)
        return {u"", u"\u00E9", u"A\u00E9\u00A5\u03B1\u00E9\n\u00E9B", u"\u4E02\u554A\uAC00\u3042x\r\n\u03A9",
                u"\u65E5\u672C\u00FC\u4E02\u00A5\uD55C\u00A0\u0386"};
    if (v.icu == kJp1.icu) return {u"", u"\u4E02", u"A\u4E02\u4E9C\u00A5\n\u4E02"};
    if (v.icu == kJp.icu)
        return {u"", u"A", u"\u3042", u"A\u00A5\u3042\u203E B\n\u4E9C\r\nx", u"\u00A5\n\u00A5~",
                u"\u65E5\u672C\u8A9E\u3067\u3059\u3002ABC\u00A5\u4E00"};
    return {u"", u"A", u"\uAC00", u"A\uAC00\nB\uD55C\uAD6D\uC5B4 \u3042x", u"\uAC00\uAC01\n\n"};
}

// Whole, in two pieces at every split, a byte (unit) at a time, and under
// every small room: the same bytes, which are ICU's.
TEST_F(Iso2022, TextsWholeInPiecesAndSmallRoomsAsIcu) {
    for (const Variant& v : {kJp, kKr, kJp1, kJp2}) {
        for (const std::u16string& t : texts(v)) {
            const Bytes ucs2 = ucs2le(t);
            Bytes encoded;
            ASSERT_TRUE(icu_run(v.icu, false, ucs2, IcuAction::kStop, &encoded)) << v.name;
            // ICU writes ISO-2022-KR's header for an empty text too; the
            // library (as Python) writes nothing for nothing.
            if (t.empty()) encoded.clear();
            for (bool decode : {true, false}) {
                const Bytes& in = decode ? encoded : ucs2;
                const Bytes& want = decode ? ucs2 : encoded;
                const char* from = decode ? v.name : "UCS-2";
                const char* to = decode ? "UCS-2" : v.name;
                for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
                    const Fed fed = feed_new(from, to, in, piece);
                    EXPECT_EQ(fed.status, ZEQ_OK) << from << " piece " << piece << " " << hex(in);
                    EXPECT_EQ(hex(fed.out), hex(want)) << from << " piece " << piece;
                }
                // From UCS-2 a character takes its escape (and ISO-2022-KR's
                // first one the header) with it: 5 and 7 bytes at most.
                // JP-1 and JP-2: ESC $ ( D and a pair, or ESC . A ESC N and a byte.
                const std::size_t least = decode ? 2 : v.icu == kJp.icu ? 5 : v.icu == kKr.icu ? 7 : 6;
                for (std::size_t room = least; room <= least + 4; ++room) {
                    const Fed fed = feed_new(from, to, in, 0, room);
                    EXPECT_EQ(fed.status, ZEQ_OK) << from << " room " << room;
                    EXPECT_EQ(hex(fed.out), hex(want)) << from << " room " << room;
                }
                // Two pieces split at every point: a cut escape, pair or
                // unit waits for the rest.
                for (std::size_t split = 0; split <= in.size(); ++split) {
                    Stream s(from, to);
                    Bytes out(want.size() + 64, 0xEE);
                    std::size_t consumed = 0, written = 0, total = 0;
                    ASSERT_EQ(zeq_convert(s.get(), in.data(), split, out.data(), out.size(), 0,
                                          &consumed, &written) == ZEQ_OK ||
                                  consumed < split,
                              true);
                    total = written;
                    const std::size_t carried = consumed;
                    EXPECT_EQ(zeq_convert(s.get(), in.data() + carried, in.size() - carried,
                                          out.data() + total, out.size() - total, ZEQ_END,
                                          &consumed, &written),
                              ZEQ_OK)
                        << from << " split " << split;
                    total += written;
                    out.resize(total);
                    EXPECT_EQ(hex(out), hex(want)) << from << " split " << split;
                }
            }
        }
    }
}

// Where ICU stops and what it reports: the stop's offset and bytes, and the
// output of skipping and substituting; ours the same whole and in pieces.
TEST_F(Iso2022, InvalidAndUnmappableAtTheirOffsets) {
    struct Case {
        Variant v;
        bool decode;
        std::string text;    // bytes, or UTF-16LE when encoding
        ZeqStatus status;
        std::size_t offset;  // of the stop
        std::size_t length;  // of the bad part
    };
    const Case cases[] = {
        {kJp, true, "A\x0e" "B", ZEQ_ILLEGAL_INPUT, 1, 1},
        {kJp, true, "A\x80" "B", ZEQ_ILLEGAL_INPUT, 1, 1},
        {kJp, true, "\x1b$B0\x7f" "A", ZEQ_ILLEGAL_INPUT, 3, 2},
        {kJp, true, "\x1b$B\"/0!", ZEQ_ILLEGAL_INPUT, 3, 2},  // a pair without mapping
        {kJp, true, "\x1b$B0\x1b(BA", ZEQ_ILLEGAL_INPUT, 3, 1},
        {kJp, true, "\x1b$B\x09!!", ZEQ_ILLEGAL_INPUT, 3, 1},
        {kJp, true, "A\x1bZB", ZEQ_ILLEGAL_INPUT, 1, 1},       // no escape sequence
        {kJp, true, "A\x1b$AB", ZEQ_ILLEGAL_INPUT, 1, 3},      // an escape of another set
        {kJp, true, "\x1b$(D!!", ZEQ_ILLEGAL_INPUT, 0, 4},
        {kJp, true, "\x1b$B0", ZEQ_INCOMPLETE_INPUT, 3, 1},
        {kJp, true, "A\x1b$", ZEQ_INCOMPLETE_INPUT, 1, 2},
        {kJp, true, "\x1b(I!_`", ZEQ_ILLEGAL_INPUT, 5, 1},
        {kKr, true, "\x0e" "0\x09" "A", ZEQ_ILLEGAL_INPUT, 1, 2},
        {kKr, true, "\x0e" "0\x0f" "A", ZEQ_ILLEGAL_INPUT, 1, 1},
        // A byte of the double-byte state at the end of the text is a cut
        // pair to ICU, whatever the byte.
        {kKr, true, "\x0e" "0!\n", ZEQ_INCOMPLETE_INPUT, 3, 1},
        {kKr, true, "\x0e\x80", ZEQ_INCOMPLETE_INPUT, 1, 1},
        // Two bytes that are no pair and cannot start one are bad together,
        // also when the pieces cut between them.
        {kKr, true, "\x0e\xcc\x04" "!!", ZEQ_ILLEGAL_INPUT, 1, 2},
        {kKr, true, "\x0e\xcc\x04", ZEQ_ILLEGAL_INPUT, 1, 2},
        {kKr, true, "\x0e\x80!!", ZEQ_ILLEGAL_INPUT, 1, 1},
        {kJp, true, "\x1b$B\x80\x80" "A", ZEQ_ILLEGAL_INPUT, 3, 2},
        {kJp, true, "\x1b$B\x80\x0a", ZEQ_ILLEGAL_INPUT, 3, 2},
        {kJp, true, "\x1b$B\x80!!", ZEQ_ILLEGAL_INPUT, 3, 1},
        {kJp, true, "\x1b$B\x09", ZEQ_INCOMPLETE_INPUT, 3, 1},
        {kKr, true, "A\x1b(BA", ZEQ_ILLEGAL_INPUT, 1, 3},
        {kKr, true, "A\x80", ZEQ_ILLEGAL_INPUT, 1, 1},
        {kKr, true, "A\x1b$)", ZEQ_INCOMPLETE_INPUT, 1, 3},
        // JP-2's single shift: without a G2 set ESC is bad alone; the bad byte
        // after it ends the shift; a line ends the G2 set.
        {kJp2, true, "A\x1bNB", ZEQ_ILLEGAL_INPUT, 1, 1},
        {kJp2, true, "\x1b.A\x1bN\xc1" "A", ZEQ_ILLEGAL_INPUT, 5, 1},
        {kJp2, true, "\x1b.A\r\x1bNA", ZEQ_ILLEGAL_INPUT, 4, 1},
        {kJp2, true, "\x1b$A0\x7f" "A", ZEQ_ILLEGAL_INPUT, 3, 2},
        {kJp2, true, "\x1b$(C0", ZEQ_INCOMPLETE_INPUT, 4, 1},
        {kJp1, true, "\x1b$A0!", ZEQ_ILLEGAL_INPUT, 0, 3},  // GB 2312 is JP-2's
        {kJp1, true, "\x1b.A", ZEQ_ILLEGAL_INPUT, 0, 3},
        {kJp2, false, std::string("\xe9\0\x01\x0e" "B\0", 6), ZEQ_UNMAPPABLE, 2, 2},
        {kJp, false, std::string("A\0\x71\xFF" "B\0", 6), ZEQ_UNMAPPABLE, 2, 2},
        {kJp, false, std::string("\x42\x30\xe9\0", 4), ZEQ_UNMAPPABLE, 2, 2},
        {kJp, false, std::string("A\0\x3d\xd8\x00\xde" "B\0", 8), ZEQ_UNMAPPABLE, 2, 4},
        {kKr, false, std::string("\0\xac\x12\x22" "A\0", 6), ZEQ_UNMAPPABLE, 2, 2},
    };
    for (const Case& c : cases) {
        const Bytes in = bytes(c.text);
        const char* from = c.decode ? c.v.name : "UCS-2";
        const char* to = c.decode ? "UCS-2" : c.v.name;
        SCOPED_TRACE(std::string(from) + " " + hex(in));
        Bytes icu_stop;
        EXPECT_FALSE(icu_run(c.v.icu, c.decode, in, IcuAction::kStop, &icu_stop));
        for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{2}}) {
            const ZeqOptions stop = options(ZEQ_ACTION_STOP, ZEQ_ACTION_STOP);
            const Fed fed = feed_new(from, to, in, piece, 0, &stop);
            EXPECT_EQ(fed.status, c.status) << "piece " << piece;
            EXPECT_EQ(fed.offset, c.offset) << "piece " << piece;
            EXPECT_EQ(fed.error.length, c.length) << "piece " << piece;
            // Before the stop ICU wrote what we wrote (the closing escape
            // aside, which only a finished text has).
            EXPECT_EQ(hex(fed.out), hex(Bytes(icu_stop.begin(), icu_stop.begin() + std::min(icu_stop.size(), fed.out.size()))));
            const ZeqOptions skip = options(ZEQ_ACTION_SKIP, ZEQ_ACTION_SKIP);
            const Fed skipped = feed_new(from, to, in, piece, 0, &skip);
            EXPECT_EQ(skipped.status, ZEQ_OK) << "piece " << piece;
            Bytes icu_skip;
            icu_run(c.v.icu, c.decode, in, IcuAction::kSkip, &icu_skip);
            EXPECT_EQ(hex(skipped.out), hex(icu_skip)) << "skip, piece " << piece;
            const ZeqOptions sub = options(ZEQ_ACTION_SUBSTITUTE, ZEQ_ACTION_SUBSTITUTE);
            const Fed substituted = feed_new(from, to, in, piece, 0, &sub);
            EXPECT_EQ(substituted.status, ZEQ_OK) << "substitute, piece " << piece;
            if (!c.decode) {
                // From UCS-2 ICU writes 0x1A too (to UCS-2 it writes U+FFFD
                // where the library writes U+001A).
                Bytes icu_sub;
                icu_run(c.v.icu, c.decode, in, IcuAction::kSubstitute, &icu_sub);
                EXPECT_EQ(hex(substituted.out), hex(icu_sub)) << "substitute, piece " << piece;
            } else {
                // The same characters, each marked where ICU marks one.
                Bytes icu_sub;
                icu_run(c.v.icu, c.decode, in, IcuAction::kSubstitute, &icu_sub);
                for (std::size_t i = 0; i + 1 < icu_sub.size(); i += 2)
                    if (icu_sub[i] == 0xFD && icu_sub[i + 1] == 0xFF) icu_sub[i] = 0x1A, icu_sub[i + 1] = 0;
                EXPECT_EQ(hex(substituted.out), hex(icu_sub)) << "substitute, piece " << piece;
            }
        }
    }
}

// JP-2's single shift and its byte are one character: a stop there is at the
// shift, its length takes the byte, and going on past it leaves no shift
// waiting (found by the fuzz target: ISO-2022-JP-2 to IBM-954, U+00A0 by
// ESC N 0x20 unmappable, skipped in one call but not when stopping and going
// on). Where ICU keeps the shift waiting for a later byte (over a bad SO or
// SI, or an escape sequence) the shift here gives nothing.
TEST_F(Iso2022, SingleShiftIsOneCharacterWithItsByte) {
    const Bytes text = bytes("6o\x1b.A\x1bN(` (\x1bN  ]\x8a" "4");
    const ZeqOptions skip = options(ZEQ_ACTION_SKIP, ZEQ_ACTION_SKIP);
    const Fed skipped = feed_new("ISO-2022-JP-2", "IBM-954", text, 0, 0, &skip);
    EXPECT_EQ(skipped.status, ZEQ_OK);
    EXPECT_EQ(hex(skipped.out), "36 6F A1 AF 60 20 28 20 5D 34");
    // Stopping at each error and going on past its bytes.
    const ZeqOptions stop = options(ZEQ_ACTION_STOP, ZEQ_ACTION_STOP);
    Stream s("ISO-2022-JP-2", "IBM-954", &stop);
    Bytes out;
    std::size_t at = 0;
    for (int stops = 0; stops < 8; ++stops) {
        Bytes room(64, 0);
        std::size_t consumed = 0, written = 0;
        const ZeqStatus status = zeq_convert(s.get(), text.data() + at, text.size() - at, room.data(),
                                             room.size(), ZEQ_END, &consumed, &written);
        out.insert(out.end(), room.begin(), room.begin() + written);
        at += consumed;
        if (status == ZEQ_OK) break;
        ZeqError e{};
        e.size = sizeof e;
        ASSERT_EQ(zeq_last_error(s.get(), &e), ZEQ_OK);
        if (stops == 0) {
            EXPECT_EQ(status, ZEQ_UNMAPPABLE);
            EXPECT_EQ(at, 11u);  // at ESC N, both with the byte
            EXPECT_EQ(e.length, 3u);
            EXPECT_EQ(e.code_point, 0xA0u);
        }
        at += e.length;
    }
    EXPECT_EQ(hex(out), hex(skipped.out));
    const Fed unmapped = feed_new("ISO-2022-JP-2", "UCS-2", bytes("\x1b.F\x1bN\x7f" "A"), 1, 0, &skip);
    EXPECT_EQ(hex(unmapped.out), "41 00");  // a byte of ISO-8859-7 without a character, with its shift
    const Fed bad = feed_new("ISO-2022-JP-2", "UCS-2", bytes("A\x1b.F\x1bN\x7f" "A"), 0, 0, &stop);
    EXPECT_EQ(bad.status, ZEQ_ILLEGAL_INPUT);
    EXPECT_EQ(bad.offset, 4u);
    EXPECT_EQ(bad.error.length, 3u);
    for (std::size_t piece : {std::size_t{0}, std::size_t{1}}) {
        EXPECT_EQ(hex(feed_new("ISO-2022-JP-2", "UCS-2", bytes("\x1b.A\x1bN\x0e" "A"), piece, 0, &skip).out), "41 00");
        EXPECT_EQ(hex(feed_new("ISO-2022-JP-2", "UCS-2", bytes("\x1b.A\x1bN\x0f" "A"), piece, 0, &skip).out), "41 00");
        EXPECT_EQ(hex(feed_new("ISO-2022-JP-2", "UCS-2", bytes("\x1b.A\x1bN\x1b(BA"), piece, 0, &skip).out), "41 00");
        EXPECT_EQ(hex(feed_new("ISO-2022-JP-2", "UCS-2", bytes("\x1b.A\x1bN\x1bNA"), piece, 0, &skip).out), "C1 00");
    }
    // A shift cut by the end of the text is a cut character.
    const Fed cut = feed_new("ISO-2022-JP-2", "UCS-2", bytes("A\x1b.A\x1bN"), 1, 0, &stop);
    EXPECT_EQ(cut.status, ZEQ_INCOMPLETE_INPUT);
    EXPECT_EQ(cut.offset, 4u);
}

// Every allocation of an open of these classes may fail (JP-2 opens four
// tables and, writing, a list of JIS X 0212): the open says so and leaves
// nothing allocated (the sanitizer build's leak checker sees the rest), and
// with memory the stream converts as it should.
TEST_F(Iso2022, EachFailedAllocationFailsTheOpenCleanly) {
    struct Case {
        const char* from;
        const char* to;
        std::string text;
        std::string want;
    };
    const Case cases[] = {
        {"UCS-2", "ISO-2022-JP-2", std::string("\xe9\0\x02\x4e", 4), "1B 2E 41 1B 4E 69 1B 24 28 44 30 21 1B 28 42"},
        {"ISO-2022-JP-2", "UCS-2", "\x1b$A0!", "4A 55"},
        {"UCS-2", "GB18030", std::string("\x80\0", 2), "81 30 81 30"},
        {"GB18030", "UTF-8", "\xa2\xe3", "E2 82 AC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " to " + c.to);
        { Stream warm(c.from, c.to); ASSERT_EQ(warm.open_status(), ZEQ_OK); }
        bool completed = false;
        for (long n = 1; n < 200 && !completed; ++n) {
            fault_alloc_fail_at(n);
            ZeqStream* s = nullptr;
            const ZeqStatus status = zeq_open(c.from, c.to, nullptr, &s, nullptr);
            completed = fault_alloc_count() < n;
            fault_alloc_fail_at(0);
            if (status != ZEQ_OK) {
                EXPECT_EQ(status, ZEQ_NO_MEMORY) << n;
                EXPECT_EQ(s, nullptr);
                continue;
            }
            const Fed fed = feed(s, bytes(c.text), 0);
            EXPECT_EQ(hex(fed.out), c.want) << n;
            zeq_close(s);
        }
        EXPECT_TRUE(completed);
    }
}

// Names: usual spellings open the class; a mixed pivot converts too.
TEST_F(Iso2022, NamesAndPivot) {
    for (const char* name : {"ISO-2022-JP", "iso2022jp", "csISO2022JP", "ISO_2022_JP", "ISO-2022-JP-1",
                             "iso-2022-jp-2", "csISO2022JP2"}) {
        Stream s(name, "UTF-8");
        EXPECT_EQ(s.open_status(), ZEQ_OK) << name;
    }
    const Fed fed = feed_new("ISO-2022-KR", "ISO-2022-JP", bytes("\x1b$)C\x0e*\"\x0f" "A"), 1);
    EXPECT_EQ(fed.status, ZEQ_OK);
    EXPECT_EQ(hex(fed.out), hex(bytes("\x1b$B$\"\x1b(BA")));
    // A pivot whose target stops (kanji to IBM-037) goes back to where the
    // escape state was JIS X 0208: skipped, not read again as ASCII. (A
    // stop at the first character of the whole text, behind its escape, is
    // the pivot's open finding pivot-from-stateful-source: not tested here.)
    const std::string text = "A\x1b$B0!$\"\x1b(BAB";
    for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{4}}) {
        const ZeqOptions skip = options(ZEQ_ACTION_SKIP, ZEQ_ACTION_STOP);
        const Fed skipped = feed_new("ISO-2022-JP", "IBM-037", bytes(text), piece, 0, &skip);
        EXPECT_EQ(skipped.status, ZEQ_OK) << "piece " << piece;
        EXPECT_EQ(hex(skipped.out), "C1 C1 C2") << "piece " << piece;
        const ZeqOptions stop = options(ZEQ_ACTION_STOP, ZEQ_ACTION_STOP);
        const Fed stopped = feed_new("ISO-2022-JP", "IBM-037", bytes(text), piece, 0, &stop);
        EXPECT_EQ(stopped.status, ZEQ_UNMAPPABLE) << "piece " << piece;
        EXPECT_EQ(stopped.offset, 4u) << "piece " << piece;
    }
}

// Ending a text that needs no closing escape writes nothing, also into no
// output at all (a null pointer with a room of 0).
TEST_F(Iso2022, EndingIntoNoOutputWritesNothing) {
    for (const char* to : {"ISO-2022-JP", "ISO-2022-KR"}) {
        ZeqOptions o = options(ZEQ_ACTION_STOP, ZEQ_ACTION_STOP);
        Stream s("UTF-8", to, &o);
        ASSERT_EQ(s.open_status(), ZEQ_OK) << to;
        static const uint8_t kNothing = 0;
        std::size_t consumed = 1, written = 1;
        EXPECT_EQ(zeq_convert(s.get(), &kNothing, 0, nullptr, 0, ZEQ_END, &consumed, &written), ZEQ_OK)
            << to;
        EXPECT_EQ(written, 0u) << to;
        EXPECT_EQ(zeq_finish(s.get(), nullptr, 0, &written), ZEQ_OK) << to;
        EXPECT_EQ(written, 0u) << to;
    }
}

}  // namespace
}  // namespace zeq::stream_test

