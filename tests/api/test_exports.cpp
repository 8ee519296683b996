// The five exported functions, through their C interface.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <optional>
#include <string>

#include "api/builtin_convert.h"
#include "api/conversion_handle.h"
#include "locate/table_locate.h"
#include "support_env.h"
#include "zeqiconv.h"

namespace zeq {
namespace {

using test::Bytes;
using test::hex;

// Handles open against an empty data directory: no table can be found, so
// every step converts with the built-in tables.
class ExportsTest : public testing::Test {
protected:
    test::TempDir data_;
    test::ScopedEnv locpath_{"LOCPATH", data_.path()};
    test::NamesReset names_;
};

struct Outcome {
    ResultCode rc;
    Bytes out;
    uint32_t length;
};

Outcome convert(ConversionHandle* h, const Bytes& in, uint32_t capacity) {
    Bytes out(capacity + 1, 0xEE);
    uint32_t length = capacity;
    ResultCode rc = QorICONV_Convert(h, in.data(), static_cast<uint32_t>(in.size()), out.data(),
                                     &length);
    EXPECT_EQ(out[capacity], 0xEE) << "wrote past the capacity";
    out.resize(rc == RC_OK ? length : capacity);
    return {rc, out, length};
}

// Opens a two-step handle: the direct step open fails only for lack of
// memory, so the failure hook walks the allocations until one makes it.
ConversionHandle* open_two_step(uint32_t from, uint32_t to) {
    char name[65];
    QorICONV_CodePageToCodeSet(from, name);  // load the names outside the walk
    for (long n = 1; n < 50; ++n) {
        ConversionHandle* h = nullptr;
        fault_alloc_fail_at(n);
        ResultCode rc = QorICONV_Init(from, to, &h);
        fault_alloc_fail_at(0);
        if (rc == RC_OK && h->single_step == 0) return h;
        QorICONV_Term(h);
    }
    ADD_FAILURE() << "no two-step handle for " << from << " to " << to;
    return nullptr;
}

TEST_F(ExportsTest, IdentityHandles) {
    for (auto [from, to] : {std::pair{37u, 37u}, {1200u, 13488u}, {13488u, 1200u}, {850u, 850u}}) {
        SCOPED_TRACE(testing::Message() << from << " to " << to);
        ConversionHandle* h = nullptr;
        ASSERT_EQ(QorICONV_Init(from, to, &h), RC_OK);
        EXPECT_EQ(h->single_step, 1u);
        ASSERT_NE(h->first_step, nullptr);
        EXPECT_EQ(h->first_step->route, zeq::RouteKind::kIdentity);
        const Bytes in = {0x41, 0x00, 0x00, 0xD8, 0xFF};  // no swapping, NUL kept
        Outcome r = convert(h, in, 5);
        EXPECT_EQ(r.rc, RC_OK);
        EXPECT_EQ(r.out, in);
        r = convert(h, in, 4);
        EXPECT_EQ(r.rc, RC_OUTPUT_TOO_SMALL);
        EXPECT_EQ(r.length, 4u);
        EXPECT_EQ(r.out, Bytes(4, 0xEE));
        EXPECT_EQ(QorICONV_Term(h), RC_OK);
    }
}

TEST_F(ExportsTest, BuiltinHandle) {
    ConversionHandle* h = nullptr;
    ASSERT_EQ(QorICONV_Init(850, 37, &h), RC_OK);
    EXPECT_EQ(h->single_step, 1u);
    ASSERT_NE(h->first_step, nullptr);
    EXPECT_EQ(h->first_step->route, zeq::RouteKind::kBuiltin);
    EXPECT_STREQ(h->from_code_set, "IBM-850");
    EXPECT_STREQ(h->to_code_set, "IBM-037");
    Outcome r = convert(h, {'H', 'e', 'l', 'l', 'o'}, 5);
    EXPECT_EQ(r.rc, RC_OK);
    EXPECT_EQ(hex(r.out), "C8 85 93 93 96");
    r = convert(h, {'H', 'e', 'l', 'l', 'o'}, 4);
    EXPECT_EQ(r.rc, RC_OUTPUT_TOO_SMALL);
    EXPECT_EQ(r.length, 4u);
    EXPECT_EQ(QorICONV_Term(h), RC_OK);

    ASSERT_EQ(QorICONV_Init(13488, 37, &h), RC_OK);
    EXPECT_EQ(convert(h, {0x41, 0x00, 0x42}, 8).rc, RC_ILLEGAL_SEQUENCE);
    EXPECT_EQ(QorICONV_Term(h), RC_OK);
}

// A capacity of 0 is a size query only where a converter measures; identity
// and built-in handles answer RC_OUTPUT_TOO_SMALL and leave the count at 0.
TEST_F(ExportsTest, SizeQueryWithoutConverter) {
    for (auto [from, to] : {std::pair{37u, 37u}, {850u, 37u}, {37u, 1200u}, {1200u, 850u}}) {
        ConversionHandle* h = nullptr;
        ASSERT_EQ(QorICONV_Init(from, to, &h), RC_OK);
        uint32_t length = 0;
        const uint8_t in[2] = {0x41, 0x00};
        EXPECT_EQ(QorICONV_Convert(h, in, 2, nullptr, &length), RC_OUTPUT_TOO_SMALL)
            << from << " to " << to;
        EXPECT_EQ(length, 0u);
        QorICONV_Term(h);
    }
}

TEST_F(ExportsTest, ZeroLengthInputOnEveryKindOfHandle) {
    ConversionHandle* handles[4] = {};
    ASSERT_EQ(QorICONV_Init(37, 37, &handles[0]), RC_OK);
    ASSERT_EQ(QorICONV_Init(850, 37, &handles[1]), RC_OK);
    ASSERT_EQ(QorICONV_Init(1200, 500, &handles[2]), RC_OK);
    handles[3] = open_two_step(850, 37);
    ASSERT_NE(handles[3], nullptr);
    for (ConversionHandle* h : handles) {
        uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        uint32_t length = 4;
        EXPECT_EQ(QorICONV_Convert(h, out, 0, out, &length), RC_OK);
        EXPECT_EQ(length, 0u);
        EXPECT_EQ(out[0], 0xEE);
        length = 4;
        EXPECT_EQ(QorICONV_Convert(h, nullptr, 0, out, &length), RC_OK);
        EXPECT_EQ(length, 0u);
        EXPECT_EQ(QorICONV_Term(h), RC_OK);
    }
}

// The way through UCS-2 takes PC bytes as ISO-8859-1 (first step) and then
// maps ISO-8859-1 to EBCDIC (second step).
TEST_F(ExportsTest, TwoStepHandle) {
    ConversionHandle* h = open_two_step(850, 37);
    ASSERT_NE(h, nullptr);
    ASSERT_NE(h->first_step, nullptr);
    ASSERT_NE(h->second_step, nullptr);
    EXPECT_EQ(h->first_step->to_code_page, 13488u);
    EXPECT_EQ(h->second_step->from_code_page, 13488u);
    EXPECT_EQ(h->second_step->to_code_page, 37u);

    Bytes in(256);
    Bytes expected(256);
    for (int b = 0; b < 256; ++b) {
        in[b] = static_cast<uint8_t>(b);
        expected[b] = latin1_to_ibm037[b];
    }
    Outcome r = convert(h, in, 256);
    EXPECT_EQ(r.rc, RC_OK);
    EXPECT_EQ(hex(r.out), hex(expected));
    r = convert(h, in, 255);
    EXPECT_EQ(r.rc, RC_OUTPUT_TOO_SMALL);
    EXPECT_EQ(r.out, Bytes(255, 0xEE));
    uint32_t length = 0;
    EXPECT_EQ(QorICONV_Convert(h, in.data(), 256, nullptr, &length), RC_OUTPUT_TOO_SMALL);

    // A failing temporary buffer is RC_NO_MEMORY.
    fault_alloc_fail_at(1);
    r = convert(h, in, 256);
    fault_alloc_fail_at(0);
    EXPECT_EQ(r.rc, RC_NO_MEMORY);
    EXPECT_EQ(QorICONV_Term(h), RC_OK);
}

// Null arguments are refused with RC_FAILED instead of crashing.
TEST_F(ExportsTest, NullArguments) {
    EXPECT_EQ(QorICONV_Init(850, 37, nullptr), RC_FAILED);
    ConversionHandle* h = nullptr;
    ASSERT_EQ(QorICONV_Init(850, 37, &h), RC_OK);
    uint8_t in[2] = {'a', 'b'};
    uint8_t out[4];
    uint32_t length = sizeof out;
    EXPECT_EQ(QorICONV_Convert(nullptr, in, 2, out, &length), RC_FAILED);
    EXPECT_EQ(QorICONV_Convert(h, nullptr, 2, out, &length), RC_FAILED);
    EXPECT_EQ(QorICONV_Convert(h, in, 2, nullptr, &length), RC_FAILED);
    EXPECT_EQ(QorICONV_Convert(h, in, 2, out, nullptr), RC_FAILED);
    EXPECT_EQ(length, sizeof out);
    length = 0;
    EXPECT_EQ(QorICONV_Convert(h, nullptr, 0, nullptr, &length), RC_OK);
    EXPECT_EQ(QorICONV_Term(h), RC_OK);
    EXPECT_EQ(QorICONV_Term(nullptr), RC_OK);
    EXPECT_EQ(QorICONV_CodePageToCodeSet(37, nullptr), RC_FAILED);
}

TEST_F(ExportsTest, CodePageToCodeSetDefaults) {
    const std::pair<uint32_t, const char*> cases[] = {
        {850, "IBM-850"}, {37, "IBM-037"}, {5, "IBM-005"}, {1388, "IBM-1388"},
        {13488, "UCS-2"}, {1200, "UCS-2"}, {0, "IBM-000"}, {0xFFFFFFFFu, "IBM--01"},
    };
    for (auto [cp, name] : cases) {
        char out[65];
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(QorICONV_CodePageToCodeSet(cp, out), RC_OK);
        EXPECT_STREQ(out, name);
    }
}

// The first code set lookup of the process can fail with the load's status;
// QorICONV_Init then fails once and succeeds when called again.
TEST_F(ExportsTest, InitFailsOnceWithTheLoadStatus) {
    test::write_file(data_.file("oxtcpcs.cfg"), "37 MYEBCDIC\n37IBM-037\n");
    ConversionHandle* h = reinterpret_cast<ConversionHandle*>(this);
    EXPECT_EQ(QorICONV_Init(37, 850, &h), RC_FAILED);
    EXPECT_EQ(h, nullptr);
    ASSERT_EQ(QorICONV_Init(37, 850, &h), RC_OK);
    EXPECT_STREQ(h->from_code_set, "MYEBCDIC");
    EXPECT_EQ(QorICONV_Term(h), RC_OK);
}

class ConfigTest : public testing::Test {
protected:
    test::NamesReset names_;
    test::ScopedEnv restore_{"LOCPATH", test::get_env("LOCPATH")};
    test::ScopedEnv no_table_path_{"ZEQICONV_PATH", std::nullopt};

    static std::string locpath() { return test::get_env("LOCPATH").value_or("<unset>"); }
    static std::string remembered() { return config_directory ? config_directory : "<none>"; }
    // The directories the table search walks, in order, as one ";" list.
    static std::string search_list() {
        char* text = nullptr;
        if (table_directory_list(&text) != 0) return "<no memory>";
        std::string list = text;
        platform_free(text);
        return list;
    }
};

// The directories are kept in the library, in front of the environment's
// list; LOCPATH, which is also the C library's locale path, stays as it was.
TEST_F(ConfigTest, PrependsToTheSearchListNotToLocpath) {
    struct Case {
        std::optional<std::string> before;
        const char* directory;
        const char* list;
        const char* config_dir;
    };
    const Case cases[] = {
        {std::nullopt, "D:\\data", "D:\\data", "D:\\data"},
        {"E:\\x", "D:\\data", "D:\\data;E:\\x", "D:\\data"},
        {"", "D:\\data", "D:\\data", "D:\\data"},
        {std::nullopt, "D:\\a;D:\\b", "D:\\a;D:\\b", "D:\\a"},
        {"E:\\x", "D:\\a;D:\\b", "D:\\a;D:\\b;E:\\x", "D:\\a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.directory);
        code_set_names_reset_for_test();
        test::set_env("LOCPATH", c.before);
        EXPECT_EQ(QorICONV_Config(c.directory), RC_OK);
        EXPECT_EQ(locpath(), c.before.value_or("<unset>"));
        EXPECT_EQ(search_list(), c.list);
        EXPECT_EQ(remembered(), c.config_dir);
    }
    // Each call prepends again.
    EXPECT_EQ(QorICONV_Config("D:\\a;D:\\b"), RC_OK);
    EXPECT_EQ(search_list(), "D:\\a;D:\\b;D:\\a;D:\\b;E:\\x");
    EXPECT_EQ(locpath(), "E:\\x");
}

// ZEQICONV_PATH names table directories without touching the locale path:
// searched after the configured ones and before LOCPATH.
TEST_F(ConfigTest, TablePathComesBeforeLocpath) {
    test::set_env("LOCPATH", "E:\\x");
    test::set_env("ZEQICONV_PATH", "F:\\t;G:\\u");
    EXPECT_EQ(search_list(), "F:\\t;G:\\u;E:\\x");
    EXPECT_EQ(QorICONV_Config("D:\\a"), RC_OK);
    EXPECT_EQ(search_list(), "D:\\a;F:\\t;G:\\u;E:\\x");
    test::set_env("ZEQICONV_PATH", "");
    EXPECT_EQ(search_list(), "D:\\a;E:\\x");
}

// A host's locales keep working after QorICONV_Config, and the environment
// is left alone (setenv would also race with other threads' getenv).
TEST_F(ConfigTest, LeavesTheLocalePathAlone) {
    test::TempDir data;
    for (const std::optional<std::string>& before :
         {std::optional<std::string>{}, std::optional<std::string>{data.path()}}) {
        test::set_env("LOCPATH", before);
        ASSERT_EQ(QorICONV_Config(data.path().c_str()), RC_OK);
        EXPECT_EQ(test::get_env("LOCPATH"), before);
        const char* locale = std::setlocale(LC_ALL, "C.UTF-8");
        EXPECT_NE(locale, nullptr);
        std::setlocale(LC_ALL, "C");
    }
}

TEST_F(ConfigTest, NullChangesNothing) {
    test::set_env("LOCPATH", "E:\\x");
    EXPECT_EQ(QorICONV_Config(nullptr), RC_OK);
    EXPECT_EQ(locpath(), "E:\\x");
    EXPECT_EQ(search_list(), "E:\\x");
    EXPECT_EQ(remembered(), "<none>");
}

TEST_F(ConfigTest, NoMemory) {
    test::set_env("LOCPATH", "E:\\x");
    ASSERT_EQ(search_list(), "E:\\x");  // the list's mutex exists from here on
    fault_alloc_fail_at(1);  // the list text
    EXPECT_EQ(QorICONV_Config("D:\\a"), RC_NO_MEMORY);
    EXPECT_EQ(search_list(), "E:\\x");
    EXPECT_EQ(remembered(), "<none>");

    ASSERT_EQ(QorICONV_Config("D:\\a"), RC_OK);
    fault_alloc_fail_at(2);  // the remembered copy
    EXPECT_EQ(QorICONV_Config("D:\\b"), RC_NO_MEMORY);
    fault_alloc_fail_at(0);
    EXPECT_EQ(search_list(), "D:\\b;D:\\a;E:\\x");
    EXPECT_EQ(locpath(), "E:\\x");
    EXPECT_EQ(remembered(), "<none>");
}

// The configured directory is where the configuration file is read, and the
// names are read once: a later QorICONV_Config does not reload them.
TEST_F(ConfigTest, ConfiguredDirectoryHoldsTheConfigurationFile) {
    test::TempDir first, second;
    test::write_file(first.file("oxtcpcs.cfg"), "850 FIRST\n");
    test::write_file(second.file("oxtcpcs.cfg"), "850 SECOND\n");
    test::set_env("LOCPATH", second.path());
    ASSERT_EQ(QorICONV_Config((first.path() + ";" + second.path()).c_str()), RC_OK);
    char name[65];
    EXPECT_EQ(QorICONV_CodePageToCodeSet(850, name), RC_OK);
    EXPECT_STREQ(name, "FIRST");
    ASSERT_EQ(QorICONV_Config(second.path().c_str()), RC_OK);
    EXPECT_EQ(QorICONV_CodePageToCodeSet(850, name), RC_OK);
    EXPECT_STREQ(name, "FIRST");
}

}  // namespace
}  // namespace zeq
