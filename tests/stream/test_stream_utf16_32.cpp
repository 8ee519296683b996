// UTF-16 and UTF-32 (UTF-16LE/BE, UTF-16 with its byte-order mark, the same
// for UTF-32) through the streaming interface against ICU's converters of
// the same names: to and from UTF-8, UCS-2 and a table code set, whole, in
// two pieces at every split, in pieces of a few bytes, with little room,
// under each action for invalid input and unmappable characters.
#include <unicode/ucnv.h>

#include <cstring>

#include "support_stream.h"

namespace zeq::stream_test {
namespace {

class StreamUtf16And32 : public StreamTest {};

const char* const kForms[] = {"UTF-16LE", "UTF-16BE", "UTF-16", "UTF-32LE", "UTF-32BE", "UTF-32"};

// ICU converts `bytes` from `from` to `to` with the same action for
// illegal/truncated input and unmappable characters; false when it stops.
bool icu_convert(const char* from, const char* to, const Bytes& bytes, ZeqAction action, Bytes* out) {
    UErrorCode e = U_ZERO_ERROR;
    UConverter* source = ucnv_open(from, &e);
    UConverter* target = ucnv_open(to, &e);
    EXPECT_TRUE(U_SUCCESS(e)) << from << " " << to;
    if (action == ZEQ_ACTION_SKIP) {
        ucnv_setToUCallBack(source, UCNV_TO_U_CALLBACK_SKIP, nullptr, nullptr, nullptr, &e);
        ucnv_setFromUCallBack(target, UCNV_FROM_U_CALLBACK_SKIP, nullptr, nullptr, nullptr, &e);
    } else if (action == ZEQ_ACTION_SUBSTITUTE) {
        ucnv_setToUCallBack(source, UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &e);
        ucnv_setFromUCallBack(target, UCNV_FROM_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &e);
    } else {
        ucnv_setToUCallBack(source, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
        ucnv_setFromUCallBack(target, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
    }
    out->assign(bytes.size() * 4 + 16, 0);
    char* o = reinterpret_cast<char*>(out->data());
    static const uint8_t kNothing = 0;
    const char* in = reinterpret_cast<const char*>(bytes.empty() ? &kNothing : bytes.data());
    UChar pivot[256];
    UChar* pivot_source = pivot;
    UChar* pivot_target = pivot;
    ucnv_convertEx(target, source, &o, o + out->size(), &in, in + bytes.size(), pivot,
                   &pivot_source, &pivot_target, pivot + 256, true, true, &e);
    out->resize(static_cast<std::size_t>(o - reinterpret_cast<char*>(out->data())));
    ucnv_close(source);
    ucnv_close(target);
    return U_SUCCESS(e);
}

// ICU's name of a code set of these tests.
const char* icu_name(const char* code_set) {
    if (std::strcmp(code_set, "UCS-2") == 0) return "UTF-16LE";
    if (std::strcmp(code_set, "IBM-037") == 0) return "ibm-37_P100-1995";
    return code_set;
}

// Feeds `text` in two pieces, the first `split` bytes (without ZEQ_END) and
// the rest.
Fed feed_split(ZeqStream* stream, const Bytes& text, std::size_t split) {
    Fed fed;
    Bytes out(4 * text.size() + 64 + 8, 0xEE);
    const std::size_t room = out.size() - 8;
    std::size_t consumed = 0;
    std::size_t written = 0;
    ZeqStatus status = zeq_convert(stream, text.data(), split, out.data(), room, 0, &consumed, &written);
    if (status != ZEQ_OK && status != ZEQ_INCOMPLETE_INPUT) {
        fed.status = status;
        fed.out.assign(out.begin(), out.begin() + written);
        return fed;
    }
    std::size_t at = consumed;
    std::size_t total = written;
    status = zeq_convert(stream, text.data() + at, text.size() - at, out.data() + total,
                         room - total, ZEQ_END, &consumed, &written);
    total += written;
    for (std::size_t i = room; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << "written past the room";
    fed.status = status;
    fed.out.assign(out.begin(), out.begin() + total);
    return fed;
}

// What a conversion that stopped should have written: ICU's conversion of
// the input before the stop (which ICU takes whole); else `expected`.
Bytes before_stop(const std::string& from, const std::string& to, const Bytes& input, const Fed& f,
                  const Bytes& expected) {
    if (f.status == ZEQ_OK) return expected;
    Bytes prefix(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(f.offset));
    Bytes out;
    EXPECT_TRUE(icu_convert(from.c_str(), to.c_str(), prefix, ZEQ_ACTION_STOP, &out)) << f.offset;
    return out;
}

// Texts of every length of character, a mark as a character, the end of
// the code space.
const std::u16string kTexts[] = {
    u"",
    u"A",
    u"Az\u00E9\u20AC",
    u"\U00010000",
    u"a\U0001F600b\U0010FFFF",
    u"\uFEFFx\uFFFD\uFFFF\U00020B9F\uD7FF\uE000",
};

// Invalid input of each form: lone surrogates, values beyond the code space,
// a cut unit or pair at the end.
std::vector<Bytes> invalid_texts(const char* form) {
    const bool is32 = std::strstr(form, "32") != nullptr;
    const bool big = std::strstr(form, "BE") != nullptr || std::strcmp(form, "UTF-16") == 0 ||
                     std::strcmp(form, "UTF-32") == 0;
    auto unit = [&](uint32_t v) {
        Bytes b;
        const std::size_t n = is32 ? 4 : 2;
        for (std::size_t k = 0; k < n; ++k)
            b.push_back(static_cast<uint8_t>(v >> (8 * (big ? n - 1 - k : k))));
        return b;
    };
    auto join = [](std::initializer_list<Bytes> parts) {
        Bytes b;
        for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
        return b;
    };
    std::vector<Bytes> texts = {
        join({unit('a'), unit(0xD800), unit('b')}),
        join({unit('a'), unit(0xDC00)}),
        join({unit(0xDFFF), unit(0xD800), unit(0xDC00)}),
        join({unit('a'), unit(0xD83D)}),  // a cut pair in UTF-16
        join({unit('a'), Bytes{0x41}}),   // a cut unit
    };
    if (is32) {
        texts.push_back(join({unit('a'), unit(0x110000), unit('b')}));
        texts.push_back(join({unit(0xFFFFFFFF), unit(0x1F600)}));
        texts.push_back(join({unit('a'), Bytes{0x00, 0x00, 0x00}}));
    }
    return texts;
}

// The valid texts, from each form to UTF-8, UCS-2 and IBM-037 and back, as
// ICU converts them, whole and at every split and in small pieces and room.
TEST_F(StreamUtf16And32, ValidTextsConvertAsIcuInEveryPiece) {
    for (const char* form : kForms) {
        for (const char* other : {"UTF-8", "UCS-2", "UTF-16LE", "UTF-32"}) {
            for (const std::u16string& text : kTexts) {
                for (bool from_form : {true, false}) {
                    const char* from = from_form ? form : other;
                    const char* to = from_form ? other : form;
                    SCOPED_TRACE(std::string(from) + " to " + to + ": " + hex(ucs2le(text)));
                    const Bytes input = icu_encode(icu_name(from), text);
                    Bytes expected;
                    ASSERT_TRUE(icu_convert(icu_name(from), icu_name(to), input, ZEQ_ACTION_STOP, &expected));
                    for (std::size_t piece : {0, 1, 3}) {
                        for (std::size_t room : {0, 4, 5}) {
                            SCOPED_TRACE(std::to_string(piece) + " " + std::to_string(room));
                            const Fed f = feed_new(from, to, input, piece, room);
                            EXPECT_EQ(f.status, ZEQ_OK);
                            EXPECT_EQ(hex(f.out), hex(expected));
                        }
                    }
                    for (std::size_t split = 0; split <= input.size(); ++split) {
                        Stream s(from, to);
                        const Fed f = feed_split(s.get(), input, split);
                        EXPECT_EQ(f.status, ZEQ_OK) << split;
                        EXPECT_EQ(hex(f.out), hex(expected)) << split;
                    }
                }
            }
        }
    }
}

// A mark at the start of UTF-16 and UTF-32 sets the byte order; without one
// the text is big-endian; a text written starts with the mark and goes on
// little-endian, as ICU's converters of the names do here.
TEST_F(StreamUtf16And32, MarksAsIcuReadsAndWritesThem) {
    const Bytes inputs[] = {
        {0xFE, 0xFF, 0x00, 0x41, 0xD8, 0x3D, 0xDE, 0x00},
        {0xFF, 0xFE, 0x41, 0x00, 0x3D, 0xD8, 0x00, 0xDE},
        {0x00, 0x41, 0xFE, 0xFF},
        {0x00, 0x00, 0xFE, 0xFF, 0x00, 0x01, 0xF6, 0x00},
        {0xFF, 0xFE, 0x00, 0x00, 0x00, 0xF6, 0x01, 0x00, 0xFF, 0xFE, 0x00, 0x00},
        {0x00, 0x00, 0x00, 0x41},
    };
    for (const char* form : {"UTF-16", "UTF-32"}) {
        for (const Bytes& input : inputs) {
            Bytes expected;
            if (!icu_convert(form, "UTF-8", input, ZEQ_ACTION_STOP, &expected)) continue;
            SCOPED_TRACE(std::string(form) + ": " + hex(input));
            for (std::size_t piece : {0, 1, 2, 3}) {
                const Fed f = feed_new(form, "UTF-8", input, piece);
                EXPECT_EQ(f.status, ZEQ_OK);
                EXPECT_EQ(hex(f.out), hex(expected)) << piece;
            }
        }
    }
    // Written: a mark per text; ZEQ_END and zeq_reset start a new text.
    Stream s("UTF-8", "UTF-16");
    const Bytes a = {'A'};
    for (int text = 0; text < 2; ++text) {
        Fed f = feed(s.get(), a, 0);
        EXPECT_EQ(hex(f.out), "FF FE 41 00");
    }
    Stream s32("UTF-8", "UTF-32");
    uint8_t out[16];
    std::size_t consumed = 0;
    std::size_t written = 0;
    ASSERT_EQ(zeq_convert(s32.get(), a.data(), 1, out, sizeof out, 0, &consumed, &written), ZEQ_OK);
    EXPECT_EQ(hex(Bytes(out, out + written)), "FF FE 00 00 41 00 00 00");
    ASSERT_EQ(zeq_convert(s32.get(), a.data(), 1, out, sizeof out, 0, &consumed, &written), ZEQ_OK);
    EXPECT_EQ(hex(Bytes(out, out + written)), "41 00 00 00");
    ASSERT_EQ(zeq_reset(s32.get()), ZEQ_OK);
    ASSERT_EQ(zeq_convert(s32.get(), a.data(), 1, out, sizeof out, 0, &consumed, &written), ZEQ_OK);
    EXPECT_EQ(hex(Bytes(out, out + written)), "FF FE 00 00 41 00 00 00");
    // Room for the mark but not the character after it: the mark alone.
    Stream small("UTF-8", "UTF-32");
    ASSERT_EQ(zeq_convert(small.get(), a.data(), 1, out, 5, 0, &consumed, &written), ZEQ_OUTPUT_FULL);
    EXPECT_EQ(consumed, 0u);
    EXPECT_EQ(written, 4u);
}

// Invalid input of each form, and lone surrogates of UCS-2 written in a form,
// under each action, whole, at every split and in pieces, against ICU (which
// takes both for illegal input, substituting U+FFFD).
TEST_F(StreamUtf16And32, InvalidInputUnderEachActionAsIcu) {
    for (const char* form : kForms) {
        std::vector<std::pair<std::string, std::string>> routes = {{form, "UTF-8"}, {form, "UTF-16LE"}};
        for (const Bytes& input : invalid_texts(form)) {
            for (ZeqAction action : {ZEQ_ACTION_STOP, ZEQ_ACTION_SKIP, ZEQ_ACTION_SUBSTITUTE}) {
                for (const auto& [from, to] : routes) {
                    SCOPED_TRACE(from + " to " + to + " action " + std::to_string(action) + ": " + hex(input));
                    Bytes expected;
                    const bool whole = icu_convert(from.c_str(), to.c_str(), input, action, &expected);
                    const ZeqOptions o = options(action, action);
                    for (std::size_t piece : {0, 1, 2, 3}) {
                        for (std::size_t room : {0, 4, 7}) {
                            const Fed f = feed_new(from.c_str(), to.c_str(), input, piece, room, &o);
                            EXPECT_EQ(f.status == ZEQ_OK, whole) << piece << " " << room;
                            EXPECT_EQ(hex(f.out), hex(before_stop(from, to, input, f, expected)))
                                << piece << " " << room;
                        }
                    }
                    for (std::size_t split = 0; split <= input.size(); ++split) {
                        Stream s(from.c_str(), to.c_str(), &o);
                        const Fed f = feed_split(s.get(), input, split);
                        EXPECT_EQ(f.status == ZEQ_OK, whole) << split;
                        if (whole) {
                            EXPECT_EQ(hex(f.out), hex(expected)) << split;
                        }
                    }
                }
                // The same units as UCS-2 (little-endian) into the form: a
                // lone surrogate is unmappable there.
                if (std::strcmp(form, "UTF-16LE") != 0) continue;
                for (const char* target : kForms) {
                    SCOPED_TRACE(std::string("UCS-2 to ") + target + " action " + std::to_string(action) +
                                 ": " + hex(input));
                    Bytes expected;
                    const bool whole = icu_convert("UTF-16LE", target, input, action, &expected);
                    const ZeqOptions o = options(action, action);
                    for (std::size_t piece : {0, 1, 2}) {
                        const Fed f = feed_new("UCS-2", target, input, piece, 0, &o);
                        EXPECT_EQ(f.status == ZEQ_OK, whole) << piece;
                        EXPECT_EQ(hex(f.out), hex(before_stop("UTF-16LE", target, input, f, expected)))
                            << piece;
                    }
                }
            }
        }
    }
}

// Under stop the error names the bytes and where they are.
TEST_F(StreamUtf16And32, StopsNameTheBadUnit) {
    const Bytes input = {'a', 0, 0x00, 0xD8, 'b', 0};
    const Fed f = feed_new("UTF-16LE", "UTF-8", input, 0);
    EXPECT_EQ(f.status, ZEQ_ILLEGAL_INPUT);
    EXPECT_EQ(hex(f.out), "61");
    EXPECT_EQ(f.offset, 2u);
    EXPECT_EQ(f.error.length, 2u);
    const Bytes beyond = {0x00, 0x00, 0x11, 0x00};
    const Fed g = feed_new("UTF-32LE", "IBM-037", beyond, 0);
    EXPECT_EQ(g.status, ZEQ_ILLEGAL_INPUT);
    EXPECT_EQ(g.error.length, 4u);
}

// A stop through a table right behind the byte-order mark: the mark is
// consumed with the text before the stop, and the text after it is read in
// the mark's order when the caller goes on past the character.
TEST_F(StreamUtf16And32, StopBehindTheMarkThroughATable) {
    // The mark, U+00F6 (no character of IBM-943), U+854E, U+305E; little-endian.
    const Bytes text = {0xFF, 0xFE, 0xF6, 0x00, 0x4E, 0x85, 0x5E, 0x30};
    const ZeqOptions o = options(ZEQ_ACTION_STOP, ZEQ_ACTION_STOP);
    Stream s("UTF-16", "IBM-943", &o);
    ASSERT_EQ(s.open_status(), ZEQ_OK);
    uint8_t out[32];
    std::size_t consumed = 0, written = 0;
    ASSERT_EQ(zeq_convert(s.get(), text.data(), text.size(), out, sizeof out, ZEQ_END, &consumed,
                          &written),
              ZEQ_UNMAPPABLE);
    EXPECT_EQ(consumed, 2u);
    EXPECT_EQ(written, 0u);
    ASSERT_EQ(zeq_convert(s.get(), text.data() + 4, text.size() - 4, out, sizeof out, ZEQ_END,
                          &consumed, &written),
              ZEQ_OK);
    Bytes expected;
    ASSERT_TRUE(icu_convert("UTF-16LE", "IBM-943", Bytes(text.begin() + 4, text.end()), ZEQ_ACTION_STOP,
                            &expected));
    EXPECT_EQ(hex(Bytes(out, out + written)), hex(expected));
}

}  // namespace
}  // namespace zeq::stream_test
