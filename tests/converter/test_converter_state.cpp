// converter_save_state, converter_restore_state and converter_finish, the
// operations with which a conversion step makes every call whole.
#include <gtest/gtest.h>

#include "converter/pivot_converter.h"
#include "converter/ucs_converter.h"
#include "support_exec.h"
#include "table/uconv_object.h"

namespace zeq::test {
namespace {

// Reads the live state from the table object of a single UCS converter: 1 inside a double-byte
// run, 0 outside. For a pivot, pass one of its inner converters, not the pivot itself.
uint32_t shift_state(Converter* ucs) { return as_ucs_converter(ucs)->table->shift_state; }

struct Finish {
    ExecStatus status;
    std::size_t output_left;
    Bytes out;
};

// The room goes to converter_finish unchecked against the real buffer, so a caller must not ask
// for more than 8. Both the output pointer and the count left are passed by address, and the call
// moves them.
Finish finish(Converter* cd, std::size_t room, bool measuring) {
    uint8_t buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), 0xEE);
    uint8_t* out = buffer;
    std::size_t left = room;
    Finish f;
    f.status = converter_finish(cd, &out, &left, measuring);
    f.output_left = left;
    // Takes only the bytes the call moved the pointer past, so a refused or measuring call gives
    // an empty result.
    f.out.assign(buffer, out);
    return f;
}

TEST(ConverterState, FinishEndsTheDoubleByteStateOfAConverterFromUcs2) {
    Open cd("ZT-ST", "");
    ASSERT_TRUE(cd.ok());
    // The input ends on a double-byte character with nothing after it to close the run, so the
    // state stays 1.
    exec(cd, ucs2le(u"A\uFF21"), 10);
    ASSERT_EQ(shift_state(cd), 1u);

    // Saved before any finish, because a measuring finish changes the state too and the real one
    // below has to start from 1 again.
    ConverterState saved;
    converter_save_state(cd, &saved);
    EXPECT_EQ(saved.target_shift, 1u);
    EXPECT_EQ(saved.source_shift, 0u);

    // No room: ExecStatus::kOutputFull, nothing written, the state unchanged.
    Finish f = finish(cd, 0, false);
    EXPECT_EQ(f.status, ExecStatus::kOutputFull);
    EXPECT_TRUE(f.out.empty());
    EXPECT_EQ(f.output_left, 0u);
    EXPECT_EQ(shift_state(cd), 1u);

    // Measuring counts the byte only.
    f = finish(cd, 0, true);
    EXPECT_EQ(f.status, ExecStatus::kOk);
    // The count left starts at 0 and goes down by one, wrapping around as an unsigned value;
    // subtracting it from 0 gives back the 1 byte measured.
    EXPECT_EQ(0 - f.output_left, 1u);
    EXPECT_TRUE(f.out.empty());
    EXPECT_EQ(shift_state(cd), 0u);

    converter_restore_state(cd, &saved);
    EXPECT_EQ(shift_state(cd), 1u);
    f = finish(cd, 5, false);
    EXPECT_EQ(f.status, ExecStatus::kOk);
    EXPECT_EQ(hex(f.out), "0F");
    EXPECT_EQ(f.output_left, 4u);
    EXPECT_EQ(shift_state(cd), 0u);

    // In the single-byte state there is nothing to end.
    f = finish(cd, 5, false);
    EXPECT_EQ(f.status, ExecStatus::kOk);
    EXPECT_TRUE(f.out.empty());
    EXPECT_EQ(f.output_left, 5u);
}

TEST(ConverterState, ConvertersToUcs2HaveNothingToFinish) {
    Open cd("UCS-2", "ZT-ST");
    ASSERT_TRUE(cd.ok());
    // A shift-out and one pair with no shift-in, so the source side is left in state 1.
    exec(cd, Bytes{0x0E, 0x42, 0xC1}, 10);
    ASSERT_EQ(shift_state(cd), 1u);
    ConverterState saved;
    converter_save_state(cd, &saved);
    EXPECT_EQ(saved.source_shift, 1u);
    EXPECT_EQ(saved.target_shift, 0u);

    const Finish f = finish(cd, 4, false);
    EXPECT_EQ(f.status, ExecStatus::kOk);
    EXPECT_TRUE(f.out.empty());
    EXPECT_EQ(shift_state(cd), 1u);  // the source's state belongs to the input

    // A lone shift-in brings the state back to 0, so that the restore has a difference to undo.
    exec(cd, Bytes{0x0F}, 10);
    EXPECT_EQ(shift_state(cd), 0u);
    converter_restore_state(cd, &saved);
    EXPECT_EQ(shift_state(cd), 1u);
}

TEST(ConverterState, PivotStatesAndFinish) {
    Open to_stateful("ZT-ST", "ZT-DB");
    Open from_stateful("ZT-DB", "ZT-ST");
    ASSERT_TRUE(to_stateful.ok() && from_stateful.ok());
    // Both pointers reach into descriptors that the Open objects hold, so they are good only while
    // those live.
    PivotConverter* p = as_pivot_converter(to_stateful.get());
    PivotConverter* q = as_pivot_converter(from_stateful.get());

    EXPECT_EQ(hex(exec(to_stateful, Bytes{'A', 0x82, 0x60}, 10).out), "41 0E 42 C1");
    exec(from_stateful, Bytes{0x0E, 0x42, 0xC1}, 10);

    ConverterState s;
    converter_save_state(to_stateful, &s);
    EXPECT_EQ(s.target_shift, 1u);
    EXPECT_EQ(s.source_shift, 0u);
    converter_save_state(from_stateful, &s);
    EXPECT_EQ(s.source_shift, 1u);
    EXPECT_EQ(s.target_shift, 0u);

    // The pivot's target ends its state; a pivot from a stateful source
    // has nothing to end.
    Finish f = finish(to_stateful, 3, false);
    EXPECT_EQ(hex(f.out), "0F");
    EXPECT_EQ(shift_state(p->target_converter), 0u);
    f = finish(from_stateful, 3, false);
    EXPECT_TRUE(f.out.empty());
    EXPECT_EQ(shift_state(q->source_converter), 1u);

    const ConverterState both{1, 1};
    converter_restore_state(to_stateful, &both);
    EXPECT_EQ(shift_state(p->target_converter), 1u);
    EXPECT_EQ(shift_state(p->source_converter), 0u);  // ZT-DB has no states to keep
    // The finish above left this source in state 1, so the 0 seen afterwards comes from the
    // restore.
    const ConverterState neither{0, 0};
    converter_restore_state(from_stateful, &neither);
    EXPECT_EQ(shift_state(q->source_converter), 0u);
}

TEST(ConverterState, BadDescriptors) {
    for (Converter* cd : {static_cast<Converter*>(nullptr), invalid_converter()}) {
        // Starts from 7 so that the zeros expected below prove the save writes both fields even
        // for a bad descriptor.
        ConverterState s{7, 7};
        converter_save_state(cd, &s);
        EXPECT_EQ(s.source_shift, 0u);
        EXPECT_EQ(s.target_shift, 0u);
        converter_restore_state(cd, &s);  // no effect, no crash
        const Finish f = finish(cd, 4, false);
        EXPECT_EQ(f.status, ExecStatus::kBadArgument);
    }
}

}  // namespace
}  // namespace zeq::test
