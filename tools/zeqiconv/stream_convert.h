// Converting a stream of any length through one conversion handle.
//
// The library takes each QorICONV_Convert call as a whole text with a 32-bit
// count: a call into a stateful EBCDIC code set ends its output in the
// single-byte state (with 0x0F when it ended in the double-byte state), a
// call that fails leaves the handle's state as it was, and the shift state of
// a stateful source carries over from one successful call to the next. So the
// input is read in blocks, each block is cut at the last character boundary
// of the source (CharCutter) and the rest waits for the next block; the
// outputs of the pieces are joined so that they equal the output of one call
// over the whole text (Joiner); a piece whose conversion fails is converted
// again in halves, cut at character boundaries, down to the first character
// that fails, which gives the byte offset of the error and writes everything
// before it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "char_cutter.h"
#include "zeqiconv.h"

namespace zeq::cli {

// Writes to a stream and remembers the first failure.
class Output {
public:
    Output(std::FILE* stream, std::string name) : stream_(stream), name_(std::move(name)) {}
    bool write(const uint8_t* bytes, std::size_t count);
    int error() const { return error_; }
    const std::string& name() const { return name_; }
    std::FILE* stream() const { return stream_; }

private:
    std::FILE* stream_;
    std::string name_;
    int error_ = 0;
};

// Joins the outputs of successive calls into a stateful EBCDIC code set: a
// call that ends in the double-byte state closes with 0x0F and the next one
// opens with 0x0E when it begins with a double-byte character; one call over
// the whole text would have written neither, so both are dropped. A
// conversion from UCS-2 never writes 0x0F 0x0E itself (a shift-out right
// after a shift-in would be an empty single-byte run, and stateful tables map
// no character to the shift bytes), so the pair is only ever a piece
// boundary. For other targets the outputs are written as they are.
class Joiner {
public:
    Joiner(Output* out, bool stateful_target) : out_(out), stateful_(stateful_target) {}
    bool emit(const uint8_t* bytes, std::size_t count);
    // Writes a held-back shift-in; the output then ends in the single-byte state.
    bool finish();

private:
    Output* out_;
    bool stateful_;
    bool held_shift_in_ = false;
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

// What the command knows about the conversion, for the pieces and the
// messages.
struct ConversionInfo {
    ConversionHandle* handle = nullptr;
    uint32_t from_code_page = 0;
    uint32_t to_code_page = 0;
    std::string from_name;     // code set names as the library uses them
    std::string to_name;       // without modifiers
    CharCutter cutter;         // the source's character boundaries
    bool stateful_source = false;
    bool stateful_target = false;
    bool ucs2_source = false;
    bool ucs2_source_big_endian = false;  // an "endian=big" target modifier
};

class StreamConverter {
public:
    StreamConverter(const ConversionInfo& info, Output* out, Progress* progress,
                    std::size_t block_size);

    // Converts one input file (the files of one run form one text: the shift
    // state of a stateful source carries from one to the next, but each must
    // end on a character boundary). Prints the message and returns false on
    // failure.
    bool convert(std::FILE* in, const std::string& display_name);

    // Ends the output; prints the message and returns false when the output
    // failed (the offset is the end of the last input).
    bool finish(const std::string& last_input_name, uint64_t last_offset);

    // Bytes of the last input converted so far.
    uint64_t converted() const { return converted_; }

private:
    enum class Failure { None, Illegal, Incomplete, TooLarge, NoMemory, Other, Read, Write };

    bool convert_range(const uint8_t* bytes, std::size_t count, uint32_t state, uint64_t offset);
    void report(const std::string& input_name);
    std::string describe_illegal() const;

    ConversionInfo info_;
    Output* out_;
    Progress* progress_;
    Joiner joiner_;
    std::size_t block_size_;
    std::vector<uint8_t> input_;
    std::vector<uint8_t> output_;
    uint64_t converted_ = 0;
    uint32_t state_ = 0;  // shift state of the source at the start of the next piece

    // The failure found, with where it is.
    Failure failure_ = Failure::None;
    ResultCode failure_rc_ = RC_OK;
    uint64_t failure_offset_ = 0;
    uint32_t failure_state_ = 0;
    std::vector<uint8_t> failure_bytes_;
    int failure_errno_ = 0;
};

}  // namespace zeq::cli
