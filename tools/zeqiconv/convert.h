// Converting the input files of a run, as one text, through one stream of
// the streaming interface: read in blocks, each block converted as far as it
// goes (a character cut by the block's end waits for the next block), the
// output written as it comes, and every failure reported with the input and
// the byte offset of the character where it stands.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <memory>
#include <utility>
#include <vector>

#include "zeqiconv_stream.h"

namespace zeq::cli {

// Bytes that a resize leaves as they are (no zero fill): buffers that
// conversions write into.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };
    UninitializedAllocator() = default;
    template <class U>
    UninitializedAllocator(const UninitializedAllocator<U>&) {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... A>
    void construct(U* p, A&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(args)...);
    }
};
using Bytes = std::vector<uint8_t, UninitializedAllocator<uint8_t>>;

class SideWriter;

// How the command's own transforms of UTF-16 and byte-order marks apply to
// one side. The library's UCS-2 (1200, 13488) is little-endian: big-endian
// UTF-16 is byte-swapped on its way in and out.
struct Unicode {
    enum class Order { Little, Big, ByMark } order = Order::Little;  // UTF-16 only
    bool utf16 = false;
    bool utf8 = false;
};

// Reads an input file, turning big-endian UTF-16 into little-endian and
// dropping a leading byte-order mark where asked (with Order::ByMark the
// mark decides the order; big-endian without one).
class Input {
public:
    Input(std::FILE* stream, const Unicode& source, bool drop_mark);
    // Bytes already in memory (a part of an input), taken as they are.
    Input(const uint8_t* bytes, std::size_t count) : memory_(bytes), memory_left_(count) {}
    // Fills `count` bytes unless the input ends or fails first.
    std::size_t read(uint8_t* bytes, std::size_t count);
    bool failed() const { return failed_; }
    // The bytes of an input in memory (null for a file).
    const uint8_t* memory(std::size_t* count) const {
        *count = memory_left_;
        return memory_;
    }
    // Before anything is read: the file, when what read() would give is
    // its bytes as they are from *start on (after a UTF-8 byte-order mark
    // it drops, counted in skipped()), so that they can be read at their
    // offsets instead (read_at, sysio.h); null otherwise.
    std::FILE* positional(uint64_t* start);
    // Bytes of a byte-order mark dropped at the start: file offsets are the
    // offsets of what read() gives plus this.
    std::size_t skipped() const { return skipped_; }

private:
    bool fill();
    std::FILE* stream_ = nullptr;
    const uint8_t* memory_ = nullptr;
    std::size_t memory_left_ = 0;
    bool swap_ = false;
    bool started_ = false;
    Unicode source_;
    bool drop_mark_ = false;
    std::vector<uint8_t> buffer_;
    std::size_t at_ = 0, end_ = 0, skipped_ = 0;
    bool ended_ = false, failed_ = false;
};

// Writes to a stream and remembers the first failure. `limit` is how many
// bytes the file can still take (its size limit), so that a conversion stops
// exactly at the first character that would not fit.
class Output {
public:
    // `swap`: the output is big-endian UTF-16, the library writes it
    // little-endian (whole units, so every write swaps whole pairs).
    Output(std::FILE* stream, std::string name, uint64_t limit, bool swap = false)
        : stream_(stream), name_(std::move(name)), left_(limit), swap_(swap) {}
    // Appends to `sink` (a part's output, written later by its owner).
    explicit Output(Bytes* sink) : sink_(sink), left_(~uint64_t{0}), swap_(false) {}
    bool write(const uint8_t* bytes, std::size_t count);
    // Writes bytes as they are (a byte-order mark).
    bool write_raw(const uint8_t* bytes, std::size_t count);
    int error() const { return error_; }
    const std::string& name() const { return name_; }
    uint64_t left() const { return left_; }

private:
    std::FILE* stream_ = nullptr;
    Bytes* sink_ = nullptr;
    std::string name_;
    uint64_t left_;
    bool swap_;
    std::vector<uint8_t> swapped_;
    int error_ = 0;
};

// A progress line on standard error: percent when the size is known, and
// MB/s. Only when standard error is a terminal, and only once a conversion
// has run for a second.
class Progress {
public:
    explicit Progress(bool enabled) : enabled_(enabled) {}
    void start(const std::string& name, uint64_t total, bool total_known);
    void advance(uint64_t bytes);
    void clear();

private:
    bool enabled_;
    bool shown_ = false;
    std::string name_;
    uint64_t total_ = 0;
    bool total_known_ = false;
    uint64_t done_ = 0;
    std::chrono::steady_clock::time_point started_{}, last_{};
};

class StreamConverter {
public:
    // `copy`: the code sets are equal; the input is copied as it is, an odd
    // byte of UCS-2 too, as QorICONV_Convert copies it.
    StreamConverter(ZeqStream* stream, bool copy, Output* out, Progress* progress,
                    std::size_t block_size);

    // Converts one input file (the files of a run form one text: the shift
    // state carries from one to the next, but each must end on a character
    // boundary). Prints the message and returns false on failure.
    bool convert(std::FILE* file, Input* in, const std::string& display_name);

    // Ends the text (a stateful target gets its closing shift-in). Prints the
    // message and returns false on failure.
    bool finish(const std::string& last_input_name);

    // //TRANSLIT: the stream stops at characters the target lacks; each is
    // written as its first replacement that `side` can write, else as
    // `fallback` says (skipped, substituted through `side`, or a stop).
    // `stateful_target`: the target has shift states, which the command
    // follows in the bytes it writes.
    void transliterate(SideWriter* side, ZeqAction fallback, bool stateful_target) {
        side_ = side;
        fallback_ = fallback;
        stateful_target_ = stateful_target;
    }

private:
    enum class Step { Done, Incomplete, Failed };
    Step convert_block(const uint8_t* bytes, std::size_t count, std::size_t* used,
                       const std::string& name);
    bool write(const uint8_t* bytes, std::size_t count, uint64_t at, const std::string& name);
    std::size_t room() const;
    std::string too_large() const;
    void close_text();
    void report(const std::string& name, uint64_t offset, const std::string& what);

    ZeqStream* stream_;
    bool copy_;
    Output* out_;
    Progress* progress_;
    std::size_t block_size_;
    Bytes input_;   // not zero-filled: a small input touches few of its pages
    Bytes output_;
    uint64_t offset_ = 0;  // in the current input, of input_[0]
    SideWriter* side_ = nullptr;
    ZeqAction fallback_ = ZEQ_ACTION_STOP;
    bool stateful_target_ = false;
    bool double_byte_ = false;  // the output so far ends in the double-byte state
};

// The words that zeqiconv adds to a library's message at a stop: why a
// byte-order mark stops.
std::string stop_hint(const ZeqError& e);

}  // namespace zeq::cli
