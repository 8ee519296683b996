/*
 * Turns the code set names given to the command into what it opens, and reports what a name opens.
 * split_suffixes() has to run first, because resolve_side() takes its text as a bare name.
 * resolve_side() fills a Side with a code page number or a name, plus the flags for the command's
 * own UTF-8 and UTF-16 work. print_resolution() asks the same resolver, then opens a probe stream
 * to learn which table the library would use.
 */
#include "names.h"

#include <cctype>

#include "data_setup.h"
#include "listing.h"
#include "zeqiconv_stream.h"

namespace zeq::cli {

namespace {

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

const char* route_words(ZeqNameRoute how) {
    switch (how) {
    case ZEQ_NAME_NUMBER: return "a code page number";
    case ZEQ_NAME_CONFIGURED: return "a name of the site's oxtcpcs.cfg";
    case ZEQ_NAME_UNICODE: return "a name of a Unicode encoding form";
    case ZEQ_NAME_USUAL: return "a usual name of a bundled code set";
    default: return "a code set name, as written";
    }
}

bool resolve(const std::string& text, ZeqNameInfo* info) {
    *info = ZeqNameInfo{};
    // The size goes in after the reset, which would wipe it, and before the call that gets the
    // struct.
    info->size = sizeof *info;
    return zeq_resolve_name(text.c_str(), info) == ZEQ_OK;
}

}  // namespace

bool split_suffixes(std::string* name, Suffixes* suffixes, std::string* bad) {
    // Only a double slash starts the suffixes, so "A/B" stays whole. After the cut single slashes
    // separate too: "IBM-037//TRANSLIT/ignore" leaves "IBM-037" and yields TRANSLIT, then IGNORE.
    const std::size_t at = name->find("//");
    if (at == std::string::npos) return true;
    std::string rest = name->substr(at);
    name->resize(at);
    std::size_t pos = 0;
    while (pos < rest.size()) {
        // "//WORD" or "/WORD", as the suffixes are often chained.
        while (pos < rest.size() && rest[pos] == '/') ++pos;
        const std::size_t end = rest.find('/', pos);
        // Without a further slash `end` is npos, which substr() takes as the rest of the string;
        // npos must not go into the subtraction.
        const std::string word = upper(rest.substr(pos, end == std::string::npos ? end : end - pos));
        pos = end == std::string::npos ? rest.size() : end;
        if (word.empty()) continue;
        if (word == "IGNORE") suffixes->ignore = true;
        else if (word == "TRANSLIT") suffixes->translit = true;
        else {
            *bad = word;
            return false;
        }
    }
    return true;
}

void resolve_side(const std::string& text, Side* side) {
    *side = Side{};
    // Digits alone never reach the resolver: "1208" becomes code page 1208 with the UTF-8 flag set
    // and the name left empty. The test for empty text is needed because find_first_not_of() gives
    // npos there as well, and std::stoul() throws without a digit.
    const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
    if (digits) {
        side->code_page = static_cast<uint32_t>(std::stoul(text));
        side->unicode.utf8 = side->code_page == 1208;
        side->unicode.utf16 = side->code_page == 1200 || side->code_page == 13488;
        return;
    }
    ZeqNameInfo info;
    if (!resolve(text, &info)) {
        // The open says why (a name too long or unknown).
        side->name = text;
        return;
    }
    switch (info.form) {
    // This form and UCS-2 only set their flag and go on to the choice between number and name
    // below; the UTF-16 and UTF-32 forms return with that choice made.
    case ZEQ_FORM_UTF8:
        side->unicode.utf8 = true;
        break;
    case ZEQ_FORM_UCS2:
        side->unicode.utf16 = true;
        break;
    case ZEQ_FORM_UTF16:
    case ZEQ_FORM_UTF16LE:
    case ZEQ_FORM_UTF16BE:
        // The library's UCS-2 is little-endian UTF-16 without a mark; the
        // command turns the other orders and marks around.
        side->unicode.utf16 = true;
        side->unicode.order = info.form == ZEQ_FORM_UTF16LE   ? Unicode::Order::Little
                              : info.form == ZEQ_FORM_UTF16BE ? Unicode::Order::Big
                                                              : Unicode::Order::ByMark;
        // The name stays empty, so the side goes by number and the byte order asked for survives
        // only in unicode.order.
        side->code_page = 1200;
        return;
    case ZEQ_FORM_UTF32:
    case ZEQ_FORM_UTF32LE:
    case ZEQ_FORM_UTF32BE:
        // The library's converter, marks and all: no transform of the command's.
        side->name = text;
        return;
    default:
        break;
    }
    // An IBM spelling of a number goes as the number; other names (and
    // names with modifiers) as written, which the library resolves alike.
    if (info.how == ZEQ_NAME_NUMBER && text.find('@') == std::string::npos) {
        side->code_page = info.code_page;
        // A spelled number gets the same flags here as bare digits get above, so both lead to the
        // same Side.
        if (side->code_page == 1200 || side->code_page == 13488) side->unicode.utf16 = true;
        if (side->code_page == 1208) side->unicode.utf8 = true;
    } else {
        side->name = text;
    }
    return;
}

bool print_resolution(std::FILE* out, const std::string& name) {
    ZeqNameInfo info;
    if (!resolve(name, &info)) {
        std::fprintf(stderr, "zeqiconv: '%s' is no code set name\n", name.c_str());
        return false;
    }
    std::fprintf(out, "%s: %s, %s", name.c_str(), info.code_set, route_words(info.how));
    if (info.code_page != 0) std::fprintf(out, " (code page %u)", info.code_page);
    std::fputs("\n", out);
    switch (info.form) {
    case ZEQ_FORM_UTF8:
        std::fputs("  UTF-8, converted without a table\n", out);
        return true;
    case ZEQ_FORM_UCS2:
        std::fputs("  UCS-2 (little-endian UTF-16 without a byte-order mark), without a table\n", out);
        return true;
    case ZEQ_FORM_UTF16:
    case ZEQ_FORM_UTF16LE:
    case ZEQ_FORM_UTF16BE:
        std::fputs("  converted by zeqiconv through UCS-2 (input by its byte-order mark when the\n"
                   "  name gives no order; big-endian without one)\n", out);
        return true;
    case ZEQ_FORM_UTF32:
    case ZEQ_FORM_UTF32LE:
    case ZEQ_FORM_UTF32BE:
        std::fputs("  converted by the library without a table (UTF-32 by its byte-order mark,\n"
                   "  big-endian without one; written with the mark FF FE 00 00, little-endian)\n",
                   out);
        return true;
    case ZEQ_FORM_TABLE:
        break;
    default:
        std::fputs("  not converted by zeqiconv\n", out);
        return true;
    }
    ZeqOptions required{};
    required.size = sizeof required;
    required.flags = ZEQ_TABLES_REQUIRED;
    ZeqDescription d{};
    d.size = sizeof d;
    ZeqStream* probe = nullptr;
    // UCS-2 converts without a table, so a table in the description belongs to the name itself;
    // that is why the next test expects exactly one.
    const ZeqStatus status = zeq_open(name.c_str(), "UCS-2", &required, &probe, &d);
    zeq_close(probe);
    if (status == ZEQ_OK && d.table_count == 1) {
        std::fprintf(out, "  table %s, %s\n", native_path(d.tables[0].path).c_str(),
                     table_kind_name(d.tables[0].kind));
    } else if (d.problem_path[0] != '\0') {
        std::fprintf(out, "  table %s cannot be used: %s\n", native_path(d.problem_path).c_str(),
                     d.reason);
    } else {
        std::fprintf(out, "  no table of %s in the data directories (zeqiconv -l lists them)\n",
                     info.code_set);
    }
    // A missing or unusable table still returns true: the name did resolve, and false is kept for
    // names that do not.
    return true;
}

}  // namespace zeq::cli
