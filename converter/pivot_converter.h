// The pivot converter: code set to code set by way of UCS-2. Stage one
// converts the input into an intermediate little-endian UCS-2 buffer of a
// fixed size, stage two converts that into the caller's output, a buffer's
// worth at a time; when stage two stops early, the input is rolled back to
// just after the source text whose conversion reached the output.
#pragma once

#include <cstddef>
#include <cstdint>

#include "converter/converter.h"

namespace zeq {

struct OpenOutcome;
struct SbcsPivot;
struct SbcsUtf8Tables;

constexpr uint32_t kPivotInitialBufferSize = 8192;

struct PivotConverter {
    Converter base;
    Converter* target_converter;  // UCS-2 to the target code set; owned
    Converter* source_converter;  // source code set to UCS-2; owned
    uint8_t* buffer;              // owned; allocated at open, whatever the inputs
    uint32_t buffer_size;         // bytes; kPivotInitialBufferSize for the descriptor's life
    const uint8_t* pending;       // stage two's input pointer into buffer
    std::size_t pending_count;    // 0 at open and between calls
    const SbcsPivot* bytes;       // shared; two single-byte code sets composed, else null
    // Shared; a single-byte code set and UTF-8 converted in one pass
    // (converter/sbcs_utf8_converter.h), else null.
    const SbcsUtf8Tables* sbcs_utf8 = nullptr;
};

extern ConverterClass pivot_converter_class;

Converter* pivot_converter_open(ConverterClass* cls, const char* to, const char* from);
// The same, recording in *outcome (may be null) why the open failed.
Converter* pivot_converter_open_detailed(ConverterClass* cls, const char* to, const char* from,
                                         OpenOutcome* outcome);
// Both, with the options of converter_open_with (may be null), which go to
// both inner opens.
Converter* pivot_converter_open_full(ConverterClass* cls, const char* to, const char* from,
                                     const ConverterOpenOptions* options, OpenOutcome* outcome);
ExecResult pivot_converter_exec(Converter* cd, const uint8_t* input, std::size_t input_count,
                                uint8_t* output, std::size_t output_room);
int pivot_converter_close(Converter* cd);

inline bool is_pivot_converter(const Converter* cd) { return cd->ops->kind == ConverterKind::kPivot; }
inline PivotConverter* as_pivot_converter(Converter* cd) { return reinterpret_cast<PivotConverter*>(cd); }
inline const PivotConverter* as_pivot_converter(const Converter* cd) {
    return reinterpret_cast<const PivotConverter*>(cd);
}

}  // namespace zeq
