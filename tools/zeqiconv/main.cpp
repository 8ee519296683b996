// zeqiconv: converts files between IBM code pages with the zeqiconv library,
// in the manner of iconv(1).
//
//   zeqiconv -f FROM -t TO[//IGNORE][//TRANSLIT] [-c] [-o OUT] [--data DIR] [FILE...]
//   zeqiconv -l [PATTERN] [--data DIR]
//   zeqiconv --resolve NAME [--data DIR]
//
// Built on the library's public interfaces alone: the data directories are
// set with QorICONV_Config, the conversion is a stream of the streaming
// interface (zeqiconv_stream.h), which says how much of each piece it
// consumed, where and why it stopped, and which tables it converts through.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "convert.h"
#include "data_setup.h"
#include "layout_records.h"
#include "listing.h"
#include "jobs.h"
#include "names.h"
#include "records.h"
#include "shape.h"
#include "sysio.h"
#include "translit.h"
#include "zeqiconv.h"
#include "zeqiconv_stream.h"

#ifndef ZEQ_VERSION
// Used only when the build defines no ZEQ_VERSION of its own; --version prints whichever string is
// in force.
#define ZEQ_VERSION "0.0.0"
#endif

namespace zeq::cli {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kDefaultBlockSize = 1u << 20;
// The ceiling for every number that parse_size reads, 268435456. Options with a tighter limit,
// such as --record-length and --jobs, test for it after the call.
constexpr std::size_t kMaxBlockSize = 256u << 20;

// Printed by --help to standard output. The limits and defaults in this text are written out by
// hand, so a change to kDefaultBlockSize, kMaxBlockSize, part_size or the parser's ranges has to
// be repeated here.
const char kUsage[] =
    "Usage: zeqiconv -f FROM -t TO[//TRANSLIT][//IGNORE] [-c] [-o OUTPUT] [--data DIR] [FILE...]\n"
    "       zeqiconv -l [PATTERN] [--data DIR]\n"
    "       zeqiconv --resolve NAME [--data DIR]\n"
    "Converts FILEs (or standard input; \"-\" is standard input too) from code page FROM\n"
    "to code page TO and writes the result to standard output.\n"
    "\n"
    "  -f, --from-code=CP    code page of the input (37, 850, 930, 1200, ...) or a name\n"
    "                        (IBM-930, cp1252, Shift_JIS, EUC-JP, UTF-8, UTF-16LE, ...)\n"
    "  -t, --to-code=CP      code page of the output; //TRANSLIT writes characters the\n"
    "                        target lacks as a replacement it has (EUR for the euro\n"
    "                        sign, ligatures as letters, straight for curved quotes,\n"
    "                        letters without accents) before anything is substituted\n"
    "                        or skipped; //IGNORE skips what cannot be converted, as\n"
    "                        --unmappable=skip --invalid=skip\n"
    "  -o, --output=FILE     write FILE instead of standard output. A regular file\n"
    "                        is written beside and renamed over FILE when the whole\n"
    "                        conversion succeeded (other hard links to the old file\n"
    "                        keep the old text); a symbolic link is followed and its\n"
    "                        target replaced; a device, FIFO or socket is written\n"
    "                        through as the conversion goes\n"
    "      --newline=unix|ebcdic  EBCDIC newlines: unix takes 0x15 for U+000A (line feed)\n"
    "                        and 0x25 for U+0085, as z/OS UNIX text; ebcdic (the\n"
    "                        default) the other way round\n"
    "      --bom             write a byte-order mark at the start of UTF-8 and UTF-16\n"
    "                        output\n"
    "      --keep-bom        convert a byte-order mark at the start of a UTF-8 or UTF-16\n"
    "                        input as U+FEFF; without it the mark is dropped\n"
    "  -c                    go on past what cannot be converted: a character that the\n"
    "                        target lacks is written as the target's substitution\n"
    "                        character (where its table has one), and bytes that are no\n"
    "                        character of the source are skipped; as\n"
    "                        --unmappable=substitute --invalid=skip\n"
    "      --unmappable=stop|skip|substitute  a character that the target lacks: stop\n"
    "                        (the default), drop it, or write the substitution character\n"
    "      --invalid=stop|skip|substitute  bytes that are no character of the source:\n"
    "                        stop (the default), drop them, or write the substitution\n"
    "                        character for them\n"
    "  -s, --silent          no warnings (errors are still reported)\n"
    "      --data=DIR        data directory (with uconvTab/ and optionally oxtcpcs.cfg),\n"
    "                        searched before ZEQICONV_PATH, LOCPATH and the tables\n"
    "                        installed with the library; may be given more than once\n"
    "      --no-installed-tables  search only --data, ZEQICONV_PATH, LOCPATH and \\OXT\n"
    "      --allow-builtin   convert a pair without tables through the built-in tables\n"
    "                        (exact for 37, 277 and 500 to and from 850 and UCS-2, an\n"
    "                        approximation for every other pair)\n"
    "  -l, --list [PATTERN]  list the code pages that convert, their code set names and\n"
    "                        usual names; with a PATTERN only those whose number or a\n"
    "                        name holds it (letters and digits, without case)\n"
    "      --resolve NAME    say what NAME opens: the code set, how the name resolved,\n"
    "                        the table file and its kind\n"
    "      --block-size=N    convert in pieces of N bytes (default 1M; K and M suffixes)\n"
    "  -j, --jobs=N          convert each input on N threads (default 1), in parts cut\n"
    "                        where the cut changes nothing (whole records; character\n"
    "                        boundaries of UTF-8, UCS-2, single- and double-byte code\n"
    "                        sets, also into a stateful one); the output and any error\n"
    "                        are those of one job. Other inputs convert on one thread\n"
    "      --part-size=N     parts of N bytes for --jobs (default 8M; K and M suffixes)\n"
    "\n"
    "Records (each record, and each line, converted as a whole text):\n"
    "      --record-length=N the input is fixed-length records of N bytes without line\n"
    "                        ends; each becomes a line\n"
    "      --records=vb      the input is variable records, each behind a 4-byte record\n"
    "                        descriptor word (big-endian length, itself included)\n"
    "      --records=vbs     variable records that may be spanned: the segments a\n"
    "                        record descriptor marks first, middle and last are joined\n"
    "                        into one record (vb refuses them)\n"
    "      --block-descriptors  variable records come in blocks behind 4-byte block\n"
    "                        descriptor words\n"
    "      --to-records      the other way: input lines (line feed, CR LF too) become\n"
    "                        records, fixed ones padded with the target's blank\n"
    "      --strip-blanks    drop the trailing blanks of each record's line\n"
    "      --help            show this help\n"
    "      --version         show the version\n"
    "\n"
    "Code pages are IBM numbers; 1200 and 13488 are UCS-2, little-endian, 1208 UTF-8.\n"
    "Names compare without case, '-', '_' and spaces: IBM-nnn, IBMnnn, CCSIDnnn are\n"
    "IBM code pages; the usual names of the bundled code sets open what ICU opens\n"
    "for them (cp1252 and windows-1252 are IBM-5348, cp932 and Shift_JIS\n"
    "IBM-943-P15A). UTF-8, UTF-16LE and UTF-16BE are taken by name; UTF-16 input\n"
    "goes by its byte-order mark (big-endian without one); UTF-16 output is\n"
    "little-endian with one. UTF-32LE, UTF-32BE and UTF-32 (1234, 1232, 1236) go\n"
    "as the library converts them: UTF-32 by its mark, written behind FF FE 00 00.\n"
    "The tables installed with the library are searched after those of --data,\n"
    "ZEQICONV_PATH, LOCPATH and \\OXT.\n"
    "Exit status: 0 on success (also when -c, //IGNORE or the options skipped or\n"
    "substituted input), 1 when a conversion fails, 2 on a usage error.\n";

// Exit status of a usage error (1 is a failed conversion).
constexpr int kUsageError = 2;

// What the command line asked for. parse_options fills the texts and flags; the numbers, names and
// Unicode details of both sides stay empty until run() has set the data directories and resolved
// from_text and to_text. After that the functions below only read it.
struct Options {
    bool have_from = false, have_to = false;
    uint32_t from = 0, to = 0;
    std::string from_text, to_text;  // as given, suffixes removed; resolved after the set-up
    bool continue_past = false;      // -c
    Suffixes suffixes;               // of the target
    // DEFAULT means that the option was not given. unmappable_action and invalid_action turn it
    // into a real action, so other code should ask them and not read these two fields directly.
    ZeqAction unmappable = ZEQ_ACTION_DEFAULT;  // given by --unmappable, else from -c and //IGNORE
    ZeqAction invalid = ZEQ_ACTION_DEFAULT;
    bool silent = false;
    bool keep_bom = false;
    std::string resolve;  // --resolve NAME
    std::string pattern;  // -l PATTERN
    bool list = false;
    std::string output;
    std::vector<std::string> data_dirs;
    std::vector<std::string> inputs;
    std::size_t block_size = kDefaultBlockSize;
    RecordOptions records;
    std::string from_name, to_name;  // a code set name instead of a number
    Unicode from_unicode, to_unicode;
    bool bom = false;
    ZeqNewline newline = ZEQ_NEWLINE_DEFAULT;
    bool allow_builtin = false;
    bool given_directories_only = false;
    int jobs = 1;
    std::size_t part_size = std::size_t{8} << 20;
};

// Only prints. The caller still has to return its own error value: 1 inside parse_options,
// kUsageError inside run().
void fail_usage(const std::string& message) {
    std::fprintf(stderr, "zeqiconv: %s\nTry 'zeqiconv --help'.\n", message.c_str());
}

// On an unknown word *out keeps its old value and the caller reports the error. The words are
// matched exactly, so "Stop" is refused.
bool parse_action(const std::string& text, ZeqAction* out) {
    if (text == "stop") *out = ZEQ_ACTION_STOP;
    else if (text == "skip") *out = ZEQ_ACTION_SKIP;
    else if (text == "substitute") *out = ZEQ_ACTION_SUBSTITUTE;
    else return false;
    return true;
}

// Reads decimal digits with at most one K or M behind them, in either case. "4K" leaves v = 4 and
// i = 1 at the suffix, then shifts to 4096. "K" has no digits, "1KB" has text behind the suffix
// and "0" is no size, so all three are refused. *out is written only on success, which lets
// callers pass a field that already holds its default.
bool parse_size(const std::string& text, std::size_t* out) {
    if (text.empty()) return false;
    std::size_t i = 0;
    uint64_t v = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        v = v * 10 + static_cast<uint64_t>(text[i] - '0');
        // Testing at every digit keeps v at 2^28 or less before the next multiplication, so a long
        // row of digits cannot wrap around. Even the largest value shifted by 20 for M stays
        // within 2^48.
        if (v > kMaxBlockSize) return false;
        ++i;
    }
    if (i == 0) return false;
    if (i < text.size()) {
        if (i + 1 != text.size()) return false;
        char u = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
        if (u == 'K') v <<= 10;
        else if (u == 'M') v <<= 20;
        else return false;
    }
    // The limit is tested again because the suffix multiplies: "300M" passes the loop as 300 but
    // becomes 314572800, above the maximum.
    if (v == 0 || v > kMaxBlockSize) return false;
    *out = static_cast<std::size_t>(v);
    return true;
}

// 0 parsed, 1 error (reported), 2 help or version printed.
int parse_options(int argc, char** argv, Options* o) {
    // Set by "--": from there on each word is an input, even one that begins with a dash.
    bool only_files = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // A lone "-" is an input too and stands for standard input in run(). Inputs and options
        // may be mixed in any order, since an input does not end the options.
        if (only_files || a == "-" || a.empty() || a[0] != '-') {
            o->inputs.push_back(a);
            continue;
        }
        if (a == "--") {
            only_files = true;
            continue;
        }
        // Options with a value: "-f 37", "-f37", "--from-code 37", "--from-code=37".
        std::string name, value;
        bool has_value = false;
        // "--from-code=37" splits at the first '=' into "--from-code" and "37". Without '=' find
        // gives npos and substr keeps the whole word. "--data=" has a value, an empty one, which
        // differs from having none: take_value will then not reach for the next word.
        if (a.rfind("--", 0) == 0) {
            std::size_t eq = a.find('=');
            name = a.substr(0, eq);
            if (eq != std::string::npos) {
                value = a.substr(eq + 1);
                has_value = true;
            }
        } else {
            // A short option is two characters and the rest is its value: "-f37" gives "-f" and
            // "37". Flags therefore cannot be bundled: "-cs" is "-c" with the value "s", matches
            // no branch that demands !has_value, and ends as an unknown option.
            name = a.substr(0, 2);
            if (a.size() > 2) {
                value = a.substr(2);
                has_value = true;
            }
        }
        // Takes the attached value, or else the next word, whatever it looks like: in "-o -c" the
        // output file is named "-c". It advances the loop's i, captured by reference, so that the
        // word is not parsed again as an option. A missing value is reported here, and callers
        // just return 1.
        auto take_value = [&]() -> bool {
            if (has_value) return true;
            if (i + 1 >= argc) {
                fail_usage("option " + name + " needs a value");
                return false;
            }
            value = argv[++i];
            return true;
        };
        if (name == "-f" || name == "--from-code" || name == "-t" || name == "--to-code") {
            if (!take_value()) return 1;
            const bool source = name == "-f" || name == "--from-code";
            // The suffixes count on the target; on the source they are taken
            // and have no effect.
            Suffixes suffixes;
            std::string bad;
            // Works on value in place, so the tests below see the code set alone. On failure bad
            // holds the suffix to name in the message.
            if (!split_suffixes(&value, &suffixes, &bad)) {
                fail_usage("'//" + bad + "' is not a suffix of a code set (//TRANSLIT, //IGNORE)");
                return 1;
            }
            const bool digits = !value.empty() &&
                                value.find_first_not_of("0123456789") == std::string::npos;
            // The length tests stand before std::stoul on purpose: a value of digits reaches it
            // with five characters at most, so it cannot throw for being out of range. "00037"
            // passes as 37, while "0", "65536" and "123456" are refused. A name such as "cp1252"
            // is only held to 64 characters here; whether it exists is found out when the
            // conversion is opened.
            if (value.empty() || value.size() > 64 ||
                (digits && (value.size() > 5 || std::stoul(value) == 0 || std::stoul(value) > 65535))) {
                fail_usage("'" + value + "' is not a code page number (1 to 65535) or a code set name");
                return 1;
            }
            if (source) {
                o->from_text = value;
                o->have_from = true;
            } else {
                o->to_text = value;
                // A later -t replaces the suffixes of an earlier one together with its text; they
                // are not added up.
                o->suffixes = suffixes;
                o->have_to = true;
            }
        } else if (name == "--unmappable" || name == "--invalid") {
            if (!take_value()) return 1;
            if (!parse_action(value, name == "--unmappable" ? &o->unmappable : &o->invalid)) {
                fail_usage("'" + value + "' is not an action for " + name + " (stop, skip, substitute)");
                return 1;
            }
        } else if ((name == "-s" || name == "--silent" || name == "--keep-bom") && !has_value) {
            if (name == "--keep-bom") o->keep_bom = true;
            else o->silent = true;
        } else if (name == "--resolve") {
            if (!take_value()) return 1;
            // An empty NAME counts as no --resolve at all, because the check at the end and run()
            // both test the string for being empty.
            o->resolve = value;
        } else if (name == "--newline") {
            if (!take_value()) return 1;
            if (value != "unix" && value != "ebcdic") {
                fail_usage("'" + value + "' is not a newline convention (unix or ebcdic)");
                return 1;
            }
            o->newline = value == "unix" ? ZEQ_NEWLINE_UNIX : ZEQ_NEWLINE_DEFAULT;
            // The convention is kept twice, for the stream options and for the record conversion.
            // Both copies must be set together, or the two would take 0x15 and 0x25 differently.
            o->records.newline = o->newline;
        } else if (name == "--bom" && !has_value) {
            o->bom = true;
        } else if (name == "--allow-builtin" && !has_value) {
            o->allow_builtin = true;
        } else if (name == "--no-installed-tables" && !has_value) {
            o->given_directories_only = true;
        } else if (name == "-o" || name == "--output") {
            if (!take_value()) return 1;
            // An empty o->output stands for standard output in run(), so an empty name given by
            // the user has to be refused here.
            if (value.empty()) {
                fail_usage("empty output file name");
                return 1;
            }
            o->output = value;
        } else if (name == "--data") {
            if (!take_value()) return 1;
            o->data_dirs.push_back(value);
        } else if (name == "--record-length") {
            if (!take_value()) return 1;
            std::size_t n = 0;
            // parse_size refuses 0, which leaves a length of 0 free to mean that the option was
            // not given. Suffixes are taken here as well: "2K" is a record of 2048 bytes.
            if (!parse_size(value, &n) || n > kMaxBlock) {
                fail_usage("'" + value + "' is not a record length (1 to 32760)");
                return 1;
            }
            o->records.length = n;
        } else if (name == "--records") {
            if (!take_value()) return 1;
            if (value != "vb" && value != "vbs") {
                fail_usage("'" + value + "' is not a record format (vb or vbs)");
                return 1;
            }
            o->records.format = RecordOptions::Format::Variable;
            // Assigned, not just switched on, so that the last --records given decides: "vbs"
            // followed by "vb" is not spanned.
            o->records.spanned = value == "vbs";
        } else if ((name == "--to-records" || name == "--strip-blanks" ||
                    name == "--block-descriptors") &&
                   !has_value) {
            if (name == "--to-records") o->records.to_records = true;
            else if (name == "--strip-blanks") o->records.strip_blanks = true;
            else o->records.block_descriptors = true;
        } else if (name == "--jobs" || name == "-j") {
            if (!take_value()) return 1;
            std::size_t n = 0;
            // parse_size already refuses 0, and a suffix cannot get through either, as "1K" would
            // be 1024 jobs.
            if (!parse_size(value, &n) || n > 256 || value.find_first_not_of("0123456789") != std::string::npos) {
                fail_usage("'" + value + "' is not a number of jobs (1 to 256)");
                return 1;
            }
            o->jobs = static_cast<int>(n);
        } else if (name == "--part-size") {
            if (!take_value()) return 1;
            if (!parse_size(value, &o->part_size)) {
                fail_usage("'" + value + "' is not a part size (1 to 256M)");
                return 1;
            }
        } else if (name == "--block-size") {
            if (!take_value()) return 1;
            if (!parse_size(value, &o->block_size)) {
                fail_usage("'" + value + "' is not a block size (1 to 256M)");
                return 1;
            }
        } else if ((name == "-c" || name == "-l" || name == "--list") && !has_value) {
            if (name == "-c") {
                o->continue_past = true;
            } else {
                o->list = true;
                // An optional pattern: the next word, unless it is an option.
                if (i + 1 < argc && argv[i + 1][0] != '-' && argv[i + 1][0] != '\0')
                    o->pattern = argv[++i];
            }
        } else if (name == "--help" && !has_value) {
            // Help and version act at once: words behind them are not looked at, while an error in
            // a word before them has already ended the parsing.
            std::fputs(kUsage, stdout);
            return 2;
        } else if (name == "--version" && !has_value) {
            std::printf("zeqiconv %s\n", ZEQ_VERSION);
            return 2;
        } else {
            fail_usage("unknown option '" + a + "'");
            return 1;
        }
    }
    // Rules between options are tested once all words are read, so the order in which the options
    // were given does not matter.
    RecordOptions& r = o->records;
    if (r.length != 0 && r.format == RecordOptions::Format::Variable) {
        fail_usage("--record-length and --records=vb exclude each other");
        return 1;
    }
    // --record-length stores only the length, and the format follows from it here. This must come
    // after the test above, which tells a conflict by the format still being Variable, and before
    // the tests below, which take None to mean no records at all.
    if (r.length != 0) r.format = RecordOptions::Format::Fixed;
    if (r.format == RecordOptions::Format::None &&
        (r.to_records || r.strip_blanks || r.block_descriptors)) {
        fail_usage("--to-records, --strip-blanks and --block-descriptors need "
                   "--record-length or --records=vb");
        return 1;
    }
    if (r.block_descriptors && r.format != RecordOptions::Format::Variable) {
        fail_usage("--block-descriptors needs --records=vb");
        return 1;
    }
    // -l and --resolve do their work without a pair, so only a conversion needs both sides.
    if (!o->list && o->resolve.empty() && (!o->have_from || !o->have_to)) {
        fail_usage("both -f FROM and -t TO are needed");
        return 1;
    }
    return 0;
}

// The name for messages. A code page that the library cannot name is shown by its number, so there
// is always something to print.
std::string code_set_name(uint32_t code_page) {
    char name[65] = "";
    if (QorICONV_CodePageToCodeSet(code_page, name) != RC_OK) return std::to_string(code_page);
    return name;
}

// A side as zeq_open takes it: the name given, or the code page number.
std::string spec(uint32_t code_page, const std::string& name) {
    return name.empty() ? std::to_string(code_page) : name;
}

ZeqStatus open_pair(const Options& o, const ZeqOptions* options, ZeqStream** stream,
                    ZeqDescription* d) {
    // Two numbers go to the library as numbers. As soon as one side is a name, both go as text: 37
    // to Shift_JIS is opened as "37" and "Shift_JIS". Every stream of the command is opened
    // through here, so that the threads' streams get the same pair as the first.
    if (o.from_name.empty() && o.to_name.empty())
        return zeq_open_code_pages(o.from, o.to, options, stream, d);
    return zeq_open(spec(o.from, o.from_name).c_str(), spec(o.to, o.to_name).c_str(), options,
                    stream, d);
}

// What is done with a character the target lacks: --unmappable, else skip
// for //IGNORE, substitute for -c, else stop.
ZeqAction unmappable_action(const Options& o) {
    // The order of the tests is the precedence. "-c -t 850//IGNORE" skips, since the suffix is
    // looked at before -c, and adding --unmappable=stop overrules both.
    if (o.unmappable != ZEQ_ACTION_DEFAULT) return o.unmappable;
    if (o.suffixes.ignore) return ZEQ_ACTION_SKIP;
    return o.continue_past ? ZEQ_ACTION_SUBSTITUTE : ZEQ_ACTION_STOP;
}

// What is done with bytes that are no character of the source: --invalid,
// else skip for -c and //IGNORE, else stop.
ZeqAction invalid_action(const Options& o) {
    // Unlike the case of a character the target lacks, -c and //IGNORE mean the same here. "-c
    // --invalid=stop" still stops at bad bytes.
    if (o.invalid != ZEQ_ACTION_DEFAULT) return o.invalid;
    return o.continue_past || o.suffixes.ignore ? ZEQ_ACTION_SKIP : ZEQ_ACTION_STOP;
}

// True when a table of the conversion that writes the target is stateful.
bool stateful_target(const ZeqDescription& d) {
    // The bound of 2 holds whatever table_count says. Comparing the code set name matters when two
    // tables are involved: a stateful table on the source side alone must give false.
    for (uint32_t i = 0; i < d.table_count && i < 2; ++i)
        if (d.tables[i].kind == ZEQ_KIND_STATEFUL && std::strcmp(d.tables[i].code_set, d.to_code_set) == 0)
            return true;
    return false;
}

// The stream options of the run.
ZeqOptions stream_options(const Options& o) {
    // Empty braces make every field not set below zero. The size field has to be filled in before
    // the structure is handed over, as with ZeqDescription.
    ZeqOptions options{};
    options.size = sizeof options;
    options.flags = o.allow_builtin ? ZEQ_ALLOW_BUILTIN : 0;
    // With //TRANSLIT the stream stops at what the target lacks, and the
    // command writes the replacement (or does what the action says).
    options.unmappable = o.suffixes.translit ? ZEQ_ACTION_STOP : unmappable_action(o);
    options.invalid = invalid_action(o);
    options.newline = o.newline;
    return options;
}

// One more stream like the command's, for another thread (null on failure).
ZeqStream* open_again(const Options& o) {
    // Takes the same path as open_conversion, stream_options and then open_pair, so a thread's
    // stream follows the same rules as the main one. It prints nothing and drops the description.
    // Whoever gets the stream owns it.
    ZeqOptions options = stream_options(o);
    ZeqDescription d{};
    d.size = sizeof d;
    ZeqStream* stream = nullptr;
    return open_pair(o, &options, &stream, &d) == ZEQ_OK ? stream : nullptr;
}

// Opens the conversion; prints the message and returns null when it cannot
// be made, or only through the built-in tables when they were not asked for.
ZeqStream* open_conversion(const Options& o, ZeqDescription* d) {
    // Every failure is collected as a text in problem, and an empty problem means success. A new
    // branch therefore has to set some text, or the stream would be returned as if it had opened.
    ZeqOptions options = stream_options(o);
    d->size = sizeof *d;
    ZeqStream* stream = nullptr;
    ZeqStatus status = open_pair(o, &options, &stream, d);
    // The source as the library names it, modifiers and all (they are part
    // of the name that its table is searched under).
    std::string from_name = o.from_name.empty() ? code_set_name(o.from) : o.from_name;
    // Prefers the name that the library put into the description. It may be empty when the opening
    // failed early; then the number's code set name or the name as resolved is shown.
    std::string to_name = d->to_code_set[0] != '\0' ? d->to_code_set
                          : o.to_name.empty()      ? code_set_name(o.to)
                                                   : o.to_name;
    std::string problem;
    if (status == ZEQ_NO_MEMORY) {
        problem = "out of memory";
    } else if (status == ZEQ_UNKNOWN_CODE_SET && d->problem == ZEQ_UNKNOWN_CODE_SET &&
               d->reason[0] != '\0' && std::strstr(d->reason, "no conversion table") == nullptr) {
        problem = d->reason;  // the library's own word: a malformed modifier, say
    } else if (status == ZEQ_UNKNOWN_CODE_SET) {
        // The side that the library cannot resolve.
        ZeqStream* probe = nullptr;
        // The status does not say which side is unknown, so the source is tried alone against
        // 13488 (UCS-2). If that is unknown too, the source is to blame, otherwise the target: for
        // Shift_JIS to FOO the probe finds the source known and the message names FOO. Other
        // results of the probe, such as missing tables, do not count against the source.
        bool source = !o.from_name.empty() &&
                      zeq_open(o.from_name.c_str(), "13488", nullptr, &probe, nullptr) ==
                          ZEQ_UNKNOWN_CODE_SET;
        zeq_close(probe);
        std::string unknown = source || o.to_name.empty() ? spec(o.from, o.from_name) : o.to_name;
        problem = "'" + unknown + "' is not a code page number (1 to 65535) or a code set name "
                  "that the library knows";
    } else if (status == ZEQ_BAD_ARGUMENT && o.newline != ZEQ_NEWLINE_DEFAULT) {
        // A bad argument is put down to the newline convention only when unix was asked for.
        // Without --newline=unix the same status falls through to the general message below.
        problem = "the newline convention unix cannot be applied to this conversion";
    } else if (status == ZEQ_NO_TABLES) {
        // The built-in tables know code page numbers only.
        problem = no_tables_text(*d, o.from != 0 && o.to != 0 && !o.allow_builtin);
    } else if (status != ZEQ_OK) {
        problem = d->reason[0] != '\0' ? d->reason : "cannot open the conversion";
        if (d->problem_path[0] != '\0')
            problem = "the conversion table " + native_path(d->problem_path) + " cannot be used: " +
                      problem;
    } else if (d->route == ZEQ_ROUTE_BUILTIN &&
               d->problem != ZEQ_NO_TABLES && d->problem != ZEQ_OK) {
        // Asked for the built-in tables, but a table is there and broken, or
        // a name is malformed: a fault the built-in tables would hide.
        problem = d->reason[0] != '\0' ? d->reason : "the conversion table cannot be used";
        if (d->problem_path[0] != '\0')
            problem = "the conversion table " + native_path(d->problem_path) +
                      " cannot be used: " + problem;
    }
    // From here the caller owns the stream and has to close it.
    if (problem.empty()) return stream;
    std::fprintf(stderr, "zeqiconv: %s to %s: %s\n", from_name.c_str(), to_name.c_str(),
                 problem.c_str());
    // The stream can be open at this point: a conversion through the built-in tables that is
    // refused above did open, and would leak without this call.
    zeq_close(stream);
    return nullptr;
}

// A visitor of zeq_list_config_lines: notes the code pages, warns of the
// lines the library ignores.
bool g_silent = false;  // -s: no warnings

int ZEQICONV_CALL note_configured(void* context, const char* path, int32_t line,
                                  int32_t code_page, const char* code_set) {
    if (code_set == nullptr && !g_silent)
        std::fprintf(stderr,
                     "zeqiconv: warning: %s, line %d: not a code page number, white space and "
                     "a name; the line is ignored\n",
                     native_path(path).c_str(), static_cast<int>(line));
    else
        static_cast<std::vector<uint32_t>*>(context)->push_back(static_cast<uint32_t>(code_page));
    return 0;
}

// Does the whole command in a fixed order: options, data directories, configured code pages, then
// a listing, a resolution or a conversion. A conversion resolves the names, opens the stream,
// opens the output, converts the inputs one after the other and puts the output in place. It
// returns the exit status and has printed the reason for any failure.
int run(int argc, char** argv) {
    Options o;
    int parsed = parse_options(argc, argv, &o);
    // The two scales differ: a parse result of 2 (help or version) exits with 0, and a parse
    // result of 1 exits with kUsageError, which is 2.
    if (parsed != 0) return parsed == 2 ? 0 : kUsageError;

    // note_configured gets only the list of code pages through its context, so -s reaches it
    // through this global. It must be set before zeq_list_config_lines is called.
    g_silent = o.silent;
    ignore_file_size_signal();
    // The data are bytes, not text of the platform: EBCDIC and UTF-16 can hold 0x0D, 0x0A or 0x1A
    // anywhere, and a stream in text mode could change them or end at them.
    set_binary_mode(stdin);
    set_binary_mode(stdout);

    // Data directories, before the first lookup of the process. The tables
    // installed with the library come after them; the library finds those.
    if (o.given_directories_only && !search_given_directories_only()) {
        std::fprintf(stderr, "zeqiconv: cannot set ZEQICONV_NO_INSTALLED_TABLES\n");
        return 1;
    }
    // All directories are tested before the first one is set. With "--data A --data B" the library
    // is then given B and after it A, so that A ends up in front.
    if (!o.data_dirs.empty()) {
        for (const auto& d : o.data_dirs) {
            std::error_code ec;
            // The value may be a list, of which only the first element is tested. Passing an
            // error_code keeps is_directory from throwing; a path that cannot be examined counts
            // as no directory.
            if (!fs::is_directory(fs::path(native_path(first_list_element(d))), ec)) {
                std::fprintf(stderr, "zeqiconv: --data %s: no such directory\n", d.c_str());
                return 1;
            }
        }
        // The first --data is searched first: prepend in reverse order.
        for (auto it = o.data_dirs.rbegin(); it != o.data_dirs.rend(); ++it)
            if (QorICONV_Config(it->c_str()) != RC_OK) {
                std::fprintf(stderr, "zeqiconv: cannot set the data directory %s\n", it->c_str());
                return 1;
            }
    }
    // The site's code pages as the library reads them, with a warning for
    // each line it ignores.
    std::vector<uint32_t> configured;
    // Only a lack of memory ends the run here. With any other status it goes on with the code
    // pages noted so far.
    if (zeq_list_config_lines(note_configured, &configured) == ZEQ_NO_MEMORY) {
        std::fprintf(stderr, "zeqiconv: out of memory\n");
        return 1;
    }

    if (o.list) {
        if (!print_code_page_list(stdout, configured, o.pattern)) {
            std::fprintf(stderr, "zeqiconv: cannot list the tables (out of memory)\n");
            return 1;
        }
        // The flush brings out a failed write, a full disk for instance, while the exit status can
        // still show it.
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (!o.resolve.empty()) {
        const bool resolved = print_resolution(stdout, o.resolve);
        // The flush stands first so that it happens for an unresolved name too; either failure
        // gives 1.
        return std::fflush(stdout) == 0 && resolved ? 0 : 1;
    }

    // The names, through the library's resolver now that it knows the
    // data directories (a site's names are among them).
    for (bool source : {true, false}) {
        // Source first, then target, through the same statements: the conditional expressions
        // below are the places assigned to. Side is declared inside the loop so that nothing of
        // the source is left over for the target.
        Side side;
        resolve_side(source ? o.from_text : o.to_text, &side);
        (source ? o.from : o.to) = side.code_page;
        (source ? o.from_name : o.to_name) = side.name;
        (source ? o.from_unicode : o.to_unicode) = side.unicode;
    }
    // Replacements are written by the StreamConverter, the only one that is handed the SideWriter
    // below. RecordConverter has no part in it, so the combination is refused and not silently
    // ignored.
    if (o.suffixes.translit && o.records.format != RecordOptions::Format::None) {
        fail_usage("//TRANSLIT does not combine with records");
        return kUsageError;
    }

    // The first lookup loads the configuration and gives its status
    // (malformed lines have been warned about above).
    char name_buffer[65];
    // Only the status matters; the name in the buffer is not used. Any other failure is left to
    // open_conversion, which can say more about it.
    if (QorICONV_CodePageToCodeSet(o.to, name_buffer) == RC_NO_MEMORY) {
        std::fprintf(stderr, "zeqiconv: out of memory\n");
        return 1;
    }
    ZeqDescription description{};
    // Opened before the output, so a pair that cannot be converted leaves no output file behind.
    // The description goes on to decide the identity route, the stateful target and the shape for
    // parallel work.
    ZeqStream* stream = open_conversion(o, &description);
    if (stream == nullptr) return 1;

    std::FILE* out_stream = stdout;
    OutputFile output_file;
    if (!o.output.empty()) {
        if (!open_output(o.output, &output_file)) {
            std::fprintf(stderr, "zeqiconv: %s: cannot create: %s\n", o.output.c_str(),
                         std::strerror(errno));
            zeq_close(stream);
            return 1;
        }
        out_stream = output_file.stream;
        // Registered as soon as the file exists, so that main() can remove it if run() returns
        // early. An output written through, such as a device, is the user's own and must not be
        // deleted.
        if (!output_file.through) register_path_for_removal(output_file.temp_path, false);
    }
    // Unbuffered: the command writes whole pieces, and a failing write is
    // then seen at the piece that caused it.
    std::setvbuf(out_stream, nullptr, _IONBF, 0);
    const Unicode& target = o.to_unicode;
    // One flag for both uses: it goes to Output for the text and picks the mark below, so the two
    // cannot disagree.
    bool big_endian_out = target.utf16 && target.order == Unicode::Order::Big;
    Output out(out_stream, o.output.empty() ? "standard output" : o.output,
               output_size_limit(out_stream), big_endian_out);
    // A target whose order is ByMark gets a mark without being asked; other UTF-8 and UTF-16
    // targets get one only with --bom, and for a target like 850 --bom writes nothing. UTF-16BE
    // with --bom starts with FE FF. The mark is written once, before the first input, so several
    // files joined into one output have a single mark at the very start.
    if ((o.bom && (target.utf8 || target.utf16)) || target.order == Unicode::Order::ByMark) {
        static const uint8_t utf8_mark[] = {0xEF, 0xBB, 0xBF};
        static const uint8_t le_mark[] = {0xFF, 0xFE}, be_mark[] = {0xFE, 0xFF};
        const uint8_t* mark = target.utf8 ? utf8_mark : big_endian_out ? be_mark : le_mark;
        if (!out.write_raw(mark, target.utf8 ? 3 : 2)) {
            std::fprintf(stderr, "zeqiconv: %s: cannot write: %s\n", out.name().c_str(),
                         std::strerror(out.error()));
            zeq_close(stream);
            return 1;
        }
    }
    // Not when the converted text goes to the same terminal.
    Progress progress(is_terminal(stderr) && (!o.output.empty() || !is_terminal(stdout)));
    // This converter, the RecordConverter and the JobRunner below are all set up, but just one of
    // them handles the inputs of a run. They share the output, and the first two also share the
    // stream.
    StreamConverter converter(stream, description.route == ZEQ_ROUTE_IDENTITY, &out, &progress,
                              o.block_size);
    SideWriter side(spec(o.to, o.to_name));
    // Here the user's action takes the place of the stop that stream_options gave the stream: with
    // "-c" and //TRANSLIT the stream stops at the character, and substitution is what the
    // converter is told to do when it does not write a replacement.
    if (o.suffixes.translit)
        converter.transliterate(&side, unmappable_action(o), stateful_target(description));

    bool with_records = o.records.format != RecordOptions::Format::None;
    const ConversionShape shape = describe_shape(description, o.from_unicode, o.to_unicode);
    RecordConverter records(stream, spec(o.from, o.from_name), spec(o.to, o.to_name), o.records,
                            &out, shape);
    // The lambda holds a reference to o, so o must outlive the jobs. The values are given by
    // position and have to keep the order of JobSetup's members.
    JobSetup job_setup{o.jobs, [&o] { return open_again(o); }, shape, o.records,
                       spec(o.from, o.from_name), spec(o.to, o.to_name), o.part_size};
    // In the condition below ~uint64_t{0}, all bits set, is what left() gives for an output
    // without a limit. jobs.prepare() stands last, so it is called only when everything else
    // allows threads; if it declines, the inputs convert on one thread.
    JobRunner jobs(job_setup, &out, &progress);
    // A size limit of the output stops at a character: one job finds it.
    // //TRANSLIT writes its replacements from the one stream's stops.
    const bool parallel = o.jobs > 1 && !o.suffixes.translit && out.left() == ~uint64_t{0} &&
                          jobs.prepare();
    if (o.inputs.empty()) o.inputs.push_back("-");
    // Evaluated once for the whole run. If the records cannot be prepared, the loop ends before it
    // opens an input, but the cleanup at the end still takes place.
    bool ok = !with_records || records.prepare();
    std::string last_name;
    // The inputs are joined into one output, and the first failure ends the loop. last_name
    // outlives the loop because finish() needs an input to name.
    for (const auto& input : o.inputs) {
        if (!ok) break;
        std::FILE* in = stdin;
        last_name = input == "-" ? "standard input" : input;
        if (input != "-") {
            std::error_code ec;
            // Tested before opening, because on some systems fopen opens a directory for reading
            // without complaint and only the first read fails, with a less helpful message.
            if (fs::is_directory(fs::path(input), ec)) {
                std::fprintf(stderr, "zeqiconv: %s: is a directory\n", input.c_str());
                ok = false;
                break;
            }
            in = std::fopen(input.c_str(), "rb");
            if (in == nullptr) {
                if (errno == ENOENT)
                    std::fprintf(stderr, "zeqiconv: %s: no such file\n", input.c_str());
                else
                    std::fprintf(stderr, "zeqiconv: %s: cannot open: %s\n", input.c_str(),
                                 std::strerror(errno));
                ok = false;
                break;
            }
        }
        // A new reader for each file, so that a byte-order mark is looked for at the start of each
        // one and not just the first.
        Input reader(in, o.from_unicode, !o.keep_bom);
        // Threads come first, also for records: the record options are part of the job setup. With
        // them in use, neither of the other two converters is called.
        ok = parallel       ? jobs.convert(&reader, last_name)
             : with_records ? records.convert(&reader, last_name)
                            : converter.convert(in, &reader, last_name);
        // Standard input is left open; it was not opened here, and "-" may be given more than
        // once.
        if (in != stdin) std::fclose(in);
    }
    // Called once behind the last input and not after each file. Records have no such closing
    // step, and after a failure it is left out, as the error has been reported already.
    if (ok && !with_records) ok = parallel ? jobs.finish(last_name) : converter.finish(last_name);
    // Not earlier, since finish() can still need the stream.
    zeq_close(stream);

    if (!o.output.empty()) {
        // Closed in every case, but a failure here is reported only if nothing else went wrong
        // before. Some systems report a failed write only at the close, so its result decides
        // whether the file may be put in place.
        bool closed = std::fclose(out_stream) == 0;
        if (ok && !closed) {
            std::fprintf(stderr, "zeqiconv: %s: cannot write: %s\n", o.output.c_str(),
                         std::strerror(errno));
            ok = false;
        }
        const std::string& temp_path = output_file.temp_path;
        if (!output_file.through) {
            // The renaming waits for a successful conversion and a successful close. Until then
            // the file under the final name is the old one, untouched.
            if (ok && !replace_file(temp_path, output_file.final_path)) {
                std::fprintf(stderr, "zeqiconv: %s: cannot create: %s\n", o.output.c_str(),
                             std::strerror(errno));
                ok = false;
            }
            // Covers a failed conversion, close and renaming alike: the unfinished file goes away
            // and the old output stays.
            if (!ok) std::remove(temp_path.c_str());
            // By now the temporary file is either renamed or removed, so main() must not try to
            // delete its path again.
            unregister_path_for_removal(temp_path);
        }
    } else if (std::fflush(stdout) != 0 && ok) {
        // The flush is tried after a failure as well, but the message appears only if no earlier
        // error has been printed.
        std::fprintf(stderr, "zeqiconv: standard output: cannot write: %s\n",
                     std::strerror(errno));
        ok = false;
    }
    return ok ? 0 : 1;
}

}  // namespace
}  // namespace zeq::cli

// The command line is looked at first for the copybook command, which has its own entry;
// everything else goes to run(). The registered paths are removed after either one, which catches
// temporary files left by an early return, such as a byte-order mark that could not be written.
int main(int argc, char** argv) {
    int status = zeq::cli::wants_copybook(argc, argv) ? zeq::cli::run_copybook(argc, argv)
                                                      : zeq::cli::run(argc, argv);
    zeq::cli::remove_registered_paths();
    return status;
}
