// Stateful EBCDIC code sets through the exported interface: a pair whose
// first byte is 0x00 in the double-byte state is no character. ICU refuses
// every such pair; the library must too, to UCS-2 and through a pivot, with
// only the text before it converted.
#include <gtest/gtest.h>

#include <unicode/ucnv.h>

#include "support_e2e.h"

namespace zeq::e2e {
namespace {

// ICU's verdict on a whole input, with the stop callback.
UErrorCode icu_decode_status(const std::string& converter, const Bytes& bytes) {
    UErrorCode err = U_ZERO_ERROR;
    UConverter* cnv = ucnv_open(converter.c_str(), &err);
    if (U_FAILURE(err)) return err;
    ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    std::u16string out(bytes.size() + 16, u'\0');
    ucnv_toUChars(cnv, reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                  reinterpret_cast<const char*>(bytes.data()), static_cast<int32_t>(bytes.size()), &err);
    ucnv_close(cnv);
    return err;
}

class StatefulLead : public E2eTest {};

TEST_F(StatefulLead, PairLedByZeroIsIllegal) {
    const uint32_t kStateful[] = {930, 933, 935, 937, 939, 1364, 1371, 1388, 1390, 1399};
    for (uint32_t cp : kStateful) {
        const std::string& icu = bundled(cp).icu;
        SCOPED_TRACE(icu);
        const Bytes prefix = icu_encode(icu, u"A");  // one single byte
        ASSERT_EQ(prefix.size(), 1u);
        // The target of the pivot: another stateful code set where there is
        // one of the same script, else 37.
        const uint32_t pivot_to = cp == 930 ? 939 : cp == 939 ? 930 : 37;
        const Bytes prefix_ucs2 = ucs2le(u"A");
        const Bytes prefix_pivot = icu_encode(bundled(pivot_to).icu, u"A");
        Handle to_ucs2(cp, 1200);
        Handle pivot(cp, pivot_to);
        ASSERT_EQ(to_ucs2.init_result(), RC_OK);
        ASSERT_EQ(pivot.init_result(), RC_OK);
        for (unsigned trail = 0; trail < 256; ++trail) {
            SCOPED_TRACE("trail " + std::to_string(trail));
            const Bytes input = {prefix[0], 0x0E, 0x00, static_cast<uint8_t>(trail), 0x0F, prefix[0]};
            const UErrorCode icu_status = icu_decode_status(icu, input);
            ASSERT_TRUE(U_FAILURE(icu_status)) << "ICU converts " << hex(input);

            const Converted size = convert(to_ucs2, input, 0);
            EXPECT_EQ(size.rc, RC_ILLEGAL_SEQUENCE);
            const Converted direct = convert(to_ucs2, input, 64);
            EXPECT_EQ(direct.rc, RC_ILLEGAL_SEQUENCE) << hex(input);
            EXPECT_EQ(hex(direct.out), hex(prefix_ucs2));
            const Converted through = convert(pivot, input, 64);
            EXPECT_EQ(through.rc, RC_ILLEGAL_SEQUENCE) << hex(input);
            EXPECT_EQ(hex(through.out), hex(prefix_pivot));
            if (::testing::Test::HasFailure()) return;
        }
        // The pair cut off at the end of the input is incomplete, as in ICU.
        const Bytes cut = {prefix[0], 0x0E, 0x00};
        EXPECT_EQ(icu_decode_status(icu, cut), U_TRUNCATED_CHAR_FOUND);
        EXPECT_EQ(convert(to_ucs2, cut, 64).rc, RC_INCOMPLETE_INPUT);
    }
}

}  // namespace
}  // namespace zeq::e2e
