// zeq_bench: throughput of zeqiconv against ICU (ucnv) and glibc iconv, all
// three in one run on the same inputs, plus two plain table loops that mark
// what a table-driven kernel can reach on this machine.
//
// Every input is generated once (deterministic), then converted by each
// engine and compared byte for byte before anything is timed: a benchmark of
// converters that disagree measures nothing. At the end a table of medians
// and ratios is printed (use --benchmark_repetitions=5, see run.sh).
//
// zeqiconv is used only through its five exported functions, as a host uses
// it: QorICONV_Config at the bundled tables, QorICONV_Init once per engine,
// QorICONV_Convert per call.

#include <benchmark/benchmark.h>
#include <iconv.h>
#include <unicode/ucnv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include <sys/stat.h>

#include "bench_text.h"
#include "zeqiconv.h"

namespace zeqbench {
namespace {

// Also the upper bound that main accepts for --size, and the threshold in prepare below which the
// record workloads are left out.
constexpr std::size_t kDefaultInputBytes = 4u << 20;
// main sets this while it parses the arguments, before prepare runs; build_input reads it as a
// ceiling on the encoded input, so the real input is usually a little shorter.
std::size_t g_input_bytes = kDefaultInputBytes;  // input per workload (--size)
// The largest size_t, a value no real output length can take, so run() can report lengths and
// failure through one return value.
constexpr std::size_t kFailed = static_cast<std::size_t>(-1);
// A null name rather than a string: it is compared as a pointer, and IcuEngine opens no converter
// for that side.
constexpr const char* kUtf16 = nullptr;       // the Unicode side of a conversion

// Exit status 2 separates a setup or comparison failure from status 1, which main returns for
// unknown arguments. std::exit does not unwind the stack, so engines held by local variables are
// not closed on this path.
[[noreturn]] void fatal(const std::string& message) {
    std::fprintf(stderr, "zeq_bench: %s\n", message.c_str());
    std::exit(2);
}

// Formats bytes for the mismatch report, so 0x0E 0x41 becomes "0E 41". Two digits and the
// terminator fit in buf, and n == 0 gives an empty string.
std::string hex(const uint8_t* p, std::size_t n) {
    std::string s;
    char buf[4];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%02X", p[i]);
        if (i) s.push_back(' ');
        s += buf;
    }
    return s;
}

// A byte buffer whose storage is 16-bit aligned, so that ICU can read and
// write it as UChar without copies.
class Buffer {
public:
    Buffer() = default;
    // Rounds up to whole 16-bit units and adds one more: n = 5 gives 3 + 1 = 4 units, 8 bytes of
    // storage, while size() still reports 5. The extra unit keeps the storage non-empty even for n
    // = 0.
    explicit Buffer(std::size_t n) : units_((n + 1) / 2 + 1), size_(n) {}
    uint8_t* data() { return reinterpret_cast<uint8_t*>(units_.data()); }
    const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(units_.data()); }
    std::size_t size() const { return size_; }
    // Uses the same rounding as the constructor. Growing may move the storage, so pointers taken
    // from data() before the call must not be used after it.
    void resize(std::size_t n) {
        units_.resize((n + 1) / 2 + 1);
        size_ = n;
    }

private:
    std::vector<uint16_t> units_;
    std::size_t size_ = 0;
};

// ---- engines ----------------------------------------------------------------

// One converter for one direction. run() converts a whole text (ending in the
// initial state) and returns the bytes written, or kFailed with error() set.
class Engine {
public:
    virtual ~Engine() = default;
    // The engine keeps its converter between calls, so calls on one engine must not overlap. A
    // later success does not clear error_, so error() is meaningful only directly after a kFailed
    // return.
    virtual std::size_t run(const uint8_t* in, std::size_t n, uint8_t* out, std::size_t cap) = 0;
    const std::string& error() const { return error_; }

protected:
    std::string error_;
};

class ZeqEngine final : public Engine {
public:
    ZeqEngine(uint32_t from, uint32_t to) {
        // Fills handle_. Since a failure ends the process, a constructed ZeqEngine holds an
        // initialised handle and run() needs no check. QorICONV_Config has to come first, which is
        // why main calls it before prepare.
        ResultCode rc = QorICONV_Init(from, to, &handle_);
        if (rc != RC_OK) fatal("QorICONV_Init(" + std::to_string(from) + ", " + std::to_string(to) +
                               ") gave " + std::to_string(rc));
    }
    ~ZeqEngine() override { QorICONV_Term(handle_); }
    std::size_t run(const uint8_t* in, std::size_t n, uint8_t* out, std::size_t cap) override {
        // length goes in as the capacity and comes back as the number of bytes written. The 32-bit
        // casts hold because the input is at most 4 MiB and the output buffers are four times that
        // plus 256 bytes.
        uint32_t length = static_cast<uint32_t>(cap);
        ResultCode rc = QorICONV_Convert(handle_, in, static_cast<uint32_t>(n), out, &length);
        if (rc != RC_OK) {
            error_ = "QorICONV_Convert gave " + std::to_string(rc) + " after " +
                     std::to_string(length) + " bytes";
            return kFailed;
        }
        return length;
    }
    // A capacity of 0 is a size query only on a table-driven handle; the
    // built-in byte conversions answer it with RC_OUTPUT_TOO_SMALL.
    ResultCode size_query(const uint8_t* in, std::size_t n, std::size_t* needed) {
        // Gives the call a real output address although the capacity passed with it is 0.
        uint8_t dummy[1];
        uint32_t length = 0;
        ResultCode rc = QorICONV_Convert(handle_, in, static_cast<uint32_t>(n), dummy, &length);
        *needed = length;
        return rc;
    }

private:
    ConversionHandle* handle_ = nullptr;
};

// The caller owns the converter and must close it with ucnv_close. A failed open ends the process,
// so the result needs no null check. U_FAILURE is false for ICU's warnings, which are negative
// codes, so an open that only warns is accepted.
UConverter* icu_open(const char* name) {
    UErrorCode err = U_ZERO_ERROR;
    UConverter* cnv = ucnv_open(name, &err);
    if (U_FAILURE(err)) fatal(std::string("ucnv_open(") + name + "): " + u_errorName(err));
    // Stop on anything unmapped instead of substituting, so the start-up
    // comparison cannot pass on substitution characters.
    ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    ucnv_setFromUCallBack(cnv, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    return cnv;
}

class IcuEngine final : public Engine {
public:
    // from or to is kUtf16 for a conversion to or from UTF-16 (native order,
    // which is little-endian here); otherwise both are opened and the
    // conversion goes through ucnv_convertEx.
    IcuEngine(const char* from, const char* to)
        : from_(from ? icu_open(from) : nullptr), to_(to ? icu_open(to) : nullptr) {}
    // Each side may be null, because the UTF-16 side of a conversion has no converter.
    ~IcuEngine() override {
        if (from_) ucnv_close(from_);
        if (to_) ucnv_close(to_);
    }
    std::size_t run(const uint8_t* in, std::size_t n, uint8_t* out, std::size_t cap) override {
        UErrorCode err = U_ZERO_ERROR;
        std::size_t written;
        // No target converter means the output is UTF-16. ICU counts this buffer in UChars, hence
        // cap / 2. The flush argument marks the end of the text, so a character cut off at the end
        // is reported as an error instead of being held back for a next call.
        if (!to_) {
            UChar* target = reinterpret_cast<UChar*>(out);
            const char* source = reinterpret_cast<const char*>(in);
            ucnv_toUnicode(from_, &target, target + cap / 2, &source, source + n, nullptr, true, &err);
            written = reinterpret_cast<uint8_t*>(target) - out;
        } else if (!from_) {
            char* target = reinterpret_cast<char*>(out);
            // The reinterpretation needs a 16-bit aligned input, which Buffer provides; the record
            // offsets keep it because a UTF-16 record is an even number of bytes long. The source
            // limit is counted in units, n / 2.
            const UChar* source = reinterpret_cast<const UChar*>(in);
            ucnv_fromUnicode(to_, &target, target + cap, &source, source + n / 2, nullptr, true, &err);
            written = reinterpret_cast<uint8_t*>(target) - out;
        } else {
            char* target = reinterpret_cast<char*>(out);
            const char* source = reinterpret_cast<const char*>(in);
            // With null pivot pointers ICU converts through a pivot buffer of its own, which it
            // permits only when flush is true. The reset argument makes each call start from the
            // initial state of both converters.
            ucnv_convertEx(to_, from_, &target, target + cap, &source, source + n, nullptr, nullptr,
                           nullptr, nullptr, true, true, &err);
            written = reinterpret_cast<uint8_t*>(target) - out;
        }
        if (U_FAILURE(err)) {
            error_ = std::string("ICU: ") + u_errorName(err) + " after " + std::to_string(written) +
                     " bytes";
            // A stopped converter may still hold part of a character or a shift state. The first
            // reset takes whichever converter exists, the second covers the target when both do,
            // so a later run starts clean.
            ucnv_reset(from_ ? from_ : to_);
            if (from_ && to_) ucnv_reset(to_);
            return kFailed;
        }
        return written;
    }

private:
    UConverter* from_;
    UConverter* to_;
};

class GlibcEngine final : public Engine {
public:
    // iconv_open takes the target name first, the reverse of this constructor. A failure is not
    // fatal here: ok() turns false and prepare leaves the engine out of the workload.
    GlibcEngine(const char* from, const char* to) : cd_(iconv_open(to, from)) {}
    ~GlibcEngine() override {
        if (ok()) iconv_close(cd_);
    }
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    std::size_t run(const uint8_t* in, std::size_t n, uint8_t* out, std::size_t cap) override {
        // iconv's interface asks for a non-const source pointer although it does not write to the
        // input.
        char* source = const_cast<char*>(reinterpret_cast<const char*>(in));
        char* target = reinterpret_cast<char*>(out);
        std::size_t in_left = n, out_left = cap;
        // The converted text ends in the initial state: the second call
        // writes a closing shift where the target is stateful.
        if (iconv(cd_, &source, &in_left, &target, &out_left) == static_cast<std::size_t>(-1) ||
            iconv(cd_, nullptr, nullptr, &target, &out_left) == static_cast<std::size_t>(-1)) {
            // errno has to be read before the reset below, since that is another iconv call and
            // may change it. n - in_left is the input consumed up to the failure.
            error_ = std::string("glibc iconv: ") + std::strerror(errno) + " after " +
                     std::to_string(n - in_left) + " input bytes";
            // Null buffers return the descriptor to its initial state, so the next run does not
            // inherit a shift or a partial character.
            iconv(cd_, nullptr, nullptr, nullptr, nullptr);
            return kFailed;
        }
        // Both iconv calls advance the same target and out_left, so this count includes a closing
        // shift. A positive return value, which counts irreversible conversions, is accepted
        // above; a differing result shows up in the byte comparison.
        return cap - out_left;
    }

private:
    iconv_t cd_;
};

// The two limit loops: one table read and one store per character.
std::vector<uint16_t> icu_byte_table(const char* name) {
    UConverter* cnv = icu_open(name);
    // Bytes that do not convert to exactly one unit keep U+FFFD, so all 256 entries are defined
    // and the loop needs no check for unmapped input.
    std::vector<uint16_t> table(256, 0xFFFD);
    for (int b = 0; b < 256; ++b) {
        char byte = static_cast<char>(b);
        UChar unit[4];
        UErrorCode err = U_ZERO_ERROR;
        // Each byte is converted on its own from the initial state, so a preceding byte that
        // failed or changed the shift state cannot influence this entry.
        ucnv_reset(cnv);
        int32_t n = ucnv_toUChars(cnv, unit, 4, &byte, 1, &err);
        // For IBM-037 the byte 0xC1 is the letter A, so table[0xC1] becomes 0x0041. A result of
        // two or more units is rejected because an entry holds only one.
        if (U_SUCCESS(err) && n == 1) table[b] = unit[0];
    }
    ucnv_close(cnv);
    return table;
}

std::vector<uint8_t> icu_unit_table(const char* name) {
    UConverter* cnv = icu_open(name);
    // One entry for every 16-bit value, so any unit can be an index without a range check. Units
    // without a single-byte encoding keep 0x3F.
    std::vector<uint8_t> table(65536, 0x3F);
    // The counter is wider than 16 bits because a uint16_t would wrap at 65535 and the loop would
    // not end.
    for (uint32_t u = 0; u < 65536; ++u) {
        // Surrogates are half of a character and have no conversion of their own, so 0xD800 to
        // 0xDFFF keep the default.
        if (u >= 0xD800 && u < 0xE000) continue;
        UChar unit = static_cast<UChar>(u);
        char out[8];
        UErrorCode err = U_ZERO_ERROR;
        ucnv_reset(cnv);
        int32_t n = ucnv_fromUChars(cnv, out, 8, &unit, 1, &err);
        if (U_SUCCESS(err) && n == 1) table[u] = static_cast<uint8_t>(out[0]);
    }
    ucnv_close(cnv);
    return table;
}

// __restrict: the output (uint8_t, which may alias anything) must not force
// the loop to reload the table and the input after every store.
__attribute__((noinline)) void limit_bytes_to_units(const uint8_t* __restrict in, std::size_t n,
                                                    uint16_t* __restrict out,
                                                    const uint16_t* __restrict table) {
    // n counts input bytes, and out must have room for n units, twice the input size. Every
    // uint8_t is a valid index into the 256 entries.
    for (std::size_t i = 0; i < n; ++i) out[i] = table[in[i]];
}

// The mirror of the loop above: n counts units, not bytes, and the table must hold all 65536
// entries because any unit may occur in the input. The Pivot mode runs both loops one after the
// other.
__attribute__((noinline)) void limit_units_to_bytes(const uint16_t* __restrict in, std::size_t n,
                                                    uint8_t* __restrict out,
                                                    const uint8_t* __restrict table) {
    for (std::size_t i = 0; i < n; ++i) out[i] = table[in[i]];
}

// The copy of the input into the output: the memory traffic of one pass.
class MemcpyEngine final : public Engine {
public:
    // Converts nothing, so its output is not held against the expected text in prepare; it is only
    // timed.
    std::size_t run(const uint8_t* in, std::size_t n, uint8_t* out, std::size_t cap) override {
        if (cap < n) return kFailed;
        std::memcpy(out, in, n);
        return n;
    }
};

class LimitEngine final : public Engine {
public:
    // The mode decides which of the two tables is built and how the output size follows from n: 2
    // * n, n / 2 or n.
    enum class Mode { ToUnits, ToBytes, Pivot };
    // ToUnits: bytes of `from` to UCS-2; ToBytes: UCS-2 to bytes of `to`;
    // Pivot: both loops, the whole text through an intermediate buffer.
    LimitEngine(Mode mode, const char* from, const char* to) : mode_(mode) {
        // ToUnits and Pivot read bytes and need the byte table, so from must be a real ICU name
        // for them; ToBytes and Pivot need the unit table and therefore to. The name a mode does
        // not use may be null.
        if (mode != Mode::ToBytes) byte_table_ = icu_byte_table(from);
        if (mode != Mode::ToUnits) unit_table_ = icu_unit_table(to);
    }
    std::size_t run(const uint8_t* in, std::size_t n, uint8_t* out, std::size_t cap) override {
        switch (mode_) {
        case Mode::ToUnits:
            // Each input byte becomes one 16-bit unit, so 1000 bytes need 2000 bytes of output.
            if (cap < 2 * n) return kFailed;
            limit_bytes_to_units(in, n, reinterpret_cast<uint16_t*>(out), byte_table_.data());
            return 2 * n;
        case Mode::ToBytes:
            // The reverse: 2000 bytes of UTF-16 are 1000 units and give 1000 bytes. Surrogate
            // pairs would count as two units, which is why these loops are limited to single-byte
            // code pages.
            if (cap < n / 2) return kFailed;
            limit_units_to_bytes(reinterpret_cast<const uint16_t*>(in), n / 2, out, unit_table_.data());
            return n / 2;
        case Mode::Pivot:
            if (cap < n) return kFailed;
            // The buffer only grows. The comparison in prepare already runs the whole input once,
            // so the timed passes find it large enough and do not allocate.
            if (pivot_.size() < n) pivot_.resize(n);
            limit_bytes_to_units(in, n, pivot_.data(), byte_table_.data());
            limit_units_to_bytes(pivot_.data(), n, out, unit_table_.data());
            return n;
        }
        return kFailed;
    }

private:
    Mode mode_;
    std::vector<uint16_t> byte_table_;
    std::vector<uint8_t> unit_table_;
    std::vector<uint16_t> pivot_;
};

// ---- workloads --------------------------------------------------------------

enum class Peer { None, Icu, Faster };

// A peer of None prints "-" and ignores the factor. With Icu and a factor of 5.0, ICU at 400 MiB/s
// asks 2000 MiB/s of zeqiconv. Faster takes the higher of the ICU and glibc rates.
struct Goal {
    Peer peer;
    double factor;  // zeqiconv's rate must be at least factor times the peer's
};

struct WorkloadDef {
    // Must be unique: the benchmarks are registered under this name plus "/" and the engine, and
    // print_summary finds their medians by the same string. The --workloads filter also searches
    // it.
    const char* name;
    uint32_t zeq_from, zeq_to;
    const char* icu_from;  // kUtf16 for the Unicode side
    const char* icu_to;
    const char* glibc_from;
    const char* glibc_to;
    TextKind text;
    Goal goal;
    // Read only when has_limit is true; the other rows still carry a value because the field has
    // no default.
    LimitEngine::Mode limit_mode;
    bool has_limit;            // a limit loop exists for this code page pair
    std::size_t record_chars;  // 0: the whole input in one call
    // The defaults let rows without a limit loop omit both names. A row with has_limit must give
    // the names its mode reads.
    const char* limit_from = nullptr;  // ICU names for the limit tables
    const char* limit_to = nullptr;
};

// The first two rows must stay where they are: print_summary takes their limit rates as the limits
// to and from UTF-16 for other rows. New workloads belong after them.
const WorkloadDef kWorkloads[] = {
    {"IBM-037->UTF-16LE", 37, 1200, "ibm-37", kUtf16, "IBM037", "UTF-16LE", TextKind::Latin,
     {Peer::Icu, 5.0}, LimitEngine::Mode::ToUnits, true, 0, "ibm-37", nullptr},
    {"UTF-16LE->IBM-037", 1200, 37, kUtf16, "ibm-37", "UTF-16LE", "IBM037", TextKind::Latin,
     {Peer::Icu, 10.0}, LimitEngine::Mode::ToBytes, true, 0, nullptr, "ibm-37"},
    {"IBM-850->IBM-037", 850, 37, "ibm-850", "ibm-37", "IBM850", "IBM037", TextKind::Latin,
     {Peer::Faster, 8.0}, LimitEngine::Mode::Pivot, true, 0, "ibm-850", "ibm-37"},
    {"IBM-943->UTF-16LE", 943, 1200, "ibm-943_P15A-2003", kUtf16, "IBM943", "UTF-16LE",
     TextKind::Japanese, {Peer::Faster, 2.5}, LimitEngine::Mode::ToUnits, false, 0},
    {"UTF-16LE->IBM-943", 1200, 943, kUtf16, "ibm-943_P15A-2003", "UTF-16LE", "IBM943",
     TextKind::Japanese, {Peer::Icu, 2.5}, LimitEngine::Mode::ToBytes, false, 0},
    {"EUC-JP->UTF-16LE", 954, 1200, "ibm-954", kUtf16, "EUC-JP", "UTF-16LE", TextKind::JapaneseEuc,
     {Peer::Faster, 2.5}, LimitEngine::Mode::ToUnits, false, 0},
    {"UTF-16LE->EUC-JP", 1200, 954, kUtf16, "ibm-954", "UTF-16LE", "EUC-JP", TextKind::JapaneseEuc,
     {Peer::None, 0}, LimitEngine::Mode::ToBytes, false, 0},
    {"IBM-930->UTF-16LE", 930, 1200, "ibm-930", kUtf16, "IBM930", "UTF-16LE", TextKind::Japanese,
     {Peer::Icu, 3.0}, LimitEngine::Mode::ToUnits, false, 0},
    {"UTF-16LE->IBM-930", 1200, 930, kUtf16, "ibm-930", "UTF-16LE", "IBM930", TextKind::Japanese,
     {Peer::Icu, 3.0}, LimitEngine::Mode::ToBytes, false, 0},
    {"IBM-1390->UTF-16LE", 1390, 1200, "ibm-1390", kUtf16, "IBM1390", "UTF-16LE", TextKind::Japanese,
     {Peer::None, 0}, LimitEngine::Mode::ToUnits, false, 0},
    {"UTF-16LE->IBM-1390", 1200, 1390, kUtf16, "ibm-1390", "UTF-16LE", "IBM1390", TextKind::Japanese,
     {Peer::None, 0}, LimitEngine::Mode::ToBytes, false, 0},
    {"IBM-1390->UTF-16LE/beyond-BMP", 1390, 1200, "ibm-1390", kUtf16, "IBM1390", "UTF-16LE",
     TextKind::JapaneseBeyondBmp, {Peer::None, 0}, LimitEngine::Mode::ToUnits, false, 0},
    {"UTF-16LE->IBM-1390/beyond-BMP", 1200, 1390, kUtf16, "ibm-1390", "UTF-16LE", "IBM1390",
     TextKind::JapaneseBeyondBmp, {Peer::None, 0}, LimitEngine::Mode::ToBytes, false, 0},
    {"UTF-8->IBM-1390/beyond-BMP", 1208, 1390, "UTF-8", "ibm-1390", "UTF-8", "IBM1390",
     TextKind::JapaneseBeyondBmp, {Peer::None, 0}, LimitEngine::Mode::Pivot, false, 0},
    {"IBM-037->UTF-8", 37, 1208, "ibm-37", "UTF-8", "IBM037", "UTF-8", TextKind::Latin,
     {Peer::Icu, 8.0}, LimitEngine::Mode::Pivot, false, 0},
    {"UTF-8->IBM-930", 1208, 930, "UTF-8", "ibm-930", "UTF-8", "IBM930", TextKind::Japanese,
     {Peer::Icu, 3.0}, LimitEngine::Mode::Pivot, false, 0},
    {"UTF-8->UTF-16LE/Latin", 1208, 1200, "UTF-8", kUtf16, "UTF-8", "UTF-16LE", TextKind::Latin,
     {Peer::Icu, 4.0}, LimitEngine::Mode::Pivot, false, 0},
    {"UTF-8->UTF-16LE/Japanese", 1208, 1200, "UTF-8", kUtf16, "UTF-8", "UTF-16LE",
     TextKind::Japanese, {Peer::Icu, 2.5}, LimitEngine::Mode::Pivot, false, 0},
    {"UTF-8->UTF-16LE/mixed", 1208, 1200, "UTF-8", kUtf16, "UTF-8", "UTF-16LE", TextKind::Mixed,
     {Peer::Icu, 3.5}, LimitEngine::Mode::Pivot, false, 0},
    {"UTF-16LE->UTF-8/Latin", 1200, 1208, kUtf16, "UTF-8", "UTF-16LE", "UTF-8", TextKind::Latin,
     {Peer::Icu, 6.0}, LimitEngine::Mode::Pivot, false, 0},
    {"UTF-16LE->UTF-8/Japanese", 1200, 1208, kUtf16, "UTF-8", "UTF-16LE", "UTF-8",
     TextKind::Japanese, {Peer::Icu, 3.5}, LimitEngine::Mode::Pivot, false, 0},
    {"UTF-16LE->UTF-8/mixed", 1200, 1208, kUtf16, "UTF-8", "UTF-16LE", "UTF-8", TextKind::Mixed,
     {Peer::None, 0}, LimitEngine::Mode::Pivot, false, 0},
    {"UTF-8->IBM-037", 1208, 37, "UTF-8", "ibm-37", "UTF-8", "IBM037", TextKind::Latin,
     {Peer::Icu, 8.0}, LimitEngine::Mode::Pivot, false, 0},
    {"IBM-943->UTF-8", 943, 1208, "ibm-943_P15A-2003", "UTF-8", "IBM943", "UTF-8",
     TextKind::Japanese, {Peer::Icu, 3.0}, LimitEngine::Mode::Pivot, false, 0},
    {"UTF-8->IBM-943", 1208, 943, "UTF-8", "ibm-943_P15A-2003", "UTF-8", "IBM943",
     TextKind::Japanese, {Peer::Icu, 3.0}, LimitEngine::Mode::Pivot, false, 0},
    {"IBM-930->UTF-8", 930, 1208, "ibm-930", "UTF-8", "IBM930", "UTF-8", TextKind::Japanese,
     {Peer::Icu, 3.0}, LimitEngine::Mode::Pivot, false, 0},
    {"UTF-16LE->IBM-1140", 1200, 1140, kUtf16, "ibm-1140", "UTF-16LE", "IBM1140", TextKind::Latin,
     {Peer::None, 0}, LimitEngine::Mode::ToBytes, false, 0},
    {"UTF-16LE->IBM-1140/euro", 1200, 1140, kUtf16, "ibm-1140", "UTF-16LE", "IBM1140",
     TextKind::LatinEuro, {Peer::None, 0}, LimitEngine::Mode::ToBytes, false, 0},
    {"IBM-037->UTF-16LE/rec80", 37, 1200, "ibm-37", kUtf16, "IBM037", "UTF-16LE", TextKind::Latin,
     {Peer::Icu, 2.0}, LimitEngine::Mode::ToUnits, true, kRecordChars, "ibm-37", nullptr},
    {"UTF-16LE->IBM-037/rec80", 1200, 37, kUtf16, "ibm-37", "UTF-16LE", "IBM037", TextKind::Latin,
     {Peer::Icu, 2.0}, LimitEngine::Mode::ToBytes, true, kRecordChars, nullptr, "ibm-37"},
};

struct InitDef {
    const char* name;
    uint32_t zeq_from, zeq_to;
    // Filled from the front: bench_init_icu stops at the first null, so a pair with UTF-16 on one
    // side lists one converter and a null.
    const char* icu_names[2];  // converters a peer host opens for the pair
    const char* glibc_from;
    const char* glibc_to;
};

const InitDef kInits[] = {
    {"Init+Term IBM-037<->UCS-2", 37, 1200, {"ibm-37", nullptr}, "IBM037", "UTF-16LE"},
    {"Init+Term IBM-850->IBM-037", 850, 37, {"ibm-850", "ibm-37"}, "IBM850", "IBM037"},
    {"Init+Term IBM-930<->UCS-2", 930, 1200, {"ibm-930", nullptr}, "IBM930", "UTF-16LE"},
};

// Encodes with ICU; any character outside the code page is a fault of the
// chosen repertoire, reported with its position.
std::string icu_encode(const char* name, const std::u16string& text) {
    UConverter* cnv = icu_open(name);
    // Four bytes per unit cover a double-byte character with a shift before and after it, the
    // worst case in a stateful code page. 80 units reserve 336 bytes; the string is cut to the
    // real length at the end.
    std::string out(text.size() * 4 + 16, '\0');
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = ucnv_fromUChars(cnv, out.data(), static_cast<int32_t>(out.size()),
                                reinterpret_cast<const UChar*>(text.data()),
                                static_cast<int32_t>(text.size()), &err);
    // Closed before the error test so that both outcomes release it; the search below opens
    // converters of its own.
    ucnv_close(cnv);
    if (U_FAILURE(err)) {
        // Find the first character that does not convert on its own.
        for (std::size_t i = 0; i < text.size(); ++i) {
            std::u16string one(1, text[i]);
            // A fresh converter for each unit keeps the test independent of the units before it.
            // The cost does not matter, as this runs only on the way to a fatal error.
            UConverter* c = icu_open(name);
            char buf[16];
            UErrorCode e = U_ZERO_ERROR;
            ucnv_fromUChars(c, buf, sizeof buf, reinterpret_cast<const UChar*>(one.data()), 1, &e);
            ucnv_close(c);
            if (U_FAILURE(e)) {
                char cp[16];
                std::snprintf(cp, sizeof cp, "U+%04X", static_cast<unsigned>(text[i]));
                fatal(std::string("the text repertoire holds ") + cp + ", which " + name +
                      " cannot encode");
            }
        }
        // Reached when every unit converts alone but the whole text does not, so the message gives
        // ICU's error instead of a character.
        fatal(std::string("ICU could not encode the text in ") + name + ": " + u_errorName(err));
    }
    out.resize(n);
    return out;
}

// Registered benchmarks hold raw pointers to a Workload and its engines, so it must stay at one
// address until the run is over; prepare therefore returns them through unique_ptr. zeq, glibc and
// limit may be null when that engine is left out, and registration skips those.
struct Workload {
    const WorkloadDef* def;
    Buffer input;
    std::u16string text;  // the Unicode form of the input
    std::unique_ptr<ZeqEngine> zeq;
    std::unique_ptr<IcuEngine> icu;
    std::unique_ptr<GlibcEngine> glibc;
    std::unique_ptr<LimitEngine> limit;
    MemcpyEngine copy;
    Buffer output;  // shared by the timed runs; the comparison uses its own
    std::size_t chunk = 0;  // bytes of input per call (records); 0 = whole input
};

// Records are added while the input (in the source encoding) stays within
// kInputBytes. The seed depends on the text kind only, so that the workloads
// of one kind convert the same text in both directions.
void build_input(Workload& w) {
    const WorkloadDef& s = *w.def;
    // An equal kind gives an equal record sequence, but its length depends on the source encoding:
    // Latin text takes two bytes per character in UTF-16 and one in IBM-037, so the UTF-16 input
    // holds about half as many characters.
    Rng rng(0x5EED0000u + static_cast<uint64_t>(s.text));
    std::string bytes;
    while (true) {
        std::u16string rec = make_record(s.text, rng);
        std::size_t rec_bytes;
        std::string encoded;
        if (s.icu_from == kUtf16) {
            rec_bytes = rec.size() * 2;
        } else {
            // Each record is encoded separately and so ends in the initial state. In a stateful
            // code page the joined input therefore returns to that state at every record boundary.
            encoded = icu_encode(s.icu_from, rec);
            rec_bytes = encoded.size();
        }
        if (bytes.size() + rec_bytes > g_input_bytes) {
            // The record that would cross the limit is dropped whole, from both the bytes and the
            // text.
            if (!bytes.empty()) break;
            // A size below one record: the record's first characters that fit.
            while (!rec.empty() && rec_bytes > g_input_bytes) {
                // With a limit of 100 bytes, a UTF-16 record of 80 units (160 bytes) shrinks to 50
                // units. For a code page the rest is encoded anew after each step, because shift
                // bytes and mixed widths make its length unpredictable from the character count.
                rec.pop_back();
                if (s.icu_from == kUtf16) {
                    rec_bytes = rec.size() * 2;
                } else {
                    encoded = icu_encode(s.icu_from, rec);
                    rec_bytes = encoded.size();
                }
            }
        }
        if (s.icu_from == kUtf16) {
            for (char16_t u : rec) {
                // The low byte goes first whatever the host order: U+3042 is stored as 42 30.
                bytes.push_back(static_cast<char>(u & 0xFF));
                bytes.push_back(static_cast<char>(u >> 8));
            }
        } else {
            bytes += encoded;
        }
        // Grows in step with the bytes. expected_output encodes this text, so any difference
        // between the two would make every engine appear wrong.
        w.text += rec;
    }
    w.input.resize(bytes.size());
    std::memcpy(w.input.data(), bytes.data(), bytes.size());
    // Turns characters into bytes at one byte per character unless the source is UTF-16: 80
    // characters are 80 bytes of IBM-037 or 160 of UTF-16. A record workload with a multi-byte
    // source would be cut inside characters.
    if (s.record_chars) w.chunk = s.record_chars * (s.icu_from == kUtf16 ? 2 : 1);
}

// Runs an engine over the whole input, record by record when the workload
// has records. Returns the bytes written, kFailed on the first failure.
std::size_t run_all(Engine& e, const Workload& w, uint8_t* out, std::size_t cap) {
    if (!w.chunk) return e.run(w.input.data(), w.input.size(), out, cap);
    std::size_t written = 0;
    for (std::size_t off = 0; off < w.input.size(); off += w.chunk) {
        // The last record may be shorter than the others.
        std::size_t n = std::min(w.chunk, w.input.size() - off);
        // The outputs are packed one behind the other without gaps, so the result can be compared
        // with a single expected string, and each call gets only the room that is left.
        std::size_t r = e.run(w.input.data() + off, n, out + written, cap - written);
        if (r == kFailed) return kFailed;
        written += r;
    }
    return written;
}

// The expected output: the text in the target encoding (UTF-16LE or ICU's).
std::string expected_output(const Workload& w) {
    const WorkloadDef& s = *w.def;
    // UTF-16 output is written straight from the text without ICU, so for these workloads the ICU
    // engine is checked against an independent result.
    if (s.icu_to == kUtf16) {
        std::string out;
        for (char16_t u : w.text) {
            out.push_back(static_cast<char>(u & 0xFF));
            out.push_back(static_cast<char>(u >> 8));
        }
        return out;
    }
    if (w.chunk) {
        // Record by record: each record ends in the initial state.
        std::string out;
        // Steps in characters while run_all steps in bytes. Both cut at the same places because a
        // Latin character is one unit and the source has a fixed width. substr shortens the last
        // record by itself.
        for (std::size_t off = 0; off < w.text.size(); off += s.record_chars)
            out += icu_encode(s.icu_to, w.text.substr(off, s.record_chars));
        return out;
    }
    return icu_encode(s.icu_to, w.text);
}

// Runs the engine exactly as the timed loop will, through run_all, and ends the process at the
// first difference. The expected string does not come from the engine under test, except that code
// page targets are encoded by ICU.
void check_same(const char* engine, const Workload& w, Engine& e, const std::string& expected) {
    Buffer out(w.input.size() * 4 + 256);
    std::size_t n = run_all(e, w, out.data(), out.size());
    if (n == kFailed)
        fatal(std::string(w.def->name) + ": " + engine + " failed: " + e.error());
    // Limits the search to the shorter output. If one is a prefix of the other, i stops at common
    // and the length test below still reports the difference.
    std::size_t common = std::min(n, expected.size());
    std::size_t i = 0;
    while (i < common && out.data()[i] == static_cast<uint8_t>(expected[i])) ++i;
    if (i == common && n == expected.size()) return;
    // Shows up to 8 bytes of context before the difference and 24 bytes in all: a difference at
    // byte 100 prints bytes 92 to 115, one at byte 3 starts at 0. from cannot pass the end of
    // either output, so the subtractions below do not wrap.
    std::size_t from = i > 8 ? i - 8 : 0;
    fatal(std::string(w.def->name) + ": " + engine + " differs from the expected output at byte " +
          std::to_string(i) + " (lengths " + std::to_string(n) + " and " +
          std::to_string(expected.size()) + ")\n  expected: " +
          hex(reinterpret_cast<const uint8_t*>(expected.data()) + from,
              std::min<std::size_t>(24, expected.size() - from)) +
          "\n  " + engine + ": " + hex(out.data() + from, std::min<std::size_t>(24, n - from)));
}

struct Options {
    bool with_zeq = true;
    bool zeq_only = false;  // register zeqiconv's benchmarks only (the peers still check)
    bool with_init = true;
    std::string only;  // prepare only the workloads whose name contains this
    // The built-in default has the lowest priority: main replaces it with ZEQ_BENCH_DATA when that
    // is set, and --data replaces both.
    std::string data_dir = ZEQ_BENCH_DEFAULT_DATA_DIR;
};

// Builds every selected workload and proves its engines equal before anything is registered or
// timed. It returns only if all comparisons passed, since each failure goes through fatal. The
// order of the workloads follows kWorkloads.
std::vector<std::unique_ptr<Workload>> prepare(const Options& opt) {
    std::vector<std::unique_ptr<Workload>> all;
    for (const WorkloadDef& s : kWorkloads) {
        if (!opt.only.empty() && std::string(s.name).find(opt.only) == std::string::npos) continue;
        // Records are a workload of their own only over a long input.
        if (s.record_chars && g_input_bytes < kDefaultInputBytes) continue;
        auto w = std::make_unique<Workload>();
        // Must be set before build_input, which reads the definition through it.
        w->def = &s;
        build_input(*w);
        // Follows build_input because it depends on the input size, and uses the same bound as the
        // comparison buffer, so an output that fitted there fits in the timed runs.
        w->output.resize(w->input.size() * 4 + 256);
        w->icu = std::make_unique<IcuEngine>(s.icu_from, s.icu_to);
        auto glibc = std::make_unique<GlibcEngine>(s.glibc_from, s.glibc_to);
        if (glibc->ok()) {
            w->glibc = std::move(glibc);
        } else {
            std::fprintf(stderr, "zeq_bench: %s: glibc has no converter %s -> %s, left out\n",
                         s.name, s.glibc_from, s.glibc_to);
        }
        if (s.has_limit) w->limit = std::make_unique<LimitEngine>(s.limit_mode, s.limit_from, s.limit_to);
        if (opt.with_zeq) {
            w->zeq = std::make_unique<ZeqEngine>(s.zeq_from, s.zeq_to);
        }
        std::string expected = expected_output(*w);
        if (w->zeq) {
            // Only a table-driven handle measures; the built-in byte tables
            // (used when no table is found) refuse a size query.
            std::size_t n = w->chunk ? w->chunk : w->input.size();
            // For record workloads only the first record is measured, as that is the size of one
            // real call.
            std::size_t needed = 0;
            ResultCode rc = w->zeq->size_query(w->input.data(), n, &needed);
            if (rc == RC_OUTPUT_TOO_SMALL)
                fatal(std::string(s.name) + ": the zeqiconv handle does not convert through tables "
                      "(no table found under " + opt.data_dir + "/uconvTab?)");
            // The query covers one record, so the expected total is divided by the number of
            // records: 800 input bytes in chunks of 80 are 10 records, and 1600 expected bytes
            // make 160 each. This relies on all records giving equally long output.
            std::size_t want = w->chunk ? expected.size() / (w->input.size() / w->chunk) : expected.size();
            if (rc != RC_OK || needed != want)
                fatal(std::string(s.name) + ": zeqiconv's size query gave " + std::to_string(rc) +
                      " and " + std::to_string(needed) + " bytes, expected 0 and " + std::to_string(want));
        }
        check_same("ICU", *w, *w->icu, expected);
        if (w->glibc) check_same("glibc iconv", *w, *w->glibc, expected);
        if (w->limit) check_same("the limit loop", *w, *w->limit, expected);
        if (w->zeq) check_same("zeqiconv", *w, *w->zeq, expected);
        // Progress goes to stderr, which keeps stdout for the benchmark report and the summary.
        std::fprintf(stderr, "zeq_bench: %-24s %8zu input bytes, %zu characters: outputs agree\n",
                     s.name, w->input.size(), w->text.size());
        all.push_back(std::move(w));
    }
    return all;
}

// ---- benchmarks -------------------------------------------------------------

void bench_convert(benchmark::State& state, Workload* w, Engine* e) {
    for (auto _ : state) {
        // Every pass converts the same input into the same buffer from the start, so nothing is
        // allocated here for the output and the passes are comparable.
        std::size_t n = run_all(*e, *w, w->output.data(), w->output.size());
        if (n == kFailed) {
            // Google Benchmark expects the loop to be left after SkipWithError. The run is then
            // marked as an error, and SummaryReporter ignores it.
            state.SkipWithError(e->error().c_str());
            break;
        }
        // The output is not read afterwards. These two calls make the buffer and the writes to it
        // observable, so the compiler cannot drop the conversion.
        benchmark::DoNotOptimize(w->output.data());
        benchmark::ClobberMemory();
    }
    // Counts input bytes, not output, so engines on one workload share a scale whatever the target
    // width. The library derives bytes_per_second from it, the counter SummaryReporter looks for
    // first.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(w->input.size()));
}

void register_workload(Workload* w, bool zeq_only) {
    std::string base = w->def->name;
    benchmark::TimeUnit unit = benchmark::kMillisecond;
    auto add = [&](const char* impl, Engine* e) {
        if (!e) return;
        // w and e are stored as raw pointers and used when the benchmarks run, long after this
        // function has returned. The temporary name may go away, because the library keeps its own
        // copy.
        benchmark::RegisterBenchmark((base + "/" + impl).c_str(), bench_convert, w, e)->Unit(unit);
    };
    add("zeqiconv", w->zeq.get());
    if (zeq_only) return;
    add("ICU", w->icu.get());
    add("glibc", w->glibc.get());
    add("limit", w->limit.get());
    add("memcpy", &w->copy);
}

// One iteration is a full open and close of a handle. The first open of a table may cost more than
// later ones, but prepare and the many iterations make this the repeated cost.
void bench_init_zeq(benchmark::State& state, const InitDef* s) {
    for (auto _ : state) {
        ConversionHandle* h = nullptr;
        ResultCode rc = QorICONV_Init(s->zeq_from, s->zeq_to, &h);
        if (rc != RC_OK) {
            state.SkipWithError("QorICONV_Init failed");
            break;
        }
        benchmark::DoNotOptimize(h);
        QorICONV_Term(h);
    }
    // One item is one open and close pair, giving items_per_second; print_summary turns that rate
    // back into nanoseconds.
    state.SetItemsProcessed(state.iterations());
}

void bench_init_icu(benchmark::State& state, const InitDef* s) {
    for (auto _ : state) {
        UConverter* cnv[2] = {nullptr, nullptr};
        // Opens what a host needs for the pair: two converters for IBM-850 to IBM-037, one where
        // the other side is UTF-16. The array is cleared in each iteration, so an unused slot is
        // not closed.
        for (int i = 0; i < 2 && s->icu_names[i]; ++i) {
            UErrorCode err = U_ZERO_ERROR;
            cnv[i] = ucnv_open(s->icu_names[i], &err);
            benchmark::DoNotOptimize(cnv[i]);
        }
        for (UConverter* c : cnv)
            if (c) ucnv_close(c);
    }
    state.SetItemsProcessed(state.iterations());
}

void bench_init_glibc(benchmark::State& state, const InitDef* s) {
    for (auto _ : state) {
        iconv_t cd = iconv_open(s->glibc_to, s->glibc_from);
        benchmark::DoNotOptimize(cd);
        // The value -1 is iconv's failure mark and not a descriptor, so it must not be passed to
        // iconv_close.
        if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    }
    state.SetItemsProcessed(state.iterations());
}

void register_init(const InitDef* s, bool with_zeq, bool zeq_only) {
    std::string base = s->name;
    if (with_zeq) benchmark::RegisterBenchmark((base + "/zeqiconv").c_str(), bench_init_zeq, s);
    if (zeq_only) return;
    benchmark::RegisterBenchmark((base + "/ICU").c_str(), bench_init_icu, s);
    benchmark::RegisterBenchmark((base + "/glibc").c_str(), bench_init_glibc, s);
}

// ---- summary ----------------------------------------------------------------

// Collects the rate of every run, and prints the console report as usual.
class SummaryReporter final : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            // A failed run contributes no rate; if none succeeds the summary shows "-" for it.
            if (r.error_occurred) continue;
            // The registered name without the suffixes the library appends, for example for
            // repetitions, so all repetitions collect under the key that print_summary builds.
            const std::string& name = r.run_name.function_name;
            double rate = 0;
            // Conversions set bytes_per_second and the Init+Term benchmarks items_per_second, so
            // one map serves both. The caller has to know which unit a name carries.
            if (auto it = r.counters.find("bytes_per_second"); it != r.counters.end()) rate = it->second;
            else if (auto it2 = r.counters.find("items_per_second"); it2 != r.counters.end()) rate = it2->second;
            else continue;
            // Aggregates are kept apart from the samples, otherwise a mean or a deviation would
            // count as another repetition. Of the aggregates only the median is used.
            if (r.run_type == Run::RT_Aggregate) {
                if (r.aggregate_name == "median") medians_[name] = rate;
            } else {
                samples_[name].push_back(rate);
            }
        }
    }
    // The median of the repetitions: the library's aggregate when it made
    // one, else computed from the runs seen.
    double median(const std::string& name) const {
        if (auto it = medians_.find(name); it != medians_.end()) return it->second;
        auto it = samples_.find(name);
        // Zero stands for "no figure", for instance after a filter or a failed run. print_summary
        // tests for it before dividing, and fmt prints it as "-".
        if (it == samples_.end() || it->second.empty()) return 0;
        std::vector<double> v = it->second;
        std::sort(v.begin(), v.end());
        // With an odd count the middle value is taken; with an even one the mean of the two middle
        // values, so 10, 20, 30, 40 give m = 2 and (20 + 30) / 2 = 25.
        std::size_t m = v.size() / 2;
        return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
    }
    std::size_t repetitions() const {
        // Takes the largest count, because filters and failed runs can leave some names with fewer
        // samples.
        std::size_t n = 0;
        for (const auto& [name, v] : samples_) n = std::max(n, v.size());
        return n;
    }

private:
    std::map<std::string, double> medians_;
    std::map<std::string, std::vector<double>> samples_;
};

std::string fmt(double v, const char* format) {
    // Rates and ratios are positive when they exist, so zero or less means there is nothing to
    // show. The format must take exactly one double.
    if (v <= 0) return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

void print_summary(const SummaryReporter& rep) {
    constexpr double MiB = 1024.0 * 1024.0;
    std::printf("\nMedians (MiB/s of input; repetitions per figure: %zu)\n\n",
                rep.repetitions());
    std::printf("| %-24s | %8s | %8s | %8s | %8s | %7s | %7s | %7s | %-20s | %-4s |\n", "workload",
                "zeqiconv", "ICU", "glibc", "limit", "zeq/ICU", "zeq/gl", "zeq/lim", "goal", "met");
    std::printf("|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|\n", std::string(26, '-').c_str(),
                std::string(10, '-').c_str(), std::string(10, '-').c_str(), std::string(10, '-').c_str(),
                std::string(10, '-').c_str(), std::string(9, '-').c_str(), std::string(9, '-').c_str(),
                std::string(9, '-').c_str(), std::string(22, '-').c_str(), std::string(6, '-').c_str());
    // The limit of a direction applies to every code page of that direction
    // (a table loop does not look at the data); measured on IBM-037.
    double limit_to_ucs = rep.median(std::string(kWorkloads[0].name) + "/limit");
    // Depends on the second table row being the UTF-16 to IBM-037 direction. If that benchmark was
    // filtered out the rate is 0, and the rows that would borrow it show "-".
    double limit_from_ucs = rep.median(std::string(kWorkloads[1].name) + "/limit");
    for (const WorkloadDef& s : kWorkloads) {
        std::string b = s.name;
        double z = rep.median(b + "/zeqiconv"), i = rep.median(b + "/ICU"),
               g = rep.median(b + "/glibc"), l = rep.median(b + "/limit");
        bool derived_limit = false;
        // A row without its own limit loop borrows one by direction: IBM-943->UTF-16LE takes the
        // rate of IBM-037->UTF-16LE, while IBM-930->UTF-8 has no UTF-16 side and stays without.
        // Record rows are excluded, since a whole-input rate says nothing about short calls.
        if (l <= 0 && !s.record_chars) {
            l = s.icu_to == kUtf16 ? limit_to_ucs : s.icu_from == kUtf16 ? limit_from_ucs : 0;
            derived_limit = l > 0;
        }
        std::string goal = "-", met = "-";
        double peer = 0;
        char gbuf[32];
        if (s.goal.peer == Peer::Icu) {
            peer = i;
            std::snprintf(gbuf, sizeof gbuf, ">= %.1fx ICU", s.goal.factor);
            goal = gbuf;
        } else if (s.goal.peer == Peer::Faster) {
            // An engine without a figure has rate 0, so if glibc lacks the converter the goal is
            // measured against ICU alone.
            peer = std::max(i, g);
            std::snprintf(gbuf, sizeof gbuf, ">= %.1fx faster peer", s.goal.factor);
            goal = gbuf;
        }
        // Judged only when both rates exist. With ICU at 500, glibc at 300 and a factor of 2.5
        // against the faster peer, zeqiconv needs 1250 for "yes".
        if (peer > 0 && z > 0) met = z >= s.goal.factor * peer ? "yes" : "NO";
        std::string lim = fmt(l / MiB, "%.0f");
        if (derived_limit) lim += "*";
        std::printf("| %-24s | %8s | %8s | %8s | %8s | %7s | %7s | %7s | %-20s | %-4s |\n", s.name,
                    fmt(z / MiB, "%.0f").c_str(), fmt(i / MiB, "%.0f").c_str(),
                    fmt(g / MiB, "%.0f").c_str(), lim.c_str(),
                    fmt(i > 0 ? z / i : 0, "%.2f").c_str(), fmt(g > 0 ? z / g : 0, "%.2f").c_str(),
                    fmt(l > 0 ? z / l : 0, "%.2f").c_str(), goal.c_str(), met.c_str());
    }
    std::printf("\n* the limit loop of the same direction, measured on IBM-037\n");

    std::printf("\nPer-handle cost (ns per open and close; tables cached)\n\n");
    std::printf("| %-28s | %9s | %9s | %9s | %9s | %-22s | %-4s |\n", "pair", "zeqiconv", "ICU",
                "glibc", "zeq/ICU", "goal", "met");
    std::printf("|%s|%s|%s|%s|%s|%s|%s|\n", std::string(30, '-').c_str(), std::string(11, '-').c_str(),
                std::string(11, '-').c_str(), std::string(11, '-').c_str(), std::string(11, '-').c_str(),
                std::string(24, '-').c_str(), std::string(6, '-').c_str());
    for (const InitDef& s : kInits) {
        std::string b = s.name;
        double z = rep.median(b + "/zeqiconv"), i = rep.median(b + "/ICU"), g = rep.median(b + "/glibc");
        // Inverts pairs per second into nanoseconds per pair: 2,000,000 per second are 500 ns.
        // Zero stays zero and prints as "-".
        auto ns = [](double rate) { return rate > 0 ? 1e9 / rate : 0; };
        // A time ratio: zeqiconv's time per handle over ICU's (rates invert).
        double ratio = (z > 0 && i > 0) ? i / z : 0;
        // Here lower is better. ICU at 5 million pairs per second (200 ns) and zeqiconv at 4
        // million (250 ns) give 1.25, which is "NO". The bound 1.2 is repeated in the goal text
        // printed below, so change both together.
        std::string met = ratio > 0 ? (ratio <= 1.2 ? "yes" : "NO") : "-";
        std::printf("| %-28s | %9s | %9s | %9s | %9s | %-22s | %-4s |\n", s.name,
                    fmt(ns(z), "%.0f").c_str(), fmt(ns(i), "%.0f").c_str(), fmt(ns(g), "%.0f").c_str(),
                    fmt(ratio, "%.2f").c_str(), "time <= 1.2x ICU's", met.c_str());
    }
    std::printf("\nzeq/ICU in this table is zeqiconv's time over ICU's (lower is better).\n");
}

// False for a missing path as well as for one that is not a directory. stat follows symbolic
// links, so a link to a directory counts.
bool is_directory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace
}  // namespace zeqbench

int main(int argc, char** argv) {
    using namespace zeqbench;
    Options opt;
    // Read before the arguments so that --data can override the environment.
    if (const char* dir = std::getenv("ZEQ_BENCH_DATA")) opt.data_dir = dir;
    bool verify_only = false;
    std::vector<char*> rest;
    // Starts at 0 so that the program name is the first entry of rest, where benchmark::Initialize
    // expects it.
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--verify-only") verify_only = true;
        else if (a == "--peers-only") opt.with_zeq = false;
        else if (a == "--zeq-only") opt.zeq_only = true;
        else if (a == "--no-init") opt.with_init = false;
        else if (a.rfind("--size=", 0) == 0) {
            // The digits start after the 7 characters of "--size=". Text without a leading number
            // parses as 0 and is refused by the range test below.
            g_input_bytes = std::strtoull(a.c_str() + 7, nullptr, 10);
            if (g_input_bytes == 0 || g_input_bytes > kDefaultInputBytes)
                fatal("--size takes 1 to " + std::to_string(kDefaultInputBytes) + " bytes");
        }
        else if (a.rfind("--data=", 0) == 0) opt.data_dir = a.substr(7);
        else if (a.rfind("--workloads=", 0) == 0) opt.only = a.substr(12);
        else if (a == "--help" || a == "-h") {
            std::printf("usage: zeq_bench [--data=DIR] [--workloads=TEXT] [--verify-only] [--peers-only]\n"
                        "                 [benchmark options]\n"
                        "  --data=DIR     data directory holding uconvTab/ (default %s,\n"
                        "                 or $ZEQ_BENCH_DATA)\n"
                        "  --workloads=TEXT  prepare and run only the workloads whose name holds TEXT\n"
                        "                 (the Init+Term benchmarks always run; filter them out with\n"
                        "                 --benchmark_filter)\n"
                        "  --verify-only  generate the inputs, check that all converters agree, exit\n"
                        "  --peers-only   leave zeqiconv out (ICU, glibc and the limit loops only)\n"
                        "  --zeq-only     run zeqiconv's benchmarks only (the peers still check)\n"
                        "  --no-init      leave out the Init+Term benchmarks\n"
                        "  --size=BYTES   input per workload, at most 4 MiB (default); records\n"
                        "                 only at the default\n"
                        "Then Google Benchmark's options, e.g. --benchmark_repetitions=5,\n"
                        "--benchmark_filter=REGEX, --benchmark_out=FILE --benchmark_out_format=json.\n",
                        ZEQ_BENCH_DEFAULT_DATA_DIR);
            benchmark::Initialize(&argc, argv);  // prints the library's own options too
            return 0;
        } else rest.push_back(argv[i]);
    }
    int rest_argc = static_cast<int>(rest.size());
    // Removes the options it knows and lowers rest_argc, so whatever is left was recognised
    // neither here nor by the library and is reported next.
    benchmark::Initialize(&rest_argc, rest.data());
    if (benchmark::ReportUnrecognizedArguments(rest_argc, rest.data())) return 1;

    if (opt.with_zeq) {
        // Checked before any handle is opened, so a wrong path gives one clear message rather than
        // a failure inside the first workload.
        if (!is_directory(opt.data_dir + "/uconvTab"))
            fatal("no table directory " + opt.data_dir + "/uconvTab (build the tables, or give --data=DIR)");
        // Must precede prepare, which opens the handles. With --peers-only no zeqiconv function is
        // called, so no tables are needed.
        if (QorICONV_Config(opt.data_dir.c_str()) != RC_OK) fatal("QorICONV_Config failed");
    }
    auto workloads = prepare(opt);
    // Reaching this point means every comparison passed, because prepare ends the process on a
    // difference.
    if (verify_only) {
        std::printf("all converters agree on every input\n");
        return 0;
    }
    // The benchmarks now hold pointers into workloads, so the vector's elements must live until
    // RunSpecifiedBenchmarks has returned.
    for (auto& w : workloads) register_workload(w.get(), opt.zeq_only);
    if (opt.with_init)
        for (const InitDef& s : kInits) register_init(&s, opt.with_zeq, opt.zeq_only);

    SummaryReporter reporter;
    // Passing the reporter replaces the default console output with SummaryReporter, which still
    // prints it and also gathers the rates for print_summary.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::fflush(stdout);
    print_summary(reporter);
    benchmark::Shutdown();
    // Closes all converters and handles, which is possible only now that no registered benchmark
    // will run again.
    workloads.clear();
    return 0;
}
