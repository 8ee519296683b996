/*
 * Moves text from an Input through the conversion stream to an Output, block by block. Input drops
 * a byte-order mark and turns big-endian UTF-16 into little-endian units, and Output can swap the
 * pairs back on the way out. StreamConverter::convert() reads a block, convert_block() converts
 * and writes it, and a character cut off at the end of the block is carried into the next one.
 * finish() is a separate step after the last input, because convert() leaves the target text open
 * when it succeeds. Failures are reported on stderr with the input's byte offset.
 */
#include "convert.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sysio.h"
#include "translit.h"

namespace zeq::cli {

namespace {

// Room for a carried partial character: the longest character a table can
// describe is 32 bytes.
constexpr std::size_t kCarry = 64;

}  // namespace

Input::Input(std::FILE* stream, const Unicode& source, bool drop_mark)
    : stream_(stream), source_(source), drop_mark_(drop_mark) {
    swap_ = source.utf16 && source.order == Unicode::Order::Big;
    // An input that is neither UTF-16 nor UTF-8 keeps this buffer empty, which is how read() knows
    // to go straight to fread.
    if (source.utf16 || source.utf8) buffer_.resize(1u << 16);
}

std::FILE* Input::positional(uint64_t* start) {
    // Null sends the caller back to read(): UTF-16 has to pass through fill() for its mark and
    // byte order, and the other cases have no stream that can be read at an offset.
    if (memory_ != nullptr || stream_ == nullptr || source_.utf16 || !can_read_at(stream_))
        return nullptr;
    const long at = std::ftell(stream_);
    if (at < 0) return nullptr;
    *start = static_cast<uint64_t>(at);
    if (drop_mark_ && source_.utf8) {
        uint8_t mark[3];
        if (read_at(stream_, *start, mark, 3) == 3 && mark[0] == 0xEF && mark[1] == 0xBB &&
            mark[2] == 0xBF) {
            *start += 3;
            skipped_ = 3;
        }
    }
    return stream_;
}

// Refills the buffer: an even count unless the input ends, so that pairs
// are swapped whole.
bool Input::fill() {
    at_ = 0;
    end_ = std::fread(buffer_.data(), 1, buffer_.size(), stream_);
    if (end_ < buffer_.size()) {
        failed_ = std::ferror(stream_) != 0;
        ended_ = true;
    }
    if (swap_ && end_ % 2 != 0 && !ended_) {
        int c = std::fgetc(stream_);
        if (c != EOF) {
            buffer_[end_++] = static_cast<uint8_t>(c);
        } else {
            failed_ = std::ferror(stream_) != 0;
            ended_ = true;
        }
    }
    if (!started_) {
        started_ = true;
        bool mark_be = end_ >= 2 && buffer_[0] == 0xFE && buffer_[1] == 0xFF;
        bool mark_le = end_ >= 2 && buffer_[0] == 0xFF && buffer_[1] == 0xFE;
        // Without a mark the text is taken as big-endian: swap_ is off only for FF FE. The mark is
        // skipped here whatever drop_mark_ says, since it only tells the order.
        if (source_.utf16 && source_.order == Unicode::Order::ByMark) {
            swap_ = !mark_le;
            if (mark_be || mark_le) at_ = 2;
        } else if (drop_mark_ && source_.utf16) {
            // With a fixed order only the mark of that same order is dropped; FF FE in a
            // big-endian source stays in the text.
            if ((swap_ && mark_be) || (!swap_ && mark_le)) at_ = 2;
        } else if (drop_mark_ && source_.utf8) {
            if (end_ >= 3 && buffer_[0] == 0xEF && buffer_[1] == 0xBB && buffer_[2] == 0xBF) at_ = 3;
        }
    }
    // Later refills have at_ at 0, so the mark length found by the first one stays.
    if (!skipped_) skipped_ = at_;
    if (swap_)
        for (std::size_t i = at_; i + 1 < end_; i += 2) std::swap(buffer_[i], buffer_[i + 1]);
    // False for an input that holds nothing but a mark, which read() then treats as the end.
    return end_ > at_;
}

std::size_t Input::read(uint8_t* bytes, std::size_t count) {
    if (memory_ != nullptr) {
        std::size_t n = std::min(count, memory_left_);
        std::memcpy(bytes, memory_, n);
        memory_ += n;
        memory_left_ -= n;
        return n;
    }
    if (buffer_.empty()) {
        std::size_t got = std::fread(bytes, 1, count, stream_);
        failed_ = got < count && std::ferror(stream_) != 0;
        return got;
    }
    std::size_t got = 0;
    // Goes on over refills until `count` is met, so a short return means the end or an error.
    // convert() relies on that to stop.
    while (got < count) {
        if (at_ == end_ && (ended_ || !fill())) break;
        std::size_t n = std::min(count - got, end_ - at_);
        std::memcpy(bytes + got, buffer_.data() + at_, n);
        at_ += n;
        got += n;
    }
    return got;
}

// Sends bytes out in the order given by turning the swap off around write(), so that errors, sink
// and size limit are handled in one place.
bool Output::write_raw(const uint8_t* bytes, std::size_t count) {
    bool swap = swap_;
    swap_ = false;
    bool ok = write(bytes, count);
    swap_ = swap;
    return ok;
}

bool Output::write(const uint8_t* bytes, std::size_t count) {
    // The first error sticks: later calls fail without touching the stream, even with a count of
    // 0.
    if (error_ != 0) return false;
    if (swap_ && count > 0) {
        // The swap works on a copy because the caller's bytes are const. Pairs count from the
        // start of each call, so a 16-bit unit must not be split over two calls; an odd last byte
        // goes out as it is.
        swapped_.assign(bytes, bytes + count);
        for (std::size_t i = 0; i + 1 < count; i += 2) std::swap(swapped_[i], swapped_[i + 1]);
        bytes = swapped_.data();
    }
    if (count == 0) return true;
    if (sink_ != nullptr) {
        std::size_t old = sink_->size();
        sink_->resize(old + count);
        std::memcpy(sink_->data() + old, bytes, count);
        return true;
    }
    // Cleared so that an older errno is not taken for the cause of a short write; if fwrite sets
    // none, EIO stands in.
    errno = 0;
    std::size_t done = std::fwrite(bytes, 1, count, stream_);
    // A short write also uses up room. The min keeps the unsigned count from wrapping below 0.
    left_ -= std::min<uint64_t>(left_, done);
    if (done != count) {
        error_ = errno != 0 ? errno : EIO;
        return false;
    }
    return true;
}

void Progress::start(const std::string& name, uint64_t total, bool total_known) {
    name_ = name;
    total_ = total;
    total_known_ = total_known;
    done_ = 0;
    started_ = last_ = std::chrono::steady_clock::now();
}

void Progress::advance(uint64_t bytes) {
    done_ += bytes;
    if (!enabled_) return;
    auto now = std::chrono::steady_clock::now();
    // Conversions under a second show nothing, and the divisions by `seconds` below never meet a
    // value near 0.
    if (now - started_ < std::chrono::seconds(1)) return;
    if (shown_ && now - last_ < std::chrono::milliseconds(250)) return;
    last_ = now;
    double seconds = std::chrono::duration<double>(now - started_).count();
    double mb = static_cast<double>(done_) / 1e6;
    char line[160];
    if (total_known_ && total_ > 0) {
        double percent = 100.0 * static_cast<double>(done_) / static_cast<double>(total_);
        std::snprintf(line, sizeof line, "zeqiconv: %s: %3.0f%% of %.1f MB, %.0f MB/s",
                      name_.c_str(), percent, static_cast<double>(total_) / 1e6, mb / seconds);
    } else {
        std::snprintf(line, sizeof line, "zeqiconv: %s: %.1f MB, %.0f MB/s", name_.c_str(), mb,
                      mb / seconds);
    }
    // Padding to 79 columns covers what a longer line before it left on the terminal.
    std::fprintf(stderr, "\r%-79s", line);
    std::fflush(stderr);
    shown_ = true;
}

void Progress::clear() {
    if (!shown_) return;
    std::fprintf(stderr, "\r%79s\r", "");
    std::fflush(stderr);
    shown_ = false;
}

StreamConverter::StreamConverter(ZeqStream* stream, bool copy, Output* out, Progress* progress,
                                 std::size_t block_size)
    : stream_(stream), copy_(copy), out_(out),
      progress_(progress), block_size_(block_size) {
    // convert() carries fewer than kCarry bytes over, so a full block fits behind them.
    input_.resize(block_size_ + kCarry);
    // Any size works (a full output is written and the conversion goes on);
    // four times the block takes most blocks in one call.
    output_.resize(4 * std::min<std::size_t>(block_size_, std::size_t{1} << 20) + kCarry);
}

void StreamConverter::report(const std::string& name, uint64_t offset, const std::string& what) {
    // The progress line is wiped first, or the message would be printed onto its end.
    progress_->clear();
    std::fprintf(stderr, "zeqiconv: %s: byte offset %llu: %s\n", name.c_str(),
                 static_cast<unsigned long long>(offset), what.c_str());
}

std::string StreamConverter::too_large() const {
    return "output too large (" + out_->name() + ": " + std::strerror(EFBIG) + ")";
}

// Offering the converter no more than the output file still takes makes it stop between characters
// at the size limit, instead of fwrite cutting one in two.
std::size_t StreamConverter::room() const {
    return static_cast<std::size_t>(std::min<uint64_t>(output_.size(), out_->left()));
}

bool StreamConverter::write(const uint8_t* bytes, std::size_t count, uint64_t at,
                            const std::string& name) {
    if (stateful_target_) {
        // 0x0E and 0x0F are shift bytes wherever they stand in such a target.
        for (std::size_t i = count; i-- > 0;) {
            if (bytes[i] == 0x0E || bytes[i] == 0x0F) {
                double_byte_ = bytes[i] == 0x0E;
                break;
            }
        }
    }
    if (out_->write(bytes, count)) return true;
    int e = out_->error();
    if (e == EFBIG)
        report(name, at, too_large());
    else
        report(name, at, "cannot write " + out_->name() + ": " + std::strerror(e));
    return false;
}

// After a failure: what was converted before it is written as one
// conversion of that text would end it (a stateful target in the
// single-byte state).
void StreamConverter::close_text() {
    std::size_t written = 0;
    // A failure here is passed over, because each caller goes on to report the one that brought it
    // here.
    if (zeq_finish(stream_, output_.data(), room(), &written) == ZEQ_OK)
        out_->write(output_.data(), written);
}

// Converts one block, with *used set to the input bytes dealt with. On Incomplete the bytes from
// *used on begin a character whose rest has yet to be read.
StreamConverter::Step StreamConverter::convert_block(const uint8_t* bytes, std::size_t count,
                                                     std::size_t* used,
                                                     const std::string& name) {
    if (copy_) {
        // With room for 100 bytes and a block of 250, the first 100 are written and the error
        // names offset_ + 100, the first byte left out.
        std::size_t fits = static_cast<std::size_t>(std::min<uint64_t>(count, out_->left()));
        if (!write(bytes, fits, offset_, name)) return Step::Failed;
        *used = fits;
        if (fits == count) return Step::Done;
        report(name, offset_ + fits, too_large());
        return Step::Failed;
    }
    std::size_t pos = 0;
    while (pos < count) {
        std::size_t room_now = room();
        std::size_t consumed = 0, written = 0;
        ZeqStatus status = zeq_convert(stream_, bytes + pos, count - pos, output_.data(),
                                       room_now, 0, &consumed, &written);
        // Written before the status is looked at: a call that stops at a bad character may have
        // converted text in front of it.
        if (!write(output_.data(), written, offset_ + pos, name)) return Step::Failed;
        pos += consumed;
        *used = pos;
        switch (status) {
        case ZEQ_OK:
            break;
        case ZEQ_OUTPUT_FULL:
            // A full buffer is normal when text grows: it has just been written out and the loop
            // goes on. A call that neither took nor gave anything would repeat forever, so it ends
            // here.
            if (consumed == 0 && written == 0) {
                if (room_now < output_.size()) {
                    // The output's size limit: this character does not fit.
                    close_text();
                    report(name, offset_ + pos,
                           too_large());
                } else {
                    report(name, offset_ + pos, "conversion failed (no progress)");
                }
                return Step::Failed;
            }
            break;
        case ZEQ_INCOMPLETE_INPUT:
            return Step::Incomplete;
        case ZEQ_ILLEGAL_INPUT:
        case ZEQ_UNMAPPABLE: {
            ZeqError e{};
            e.size = sizeof e;
            zeq_last_error(stream_, &e);
            if (status == ZEQ_UNMAPPABLE && side_ != nullptr && e.length > 0) {
                std::vector<uint8_t> instead;
                // Transliteration comes first. If it has nothing, the fallback either drops the
                // character (an empty replacement) or takes the substitution; with any other
                // action, or no substitution, the conversion stops below.
                bool passed = side_->transliterate(e.code_point, &instead);
                if (!passed && fallback_ == ZEQ_ACTION_SKIP) {
                    instead.clear();
                    passed = true;
                } else if (!passed && fallback_ == ZEQ_ACTION_SUBSTITUTE) {
                    passed = side_->substitution(&instead);
                }
                if (passed) {
                    // double_byte_ is the shift state after everything written so far, so wrapping
                    // comes before write(), which updates it from the new bytes.
                    shift_wrap(double_byte_, &instead);
                    if (!write(instead.data(), instead.size(), offset_ + pos, name))
                        return Step::Failed;
                    // Steps over the character in the source; the check for e.length > 0 above
                    // ensures that the loop moves on.
                    pos += e.length;
                    *used = pos;
                    break;
                }
            }
            // Put together before close_text(), which calls into the same stream.
            std::string what = e.message + stop_hint(e);
            close_text();
            report(name, offset_ + pos, what);
            return Step::Failed;
        }
        case ZEQ_NO_MEMORY:
            report(name, offset_ + pos, "out of memory");
            return Step::Failed;
        default:
            report(name, offset_ + pos, "conversion failed (status " + std::to_string(status) + ")");
            return Step::Failed;
        }
    }
    return Step::Done;
}

std::string stop_hint(const ZeqError& e) {
    if (e.status == ZEQ_UNMAPPABLE && e.code_point == 0xFEFF)
        return ": a byte-order mark, which zeqiconv drops only at the start of a UTF-8 or "
               "UTF-16 input and only without --keep-bom";
    return "";
}

bool StreamConverter::convert(std::FILE* file, Input* in, const std::string& display_name) {
    uint64_t size = 0;
    bool size_known = regular_file_size(file, &size);
    progress_->start(display_name, size, size_known);
    offset_ = 0;
    std::size_t filled = 0;  // bytes in input_: a carried partial character first
    bool at_end = false;
    while (!at_end) {
        // fread on a pipe waits for the whole block or the end.
        std::size_t want = std::min(block_size_, input_.size() - filled);
        std::size_t got = in->read(input_.data() + filled, want);
        if (got < want) {
            if (in->failed()) {
                close_text();
                report(display_name, offset_ + filled + got,
                       std::string("read error: ") + std::strerror(errno != 0 ? errno : EIO));
                return false;
            }
            at_end = true;
        }
        // The mark's length is known only after the first read. Counting it in makes reported
        // offsets those of the file.
        if (offset_ == 0 && filled == 0) offset_ = in->skipped();
        std::size_t total = filled + got;
        std::size_t used = 0;
        Step step = convert_block(input_.data(), total, &used, display_name);
        if (step == Step::Failed) return false;
        progress_->advance(used);
        // Fewer than kCarry bytes left over with more input to come is no error: they wait for the
        // next block.
        if (step == Step::Incomplete && (at_end || total - used >= kCarry)) {
            // The end of the file, or more than any character can hold.
            ZeqError e{};
            e.size = sizeof e;
            zeq_last_error(stream_, &e);
            std::string what = e.status == ZEQ_INCOMPLETE_INPUT ? e.message
                                                                : "input ends inside a character";
            close_text();
            report(display_name, offset_ + used, what);
            return false;
        }
        // If a block of 1000 bytes ends in two bytes of an unfinished character, used is 998: the
        // two move to the front, offset_ grows by 998 and the next read lands behind them.
        std::memmove(input_.data(), input_.data() + used, total - used);
        filled = total - used;
        offset_ += used;
    }
    progress_->clear();
    return true;
}

bool StreamConverter::finish(const std::string& last_input_name) {
    std::size_t room_now = room();
    std::size_t written = 0;
    ZeqStatus status = zeq_finish(stream_, output_.data(), room_now, &written);
    // The buffer itself holds at least kCarry bytes, so a lack of room is reported as the output's
    // size limit.
    if (status == ZEQ_OUTPUT_FULL) {
        report(last_input_name, offset_,
               too_large());
        return false;
    }
    if (status != ZEQ_OK) {
        report(last_input_name, offset_,
               "conversion failed (status " + std::to_string(status) + ")");
        return false;
    }
    return write(output_.data(), written, offset_, last_input_name);
}

}  // namespace zeq::cli
