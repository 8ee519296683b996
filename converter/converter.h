// Converter layer: iconv-style descriptors over code set names.
//
// Contract of every exec operation (and of converter_exec): convert as much of
// the `input_count` bytes at `input` as fits into the `output_room` bytes at
// `output`, a character whole or not at all, and say what happened in one
// ExecResult (below): how far it read and wrote, how many characters it
// substituted, and why it stopped. Nothing else carries the outcome: no
// error word, no errno. A room of 0 (to UCS-2: below 2) measures: nothing is
// written (`output` may be null), the input is consumed as if converted, and
// `written` is the size the output needs. A null `input` asks for a reset
// instead: the converter goes back to its initial state, writing into the
// output what ends the target's shift state (`written`).
//
// Code set names: "UCS-2" (or the empty name) is UCS-2; "UTF-8" and
// "IBM-1208" are UTF-8 (utf8_converter.h); "UTF-16", "UTF-16LE",
// "UTF-16BE", "UTF-32", "UTF-32LE" and "UTF-32BE" are those forms
// (utf16_32_converter.h); "ISO-2022-JP" and "ISO-2022-KR" (iso2022_converter.h)
// and "GB18030" (gb18030_converter.h) are stateful or algorithmic code sets of
// classes of their own; every other name is a table code set. One side UCS-2: a UCS or UTF-8 converter; neither: a pivot through
// UCS-2 whose inner converters are chosen the same way.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zeq {

struct ConverterClass;
struct ConverterActions;
struct OpenOutcome;
struct Converter;
struct UconvObject;
struct SourceChar;

// Why an exec ended.
enum class ExecStatus : uint8_t {
    kOk,           // the whole input is converted
    kOutputFull,   // the next character does not fit in the room left
    kStopped,      // at a character to stop at: bytes that are no character of
                   // the source, or a character the target lacks
    kIncomplete,   // the input ends inside a character (from UCS-2 also: an
                   // odd byte count, the last byte left)
    kNoMemory,     // a working copy could not be allocated
    kBadArgument,  // no descriptor, or a table of a kind without kernel
};

constexpr uint32_t kNoCodePoint = 0xFFFFFFFFu;

// The character at input + consumed where an exec stopped (kStopped): its
// bytes in the source and, for a character the target lacks, its Unicode
// value. A class's exec may fill it where it meets the character; else
// converter_exec_naming_stop reads it there through the class's
// source_char.
struct ExecStop {
    uint32_t length = 0;
    uint32_t code_point = kNoCodePoint;  // kNoCodePoint: bytes that are no character
};

// The one outcome of an exec: what the five's result codes and the stream's
// statuses are made from (api/result_codes.h).
struct ExecResult {
    ExecStatus status = ExecStatus::kOk;
    std::size_t consumed = 0;       // input bytes converted, skipped or passed
    std::size_t written = 0;        // output bytes; measuring: the bytes needed
    // Characters replaced by a substitution character; with kOutputFull also
    // one chosen for the character that did not fit, as the tables count it.
    std::size_t substitutions = 0;
    ExecStop stop;  // kStopped: the character there
};

using ConverterOpenFn = Converter* (*)(ConverterClass* cls, const char* to, const char* from);
using ConverterExecFn = ExecResult (*)(Converter* cd, const uint8_t* input, std::size_t input_count,
                                       uint8_t* output, std::size_t output_room);
using ConverterCloseFn = int (*)(Converter* cd);

// Static record, one per class; every descriptor begins with a copy. The
// header words and `open` are carried as the record has them and read by
// nothing; `error` stays 0: an exec's outcome is its ExecResult, an open's
// its OpenOutcome.
struct ConverterClass {
    uint16_t type;       // 10
    char tag[2];         // "CL"
    uint32_t flags;      // 0x40000001 UCS converter, 0x40000000 pivot converter
    uint32_t size;       // 28, the record's size on the 32-bit target
    ConverterOpenFn open;
    ConverterExecFn exec;
    ConverterCloseFn close;
    int32_t error;       // error word
};

// What a converter does where it meets a character that the target lacks
// (unmappable) or bytes that are no character of the source (invalid): it
// stops before it, drops it, or writes the target's substitution character
// (towards UCS-2 a unit, U+001A unless `bytes` give one) and goes on, in the
// conversion loop itself. The five functions keep the defaults: unmappable
// characters as the table's settings say, invalid input stops.
enum class Action : uint8_t { kDefault, kStop, kSkip, kSubstitute };
struct ConverterActions {
    Action unmappable = Action::kDefault;
    Action invalid = Action::kDefault;
    const uint8_t* bytes = nullptr;  // substitution bytes in the target code set; null: its own
    std::size_t length = 0;
    // Between the two halves of a pivot: the reading half writes the mark
    // (kSubstituteMark, table/uconv_object.h) for invalid input it is to
    // substitute, and the writing half writes its substitution bytes for it.
    bool mark = false;
};

// What setting a converter's actions gives, one meaning each.
enum class ActionsResult : uint8_t {
    kOk,
    kUnsuitable,     // substitution bytes that do not suit the target, or
                     // substitution asked for where the target has no bytes
    kNoMemory,       // a pivot's composed table for the new settings could
                     // not be allocated: close the descriptor
    kNoDescriptor,   // no open descriptor (converter_set_actions)
};

// The classes of descriptor.
enum class ConverterKind : uint8_t {
    kUcs,    // a table code set and UCS-2 (ucs_converter.h)
    kUtf8,   // UTF-8 and UCS-2 (utf8_converter.h)
    kPivot,  // two of the above through UCS-2 (pivot_converter.h)
    kUtfForm,  // UTF-16 or UTF-32 and UCS-2 (utf16_32_converter.h)
    kIso2022,  // ISO-2022-JP or -KR and UCS-2 (iso2022_converter.h)
    kGb18030,  // GB18030 and UCS-2 (gb18030_converter.h)
    kIdentity,  // a code set to itself: a copy (bytes_converter.h)
    kBuiltin,   // the built-in byte tables, without a table file (bytes_converter.h)
};

// What a kind of descriptor is asked beside open, exec and close, so that
// no caller learns a converter's class or direction by comparing its
// functions.
struct ConverterOperations {
    // Takes the UCS-2 side as little-endian whatever the name's modifiers
    // said: the side that a pivot's intermediate buffer joins (null for a
    // pivot, which has no UCS-2 side).
    void (*ucs2_little_endian)(Converter* cd);
    // The class: which record the descriptor is the head of.
    ConverterKind kind;
    // The direction: true when it converts into UCS-2 (reads code set bytes
    // or UTF-8), false when it converts from UCS-2 and for a pivot.
    bool to_ucs2;
    // The converter that reads the source and the one that writes the
    // target: the descriptor itself, or a pivot's inner converters.
    Converter* (*reading_side)(Converter* cd);
    Converter* (*writing_side)(Converter* cd);

    // What the streaming interface asks (converter/stream_support.h, whose
    // functions of the same names describe them); a pivot asks its sides.
    // The character of the source at `bytes` (out filled in by the caller
    // for a character of one byte without value), with which
    // converter_exec_naming_stop names the character of a stop.
    void (*source_char)(Converter* cd, const uint8_t* bytes, std::size_t count, SourceChar* out);
    // Writes the target's substitution character: kOk, kOutputFull, or
    // kStopped where the target has no bytes for it.
    ExecStatus (*write_substitution)(Converter* cd, uint8_t** output, std::size_t* output_count);
    // Sets what the converter does where it meets a character the target
    // lacks or bytes that are no character of the source: kOk, kUnsuitable
    // or kNoMemory (ActionsResult).
    ActionsResult (*set_actions)(Converter* cd, const ConverterActions& actions);

    // Towards UCS-2: passes the bytes at the start of `bytes` (`count`) that
    // give no unit before the first character that does (shift bytes, bad
    // runs that are skipped), moving the shift state as the conversion
    // would; returns how many. Null for the converters from UCS-2.
    std::size_t (*pass_to_unit)(Converter* cd, const uint8_t* bytes, std::size_t count);

    // The table object that a pass joining two converters at their UCS-2
    // sides may use in place of this converter: the converter does nothing
    // but call it (little-endian UCS-2 side, no newline swap). Null for the
    // other converters, and for the classes without a table.
    UconvObject* (*direct_table)(const Converter* cd);

    // A class whose state is its own, not a table's shift state (the
    // ISO-2022 converters): saved and put back as one word, ended by
    // converter_finish (kOk, or kOutputFull). Null for the other classes.
    uint32_t (*state_save)(const Converter* cd) = nullptr;
    void (*state_restore)(Converter* cd, uint32_t state) = nullptr;
    ExecStatus (*state_finish)(Converter* cd, uint8_t** output, std::size_t* output_count,
                               bool measuring) = nullptr;

    // Says whether the text goes on after the input of the next execs (a
    // piece of a stream before its end): then the units at the end of an
    // input that begin a sequence of several code points of the table's
    // extension section are held back, left unconsumed with kIncomplete,
    // to be offered again with what follows. Set by the streaming interface
    // only; a converter starts with "the text ends here", which the five
    // functions keep. Null for the classes that hold nothing back.
    void (*set_text_continues)(Converter* cd, bool continues) = nullptr;

    // A whole call at once, for short calls that would otherwise spend more
    // on the general exec's bookkeeping than on converting: converts all
    // `input_count` bytes into the `output_count` bytes at `output` and gives
    // true with the bytes written in *written, when the descriptor can do so
    // without state and nothing in the input needs more than the plain table
    // (no stop, substitution, special unit, and enough room). Otherwise gives
    // false, having written at most output that the general exec writes the
    // same, and changed nothing else: the caller then runs the general exec,
    // whose outcome is the call's. Null where a class never can; a
    // descriptor of a class that can (a single-byte table, two composed)
    // says no at once when it cannot.
    bool (*whole_call)(Converter* cd, const uint8_t* input, std::size_t input_count,
                       uint8_t* output, std::size_t output_count, std::size_t* written) = nullptr;

    // The call converts its whole input or nothing, as the five functions
    // specify for their identity copies and built-in conversions: it never
    // measures (no room is too little room), and a failed call writes
    // nothing and leaves the caller's output count as it was.
    bool whole_text = false;
};

// The descriptor itself, as the reading or writing side of a converter that
// is not a pivot.
inline Converter* converter_itself(Converter* cd) { return cd; }

// Head of every descriptor: the copy of its class record, the operations of
// its class and direction, and the table objects whose shift state it
// converts in (set at open; null: none), through which the state functions
// below work without knowing the classes.
struct Converter {
    ConverterClass head;
    const ConverterOperations* ops;
    UconvObject* reading_table;  // the one that reads code set bytes
    UconvObject* writing_table;  // the one that writes them
};

// The invalid descriptor: all bits set.
inline Converter* invalid_converter() {
    return reinterpret_cast<Converter*>(~static_cast<std::uintptr_t>(0));
}

Converter* converter_open(const char* to, const char* from);

// converter_open that also tells why it could not open a converter with
// tables. *outcome (an OpenOutcome, locate/open_outcome.h; may be null) is
// cleared, then filled on the way down by the table search, the table cache,
// the table object and the two converter classes: `status` says what
// happened (kOpened; kNoTable, kUnknownCodeSet, kMalformedModifier, for
// which the library answers with its built-in tables; kNotRegularFile,
// kUnreadable, kMalformed, kNoSubstitution when a table was found at `path`
// but cannot serve; kNoMemory, which must make the caller's open fail),
// `path` the table file found ("" when none was), `code_set` the name it was
// looked for under and `reason` a short static text (the validator's words
// for a malformed table). A pivot reports its source side's failure first,
// a lack of memory on either side before anything else.
Converter* converter_open_detailed(const char* to, const char* from, OpenOutcome* outcome);

// What an open may ask for beyond the names.
struct ConverterOpenOptions {
    // Both sides take the z/OS UNIX newline convention (as a "newline=unix"
    // modifier on both names would): EBCDIC 0x15 <-> U+000A and 0x25 <->
    // U+0085. Tables without the usual EBCDIC newlines are not affected.
    bool newline_unix;
    // The converters that read code set bytes are opened without
    // substitution from UCS-2: they never convert from UCS-2, so a table
    // without substitution bytes serves them too.
    bool readers_without_substitution = false;
    // The converter that writes the target does not substitute either,
    // whatever the modifiers of its name say.
    bool substitution_off = false;
};
// converter_open with options; a null `options` is converter_open.
Converter* converter_open_with(const char* to, const char* from, const ConverterOpenOptions* options);
// Both: options (may be null) and the outcome (may be null).
Converter* converter_open_full(const char* to, const char* from, const ConverterOpenOptions* options,
                               OpenOutcome* outcome);
// Runs the descriptor's exec (the contract at the top of this file); a null or
// invalid descriptor gives kBadArgument. In line: every conversion passes
// here, and the result is built by the exec in the caller's place (a copy of
// a record just written field by field would read it back wider than it was
// stored, which stalls).
inline ExecResult converter_exec(Converter* cd, const uint8_t* input, std::size_t input_count,
                                 uint8_t* output, std::size_t output_room) {
    const bool valid = cd != nullptr && cd != invalid_converter() && cd->head.exec != nullptr;
    return valid ? cd->head.exec(cd, input, input_count, output, output_room)
                 : ExecResult{ExecStatus::kBadArgument, 0, 0, 0, ExecStop{}};
}

// ConverterOperations::set_text_continues, where the class has it.
inline void converter_set_text_continues(Converter* cd, bool continues) {
    if (cd != nullptr && cd != invalid_converter() && cd->ops->set_text_continues != nullptr)
        cd->ops->set_text_continues(cd, continues);
}

// Names the character of a stop in *stop: the class's source_char at
// `bytes`, in the state the conversion left there.
void converter_fill_stop(Converter* cd, const uint8_t* bytes, std::size_t count, ExecStop* stop);

// converter_exec for a caller that reports where a conversion stopped (the
// streaming interface): at a stop that the class did not describe, `stop`
// names the character there. The five functions, which report no
// character, and a pivot's stages do without.
inline ExecResult converter_exec_naming_stop(Converter* cd, const uint8_t* input,
                                             std::size_t input_count, uint8_t* output,
                                             std::size_t output_room) {
    ExecResult r = converter_exec(cd, input, input_count, output, output_room);
    if (r.status == ExecStatus::kStopped && r.stop.length == 0 && input != nullptr &&
        r.consumed < input_count) [[unlikely]]
        converter_fill_stop(cd, input + r.consumed, input_count - r.consumed, &r.stop);
    return r;
}

// converter_exec over the caller's pointers and counts, which it advances by
// what was consumed and written (measuring: the output pointer stays and the
// count wraps below zero by the size needed, so that "count before minus
// count after" is that size).
inline ExecResult converter_exec_advancing(Converter* cd, const uint8_t** input,
                                           std::size_t* input_count, uint8_t** output,
                                           std::size_t* output_count) {
    ExecResult r = converter_exec(cd, input != nullptr ? *input : nullptr,
                                  input != nullptr ? *input_count : 0, *output, *output_count);
    if (input != nullptr) {
        *input += r.consumed;
        *input_count -= r.consumed;
    }
    // Measuring writes nothing: the pointer stays, the count says the size
    // (more than the room, or nothing).
    if (r.written <= *output_count) *output += r.written;
    *output_count -= r.written;
    return r;
}
int converter_close(Converter* cd);

// Conversion state of a descriptor (the shift states of the table objects it
// owns), saved before a call and put back when the call must leave no trace:
// a size query, a failed call, the pivot's rollback.
struct ConverterState {
    uint32_t source_shift;  // state of the converter that reads code set bytes
    uint32_t target_shift;  // state of the converter that writes code set bytes
};
// True when the descriptor has a stateful table (kind 4), a form with a
// byte-order mark (UTF-16, UTF-32) or a class with a state of its own
// (ConverterOperations::state_save) on either side: only then can restoring
// the state or converter_finish change anything (0 in both fields is the
// initial state).
bool converter_save_state(const Converter* cd, ConverterState* state);
void converter_restore_state(Converter* cd, const ConverterState* state);

// The one owner of the save and restore around a call that must leave no
// trace: saves the descriptor's state when made and puts it back when it goes
// out of scope, unless keep() said the call is to stand. Only a stateful
// table's state can change, so without one there is nothing to put back. A
// null descriptor has no state.
class ConverterStateGuard {
public:
    explicit ConverterStateGuard(Converter* cd)
        : cd_(cd), stateful_(cd != nullptr && converter_save_state(cd, &saved_)) {}
    ~ConverterStateGuard() {
        if (!kept_) restore_now();
    }
    ConverterStateGuard(const ConverterStateGuard&) = delete;
    ConverterStateGuard& operator=(const ConverterStateGuard&) = delete;

    bool stateful() const { return stateful_; }
    // The call succeeded: its state stays.
    void keep() { kept_ = true; }
    // Puts the saved state back at once (and not again at the end).
    void restore_now() {
        if (stateful_) converter_restore_state(cd_, &saved_);
        kept_ = true;
    }

private:
    Converter* cd_;
    ConverterState saved_{};
    bool stateful_;
    bool kept_ = false;
};

// Ends the output in the initial shift state: when the converter writes a
// stateful code set and is in its double-byte state, writes the shift-in byte
// (measuring: only counts it, by reducing *output_count, which may wrap).
// Returns kOk, or kOutputFull when there is no room (nothing written, state
// unchanged), kBadArgument for no descriptor. Converters to UCS-2 have
// nothing to end.
ExecStatus converter_finish(Converter* cd, uint8_t** output, std::size_t* output_count,
                            bool measuring);

}  // namespace zeq
