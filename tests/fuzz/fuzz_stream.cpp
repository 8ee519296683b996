// libFuzzer target: the streaming interface (zeqiconv_stream.h) over every
// route (a table of each kind to and from UCS-2 and UTF-8, pivots between
// two tables, UTF-8, identity and the built-in tables) under every action
// for unmappable characters and invalid input, with substitution bytes and
// newline conventions. One text is converted in one call with ZEQ_END and
// again in random pieces into random rooms (a room may hold nothing), the
// unconsumed rest of each piece fed again with the next: both must give the
// same output, the same status and the same error (text offset, bytes, code
// point), and no call may write past its room.
//
// Input: from, to, actions and flags, substitution choice, the seed of the
// pieces and rooms (4 bytes), then the text. The text is used as it is, or
// (a flag) read as a string of tokens that build a text of the source code
// set from UCS-2 characters with raw bytes between them, so that most inputs
// are mostly well-formed. Seeds: make_seeds.py.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zeqiconv_stream.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Code sets of every route: UCS-2 and UTF-8; single-byte tables (EBCDIC
// and ASCII-based); double-byte, multi-byte and stateful tables (and code
// sets of pairs only); a number that names a stateful table (5026); 282
// and 1275, which have no table (the built-in tables).
const char* const kCodeSets[] = {
    "UCS-2",   "UTF-8",   "IBM-037",        "IBM-1047",       "IBM-850",  "IBM-819",
    "IBM-943", "IBM-943-P15A", "IBM-950",   "IBM-1386",       "IBM-954",  "IBM-33722-P12A",
    "IBM-970", "IBM-964", "IBM-930",        "IBM-939",        "IBM-1390", "IBM-1399",
    "IBM-1364", "5026",   "282",            "1275",     "UTF-16",   "UTF-16BE",
    "UTF-32LE", "ISO-2022-JP", "ISO-2022-KR", "GB18030", "EUC-TW", "IBM-5478",
    "IBM-16684", "ISO-2022-JP-2",
};
constexpr std::size_t kCodeSetCount = sizeof kCodeSets / sizeof kCodeSets[0];

struct Substitution {
    const uint8_t* bytes;
    uint32_t length;
};
const uint8_t kSub3F[] = {0x3F};
const uint8_t kSub6F[] = {0x6F};
const uint8_t kSubFDFF[] = {0xFD, 0xFF};
const uint8_t kSub1A00[] = {0x1A, 0x00};
const uint8_t kSub8148[] = {0x81, 0x48};
const uint8_t kSubShifted[] = {0x0E, 0x42, 0x6F, 0x0F};
const uint8_t kSub00[] = {0x00};
const uint8_t kSubLong[31] = {0x78, 0x78, 0x78, 0x78, 0x78, 0x78, 0x78, 0x78, 0x78, 0x78, 0x78,
                              0x78, 0x78, 0x78, 0x78, 0x78, 0x78, 0x78, 0x78, 0x78, 0x78, 0x78,
                              0x78, 0x78, 0x78, 0x78, 0x78, 0x78, 0x78, 0x78, 0x78};
const Substitution kSubstitutions[] = {
    {nullptr, 0},  {kSub3F, 1},  {kSub6F, 1},      {kSubFDFF, 2}, {kSub1A00, 2},
    {kSub8148, 2}, {kSub00, 1},  {kSubShifted, 4}, {kSubLong, 31},
};
constexpr std::size_t kSubstitutionCount = sizeof kSubstitutions / sizeof kSubstitutions[0];

constexpr std::size_t kMaxText = 1024;
constexpr std::size_t kGuard = 32;
constexpr uint8_t kFill = 0xA5;
// A room this large always takes the next character (31 substitution bytes,
// a shift-in and a shift-out, a pending pivot character).
constexpr std::size_t kRoomForAnyCharacter = 96;

[[noreturn]] void broken(const char* what, const char* from, const char* to, long detail) {
    std::fprintf(stderr, "contract broken: %s (%s to %s, %ld)\n", what, from, to, detail);
    std::abort();
}

struct Random {
    uint32_t state;
    uint32_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    uint32_t below(uint32_t n) { return next() % n; }
};

struct Outcome {
    ZeqStatus status = ZEQ_OK;
    Bytes out;
    uint64_t stop = 0;  // text offset where it stopped (all consumed before it)
    ZeqError error{};
};

struct Pair {
    const char* from;
    const char* to;
    bool ucs2_target;
};

bool stopping(ZeqStatus s) {
    return s == ZEQ_ILLEGAL_INPUT || s == ZEQ_UNMAPPABLE || s == ZEQ_INCOMPLETE_INPUT;
}

// One zeq_convert into `room` bytes with guard bytes behind them (output is
// NULL when the room is 0); appends what it wrote to *out.
ZeqStatus convert_into(const Pair& p, ZeqStream* s, const uint8_t* in, std::size_t n, std::size_t room,
                       uint32_t flags, std::size_t* consumed, Bytes* out) {
    Bytes buffer(room + kGuard, kFill);
    std::size_t written = 0;
    *consumed = 0;
    static const uint8_t kNothing = 0;
    const ZeqStatus status = zeq_convert(s, n == 0 ? &kNothing : in, n, room == 0 ? nullptr : buffer.data(),
                                         room, flags, consumed, &written);
    for (std::size_t i = room; i < buffer.size(); ++i)
        if (buffer[i] != kFill) broken("zeq_convert wrote past the room", p.from, p.to, static_cast<long>(i));
    if (*consumed > n) broken("consumed more than the piece", p.from, p.to, static_cast<long>(*consumed));
    if (written > room) broken("written more than the room", p.from, p.to, static_cast<long>(written));
    if (status < ZEQ_OK || status > ZEQ_INCOMPLETE_INPUT)
        broken("zeq_convert status outside those of a conversion", p.from, p.to, status);
    if (status == ZEQ_OK && *consumed != n) broken("ZEQ_OK before the end of the piece", p.from, p.to,
                                                   static_cast<long>(n - *consumed));
    out->insert(out->end(), buffer.begin(), buffer.begin() + written);
    if (p.ucs2_target && out->size() % 2 != 0) broken("half a UCS-2 unit written", p.from, p.to, 0);
    return status;
}

// The error of a stop, checked against the call that made it.
ZeqError last_error(const Pair& p, ZeqStream* s, ZeqStatus status, std::size_t consumed) {
    ZeqError e{};
    e.size = sizeof e;
    if (zeq_last_error(s, &e) != ZEQ_OK) broken("zeq_last_error failed", p.from, p.to, 0);
    if (e.status != status) broken("zeq_last_error gives another status", p.from, p.to, e.status);
    if (e.offset != consumed) broken("error offset is not the consumed count", p.from, p.to,
                                     static_cast<long>(e.offset));
    return e;
}

Outcome one_call(const Pair& p, ZeqStream* s, const Bytes& text) {
    Outcome o;
    std::size_t consumed = 0;
    const std::size_t room = 40 * text.size() + 64;
    o.status = convert_into(p, s, text.data(), text.size(), room, ZEQ_END, &consumed, &o.out);
    if (o.status == ZEQ_OUTPUT_FULL) broken("ZEQ_OUTPUT_FULL with room for everything", p.from, p.to, 0);
    o.stop = consumed;
    if (stopping(o.status)) o.error = last_error(p, s, o.status, consumed);
    return o;
}

// The text in one call under STOP for both, going on after each stop the
// chosen action would skip by dropping the error's bytes (as a caller with
// its own error handling does): what SKIP gives in one call.
bool skips_or_stops(const ZeqOptions& o) {
    return (o.unmappable == ZEQ_ACTION_STOP || o.unmappable == ZEQ_ACTION_SKIP) && o.invalid != ZEQ_ACTION_SUBSTITUTE;
}

Outcome resumed_after_stops(const Pair& p, const ZeqOptions& chosen, const Bytes& text) {
    ZeqOptions stop = chosen;
    stop.unmappable = ZEQ_ACTION_STOP;
    stop.invalid = ZEQ_ACTION_STOP;
    ZeqStream* s = nullptr;
    if (zeq_open(p.from, p.to, &stop, &s, nullptr) != ZEQ_OK) broken("open under STOP failed", p.from, p.to, 0);
    Outcome o;
    std::size_t at = 0;
    for (;;) {
        std::size_t consumed = 0;
        const std::size_t room = 40 * (text.size() - at) + 64;
        o.status = convert_into(p, s, text.data() + at, text.size() - at, room, ZEQ_END, &consumed, &o.out);
        at += consumed;
        if (!stopping(o.status)) break;
        const ZeqError e = last_error(p, s, o.status, consumed);
        const ZeqAction action = o.status == ZEQ_UNMAPPABLE ? chosen.unmappable : chosen.invalid;
        if (action != ZEQ_ACTION_SKIP) {
            o.error = e;
            break;
        }
        if (e.length == 0) broken("a stop with an error of no bytes", p.from, p.to, o.status);
        at += o.status == ZEQ_INCOMPLETE_INPUT ? text.size() - at : e.length;
    }
    o.stop = at;
    zeq_close(s);
    return o;
}

std::size_t pick_room(Random& r) {
    switch (r.below(8)) {
        case 0: return 0;
        case 1: return 1;
        case 2: return 2 + r.below(3);
        case 3: case 4: return 1 + r.below(16);
        case 5: return 1 + r.below(kRoomForAnyCharacter);
        default: return 4096 + r.below(4096);
    }
}

std::size_t pick_piece(Random& r, std::size_t left) {
    if (left == 0) return 0;
    const uint32_t bound = static_cast<uint32_t>(std::min<std::size_t>(left, 64));
    return r.below(3) == 0 ? 1 + r.below(bound) : 1 + r.below(std::min<uint32_t>(bound, 5));
}

// The text in random pieces with random rooms. With `finish` the last piece
// goes without ZEQ_END and zeq_finish ends the text.
Outcome in_pieces(const Pair& p, ZeqStream* s, const Bytes& text, Random& r, bool finish) {
    Outcome o;
    std::size_t fed = 0;    // text bytes handed over, consumed or carried
    std::size_t done = 0;   // text bytes consumed
    while (true) {
        const std::size_t add = pick_piece(r, text.size() - fed);
        fed += add;
        const bool last = fed == text.size();
        uint32_t flags = last && !finish ? ZEQ_END : 0;
        std::size_t room = pick_room(r);
        for (;;) {
            const uint8_t* in = text.data() + done;
            const std::size_t n = fed - done;
            std::size_t consumed = 0;
            const std::size_t before = o.out.size();
            const ZeqStatus status = convert_into(p, s, in, n, room, flags, &consumed, &o.out);
            const std::size_t written = o.out.size() - before;
            const bool too_small = room == 0 || (p.ucs2_target && room == 1);
            if (too_small && n != 0 && (status != ZEQ_OUTPUT_FULL || consumed != 0 || written != 0))
                broken("a room that holds no byte is not ZEQ_OUTPUT_FULL at once", p.from, p.to, status);
            done += consumed;
            if (status == ZEQ_OUTPUT_FULL) {
                if (consumed == 0 && written == 0) {
                    if (room >= kRoomForAnyCharacter)
                        broken("ZEQ_OUTPUT_FULL without progress in a large room", p.from, p.to,
                               static_cast<long>(room));
                    room = room * 2 + 1;
                } else {
                    room = pick_room(r);
                }
                continue;
            }
            if (status == ZEQ_INCOMPLETE_INPUT && flags == 0) {
                if (n - consumed > 8)
                    broken("a long rest left as an incomplete character", p.from, p.to,
                           static_cast<long>(n - consumed));
                if (!last) break;  // carried over to the next piece
                // The text ends inside a character: say so.
                flags = ZEQ_END;
                continue;
            }
            if (status != ZEQ_OK) {
                o.status = status;
                o.stop = done;
                o.error = last_error(p, s, status, consumed);
                return o;
            }
            break;
        }
        if (last && done == text.size()) break;
    }
    if (finish) {
        std::size_t room = pick_room(r);
        for (;;) {
            Bytes buffer(room + kGuard, kFill);
            std::size_t written = 0;
            const ZeqStatus status = zeq_finish(s, room == 0 ? nullptr : buffer.data(), room, &written);
            for (std::size_t i = room; i < buffer.size(); ++i)
                if (buffer[i] != kFill) broken("zeq_finish wrote past the room", p.from, p.to, 0);
            o.out.insert(o.out.end(), buffer.begin(), buffer.begin() + std::min(written, room));
            if (status == ZEQ_OK) break;
            if (status != ZEQ_OUTPUT_FULL || written != 0 || room >= kRoomForAnyCharacter)
                broken("zeq_finish", p.from, p.to, status);
            room = room * 2 + 1;
        }
    }
    o.stop = done;
    return o;
}

// A text of code set `from` built from tokens of two bytes: a UCS-2
// character of a class the first byte picks, or a raw byte.
Bytes build_text(const char* from, const uint8_t* data, std::size_t size) {
    static const uint16_t kControls[] = {0x0A, 0x0D, 0x85, 0x15, 0x25, 0x0E, 0x0F, 0x1A, 0x00, 0x7F, 0x9F, 0xA0};
    Bytes text;
    std::u16string run;
    ZeqOptions o{};
    o.size = sizeof o;
    o.unmappable = ZEQ_ACTION_SKIP;
    o.invalid = ZEQ_ACTION_SKIP;
    ZeqStream* s = nullptr;
    if (zeq_open("UCS-2", from, &o, &s, nullptr) != ZEQ_OK) return Bytes(data, data + size);
    auto flush = [&] {
        if (run.empty()) return;
        Bytes in;
        for (char16_t c : run) {
            in.push_back(static_cast<uint8_t>(c));
            in.push_back(static_cast<uint8_t>(c >> 8));
        }
        Bytes out(8 * in.size() + 16);
        std::size_t consumed = 0;
        std::size_t written = 0;
        zeq_convert(s, in.data(), in.size(), out.data(), out.size(), ZEQ_END, &consumed, &written);
        text.insert(text.end(), out.begin(), out.begin() + std::min(written, out.size()));
        zeq_reset(s);
        run.clear();
    };
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        const uint8_t kind = data[i] & 0x0F;
        const uint8_t v = data[i + 1];
        switch (kind) {
            case 0: case 1: case 2: run += static_cast<char16_t>(0x20 + v % 0x5F); break;
            case 3: run += static_cast<char16_t>(0xA0 + v % 0x60); break;
            case 4: case 5: run += static_cast<char16_t>(0x4E00 + v * 37 + (data[i] >> 4)); break;
            case 6: run += static_cast<char16_t>(0x3040 + v % 0xC0); break;
            case 7: run += static_cast<char16_t>(0xFF61 + v % 0x3F); break;
            case 8: run += static_cast<char16_t>(kControls[v % (sizeof kControls / 2)]); break;
            case 9: run += static_cast<char16_t>(0xD800 + (v & 1) * 0x400 + (data[i] >> 4)); break;
            case 10: run += static_cast<char16_t>(data[i] << 8 | v); break;
            case 11: case 12: run += static_cast<char16_t>(0x100 + v * 3 + (data[i] >> 4)); break;
            default:  // raw bytes between characters
                flush();
                text.push_back(v);
                if (kind == 15) text.push_back(static_cast<uint8_t>(data[i] >> 4 | 0x80));
                break;
        }
    }
    flush();
    zeq_close(s);
    return text;
}

bool same_error(const ZeqError& a, const ZeqError& b) {
    return a.length == b.length && a.code_point == b.code_point &&
           std::memcmp(a.bytes, b.bytes, std::min<std::size_t>(a.length, sizeof a.bytes)) == 0 &&
           std::strcmp(a.message, b.message) == 0;
}

void print_hex(const char* label, const Bytes& b) {
    std::fprintf(stderr, "%s:", label);
    for (std::size_t i = 0; i < b.size() && i < 256; ++i) std::fprintf(stderr, " %02X", b[i]);
    std::fprintf(stderr, "%s\n", b.size() > 256 ? " ..." : "");
}

void report(const char* what, const Pair& p, const ZeqOptions& o, const Bytes& text, const Outcome& whole,
            const Outcome& pieces) {
    std::fprintf(stderr, "%s to %s, unmappable %d, invalid %d, newline %d, substitution %u bytes\n", p.from,
                 p.to, o.unmappable, o.invalid, o.newline, o.substitution != nullptr ? o.substitution_length : 0);
    print_hex("text", text);
    std::fprintf(stderr, "one call: status %d at %llu (%s)\n", whole.status,
                 static_cast<unsigned long long>(whole.stop), whole.error.message);
    print_hex("  output", whole.out);
    std::fprintf(stderr, "other:    status %d at %llu (%s)\n", pieces.status,
                 static_cast<unsigned long long>(pieces.stop), pieces.error.message);
    print_hex("  output", pieces.out);
    broken(what, p.from, p.to, 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
#ifdef ZEQ_SHARE_DIR
    setenv("LOCPATH", ZEQ_SHARE_DIR, 1);
#endif
    unsetenv("ZEQICONV_PATH");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    Pair p{kCodeSets[data[0] % kCodeSetCount], kCodeSets[data[1] % kCodeSetCount], false};
    if (data[1] >= 0xF0) p.to = p.from;  // identity more often than by chance
    const uint8_t bits = data[2];
    const Substitution& sub = kSubstitutions[data[3] % kSubstitutionCount];
    const bool tables_required = (bits >> 5 & 1) && data[3] >= 0x80;
    Random r{static_cast<uint32_t>(data[4] | data[5] << 8 | data[6] << 16 | data[7] << 24) | 1u};
    data += 8;
    size -= 8;
    if (size > kMaxText) size = kMaxText;

    ZeqOptions o{};
    o.size = sizeof o;
    o.unmappable = bits & 3;
    o.invalid = bits >> 2 & 3;
    o.newline = bits >> 4 & 1;
    // The built-in tables where a pair has none, but now and then tables only.
    o.flags = tables_required ? ZEQ_TABLES_REQUIRED : ZEQ_ALLOW_BUILTIN;
    o.substitution = sub.bytes;
    o.substitution_length = sub.length;
    const bool finish = bits >> 6 & 1;
    const Bytes text = bits >> 7 ? build_text(p.from, data, size) : Bytes(data, data + size);

    ZeqStream* a = nullptr;
    ZeqDescription d{};
    d.size = sizeof d;
    const ZeqStatus opened = zeq_open(p.from, p.to, &o, &a, &d);
    if (opened != ZEQ_OK) {
        if (a != nullptr) broken("a failed open gave a stream", p.from, p.to, opened);
        if (opened == ZEQ_FAILED || opened == ZEQ_NO_MEMORY) broken("open failed", p.from, p.to, opened);
        return 0;
    }
    p.ucs2_target = std::strcmp(p.to, "UCS-2") == 0;
    const Outcome whole = one_call(p, a, text);
    // Half the time the same stream, reset, converts the pieces.
    ZeqStream* b = a;
    if (r.below(2) == 0) {
        if (zeq_reset(a) != ZEQ_OK) broken("zeq_reset failed", p.from, p.to, 0);
    } else if (zeq_open(p.from, p.to, &o, &b, nullptr) != ZEQ_OK) {
        broken("the second open failed", p.from, p.to, 0);
    }
    const Outcome pieces = in_pieces(p, b, text, r, finish);
    if (b != a) zeq_close(b);
    zeq_close(a);

    if (whole.status != pieces.status) report("one call and pieces differ in status", p, o, text, whole, pieces);
    if (whole.stop != pieces.stop) report("one call and pieces stop at different offsets", p, o, text, whole, pieces);
    if (whole.out != pieces.out) report("one call and pieces differ in output", p, o, text, whole, pieces);
    if (stopping(whole.status) && !same_error(whole.error, pieces.error))
        report("one call and pieces report different errors", p, o, text, whole, pieces);
    if (skips_or_stops(o)) {
        const Outcome resumed = resumed_after_stops(p, o, text);
        if (whole.status != resumed.status || whole.stop != resumed.stop || whole.out != resumed.out ||
            (stopping(whole.status) && !same_error(whole.error, resumed.error)))
            report("skipping in one call differs from stopping and going on past the error", p, o, text, whole,
                   resumed);
    }
    return 0;
}
