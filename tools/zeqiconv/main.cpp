// zeqiconv: converts files between IBM code pages with the zeqiconv library,
// in the manner of iconv(1).
//
//   zeqiconv -f FROM -t TO [-c] [-o OUT] [--data DIR] [FILE...]
//   zeqiconv -l [--data DIR]
//
// The conversion itself goes through the exported interface (QorICONV_Config,
// QorICONV_Init, QorICONV_Convert, QorICONV_Term, QorICONV_CodePageToCodeSet).
// The command links the static library because it needs a few internals that
// the interface does not tell:
//   - the ConversionHandle record (api/conversion_handle.h), to see whether
//     the handle is an identity copy, uses the built-in byte tables, or has a
//     table-driven converter: the pieces are cut differently, and a built-in
//     conversion of a pair that the built-in tables do not really cover is
//     refused instead of silently approximated;
//   - table_search and table_cache_acquire (locate/), to find and read the
//     very tables the library uses (shared through the library's cache, not
//     loaded twice): the source table's kind and lead_length tell where its
//     characters begin, and the target table's kind tells whether pieces must
//     be joined around shift bytes (table/uconv_table_file.h accessors);
//   - index_list_load (locate/), for -l, to read "ucstbl.lst" exactly as the
//     search does.
// Everything else, including every conversion, is the public interface.
//
// Substitution: the command converts strictly by default and substitutes with
// -c. Both are set through the target's "sub" name modifier, in a private
// "oxtcpcs.cfg" (a copy of the site's file plus one line for the target code
// page) in a temporary directory placed first through QorICONV_Config before
// the first code page lookup, since the library reads that file once per
// process, from the first data directory.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "api/conversion_handle.h"
#include "char_cutter.h"
#include "data_setup.h"
#include "listing.h"
#include "locate/table_cache.h"
#include "locate/table_search.h"
#include "stream_convert.h"
#include "sysio.h"
#include "table/uconv_table_file.h"
#include "zeqiconv.h"

#ifndef ZEQ_VERSION
#define ZEQ_VERSION "0.0.0"
#endif

namespace zeq::cli {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kDefaultBlockSize = 1u << 20;
constexpr std::size_t kMaxBlockSize = 256u << 20;

const char kUsage[] =
    "Usage: zeqiconv -f FROM -t TO [-c] [-o OUTPUT] [--data DIR] [FILE...]\n"
    "       zeqiconv -l [--data DIR]\n"
    "Converts FILEs (or standard input; \"-\" is standard input too) from code page FROM\n"
    "to code page TO and writes the result to standard output.\n"
    "\n"
    "  -f, --from-code=CP    code page of the input (37, 850, 930, 1200, ...)\n"
    "  -t, --to-code=CP      code page of the output\n"
    "  -o, --output=FILE     write FILE instead of standard output. A regular file\n"
    "                        is written beside and renamed over FILE when the whole\n"
    "                        conversion succeeded (other hard links to the old file\n"
    "                        keep the old text); a symbolic link is followed and its\n"
    "                        target replaced; a device, FIFO or socket is written\n"
    "                        through as the conversion goes\n"
    "  -c                    substitute characters that the target cannot take, where\n"
    "                        the target's table has a substitution character, instead\n"
    "                        of stopping at them\n"
    "      --data=DIR        data directory (with uconvTab/ and optionally oxtcpcs.cfg),\n"
    "                        searched before LOCPATH; may be given more than once\n"
    "  -l, --list            list the code pages that convert and their code set names\n"
    "      --block-size=N    convert in pieces of N bytes (default 1M; K and M suffixes)\n"
    "      --help            show this help\n"
    "      --version         show the version\n"
    "\n"
    "Code pages are IBM numbers; 1200 and 13488 are UCS-2, little-endian. Without\n"
    "--data and LOCPATH, the tables installed with the program are used.\n"
    "Exit status: 0 on success, 1 on any failure.\n";

struct Options {
    bool have_from = false, have_to = false;
    uint32_t from = 0, to = 0;
    bool substitute = false;
    bool list = false;
    std::string output;
    std::vector<std::string> data_dirs;
    std::vector<std::string> inputs;
    std::size_t block_size = kDefaultBlockSize;
};

void fail_usage(const std::string& message) {
    std::fprintf(stderr, "zeqiconv: %s\nTry 'zeqiconv --help'.\n", message.c_str());
}

bool parse_code_page(const std::string& text, uint32_t* out) {
    std::string s = text;
    auto starts = [&](const char* prefix) {
        std::size_t n = std::strlen(prefix);
        if (s.size() < n) return false;
        for (std::size_t i = 0; i < n; ++i)
            if (std::toupper(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
        return true;
    };
    if (starts("IBM-")) s = s.substr(4);
    else if (starts("IBM")) s = s.substr(3);
    else if (starts("CP")) s = s.substr(2);
    if (s.empty() || s.size() > 5) return false;
    uint32_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    if (v == 0 || v > 65535) return false;
    *out = v;
    return true;
}

bool parse_size(const std::string& text, std::size_t* out) {
    if (text.empty()) return false;
    std::size_t i = 0;
    uint64_t v = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        v = v * 10 + static_cast<uint64_t>(text[i] - '0');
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
    if (v == 0 || v > kMaxBlockSize) return false;
    *out = static_cast<std::size_t>(v);
    return true;
}

// 0 parsed, 1 error (reported), 2 help or version printed.
int parse_options(int argc, char** argv, Options* o) {
    bool only_files = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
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
        if (a.rfind("--", 0) == 0) {
            std::size_t eq = a.find('=');
            name = a.substr(0, eq);
            if (eq != std::string::npos) {
                value = a.substr(eq + 1);
                has_value = true;
            }
        } else {
            name = a.substr(0, 2);
            if (a.size() > 2) {
                value = a.substr(2);
                has_value = true;
            }
        }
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
            uint32_t cp;
            if (!parse_code_page(value, &cp)) {
                fail_usage("'" + value + "' is not a code page number (1 to 65535)");
                return 1;
            }
            if (name == "-f" || name == "--from-code") {
                o->from = cp;
                o->have_from = true;
            } else {
                o->to = cp;
                o->have_to = true;
            }
        } else if (name == "-o" || name == "--output") {
            if (!take_value()) return 1;
            if (value.empty()) {
                fail_usage("empty output file name");
                return 1;
            }
            o->output = value;
        } else if (name == "--data") {
            if (!take_value()) return 1;
            o->data_dirs.push_back(value);
        } else if (name == "--block-size") {
            if (!take_value()) return 1;
            if (!parse_size(value, &o->block_size)) {
                fail_usage("'" + value + "' is not a block size (1 to 256M)");
                return 1;
            }
        } else if ((name == "-c" || name == "-l" || name == "--list") && !has_value) {
            if (name == "-c") o->substitute = true;
            else o->list = true;
        } else if (name == "--help" && !has_value) {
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
    if (!o->list && (!o->have_from || !o->have_to)) {
        fail_usage("both -f FROM and -t TO are needed");
        return 1;
    }
    return 0;
}

// The table the library uses for a code set name, held for the whole run.
struct HeldTable {
    TableCacheEntry* entry = nullptr;
    ~HeldTable() {
        if (entry != nullptr) table_cache_release(entry);
    }
    const uint8_t* image() const { return entry != nullptr ? entry->table_data : nullptr; }
    bool acquire(const std::string& name) {
        char path[kTablePathMax + 1];
        if (table_search(name.c_str(), path) != 0) return false;
        return table_cache_acquire(path, &entry) == 0;
    }
};

// The built-in byte tables convert these pairs faithfully; other pairs fall
// back to them too, as approximations (any code page taken for IBM-850 or
// ISO-8859-1, other EBCDIC pages for 500), which the command refuses.
bool builtin_covers(uint32_t from, uint32_t to) {
    auto ebcdic = [](uint32_t cp) { return cp == 37 || cp == 277 || cp == 500; };
    auto other = [](uint32_t cp) { return cp == 850 || cp == 1200 || cp == 13488; };
    return (ebcdic(from) && other(to)) || (other(from) && ebcdic(to));
}

std::string why_no_table(const std::string& name) {
    if (name == "UCS-2") return {};
    char path[kTablePathMax + 1];
    if (table_search(name.c_str(), path) != 0) return "no conversion table for " + name;
    TableCacheEntry* entry = nullptr;
    if (table_cache_acquire(path, &entry) != 0)
        return "the conversion table " + native_path(path) + " cannot be loaded";
    table_cache_release(entry);
    return {};
}

// Whether a converter into `name` reads big-endian UCS-2: its "endian"
// modifier's first value is "big" or a shortening of it (an empty one too).
bool reads_big_endian(const std::string& name) {
    std::size_t at = name.find('@');
    if (at == std::string::npos) return false;
    std::string items = "," + name.substr(at + 1) + ",";
    std::size_t pos = items.find(",endian=");
    if (pos == std::string::npos) return false;
    pos += 8;
    std::string value = items.substr(pos, items.find(',', pos) - pos);
    std::string first = value.substr(0, value.find(':'));
    return std::string("big").compare(0, first.size(), first) == 0;
}

// Fills in how to cut and join from the handle and its tables. Returns an
// error message, or an empty string.
std::string describe_conversion(ConversionHandle* h, const Options& o, HeldTable* source_table,
                                ConversionInfo* info) {
    const ::ConversionHandle* rec = h;
    info->handle = h;
    info->from_code_page = o.from;
    info->to_code_page = o.to;
    info->from_name = rec->from_code_set;
    info->to_name = plain_code_set_name(rec->to_code_set);
    const ConversionStep* first = rec->first_step;
    const ConversionStep* last = rec->single_step ? rec->first_step : rec->second_step;
    info->ucs2_source = o.from == 1200 || o.from == 13488 || info->from_name == "UCS-2";

    if (first == nullptr) {  // identity copy
        info->cutter = CharCutter(CutMode::Anywhere, nullptr);
        return {};
    }
    if (first->converter == nullptr) {
        if (rec->single_step && !builtin_covers(o.from, o.to)) {
            std::string why = why_no_table(info->from_name);
            if (why.empty()) why = why_no_table(info->to_name);
            if (why.empty()) why = "no table-driven conversion";
            return why + "; the built-in tables convert only 37, 277 and 500 to and from 850 "
                         "and UCS-2 (see zeqiconv -l)";
        }
        info->cutter =
            CharCutter(info->ucs2_source ? CutMode::Even : CutMode::Anywhere, nullptr);
        return {};
    }
    if (info->from_name == "UCS-2") {
        info->cutter = CharCutter(CutMode::Even, nullptr);
        info->ucs2_source_big_endian = reads_big_endian(rec->to_code_set);
    } else if (source_table->acquire(info->from_name)) {
        const uint8_t* t = source_table->image();
        const uint8_t* lead = t + uconv_table_file::kLeadLength;
        switch (table_kind(t)) {
        case UCONV_DBCS: info->cutter = CharCutter(CutMode::LeadByte, lead); break;
        case UCONV_MBCS: info->cutter = CharCutter(CutMode::Length, lead); break;
        case UCONV_EBCDIC_STATEFUL:
            info->cutter = CharCutter(CutMode::Shifted, nullptr);
            info->stateful_source = true;
            break;
        default: info->cutter = CharCutter(CutMode::Anywhere, nullptr); break;
        }
    } else {
        return "the conversion table for " + info->from_name + " cannot be read";
    }
    if (last != nullptr && last->converter != nullptr && info->to_name != "UCS-2") {
        HeldTable target;
        if (target.acquire(info->to_name))
            info->stateful_target = table_kind(target.image()) == UCONV_EBCDIC_STATEFUL;
    }
    return {};
}

void remove_private_dir(const std::string& dir) {
    if (dir.empty()) return;
    std::error_code ec;
    fs::remove(fs::path(native_path(config_file_path(dir))), ec);
    fs::remove(fs::path(dir), ec);
    unregister_path_for_removal(native_path(config_file_path(dir)));
    unregister_path_for_removal(dir);
}

int run(int argc, char** argv) {
    Options o;
    int parsed = parse_options(argc, argv, &o);
    if (parsed != 0) return parsed == 2 ? 0 : 1;

    ignore_file_size_signal();
    set_binary_mode(stdin);
    set_binary_mode(stdout);

    // Data directories, before the first lookup of the process.
    std::string config_dir;
    bool config_dir_known = false;
    if (!o.data_dirs.empty()) {
        for (const auto& d : o.data_dirs) {
            std::error_code ec;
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
        config_dir = first_list_element(o.data_dirs.front());
        config_dir_known = true;
    } else {
        const char* locpath = std::getenv("LOCPATH");
        if (locpath == nullptr || *locpath == '\0') {
            std::string bundled = find_bundled_data_dir(executable_path());
            if (!bundled.empty()) {
                if (QorICONV_Config(bundled.c_str()) != RC_OK) {
                    std::fprintf(stderr, "zeqiconv: cannot set the data directory %s\n",
                                 bundled.c_str());
                    return 1;
                }
                config_dir = bundled;
                config_dir_known = true;
            }
        } else {
            config_dir = first_list_element(locpath);
            config_dir_known = true;
        }
    }
    ConfigFile site = read_config_file(config_file_path(config_dir_known ? config_dir : ""));
    for (int line : site.malformed_lines)
        std::fprintf(stderr,
                     "zeqiconv: warning: %s, line %d: not a code page number, white space and "
                     "a name; the line is ignored\n",
                     native_path(site.path).c_str(), line);

    if (o.list) {
        print_code_page_list(stdout, site);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }

    // Substitution is the target's "sub" modifier, set in a private
    // configuration file read instead of the site's (of which it is a copy).
    std::string private_dir;
    std::string target_name = code_set_name_for(site, o.to);
    if (plain_code_set_name(target_name) != "UCS-2" && o.from != o.to) {
        std::string name = with_sub_modifier(target_name, o.substitute ? "yes" : "no");
        if (name.empty()) {
            std::fprintf(stderr,
                         "zeqiconv: the code set name %s leaves no room for the substitution "
                         "setting (64 characters at most)\n",
                         target_name.c_str());
            return 1;
        }
        private_dir = make_private_temp_dir();
        if (private_dir.empty()) {
            std::fprintf(stderr, "zeqiconv: cannot create a temporary directory: %s\n",
                         std::strerror(errno));
            return 1;
        }
        register_path_for_removal(private_dir, true);
        register_path_for_removal(native_path(config_file_path(private_dir)), false);
        if (!write_private_config(private_dir, site, o.to, name) ||
            QorICONV_Config(private_dir.c_str()) != RC_OK) {
            std::fprintf(stderr, "zeqiconv: cannot write the configuration in %s\n",
                         private_dir.c_str());
            remove_private_dir(private_dir);
            return 1;
        }
    }

    // The first lookup loads the configuration and gives its status (malformed
    // lines have been warned about above); the handle's lookups then succeed.
    char name_buffer[65];
    if (QorICONV_CodePageToCodeSet(o.to, name_buffer) == RC_NO_MEMORY) {
        std::fprintf(stderr, "zeqiconv: out of memory\n");
        remove_private_dir(private_dir);
        return 1;
    }
    ConversionHandle* handle = nullptr;
    ResultCode rc = QorICONV_Init(o.from, o.to, &handle);
    remove_private_dir(private_dir);  // read once; no longer needed
    if (rc != RC_OK) {
        std::fprintf(stderr, "zeqiconv: cannot open a conversion from %u to %u (result code %d)\n",
                     o.from, o.to, rc);
        return 1;
    }

    int status = 0;
    {
        HeldTable source_table;
        ConversionInfo info;
        std::string problem = describe_conversion(handle, o, &source_table, &info);
        if (!problem.empty()) {
            std::fprintf(stderr, "zeqiconv: %s to %s: %s\n", info.from_name.c_str(),
                         info.to_name.c_str(), problem.c_str());
            QorICONV_Term(handle);
            return 1;
        }

        std::FILE* out_stream = stdout;
        OutputFile output_file;
        if (!o.output.empty()) {
            if (!open_output(o.output, &output_file)) {
                std::fprintf(stderr, "zeqiconv: %s: cannot create: %s\n", o.output.c_str(),
                             std::strerror(errno));
                QorICONV_Term(handle);
                return 1;
            }
            out_stream = output_file.stream;
            if (!output_file.through) register_path_for_removal(output_file.temp_path, false);
        }
        // Unbuffered: the command writes whole pieces, and a failing write is
        // then seen at the piece that caused it.
        std::setvbuf(out_stream, nullptr, _IONBF, 0);
        Output out(out_stream, o.output.empty() ? "standard output" : o.output);
        // Not when the converted text goes to the same terminal.
        Progress progress(is_terminal(stderr) && (!o.output.empty() || !is_terminal(stdout)));
        StreamConverter converter(info, &out, &progress, o.block_size);

        if (o.inputs.empty()) o.inputs.push_back("-");
        bool ok = true;
        std::string last_name;
        for (const auto& input : o.inputs) {
            std::FILE* in = stdin;
            last_name = input == "-" ? "standard input" : input;
            if (input != "-") {
                std::error_code ec;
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
            ok = converter.convert(in, last_name);
            if (in != stdin) std::fclose(in);
            if (!ok) break;
        }
        if (ok) ok = converter.finish(last_name, converter.converted());

        if (!o.output.empty()) {
            bool closed = std::fclose(out_stream) == 0;
            if (ok && !closed) {
                std::fprintf(stderr, "zeqiconv: %s: cannot write: %s\n", o.output.c_str(),
                             std::strerror(errno));
                ok = false;
            }
            const std::string& temp_path = output_file.temp_path;
            if (!output_file.through) {
                if (ok && !replace_file(temp_path, output_file.final_path)) {
                    std::fprintf(stderr, "zeqiconv: %s: cannot create: %s\n",
                                 o.output.c_str(), std::strerror(errno));
                    ok = false;
                }
                if (!ok) std::remove(temp_path.c_str());
                unregister_path_for_removal(temp_path);
            }
        } else if (std::fflush(stdout) != 0 && ok) {
            std::fprintf(stderr, "zeqiconv: standard output: cannot write: %s\n",
                         std::strerror(errno));
            ok = false;
        }
        status = ok ? 0 : 1;
    }
    if (QorICONV_Term(handle) != RC_OK && status == 0) {
        std::fprintf(stderr, "zeqiconv: closing the conversion failed\n");
        status = 1;
    }
    return status;
}

}  // namespace
}  // namespace zeq::cli

int main(int argc, char** argv) {
    int status = zeq::cli::run(argc, argv);
    zeq::cli::remove_registered_paths();
    return status;
}
