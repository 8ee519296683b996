// Allocation failure at every point of whole Init/Convert/Term sequences:
// every failure is reported with its result code, a handle that opens still
// converts correctly, and (under LeakSanitizer) nothing leaks.
#include <gtest/gtest.h>

#include "api/builtin_convert.h"
#include "api/conversion_handle.h"
#include "support_env.h"
#include "zeqiconv.h"

namespace zeq {
namespace {

using test::Bytes;
using test::hex;

struct Sequence {
    const char* what;
    uint32_t from, to;
    Bytes input;
    Bytes one_step;  // expected output of the direct conversion
    Bytes two_step;  // expected output through UCS-2 (empty: no such handle)
};

Bytes map(const Bytes& in, const uint8_t* table) {
    Bytes out;
    for (uint8_t b : in) out.push_back(table[b]);
    return out;
}

TEST(AllocFailure, EveryAllocationOfInitConvertTerm) {
    test::TempDir data;
    test::ScopedEnv locpath("LOCPATH", data.path());
    test::NamesReset names;
    // One entry so that the name loader allocates too; it names 850 as usual.
    test::write_file(data.file("oxtcpcs.cfg"), "850 IBM-850\n");

    const Bytes text = {'H', 'i', 0x81, 0x1A};
    const Sequence sequences[] = {
        {"identity", 37, 37, text, text, {}},
        {"built-in 850 to 37", 850, 37, text, map(text, pc_to_ibm037),
         map(text, latin1_to_ibm037)},
        {"built-in 37 to UCS-2", 37, 1200, {0xC8, 0x89},
         {0x48, 0x00, 0x69, 0x00}, {}},
        {"built-in UCS-2 to 500", 13488, 500, {0x5B, 0x00, 0x40, 0x00}, {0x4A, 0x7C}, {}},
    };
    for (const Sequence& s : sequences) {
        SCOPED_TRACE(s.what);
        bool saw_two_step = false;
        bool completed = false;
        for (long n = 1; n < 1000 && !completed; ++n) {
            SCOPED_TRACE(n);
            code_set_names_reset_for_test();
            platform_alloc_fail_at(n);

            ConversionHandle* h = reinterpret_cast<ConversionHandle*>(&n);
            ResultCode rc = QorICONV_Init(s.from, s.to, &h);
            if (rc != RC_OK) {
                EXPECT_EQ(rc, RC_NO_MEMORY);
                EXPECT_EQ(h, nullptr);
            } else {
                Bytes out(64, 0xEE);
                uint32_t length = static_cast<uint32_t>(out.size());
                ResultCode crc = QorICONV_Convert(h, s.input.data(),
                                                  static_cast<uint32_t>(s.input.size()),
                                                  out.data(), &length);
                if (crc == RC_OK) {
                    out.resize(length);
                    const bool two = h->single_step == 0;
                    saw_two_step |= two;
                    EXPECT_EQ(hex(out), hex(two ? s.two_step : s.one_step));
                } else {
                    EXPECT_EQ(crc, RC_NO_MEMORY);
                }
                EXPECT_EQ(QorICONV_Term(h), RC_OK);
            }
            completed = platform_alloc_count() < n;
            platform_alloc_fail_at(0);
        }
        EXPECT_TRUE(completed);
        EXPECT_EQ(saw_two_step, !s.two_step.empty());
    }
}

}  // namespace
}  // namespace zeq
