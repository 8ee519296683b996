// Mainframe records: fixed-length records (N bytes each, no line ends) and
// variable records (each behind a 4-byte record descriptor word, optionally
// in blocks behind block descriptor words, optionally spanned: in segments
// whose descriptors say first, middle or last), converted to lines and back.
// Each record, and each line, is converted as a whole text: a stateful code
// set starts and ends every record in its single-byte state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "convert.h"
#include "shape.h"
#include "buffered_io.h"
#include "zeqiconv_stream.h"

namespace zeq::cli {

struct RecordOptions {
    enum class Format { None, Fixed, Variable } format = Format::None;
    std::size_t length = 0;          // of a fixed record
    bool to_records = false;         // lines in, records out (else records in, lines out)
    bool strip_blanks = false;       // records to lines: trailing blanks dropped
    bool block_descriptors = false;  // variable records in blocks with descriptor words
    bool spanned = false;            // variable records in segments (--records=vbs)
    ZeqNewline newline = ZEQ_NEWLINE_DEFAULT;  // which EBCDIC byte a line feed is
};

// A character of UCS-2 in `code_set` (as zeq_open takes it), through a
// stream of its own; empty when the code set has none.
std::vector<uint8_t> encode(const std::string& code_set, uint16_t unit, ZeqNewline newline);

// The longest variable record (descriptor included) and block.
constexpr std::size_t kMaxVariableRecord = 32756;
constexpr std::size_t kMaxBlock = 32760;

class RecordConverter {
public:
    // The code sets as zeq_open takes them (a number or a name).
    // `shape`: what the stream's description tells of its code sets (runs of
    // records convert in one call where that changes nothing).
    RecordConverter(ZeqStream* stream, std::string from, std::string to,
                    const RecordOptions& options, Output* out, const ConversionShape& shape);

    // Looks up the newline and blank of the code pages; prints the message
    // and returns false when a code page has none.
    bool prepare();

    // Converts one input file. Prints the message and returns false on
    // failure. What was converted before a failure is written.
    bool convert(Input* in, const std::string& name);

    // For a part of an input: offsets count from `base`, and the first
    // message goes to *message instead of standard error; `input_start`: the
    // part begins the input.
    void defer_reports(uint64_t base, std::string* message, bool input_start);

    // `count` records of the input, one after the other: fixed records of
    // `length` bytes of data each at `data`, or (`variable`) records behind
    // their descriptor words in the `length` bytes at `data`; the offset of
    // the first record (its descriptor) and of its data.
    struct Piece {
        const uint8_t* data;
        std::size_t length;
        uint64_t offset;
        uint64_t data_offset;
        std::size_t count;
        bool variable;
    };
    // Converts records to lines as the records would convert one by one.
    // Prints the message and returns false on failure.
    bool lines_of_run(const std::vector<Piece>& run, const std::string& name);

private:
    enum class Batch { Done, Failed, OneByOne };
    Batch batch(const std::vector<Piece>& run, const std::string& name);
    bool records_to_lines(Input* in, const std::string& name);
    bool lines_to_records(Input* in, const std::string& name);
    // Takes a segment of a variable record (its segment control code, data
    // and offset) into the record it belongs to: empty with *whole set when
    // the record is complete (a spanned one in pending_), else what is wrong.
    std::string take_segment(uint8_t code, const uint8_t* data, std::size_t length,
                             uint64_t offset, bool* whole);
    void prepare_batches();
    // Converts the bytes as one text; `reported`: a failure is reported
    // (else only returned) at `offset` plus its place in `bytes`, or with
    // `pieces` (a spanned record) at the input offset of the piece it falls in.
    bool convert_whole(const uint8_t* bytes, std::size_t count, uint64_t offset,
                       const std::string& name, Bytes* out, bool reported = true,
                       const std::vector<std::pair<std::size_t, uint64_t>>* pieces = nullptr);
    bool emit_line(const Bytes& text, uint64_t offset, const std::string& name);
    bool emit_line(const uint8_t* text, std::size_t length, uint64_t offset,
                   const std::string& name);
    bool emit_record(Bytes* text, uint64_t offset, const std::string& name);
    bool flush_block(uint64_t offset, const std::string& name);
    bool write(const uint8_t* bytes, std::size_t count, uint64_t offset, const std::string& name);
    void report(const std::string& name, uint64_t offset, const std::string& what);
    void report_write_failure(const std::string& name, uint64_t offset, int error);

    ZeqStream* stream_;
    std::string from_, to_;
    RecordOptions options_;
    BufferedWriter writer_;
    ConversionShape shape_;
    // Records to lines: runs of records convert in one call, each followed
    // by the source's line feed (source_newline_), when the source has one
    // byte per character and no state (a record then cannot end inside a
    // character, and the line feed converts to the target's line feed).
    bool batch_ = false;
    std::size_t target_step_ = 0;  // where a line feed can stand in the target (0: unknown)
    std::vector<uint8_t> source_newline_;
    Bytes joined_, joined_out_, text_, read_buffer_;
    std::vector<std::size_t> ends_;
    std::vector<uint8_t> newline_in_, carriage_return_in_, newline_out_, blank_out_;
    std::vector<uint8_t> block_;  // records of the block being built
    Bytes pending_;                 // the segments of a spanned record so far
    bool spanning_ = false;         // pending_ waits for more segments
    uint64_t pending_at_ = 0;       // input offset of its first segment's descriptor
    // Where each segment's data starts in pending_ and in the input.
    std::vector<std::pair<std::size_t, uint64_t>> pieces_;
    const Input* in_ = nullptr;   // the input being converted
    uint64_t base_ = 0;
    std::string* deferred_ = nullptr;
    bool input_start_ = true;
};

}  // namespace zeq::cli
