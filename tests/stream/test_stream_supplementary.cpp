// Characters beyond U+FFFF and of several code points through the bundled
// tables that hold them (in their extension sections), against ICU: from and
// to UTF-16 and UTF-8, in one call, in pieces and at every split; the five
// functions with UCS-2 (1200, 13488), where such a character is its
// surrogate pair; and the same tables without their extension sections, as
// they were bundled before, still loading and converting as they did.
#include <unicode/ucnv.h>
#include <unicode/uset.h>
#include <unicode/utf16.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "locate/uconv_table_file.h"
#include "support_stream.h"
#include "zeqiconv.h"

namespace zeq::stream_test {
namespace {

struct Extended {
    const char* code_set;
    const char* icu;
    uint32_t code_page;  // 0: none of its own
};

const Extended kExtended[] = {
    {"IBM-1390", "ibm-1390_P110-2003", 1390}, {"IBM-1399", "ibm-1399_P110-2003", 1399},
    {"IBM-16684", "ibm-16684_P110-2003", 16684}, {"IBM-1375", "ibm-1375_P100-2008", 1375},
    {"EUC-TW", "euc-tw-2014", 0},
};

// ICU's round-trip characters beyond U+FFFF and its strings of several code
// points for the converter.
struct Repertoire {
    std::vector<std::u16string> supplementary;
    std::vector<std::u16string> sequences;
};

Repertoire icu_beyond_ucs2(const char* converter) {
    UErrorCode e = U_ZERO_ERROR;
    UConverter* cnv = test_support::open_icu(converter);
    USet* set = uset_openEmpty();
    ucnv_getUnicodeSet(cnv, set, UCNV_ROUNDTRIP_SET, &e);
    Repertoire r;
    for (int32_t i = 0, n = uset_getItemCount(set); i < n; ++i) {
        UChar32 start, end;
        UChar text[32];
        e = U_ZERO_ERROR;
        const int32_t length = uset_getItem(set, i, &start, &end, text, 32, &e);
        if (length > 0) {
            r.sequences.emplace_back(reinterpret_cast<const char16_t*>(text), static_cast<size_t>(length));
            continue;
        }
        for (UChar32 c = start > 0xFFFF ? start : 0x10000; c <= end; ++c)
            r.supplementary.push_back({static_cast<char16_t>(U16_LEAD(c)), static_cast<char16_t>(U16_TRAIL(c))});
    }
    uset_close(set);
    ucnv_close(cnv);
    return r;
}

// The characters joined with BMP characters of the set between them, so
// that single-byte, double-byte and shift changes come in all orders.
std::u16string interleaved(const std::vector<std::u16string>& chars, const std::u16string& bmp) {
    std::u16string text;
    for (size_t i = 0; i < chars.size(); ++i) {
        text += chars[i];
        if (i % 3 != 2) text += bmp[(7 * i) % bmp.size()];
    }
    return text;
}

Bytes as_bytes(const std::u16string& text, const char* form) { return icu_encode(form, text); }

class StreamSupplementary : public StreamTest, public ::testing::WithParamInterface<Extended> {};

// All the characters beyond U+FFFF, whole and in pieces of a few bytes,
// both ways.
TEST_P(StreamSupplementary, EveryCharacterBeyondUcs2ThroughUtf16AndUtf8) {
    const Extended& x = GetParam();
    const Repertoire r = icu_beyond_ucs2(x.icu);
    ASSERT_GT(r.supplementary.size(), 100u);
    const std::u16string text = interleaved(r.supplementary, icu_repertoire(x.icu, 97));
    const Bytes want = icu_encode(x.icu, text);
    for (const char* form : {"UTF-16LE", "UTF-8"}) {
        const Bytes source = as_bytes(text, form);
        for (size_t piece : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{7}}) {
            const Fed to = feed_new(form, x.code_set, source, piece);
            EXPECT_EQ(to.status, ZEQ_OK) << form << " pieces of " << piece;
            EXPECT_TRUE(to.out == want) << form << " to " << x.code_set << " in pieces of " << piece;
            const Fed back = feed_new(x.code_set, form, want, piece);
            EXPECT_EQ(back.status, ZEQ_OK) << form << " pieces of " << piece;
            EXPECT_TRUE(back.out == source) << x.code_set << " to " << form << " in pieces of " << piece;
        }
    }
}

// Rooms that end exactly before a character beyond U+FFFF: the room is
// full, the character is not refused (a pair's first unit alone has no
// mapping), and the next call converts it; under stop, from UTF-16 and
// through a pivot from UTF-8.
TEST_P(StreamSupplementary, RoomFullBeforeACharacterBeyondUcs2) {
    const Extended& x = GetParam();
    const Repertoire r = icu_beyond_ucs2(x.icu);
    const std::vector<std::u16string> some(r.supplementary.begin(), r.supplementary.begin() + 60);
    const std::u16string text = interleaved(some, icu_repertoire(x.icu, 97));
    const Bytes want = icu_encode(x.icu, text);
    const ZeqOptions stop = options(ZEQ_ACTION_STOP, ZEQ_ACTION_STOP);
    for (const char* form : {"UTF-16LE", "UTF-8"}) {
        for (size_t room : {size_t{4}, size_t{5}, size_t{6}, size_t{7}}) {
            const Fed to = feed_new(form, x.code_set, as_bytes(text, form), 0, room, &stop);
            EXPECT_EQ(to.status, ZEQ_OK) << form << " room " << room << " stopped at " << to.offset;
            EXPECT_EQ(hex(to.out), hex(want)) << form << " room " << room;
        }
    }
}

// The sequences of several code points: matched whole in one call; to
// Unicode in pieces too.
TEST_P(StreamSupplementary, SequencesOfSeveralCodePoints) {
    const Extended& x = GetParam();
    const Repertoire r = icu_beyond_ucs2(x.icu);
    if (r.sequences.empty()) GTEST_SKIP() << x.icu << " maps no sequences";
    const std::u16string text = interleaved(r.sequences, icu_repertoire(x.icu, 53));
    const Bytes want = icu_encode(x.icu, text);
    for (const char* form : {"UTF-16LE", "UTF-8"}) {
        const Fed to = feed_new(form, x.code_set, as_bytes(text, form), 0);
        EXPECT_EQ(to.status, ZEQ_OK);
        EXPECT_EQ(hex(to.out), hex(want)) << form;
        for (size_t piece : {size_t{0}, size_t{1}, size_t{3}}) {
            const Fed back = feed_new(x.code_set, form, want, piece);
            EXPECT_TRUE(back.out == as_bytes(text, form)) << form << " in pieces of " << piece;
        }
    }
}

// A text fed as two pieces cut at `split` bytes, the second with ZEQ_END:
// what is left unconsumed of the first goes again with the second.
Fed two_pieces(const char* from, const char* to, const Bytes& source, size_t split,
               const ZeqOptions* options) {
    Stream s(from, to, options);
    Fed fed;
    EXPECT_EQ(s.open_status(), ZEQ_OK);
    Bytes pending(source.begin(), source.begin() + static_cast<long>(split));
    for (int part = 0; part < 2; ++part) {
        if (part == 1) pending.insert(pending.end(), source.begin() + static_cast<long>(split), source.end());
        Bytes room(4 * pending.size() + 64);
        std::size_t consumed = 0, written = 0;
        static const uint8_t kNothing = 0;
        fed.status = zeq_convert(s.get(), pending.empty() ? &kNothing : pending.data(), pending.size(),
                                 room.data(), room.size(), part == 1 ? ZEQ_END : 0, &consumed, &written);
        fed.out.insert(fed.out.end(), room.begin(), room.begin() + static_cast<long>(written));
        pending.erase(pending.begin(), pending.begin() + static_cast<long>(consumed));
        // Held back: at most the first units of an entry, never more.
        if (part == 0 && fed.status == ZEQ_INCOMPLETE_INPUT) {
            EXPECT_LT(pending.size(), 2 * size_t{uconv_table_ext::kMaxUnits}) << "split " << split;
            continue;
        }
        if (fed.status != ZEQ_OK) return fed;
    }
    return fed;
}

// Every sequence of several code points cut between two pieces at every
// split converts as in one call (the first piece holds back what may begin
// a sequence, unless the text ends): against ICU, and under each action
// against the text in one call, with a character the table lacks after it.
// A sequence's first code point at the very end of the text converts alone.
// From UCS-2 (the stream's UCS-2 is little-endian).
TEST_P(StreamSupplementary, SequencesCutBetweenTwoPiecesAsInOneCall) {
    const Extended& x = GetParam();
    const Repertoire r = icu_beyond_ucs2(x.icu);
    if (r.sequences.empty()) GTEST_SKIP() << x.icu << " maps no sequences";
    const ZeqOptions stop = options(ZEQ_ACTION_STOP, ZEQ_ACTION_STOP);
    const ZeqOptions skip = options(ZEQ_ACTION_SKIP, ZEQ_ACTION_SKIP);
    const ZeqOptions substitute = options(ZEQ_ACTION_SUBSTITUTE, ZEQ_ACTION_SUBSTITUTE);
    const std::u16string bmp = icu_repertoire(x.icu, 53);
    const std::u16string a(1, bmp[0]), b(1, bmp[bmp.size() / 2]);
    for (const std::u16string& seq : r.sequences) {
        const std::u16string first(1, seq[0]);
        // A pair right after a first unit cuts the table's runs there, which
        // is no end of the piece.
        const std::u16string pair = r.supplementary.empty() ? b : r.supplementary[0];
        for (const std::u16string& text : {a + seq + b + seq, seq + first, b + first, first + pair + seq}) {
            const Bytes source = as_bytes(text, "UTF-16LE");
            const Bytes want = icu_encode(x.icu, text);
            for (size_t split = 0; split <= source.size(); ++split) {
                const Fed fed = two_pieces("UCS-2", x.code_set, source, split, nullptr);
                EXPECT_EQ(fed.status, ZEQ_OK) << hex(source) << " split " << split;
                EXPECT_EQ(hex(fed.out), hex(want)) << hex(source) << " split " << split;
            }
            // A character the table lacks (U+0E01) after the text.
            const Bytes dirty = as_bytes(text + u"\u0E01" + seq, "UTF-16LE");
            for (const ZeqOptions* o : {&stop, &skip, &substitute}) {
                const Fed whole = feed_new("UCS-2", x.code_set, dirty, 0, 0, o);
                for (size_t split = 0; split <= dirty.size(); ++split) {
                    const Fed fed = two_pieces("UCS-2", x.code_set, dirty, split, o);
                    EXPECT_EQ(fed.status, whole.status) << hex(dirty) << " split " << split;
                    EXPECT_EQ(hex(fed.out), hex(whole.out)) << hex(dirty) << " split " << split;
                }
                // Pieces of a few bytes with little room.
                for (size_t room : {size_t{3}, size_t{4}}) {
                    const Fed fed = feed_new("UCS-2", x.code_set, dirty, 2, room, o);
                    EXPECT_EQ(fed.status, whole.status) << hex(dirty) << " room " << room;
                    EXPECT_EQ(hex(fed.out), hex(whole.out)) << hex(dirty) << " room " << room;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Tables, StreamSupplementary, ::testing::ValuesIn(kExtended),
                         [](const ::testing::TestParamInfo<Extended>& info) {
                             std::string name = info.param.code_set;
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

// Two pieces at every split of a short text with characters beyond U+FFFF
// between single- and double-byte ones (a pair cut between its units, a
// UTF-8 character cut inside), into 1390 and 1399 and back.
TEST_F(StreamTest, JapaneseHostSetsAtEverySplit) {
    const std::u16string text = u"A\U0002000B\u6F22\U00020089B\U0002A6B2\u3042\U00020B9F9";
    for (const char* code_set : {"IBM-1390", "IBM-1399"}) {
        const char* icu = code_set[7] == '0' ? "ibm-1390_P110-2003" : "ibm-1399_P110-2003";
        const Bytes want = icu_encode(icu, text);
        for (const char* form : {"UTF-16LE", "UTF-8"}) {
            for (const auto& [from, to, source, result] :
                 {std::tuple{form, code_set, as_bytes(text, form), want},
                  std::tuple{code_set, form, want, as_bytes(text, form)}}) {
                for (size_t split = 0; split <= source.size(); ++split) {
                    Stream s(from, to);
                    ASSERT_EQ(s.open_status(), ZEQ_OK);
                    Bytes out;
                    Bytes pending(source.begin(), source.begin() + static_cast<long>(split));
                    for (int part = 0; part < 2; ++part) {
                        if (part == 1) pending.insert(pending.end(), source.begin() + static_cast<long>(split), source.end());
                        Bytes room(4 * pending.size() + 64);
                        std::size_t consumed = 0, written = 0;
                        static const uint8_t kNothing = 0;
                        const ZeqStatus st = zeq_convert(s.get(), pending.empty() ? &kNothing : pending.data(),
                                                         pending.size(), room.data(), room.size(),
                                                         part == 1 ? ZEQ_END : 0, &consumed, &written);
                        EXPECT_TRUE(st == ZEQ_OK || (part == 0 && st == ZEQ_INCOMPLETE_INPUT))
                            << from << " to " << to << " split " << split << " status " << st;
                        out.insert(out.end(), room.begin(), room.begin() + static_cast<long>(written));
                        pending.erase(pending.begin(), pending.begin() + static_cast<long>(consumed));
                    }
                    EXPECT_EQ(hex(out), hex(result)) << from << " to " << to << " split at " << split;
                }
            }
        }
    }
}

// The five: UCS-2 (1200 and 13488) to and from 1390, a character beyond
// U+FFFF as its surrogate pair, a sequence matched whole.
TEST_F(StreamTest, FiveFunctionsWithSurrogatePairs) {
    const std::u16string text = u"A\U0002000B\u304B\u309A\U0002A6B2\u304B";
    const Bytes want = icu_encode("ibm-1390_P110-2003", text);
    const Bytes units = ucs2le(text);
    for (uint32_t ucs2 : {1200u, 13488u}) {
        ConversionHandle* h = nullptr;
        ASSERT_EQ(QorICONV_Init(ucs2, 1390, &h), RC_OK);
        Bytes out(64);
        uint32_t length = static_cast<uint32_t>(out.size());
        EXPECT_EQ(QorICONV_Convert(h, units.data(), static_cast<uint32_t>(units.size()), out.data(), &length), RC_OK);
        out.resize(length);
        EXPECT_EQ(hex(out), hex(want)) << ucs2;
        QorICONV_Term(h);
        ASSERT_EQ(QorICONV_Init(1390, ucs2, &h), RC_OK);
        Bytes back(64);
        length = static_cast<uint32_t>(back.size());
        EXPECT_EQ(QorICONV_Convert(h, want.data(), static_cast<uint32_t>(want.size()), back.data(), &length), RC_OK);
        back.resize(length);
        EXPECT_EQ(hex(back), hex(units)) << ucs2;
        QorICONV_Term(h);
    }
}

// The image of a table as bundled before it had an extension section: the
// section cut off and its announcement cleared (the rest of the file is the
// same bytes; zeqtab lays the section out last).
Bytes without_extension(const Bytes& image) {
    if (!table_announces_extension(image.data())) return image;
    const uint32_t offset = load_u32le(image.data() + uconv_table_ext::kOffset);
    Bytes old(image.begin(), image.begin() + offset);
    std::fill(old.begin() + uconv_table_ext::kAnnounce, old.begin() + uconv_table_ext::kSize + 4, 0);
    store_u16le(old.data(), static_cast<uint16_t>(offset));
    store_u16le(old.data() + 2, static_cast<uint16_t>(offset >> 16));
    return old;
}

// Tables without the section (those bundled before it) load and convert
// as they did: the same bytes for everything of the rows, and the
// characters beyond U+FFFF unmappable.
TEST_F(StreamTest, TablesWithoutExtensionConvertAsBefore) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("zeq-old-tables-" + std::to_string(::getpid()));
    fs::create_directories(dir / "uconvTab");
    for (const Extended& x : kExtended) {
        std::ifstream in(std::string(ZEQ_SHARE_DIR) + "/uconvTab/" + x.code_set, std::ios::binary);
        const Bytes image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_TRUE(table_announces_extension(image.data())) << x.code_set;
        const Bytes old = without_extension(image);
        std::ofstream(dir / "uconvTab" / x.code_set, std::ios::binary)
            .write(reinterpret_cast<const char*>(old.data()), static_cast<std::streamsize>(old.size()));
    }
    for (const Extended& x : kExtended) {
        const std::u16string bmp = icu_repertoire(x.icu, 1);
        const Bytes want = icu_encode(x.icu, bmp);
        const Repertoire r = icu_beyond_ucs2(x.icu);
        const ZeqOptions stop = options(ZEQ_ACTION_STOP, ZEQ_ACTION_STOP);
        use_data_dir(dir.string());
        const Fed to = feed_new("UTF-16LE", x.code_set, ucs2le(bmp), 0);
        const Fed back = feed_new(x.code_set, "UTF-16LE", want, 0);
        const Fed beyond = feed_new("UTF-16LE", x.code_set, ucs2le(r.supplementary[0]), 0, 0, &stop);
        const Fed beyond_back =
            feed_new(x.code_set, "UTF-16LE", icu_encode(x.icu, r.supplementary[0]), 0, 0, &stop);
        use_data_dir(ZEQ_SHARE_DIR);
        EXPECT_EQ(to.status, ZEQ_OK) << x.code_set;
        EXPECT_TRUE(to.out == want) << x.code_set;
        EXPECT_TRUE(back.out == ucs2le(bmp)) << x.code_set;
        EXPECT_EQ(beyond.status, ZEQ_UNMAPPABLE) << x.code_set;
        EXPECT_NE(beyond_back.status, ZEQ_OK) << x.code_set;
        // The same through the table with its section.
        const Fed now = feed_new("UTF-16LE", x.code_set, ucs2le(bmp), 0);
        EXPECT_TRUE(now.out == want) << x.code_set;
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace zeq::stream_test
