/*
 * Converts between record-structured data and lines of text, treating each record or line as a
 * complete text of its own. prepare must succeed before the first convert, because it encodes the
 * line end, carriage return and blank that the loops search for, strip or append. convert then
 * runs one of two loops: records_to_lines reads a record and passes it through convert_whole to
 * emit_line, while lines_to_records cuts lines out of a growing buffer and passes them through
 * convert_whole to emit_record. All conversions share one stream, which is reset for each text.
 * Each failing step reports its own message with a byte offset, and the callers just pass false
 * upward.
 */
#include "records.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zeq::cli {

namespace {

// 16,777,216 bytes. It bounds the buffer in lines_to_records when the input goes on without a line
// end.
constexpr std::size_t kMaxLine = std::size_t{16} << 20;

// A character of UCS-2 in the code set of `code_page`, through a stream of
// its own; empty when the code set has none.
std::vector<uint8_t> encode(const std::string& code_set, uint16_t unit, ZeqNewline newline) {
    ZeqOptions options{};
    options.size = sizeof options;
    options.unmappable = ZEQ_ACTION_STOP;
    options.newline = newline;
    ZeqStream* stream = nullptr;
    std::vector<uint8_t> bytes;
    // A code set that cannot be opened gives the same empty result as one without the character,
    // so prepare has a single case to test.
    if (zeq_open("13488", code_set.c_str(), &options, &stream, nullptr) != ZEQ_OK) return bytes;
    // Low byte first, the order of code page 13488 here: U+000A goes in as 0A 00.
    const uint8_t in[2] = {static_cast<uint8_t>(unit), static_cast<uint8_t>(unit >> 8)};
    uint8_t out[16];
    std::size_t consumed = 0, written = 0;
    if (zeq_convert(stream, in, 2, out, sizeof out, ZEQ_END, &consumed, &written) == ZEQ_OK)
        bytes.assign(out, out + written);
    zeq_close(stream);
    return bytes;
}

uint32_t load_be16(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }

// Big-endian length and two zero bytes: 260 becomes 01 04 00 00. Only 16 bits are stored, so the
// length passed in must stay below 65536.
void put_descriptor(uint8_t* p, std::size_t length) {
    p[0] = static_cast<uint8_t>(length >> 8);
    p[1] = static_cast<uint8_t>(length);
    p[2] = p[3] = 0;
}

// Reads up to `count` bytes; false on a read error (errno set).
bool read_some(Input* in, uint8_t* bytes, std::size_t count, std::size_t* got) {
    *got = in->read(bytes, count);
    // A short count is an error only when the reader says it failed; otherwise it is the end of
    // the input, and the caller decides whether that may come here.
    return *got == count || !in->failed();
}

}  // namespace

RecordConverter::RecordConverter(ZeqStream* stream, std::string from, std::string to,
                                 const RecordOptions& options, Output* out)
    : stream_(stream), from_(std::move(from)), to_(std::move(to)), options_(options), out_(out) {}

bool RecordConverter::prepare() {
    if (options_.to_records) {
        // The line end and carriage return are looked for in the input before conversion, so they
        // are encoded in the source code set; the blank pads converted text and is encoded in the
        // target's. A missing carriage return is accepted, and lines then keep whatever stands
        // before the line feed.
        newline_in_ = encode(from_, u'\n', options_.newline);
        carriage_return_in_ = encode(from_, u'\r', options_.newline);
        blank_out_ = encode(to_, u' ', options_.newline);
        if (newline_in_.empty()) {
            std::fprintf(stderr, "zeqiconv: %s has no line feed to end lines\n", from_.c_str());
            return false;
        }
        // Padding adds whole blanks, so they must divide the record length: a two-byte blank
        // cannot fill records of 81 bytes. Variable records are not padded and need no blank.
        if (options_.format == RecordOptions::Format::Fixed &&
            (blank_out_.empty() || options_.length % blank_out_.size() != 0)) {
            std::fprintf(stderr, "zeqiconv: %s has no blank to pad records of %zu bytes\n",
                         to_.c_str(), options_.length);
            return false;
        }
    } else {
        newline_out_ = encode(to_, u'\n', options_.newline);
        blank_out_ = encode(to_, u' ', options_.newline);
        if (newline_out_.empty()) {
            std::fprintf(stderr, "zeqiconv: %s has no line feed to end lines\n", to_.c_str());
            return false;
        }
    }
    return true;
}

void RecordConverter::report(const std::string& name, uint64_t offset, const std::string& what) {
    // Offsets are counted from the first byte that read delivered; adding what the reader skipped
    // before it gives the position in the file.
    if (in_ != nullptr) offset += in_->skipped();
    std::fprintf(stderr, "zeqiconv: %s: byte offset %llu: %s\n", name.c_str(),
                 static_cast<unsigned long long>(offset), what.c_str());
}

bool RecordConverter::write(const uint8_t* bytes, std::size_t count, uint64_t offset,
                            const std::string& name) {
    // Checked before writing, so a piece that exceeds the limit is refused whole and nothing of it
    // reaches the output. It is then reported like an EFBIG from the system.
    if (count > out_->left()) {
        errno = EFBIG;
    } else if (out_->write(bytes, count)) {
        return true;
    } else {
        errno = out_->error();
    }
    if (errno == EFBIG)
        report(name, offset, "output too large (" + out_->name() + ": " + std::strerror(EFBIG) + ")");
    else
        report(name, offset, "cannot write " + out_->name() + ": " + std::strerror(errno));
    return false;
}

bool RecordConverter::convert_whole(const uint8_t* bytes, std::size_t count, uint64_t offset,
                                    const std::string& name, std::vector<uint8_t>* out) {
    // A first guess that suits most texts: 80 bytes get room for 176. If that is too little the
    // loop doubles it.
    out->resize(2 * count + 16);
    std::size_t done = 0, produced = 0;
    // Each text starts from the stream's initial state, so nothing carries over from the record or
    // line before, even one that failed.
    zeq_reset(stream_);
    for (;;) {
        std::size_t consumed = 0, written = 0;
        ZeqStatus status = zeq_convert(stream_, bytes + done, count - done, out->data() + produced,
                                       out->size() - produced, ZEQ_END, &consumed, &written);
        done += consumed;
        produced += written;
        if (status == ZEQ_OK) break;
        // Nothing is lost when the room runs out: done and produced keep the position on both
        // sides, and the next call goes on from there. The output pointer is computed anew on each
        // pass because resize may move the data.
        if (status == ZEQ_OUTPUT_FULL) {
            out->resize(2 * out->size());
            continue;
        }
        ZeqError e{};
        e.size = sizeof e;
        zeq_last_error(stream_, &e);
        std::string what = status == ZEQ_NO_MEMORY ? "out of memory"
                           : e.status != ZEQ_OK   ? e.message
                                                  : "conversion failed (status " +
                                                      std::to_string(status) + ")";
        // done counts the bytes consumed before the stop, so the offset points at the place in the
        // record and not just at its start.
        report(name, offset + done, what);
        return false;
    }
    out->resize(produced);
    return true;
}

bool RecordConverter::emit_line(const std::vector<uint8_t>& text, uint64_t offset,
                                const std::string& name) {
    std::size_t length = text.size();
    // Compares whole encoded blanks from the end, after conversion, so a blank of several bytes is
    // removed as a unit. A record of nothing but blanks becomes an empty line.
    if (options_.strip_blanks && !blank_out_.empty())
        while (length >= blank_out_.size() &&
               std::equal(blank_out_.begin(), blank_out_.end(),
                          text.begin() + static_cast<long>(length - blank_out_.size())))
            length -= blank_out_.size();
    return write(text.data(), length, offset, name) &&
           write(newline_out_.data(), newline_out_.size(), offset, name);
}

bool RecordConverter::records_to_lines(Input* in, const std::string& name) {
    std::vector<uint8_t> record, text;
    uint64_t offset = 0;      // of the record, in the input
    uint64_t block_end = 0;   // of the current block (block descriptors)
    auto read_error = [&](uint64_t at) {
        report(name, at, std::string("read error: ") + std::strerror(errno != 0 ? errno : EIO));
        return false;
    };
    for (;;) {
        std::size_t length = options_.length, got = 0;
        std::size_t data_at = 0;  // bytes of descriptors before the record's data
        if (options_.format == RecordOptions::Format::Variable) {
            uint8_t word[4];
            // Both start at 0, so the first pass reads a block descriptor; later ones are read
            // when the records have exactly filled the block. The input may end only at this
            // point. A block of 88 bytes at offset 0 sets block_end to 88 and moves offset to 4,
            // and a record of 84 then brings it to 88.
            if (options_.block_descriptors && offset == block_end) {
                if (!read_some(in, word, 4, &got)) return read_error(offset);
                if (got == 0) return true;
                if (got < 4) {
                    report(name, offset, "block descriptor cut short by the end of the input");
                    return false;
                }
                uint32_t block = load_be16(word);
                // The smallest block holds its own descriptor and that of one empty record, 4
                // bytes each.
                if (block < 8) {
                    report(name, offset,
                           "block length " + std::to_string(block) + " is smaller than 8");
                    return false;
                }
                block_end = offset + block;
                offset += 4;
            }
            if (!read_some(in, word, 4, &got)) return read_error(offset);
            // Between plain variable records the input may simply end. Inside a block there must
            // be another record, so the same empty read falls through to the error below.
            if (got == 0 && !options_.block_descriptors) return true;
            if (got < 4) {
                report(name, offset, "record descriptor cut short by the end of the input");
                return false;
            }
            uint32_t total = load_be16(word);
            // The length includes the descriptor itself: 84 means 80 bytes of data, and 4 is an
            // empty record that becomes an empty line.
            if (total < 4) {
                report(name, offset, "record length " + std::to_string(total) +
                                         " is smaller than 4");
                return false;
            }
            if (options_.block_descriptors && offset + total > block_end) {
                report(name, offset, "record of " + std::to_string(total) +
                                         " bytes runs past the end of its block");
                return false;
            }
            length = total - 4;
            data_at = 4;
        }
        record.resize(length);
        if (!read_some(in, record.data(), length, &got)) return read_error(offset + data_at + got);
        if (options_.format == RecordOptions::Format::Fixed) {
            if (got == 0) return true;
            if (got < length) {
                report(name, offset, "short last record (" + std::to_string(got) + " of " +
                                         std::to_string(length) + " bytes)");
                return false;
            }
        } else if (got < length) {
            report(name, offset, "record of " + std::to_string(length + 4) +
                                     " bytes runs past the end of the input (" +
                                     std::to_string(got + 4) + " there)");
            return false;
        }
        if (!convert_whole(record.data(), length, offset + data_at, name, &text) ||
            !emit_line(text, offset, name))
            return false;
        // Moves past the descriptor and the data together, 4 + 80 = 84, which puts offset at the
        // next descriptor, where the block test expects it.
        offset += data_at + length;
    }
}

bool RecordConverter::flush_block(uint64_t offset, const std::string& name) {
    // Without this an input that left no records pending would end in a block made of a descriptor
    // alone.
    if (block_.empty()) return true;
    uint8_t word[4];
    put_descriptor(word, block_.size() + 4);
    bool ok = write(word, 4, offset, name) && write(block_.data(), block_.size(), offset, name);
    block_.clear();
    return ok;
}

bool RecordConverter::emit_record(std::vector<uint8_t>* text, uint64_t offset,
                                  const std::string& name) {
    if (options_.format == RecordOptions::Format::Fixed) {
        if (text->size() > options_.length) {
            report(name, offset, "line of " + std::to_string(text->size()) +
                                     " bytes after conversion does not fit a record of " +
                                     std::to_string(options_.length));
            return false;
        }
        // prepare has made sure that the blank is not empty, without which this would not end. A
        // line of 77 bytes in a record of 80 gets three one-byte blanks.
        while (text->size() < options_.length)
            text->insert(text->end(), blank_out_.begin(), blank_out_.end());
        return write(text->data(), text->size(), offset, name);
    }
    std::size_t total = text->size() + 4;
    if (total > kMaxVariableRecord) {
        report(name, offset, "line of " + std::to_string(text->size()) +
                                 " bytes after conversion is longer than a variable record (" +
                                 std::to_string(kMaxVariableRecord - 4) + ")");
        return false;
    }
    uint8_t word[4];
    put_descriptor(word, total);
    if (!options_.block_descriptors)
        return write(word, 4, offset, name) && write(text->data(), text->size(), offset, name);
    // The extra 4 is the block descriptor that flush_block puts in front. With a limit of 32760
    // and records of 84 bytes a block takes 389 of them: 389 * 84 + 4 is 32680, and one more would
    // make 32764.
    if (block_.size() + total + 4 > kMaxBlock && !flush_block(offset, name)) return false;
    block_.insert(block_.end(), word, word + 4);
    block_.insert(block_.end(), text->begin(), text->end());
    return true;
}

bool RecordConverter::lines_to_records(Input* in, const std::string& name) {
    std::vector<uint8_t> buffer, text;
    std::size_t start = 0, scan = 0;  // line start and where the search goes on, in buffer
    uint64_t base = 0;                // input offset of buffer[0]
    const std::size_t step = newline_in_.size();
    bool at_end = false;
    for (;;) {
        // The next newline at a character boundary (whole units after the
        // line's start when it is longer than a byte).
        std::size_t found = std::string::npos;
        // Steps by whole units from the line's start. In UTF-16LE the bytes 4E 0A 00 4E are two
        // characters, yet 0A 00 stands in the middle; a search byte by byte would cut the line
        // there.
        for (std::size_t p = scan; p + step <= buffer.size(); p += step == 1 ? 1 : step)
            if (std::memcmp(buffer.data() + p, newline_in_.data(), step) == 0) {
                found = p;
                break;
            }
        if (found == std::string::npos && !at_end) {
            // Everything up to here has been searched, so the next pass starts behind it instead
            // of at the line's start. An incomplete unit at the end is left for then: with units
            // of 2 and 11 bytes in the line, scan is set to 10.
            scan = buffer.size() - (buffer.size() - start) % step;
            if (buffer.size() - start > kMaxLine) {
                report(name, base + start, "line longer than 16 MiB");
                return false;
            }
            std::size_t old = buffer.size();
            buffer.resize(old + (1u << 16));
            std::size_t got = in->read(buffer.data() + old, 1u << 16);
            buffer.resize(old + got);
            // A short read is either a failure or the end. After the end the loop goes round once
            // more for the lines still in the buffer.
            if (got < (1u << 16)) {
                if (in->failed()) {
                    report(name, base + buffer.size(),
                           std::string("read error: ") + std::strerror(errno != 0 ? errno : EIO));
                    return false;
                }
                at_end = true;
            }
            continue;
        }
        // A last line without a line end is converted like the others. When the input ends right
        // after a newline there is no further line, and no empty record is made for it.
        std::size_t end = found != std::string::npos ? found : buffer.size();
        if (end == start && found == std::string::npos) break;  // nothing after the last newline
        std::size_t line_end = end;
        std::size_t cr = carriage_return_in_.size();
        if (cr != 0 && line_end - start >= cr &&
            std::memcmp(buffer.data() + line_end - cr, carriage_return_in_.data(), cr) == 0)
            line_end -= cr;
        if (!convert_whole(buffer.data() + start, line_end - start, base + start, name, &text) ||
            !emit_record(&text, base + start, name))
            return false;
        if (found == std::string::npos) break;
        start = scan = found + step;
        // Used-up lines are dropped only once they exceed 1 MiB, since moving the rest of the
        // buffer forward for every line would be slow. base grows by the same amount, which keeps
        // the reported offsets right.
        if (start > (1u << 20)) {
            buffer.erase(buffer.begin(), buffer.begin() + static_cast<long>(start));
            base += start;
            scan -= start;
            start = 0;
        }
    }
    // Writes the last, partly filled block, so blocks do not run on from one input into the next.
    return flush_block(base + buffer.size(), name);
}

bool RecordConverter::convert(Input* in, const std::string& name) {
    // Kept for report, which needs this input's count of skipped bytes.
    in_ = in;
    return options_.to_records ? lines_to_records(in, name) : records_to_lines(in, name);
}

}  // namespace zeq::cli
