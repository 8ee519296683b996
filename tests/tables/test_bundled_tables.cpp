// Every bundled table, through the library's table object, against ICU's
// converter of the same name (tools/zeqtab/bundled_tables.lst): each UCS-2
// value and each byte sequence the code set allows, one at a time; whole
// texts of all round-trip characters and a realistic mixed text, whole and
// in pieces; stateful EBCDIC shift states carried across calls.
#include <gtest/gtest.h>
#include <unicode/uset.h>
#include <unicode/utf16.h>

#include <memory>
#include <set>

#include "support_tables.h"
#include "locate/uconv_table_file.h"

namespace zeq::test {
namespace {

namespace f = uconv_table_file;

// Collects differences and reports the first few.
struct Mismatches {
    // Counts all differences, including those whose text is not kept.
    long count = 0;
    std::string first;
    void add(const std::string& what) {
        // Keeps the text of the first 12, as count is compared before it goes up. A table that is
        // wrong throughout thus still gives a readable message.
        if (count++ < 12) first += "  " + what + "\n";
    }
};

// At least four digits, more when needed: U+0041, U+1F600.
std::string ucs(uint32_t u) {
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(u));
    return text;
}
// "none" stands for no mapping, so a mismatch where one side has no answer can be read in the
// message.
std::string shown(const std::optional<std::string>& b) { return b ? hex(*b) : "none"; }
std::string shown(const std::optional<std::u16string>& units) {
    if (!units) return "none";
    std::string text;
    for (char16_t u : *units) text += (text.empty() ? "" : " ") + ucs(u);
    return text;
}

}  // namespace

// Defined outside the unnamed namespace because the header declares it; googletest finds it by the
// argument's namespace and prints the table's name for a failing parameter.
void PrintTo(const BundledTable& entry, std::ostream* os) { *os << entry.code_set << " (" << entry.icu << ")"; }

namespace {

// Opens both sides anew for each test and table, so no converter state passes from one test to
// another.
class Bundled : public testing::TestWithParam<BundledTable> {
protected:
    // A fatal failure here makes googletest skip the test body, which is why the tests use icu_
    // and lib_ without asking ok() again.
    void SetUp() override {
        icu_ = std::make_unique<Icu>(GetParam().icu);
        ASSERT_TRUE(icu_->ok()) << "ICU has no converter " << GetParam().icu;
        lib_ = std::make_unique<Lib>(GetParam().code_set);
        ASSERT_TRUE(lib_->ok()) << "table_object_open(" << GetParam().code_set << ") returned "
                                << lib_->create_result() << "; tables in " << ZEQ_SHARE_DIR;
    }

    // A kind given in the list wins and must be a number, as stoi throws otherwise. The stateful
    // question comes before the length because the length does not tell shift states. After that
    // the longest character decides: 1 gives kind 1, 2 gives kind 2, and 3 or 4 give kind 3.
    int expected_kind() {
        if (GetParam().kind != "-") return std::stoi(GetParam().kind);
        if (icu_->stateful()) return 4;
        int longest = ucnv_getMaxCharSize(icu_->converter());
        return longest == 1 ? 1 : longest == 2 ? 2 : 3;
    }

    // Calls `each` with every byte sequence that the table's structure, or
    // ICU's, lets stand as one character.
    template <class Each>
    void for_each_sequence(Each each, Mismatches& m) {
        // The sequences follow the table's own lead lengths, so a wrong length would hide
        // characters from the tests. For that reason the lengths are compared with ICU on the way,
        // and disagreements go to `m` directly.
        const uint8_t* t = lib_->image();
        const int kind = lib_->object()->kind;
        // Builds the string byte by byte, so a 00 byte is kept and not taken for an end.
        auto seq = [](std::initializer_list<unsigned> bytes) {
            std::string s;
            for (unsigned b : bytes) s.push_back(static_cast<char>(b));
            return s;
        };
        for (unsigned b = 0; b < 256; ++b) {
            if (kind == 1) {
                each(seq({b}));
                continue;
            }
            // The two shift bytes change state and start no character. The other 254 are tried
            // alone and with 256 second bytes each, 254 * 257 = 65278 sequences; to_units on
            // either side puts the shift-out before a pair.
            if (kind == 4) {
                if (b == 0x0E || b == 0x0F) continue;
                each(seq({b}));
                for (unsigned t2 = 0; t2 < 256; ++t2) each(seq({b, t2}));
                continue;
            }
            unsigned length = table_lead_length(t, b);
            // In kind 2 a lead is either a single byte or the first of a pair, so each length
            // other than 1 is taken as 2.
            if (kind == 2) length = length == 1 ? 1 : 2;
            // No sequences are tried for such a byte, so ICU must agree that it is neither a
            // character nor the start of one.
            if (length == f::kNoMapping) {
                if (icu_->is_prefix(seq({b})) || icu_->to_one(seq({b})))
                    m.add("byte " + hex(seq({b})) + " starts no character in the table, but does in ICU");
                continue;
            }
            // ICU must want more bytes exactly when the table's length is above 1.
            if (icu_->is_prefix(seq({b})) != (length > 1))
                m.add("byte " + hex(seq({b})) + ": lead length " + std::to_string(length) + " in the table");
            if (length == 1) {
                each(seq({b}));
            } else if (length == 2) {
                for (unsigned b2 = 0; b2 < 256; ++b2) each(seq({b, b2}));
            } else if (length == 3 || length == 4) {
                // Four-byte leads have 256 * 256 * 256 sequences each, too many to try for no
                // result, so the second byte is used to cut them down. Three-byte leads are tried
                // in full, 65536 each.
                uint16_t node = table_to_ucs_index(t, b);
                for (unsigned b2 = 0; b2 < 256; ++b2) {
                    bool in_node = false;
                    if (length == 4 && node != f::kNoMapping) {
                        const uint8_t* n = table_unit(t, node);
                        // The node starts with a count and the first byte covered, then one 16-bit
                        // value per byte. With first 0x30 and count 10 it covers 0x30 to 0x39, and
                        // the value for 0x32 is at n + 4 + 2 * 2 = n + 8. The range test comes
                        // first so that no value outside the node is read; 0xFFFF marks a byte
                        // without an entry.
                        unsigned count = load_u16le(n), first = load_u16le(n + 2);
                        in_node = b2 >= first && b2 < first + count && load_u16le(n + 4 + 2 * (b2 - first)) != 0xFFFF;
                    }
                    // A second byte is dropped when neither side knows it. If one side alone does,
                    // its 65536 sequences are tried and the difference is found.
                    if (length == 4 && !in_node && !icu_->is_prefix(seq({b, b2}))) continue;
                    // For three-byte characters the b4 loop runs once and its value is not used.
                    for (unsigned b3 = 0; b3 < 256; ++b3)
                        for (unsigned b4 = 0; b4 < (length == 4 ? 256u : 1u); ++b4)
                            each(length == 3 ? seq({b, b2, b3}) : seq({b, b2, b3, b4}));
                }
            } else {
                m.add("byte " + hex(seq({b})) + ": lead length " + std::to_string(length) +
                      ", no bundled code set has one");
            }
        }
    }

    std::unique_ptr<Icu> icu_;
    std::unique_ptr<Lib> lib_;
};

TEST_P(Bundled, EveryValueFromUcs2) {
    // The other tests of this fixture do not compare the kind, although for_each_sequence is
    // steered by it.
    ASSERT_EQ(lib_->object()->kind, expected_kind());
    Mismatches m;
    for (uint32_t u = 0; u < 0x10000; ++u) {
        std::optional<std::string> want;
        // For a surrogate `want` stays empty, so the library must answer "no mapping" for half a
        // pair standing alone.
        if (!U16_IS_SURROGATE(u)) want = icu_->from_one(static_cast<uint16_t>(u));
        std::string problem;
        std::optional<std::string> got = lib_->from_one(static_cast<uint16_t>(u), &problem);
        // A problem counts as a difference even if both results are empty; otherwise an unexpected
        // return code could pass for "no mapping".
        if (!problem.empty() || got != want)
            m.add(ucs(u) + ": library " + shown(got) + " " + problem + ", ICU " + shown(want));
    }
    EXPECT_EQ(m.count, 0) << m.first;
}

// Every byte sequence, to one unit or (the extension section's) to a
// character beyond U+FFFF or of several code points.
TEST_P(Bundled, EverySequenceToUcs2) {
    Mismatches m;
    long mapped = 0;
    for_each_sequence(
        [&](const std::string& bytes) {
            std::optional<std::u16string> want = icu_->to_units(bytes);
            std::string problem;
            std::optional<std::u16string> got = lib_->to_units(bytes, &problem);
            mapped += got.has_value();
            if (!problem.empty() || got != want)
                m.add(hex(bytes) + ": library " + shown(got) + " " + problem + ", ICU " + shown(want));
        },
        m);
    EXPECT_EQ(m.count, 0) << m.first;
    // Guards against an empty success, where both sides agree because neither maps anything.
    EXPECT_GT(mapped, 100);
}

// From UCS-2, every code point beyond U+FFFF as its surrogate pair.
TEST_P(Bundled, EveryCodePointBeyondUcs2FromUcs2) {
    Mismatches m;
    for (uint32_t c = 0x10000; c <= 0x10FFFF; ++c) {
        // For U+1F600 the offset is 0xF600: its upper bits 0x3D give D83D and its lower ten bits
        // 0x200 give DE00.
        const std::u16string pair{static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)),
                                  static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF))};
        std::optional<std::string> want = icu_->from_units(pair);
        std::string problem;
        std::optional<std::string> got = lib_->from_units(pair, &problem);
        if (!problem.empty() || got != want)
            m.add(ucs(c) + ": library " + shown(got) + " " + problem + ", ICU " + shown(want));
    }
    EXPECT_EQ(m.count, 0) << m.first;
}

// The strings of ICU's set of the converter (its mappings of several code
// points): each alone, and followed by a character that ends it; and the
// first code point alone, which ICU maps by itself.
TEST_P(Bundled, SequencesOfSeveralCodePoints) {
    UErrorCode status = U_ZERO_ERROR;
    USet* set = uset_openEmpty();
    // Fallbacks are included because from_units also accepts one-way mappings from ICU; only the
    // direction from Unicode is tested here.
    ucnv_getUnicodeSet(icu_->converter(), set, UCNV_ROUNDTRIP_AND_FALLBACK_SET, &status);
    ASSERT_TRUE(U_SUCCESS(status));
    Mismatches m;
    long strings = 0;
    for (int32_t i = 0, n = uset_getItemCount(set); i < n; ++i) {
        UChar32 start, end;
        UChar text[32];
        status = U_ZERO_ERROR;
        const int32_t length = uset_getItem(set, i, &start, &end, text, 32, &status);
        // A set item is either a range of code points, for which the length is 0, or a string with
        // its length in units. Only strings matter here.
        if (length <= 0) continue;
        ++strings;
        const std::u16string sequence(reinterpret_cast<const char16_t*>(text), static_cast<size_t>(length));
        // One code point, not one unit: two units if the string starts with a surrogate pair,
        // otherwise one. For 304B 309A it is 304B.
        const std::u16string first = sequence.substr(0, U16_IS_LEAD(sequence[0]) && length > 1 ? 2 : 1);
        for (const std::u16string& units : {sequence, first}) {
            std::optional<std::string> want = icu_->from_units(units);
            std::string problem;
            std::optional<std::string> got = lib_->from_units(units, &problem);
            if (!problem.empty() || got != want)
                m.add(shown(std::optional<std::u16string>(units)) + ": library " + shown(got) + " " + problem +
                      ", ICU " + shown(want));
        }
    }
    uset_close(set);
    EXPECT_EQ(m.count, 0) << m.first;
    // The table holds as many such sequences from UCS-2 as ICU names.
    TableExtension ext;
    table_extension(lib_->image(), &ext);
    long held = 0;
    for (uint32_t k = 0; k < ext.from_count; ++k) {
        const uint8_t* e = ext.from + uconv_table_ext::kEntrySize * k;
        const unsigned units = e[uconv_table_ext::kFromUnitCount];
        // Two units beginning with a lead surrogate are one code point beyond U+FFFF, not a
        // sequence, and are left out of the count.
        held += !(units == 2 && U16_IS_LEAD(load_u16le(e)));
    }
    // The loop above looks up ICU's sequences in the table. Comparing the numbers also catches an
    // entry that ICU does not have.
    EXPECT_EQ(held, strings);
}

// The characters that convert alone both ways and take part in no ICU
// mapping of several code points (ICU would join those in a text).
std::vector<uint16_t> round_trip_characters(Icu& icu, std::vector<std::string>* bytes_out) {
    std::set<uint32_t> in_sequences;
    UErrorCode status = U_ZERO_ERROR;
    USet* set = uset_openEmpty();
    ucnv_getUnicodeSet(icu.converter(), set, UCNV_ROUNDTRIP_SET, &status);
    for (int32_t i = 0, n = uset_getItemCount(set); i < n; ++i) {
        UChar32 start, end;
        UChar text[32];
        status = U_ZERO_ERROR;
        int32_t length = uset_getItem(set, i, &start, &end, text, 32, &status);
        // Single units are stored, so a character is excluded wherever it stands in a sequence.
        // For ranges the length is 0 and the loop does nothing.
        for (int32_t k = 0; k < length; ++k) in_sequences.insert(text[k]);
    }
    uset_close(set);
    std::vector<uint16_t> chars;
    for (uint32_t u = 0; u < 0x10000; ++u) {
        if (U16_IS_SURROGATE(u) || in_sequences.count(u)) continue;
        auto bytes = icu.from_one(static_cast<uint16_t>(u));
        // Drops one-way mappings: if the bytes lead back to another character, or to none, the
        // text could not come back unchanged. An empty optional is unequal to each u.
        if (!bytes || icu.to_one(*bytes) != u) continue;
        chars.push_back(static_cast<uint16_t>(u));
        if (bytes_out) bytes_out->push_back(*bytes);
    }
    return chars;
}

// A text like running prose: words of ASCII letters, numbers, runs of
// multi-byte characters and of other single-byte ones, separated by blanks,
// punctuation and line ends. Deterministic for a given name.
std::u16string mixed_text(Icu& icu, const std::string& name) {
    // `bytes` runs parallel to `chars`, which lets the sorting below ask how long each character
    // is in the code set.
    std::vector<std::string> bytes;
    std::vector<uint16_t> chars = round_trip_characters(icu, &bytes);
    std::set<uint16_t> have(chars.begin(), chars.end());
    std::vector<uint16_t> letters, digits, other_single, multi, separators;
    for (size_t i = 0; i < chars.size(); ++i) {
        uint16_t u = chars[i];
        // The order matters: letters and digits are taken out first, then length decides.
        // Single-byte characters below 0xA0 that are neither, such as controls and punctuation, go
        // into no list.
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z')) letters.push_back(u);
        else if (u >= '0' && u <= '9') digits.push_back(u);
        else if (bytes[i].size() > 1) multi.push_back(u);
        else if (u >= 0xA0) other_single.push_back(u);
    }
    // Three of the ten characters are blanks, so blanks are drawn more often than any other
    // separator. Those the code set lacks are left out, since ICU would stop at them.
    for (char16_t c : std::u16string(u"   ,.;:!?\n"))
        if (have.count(c)) separators.push_back(c);
    // The name is folded into the start value, so each table has its own text and a failure can be
    // repeated.
    uint32_t state = 2166136261u;
    for (char c : name) state = (state ^ static_cast<uint8_t>(c)) * 16777619u;
    auto next = [&](uint32_t n) {
        state = state * 1103515245u + 12345u;
        // Uses the higher bits, because the lowest bits of such a generator repeat after a short
        // period.
        return (state >> 8) % n;
    };
    auto run = [&](std::u16string& text, const std::vector<uint16_t>& from, uint32_t longest) {
        if (from.empty()) return;
        // Writes 1 to `longest` characters, each drawn independently, so repeats are possible.
        for (uint32_t k = 1 + next(longest); k > 0; --k) text.push_back(from[next(static_cast<uint32_t>(from.size()))]);
    };
    std::u16string text;
    // Checked between runs, so the text can pass 3000 by the last run and its separator, up to
    // 3010 units. A code set needs letters or digits for the loop to end.
    while (text.size() < 3000) {
        uint32_t pick = next(100);
        // Out of 100 picks about 40 are letters, 35 multi-byte, 15 other single-byte and 10
        // digits. Where a list is empty its share goes to the letters, so a single-byte table
        // still gets full texts.
        if (pick < 40) run(text, letters, 8);
        else if (pick < 75) run(text, multi.empty() ? letters : multi, 10);
        else if (pick < 90) run(text, other_single.empty() ? letters : other_single, 3);
        else run(text, digits, 4);
        // About three runs in four are followed by a separator; the others touch, which puts
        // single-byte and multi-byte characters side by side.
        if (!separators.empty() && next(4) != 0) text.push_back(separators[next(static_cast<uint32_t>(separators.size()))]);
    }
    return text;
}

// Works for bytes and for units. If one text is the beginning of the other, the position is the
// shorter one's length.
template <class Text>
std::string first_difference(const Text& got, const Text& want) {
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    return "first difference at " + std::to_string(i) + " of " + std::to_string(want.size()) + " (got " +
           std::to_string(got.size()) + ")";
}

// ICU must first carry the text there and back by itself, so that a later failure points to the
// library. The text must not be empty, because its size is used as a piece size.
void check_text(Icu& icu, Lib& lib, const std::u16string& text, const char* label) {
    std::string want;
    ASSERT_TRUE(icu.from_text(text, &want)) << label << ": ICU cannot convert the text";
    std::u16string back;
    ASSERT_TRUE(icu.to_text(want, &back)) << label;
    ASSERT_TRUE(back == text) << label << ": ICU does not give the text back";
    for (size_t piece : {text.size(), size_t{1}, size_t{3}, size_t{7}}) {
        std::string got, problem;
        ASSERT_TRUE(lib.from_text(text, piece, &got, &problem)) << label << " in pieces of " << piece << ": " << problem;
        ASSERT_TRUE(got == want) << label << " from UCS-2 in pieces of " << piece << ": "
                                 << first_difference(got, want);
    }
    // Small and odd sizes cut characters at different places. With pieces of 1, each multi-byte
    // character is split and a shift byte arrives separately from the pair that follows it.
    for (size_t piece : {want.size(), size_t{1}, size_t{2}, size_t{3}, size_t{7}}) {
        std::u16string got;
        std::string problem;
        ASSERT_TRUE(lib.to_text(want, piece, &got, &problem)) << label << " in pieces of " << piece << ": " << problem;
        ASSERT_TRUE(got == text) << label << " to UCS-2 in pieces of " << piece << ": "
                                 << first_difference(got, text);
    }
}

TEST_P(Bundled, RoundTripText) {
    std::vector<uint16_t> chars = round_trip_characters(*icu_, nullptr);
    // A short list would make the comparison below say little.
    ASSERT_GT(chars.size(), 100u);
    check_text(*icu_, *lib_, std::u16string(chars.begin(), chars.end()), "all round-trip characters");
}

TEST_P(Bundled, MixedText) { check_text(*icu_, *lib_, mixed_text(*icu_, GetParam().code_set), "mixed text"); }

// Googletest does not accept punctuation in these names, so A-1 becomes A_1. Names must differ
// within a suite, so two code sets may not differ in punctuation alone.
std::string table_name(const testing::TestParamInfo<BundledTable>& info) {
    std::string name = info.param.code_set;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

// Only tables made from ICU's converters take part, as a glibc: source names no converter that Icu
// could open.
INSTANTIATE_TEST_SUITE_P(Tables, Bundled, testing::ValuesIn(icu_tables()), table_name);

// Stateful EBCDIC: a double-byte state open at the end of one call goes on
// in the next, in both directions, and uconv_reset closes it with 0x0F.
class Stateful : public Bundled {};

TEST_P(Stateful, ShiftStateAcrossCalls) {
    std::vector<std::string> bytes;
    std::vector<uint16_t> chars = round_trip_characters(*icu_, &bytes);
    std::vector<uint16_t> doubles;
    // Takes the first two characters of two bytes; from_one has already removed their shift bytes.
    for (size_t i = 0; i < chars.size() && doubles.size() < 2; ++i)
        if (bytes[i].size() == 2) doubles.push_back(chars[i]);
    ASSERT_EQ(doubles.size(), 2u);
    const std::u16string text{u'A', doubles[0], doubles[1], u'B'};
    std::string want;
    ASSERT_TRUE(icu_->from_text(text.substr(0, 3), &want));  // A SO d1 d2 SI

    UconvObject* object = lib_->object();
    // Calls the library directly and does not touch shift_state, unlike the methods of Lib, which
    // clear it. `room` is a copy, so each call starts with the room it was given and returns what
    // was written. At most eight units fit in `source`.
    auto from = [&](std::u16string units, uint8_t* out, uint32_t room) {
        uint8_t source[16];
        for (size_t i = 0; i < units.size(); ++i) store_u16le(source + 2 * i, units[i]);
        uint32_t count = static_cast<uint32_t>(units.size()), subs = 0;
        EXPECT_EQ(uconv_from_ucs(object, source, &count, out, &room, &subs), 0);
        return std::string(reinterpret_cast<char*>(out), room);
    };
    uint8_t out[16];
    object->shift_state = 0;
    std::string got = from(text.substr(0, 2), out, sizeof out);  // A SO d1: the state stays open
    EXPECT_EQ(object->shift_state, 1u);
    got += from(text.substr(2, 1), out, sizeof out);  // d2 without a second shift-out
    uint8_t* p = out;
    uint32_t room = 5;
    ASSERT_EQ(uconv_reset(object, &p, &room, 1), 0);
    // One byte written: p moves on by one and the room falls from 5 to 4.
    EXPECT_EQ(p, out + 1);
    EXPECT_EQ(room, 4u);
    got += std::string(reinterpret_cast<char*>(out), 1);
    // The parts are 4, 2 and 1 bytes long: A with shift-out and d1, then d2, then the shift-in.
    // Together they must equal the 7 bytes ICU wrote in one go.
    EXPECT_EQ(hex(got), hex(want));
    EXPECT_EQ(object->shift_state, 0u);

    // No room for the shift-in: refused, and the state is closed all the same.
    from(text.substr(1, 1), out, sizeof out);
    room = 0;
    p = out;
    EXPECT_EQ(uconv_reset(object, &p, &room, 1), kTableOutputFull);
    EXPECT_EQ(object->shift_state, 0u);

    // To UCS-2: SO d1 | d2 SI B, the state carried between the calls.
    std::string input = want.substr(1) + icu_->from_one(u'B').value();  // from the shift-out on
    std::u16string units;
    size_t split = 3;   // SO d1 | d2 SI B
    for (std::string piece : {input.substr(0, split), input.substr(split)}) {
        uint8_t target[16];
        uint32_t count = static_cast<uint32_t>(piece.size()), room16 = 8, subs = 0;
        EXPECT_EQ(uconv_to_ucs(object, reinterpret_cast<const uint8_t*>(piece.data()), &count, target, &room16,
                               &subs),
                  0)
            << hex(piece);
        EXPECT_EQ(count, piece.size());
        for (uint32_t i = 0; i < room16; ++i) units.push_back(load_u16le(target + 2 * i));
        // The pieces are 3 and 4 bytes long, so the size tells the first from the second. After
        // the first the state must be open, or d2 would be read as two single bytes.
        if (piece.size() == split) {
            EXPECT_EQ(object->shift_state, 1u);
        }
    }
    EXPECT_TRUE(units == text.substr(1)) << "to UCS-2 across calls";
    EXPECT_EQ(object->shift_state, 0u);
}

std::vector<BundledTable> stateful_tables() {
    std::vector<BundledTable> out;
    for (const BundledTable& entry : icu_tables()) {
        // Whether a converter is stateful is known only once it is open. One that does not open is
        // left out here and fails in the SetUp of Bundled instead.
        Icu icu(entry.icu);
        if (icu.ok() && icu.stateful()) out.push_back(entry);
    }
    return out;
}

// The tests written for Bundled are not repeated under this suite; it shares their fixture and
// runs the shift state test.
INSTANTIATE_TEST_SUITE_P(Tables, Stateful, testing::ValuesIn(stateful_tables()), table_name);

}  // namespace
}  // namespace zeq::test
