#include "converter/pivot_bytes.h"

#include "converter/converter_internal.h"
#include "converter/pivot_converter.h"
#include "platform/alloc.h"
#include "table/sbcs_pivot.h"
#include "locate/uconv_table_file.h"

namespace zeq {

namespace {
#ifdef ZEQ_TEST_SEAMS
bool g_enabled = true;  // pivot_bytes_set_enabled_for_test
#else
constexpr bool g_enabled = true;
#endif
}  // namespace

#ifdef ZEQ_TEST_SEAMS
void pivot_bytes_set_enabled_for_test(bool enabled) { g_enabled = enabled; }
#endif

ComposeResult pivot_bytes_open(Converter* source, Converter* target, const SbcsPivot** bytes_out) {
    *bytes_out = nullptr;
    if (!g_enabled) return ComposeResult::kNotComposable;
    // Only where each side is its table alone: the pass skips the converters.
    UconvObject* from = source->ops->direct_table(source);
    UconvObject* to = target->ops->direct_table(target);
    if (from == nullptr || to == nullptr) return ComposeResult::kNotComposable;
    return sbcs_pivot_find(from, to, bytes_out);
}

// Beyond this the general exec's bookkeeping is small, and a text that
// stops late would be converted twice up to its stop.
constexpr std::size_t kWholeCallMaxBytes = 65536;

// pivot_bytes_exec's first kernel call, when it converts everything: its
// outcome is then the exec's (no substitutions, no stop).
bool pivot_bytes_whole_call(Converter* base, const uint8_t* input, std::size_t input_count,
                            uint8_t* output, std::size_t output_count, std::size_t* written) {
    const SbcsPivot* bytes = as_pivot_converter(base)->bytes;
    if (bytes == nullptr || input_count > kWholeCallMaxBytes || input_count > output_count)
        return false;
    if (kernels().byte_map(&bytes->map, input, input_count, output) != input_count) return false;
    *written = input_count;
    return true;
}

ExecResult pivot_bytes_exec(PivotConverter* cd, const uint8_t* source, std::size_t n,
                            uint8_t* target, std::size_t room) {
    const SbcsPivot* bytes = cd->bytes;
    const ByteMapKernel kernel = kernels().byte_map;
    // One byte out per byte in: only the first `room` bytes can be written.
    const std::size_t fit = n < room ? n : room;
    std::size_t substitutions = 0;
    std::size_t i = 0;
    ExecStatus status = ExecStatus::kOk;
    for (;;) {
        i += kernel(&bytes->map, source + i, fit - i, target + i);
        if (i == fit) break;
        const uint8_t count = bytes->substitutions[source[i]];
        if (count == 0) {
            status = ExecStatus::kStopped;
            break;
        }
        target[i] = bytes->marked_out[source[i]];
        substitutions += count;
        ++i;
    }
    // The first byte that does not fit: a byte that stops is the stronger
    // reason, as the second stage would find (or the first stage stopped);
    // one that is substituted is counted, as the tables count a substitution
    // chosen for the character that does not fit.
    if (status == ExecStatus::kOk && fit < n) {
        const bool stops = bytes->map.stop.value[source[fit]] != 0;
        if (stops && bytes->substitutions[source[fit]] == 0) {
            status = ExecStatus::kStopped;
        } else {
            status = ExecStatus::kOutputFull;
            if (stops) substitutions += bytes->substitutions[source[fit]];
        }
    }
    return exec_result(status, i, i, substitutions);
}

}  // namespace zeq
