// libFuzzer target: a whole conversion table file, read through the
// library's own search and load (under a code set name never used before, so
// that every input is really loaded), then text converted with it both ways
// to and from UCS-2 and through a pivot with IBM-037, each checked against
// the contract of QorICONV_Convert (support_fuzz.h).
//
// Input: text length (2 bytes, little-endian), the text, then the table file.
// Seeds: the bundled tables behind a short text (make_seeds.py).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "support_fuzz.h"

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
    if (g_have_037) {
        check_pair(kFuzzed, 37, text);
        check_pair(37, kFuzzed, text);
    }
    std::remove(path.c_str());
    forget_loaded_data();
    return 0;
}
