// The name resolver through the streaming interface: what names resolve to
// (zeq_resolve_name), that they convert as ICU does under the same name, the
// UCS-2 names as targets, the Unicode forms open, the usual
// names listed.
#include <cstring>
#include <map>
#include <string>

#include "support_stream.h"

namespace zeq::stream_test {
namespace {

class StreamNames : public StreamTest {};

ZeqNameInfo resolved(const char* name, ZeqStatus* status) {
    ZeqNameInfo info{};
    info.size = sizeof info;
    *status = zeq_resolve_name(name, &info);
    return info;
}

TEST_F(StreamNames, WhatNamesResolveTo) {
    struct Case {
        const char* name;
        const char* code_set;
        ZeqForm form;
        ZeqNameRoute how;
        uint32_t code_page;
    };
    const Case cases[] = {
        // Windows names as ICU resolves them, not IBM's pre-euro pages.
        {"cp1250", "IBM-5346", ZEQ_FORM_TABLE, ZEQ_NAME_USUAL, 5346},
        {"cp1251", "IBM-5347", ZEQ_FORM_TABLE, ZEQ_NAME_USUAL, 5347},
        {"cp1252", "IBM-5348", ZEQ_FORM_TABLE, ZEQ_NAME_USUAL, 5348},
        {"CP1253", "IBM-5349", ZEQ_FORM_TABLE, ZEQ_NAME_USUAL, 5349},
        {"windows-1254", "IBM-5350", ZEQ_FORM_TABLE, ZEQ_NAME_USUAL, 5350},
        {"cp932", "IBM-943-P15A", ZEQ_FORM_TABLE, ZEQ_NAME_USUAL, 0},
        {"Shift_JIS", "IBM-943-P15A", ZEQ_FORM_TABLE, ZEQ_NAME_USUAL, 0},
        {"shift jis", "IBM-943-P15A", ZEQ_FORM_TABLE, ZEQ_NAME_USUAL, 0},
        {"EUC-KR", "IBM-970", ZEQ_FORM_TABLE, ZEQ_NAME_USUAL, 970},
        {"EUC-JP", "EUC-JP", ZEQ_FORM_TABLE, ZEQ_NAME_AS_WRITTEN, 0},
        {"eucjp", "EUC-JP", ZEQ_FORM_TABLE, ZEQ_NAME_USUAL, 0},
        {"Big5", "Big5", ZEQ_FORM_TABLE, ZEQ_NAME_AS_WRITTEN, 0},
        {"GBK", "GBK", ZEQ_FORM_TABLE, ZEQ_NAME_AS_WRITTEN, 0},
        {"cp936", "GBK", ZEQ_FORM_TABLE, ZEQ_NAME_USUAL, 0},
        {"windows-949", "windows-949", ZEQ_FORM_TABLE, ZEQ_NAME_AS_WRITTEN, 0},
        // IBM spellings of numbers stay IBM code pages.
        {"ibm-1252", "IBM-1252", ZEQ_FORM_TABLE, ZEQ_NAME_NUMBER, 1252},
        {"IBM1252", "IBM-1252", ZEQ_FORM_TABLE, ZEQ_NAME_NUMBER, 1252},
        {"IBM-037", "IBM-037", ZEQ_FORM_TABLE, ZEQ_NAME_NUMBER, 37},
        {"ibm-37", "IBM-037", ZEQ_FORM_TABLE, ZEQ_NAME_NUMBER, 37},
        {"IBM0037", "IBM-037", ZEQ_FORM_TABLE, ZEQ_NAME_NUMBER, 37},
        {"CCSID37", "IBM-037", ZEQ_FORM_TABLE, ZEQ_NAME_NUMBER, 37},
        {"ccsid-00037", "IBM-037", ZEQ_FORM_TABLE, ZEQ_NAME_NUMBER, 37},
        {"ibm-5026", "IBM-930", ZEQ_FORM_TABLE, ZEQ_NAME_NUMBER, 5026},
        {"37", "IBM-037", ZEQ_FORM_TABLE, ZEQ_NAME_NUMBER, 37},
        {"IBM-1200", "UCS-2", ZEQ_FORM_UCS2, ZEQ_NAME_NUMBER, 1200},
        {"IBM-13488", "UCS-2", ZEQ_FORM_UCS2, ZEQ_NAME_NUMBER, 13488},
        {"ibm-037@sub=no", "IBM-037@sub=no", ZEQ_FORM_TABLE, ZEQ_NAME_NUMBER, 37},
        // Unicode spellings.
        {"UTF-8", "UTF-8", ZEQ_FORM_UTF8, ZEQ_NAME_UNICODE, 1208},
        {"utf8", "UTF-8", ZEQ_FORM_UTF8, ZEQ_NAME_UNICODE, 1208},
        {"Utf_8", "UTF-8", ZEQ_FORM_UTF8, ZEQ_NAME_UNICODE, 1208},
        {"1208", "IBM-1208", ZEQ_FORM_UTF8, ZEQ_NAME_NUMBER, 1208},
        {"UCS-2", "UCS-2", ZEQ_FORM_UCS2, ZEQ_NAME_UNICODE, 13488},
        {"ucs2", "UCS-2", ZEQ_FORM_UCS2, ZEQ_NAME_UNICODE, 13488},
        {"UTF-16LE", "UTF-16LE", ZEQ_FORM_UTF16LE, ZEQ_NAME_UNICODE, 1203},
        {"utf_16be", "UTF-16BE", ZEQ_FORM_UTF16BE, ZEQ_NAME_UNICODE, 1201},
        {"UTF16", "UTF-16", ZEQ_FORM_UTF16, ZEQ_NAME_UNICODE, 1204},
        {"utf-32", "UTF-32", ZEQ_FORM_UTF32, ZEQ_NAME_UNICODE, 1236},
        {"utf32le", "UTF-32LE", ZEQ_FORM_UTF32LE, ZEQ_NAME_UNICODE, 1234},
        {"UTF-32BE", "UTF-32BE", ZEQ_FORM_UTF32BE, ZEQ_NAME_UNICODE, 1232},
        // IBM's numbers of the forms; 1202 stays a table code page.
        {"1201", "UTF-16BE", ZEQ_FORM_UTF16BE, ZEQ_NAME_NUMBER, 1201},
        {"1203", "UTF-16LE", ZEQ_FORM_UTF16LE, ZEQ_NAME_NUMBER, 1203},
        {"IBM-1204", "UTF-16", ZEQ_FORM_UTF16, ZEQ_NAME_NUMBER, 1204},
        {"1205", "UTF-16", ZEQ_FORM_UTF16, ZEQ_NAME_NUMBER, 1205},
        {"1232", "UTF-32BE", ZEQ_FORM_UTF32BE, ZEQ_NAME_NUMBER, 1232},
        {"1233", "UTF-32BE", ZEQ_FORM_UTF32BE, ZEQ_NAME_NUMBER, 1233},
        {"1234", "UTF-32LE", ZEQ_FORM_UTF32LE, ZEQ_NAME_NUMBER, 1234},
        {"1235", "UTF-32LE", ZEQ_FORM_UTF32LE, ZEQ_NAME_NUMBER, 1235},
        {"1236", "UTF-32", ZEQ_FORM_UTF32, ZEQ_NAME_NUMBER, 1236},
        {"1237", "UTF-32", ZEQ_FORM_UTF32, ZEQ_NAME_NUMBER, 1237},
        {"1202", "IBM-1202", ZEQ_FORM_TABLE, ZEQ_NAME_NUMBER, 1202},
        // glibc's names of an IBM code page that ICU does not know.
        {"EBCDIC-CP-US", "IBM-037", ZEQ_FORM_TABLE, ZEQ_NAME_USUAL, 37},
        // A CP number that no usual name takes is the IBM code page.
        {"CP0037", "IBM-037", ZEQ_FORM_TABLE, ZEQ_NAME_USUAL, 37},
        {"NO-SUCH-SET", "NO-SUCH-SET", ZEQ_FORM_TABLE, ZEQ_NAME_AS_WRITTEN, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZeqStatus status;
        const ZeqNameInfo info = resolved(c.name, &status);
        ASSERT_EQ(status, ZEQ_OK);
        EXPECT_STREQ(info.code_set, c.code_set);
        EXPECT_EQ(info.form, c.form);
        EXPECT_EQ(info.how, c.how);
        EXPECT_EQ(info.code_page, c.code_page);
        EXPECT_EQ(info.converted, 1);
    }
    for (const char* bad : {"", "4294967296", "ibm-9999999999999999999999999999999999999999999999999999999999999999999"}) {
        ZeqStatus status;
        resolved(bad, &status);
        EXPECT_EQ(status, ZEQ_UNKNOWN_CODE_SET) << bad;
    }
    ZeqNameInfo info{};
    EXPECT_EQ(zeq_resolve_name("cp1252", &info), ZEQ_BAD_ARGUMENT);  // size not set
    EXPECT_EQ(zeq_resolve_name(nullptr, &info), ZEQ_BAD_ARGUMENT);
}

// The names convert as ICU converts under the same name: 0x80 of cp1252 is
// the euro sign, 81 CA of cp932 is a character (IBM-942 has none there).
TEST_F(StreamNames, NamesConvertAsIcuConvertsThem) {
    for (const char* name : {"cp1250", "cp1251", "cp1252", "cp1253", "cp1254", "cp932", "Shift_JIS",
                             "EUC-JP", "Big5", "GBK", "cp936", "EUC-KR", "windows-949"}) {
        SCOPED_TRACE(name);
        const std::u16string text = icu_repertoire(name);
        ASSERT_GT(text.size(), 90u);
        const Bytes bytes = icu_encode(name, text);
        const Fed to = feed_new(name, "UCS-2", bytes, 0);
        EXPECT_EQ(to.status, ZEQ_OK);
        EXPECT_EQ(hex(to.out), hex(ucs2le(text)));
        const Fed from = feed_new("UCS-2", name, ucs2le(text), 0);
        EXPECT_EQ(from.status, ZEQ_OK);
        EXPECT_EQ(hex(from.out), hex(bytes));
        // And from UTF-8, under both of its spellings.
        const Bytes utf8 = icu_encode("UTF-8", text);
        EXPECT_EQ(hex(feed_new("utf8", name, utf8, 0).out), hex(bytes));
        EXPECT_EQ(hex(feed_new(name, "utf-8", bytes, 0).out), hex(utf8));
    }
    EXPECT_EQ(hex(feed_new("cp1252", "UCS-2", {0x80}, 0).out), "AC 20");
    EXPECT_EQ(hex(feed_new("cp932", "UCS-2", {0x81, 0xCA}, 0).out),
              hex(ucs2le(icu_decode("cp932", {0x81, 0xCA}))));
}

// IBM-1200 and IBM-13488 as targets convert as the numbers do (they opened,
// then every conversion failed with nothing consumed).
TEST_F(StreamNames, UcsNamesAsTargets) {
    struct Case {
        const char* from;
        Bytes text;
    };
    const Case cases[] = {
        {"IBM-037", {0xC1, 0x40, 0xF1}},
        {"IBM-943", {0x41, 0x93, 0xFA}},
        {"IBM-1208", {0x41, 0xE6, 0x97, 0xA5}},
    };
    for (const Case& c : cases) {
        for (const char* to : {"IBM-1200", "IBM-13488", "ibm-1200", "CCSID13488"}) {
            SCOPED_TRACE(std::string(c.from) + " -> " + to);
            const Fed by_name = feed_new(c.from, to, c.text, 0);
            EXPECT_EQ(by_name.status, ZEQ_OK);
            const Fed by_number = feed_new(c.from, "1200", c.text, 0);
            EXPECT_EQ(by_number.status, ZEQ_OK);
            EXPECT_FALSE(by_name.out.empty());
            EXPECT_EQ(hex(by_name.out), hex(by_number.out));
            // Back as the source too.
            const Fed back = feed_new(to, c.from, by_name.out, 0);
            EXPECT_EQ(back.status, ZEQ_OK);
            EXPECT_EQ(hex(back.out), hex(c.text));
        }
    }
    // Between the UCS-2 names: a copy.
    Stream same("IBM-1200", "IBM-13488");
    ASSERT_EQ(same.open_status(), ZEQ_OK);
    EXPECT_EQ(same.description().route, ZEQ_ROUTE_IDENTITY);
}

// UTF-16 and UTF-32 open by name and by number, as source and as target
// (what they convert: test_stream_utf16_32.cpp).
TEST_F(StreamNames, UnicodeFormsOpenByNameAndNumber) {
    for (const char* name : {"UTF-16LE", "UTF-16BE", "UTF-16", "UTF-32", "utf32le", "UTF-32BE"}) {
        for (bool source : {true, false}) {
            SCOPED_TRACE(std::string(name) + (source ? " as source" : " as target"));
            Stream s(source ? name : "IBM-037", source ? "IBM-037" : name);
            EXPECT_EQ(s.open_status(), ZEQ_OK);
            EXPECT_EQ(s.description().route, ZEQ_ROUTE_TABLES);
        }
    }
    for (uint32_t number : {1201u, 1203u, 1204u, 1205u, 1232u, 1233u, 1234u, 1235u, 1236u, 1237u}) {
        SCOPED_TRACE(number);
        for (bool source : {true, false}) {
            ZeqStream* stream = nullptr;
            EXPECT_EQ(zeq_open_code_pages(source ? number : 1208, source ? 1208 : number, nullptr,
                                          &stream, nullptr),
                      ZEQ_OK);
            zeq_close(stream);
        }
    }
}

TEST_F(StreamNames, UnknownNameIsTheProblem) {
    Stream s("NO-SUCH-SET", "IBM-037");
    EXPECT_EQ(s.open_status(), ZEQ_UNKNOWN_CODE_SET);
    EXPECT_EQ(s.description().problem, ZEQ_UNKNOWN_CODE_SET);
}

int collect_alias(void* context, const char* name, const char* code_set) {
    (*static_cast<std::map<std::string, std::string>*>(context))[name] = code_set;
    return 0;
}

// Every listed usual name resolves to the code set it is listed with.
TEST_F(StreamNames, ListedAliasesResolveToTheirCodeSets) {
    std::map<std::string, std::string> aliases;
    ASSERT_EQ(zeq_list_aliases(collect_alias, &aliases), ZEQ_OK);
    EXPECT_EQ(aliases["Shift_JIS"], "IBM-943-P15A");
    EXPECT_EQ(aliases["cp1252"], "IBM-5348");
    EXPECT_EQ(aliases["ujis"], "EUC-JP");
    // A code set's own name is none of its usual names.
    EXPECT_EQ(aliases.count("EUC-JP"), 0u);
    EXPECT_EQ(aliases.count("IBM-037"), 0u);
    std::string wrong;
    for (const auto& [name, code_set] : aliases) {
        ZeqStatus status;
        const ZeqNameInfo info = resolved(name.c_str(), &status);
        if (status != ZEQ_OK || code_set != info.code_set)
            wrong += " " + name + "->" + info.code_set + " (listed " + code_set + ")";
    }
    EXPECT_EQ(wrong, "");
    EXPECT_EQ(zeq_list_aliases(nullptr, nullptr), ZEQ_BAD_ARGUMENT);
}

}  // namespace
}  // namespace zeq::stream_test
