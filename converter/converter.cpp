// STUB: replaced by the converter layer. No converter opens yet, so every
// step converts with the built-in tables.
#include "converter/converter.h"

#include <cerrno>

namespace zeq {

Converter* converter_open(const char*, const char*) { return invalid_converter(); }

std::size_t converter_exec(Converter*, const uint8_t**, std::size_t*, uint8_t**, std::size_t*) {
    errno = EBADF;
    return kConverterError;
}

int converter_close(Converter*) { return -1; }

void converter_save_state(const Converter*, ConverterState* state) { *state = ConverterState{0, 0}; }
void converter_restore_state(Converter*, const ConverterState*) {}
int converter_finish(Converter*, uint8_t**, std::size_t*, bool) { return 0; }

}  // namespace zeq
