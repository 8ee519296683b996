// Conversions between two code sets by way of UCS-2, through the exported
// interface: byte-identical to ICU's conversion of the same text, size
// queries, and the two-step handle that only a failing direct open makes.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include "api/conversion_handle.h"
#include "codeset/code_set_names.h"
#include "platform/alloc.h"
#include "support/fault_alloc.h"
#include "support_e2e.h"

namespace zeq::e2e {
namespace {

const std::u16string kWestern =
    u"Gr\u00FC\u00DFe aus K\u00F6ln! \u00C7a co\u00FBte 12,50 \u00A5 ou \u00A3; na\u00EFve "
    u"\u00C6sir \u00D8resund \u00C5land \u00DF \u00B5 \u00BD \u00BC \u00BE \u00ABcit\u00E9\u00BB "
    u"\u00B12\u00B0C \u00BFQu\u00E9? \u00A1S\u00ED! \u00A9\u00AE [x] {y} |z| ~ ^ \\ @#$%&*\r\n";
// Upper-case Latin only: the Katakana code set has no lower-case letters.
const std::u16string kJapanese =
    u"ABC \u65E5\u672C\u8A9E\u306E\u30C6\u30AD\u30B9\u30C8\u3001\u6771\u4EAC\u90FD\u5343\u4EE3"
    u"\u7530\u533A \u30AB\u30BF\u30AB\u30CA \u3072\u3089\u304C\u306A \u6F22\u5B57 123 "
    u"\uFF71\uFF72\uFF73\uFF74\uFF75\u3002\r\n";
// Without half-width Katakana, for the Latin-based Japanese EBCDIC code set.
const std::u16string kJapaneseLatin =
    u"Tokyo \u65E5\u672C\u8A9E\u306E\u30C6\u30AD\u30B9\u30C8 abc XYZ \u6F22\u5B57\u3068"
    u"\u304B\u306A 2024 \u3002\r\n";

struct PivotCase {
    uint32_t from;
    uint32_t to;
    const std::u16string* text;
};

const PivotCase kPivots[] = {
    {850, 37, &kWestern},  {37, 500, &kWestern},      {943, 930, &kJapanese},
    {954, 943, &kJapanese}, {930, 939, &kJapaneseLatin}, {939, 930, &kJapaneseLatin},
};

std::u16string repeated(const std::u16string& s, int times) {
    std::u16string r;
    for (int i = 0; i < times; ++i) r += s;
    return r;
}

class Pivot : public E2eTest {};

TEST_F(Pivot, ByteIdenticalToIcu) {
    for (const PivotCase& c : kPivots) {
        const std::string& from = bundled(c.from).icu;
        const std::string& to = bundled(c.to).icu;
        SCOPED_TRACE(from + " -> " + to);
        ASSERT_TRUE(icu_roundtrips(from, *c.text));
        ASSERT_TRUE(icu_roundtrips(to, *c.text));
        // Once, and long enough (over 4096 input bytes) to enlarge the pivot's buffer.
        for (int times : {1, 200}) {
            const std::u16string text = repeated(*c.text, times);
            const Bytes input = icu_encode(from, text);
            const Bytes expected = icu_encode(to, text);

            Handle h(c.from, c.to);
            ASSERT_EQ(h.init_result(), RC_OK);
            ASSERT_EQ(h.get()->single_step, 1u);
            ASSERT_EQ(h.get()->first_step->route, zeq::RouteKind::kTables) << "no table-driven converter";
            const Converted size = convert(h, input, 0);
            EXPECT_EQ(size.rc, RC_OK);
            EXPECT_EQ(size.length, expected.size());
            const Converted out = convert(h, input, static_cast<uint32_t>(expected.size()));
            EXPECT_EQ(out.rc, RC_OK);
            EXPECT_EQ(out.out, expected);
            EXPECT_TRUE(out.guard_intact);
        }
    }
}

// Opens a handle whose direct step could not be allocated: the two-step
// handle through 13488, whose first step converts into buffers that it sizes
// and grows itself.
ConversionHandle* open_two_step(uint32_t from, uint32_t to) {
    char name[65];
    QorICONV_CodePageToCodeSet(from, name);  // the code set names are loaded
    for (long n = 1; n <= 40; ++n) {
        ConversionHandle* h = nullptr;
        fault_alloc_fail_at(n);
        const ResultCode rc = QorICONV_Init(from, to, &h);
        fault_alloc_fail_at(0);
        if (rc == RC_OK && h->single_step == 0) return h;
        if (h != nullptr) QorICONV_Term(h);
    }
    return nullptr;
}

TEST_F(Pivot, TwoStepHandleSizesAndGrowsItsBuffer) {
    struct Case {
        uint32_t from;
        uint32_t to;
        std::u16string text;
    };
    const Case cases[] = {
        // Single-byte characters of a multi-byte code set double in UCS-2:
        // the first buffer (the input size) is too small and grows.
        {943, 930, repeated(u"ABC 123 XYZ ", 50)},
        {943, 930, repeated(kJapanese, 20)},
        {850, 37, repeated(kWestern, 20)},
        {930, 939, repeated(kJapaneseLatin, 20)},
        {954, 943, u"A"},
    };
    for (const Case& c : cases) {
        const std::string& from = bundled(c.from).icu;
        const std::string& to = bundled(c.to).icu;
        SCOPED_TRACE(from + " -> " + to + ", " + std::to_string(c.text.size()) + " characters");
        const Bytes input = icu_encode(from, c.text);
        const Bytes expected = icu_encode(to, c.text);

        ConversionHandle* h = open_two_step(c.from, c.to);
        ASSERT_NE(h, nullptr) << "no allocation failure gave a two-step handle";
        ASSERT_NE(h->first_step, nullptr);
        ASSERT_NE(h->second_step, nullptr);
        EXPECT_EQ(h->first_step->to_code_page, 13488u);
        const Converted size = convert(h, input, 0);
        EXPECT_EQ(size.rc, RC_OK);
        EXPECT_EQ(size.length, expected.size());
        const Converted out = convert(h, input, static_cast<uint32_t>(expected.size()));
        EXPECT_EQ(out.rc, RC_OK);
        EXPECT_EQ(out.out, expected);
        if (expected.size() >= 2) {  // (a capacity of 0 would be a size query)
            const Converted small = convert(h, input, static_cast<uint32_t>(expected.size() / 2));
            EXPECT_EQ(small.rc, RC_OUTPUT_TOO_SMALL);
        }
        EXPECT_EQ(QorICONV_Term(h), RC_OK);
    }
}

// Allocation failure at every point of a call on a fresh pivot handle (the
// call that used to enlarge its buffer): the call reports RC_NO_MEMORY, never
// another failure or other bytes, and leaves the handle as it was, so that the
// same call with memory back converts as on a handle that never failed.
TEST_F(Pivot, AllocationFailureDuringConvert) {
    const PivotCase cases[] = {{850, 37, &kWestern}, {930, 939, &kJapaneseLatin}};
    for (const PivotCase& c : cases) {
        const std::string& from = bundled(c.from).icu;
        const std::string& to = bundled(c.to).icu;
        SCOPED_TRACE(from + " -> " + to);
        const std::u16string text = repeated(*c.text, 200);
        const Bytes input = icu_encode(from, text);
        const Bytes expected = icu_encode(to, text);
        ASSERT_GT(input.size(), 8192u);
        for (uint32_t capacity : {static_cast<uint32_t>(expected.size()), 0u}) {
            SCOPED_TRACE("capacity " + std::to_string(capacity));
            long points = 0;
            {
                Handle h(c.from, c.to);
                ASSERT_EQ(h.init_result(), RC_OK);
                fault_alloc_fail_at(0);
                const Converted clean = convert(h, input, capacity);
                points = fault_alloc_count();
                EXPECT_EQ(clean.rc, RC_OK);
                EXPECT_EQ(clean.length, expected.size());
            }
            for (long n = 1; n <= points + 1; ++n) {
                SCOPED_TRACE("allocation " + std::to_string(n));
                Handle h(c.from, c.to);
                ASSERT_EQ(h.init_result(), RC_OK);
                fault_alloc_fail_at(n);
                const Converted failed = convert(h, input, capacity);
                fault_alloc_fail_at(0);
                if (n <= points) {
                    EXPECT_EQ(failed.rc, RC_NO_MEMORY);
                } else {
                    EXPECT_EQ(failed.rc, RC_OK);
                }
                const Converted again = convert(h, input, capacity);
                EXPECT_EQ(again.rc, RC_OK);
                EXPECT_EQ(again.length, expected.size());
                if (capacity != 0) {
                    EXPECT_EQ(hex(again.out), hex(expected));
                }
            }
        }
    }
}

// A long input through a pivot needs no memory that grows with it: the
// library asks for nothing while converting 64 MiB (it used to ask for twice
// the input), and the bytes match ICU's conversion of the same text. 850 to
// 37 goes through the composed byte table, 930 to 939 through the buffer.
TEST_F(Pivot, LongInputInBoundedMemory) {
    const PivotCase cases[] = {{850, 37, &kWestern}, {930, 939, &kJapaneseLatin}};
    for (const PivotCase& c : cases) {
        const std::string& from = bundled(c.from).icu;
        const std::string& to = bundled(c.to).icu;
        SCOPED_TRACE(from + " -> " + to);
        // Each piece begins and ends in the single-byte state, so the pieces
        // joined are the text repeated, in either code set.
        const Bytes unit_in = icu_encode(from, *c.text);
        const Bytes unit_out = icu_encode(to, *c.text);
        constexpr std::size_t kLength = std::size_t{64} << 20;
        Bytes input, expected;
        input.reserve(kLength + unit_in.size());
        expected.reserve(kLength + unit_out.size());
        while (input.size() < kLength) {
            input.insert(input.end(), unit_in.begin(), unit_in.end());
            expected.insert(expected.end(), unit_out.begin(), unit_out.end());
        }
        Handle h(c.from, c.to);
        ASSERT_EQ(h.init_result(), RC_OK);
        ASSERT_EQ(h.get()->single_step, 1u);
        Bytes out(expected.size());
        for (uint32_t capacity : {0u, static_cast<uint32_t>(out.size())}) {
            fault_alloc_fail_at(0);
            uint32_t length = capacity;
            const ResultCode rc = QorICONV_Convert(h, input.data(), static_cast<uint32_t>(input.size()),
                                                   out.data(), &length);
            const unsigned long long asked = fault_alloc_bytes();
            EXPECT_EQ(rc, RC_OK);
            EXPECT_EQ(length, expected.size());
            EXPECT_LE(asked, 1u << 20) << "bytes allocated during the call, capacity " << capacity;
        }
        EXPECT_TRUE(out == expected);
    }
}

// An input length above 2^31: measured without any allocation and
// without a refusal. The input is a mapping of zero pages, which holds no
// memory; the byte 0x00 is U+0000 in 850 and 0x00 in 37.
TEST_F(Pivot, LongInputOverTwoGibibytes) {
    if (sizeof(void*) < 8) GTEST_SKIP() << "needs a 64-bit address space";
    for (uint64_t n : {uint64_t{0x80000001u}}) {
        SCOPED_TRACE(n);
        void* pages = mmap(nullptr, n, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        ASSERT_NE(pages, MAP_FAILED);
        Handle h(850, 37);
        ASSERT_EQ(h.init_result(), RC_OK);
        fault_alloc_fail_at(0);
        uint32_t length = 0;
        uint8_t none = 0;
        EXPECT_EQ(QorICONV_Convert(h, pages, static_cast<uint32_t>(n), &none, &length), RC_OK);
        EXPECT_EQ(length, n);
        EXPECT_EQ(fault_alloc_bytes(), 0u);
        munmap(pages, n);
    }
}

}  // namespace
}  // namespace zeq::e2e
