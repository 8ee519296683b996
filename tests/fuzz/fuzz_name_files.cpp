// libFuzzer target: the texts of "oxtcpcs.cfg" and "ucstbl.lst", with code
// set names and modifiers, in a data directory of their own for every input
// (so that both are read again and every table is loaded again), checked
// through QorICONV_CodePageToCodeSet and conversions between the code pages
// they name, UCS-2 and each other (contract in support_fuzz.h).
//
// Input: the configuration text, a NUL byte, the index list text. The
// directory also holds four bundled tables under the file names t037, t850,
// t930 and t943 for the index list to name.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "support_fuzz.h"
#include "zeqiconv.h"

using namespace zeq::fuzz;

namespace {

const char* const kTables[][2] = {
    {"IBM-037", "t037"}, {"IBM-850", "t850"}, {"IBM-930", "t930"}, {"IBM-943", "t943"}};

std::string g_masters;  // the tables, linked into each input's directory
bool g_have_tables = false;

void set_up() {
    const std::string& root = scratch_root();
    g_masters = root + "/masters";
    if (mkdir(g_masters.c_str(), 0700) != 0) std::abort();
    g_have_tables = true;
#ifdef ZEQ_SHARE_DIR
    for (const auto& t : kTables) {
        const std::string copy = std::string("cp '" ZEQ_SHARE_DIR "/uconvTab/") + t[0] + "' '" + g_masters + "/" +
                                 t[1] + "' 2>/dev/null";
        if (system(copy.c_str()) != 0) g_have_tables = false;
    }
#else
    g_have_tables = false;
#endif
    unsetenv("ZEQICONV_PATH");
}

// The code pages of the configuration text's lines (leading digits), at most 6.
std::vector<uint32_t> code_pages_of(const std::string& cfg) {
    std::vector<uint32_t> pages;
    std::size_t at = 0;
    while (at < cfg.size() && pages.size() < 6) {
        uint64_t n = 0;
        std::size_t digits = 0;
        while (at < cfg.size() && std::isdigit(static_cast<unsigned char>(cfg[at])) && digits < 10) {
            n = n * 10 + static_cast<unsigned>(cfg[at] - '0');
            ++at;
            ++digits;
        }
        if (digits != 0 && n <= UINT32_MAX) pages.push_back(static_cast<uint32_t>(n));
        const std::size_t eol = cfg.find('\n', at);
        if (eol == std::string::npos) break;
        at = eol + 1;
    }
    return pages;
}

const Bytes kEbcdic = {0xC8, 0x85, 0x93, 0x93, 0x96, 0x40, 0x0E, 0x45, 0x41, 0x45, 0x42, 0x0F, 0x5B, 0xF1, 0x4A};
const Bytes kPc = {'H', 'e', 'l', 'l', 'o', ' ', 0x82, 0xA0, 0x88, 0x9F, ' ', 0x84, 0x94, 0x81, '$', '1'};
Bytes ucs2(const std::u16string& s) {
    Bytes b;
    for (char16_t c : s) {
        b.push_back(static_cast<uint8_t>(c & 0xFF));
        b.push_back(static_cast<uint8_t>(c >> 8));
    }
    return b;
}
const Bytes kUcs2 = ucs2(u"Hello Gr\u00FC\u00DFe \u65E5\u672C\u8A9E \u00A4\u20AC\u30A2 [x]\r\n");

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (set_up(), true);
    (void)ready;
    const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    const std::string cfg(reinterpret_cast<const char*>(data), nul ? nul - data : size);
    const std::string lst = nul ? std::string(reinterpret_cast<const char*>(nul + 1), size - (nul + 1 - data)) : "";

    static unsigned long counter = 0;
    const std::string dir = scratch_root() + "/d" + std::to_string(++counter);
    if (mkdir(dir.c_str(), 0700) != 0 || mkdir((dir + "/uconvTab").c_str(), 0700) != 0) std::abort();
    write_file(dir + "/oxtcpcs.cfg", cfg);
    write_file(dir + "/uconvTab/ucstbl.lst", lst);
    if (g_have_tables)
        for (const auto& t : kTables)
            if (link((g_masters + "/" + t[1]).c_str(), (dir + "/uconvTab/" + t[1]).c_str()) != 0) std::abort();
    setenv("LOCPATH", dir.c_str(), 1);
    forget_loaded_data();

    std::vector<uint32_t> pages = code_pages_of(cfg);
    for (uint32_t cp : {37u, 930u, 850u}) pages.push_back(cp);
    for (uint32_t cp : pages) {
        char name[65 + 16];
        std::memset(name, 0x5A, sizeof name);
        const ResultCode rc = QorICONV_CodePageToCodeSet(cp, name);
        if (rc != RC_OK && rc != RC_FAILED) broken("CodePageToCodeSet: result", cp, 0, rc);
        if (std::memchr(name, 0, 65) == nullptr) broken("CodePageToCodeSet: name without its NUL", cp, 0, rc);
        for (std::size_t i = 65; i < sizeof name; ++i)
            if (name[i] != 0x5A) broken("CodePageToCodeSet wrote past 65 bytes", cp, 0, static_cast<long>(i));
    }
    for (std::size_t i = 0; i < pages.size() && i < 4; ++i) {
        const uint32_t cp = pages[i];
        const Bytes& sample = cp == 850 || cp == 943 ? kPc : kEbcdic;
        check_pair(cp, 1200, sample);
        check_pair(1200, cp, kUcs2);
        check_pair(cp, pages[(i + 1) % pages.size()], sample);
    }
    remove_tree(dir);
    forget_loaded_data();
    return 0;
}
