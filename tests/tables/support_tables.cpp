/*
 * Reads the table lists and puts two converters, ICU's and the library's, behind calls of the same
 * shape, so that a test can set one answer against the other. Each one-character call starts from
 * the initial shift state and clears it again or resets first, so calls do not affect one another.
 * Both sides drop the shift bytes around a double-byte result, which makes their bytes directly
 * comparable. On the library side an empty result with `problem` untouched means no mapping, while
 * a filled `problem` means an unexpected answer. The whole-text calls carry state through the text
 * instead, the library's in pieces.
 */
#include "support_tables.h"

#include <unicode/ucnv_err.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "locate/table_cache.h"
#include "locate/uconv_table_file.h"

namespace zeq::test {

// Columns are split at white space. A list that cannot be opened gives an empty vector, because
// the first getline fails.
std::vector<BundledTable> bundled_tables() {
    std::vector<BundledTable> tables;
    std::ifstream in(ZEQ_TABLE_LIST);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        BundledTable entry;
        // The extraction must succeed before code_set[0] is looked at; a blank line fails here and
        // is skipped.
        if (!(fields >> entry.code_set) || entry.code_set[0] == '#') continue;
        // `entry` is new for each line, so a column that is missing stays empty instead of keeping
        // the previous line's value.
        fields >> entry.icu >> entry.kind >> entry.alias;
        tables.push_back(entry);
    }
    return tables;
}

// Tests the opposite condition to glibc_tables, so each entry of the list lands in exactly one of
// the two, in list order.
std::vector<BundledTable> icu_tables() {
    std::vector<BundledTable> out;
    for (const BundledTable& entry : bundled_tables())
        if (entry.glibc().empty()) out.push_back(entry);
    return out;
}

std::vector<BundledTable> glibc_tables() {
    std::vector<BundledTable> out;
    for (const BundledTable& entry : bundled_tables())
        if (!entry.glibc().empty()) out.push_back(entry);
    return out;
}

std::vector<std::string> unbundled_sources() {
    std::vector<std::string> sources;
    std::ifstream in(ZEQ_UNBUNDLED_LIST);
    std::string line, source;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        if ((fields >> source) && source[0] != '#') sources.push_back(source);
    }
    return sources;
}

// A name that ICU does not open leaves cnv_ null and stateful_ false. Callers must ask ok() first,
// since the conversion methods use cnv_ unchecked.
Icu::Icu(const std::string& name) {
    UErrorCode status = U_ZERO_ERROR;
    cnv_ = ucnv_open(name.c_str(), &status);
    if (U_FAILURE(status)) {
        cnv_ = nullptr;
        return;
    }
    // ICU's default callbacks write a substitute and report success, which would look like a
    // mapping. With the stop callbacks an unmappable character turns into a failure status.
    ucnv_setToUCallBack(cnv_, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    ucnv_setFromUCallBack(cnv_, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    stateful_ = ucnv_getType(cnv_) == UCNV_EBCDIC_STATEFUL;
}

Icu::~Icu() {
    if (cnv_) ucnv_close(cnv_);
}

// The reset drops what an earlier call left, and the flush makes a stateful converter write its
// closing shift-in. A double-byte result therefore arrives as 0E 41 42 0F and is returned as 41
// 42.
std::optional<std::string> Icu::from_one(uint16_t u) {
    UChar in = u;
    const UChar* source = &in;
    char out[64];
    char* target = out;
    UErrorCode status = U_ZERO_ERROR;
    ucnv_resetFromUnicode(cnv_);
    ucnv_fromUnicode(cnv_, &target, out + sizeof out, &source, &in + 1, nullptr, true, &status);
    // Success without any output also counts as no mapping.
    if (U_FAILURE(status) || target == out) return std::nullopt;
    std::string bytes(out, static_cast<size_t>(target - out));
    if (stateful_ && bytes.size() == 4 && bytes[0] == '\x0E' && bytes[3] == '\x0F') return bytes.substr(1, 2);
    return bytes;
}

namespace {
// Shared by to_one, to_units and is_prefix. It returns the raw status because is_prefix has to
// tell a truncated character from other failures. More than 16 units of output give a failure
// status.
UErrorCode icu_to(UConverter* cnv, const std::string& bytes, std::u16string* units) {
    UChar out[16];
    UChar* target = out;
    const char* source = bytes.data();
    UErrorCode status = U_ZERO_ERROR;
    ucnv_resetToUnicode(cnv);
    // With flush set, a sequence that stops in the middle of a character is reported as truncated;
    // without it ICU would keep the bytes and wait for more.
    ucnv_toUnicode(cnv, &target, out + 16, &source, bytes.data() + bytes.size(), nullptr, true, &status);
    units->assign(reinterpret_cast<const char16_t*>(out), static_cast<size_t>(target - out));
    return status;
}
}  // namespace

std::optional<uint16_t> Icu::to_one(const std::string& bytes) {
    // After the reset the converter reads single bytes, so a pair needs a shift-out before it. A
    // lone byte is read as it is.
    std::string input = stateful_ && bytes.size() == 2 ? "\x0E" + bytes : bytes;
    std::u16string units;
    if (U_FAILURE(icu_to(cnv_, input, &units)) || units.size() != 1 || U16_IS_SURROGATE(units[0]))
        return std::nullopt;
    return units[0];
}

std::optional<std::u16string> Icu::to_units(const std::string& bytes) {
    std::string input = stateful_ && bytes.size() == 2 ? "\x0E" + bytes : bytes;
    std::u16string units;
    if (U_FAILURE(icu_to(cnv_, input, &units)) || units.empty()) return std::nullopt;
    // Accepts D83D DE00 as one pair, stepping over both halves, and refuses DE00 alone or a D83D
    // with no trail after it.
    for (size_t k = 0; k < units.size(); ++k) {
        if (U16_IS_LEAD(units[k]) && k + 1 < units.size() && U16_IS_TRAIL(units[k + 1])) {
            ++k;
        } else if (U16_IS_SURROGATE(units[k])) {
            return std::nullopt;
        }
    }
    return units;
}

std::optional<std::string> Icu::from_units(const std::u16string& units) {
    const UChar* in = reinterpret_cast<const UChar*>(units.data());
    const UChar* source = in;
    char out[64];
    char* target = out;
    UErrorCode status = U_ZERO_ERROR;
    ucnv_resetFromUnicode(cnv_);
    ucnv_fromUnicode(cnv_, &target, out + sizeof out, &source, in + units.size(), nullptr, true, &status);
    if (U_FAILURE(status) || target == out) return std::nullopt;
    std::string bytes(out, static_cast<size_t>(target - out));
    if (stateful_ && bytes.size() == 4 && bytes[0] == '\x0E' && bytes[3] == '\x0F') return bytes.substr(1, 2);
    // What is left for a stateful converter must be one single byte. Longer output, such as two
    // single-byte characters or a pair mixed with one, means the units gave more than one
    // character.
    if (stateful_ && (bytes.size() != 1 || bytes[0] == '\x0E')) return std::nullopt;
    return bytes;
}

// The bytes go in without a shift-out, so for a stateful converter the question is about the
// single-byte state.
bool Icu::is_prefix(const std::string& bytes) {
    std::u16string units;
    return icu_to(cnv_, bytes, &units) == U_TRUNCATED_CHAR_FOUND;
}

bool Icu::from_text(const std::u16string& text, std::string* out) {
    UErrorCode status = U_ZERO_ERROR;
    // Four bytes a unit and 16 to spare: 3000 units get 12016 bytes. If that were too little, ICU
    // would report an overflow and the method would return false.
    out->assign(text.size() * 4 + 16, '\0');
    ucnv_resetFromUnicode(cnv_);
    int32_t n = ucnv_fromUChars(cnv_, out->data(), static_cast<int32_t>(out->size()),
                                reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()),
                                &status);
    if (U_FAILURE(status)) return false;
    out->resize(static_cast<size_t>(n));
    return true;
}

bool Icu::to_text(const std::string& bytes, std::u16string* out) {
    UErrorCode status = U_ZERO_ERROR;
    // One unit for each byte and 16 to spare; output beyond that is an overflow status and so
    // false.
    out->assign(bytes.size() + 16, u'\0');
    ucnv_resetToUnicode(cnv_);
    int32_t n = ucnv_toUChars(cnv_, reinterpret_cast<UChar*>(out->data()), static_cast<int32_t>(out->size()),
                              bytes.data(), static_cast<int32_t>(bytes.size()), &status);
    if (U_FAILURE(status)) return false;
    out->resize(static_cast<size_t>(n));
    return true;
}

// Changes LOCPATH for the whole process while the table is opened, then puts the old value back or
// removes the variable if there was none. No other thread should use the environment meanwhile.
Lib::Lib(const std::string& code_set) {
    const char* saved = std::getenv("LOCPATH");
    // Copied because setenv may invalidate the pointer that getenv returned.
    std::string saved_value = saved ? saved : "";
    setenv("LOCPATH", ZEQ_SHARE_DIR, 1);
    create_result_ = table_object_open(code_set.c_str(), 0, 0, 0xFFFD, "", &object_);
    if (saved) setenv("LOCPATH", saved_value.c_str(), 1);
    else unsetenv("LOCPATH");
    // Keeps ok() and the destructor right: a nonzero result leaves nothing to use or close, and
    // create_result_ still holds the reason.
    if (create_result_ != 0) object_ = nullptr;
}

Lib::~Lib() {
    if (object_) table_object_close(object_);
}

// Needs ok(), since object_ is followed without a check.
const uint8_t* Lib::image() const { return object_->entry->table_data; }

std::optional<std::string> Lib::from_one(uint16_t u, std::string* problem) {
    uint8_t source[2] = {static_cast<uint8_t>(u & 0xFF), static_cast<uint8_t>(u >> 8)};
    uint8_t target[64];
    uint32_t source_count = 1, target_count = sizeof target, substitutions = 0;
    object_->shift_state = 0;
    int rc = uconv_from_ucs(object_, source, &source_count, target, &target_count, &substitutions);
    // Read before the state is cleared below: it is the sign that the output was double-byte.
    bool shifted = object_->shift_state == 1;
    object_->shift_state = 0;
    // Return code 8 with nothing consumed and nothing written is taken as "no mapping" and leaves
    // `problem` alone. The next test turns other odd outcomes into a problem.
    if (rc == 8 && source_count == 0 && target_count == 0) return std::nullopt;
    if (rc != 0 || source_count != 1 || target_count == 0) {
        *problem = "uconv_from_ucs rc " + std::to_string(rc);
        return std::nullopt;
    }
    std::string bytes(reinterpret_cast<const char*>(target), target_count);
    // The call leaves the double-byte state open, so there is no shift-in to strip. The output
    // must be 0E d1 d2, and dropping the first byte gives the form Icu::from_one returns.
    if (shifted) {
        if (bytes.size() != 3 || bytes[0] != '\x0E') {
            *problem = "double-byte output " + hex(bytes);
            return std::nullopt;
        }
        bytes.erase(0, 1);
    }
    return bytes;
}

std::optional<uint16_t> Lib::to_one(const std::string& bytes, std::string* problem) {
    std::string input = object_->kind == UCONV_EBCDIC_STATEFUL && bytes.size() == 2 ? "\x0E" + bytes : bytes;
    uint8_t target[8];
    // Counts on the UCS-2 side are in units, not bytes: 4 units fill the 8 bytes of target. Room
    // beyond one unit lets a longer result show up as a problem.
    uint32_t source_count = static_cast<uint32_t>(input.size()), target_count = 4, substitutions = 0;
    object_->shift_state = 0;
    int rc = uconv_to_ucs(object_, reinterpret_cast<const uint8_t*>(input.data()), &source_count, target,
                          &target_count, &substitutions);
    object_->shift_state = 0;
    if (rc == 8 && target_count == 0) return std::nullopt;
    if (rc != 0 || source_count != input.size() || target_count != 1) {
        *problem = "uconv_to_ucs rc " + std::to_string(rc) + " of " + hex(bytes);
        return std::nullopt;
    }
    // Low byte first: 42 30 gives 0x3042.
    return static_cast<uint16_t>(target[0] | target[1] << 8);
}

std::optional<std::string> Lib::from_units(const std::u16string& units, std::string* problem) {
    uint8_t source[16];
    // `source` holds eight units, so callers should pass no more than that; units after the eighth
    // are not converted.
    for (size_t k = 0; k < units.size() && k < 8; ++k) store_u16le(source + 2 * k, units[k]);
    uint8_t target[64];
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(units.size(), 8));
    uint32_t source_count = n, target_count = sizeof target, substitutions = 0;
    object_->shift_state = 0;
    int rc = uconv_from_ucs(object_, source, &source_count, target, &target_count, &substitutions);
    bool shifted = object_->shift_state == 1;
    object_->shift_state = 0;
    if (rc == 8 && target_count == 0) return std::nullopt;
    if (rc != 0 || source_count != n || target_count == 0) {
        *problem = "uconv_from_ucs rc " + std::to_string(rc) + ", " + std::to_string(source_count) + " units";
        return std::nullopt;
    }
    std::string bytes(reinterpret_cast<const char*>(target), target_count);
    if (shifted) {
        if (bytes.size() != 3 || bytes[0] != '\x0E') {
            *problem = "double-byte output " + hex(bytes);
            return std::nullopt;
        }
        bytes.erase(0, 1);
    }
    return bytes;
}

std::optional<std::u16string> Lib::to_units(const std::string& bytes, std::string* problem) {
    std::string input = object_->kind == UCONV_EBCDIC_STATEFUL && bytes.size() == 2 ? "\x0E" + bytes : bytes;
    uint8_t target[16];
    uint32_t source_count = static_cast<uint32_t>(input.size()), target_count = 8, substitutions = 0;
    object_->shift_state = 0;
    int rc = uconv_to_ucs(object_, reinterpret_cast<const uint8_t*>(input.data()), &source_count, target,
                          &target_count, &substitutions);
    object_->shift_state = 0;
    if (rc == 8 && target_count == 0) return std::nullopt;
    // All input must be consumed and at least one unit written. Unlike to_one, several units are
    // accepted here.
    if (rc != 0 || source_count != input.size() || target_count == 0) {
        *problem = "uconv_to_ucs rc " + std::to_string(rc) + " of " + hex(bytes);
        return std::nullopt;
    }
    std::u16string units;
    for (uint32_t k = 0; k < target_count; ++k) units.push_back(static_cast<char16_t>(load_u16le(target + 2 * k)));
    return units;
}

// `piece` must be at least 1, because the loop advances by it. shift_state is cleared once before
// the loop and then left to the converter, so a double-byte run can span pieces with a single
// shift-out.
bool Lib::from_text(const std::u16string& text, size_t piece, std::string* out, std::string* problem) {
    out->clear();
    object_->shift_state = 0;
    std::vector<uint8_t> target(piece * 4 + 16);
    for (size_t at = 0; at < text.size(); at += piece) {
        size_t n = std::min(piece, text.size() - at);
        std::vector<uint8_t> source(2 * n);
        for (size_t i = 0; i < n; ++i) {
            source[2 * i] = static_cast<uint8_t>(text[at + i] & 0xFF);
            source[2 * i + 1] = static_cast<uint8_t>(text[at + i] >> 8);
        }
        uint32_t source_count = static_cast<uint32_t>(n);
        uint32_t target_count = static_cast<uint32_t>(target.size());
        uint32_t substitutions = 0;
        int rc = uconv_from_ucs(object_, source.data(), &source_count, target.data(), &target_count,
                                &substitutions);
        // Each piece must be consumed whole. With pieces of 7, a stop after 2 units of the third
        // piece is reported at unit 14 + 2 = 16.
        if (rc != 0 || source_count != n) {
            *problem = "uconv_from_ucs rc " + std::to_string(rc) + " at unit " + std::to_string(at + source_count);
            return false;
        }
        out->append(reinterpret_cast<const char*>(target.data()), target_count);
    }
    uint8_t end[4];
    uint8_t* p = end;
    uint32_t room = sizeof end;
    if (uconv_reset(object_, &p, &room, 1) != 0) {
        *problem = "uconv_reset failed";
        return false;
    }
    // The reset moves p past what it writes, so p - end is the number of closing bytes, zero if it
    // wrote none.
    out->append(reinterpret_cast<const char*>(end), static_cast<size_t>(p - end));
    if (object_->shift_state != 0) {
        *problem = "the reset left the double-byte state";
        return false;
    }
    return true;
}

bool Lib::to_text(const std::string& bytes, size_t piece, std::u16string* out, std::string* problem) {
    out->clear();
    object_->shift_state = 0;
    std::string pending;
    // Two bytes a unit, for one piece and 40 units more, which leaves room for bytes carried over
    // in `pending`.
    std::vector<uint8_t> target(2 * (piece + 40));
    for (size_t at = 0; at < bytes.size(); at += piece) {
        pending += bytes.substr(at, piece);
        uint32_t source_count = static_cast<uint32_t>(pending.size());
        uint32_t target_count = static_cast<uint32_t>(target.size() / 2);
        uint32_t substitutions = 0;
        int rc = uconv_to_ucs(object_, reinterpret_cast<const uint8_t*>(pending.data()), &source_count,
                              target.data(), &target_count, &substitutions);
        bool last = at + piece >= bytes.size();
        // Return code 9 is accepted while more bytes are to come, as the cut character can be
        // completed by the next piece. In the last piece nothing can complete it, so there it is a
        // failure.
        if (rc != 0 && !(rc == 9 && !last)) {
            *problem = "uconv_to_ucs rc " + std::to_string(rc) + " in the piece at byte " + std::to_string(at);
            return false;
        }
        for (uint32_t i = 0; i < target_count; ++i)
            out->push_back(static_cast<char16_t>(target[2 * i] | target[2 * i + 1] << 8));
        // Unread bytes stay at the front for the next round. With pieces of 1, the first byte of a
        // pair waits here until the second is added.
        pending.erase(0, source_count);
    }
    if (!pending.empty()) {
        *problem = "bytes left over at the end";
        return false;
    }
    uconv_reset(object_, nullptr, nullptr, 0);
    return true;
}

// Gives "0E 41" for two bytes and an empty string for none.
std::string hex(const std::string& bytes) {
    std::string s;
    // Room for a blank, two digits and the terminating zero. The loop variable is unsigned so that
    // 0xFF prints as FF and not sign-extended.
    char piece[4];
    for (unsigned char b : bytes) {
        std::snprintf(piece, sizeof piece, "%s%02X", s.empty() ? "" : " ", b);
        s += piece;
    }
    return s;
}

}  // namespace zeq::test
