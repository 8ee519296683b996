// UTF-8, surrogate pairs and the newline convention through the streaming
// interface, fed in pieces, against ICU and glibc's iconv.
#include <iconv.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "support_stream.h"

namespace zeq::stream_test {
namespace {

// Feeds Unicode and EBCDIC text through streams in pieces of several sizes and compares output,
// error offsets and error details with ICU's results or with bytes written out by hand. The
// samples test also consults glibc, and requires both to agree before it judges the stream. Each
// feed_new call names its own pair of code sets and options, so the checks do not depend on one
// another. Options carry a pointer to the substitution bytes, which must outlive the conversion.
class StreamUtf8 : public StreamTest {};

// 0 feeds the whole text at once. Sizes 1 to 3 cut inside multi-byte UTF-8 characters, and odd
// sizes also cut two-byte units in half.
const std::size_t kPieces[] = {0, 1, 2, 3, 5, 64};

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    // The streambuf iterators keep whitespace and newlines, which formatted reading would skip. A
    // missing file fails the check above and gives an empty result.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The target comes first, in the order of iconv_open. The whole input is converted in one call, so
// the buffer is sized to make running out of room unlikely.
Bytes glibc(const char* to, const char* from, const Bytes& input) {
    iconv_t cd = iconv_open(to, from);
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    Bytes out(input.size() * 4 + 64);
    // iconv takes a non-const input pointer although it only reads the text.
    char* in_ptr = reinterpret_cast<char*>(const_cast<uint8_t*>(input.data()));
    std::size_t in_left = input.size();
    char* out_ptr = reinterpret_cast<char*>(out.data());
    std::size_t out_left = out.size();
    EXPECT_NE(iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left), static_cast<std::size_t>(-1));
    // A call without input writes the closing shift sequence. Without it, IBM930 text ending in a
    // double-byte character would lack its final 0F.
    iconv(cd, nullptr, nullptr, &out_ptr, &out_left);
    iconv_close(cd);
    out.resize(out.size() - out_left);
    return out;
}

Bytes utf8_of(const std::u16string& text) { return icu_encode("UTF-8", text); }

// The samples of the exported-interface tests, in pieces of every size.
TEST_F(StreamUtf8, SamplesFrom37AndTo930EqualIcuAndGlibc) {
    const Bytes latin =
        glibc("UTF-8", "IBM850", read_file(std::string(ZEQ_SOURCE_DIR) + "/samples/sample-850.txt"));
    const Bytes ebcdic = icu_encode("ibm-37_P100-1995", icu_decode("UTF-8", latin));
    // If the two references disagree the test ends here, since neither could then be used to judge
    // the stream.
    ASSERT_EQ(ebcdic, glibc("IBM037", "UTF-8", latin));
    const Bytes japanese = read_file(std::string(ZEQ_SOURCE_DIR) + "/samples/sample-ja.txt");
    const Bytes jis = icu_encode("ibm-930_P120-1999", icu_decode("UTF-8", japanese));
    ASSERT_EQ(jis, glibc("IBM930", "UTF-8", japanese));
    for (std::size_t piece : kPieces) {
        SCOPED_TRACE(piece);
        Fed f = feed_new("37", "1208", ebcdic, piece);
        EXPECT_EQ(f.status, ZEQ_OK);
        EXPECT_EQ(f.out, latin);
        f = feed_new("UTF-8", "IBM-930", japanese, piece);
        EXPECT_EQ(f.status, ZEQ_OK);
        EXPECT_EQ(f.out, jis);
        // With 7 bytes of room two three-byte characters fit and one byte stays over, so output
        // must stop at a character boundary.
        f = feed_new("930", "1208", jis, piece, 7);
        EXPECT_EQ(f.status, ZEQ_OK);
        EXPECT_EQ(f.out, japanese);
    }
    Stream s("37", "1208");
    EXPECT_EQ(s.description().route, ZEQ_ROUTE_TABLES);
}

// Ill-formed UTF-8: the offset, the bytes of the ill-formed part (ICU's
// count), and what the invalid actions do with them.
TEST_F(StreamUtf8, IllFormedInputDetailAndActions) {
    // Here at counts from the start of the whole text, so it stays the same for all piece sizes.
    struct Case {
        Bytes text;
        std::size_t at;
        std::size_t length;
    };
    // The length covers the longest start of a valid character, or one byte if there is none. E4
    // B8 before 42 is a valid start, so 2. ED A0 would begin a surrogate and F4 90 a value above
    // U+10FFFF, so only the lead byte counts.
    const Case cases[] = {
        {{0x41, 0x80, 0x42}, 1, 1},
        {{0x41, 0xC0, 0xAF, 0x42}, 1, 1},
        {{0x41, 0xED, 0xA0, 0x80, 0x42}, 1, 1},
        {{0x41, 0xE4, 0xB8, 0x42}, 1, 2},
        {{0x41, 0x42, 0xF0, 0x9F, 0x98, 0x43}, 2, 3},
        {{0x41, 0xF4, 0x90, 0x80, 0x80}, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(hex(c.text));
        ZeqOptions stop = options(ZEQ_ACTION_DEFAULT, ZEQ_ACTION_STOP);
        for (std::size_t piece : kPieces) {
            const Fed f = feed_new("UTF-8", "UCS-2", c.text, piece, 0, &stop);
            EXPECT_EQ(f.status, ZEQ_ILLEGAL_INPUT);
            EXPECT_EQ(f.offset, c.at);
            EXPECT_EQ(f.error.length, c.length);
            // Ill-formed bytes have no scalar value, which this all-ones value reports.
            EXPECT_EQ(f.error.code_point, 0xFFFFFFFFu);
        }
        // Skipping drops exactly the ill-formed part; ICU's skip callback
        // drops the same bytes.
        ZeqOptions skip = options(ZEQ_ACTION_DEFAULT, ZEQ_ACTION_SKIP);
        Bytes rest = c.text;
        rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(c.at),
                   rest.begin() + static_cast<std::ptrdiff_t>(c.at + c.length));
        const Fed skipped = feed_new("UTF-8", "UCS-2", c.text, 0, 0, &skip);
        // Removing one part can leave another: 41 C0 AF 42 becomes 41 AF 42, still ill-formed. The
        // comparison is made only when the rest decodes.
        if (icu_decodes("UTF-8", rest)) {
            EXPECT_EQ(skipped.out, ucs2le(icu_decode("UTF-8", rest)));
        }
    }
    // Cut at the end of the text.
    ZeqOptions stop = options(ZEQ_ACTION_DEFAULT, ZEQ_ACTION_STOP);
    // At the end of the text a valid start is incomplete rather than illegal, even with the stop
    // action, and the offset is that of its first byte, E4.
    const Fed cut = feed_new("UTF-8", "IBM-037", Bytes{0x41, 0xE4, 0xB8}, 0, 0, &stop);
    EXPECT_EQ(cut.status, ZEQ_INCOMPLETE_INPUT);
    EXPECT_EQ(cut.offset, 1u);
}

// A character above U+FFFF is one character the tables lack, from UTF-8 and
// from UCS-2 (a surrogate pair) alike: one stop with its scalar value, one
// substitution, or one skip.
TEST_F(StreamUtf8, SupplementaryCharactersAreOneUnmappableCharacter) {
    // The literal is broken before c because c is a hex digit and would otherwise be read into the
    // escape.
    const std::u16string text = u"ab\xD83D\xDE00" u"c";
    struct Source {
        const char* name;
        Bytes bytes;
        std::size_t at;
        std::size_t length;
    };
    // The two letters before the character take one byte each in UTF-8 but two in UCS-2, hence
    // offsets 2 and 4; the character itself is four bytes in both.
    const Source sources[] = {{"UTF-8", utf8_of(text), 2, 4}, {"UCS-2", ucs2le(text), 4, 4}};
    for (const Source& src : sources) {
        SCOPED_TRACE(src.name);
        for (std::size_t piece : kPieces) {
            ZeqOptions stop = options(ZEQ_ACTION_STOP, ZEQ_ACTION_DEFAULT);
            const Fed f = feed_new(src.name, "IBM-037", src.bytes, piece, 0, &stop);
            EXPECT_EQ(f.status, ZEQ_UNMAPPABLE);
            EXPECT_EQ(f.offset, src.at);
            EXPECT_EQ(f.error.length, src.length);
            // D83D DE00 combine as 10000 + (3D shifted left by 10 bits) + 200, all hex, which is
            // 1F600.
            EXPECT_EQ(f.error.code_point, 0x1F600u);
            EXPECT_EQ(hex(f.out), "81 82");

            ZeqOptions substitute = options(ZEQ_ACTION_SUBSTITUTE, ZEQ_ACTION_DEFAULT);
            const Fed s = feed_new(src.name, "IBM-037", src.bytes, piece, 0, &substitute);
            EXPECT_EQ(s.status, ZEQ_OK);
            // A single 3F, although the source may hold two surrogate units.
            EXPECT_EQ(hex(s.out), "81 82 3F 83");

            ZeqOptions skip = options(ZEQ_ACTION_SKIP, ZEQ_ACTION_DEFAULT);
            const Fed k = feed_new(src.name, "IBM-037", src.bytes, piece, 0, &skip);
            EXPECT_EQ(k.status, ZEQ_OK);
            EXPECT_EQ(hex(k.out), "81 82 83");
        }
    }
}

// A lone surrogate on its way into UTF-8 is unmappable: stopped, skipped or
// replaced by the stream's substitution bytes.
TEST_F(StreamUtf8, LoneSurrogateIntoUtf8) {
    // A low surrogate with no high one before it. Its offset is 2, after the two bytes of the
    // letter a.
    const Bytes input = ucs2le(u"a\xDC00" u"b");
    ZeqOptions stop = options(ZEQ_ACTION_STOP, ZEQ_ACTION_DEFAULT);
    const Fed f = feed_new("UCS-2", "UTF-8", input, 0, 0, &stop);
    EXPECT_EQ(f.status, ZEQ_UNMAPPABLE);
    EXPECT_EQ(f.offset, 2u);
    EXPECT_EQ(f.error.code_point, 0xDC00u);
    ZeqOptions substitute = options(ZEQ_ACTION_SUBSTITUTE, ZEQ_ACTION_DEFAULT);
    static const uint8_t question[] = {'?'};
    substitute.substitution = question;
    substitute.substitution_length = 1;
    EXPECT_EQ(hex(feed_new("UCS-2", "UTF-8", input, 1, 0, &substitute).out), "61 3F 62");
    // With default options the replacement is U+FFFD, which is EF BF BD in UTF-8.
    EXPECT_EQ(hex(feed_new("UCS-2", "UTF-8", input, 0).out), "61 EF BF BD 62");
}

// The newline option against ICU's swaplfnl converters, both ways, pieces.
TEST_F(StreamUtf8, NewlineUnixAgainstIcuSwaplfnl) {
    ZeqOptions unix_newlines = options(ZEQ_ACTION_DEFAULT, ZEQ_ACTION_DEFAULT);
    unix_newlines.newline = ZEQ_NEWLINE_UNIX;
    // Both U+000A and U+0085 occur, so a swap done in only one of the two mappings would show.
    const std::u16string text = u"first line\nsecond\x0085line\n";
    for (const auto& [name, icu] : {std::pair{"IBM-1047", "ibm-1047_P100-1995"},
                                    std::pair{"IBM-930", "ibm-930_P120-1999"}}) {
        SCOPED_TRACE(name);
        const Bytes zos = icu_encode(std::string(icu) + ",swaplfnl", text);
        for (std::size_t piece : kPieces) {
            EXPECT_EQ(feed_new("UTF-8", name, utf8_of(text), piece, 0, &unix_newlines).out, zos);
            EXPECT_EQ(feed_new(name, "UTF-8", zos, piece, 0, &unix_newlines).out, utf8_of(text));
            EXPECT_EQ(feed_new(name, "UCS-2", zos, piece, 0, &unix_newlines).out, ucs2le(text));
        }
        // Without the option the same bytes must decode as ICU's plain converter does, which shows
        // that the swap happens only on request.
        EXPECT_EQ(feed_new(name, "UTF-8", zos, 0).out, utf8_of(icu_decode(icu, zos)));
    }
}

}  // namespace
}  // namespace zeq::stream_test
