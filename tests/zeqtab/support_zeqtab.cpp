/*
 * Runs the table tool as a child process, reads its textual dump into comparable sets, and probes
 * single characters through the library so both views of a table can be checked against each
 * other. Parsed mapping lines are split into one map per direction, the form in which
 * single-character results can be looked up. The probes share one open table object whose shift
 * state persists between calls, so each probe resets it before and after converting.
 */
#include "support_zeqtab.h"

#include "locate/uconv_table_file.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace zeq::test {

namespace {

// Inside single quotes the shell expands nothing, so only a quote needs care: it closes the
// string, adds an escaped quote and reopens, turning a'b into 'a'\''b'.
std::string shell_quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}

}  // namespace

// A file that cannot be opened yields an empty string, the same as an empty file.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

std::string fixture(const std::string& name) { return read_file(std::string(ZEQTAB_DATA_DIR) + "/" + name); }

RunResult run_zeqtab(const std::vector<std::string>& args) {
    TempDir dir;
    std::string command = shell_quote(ZEQTAB_PATH);
    for (const std::string& a : args) command += " " + shell_quote(a);
    command += " >" + shell_quote(dir.file("out")) + " 2>" + shell_quote(dir.file("err"));
    RunResult r;
    int status = std::system(command.c_str());
    // system() returns a wait status, not the exit code; if the shell could not be started or was
    // killed, status keeps its -1.
    if (status != -1 && WIFEXITED(status)) r.status = WEXITSTATUS(status);
    r.out = read_file(dir.file("out"));
    r.err = read_file(dir.file("err"));
    return r;
}

std::set<UcmLine> ucm_lines(const std::string& text) {
    std::set<UcmLine> lines;
    std::istringstream in(text);
    std::string line;
    bool in_charmap = false;
    while (std::getline(in, line)) {
        if (line.rfind("CHARMAP", 0) == 0) {
            in_charmap = true;
            continue;
        }
        if (line.rfind("END CHARMAP", 0) == 0) break;
        if (!in_charmap || line.rfind("<U", 0) != 0) continue;
        size_t close = line.find('>');
        // Skips sequences such as <U0041><U030A> or <U0041>+<U030A>.
        if (line.compare(close + 1, 2, "<U") == 0 || line.compare(close + 1, 3, "+<U") == 0) continue;
        // For "<U0041>" close is 6, so four digits from index 2 are parsed, giving 0x41.
        uint32_t u = static_cast<uint32_t>(std::stoul(line.substr(2, close - 2), nullptr, 16));
        if (u > 0xFFFF) continue;
        std::string bytes;
        size_t pos = line.find("\\x");
        // Stops at the first character after an escape that is not a backslash, so \x81\xFF |0
        // gives two bytes.
        while (pos != std::string::npos && pos + 3 < line.size() && line[pos] == '\\') {
            bytes.push_back(static_cast<char>(std::stoul(line.substr(pos + 2, 2), nullptr, 16)));
            pos += 4;
        }
        size_t bar = line.find('|');
        int flag = bar == std::string::npos ? 0 : line[bar + 1] - '0';
        if (flag == 2) continue;
        lines.emplace(u, bytes, flag);
    }
    return lines;
}

std::string ucm_header(const std::string& text, const std::string& key) {
    std::istringstream in(text);
    std::string line;
    std::string start = "<" + key + ">";
    while (std::getline(in, line)) {
        if (line.rfind(start, 0) != 0) continue;
        std::string v = line.substr(start.size());
        v.erase(0, v.find_first_not_of(" \t"));
        if (v.size() >= 2 && v.front() == '"') v = v.substr(1, v.size() - 2);
        return v;
    }
    return "";
}

Expected expected_of(const std::set<UcmLine>& lines) {
    Expected e;
    for (const auto& [u, b, flag] : lines) {
        // A |1 line fills only from and a |3 line only to; on a repeated key the later line in set
        // order wins.
        if (flag != 3) e.from[u] = b;
        if (flag != 1) e.to[b] = u;
    }
    return e;
}

LibTable::LibTable(const std::string& dir, const std::string& code_set) {
    const char* saved = std::getenv("LOCPATH");
    // Copied because setenv may invalidate the pointer getenv returned.
    std::string saved_value = saved ? saved : "";
    setenv("LOCPATH", dir.c_str(), 1);
    create_result_ = table_object_open(code_set.c_str(), 0, 0, 0xFFFD, "", &object_);
    if (saved) setenv("LOCPATH", saved_value.c_str(), 1);
    else unsetenv("LOCPATH");
    // Keeps ok() false and stops the destructor from closing an object that was never opened.
    if (create_result_ != 0) object_ = nullptr;
}

LibTable::~LibTable() {
    if (object_) table_object_close(object_);
}

// *problem is written only on error and never cleared, so the caller must pass it empty to tell an
// unmapped unit from a failure.
std::optional<std::string> LibTable::from_one(uint16_t u, std::string* problem) {
    uint8_t source[2] = {static_cast<uint8_t>(u & 0xFF), static_cast<uint8_t>(u >> 8)};
    uint8_t target[64];
    uint32_t source_count = 1, target_count = sizeof target, substitutions = 0;
    object_->shift_state = 0;
    int rc = uconv_from_ucs(object_, source, &source_count, target, &target_count, &substitutions);
    // Must be read before the reset below, which would erase the evidence of a double-byte result.
    bool shifted = object_->shift_state == 1;
    object_->shift_state = 0;
    if (rc == 8 && source_count == 0 && target_count == 0) return std::nullopt;
    if (rc != 0 || source_count != 1 || target_count == 0) {
        *problem = "from_ucs rc " + std::to_string(rc);
        return std::nullopt;
    }
    std::string bytes(reinterpret_cast<const char*>(target), target_count);
    if (object_->kind == UCONV_EBCDIC_STATEFUL && shifted) {
        // Expects the shift-out plus two bytes: 0E 42 43 is returned as 42 43.
        if (bytes.size() != 3 || bytes[0] != '\x0E') {
            *problem = "kind 4 double-byte output " + hex(bytes);
            return std::nullopt;
        }
        bytes.erase(0, 1);
    }
    return bytes;
}

std::optional<uint16_t> LibTable::to_one(const std::string& bytes, std::string* problem) {
    std::string input = bytes;
    // Restores the shift-out that from_one strips, since conversion starts in the single-byte
    // state.
    if (object_->kind == UCONV_EBCDIC_STATEFUL && bytes.size() == 2) input.insert(0, 1, '\x0E');
    uint8_t target[8];
    uint32_t source_count = static_cast<uint32_t>(input.size()), target_count = 4, substitutions = 0;
    object_->shift_state = 0;
    int rc = uconv_to_ucs(object_, reinterpret_cast<const uint8_t*>(input.data()), &source_count, target,
                          &target_count, &substitutions);
    object_->shift_state = 0;
    if (rc == 8 && target_count == 0) return std::nullopt;
    if (rc != 0 || source_count != input.size() || target_count != 1) {
        *problem = "to_ucs rc " + std::to_string(rc) + " of " + hex(bytes);
        return std::nullopt;
    }
    // The unit arrives low byte first: 41 00 becomes 0x0041.
    return static_cast<uint16_t>(target[0] | target[1] << 8);
}

std::string hex(const std::string& bytes) {
    std::string s;
    // Room for a space, two digits and the terminator.
    char piece[4];
    for (unsigned char b : bytes) {
        std::snprintf(piece, sizeof piece, "%s%02X", s.empty() ? "" : " ", b);
        s += piece;
    }
    return s;
}

}  // namespace zeq::test
