/*
 * Runs conversions through the exported interface into guarded buffers and supplies the ICU data
 * their results are compared with. The fixture sets LOCPATH and resets the code set names before
 * each test, and skips it when the tables are absent. Handles own a conversion from Init to Term,
 * and the convert calls borrow them. The table list is read once per process and ties each code
 * page to its ICU converter name, which the round-trip helpers can take.
 */
#include "support_e2e.h"

#include <unicode/ucnv.h>
#include <unicode/uset.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <sys/stat.h>

#include "codeset/code_set_names.h"

namespace zeq::e2e {

const std::vector<BundledTable>& bundled_tables() {
    // Parsed on first use and kept for the process. A file that cannot be opened gives an empty
    // list, which tables_present reports as missing tables.
    static const std::vector<BundledTable> tables = [] {
        std::vector<BundledTable> list;
        std::ifstream in(ZEQ_TABLE_LIST);
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') continue;
            std::istringstream fields(line);
            BundledTable t;
            std::string kind;
            if (!(fields >> t.code_set >> t.icu >> kind)) continue;
            // Code page numbers reach IBM-nnn; the oracle is ICU.
            if (t.code_set.rfind("IBM-", 0) != 0 ||
                t.code_set.find_first_not_of("0123456789", 4) != std::string::npos ||
                t.icu.rfind("glibc:", 0) == 0)
                continue;
            // Only digits are left after the prefix, and they are read as decimal despite a
            // leading zero: IBM-037 gives 37.
            t.code_page = static_cast<uint32_t>(std::stoul(t.code_set.substr(4)));
            list.push_back(t);
        }
        return list;
    }();
    return tables;
}

const BundledTable& bundled(uint32_t code_page) {
    for (const BundledTable& t : bundled_tables()) {
        if (t.code_page == code_page) return t;
    }
    // The function returns a reference, so a code page outside the list has to throw.
    throw std::runtime_error("no bundled table for " + std::to_string(code_page));
}

bool tables_present() {
    struct stat st;
    const std::string index = std::string(ZEQ_SHARE_DIR) + "/uconvTab/ucstbl.lst";
    return stat(index.c_str(), &st) == 0 && !bundled_tables().empty();
}

void E2eTest::SetUp() {
    setenv("LOCPATH", ZEQ_SHARE_DIR, 1);
    // Must follow setenv, so that names are looked up under this LOCPATH and not one set by an
    // earlier test.
    code_set_names_reset_for_test();
    if (!tables_present()) GTEST_SKIP() << "bundled tables not built in " << ZEQ_SHARE_DIR;
}

Converted convert(ConversionHandle* handle, const Bytes& input, uint32_t capacity) {
    constexpr std::size_t kGuard = 16;
    Bytes buffer(static_cast<std::size_t>(capacity) + kGuard, 0xEE);
    // An empty vector may have a null data pointer; this gives the call a valid address with a
    // length of zero.
    static const uint8_t kNothing = 0;
    Converted c;
    c.length = capacity;
    c.rc = QorICONV_Convert(handle, input.empty() ? &kNothing : input.data(),
                            static_cast<uint32_t>(input.size()), buffer.data(), &c.length);
    // The length can exceed the capacity, as when a size query with capacity 0 reports 2. Then
    // there are no such bytes to copy and out stays empty.
    if (c.length <= capacity) c.out.assign(buffer.begin(), buffer.begin() + c.length);
    c.guard_intact = true;
    for (std::size_t i = capacity; i < buffer.size(); ++i) {
        if (buffer[i] != 0xEE) c.guard_intact = false;
    }
    return c;
}

Converted convert_once(uint32_t from, uint32_t to, const Bytes& input, uint32_t capacity) {
    Handle h(from, to);
    // A fatal assertion cannot be used in a function that returns a value, so a failed Init is
    // recorded and the conversion still runs.
    EXPECT_EQ(h.init_result(), RC_OK);
    return convert(h, input, capacity);
}

Handle::Handle(uint32_t from, uint32_t to) { rc_ = QorICONV_Init(from, to, &h_); }
Handle::~Handle() {
    // A failed Init may leave no handle to end.
    if (h_ != nullptr) {
        EXPECT_EQ(QorICONV_Term(h_), RC_OK);
    }
}

using test_support::open_icu;

std::u16string icu_roundtrip_repertoire(const std::string& converter) {
    UConverter* cnv = open_icu(converter);
    UErrorCode err = U_ZERO_ERROR;
    USet* set = uset_openEmpty();
    ucnv_getUnicodeSet(cnv, set, UCNV_ROUNDTRIP_SET, &err);
    std::u16string text;
    const int32_t items = uset_getItemCount(set);
    for (int32_t i = 0; i < items; ++i) {
        UChar32 start = 0;
        UChar32 end = 0;
        // Fresh for each item: asking for a string with no buffer sets an error, and ICU calls do
        // nothing when entered with one set.
        UErrorCode item_err = U_ZERO_ERROR;
        const int32_t length = uset_getItem(set, i, &start, &end, nullptr, 0, &item_err);
        if (length != 0) continue;  // a string, not a range
        // The result holds single units, so a range that runs past U+FFFF is cut there.
        for (UChar32 c = start; c <= end && c <= 0xFFFF; ++c) {
            if (c >= 0xD800 && c <= 0xDFFF) continue;
            text += static_cast<char16_t>(c);
        }
    }
    uset_close(set);
    ucnv_close(cnv);
    return text;
}

bool icu_roundtrips(const std::string& converter, const std::u16string& text) {
    UConverter* cnv = open_icu(converter);
    UErrorCode err = U_ZERO_ERROR;
    USet* set = uset_openEmpty();
    ucnv_getUnicodeSet(cnv, set, UCNV_ROUNDTRIP_SET, &err);
    bool all = true;
    // Goes on after a miss, so that one run reports every unit without a round trip and the ICU
    // objects are still closed.
    for (char16_t c : text) {
        if (!uset_contains(set, c)) {
            ADD_FAILURE() << converter << " has no round trip for U+" << std::hex
                          << static_cast<int>(c);
            all = false;
        }
    }
    uset_close(set);
    ucnv_close(cnv);
    return all;
}

}  // namespace zeq::e2e
