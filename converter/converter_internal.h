// Helpers shared by the converter classes.
#pragma once

#include <cstdint>
#include <cstring>

#include "converter/converter.h"
#include "table/uconv_object.h"

namespace zeq {

inline bool converter_valid(const Converter* cd) {
    return cd != nullptr && cd != invalid_converter();
}

// The head of a new descriptor: a copy of its class record. Nothing writes
// the class records, so opens on any number of threads only read them.
inline ConverterClass class_copy(const ConverterClass* cls) { return *cls; }

// An exec's outcome from its parts, for the classes' exec operations.
inline ExecResult exec_result(ExecStatus status, std::size_t consumed, std::size_t written,
                              std::size_t substitutions) {
    ExecResult r;
    r.status = status;
    r.consumed = consumed;
    r.written = written;
    r.substitutions = substitutions;
    return r;
}

// The same with the character of a stop, as a class's loop met it.
inline ExecResult exec_result(ExecStatus status, std::size_t consumed, std::size_t written,
                              std::size_t substitutions, ExecStop stop) {
    ExecResult r = exec_result(status, consumed, written, substitutions);
    r.stop = stop;
    return r;
}
// The stop at `length` bytes that are no character of the source.
inline ExecStop stop_at_bad_bytes(std::size_t length) {
    return ExecStop{static_cast<uint32_t>(length), kNoCodePoint};
}
// The stop at a unit of a UCS-2 source that the target cannot hold (a lone
// surrogate): one unit, named by its value as ucs2_source_char names it.
inline ExecStop stop_at_unit(uint32_t unit) { return ExecStop{2, unit}; }

// The status of a table call's result (TableResult, table/uconv_object.h).
inline ExecStatus exec_status_of(int table_result) {
    switch (table_result) {
        case kTableOk: return ExecStatus::kOk;
        case kTableOutputFull: return ExecStatus::kOutputFull;
        case kTableNoMapping: return ExecStatus::kStopped;
        case kTableIncomplete: return ExecStatus::kIncomplete;
        case kCreateNoMemory: return ExecStatus::kNoMemory;
        default: return ExecStatus::kBadArgument;
    }
}

// The converters that write their own bytes from UCS-2, without a table
// (UTF-8, the UTF-16/32 forms, GB18030, ISO-2022), keep the caller's
// substitution bytes (1 to 31) and what to do with an unmappable unit in
// fields of the same names; a class that allows only some bytes checks them
// before.
template <class OwnEncoder>
ActionsResult set_own_encode_actions(OwnEncoder* cd, const ConverterActions& a) {
    if (a.bytes != nullptr) {
        if (a.length == 0 || a.length > sizeof cd->subchar - 1) return ActionsResult::kUnsuitable;
        std::memcpy(cd->subchar, a.bytes, a.length);
        cd->subchar_length = static_cast<uint32_t>(a.length);
    }
    if (a.unmappable == Action::kSubstitute) cd->substitute = true;
    if (a.unmappable == Action::kStop || a.unmappable == Action::kSkip) cd->substitute = false;
    cd->skip_unmapped = a.unmappable == Action::kSkip;
    cd->substitute_mark = a.mark;
    return ActionsResult::kOk;
}

// The direct_table operation of the classes without a table.
inline UconvObject* converter_no_table(const Converter*) { return nullptr; }

}  // namespace zeq
