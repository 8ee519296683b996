// zeqtab: builds conversion table files, prints them back as ".ucm" text and
// runs the library's load check on them.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "charmap.h"
#include "glibc_charmap.h"
#include "icu_source.h"
#include "locate/uconv_table_file.h"
#include "table_image.h"
#include "temp_file.h"
#include "ucm_reader.h"

namespace zeq::zeqtab {
namespace {

// Turns a mapping source into a binary table image, turns an image back into text, or judges an
// image, depending on the first command-line word. A build runs from a source reader into a
// Charmap, through the choice of kind and the dropping of what that kind cannot hold, to an image
// that is read back and compared before it reaches the disk. Dump and check share the other path:
// the file is read whole, its header is checked, and only then is the image decoded or validated.
// Helpers report failure through a return value and an error string, which the commands print on
// stderr. Exit status is 0 for success, 1 for a failed operation and 2 for wrong usage.
constexpr const char* kVersion = ZEQTAB_VERSION;

const char* const kUsage =
    "usage: zeqtab build [--kind N] [--name NAME] [-v] SOURCE -o FILE\n"
    "       zeqtab dump FILE [-o OUT]\n"
    "       zeqtab check FILE\n"
    "       zeqtab --help | --version\n"
    "\n"
    "build   compiles SOURCE into a conversion table FILE. SOURCE is a \".ucm\"\n"
    "        mapping file, icu:NAME (an installed ICU converter) or charmap:FILE\n"
    "        (a locale charmap as in /usr/share/i18n/charmaps, plain or gzip'd).\n"
    "        The kind is chosen from the source (1 single-byte, 2 mixed\n"
    "        single/double-byte, 3 multi-byte trie, 4 stateful EBCDIC); --kind\n"
    "        forces one, e.g. --kind 3 for a trie table of a 1-/2-byte code set.\n"
    "        --name sets the code set name kept in the table. A source the\n"
    "        format cannot hold is refused and no FILE is written. Characters\n"
    "        beyond U+FFFF and mappings of several code points go to the table's\n"
    "        extension section (kinds 2 to 4, characters of up to 4 bytes and 4\n"
    "        UTF-16 units); what it cannot hold is dropped, with a count on stderr.\n"
    "        .ucm precision flags: |0 round trip, |1 from Unicode only, |3 to\n"
    "        Unicode only; |2 (convert to <subchar1>) lines are left unmapped, so\n"
    "        the converter's one substitution string stands in for them.\n"
    "dump    prints a table as \".ucm\" text: |0 round trip, |1 from Unicode\n"
    "        only, |3 to Unicode only.\n"
    "check   runs the load check of the library on a table file; prints \"ok\"\n"
    "        with the kind and size, or what is wrong (exit status 1).\n";

// Appends the file's bytes to *data without clearing it, so callers pass an empty vector. After a
// read error *data may hold the part read so far; only a true result makes it usable.
bool read_file(const char* path, std::vector<uint8_t>* data, std::string* error) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) {
        *error = std::string(path) + ": cannot open";
        return false;
    }
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) data->insert(data->end(), buffer, buffer + n);
    // fread returns 0 both at the end of the file and on an error, so the stream's error flag has
    // to tell them apart, and it must be read before fclose ends the stream.
    bool bad = std::ferror(f);
    std::fclose(f);
    if (bad) *error = std::string(path) + ": read error";
    return !bad;
}

// Writes `path` whole through `write`: into a temporary created exclusively
// beside it under a random name (nothing planted at a name is followed or
// truncated), renamed over it when the whole write succeeded, so that a
// failure leaves the old file as it was. A directory is refused.
bool write_whole(const std::string& path, const std::function<bool(std::FILE*)>& write,
                 std::string* error) {
    std::error_code ec;
    // The error_code overload does not throw. A path that does not exist yet gives false here, so
    // creating a new file goes on normally.
    if (std::filesystem::is_directory(path, ec)) {
        *error = path + ": is a directory";
        return false;
    }
    std::string temporary;
    std::FILE* f = tools::create_temp_beside(path, &temporary);
    if (!f) {
        *error = path + ": cannot create a file beside it: " + std::strerror(errno);
        return false;
    }
    bool ok = write(f);
    // fclose stands first in the condition so that it runs even when the callback failed. Its
    // result counts too: buffered bytes may only reach the disk here, and a full disk can show up
    // this late.
    ok = std::fclose(f) == 0 && ok;
    if (ok) ok = tools::replace_file(temporary, path);
    if (!ok) {
        // errno is kept before remove, which may change it and so hide the reason for the failure.
        const int saved = errno;
        std::remove(temporary.c_str());
        *error = path + ": cannot write: " + std::strerror(saved);
    }
    return ok;
}

// Success means fwrite took every byte; a short write returns false, and write_whole then removes
// the temporary and leaves the target alone.
bool write_file(const std::string& path, const std::vector<uint8_t>& data, std::string* error) {
    return write_whole(path, [&](std::FILE* f) {
        return std::fwrite(data.data(), 1, data.size(), f) == data.size();
    }, error);
}

// The checks the table cache makes before it hands an image on: the 628-byte
// header, bytes 4 to 7, and table_size bytes present. Returns the size of the
// image (table_size) or 0 with a message.
size_t check_loadable(const char* path, const std::vector<uint8_t>& data, std::string* error) {
    char text[200];
    // Must come first: the later checks read bytes 4 to 7 and the size field, which a shorter file
    // might not have.
    if (data.size() < uconv_table_file::kHeaderSize) {
        std::snprintf(text, sizeof text, "%s: %zu bytes, shorter than the 628-byte table header", path,
                      data.size());
        *error = text;
        return 0;
    }
    if (!uconv_table_header_ok(data.data(), data.size())) {
        std::snprintf(text, sizeof text, "%s: bytes 4 to 7 are %02X %02X %02X %02X, not FE FF 01 00", path,
                      data[4], data[5], data[6], data[7]);
        *error = text;
        return 0;
    }
    uint32_t size = table_size(data.data());
    // Bytes after the image are allowed, missing ones are not. With table_size 1000, a file of 700
    // bytes is refused, while one of 1200 passes and 1000 is returned, so callers must use the
    // returned size and not data.size().
    if (size > data.size()) {
        std::snprintf(text, sizeof text, "%s: truncated: table_size is %u bytes, the file holds %zu", path,
                      size, data.size());
        *error = text;
        return 0;
    }
    // This also keeps 0 free as the failure value, since a size that passes is at least 628.
    if (size < uconv_table_file::kHeaderSize) {
        std::snprintf(text, sizeof text, "%s: table_size %u is smaller than the 628-byte header", path, size);
        *error = text;
        return 0;
    }
    return size;
}

int command_check(int argc, char** argv) {
    if (argc != 1) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const char* path = argv[0];
    std::vector<uint8_t> data;
    std::string error;
    // A failed read and a failed header check both end as size 0, with the message already in
    // error, so one test below covers both.
    size_t size = read_file(path, &data, &error) ? check_loadable(path, data, &error) : 0;
    if (size == 0) {
        std::fprintf(stderr, "zeqtab: %s\n", shown(error).c_str());
        return 1;
    }
    const char* why = nullptr;
    // Only the first `size` bytes are handed over, so anything after the image in the file plays
    // no part in the verdict.
    if (!uconv_table_validate(data.data(), size, &why)) {
        std::fprintf(stderr, "zeqtab: %s: not a valid table: %s\n", shown(path).c_str(),
                     why ? why : "(no reason given)");
        return 1;
    }
    int kind = table_kind(data.data());
    std::printf("%s: ok, kind %d (%s), %zu bytes\n", path, kind, kind_name(kind), size);
    return 0;
}

int command_dump(int argc, char** argv) {
    const char* path = nullptr;
    const char* out_path = nullptr;
    for (int i = 0; i < argc; ++i) {
        // A trailing -o without a value fails this test and, as it starts with a dash, the next
        // one too, so it ends in the usage message. The same happens to a second path.
        if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
            out_path = argv[++i];
        } else if (!path && argv[i][0] != '-') {
            path = argv[i];
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (!path) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::vector<uint8_t> data;
    std::string error;
    size_t size = read_file(path, &data, &error) ? check_loadable(path, data, &error) : 0;
    Charmap map;
    int kind = 0;
    // The size test short-circuits, so read_table only sees an image whose header has passed.
    // Messages from the earlier steps already name the path; the prefix below is added only for
    // those of read_table.
    if (size == 0 || !read_table(data.data(), size, &map, &kind, &error)) {
        std::fprintf(stderr, "zeqtab: %s%s\n", size == 0 ? "" : (shown(path) + ": ").c_str(),
                     shown(error).c_str());
        return 1;
    }
    // Shared by both outputs. The flush comes before the error test because text still in the
    // buffer could fail only when it is written out.
    auto dump = [&](std::FILE* out) {
        write_ucm(map, out);
        return std::fflush(out) == 0 && !std::ferror(out);
    };
    if (out_path != nullptr) {
        if (!write_whole(out_path, dump, &error)) {
            std::fprintf(stderr, "zeqtab: %s\n", shown(error).c_str());
            return 1;
        }
        return 0;
    }
    if (!dump(stdout)) {
        std::fprintf(stderr, "zeqtab: cannot write the dump\n");
        return 1;
    }
    return 0;
}

// The built image must give back exactly the mappings it was built from.
bool self_check(const Charmap& wanted, const std::vector<uint8_t>& image, std::string* error) {
    Charmap got;
    int kind = 0;
    if (!read_table(image.data(), image.size(), &got, &kind, error)) {
        *error = "internal error: the built table does not read back: " + *error;
        return false;
    }
    // Compared value by value so that the message can name the first code point that differs; an
    // empty entry means no mapping, so lost and added mappings are both caught.
    for (uint32_t u = 0; u < 65536; ++u)
        if (got.from_ucs[u] != wanted.from_ucs[u]) {
            *error = "internal error: the built table maps " + ucs_text(u) + " to " +
                     bytes_text(got.from_ucs[u]) + ", not " + bytes_text(wanted.from_ucs[u]);
            return false;
        }
    if (got.to_ucs != wanted.to_ucs || got.to_ext != wanted.to_ext) {
        *error = "internal error: the built table does not give back the mappings to Unicode";
        return false;
    }
    if (got.from_ext != wanted.from_ext) {
        *error = "internal error: the built table does not give back the mappings from Unicode beyond U+FFFF";
        return false;
    }
    return true;
}

int command_build(int argc, char** argv) {
    int kind = 0;
    bool verbose = false;
    const char* name = nullptr;
    const char* source = nullptr;
    const char* out_path = nullptr;
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--kind" && i + 1 < argc) {
            char* end = nullptr;
            long k = std::strtol(argv[++i], &end, 10);
            // The end test refuses trailing text such as "3x". An empty argument parses as 0 and
            // an overflowing one as the limit of long, so the range test refuses both.
            if (*end != '\0' || k < 1 || k > 4) {
                std::fprintf(stderr, "zeqtab: --kind %s: kinds are 1 to 4\n", shown(argv[i]).c_str());
                return 2;
            }
            kind = static_cast<int>(k);
        } else if (arg == "--name" && i + 1 < argc) {
            name = argv[++i];
        } else if (arg == "-o" && i + 1 < argc) {
            out_path = argv[++i];
        } else if (arg == "-v" || arg == "--verbose") {
            verbose = true;
        } else if (!source && (arg.empty() || arg[0] != '-')) {
            source = argv[i];
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (!source || !out_path) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    Charmap map;
    std::string error;
    std::string source_text = source;
    // rfind with position 0 can match only at the start, which makes it a prefix test: "icu:NAME"
    // passes "NAME" on. Anything without a known prefix is taken as the path of a .ucm file.
    bool read_ok = source_text.rfind("icu:", 0) == 0       ? read_icu(source_text.substr(4), &map, &error)
                   : source_text.rfind("charmap:", 0) == 0 ? read_glibc_charmap(source_text.substr(8), &map, &error)
                                                           : read_ucm(source_text, &map, &error);
    if (!read_ok) {
        std::fprintf(stderr, "zeqtab: %s\n", shown(error).c_str());
        return 1;
    }
    if (name) map.name = name;
    // 0 means that no --kind was given. The kind has to be settled before the next call, which
    // drops extension mappings according to it.
    if (kind == 0) kind = choose_kind(map);
    // Has to precede the build and self_check: the comparison is made with the reduced map, so
    // dropped mappings do not count as differences.
    drop_unfit_extension(&map, kind);
    std::vector<uint8_t> image;
    // The image is checked in memory before anything is written, so a failed build leaves an
    // existing output file untouched.
    if (!build_table(map, kind, &image, &error) || !self_check(map, image, &error)) {
        std::fprintf(stderr, "zeqtab: %s: cannot build a kind %d table: %s\n", shown(source).c_str(),
                     kind, shown(error).c_str());
        return 1;
    }
    if (!write_file(out_path, image, &error)) {
        std::fprintf(stderr, "zeqtab: %s\n", shown(error).c_str());
        return 1;
    }
    report_dropped(map, std::string("zeqtab: ") + source);
    if (verbose) {
        size_t from = 0;
        // from_ucs has a slot for each UCS-2 value, mapped or not, so the filled ones are counted;
        // the other containers hold only real mappings and their size is enough.
        for (const Bytes& b : map.from_ucs) from += !b.empty();
        std::printf("%s: %s, kind %d (%s), %zu bytes, %zu mappings from UCS-2, %zu to UCS-2, "
                    "%zu from and %zu to Unicode in the extension section\n",
                    out_path, map.name.c_str(), kind, kind_name(kind), image.size(), from, map.to_ucs.size(),
                    map.from_ext.size(), map.to_ext.size());
    }
    return 0;
}

}  // namespace
}  // namespace zeq::zeqtab

int main(int argc, char** argv) {
    using namespace zeq::zeqtab;
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (command == "--version") {
        std::printf("zeqtab %s\n", kVersion);
        return 0;
    }
    // The program name and the command word are skipped, so each command counts its own arguments
    // from 0; "zeqtab check" alone passes argc 0 and gets the usage message.
    if (command == "build") return command_build(argc - 2, argv + 2);
    if (command == "dump") return command_dump(argc - 2, argv + 2);
    if (command == "check") return command_check(argc - 2, argv + 2);
    std::fprintf(stderr, "zeqtab: unknown command %s\n", shown(argv[1]).c_str());
    std::fputs(kUsage, stderr);
    return 2;
}
