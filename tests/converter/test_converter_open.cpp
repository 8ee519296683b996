// converter_open's choice of class and its failures, and the results of
// converter_exec and converter_close.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "converter/converter.h"
#include "converter/pivot_converter.h"
#include "converter/ucs_converter.h"
#include "locate/open_outcome.h"
#include "platform/alloc.h"
#include "support/fault_alloc.h"
#include "support_exec.h"

namespace zeq::test {
namespace {

// Opens converters by target and source name and checks what comes back: a descriptor whose head
// holds the exec and close functions for that pair, or invalid_converter() with the reason in a
// class record's error word. In the opens that succeed, an empty name means UCS-2, and two table
// names give a pivot. The exec tests then run the opened descriptors and compare result, errno,
// output and what is left of input and room. Class records and the allocation failure switch are
// shared by all tests, so each test sets the error word before an open it judges and turns the
// switch off afterwards.
TEST(ConverterOpen, ChoosesTheClassByTheNames) {
    const struct {
        const char* to;
        const char* from;
        // Expected head flags: the rows with UCS-2 on one side have the lowest bit set, the pivot
        // rows do not.
        uint32_t flags;
        ConverterExecFn exec;
        ConverterCloseFn close;
    } cases[] = {
        {"UCS-2", "ZT-SRC", 0x40000001, exec_to_ucs, ucs_converter_close},
        {"", "ZT-SRC", 0x40000001, exec_to_ucs, ucs_converter_close},
        {"ZT-DST", "", 0x40000001, exec_from_ucs, ucs_converter_close},
        {"ZT-DST", "UCS-2", 0x40000001, exec_from_ucs, ucs_converter_close},
        {"ZT-DST@sub=yes,endian=big", "UCS-2", 0x40000001, exec_from_ucs, ucs_converter_close},
        {"ZT-DST", "ZT-SRC", 0x40000000, pivot_converter_exec, pivot_converter_close},
        {"ZT-DST@sub=no", "ZT-ST", 0x40000000, pivot_converter_exec, pivot_converter_close},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.to) + " <- " + c.from);
        // The target name comes first and the source second, as in converter_open.
        Open cd(c.to, c.from);
        ASSERT_TRUE(cd.ok());
        const ConverterClass& head = cd.get()->head;
        EXPECT_EQ(head.type, 10);
        EXPECT_EQ(head.tag[0], 'C');
        EXPECT_EQ(head.tag[1], 'L');
        EXPECT_EQ(head.flags, c.flags);
        EXPECT_EQ(head.size, 28u);
        EXPECT_EQ(head.exec, c.exec);
        EXPECT_EQ(head.close, c.close);
    }
}

// A failed open says why in its outcome, not in the class record, which no
// open writes (opens on many threads read it only).
TEST(ConverterOpen, Failures) {
    const std::string long_name(300, 'N');
    const struct {
        std::string to;
        std::string from;
        ConverterClass* cls;
    } cases[] = {
        {"UCS-2", "UCS-2", &ucs_converter_class},
        {"", "", &ucs_converter_class},
        {"UCS-2", "", &ucs_converter_class},
        {"@sub=yes", "", &ucs_converter_class},      // no name before "@"
        {"ZT-DST@sub=bad", "", &ucs_converter_class},  // the table exists
        {"ZT-DST@", "", &ucs_converter_class},
        {"ZT-DST@sub=yes,sub=no", "UCS-2", &ucs_converter_class},
        {long_name, "", &ucs_converter_class},        // longer than the name buffer
        {long_name + "@sub=yes", "", &ucs_converter_class},
        {"ZT-NONE", "", &ucs_converter_class},
        {"UCS-2", "ZT-NONE", &ucs_converter_class},
        {"UCS-2", "ZT-SRC@sub=yes", &ucs_converter_class},  // a source name is taken whole
        {"ZT-DST", "ZT-NONE", &pivot_converter_class},
        {"ZT-NONE", "ZT-SRC", &pivot_converter_class},
        {"ZT-DST@map=bad", "ZT-SRC", &pivot_converter_class},
        {"UCS-2@sub=yes", "ZT-SRC", &pivot_converter_class},  // not "UCS-2": no such table
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to + " <- " + c.from);
        const ConverterClass before = *c.cls;
        OpenOutcome outcome;
        Converter* cd = converter_open_detailed(c.to.c_str(), c.from.c_str(), &outcome);
        EXPECT_EQ(cd, invalid_converter());
        EXPECT_NE(outcome.status, OpenStatus::kOpened);
        EXPECT_NE(outcome.status, OpenStatus::kNoMemory);
        EXPECT_EQ(c.cls->error, before.error);
        EXPECT_EQ(c.cls->error, 0);
    }
}

// Every allocation of a pivot open (descriptor, inner converters, table
// objects, buffer) may fail: the open fails for want of memory and leaves nothing
// allocated (the leak checker of the sanitizer build sees the rest).
TEST(ConverterOpen, EachFailedAllocationFailsTheOpenCleanly) {
    {
        Open warm("ZT-DST", "ZT-SRC");  // loads the tables into the cache
        ASSERT_TRUE(warm.ok());
    }
    fault_alloc_fail_at(0);
    Converter* cd = converter_open("ZT-DST", "ZT-SRC");
    const long allocations = fault_alloc_count();
    ASSERT_NE(cd, invalid_converter());
    EXPECT_EQ(converter_close(cd), 0);
    ASSERT_GE(allocations, 4);

    for (long n = 1; n <= allocations; ++n) {
        SCOPED_TRACE("failing allocation " + std::to_string(n));
        OpenOutcome outcome;
        fault_alloc_fail_at(n);
        cd = converter_open_detailed("ZT-DST", "ZT-SRC", &outcome);
        fault_alloc_fail_at(0);
        EXPECT_EQ(cd, invalid_converter());
        EXPECT_EQ(outcome.status, OpenStatus::kNoMemory);
        if (cd != invalid_converter()) converter_close(cd);
    }
}

TEST(ConverterExec, SubstitutionsAreCounted) {
    Open from_ucs("ZT-DST", "");
    Open pivot("ZT-DST", "ZT-SRC");
    ASSERT_TRUE(from_ucs.ok() && pivot.ok());

    Exec e = exec(from_ucs, ucs2le(u"A@B"), 10);  // '@' is substituted
    EXPECT_EQ(e.result, 1u);
    EXPECT_EQ(e.status, ExecStatus::kOk);
    EXPECT_EQ(hex(e.out), "C1 1A C2");

    e = exec(pivot, Bytes{'A', '@', 'B'}, 10);
    EXPECT_EQ(e.result, 1u);
    EXPECT_EQ(e.status, ExecStatus::kOk);
    EXPECT_EQ(hex(e.out), "C1 1A C2");

    // A size query through the pivot also succeeds.
    e = exec(pivot, Bytes{'A', 'B'}, 0);
    EXPECT_EQ(e.result, 0u);
    EXPECT_EQ(e.status, ExecStatus::kOk);
    EXPECT_EQ(0 - e.output_left, 2u);
}

TEST(ConverterExec, FailuresLeaveTheirReason) {
    Open from_ucs("ZT-DST@sub=no", "");
    Open to_ucs("UCS-2", "ZT-DB");
    Open big("ZT-DST@endian=big", "");
    ASSERT_TRUE(from_ucs.ok() && to_ucs.ok() && big.ok());

    EXPECT_EQ(exec(from_ucs, ucs2le(u"ABC"), 2).status, ExecStatus::kOutputFull);
    EXPECT_EQ(exec(from_ucs, ucs2le(u"A@"), 10).status, ExecStatus::kStopped);
    EXPECT_EQ(exec(from_ucs, Bytes{'A', 0, 'B'}, 10).status, ExecStatus::kIncomplete);  // odd count
    EXPECT_EQ(exec(to_ucs, Bytes{'A', 0x82}, 10).status, ExecStatus::kIncomplete);      // cut pair

    // No memory for the swapped copy of big-endian input: nothing changes.
    fault_alloc_fail_at(1);
    Exec e = exec(big, ucs2be(u"AB"), 10);
    fault_alloc_fail_at(0);
    EXPECT_EQ(e.result, 0u);
    EXPECT_EQ(e.status, ExecStatus::kNoMemory);
    EXPECT_EQ(e.consumed, 0u);
    EXPECT_EQ(e.output_left, 10u);
}

// A stop names its character in the result (for the callers that ask): its
// bytes in the source, and the code point of one the target lacks (none for
// bytes that are no character). The streaming interface reports these as
// they are.
TEST(ConverterExec, StopNamesItsCharacter) {
    const struct {
        const char* to;
        const char* from;
        Bytes input;
        std::size_t consumed;
        uint32_t length;
        uint32_t code_point;
    } cases[] = {
        {"ZT-DST@sub=no", "", ucs2le(u"A@"), 2, 2, 0x40},
        {"ZT-DST@sub=no", "", ucs2le(u"A\xD83D\xDE00"), 2, 4, 0x1F600},  // a pair, no mapping
        {"UTF-8@sub=no", "", ucs2le(u"a\xDC00"), 2, 2, 0xDC00},
        {"UCS-2", "UTF-8", Bytes{'a', 0xE6, 'b'}, 1, 1, kNoCodePoint},
        {"UCS-2", "UTF-8", Bytes{'a', 0xF0, 0x9F, 'b'}, 1, 2, kNoCodePoint},
        {"UCS-2", "ZT-SRC", Bytes{'A', 0xFF}, 1, 1, kNoCodePoint},
        // Through a pivot: stage one's stop, and stage two's, which is the
        // source's character again.
        {"ZT-DST", "ZT-SRC", Bytes{'A', 'B', 0xFF}, 2, 1, kNoCodePoint},
        {"ZT-DST@sub=no", "ZT-SRC", Bytes{'A', '@'}, 1, 1, 0x40},
        {"ZT-DST@sub=no", "UTF-8", Bytes{'A', 0xE2, 0x82, 0xAC}, 1, 3, 0x20AC},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.to) + " <- " + c.from + ": " + hex(c.input));
        Open cd(c.to, c.from);
        ASSERT_TRUE(cd.ok());
        uint8_t out[64];
        const ExecResult r =
            converter_exec_naming_stop(cd, c.input.data(), c.input.size(), out, sizeof out);
        EXPECT_EQ(r.status, ExecStatus::kStopped);
        EXPECT_EQ(r.consumed, c.consumed);
        EXPECT_EQ(r.stop.length, c.length);
        EXPECT_EQ(r.stop.code_point, c.code_point);
    }
}

TEST(ConverterExec, BadDescriptors) {
    for (Converter* cd : {static_cast<Converter*>(nullptr), invalid_converter()}) {
        const Bytes input{'A'};
        uint8_t out[2] = {0xEE, 0xEE};
        const ExecResult r = converter_exec(cd, input.data(), 1, out, sizeof out);
        EXPECT_EQ(r.status, ExecStatus::kBadArgument);
        EXPECT_EQ(r.consumed, 0u);
        EXPECT_EQ(r.written, 0u);
        EXPECT_EQ(out[0], 0xEE);

        errno = 4242;
        EXPECT_EQ(converter_close(cd), -1);
        EXPECT_EQ(errno, 4242);
    }
}

}  // namespace
}  // namespace zeq::test
