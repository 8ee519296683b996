// Helpers for the zeqtab tests: running the tool as a process, temporary
// directories, a small independent ".ucm" line reader, and converting single
// characters through the library's table object.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "support/temp_dir.h"
#include "converter/table_object.h"
#include "table/uconv_object.h"

namespace zeq::test {

struct RunResult {
    int status = -1;  // exit status, -1 when the process did not exit normally
    std::string out;
    std::string err;
};

// Runs zeqtab with `args` (no shell interpretation of their content).
RunResult run_zeqtab(const std::vector<std::string>& args);

using TempDir = zeq::test_support::TempDir;

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);
bool file_exists(const std::string& path);
std::string fixture(const std::string& name);  // text of tests/zeqtab/data/NAME

// One CHARMAP line: code point, bytes, precision flag (0, 1 or 3).
using UcmLine = std::tuple<uint32_t, std::string, int>;

// The mapping lines of a ".ucm" text that a UCS-2 table holds: no |2 lines,
// nothing beyond U+FFFF, no multi-code-point lines; a line without a flag is |0.
std::set<UcmLine> ucm_lines(const std::string& text);
// The value of a header line "<key> value", or "" when absent.
std::string ucm_header(const std::string& text, const std::string& key);

// Both directions of a set of lines.
struct Expected {
    std::map<uint32_t, std::string> from;   // |0 and |1
    std::map<std::string, uint32_t> to;     // |0 and |3
};
Expected expected_of(const std::set<UcmLine>& lines);

// A table object opened through the library with LOCPATH set to `dir`
// (whose uconvTab holds the table), without substitution.
class LibTable {
public:
    LibTable(const std::string& dir, const std::string& code_set);
    ~LibTable();
    LibTable(const LibTable&) = delete;
    LibTable& operator=(const LibTable&) = delete;
    bool ok() const { return object_ != nullptr; }
    int create_result() const { return create_result_; }
    UconvObject* object() { return object_; }

    // One UCS-2 unit from the single-byte state: its bytes (the shift-out of
    // a kind-4 double-byte character left off), nullopt when unmapped, or
    // "error" text in *problem for any other outcome.
    std::optional<std::string> from_one(uint16_t u, std::string* problem);
    // One character (a kind-4 double-byte one without its shift-out).
    std::optional<uint16_t> to_one(const std::string& bytes, std::string* problem);

private:
    UconvObject* object_ = nullptr;
    int create_result_ = -1;
};

std::string hex(const std::string& bytes);

}  // namespace zeq::test
