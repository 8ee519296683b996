/*
 * Prepares the library under test and computes with ICU the results it is compared with. The
 * fixture points LOCPATH at the bundled tables before a test, and a Stream keeps one open
 * conversion with its open status and description. feed drives that stream: pieces of text join a
 * pending buffer, zeq_convert takes what it can from the front, and output, offset and final
 * status collect in a Fed. The environment and the loaded code set names belong to the whole
 * process, so a directory set by one test holds until it is set again.
 */
#include "support_stream.h"

#include <unicode/ucnv.h>
#include <unicode/uset.h>

#include <cstdlib>
#include <stdexcept>

#include <sys/stat.h>

#include "codeset/code_set_names.h"

namespace zeq::stream_test {

const std::vector<TableCase>& table_cases() {
    static const std::vector<TableCase> cases = {
        {37, "IBM-037", "ibm-37_P100-1995", ZEQ_KIND_SINGLE_BYTE},
        {943, "IBM-943", "ibm-943_P130-1999", ZEQ_KIND_DOUBLE_BYTE},
        {954, "IBM-954", "ibm-954_P101-2007", ZEQ_KIND_MULTI_BYTE},
        {930, "IBM-930", "ibm-930_P120-1999", ZEQ_KIND_STATEFUL},
    };
    return cases;
}

void use_data_dir(const std::string& dir) {
    // The variable must change before the names are dropped; in the other order a load in between
    // could keep names of the old directory.
    setenv("LOCPATH", dir.c_str(), 1);
    code_set_names_reset_for_test();
}

void StreamTest::SetUp() {
    use_data_dir(ZEQ_SHARE_DIR);
    struct stat st;
    const std::string index = std::string(ZEQ_SHARE_DIR) + "/uconvTab/ucstbl.lst";
    // A skip in SetUp keeps the test body from running; LOCPATH stays changed even then.
    if (stat(index.c_str(), &st) != 0) GTEST_SKIP() << "bundled tables not built in " << ZEQ_SHARE_DIR;
}

using test_support::open_icu;

bool icu_decodes(const std::string& converter, const Bytes& bytes) {
    std::u16string text;
    return test_support::icu_try_decode(converter, bytes, &text);
}

// Walks the set's ranges and takes every step-th character that passes the filter, counted across
// ranges: step 3 keeps the 1st, 4th and 7th. The step must not be 0, as it is a divisor.
std::u16string icu_repertoire(const std::string& converter, std::size_t step) {
    UConverter* cnv = open_icu(converter);
    UErrorCode err = U_ZERO_ERROR;
    USet* set = uset_openEmpty();
    ucnv_getUnicodeSet(cnv, set, UCNV_ROUNDTRIP_SET, &err);
    std::u16string text;
    std::size_t index = 0;
    const int32_t items = uset_getItemCount(set);
    for (int32_t i = 0; i < items; ++i) {
        UChar32 start = 0;
        UChar32 end = 0;
        UErrorCode item_err = U_ZERO_ERROR;
        // uset_getItem returns 0 for a range and the length for a string; strings (sequences of
        // several characters) are left out.
        if (uset_getItem(set, i, &start, &end, nullptr, 0, &item_err) != 0) continue;
        for (UChar32 c = start; c <= end && c <= 0xFFFF; ++c) {
            // Surrogates have no UTF-16 unit that stands alone. Below U+0040 only the space
            // passes, so digits are missing too.
            if ((c >= 0xD800 && c <= 0xDFFF) || (c < 0x40 && c != 0x20)) continue;
            if (index++ % step == 0) text += static_cast<char16_t>(c);
        }
    }
    uset_close(set);
    ucnv_close(cnv);
    return text;
}

Bytes icu_substitution(const std::string& converter) {
    UConverter* cnv = open_icu(converter);
    UErrorCode err = U_ZERO_ERROR;
    char bytes[32];
    // Goes in as the capacity, 32, and comes back as the number of bytes written.
    int8_t length = sizeof bytes;
    ucnv_getSubstChars(cnv, bytes, &length, &err);
    ucnv_close(cnv);
    return Bytes(bytes, bytes + (U_SUCCESS(err) ? length : 0));
}

Stream::Stream(const char* from, const char* to, const ZeqOptions* options) {
    // The size is filled in before the open. A failed open is kept in rc_ instead of thrown, so a
    // test can check the status and the description.
    d_.size = sizeof d_;
    rc_ = zeq_open(from, to, options, &s_, &d_);
}

Stream::Stream(uint32_t from, uint32_t to, const ZeqOptions* options) {
    d_.size = sizeof d_;
    rc_ = zeq_open_code_pages(from, to, options, &s_, &d_);
}

// For 10 bytes in pieces of 4 the takes are 4, 4 and 2, and only the last is sent with ZEQ_END. An
// empty text still makes one call, with ZEQ_END and no input.
Fed feed(ZeqStream* stream, const Bytes& text, std::size_t piece, std::size_t room) {
    Fed fed;
    Bytes pending;
    std::size_t pos = 0;
    uint64_t offset = 0;
    int idle = 0;
    if (piece == 0) piece = text.size() + 1;
    for (;;) {
        const std::size_t take = std::min(piece, text.size() - pos);
        pending.insert(pending.end(), text.begin() + pos, text.begin() + pos + take);
        pos += take;
        const bool last = pos == text.size();
        for (;;) {
            // Plenty grows with the input: 10 pending bytes get 104 bytes of room. The 8 bytes of
            // 0xEE behind the room show a write past it.
            const std::size_t r = room != 0 ? room : 4 * pending.size() + 64;
            Bytes out(r + 8, 0xEE);
            std::size_t consumed = 99;
            std::size_t written = 99;
            static const uint8_t kNothing = 0;
            const ZeqStatus status =
                zeq_convert(stream, pending.empty() ? &kNothing : pending.data(), pending.size(),
                            out.data(), r, last ? ZEQ_END : 0, &consumed, &written);
            EXPECT_LE(consumed, pending.size());
            EXPECT_LE(written, r);
            for (std::size_t i = r; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << "written past the room";
            // Output and consumed bytes are booked before the status is looked at, so what a
            // failing call did convert counts and the offset is that of the stop.
            fed.out.insert(fed.out.end(), out.begin(), out.begin() + written);
            pending.erase(pending.begin(), pending.begin() + consumed);
            offset += consumed;
            if (status == ZEQ_OK) {
                if (last) {
                    EXPECT_TRUE(pending.empty());
                    fed.offset = offset;
                    return fed;
                }
                break;
            }
            if (status == ZEQ_OUTPUT_FULL) {
                // Only calls in a row without progress count: two are let pass, the third ends the
                // loop, which could otherwise run for ever.
                idle = consumed == 0 && written == 0 ? idle + 1 : 0;
                if (idle > 2) {
                    ADD_FAILURE() << "no progress with " << r << " bytes of room";
                    fed.status = status;
                    return fed;
                }
                continue;
            }
            // A character cut by the end of a piece stays in pending and is completed by the next
            // piece. In the last piece the same status is the result.
            if (status == ZEQ_INCOMPLETE_INPUT && !last) break;
            fed.status = status;
            fed.offset = offset;
            fed.error.size = sizeof fed.error;
            EXPECT_EQ(zeq_last_error(stream, &fed.error), ZEQ_OK);
            return fed;
        }
    }
}

Fed feed_new(const char* from, const char* to, const Bytes& text, std::size_t piece,
             std::size_t room, const ZeqOptions* options) {
    Stream s(from, to, options);
    EXPECT_EQ(s.open_status(), ZEQ_OK) << from << " to " << to;
    // A failed open has no stream to feed; the empty Fed with ZEQ_FAILED lets the caller's
    // comparisons fail without a crash.
    if (s.get() == nullptr) return Fed{ZEQ_FAILED, {}, 0, {}};
    return feed(s.get(), text, piece, room);
}

ZeqOptions options(ZeqAction unmappable, ZeqAction invalid) {
    ZeqOptions o{};
    o.size = sizeof o;
    o.unmappable = unmappable;
    o.invalid = invalid;
    return o;
}

ZeqOptions allow_builtin() {
    ZeqOptions o = options(ZEQ_ACTION_DEFAULT, ZEQ_ACTION_DEFAULT);
    o.flags = ZEQ_ALLOW_BUILTIN;
    return o;
}

// One error code runs through all the calls: ICU functions do nothing once it holds a failure, so
// the first failure is the one returned. If the converter does not open, out is left as it was.
UErrorCode icu_convert(const char* icu, bool decode, const Bytes& in, IcuAction action, Bytes* out) {
    UErrorCode e = U_ZERO_ERROR;
    UConverter* c = ucnv_open(icu, &e);
    if (U_FAILURE(e)) return e;
    if (decode) {
        ucnv_setToUCallBack(c,
                            action == IcuAction::kStop   ? UCNV_TO_U_CALLBACK_STOP
                            : action == IcuAction::kSkip ? UCNV_TO_U_CALLBACK_SKIP
                                                         : UCNV_TO_U_CALLBACK_SUBSTITUTE,
                            nullptr, nullptr, nullptr, &e);
        std::u16string t(in.size() * 2 + 16, u'\0');
        const char* s = reinterpret_cast<const char*>(in.data());
        UChar* target = reinterpret_cast<UChar*>(t.data());
        ucnv_toUnicode(c, &target, target + t.size(), &s, s + in.size(), nullptr, true, &e);
        // ICU moves target past the last unit written, so the distance from the start is the
        // length, also after a stop in mid-text.
        t.resize(target - reinterpret_cast<UChar*>(t.data()));
        *out = ucs2le(t);
    } else {
        ucnv_setFromUCallBack(c,
                              action == IcuAction::kStop   ? UCNV_FROM_U_CALLBACK_STOP
                              : action == IcuAction::kSkip ? UCNV_FROM_U_CALLBACK_SKIP
                                                           : UCNV_FROM_U_CALLBACK_SUBSTITUTE,
                              nullptr, nullptr, nullptr, &e);
        std::u16string units;
        // The low byte comes first: E5 65 gives U+65E5. An odd byte at the end is dropped.
        for (std::size_t i = 0; i + 1 < in.size(); i += 2)
            units.push_back(static_cast<char16_t>(in[i] | in[i + 1] << 8));
        out->assign(units.size() * 8 + 16, 0);
        char* target = reinterpret_cast<char*>(out->data());
        const UChar* s = reinterpret_cast<const UChar*>(units.data());
        ucnv_fromUnicode(c, &target, target + out->size(), &s, s + units.size(), nullptr, true, &e);
        out->resize(target - reinterpret_cast<char*>(out->data()));
    }
    ucnv_close(c);
    return e;
}

}  // namespace zeq::stream_test
