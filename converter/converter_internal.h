// Helpers shared by the converter classes.
#pragma once

#include <atomic>
#include <cstdint>

#include "converter/converter.h"

namespace zeq {

inline bool converter_valid(const Converter* cd) {
    return cd != nullptr && cd != invalid_converter();
}

// A class record's error word is written by every open of the class, from
// whatever thread opens; the accesses are atomic so that concurrent opens
// do not race on it. Nothing depends on its value.
inline void class_set_error(ConverterClass* cls, int error) {
    // Every open of the class sets it, on every thread: stored only when it
    // changes, so that opens in step do not pass the line between cores.
    const std::atomic_ref<int32_t> word(cls->error);
    if (word.load(std::memory_order_relaxed) != error) word.store(error, std::memory_order_relaxed);
}

// The head of a new descriptor: a copy of its class record.
inline ConverterClass class_copy(ConverterClass* cls) {
    ConverterClass head;
    head.type = cls->type;
    head.tag[0] = cls->tag[0];
    head.tag[1] = cls->tag[1];
    head.flags = cls->flags;
    head.size = cls->size;
    head.open = cls->open;
    head.exec = cls->exec;
    head.close = cls->close;
    head.error = std::atomic_ref<int32_t>(cls->error).load(std::memory_order_relaxed);
    return head;
}

}  // namespace zeq
