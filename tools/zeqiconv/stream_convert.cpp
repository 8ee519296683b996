/*
 * Input bytes go from fread into input_, through convert_range and the library into output_, and
 * on through joiner_ to Output, which keeps the first write error for good. state_ follows the
 * source's shift state from piece to piece and from one input to the next, and advances after a
 * piece has been converted. Whichever step fails fills in the failure_ fields, and report turns
 * them into a single message on standard error. Call convert once per input and finish after the
 * last one, because joiner_ may still hold a shift-in that belongs at the end of the output.
 */
#include "stream_convert.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "sysio.h"

namespace zeq::cli {

// After one failure, later calls return false without touching the stream, so error() keeps the
// first cause and not a follow-up one. Writing zero bytes succeeds while no error is recorded.
bool Output::write(const uint8_t* bytes, std::size_t count) {
    if (error_ != 0) return false;
    if (count == 0) return true;
    // A short fwrite need not set errno. Clearing it first keeps a stale value out of the message,
    // and EIO stands in when no cause was given.
    errno = 0;
    if (std::fwrite(bytes, 1, count, stream_) != count) {
        error_ = errno != 0 ? errno : EIO;
        return false;
    }
    return true;
}

// The closing 0x0F of a piece is held back until the next piece shows whether it is needed. For
// example, 0E 42 C1 0F followed by 0E 42 C2 0F writes 0E 42 C1, then 42 C2, and finish adds the
// last 0F. If the second piece began with a single byte instead, the held 0F would be written
// before it.
bool Joiner::emit(const uint8_t* bytes, std::size_t count) {
    // An empty piece leaves a held shift-in as it is. Returning here also means that bytes[0]
    // below exists.
    if (count == 0) return true;
    if (!stateful_) return out_->write(bytes, count);
    if (held_shift_in_) {
        held_shift_in_ = false;
        if (bytes[0] == 0x0E) {
            ++bytes;
            --count;
        } else {
            static const uint8_t shift_in = 0x0F;
            if (!out_->write(&shift_in, 1)) return false;
        }
    }
    // The count is tested again because dropping a lone 0x0E can leave nothing, and count - 1
    // would then wrap.
    if (count > 0 && bytes[count - 1] == 0x0F) {
        held_shift_in_ = true;
        --count;
    }
    return out_->write(bytes, count);
}

// The flag is cleared before the write, so a second call adds no second 0x0F. With nothing held,
// the result is the state of the output, so an earlier write failure shows here too.
bool Joiner::finish() {
    if (!held_shift_in_) return out_->error() == 0;
    held_shift_in_ = false;
    static const uint8_t shift_in = 0x0F;
    return out_->write(&shift_in, 1);
}

void Progress::start(const std::string& name, uint64_t total, bool total_known) {
    name_ = name;
    total_ = total;
    total_known_ = total_known;
    done_ = 0;
    started_ = last_ = std::chrono::steady_clock::now();
}

// Adds to the running total and redraws the line when enough time has passed. The total grows even
// when the display is disabled.
void Progress::advance(uint64_t bytes) {
    done_ += bytes;
    if (!enabled_) return;
    auto now = std::chrono::steady_clock::now();
    // Besides keeping short runs quiet, this makes seconds at least 1 before it is used as a
    // divisor.
    if (now - started_ < std::chrono::seconds(1)) return;
    // Limits redrawing to about four times a second. The first line is exempt, because shown_ is
    // still false then.
    if (shown_ && now - last_ < std::chrono::milliseconds(250)) return;
    last_ = now;
    double seconds = std::chrono::duration<double>(now - started_).count();
    double mb = static_cast<double>(done_) / 1e6;
    char line[160];
    // A known size can still be zero, which would make the percentage a division by zero; the form
    // without a percentage is used then.
    if (total_known_ && total_ > 0) {
        double percent = 100.0 * static_cast<double>(done_) / static_cast<double>(total_);
        std::snprintf(line, sizeof line, "zeqiconv: %s: %3.0f%% of %.1f MB, %.0f MB/s",
                      name_.c_str(), percent, static_cast<double>(total_) / 1e6, mb / seconds);
    } else {
        std::snprintf(line, sizeof line, "zeqiconv: %s: %.1f MB, %.0f MB/s", name_.c_str(), mb,
                      mb / seconds);
    }
    // The carriage return rewrites the line in place, and the padding to 79 columns covers what is
    // left of a longer earlier line.
    std::fprintf(stderr, "\r%-79s", line);
    std::fflush(stderr);
    shown_ = true;
}

// Blanks the line and returns to its first column, so that a message printed next starts clean. It
// must therefore run before report; without a line on the screen it does nothing.
void Progress::clear() {
    if (!shown_) return;
    std::fprintf(stderr, "\r%79s\r", "");
    std::fflush(stderr);
    shown_ = false;
}

StreamConverter::StreamConverter(const ConversionInfo& info, Output* out, Progress* progress,
                                 std::size_t block_size)
    : info_(info), out_(out), progress_(progress), joiner_(out, info.stateful_target),
      block_size_(block_size) {
    // Room for what any character of a block can become without splitting
    // the block: single bytes to UCS-2 double, single bytes to a stateful
    // code set at most triple (shift-out, pair). A block that needs more is
    // converted in halves (convert_range), so this bounds memory.
    input_.resize(block_size_ + kMaxCharLength);
    // The cap is needed because the buffer size is passed to the library as a 32-bit count. A
    // block of 65536 bytes gives 262208 bytes of output room.
    output_.resize(std::min<std::size_t>(4 * block_size_ + 64,
                                         std::numeric_limits<uint32_t>::max()));
}

// Converts the range in one call if it can, otherwise by recursion on two shorter ranges. The
// state argument is the source's shift state at bytes[0] and serves to find character boundaries,
// while the handle keeps its own for the conversion. The offset is the file position of bytes[0].
// On false the failure_ fields are filled in, but nothing has been printed.
bool StreamConverter::convert_range(const uint8_t* bytes, std::size_t count, uint32_t state,
                                    uint64_t offset) {
    if (count == 0) return true;
    // Goes in as the room in output_ and comes back as the bytes produced, so it has to be set
    // anew for each call.
    uint32_t out_length = static_cast<uint32_t>(output_.size());
    ResultCode rc = QorICONV_Convert(info_.handle, bytes, static_cast<uint32_t>(count),
                                     output_.data(), &out_length);
    if (rc == RC_OK) {
        if (!joiner_.emit(output_.data(), out_length)) {
            failure_ = Failure::Write;
            failure_offset_ = offset;
            failure_errno_ = out_->error();
            return false;
        }
        return true;
    }
    // Only these three results depend on which bytes are in the range or how many, so only they
    // are worth splitting for. Any other code ends the conversion at once.
    if (rc != RC_ILLEGAL_SEQUENCE && rc != RC_INCOMPLETE_INPUT && rc != RC_OUTPUT_TOO_SMALL) {
        failure_ = rc == RC_NO_MEMORY ? Failure::NoMemory : Failure::Other;
        failure_rc_ = rc;
        failure_offset_ = offset;
        return false;
    }
    // The call left the handle as it was: convert the halves in turn. A
    // failure in a range of one character is the failure to report; the
    // halves before it have been written.
    uint32_t first_state = state;
    std::size_t first = info_.cutter.char_length(bytes[0], &first_state);
    // The range holds a single character, or the start of one, and cannot be split further. An
    // output that is too small even for this is reported as too large.
    if (first >= count) {
        failure_ = rc == RC_ILLEGAL_SEQUENCE    ? Failure::Illegal
                   : rc == RC_INCOMPLETE_INPUT ? Failure::Incomplete
                                               : Failure::TooLarge;
        failure_rc_ = rc;
        failure_offset_ = offset;
        failure_state_ = state;
        failure_bytes_.assign(bytes, bytes + count);
        return false;
    }
    uint32_t middle_state = state;
    std::size_t middle = info_.cutter.boundary_from(bytes, count, count / 2, &middle_state);
    // A cut at 0 or at count would hand the same range on again without end. The end of the first
    // character is used instead, which the test above has shown to lie inside the range.
    if (middle == 0 || middle >= count) {
        middle = first;
        middle_state = first_state;
    }
    // The left part must come first: the output order and the handle's shift state both depend on
    // it. If it fails, the right part is not tried, so the failure reported is the earliest one.
    if (!convert_range(bytes, middle, state, offset)) return false;
    return convert_range(bytes + middle, count - middle, middle_state, offset + middle);
}

bool StreamConverter::convert(std::FILE* in, const std::string& display_name) {
    uint64_t size = 0;
    bool size_known = false;
    size_known = regular_file_size(in, &size);
    progress_->start(display_name, size, size_known);
    converted_ = 0;

    std::size_t filled = 0;    // bytes in input_ (a carried partial character first)
    uint64_t offset = 0;       // offset in the file of input_[0]
    bool at_end = false;
    while (!at_end) {
        // Fill the block; fread on a pipe waits for a whole block or the end.
        std::size_t want = block_size_ + kMaxCharLength - filled;
        // The extra kMaxCharLength bytes of input_ hold the carried bytes, so a short carry does
        // not shrink the read. A longer one does, which keeps the read inside the buffer.
        if (want > block_size_) want = block_size_;
        std::size_t got = std::fread(input_.data() + filled, 1, want, in);
        if (got < want) {
            if (std::ferror(in)) {
                progress_->clear();
                failure_ = Failure::Read;
                failure_errno_ = errno != 0 ? errno : EIO;
                // Points at the first byte that could not be read: the position of input_[0] plus
                // the carried bytes plus those just read.
                failure_offset_ = offset + filled + got;
                report(display_name);
                return false;
            }
            // An input that ends exactly with a full block takes one more round, in which got is
            // 0; convert_range accepts the empty range.
            at_end = true;
        }
        std::size_t total = filled + got;
        // The cutter works on a copy, because convert_range still needs the state at the start of
        // the piece. state_ takes the new value after success.
        uint32_t end_state = state_;
        std::size_t whole = info_.cutter.whole_prefix(input_.data(), total, &end_state);
        if (whole == 0 && !at_end) {
            if (total < input_.size()) {
                // Not one whole character yet (a block smaller than a character).
                filled = total;
                continue;
            }
            // A "character" longer than any sound table allows: hand one byte
            // to the library, which reports it.
            whole = 1;
            end_state = state_;
        }
        if (!convert_range(input_.data(), whole, state_, offset)) {
            progress_->clear();
            // Writes the held shift-in so that the output before the error ends in the single-byte
            // state. The result is ignored, as failure_ already holds the error to report.
            joiner_.finish();
            report(display_name);
            return false;
        }
        progress_->advance(whole);
        state_ = end_state;
        // The whole characters have been written by now, and no more input can complete the bytes
        // that remain.
        if (at_end && whole < total) {
            progress_->clear();
            joiner_.finish();
            failure_ = Failure::Incomplete;
            failure_offset_ = offset + whole;
            failure_bytes_.assign(input_.data() + whole, input_.data() + total);
            report(display_name);
            return false;
        }
        // The ranges may overlap, hence memmove. With 5 bytes of UCS-2, 4 are converted, the fifth
        // moves to the front, filled becomes 1 and offset grows by 4.
        std::memmove(input_.data(), input_.data() + whole, total - whole);
        filled = total - whole;
        offset += whole;
        converted_ = offset;
    }
    progress_->clear();
    return true;
}

// Meant for the end of a run in which the inputs succeeded; when convert fails, it releases the
// held shift-in itself.
bool StreamConverter::finish(const std::string& last_input_name, uint64_t last_offset) {
    if (!joiner_.finish()) {
        failure_ = Failure::Write;
        failure_errno_ = out_->error();
        failure_offset_ = last_offset;
        report(last_input_name);
        return false;
    }
    return true;
}

namespace {

// Gives bytes such as 0E 42 C1 as "0E 42 C1". At most kMaxCharLength of them are shown, and b has
// room for a space, two digits and the terminator.
std::string hex_bytes(const std::vector<uint8_t>& bytes) {
    std::string s;
    char b[4];
    for (std::size_t i = 0; i < bytes.size() && i < kMaxCharLength; ++i) {
        std::snprintf(b, sizeof b, i == 0 ? "%02X" : " %02X", bytes[i]);
        s += b;
    }
    return s;
}

}  // namespace

std::string StreamConverter::describe_illegal() const {
    // Which side failed: the character in UCS-2 when the source can give it,
    // which means that the target cannot take it.
    uint16_t unit = 0;
    bool have_unit = false;
    // UCS-2 input needs no conversion, just the right byte order: 20 AC in big-endian input and AC
    // 20 in little-endian input both give U+20AC.
    if (info_.ucs2_source) {
        if (failure_bytes_.size() >= 2) {
            unit = info_.ucs2_source_big_endian
                       ? static_cast<uint16_t>((failure_bytes_[0] << 8) | failure_bytes_[1])
                       : static_cast<uint16_t>(failure_bytes_[0] | (failure_bytes_[1] << 8));
            have_unit = true;
        }
    } else {
        ConversionHandle* probe = nullptr;
        // A handle of its own is used for the test, so the shift state of info_.handle is not
        // disturbed.
        if (QorICONV_Init(info_.from_code_page, 13488, &probe) == RC_OK) {
            std::vector<uint8_t> in;
            // A stateful source in its double-byte state: the pair needs its
            // shift-out to be read as a pair.
            if (info_.stateful_source && failure_state_ == 1 && failure_bytes_.size() == 2)
                in.push_back(0x0E);
            in.insert(in.end(), failure_bytes_.begin(), failure_bytes_.end());
            uint8_t out[8];
            uint32_t out_length = sizeof out;
            // Exactly two bytes mean one UCS-2 unit, read low byte first. With any other result
            // the message blames the source and shows the raw bytes.
            if (QorICONV_Convert(probe, in.data(), static_cast<uint32_t>(in.size()), out,
                                 &out_length) == RC_OK &&
                out_length == 2) {
                unit = static_cast<uint16_t>(out[0] | (out[1] << 8));
                have_unit = true;
            }
            QorICONV_Term(probe);
        }
    }
    char text[200];
    if (have_unit)
        std::snprintf(text, sizeof text, "character cannot be converted to %s (U+%04X)",
                      info_.to_name.c_str(), unit);
    else
        std::snprintf(text, sizeof text, "not a character of %s (bytes %s)",
                      info_.from_name.c_str(), hex_bytes(failure_bytes_).c_str());
    return text;
}

// Prints one line with the input name, the byte offset and the cause, taken from the failure_
// fields. They must be set before the call; with Failure::None nothing is printed.
void StreamConverter::report(const std::string& input_name) {
    std::string what;
    switch (failure_) {
    case Failure::None:
        return;
    case Failure::Illegal:
        what = describe_illegal();
        break;
    case Failure::Incomplete:
        what = "input ends inside a character (bytes " + hex_bytes(failure_bytes_) + ")";
        break;
    case Failure::TooLarge:
        what = "output too large";
        break;
    case Failure::NoMemory:
        what = "out of memory";
        break;
    case Failure::Other:
        what = "conversion failed (result code " + std::to_string(failure_rc_) + ")";
        break;
    case Failure::Read:
        what = std::string("read error: ") + std::strerror(failure_errno_);
        break;
    case Failure::Write:
        // EFBIG is what a write gives at the file size limit once ignore_file_size_signal has been
        // called, so it is worded as a size problem.
        if (failure_errno_ == EFBIG)
            what = "output too large (" + out_->name() + ": " + std::strerror(failure_errno_) + ")";
        else
            what = "cannot write " + out_->name() + ": " + std::strerror(failure_errno_);
        break;
    }
    std::fprintf(stderr, "zeqiconv: %s: byte offset %llu: %s\n", input_name.c_str(),
                     static_cast<unsigned long long>(failure_offset_), what.c_str());
}

}  // namespace zeq::cli
