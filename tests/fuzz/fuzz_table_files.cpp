// libFuzzer target: a whole conversion table file, read through the
// library's own search and load (under a code set name never used before, so
// that every input is really loaded), then text converted with it both ways
// to and from UCS-2 and through a pivot with IBM-037, each checked against
// the contract of QorICONV_Convert (support_fuzz.h); and to UCS-2 through the
// streaming interface under every action for invalid input, which measures
// bad runs by byte classes taken from the table itself.
//
// Input: text length (2 bytes, little-endian), the text, then the table file.
// Seeds: the bundled tables behind a short text (make_seeds.py).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "support_fuzz.h"
#include "zeqiconv_stream.h"

using namespace zeq::fuzz;

namespace {

constexpr uint32_t kFuzzed = 5000;  // named in oxtcpcs.cfg
constexpr std::size_t kMaxText = 2048;

bool g_have_037 = false;

void set_up() {
    const std::string& root = scratch_root();
    if (system(("mkdir -p '" + root + "/uconvTab'").c_str()) != 0) std::abort();
#ifdef ZEQ_SHARE_DIR
    const std::string copy = "cp '" ZEQ_SHARE_DIR "/uconvTab/IBM-037' '" + root + "/uconvTab/IBM-037' 2>/dev/null";
    g_have_037 = system(copy.c_str()) == 0;
#endif
    unsetenv("ZEQICONV_PATH");
    setenv("LOCPATH", root.c_str(), 1);
}

// The text to UCS-2 in one call under each invalid action: what it reports
// lies inside the text and the output.
void check_invalid_actions(const Bytes& text) {
    const std::string name = std::to_string(kFuzzed);
    for (const ZeqAction action : {ZEQ_ACTION_STOP, ZEQ_ACTION_SKIP, ZEQ_ACTION_SUBSTITUTE}) {
        ZeqOptions o{};
        o.size = sizeof o;
        o.invalid = action;
        o.flags = ZEQ_TABLES_REQUIRED;
        ZeqStream* s = nullptr;
        if (zeq_open(name.c_str(), "UCS-2", &o, &s, nullptr) != ZEQ_OK) return;
        Bytes out(2 * text.size() + 64);
        std::size_t consumed = 0;
        std::size_t written = 0;
        const ZeqStatus status = zeq_convert(s, text.data(), text.size(), out.data(), out.size(), ZEQ_END,
                                             &consumed, &written);
        if (consumed > text.size() || written > out.size()) std::abort();
        if (status == ZEQ_ILLEGAL_INPUT) {
            ZeqError e{};
            e.size = sizeof e;
            zeq_last_error(s, &e);
            if (e.length == 0 || consumed + e.length > text.size()) std::abort();
        }
        zeq_close(s);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (set_up(), true);
    (void)ready;
    if (size < 2) return 0;
    std::size_t text_length = static_cast<std::size_t>(data[0] | data[1] << 8) % (kMaxText + 1);
    if (text_length > size - 2) text_length = size - 2;
    const Bytes text(data + 2, data + 2 + text_length);
    const uint8_t* table = data + 2 + text_length;
    const std::size_t table_size = size - 2 - text_length;

    static unsigned long counter = 0;
    const std::string name = "FZ-" + std::to_string(++counter);
    const std::string& root = scratch_root();
    const std::string path = root + "/uconvTab/" + name;
    write_file(path, table, table_size);
    write_file(root + "/oxtcpcs.cfg", std::to_string(kFuzzed) + " " + name + "\n");
    forget_loaded_data();

    const Bytes ucs2 = check_pair(kFuzzed, 1200, text);
    check_pair(1200, kFuzzed, text);
    if (!ucs2.empty()) check_pair(1200, kFuzzed, ucs2);
    check_invalid_actions(text);
    if (g_have_037) {
        check_pair(kFuzzed, 37, text);
        check_pair(37, kFuzzed, text);
    }
    std::remove(path.c_str());
    forget_loaded_data();
    return 0;
}
