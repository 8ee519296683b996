/*
 * Keeps the result of an open attempt in a record: a status, the code set and path concerned, and
 * a reason. A record is cleared before use, because setting it leaves fields alone where null is
 * passed; records of several attempts can then be merged into one. Functions that take a record
 * accept null and do nothing.
 */
#include "locate/open_outcome.h"

#include <cstring>

namespace zeq {

namespace {

// Cuts the text to size - 1 bytes: 70 characters in a 65-byte field keep 64 plus the terminator.
// The size must be at least 1, or the subtraction wraps.
void copy_cut(char* field, std::size_t size, const char* text) {
    const std::size_t length = strnlen(text, size - 1);
    std::memcpy(field, text, length);
    field[length] = '\0';
}

}  // namespace

void open_outcome_clear(OpenOutcome* outcome) {
    if (outcome == nullptr) return;
    outcome->status = OpenStatus::kOpened;
    outcome->code_set[0] = '\0';
    outcome->path[0] = '\0';
    outcome->reason = "";
}

void open_outcome_set(OpenOutcome* outcome, OpenStatus status, const char* code_set,
                      const char* path, const char* reason) {
    if (outcome == nullptr) return;
    outcome->status = status;
    if (code_set != nullptr) copy_cut(outcome->code_set, sizeof outcome->code_set, code_set);
    if (path != nullptr) copy_cut(outcome->path, sizeof outcome->path, path);
    // Stores the pointer, not a copy, so the text must outlive the record.
    if (reason != nullptr) outcome->reason = reason;
}

void open_outcome_merge(OpenOutcome* into, const OpenOutcome* other) {
    if (into == nullptr || other == nullptr || other->status == OpenStatus::kOpened) return;
    // The first failure stays, except that kNoMemory replaces any other: kNoTable, then kNoMemory,
    // gives kNoMemory.
    if (into->status == OpenStatus::kOpened ||
        (other->status == OpenStatus::kNoMemory && into->status != OpenStatus::kNoMemory)) {
        *into = *other;
    }
}

// Lack of memory is a failure too, but gives false here.
bool open_outcome_falls_back(OpenStatus status) {
    return status != OpenStatus::kOpened && status != OpenStatus::kNoMemory;
}

const char* open_status_name(OpenStatus status) {
    switch (status) {
        case OpenStatus::kOpened: return "opened";
        case OpenStatus::kNoTable: return "no table";
        case OpenStatus::kUnknownCodeSet: return "unknown code set";
        case OpenStatus::kMalformedModifier: return "malformed modifier";
        case OpenStatus::kNotRegularFile: return "not a regular file";
        case OpenStatus::kUnreadable: return "unreadable table";
        case OpenStatus::kMalformed: return "malformed table";
        case OpenStatus::kNoSubstitution: return "no substitution character";
        case OpenStatus::kNoMemory: return "no memory";
    }
    return "?";
}

}  // namespace zeq
