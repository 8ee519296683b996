#include "records.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zeq::cli {

namespace {

// 16,777,216 bytes. It bounds the buffer in lines_to_records when the input goes on without a line
// end.
constexpr std::size_t kMaxLine = std::size_t{16} << 20;

}  // namespace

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

namespace {

uint32_t load_be16(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }

// True when a first record read without block descriptors looks like a
// block: its descriptor word ends in two zero bytes (as a block's and a
// record's do), and its data begins with another such word whose length fits
// inside it. Text rarely begins with two zero bytes after a length.
bool looks_like_block(const uint8_t word[4], const uint8_t* data, std::size_t size) {
    if (word[2] != 0 || word[3] != 0 || size < 4 || data[2] != 0 || data[3] != 0) return false;
    const uint32_t inner = load_be16(data);
    return inner >= 4 && inner <= size;
}

// Big-endian length and two zero bytes: 260 becomes 01 04 00 00. Only 16 bits are stored, so the
// length passed in must stay below 65536.
void put_descriptor(uint8_t* p, std::size_t length) {
    p[0] = static_cast<uint8_t>(length >> 8);
    p[1] = static_cast<uint8_t>(length);
    p[2] = p[3] = 0;
}

}  // namespace

RecordConverter::RecordConverter(ZeqStream* stream, std::string from, std::string to,
                                 const RecordOptions& options, Output* out,
                                 const ConversionShape& shape)
    : stream_(stream), from_(std::move(from)), to_(std::move(to)), options_(options),
      writer_(out), shape_(shape) {}

bool RecordConverter::prepare() {
    if (options_.to_records) {
        newline_in_ = encode(from_, u'\n', options_.newline);
        carriage_return_in_ = encode(from_, u'\r', options_.newline);
        blank_out_ = encode(to_, u' ', options_.newline);
        if (newline_in_.empty()) {
            std::fprintf(stderr, "zeqiconv: %s has no line feed to end lines\n", from_.c_str());
            return false;
        }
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
        prepare_batches();
    }
    return true;
}

// Runs of records go in one call only where that cannot change a byte: a
// source of one byte per character without state (no record ends inside a
// character, none carries a state to the next), a target without state, and
// a source line feed that this stream converts to the target's line feed.
// Stripping blanks needs the lines' ends in the output: only where a line
// feed cannot stand inside another character of the target.
void RecordConverter::prepare_batches() {
    batch_ = false;
    if (shape_.source != Layout::SingleByte || !shape_.stateless()) return;
    source_newline_ = encode(from_, u'\n', options_.newline);
    if (source_newline_.size() != 1) return;
    Bytes converted;
    if (!convert_whole(source_newline_.data(), 1, 0, "", &converted, false) ||
        !std::equal(converted.begin(), converted.end(), newline_out_.begin(), newline_out_.end()))
        return;
    switch (shape_.target) {
    case Layout::SingleByte:
    case Layout::Utf8:
        target_step_ = newline_out_.size() == 1 ? 1 : 0;
        break;
    case Layout::Ucs2:
        target_step_ = newline_out_.size() == 2 ? 2 : 0;
        break;
    default:
        target_step_ = 0;
    }
    batch_ = !options_.strip_blanks || target_step_ != 0;
}

void RecordConverter::report(const std::string& name, uint64_t offset, const std::string& what) {
    if (in_ != nullptr) offset += in_->skipped();
    offset += base_;
    std::string line = "zeqiconv: " + name + ": byte offset " + std::to_string(offset) + ": " +
                       what + "\n";
    if (deferred_ == nullptr)
        std::fputs(line.c_str(), stderr);
    else if (deferred_->empty())
        *deferred_ = line;
}

void RecordConverter::defer_reports(uint64_t base, std::string* message, bool input_start) {
    base_ = base;
    deferred_ = message;
    input_start_ = input_start;
}

void RecordConverter::report_write_failure(const std::string& name, uint64_t offset, int error) {
    const std::string& file = writer_.output()->name();
    if (error == EFBIG)
        report(name, offset, "output too large (" + file + ": " + std::strerror(EFBIG) + ")");
    else
        report(name, offset, "cannot write " + file + ": " + std::strerror(error));
}

bool RecordConverter::write(const uint8_t* bytes, std::size_t count, uint64_t offset,
                            const std::string& name) {
    if (count > writer_.left()) {
        report_write_failure(name, offset, EFBIG);
        return false;
    }
    if (writer_.write(bytes, count, offset)) return true;
    // A piece written earlier failed: the bytes of that record on are lost.
    report_write_failure(name, writer_.pending_offset(), writer_.error());
    return false;
}

bool RecordConverter::convert_whole(const uint8_t* bytes, std::size_t count, uint64_t offset,
                                    const std::string& name, Bytes* out, bool reported,
                                    const std::vector<std::pair<std::size_t, uint64_t>>* pieces) {
    out->resize(2 * count + 16);
    std::size_t done = 0, produced = 0;
    zeq_reset(stream_);
    for (;;) {
        std::size_t consumed = 0, written = 0;
        ZeqStatus status = zeq_convert(stream_, bytes + done, count - done, out->data() + produced,
                                       out->size() - produced, ZEQ_END, &consumed, &written);
        done += consumed;
        produced += written;
        if (status == ZEQ_OK) break;
        if (status == ZEQ_OUTPUT_FULL) {
            out->resize(2 * out->size());
            continue;
        }
        if (!reported) return false;
        ZeqError e{};
        e.size = sizeof e;
        zeq_last_error(stream_, &e);
        std::string what = status == ZEQ_NO_MEMORY ? "out of memory"
                           : e.status != ZEQ_OK   ? e.message
                                                  : "conversion failed (status " +
                                                      std::to_string(status) + ")";
        uint64_t at = offset + done;
        if (pieces != nullptr)
            for (const auto& [start, input_offset] : *pieces)
                if (start <= done) at = input_offset + (done - start);
        report(name, at, what);
        return false;
    }
    out->resize(produced);
    return true;
}

bool RecordConverter::emit_line(const Bytes& text, uint64_t offset,
                                const std::string& name) {
    return emit_line(text.data(), text.size(), offset, name);
}

bool RecordConverter::emit_line(const uint8_t* text, std::size_t length, uint64_t offset,
                                const std::string& name) {
    if (options_.strip_blanks && !blank_out_.empty())
        while (length >= blank_out_.size() &&
               std::memcmp(blank_out_.data(), text + length - blank_out_.size(),
                           blank_out_.size()) == 0)
            length -= blank_out_.size();
    return write(text, length, offset, name) &&
           write(newline_out_.data(), newline_out_.size(), offset, name);
}

namespace {

// Copies a record: in 16-byte pieces (the last one overlapping) for all but
// the shortest, without a library call per record.
inline void copy_record(uint8_t* to, const uint8_t* from, std::size_t n) {
    if (n < 16) {
        std::memcpy(to, from, n);
        return;
    }
    for (std::size_t i = 0; i + 16 <= n; i += 16) std::memcpy(to + i, from + i, 16);
    std::memcpy(to + n - 16, from + n - 16, 16);
}

// Calls f(data, length, offset of the record, offset of its data) for each
// record of a piece, in order, while f returns true.
template <class F>
bool each_record(const RecordConverter::Piece& p, F f) {
    if (!p.variable) {
        for (std::size_t r = 0; r < p.count; ++r) {
            const std::size_t skip = r * p.length;
            if (!f(p.data + skip, p.length, p.offset + skip, p.data_offset + skip)) return false;
        }
        return true;
    }
    std::size_t at = 0;
    for (std::size_t r = 0; r < p.count; ++r) {
        const std::size_t total = load_be16(p.data + at);
        if (!f(p.data + at + 4, total - 4, p.offset + at, p.offset + at + 4)) return false;
        at += total;
    }
    return true;
}

}  // namespace

RecordConverter::Batch RecordConverter::batch(const std::vector<Piece>& run,
                                              const std::string& name) {
    std::size_t total = 0, records = 0;
    for (const Piece& p : run) {
        // At most: a variable piece's descriptors make room for its line feeds.
        total += p.variable ? p.length : p.count * (p.length + 1);
        records += p.count;
    }
    joined_.resize(total);
    uint8_t* at = joined_.data();
    const uint8_t newline = source_newline_[0];
    for (const Piece& p : run)
        each_record(p, [&](const uint8_t* data, std::size_t length, uint64_t, uint64_t) {
            copy_record(at, data, length);
            at += length;
            *at++ = newline;
            return true;
        });
    total = static_cast<std::size_t>(at - joined_.data());
    // A failure anywhere: the records go one by one, for the exact output
    // before it and its offset.
    if (!convert_whole(joined_.data(), total, 0, name, &joined_out_, false))
        return Batch::OneByOne;
    const std::size_t produced = joined_out_.size();
    // The size limit of the output falls inside the run: one by one, to stop
    // at the record that does not fit.
    if (produced > writer_.left()) return Batch::OneByOne;
    if (!options_.strip_blanks)
        return write(joined_out_.data(), produced, run.front().offset, name) ? Batch::Done
                                                                              : Batch::Failed;
    // The lines' ends: exactly one line feed per record, at the end of each
    // record's text (another one stands inside a record's text: one by one).
    const uint8_t* out = joined_out_.data();
    const std::size_t step = target_step_;
    std::size_t line = 0, count = 0;
    ends_.clear();
    for (std::size_t p = 0; p + step <= produced;) {
        const void* hit = std::memchr(out + p, newline_out_[0], produced - p);
        if (hit == nullptr) break;
        std::size_t at = static_cast<std::size_t>(static_cast<const uint8_t*>(hit) - out);
        p = at + 1;
        if (step == 2 && (at % 2 != 0 || at + 1 >= produced || out[at + 1] != newline_out_[1]))
            continue;
        ends_.push_back(at);
        if (++count > records) return Batch::OneByOne;
    }
    if (count != records || ends_.back() + step != produced) return Batch::OneByOne;
    std::size_t i = 0;
    for (const Piece& p : run) {
        bool ok = each_record(p, [&](const uint8_t*, std::size_t, uint64_t offset, uint64_t) {
            if (!emit_line(out + line, ends_[i] - line, offset, name)) return false;
            line = ends_[i++] + step;
            return true;
        });
        if (!ok) return Batch::Failed;
    }
    return Batch::Done;
}

bool RecordConverter::lines_of_run(const std::vector<Piece>& run, const std::string& name) {
    if (run.empty()) return true;
    if (batch_ && (run.size() > 1 || run.front().count > 1)) {
        Batch b = batch(run, name);
        if (b != Batch::OneByOne) return b == Batch::Done;
    }
    for (const Piece& p : run) {
        bool ok = each_record(p, [&](const uint8_t* data, std::size_t length, uint64_t offset,
                                     uint64_t data_offset) {
            return convert_whole(data, length, data_offset, name, &text_) &&
                   emit_line(text_, offset, name);
        });
        if (!ok) return false;
    }
    return true;
}

// The segment control code of a record descriptor (its third byte): a whole
// record, or the first, last or a middle segment of a spanned one.
enum Segment : uint8_t { kWhole = 0, kFirst = 1, kLast = 2, kMiddle = 3 };

std::string RecordConverter::take_segment(uint8_t code, const uint8_t* data, std::size_t length,
                                          uint64_t offset, bool* whole) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", code);
    if (!options_.spanned) {
        *whole = true;
        if (code == kWhole) return {};
        return std::string("record descriptor segment code ") + hex +
               (code <= kMiddle ? " says the record continues in another segment (spanned "
                                  "records: --records=vbs)"
                                : " is not 0");
    }
    if (code > kMiddle)
        return std::string("record descriptor segment code ") + hex +
               " is none of 0 (whole), 1 (first), 2 (last), 3 (middle)";
    const bool continues = code == kLast || code == kMiddle;
    if (continues != spanning_) {
        if (spanning_)
            return "a " + std::string(code == kWhole ? "whole record" : "first segment") +
                   " where the record that begins at byte offset " +
                   std::to_string(pending_at_ + base_ + (in_ != nullptr ? in_->skipped() : 0)) +
                   " continues";
        return std::string(code == kLast ? "a last" : "a middle") +
               " segment with no first segment before it";
    }
    *whole = code == kWhole || code == kLast;
    if (code == kWhole) return {};
    if (!spanning_) {
        pending_.clear();
        pieces_.clear();
        pending_at_ = offset;
    }
    if (pending_.size() + length > kMaxLine) return "spanned record longer than 16 MiB";
    pieces_.emplace_back(pending_.size(), offset + 4);
    pending_.insert(pending_.end(), data, data + length);
    spanning_ = !*whole;
    return {};
}

bool RecordConverter::records_to_lines(Input* in, const std::string& name) {
    BlockReader reader(in, &read_buffer_);
    std::vector<Piece> run;
    std::size_t run_bytes = 0;
    uint64_t block_end = 0;  // of the current block (block descriptors)
    const bool fixed = options_.format == RecordOptions::Format::Fixed;
    // At least `count` bytes at the reader, unless the input ends first. The
    // records gathered point into the reader's buffer: converted first.
    bool ok = true;
    auto need = [&](std::size_t count) {
        if (reader.available() >= count || reader.ended()) return true;
        ok = lines_of_run(run, name);
        run.clear();
        run_bytes = 0;
        if (!ok) return false;
        if (reader.fill(count)) return true;
        report(name, reader.offset() + reader.available(),
               std::string("read error: ") + std::strerror(errno != 0 ? errno : EIO));
        ok = false;
        return false;
    };
    // A fault of the input's framing stands after the records before it.
    auto framing = [&](uint64_t at, const std::string& what) {
        if (lines_of_run(run, name)) report(name, at, what);
        return false;
    };
    // The end of the input: the records gathered, unless it ends inside a
    // spanned record.
    spanning_ = false;
    auto ended = [&]() {
        if (!spanning_) return lines_of_run(run, name);
        return framing(pending_at_, "the input ends inside a spanned record (no last segment)");
    };
    constexpr std::size_t kRunBytes = std::size_t{1} << 20;
    for (;;) {
        if (run_bytes >= kRunBytes) {
            if (!lines_of_run(run, name)) return false;
            run.clear();
            run_bytes = 0;
        }
        uint64_t offset = reader.offset();  // of the record
        if (fixed) {
            const std::size_t length = options_.length;
            if (!need(length)) return false;
            std::size_t got = reader.available();
            if (got == 0) return lines_of_run(run, name);
            if (got < length)
                return framing(offset, "short last record (" + std::to_string(got) + " of " +
                                           std::to_string(length) + " bytes)");
            // The whole records at hand, up to the run's size.
            std::size_t n = std::min(got / length, (kRunBytes - run_bytes) / length + 1);
            run.push_back({reader.data(), length, offset, offset, n, false});
            reader.consume(n * length);
            run_bytes += n * length;
            continue;
        }
        if (!options_.block_descriptors && !spanning_ && !(offset == 0 && input_start_)) {
            // The whole records at hand in one sweep; the general steps
            // below take the first record of the input, the record at the
            // buffer's end and any fault.
            const uint8_t* d = reader.data();
            const std::size_t have = reader.available();
            std::size_t p = 0, count = 0;
            while (p + 4 <= have && run_bytes + p < kRunBytes) {
                const std::size_t total = load_be16(d + p);
                // Whole records only (segment code 0); the rest takes the
                // general steps.
                if (total < 4 || p + total > have || d[p + 2] != kWhole) break;
                p += total;
                ++count;
            }
            if (p != 0) {
                run.push_back({d, p, offset, offset + 4, count, true});
                run_bytes += p;
                reader.consume(p);
                continue;
            }
        }
        if (options_.block_descriptors && offset == block_end) {
            if (!need(4)) return false;
            std::size_t got = reader.available();
            if (got == 0) return ended();
            if (got < 4) return framing(offset, "block descriptor cut short by the end of the input");
            uint32_t block = load_be16(reader.data());
            if (block < 8)
                return framing(offset, "block length " + std::to_string(block) +
                                           " is smaller than 8");
            block_end = offset + block;
            reader.consume(4);
            offset += 4;
        }
        if (!need(4)) return false;
        std::size_t got = reader.available();
        if (got == 0 && !options_.block_descriptors) return ended();
        if (got < 4) return framing(offset, "record descriptor cut short by the end of the input");
        uint32_t total = load_be16(reader.data());
        if (total < 4)
            return framing(offset, "record length " + std::to_string(total) + " is smaller than 4");
        if (options_.block_descriptors && offset + total > block_end)
            return framing(offset, "record of " + std::to_string(total) +
                                       " bytes runs past the end of its block");
        if (!need(total)) return false;
        got = reader.available();
        if (got < total)
            return framing(offset, "record of " + std::to_string(total) +
                                       " bytes runs past the end of the input (" +
                                       std::to_string(got) + " there)");
        if (offset == 0 && input_start_ && !options_.block_descriptors &&
            looks_like_block(reader.data(), reader.data() + 4, total - 4u))
            return framing(offset, "the first descriptor word looks like a block descriptor (a "
                                   "block of " + std::to_string(total) +
                                       " bytes whose first record has " +
                                       std::to_string(load_be16(reader.data() + 4)) +
                                       "); add --block-descriptors for blocked records");
        const uint8_t code = reader.data()[2];
        bool whole = false;
        const std::string wrong = take_segment(code, reader.data() + 4, total - 4u, offset, &whole);
        if (!wrong.empty()) return framing(offset, wrong);
        if (options_.spanned && code != kWhole) {
            // A segment: copied into the record it belongs to.
            reader.consume(total);
            if (!whole) continue;
            // The last one: the records before, then the joined record as one.
            if (!lines_of_run(run, name)) return false;
            run.clear();
            run_bytes = 0;
            if (!convert_whole(pending_.data(), pending_.size(), pending_at_ + 4, name, &text_,
                               true, &pieces_) ||
                !emit_line(text_, pending_at_, name))
                return false;
            continue;
        }
        run.push_back({reader.data() + 4, total - 4u, offset, offset + 4, 1, false});
        reader.consume(total);
        run_bytes += total;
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

bool RecordConverter::emit_record(Bytes* text, uint64_t offset,
                                  const std::string& name) {
    if (options_.format == RecordOptions::Format::Fixed) {
        if (text->size() > options_.length) {
            report(name, offset, "line of " + std::to_string(text->size()) +
                                     " bytes after conversion does not fit a record of " +
                                     std::to_string(options_.length));
            return false;
        }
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
    if (block_.size() + total + 4 > kMaxBlock && !flush_block(offset, name)) return false;
    block_.insert(block_.end(), word, word + 4);
    block_.insert(block_.end(), text->begin(), text->end());
    return true;
}

bool RecordConverter::lines_to_records(Input* in, const std::string& name) {
    std::vector<uint8_t> buffer;
    Bytes text;
    std::size_t start = 0, scan = 0;  // line start and where the search goes on, in buffer
    uint64_t base = 0;                // input offset of buffer[0]
    const std::size_t step = newline_in_.size();
    bool at_end = false;
    for (;;) {
        // The next newline at a character boundary (whole units after the
        // line's start when it is longer than a byte).
        std::size_t found = std::string::npos;
        for (std::size_t p = scan; p + step <= buffer.size(); p += step == 1 ? 1 : step)
            if (std::memcmp(buffer.data() + p, newline_in_.data(), step) == 0) {
                found = p;
                break;
            }
        if (found == std::string::npos && !at_end) {
            scan = buffer.size() - (buffer.size() - start) % step;
            if (buffer.size() - start > kMaxLine) {
                report(name, base + start, "line longer than 16 MiB");
                return false;
            }
            std::size_t old = buffer.size();
            buffer.resize(old + (1u << 16));
            std::size_t got = in->read(buffer.data() + old, 1u << 16);
            buffer.resize(old + got);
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
        if (start > (1u << 20)) {
            buffer.erase(buffer.begin(), buffer.begin() + static_cast<long>(start));
            base += start;
            scan -= start;
            start = 0;
        }
    }
    return flush_block(base + buffer.size(), name);
}

bool RecordConverter::convert(Input* in, const std::string& name) {
    in_ = in;
    bool ok = options_.to_records ? lines_to_records(in, name) : records_to_lines(in, name);
    // What was converted before a failure is written too.
    uint64_t pending = writer_.pending_offset();
    if (!writer_.flush() && ok) {
        report_write_failure(name, pending, writer_.error());
        ok = false;
    }
    return ok;
}

}  // namespace zeq::cli
