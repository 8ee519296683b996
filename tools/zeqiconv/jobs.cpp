#include "jobs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sysio.h"

#if defined(_WIN32) && !defined(_GLIBCXX_HAS_GTHREADS)
#include <windows.h>
#else
#include <thread>
#endif

namespace zeq::cli {

namespace {

// Bytes after a text part's end that its thread may read: a character cut
// by the end (only in a malformed text) is decided as one job decides it.
// The longest character a table describes is 32 bytes.
constexpr std::size_t kLookahead = 64;
// How far back from a part's nominal end a text cut is searched for.
constexpr std::size_t kCutSearch = std::size_t{64} << 10;
// The part of a stateful target's text converted in both readings.
constexpr std::size_t kPrefix = std::size_t{64} << 10;

uint32_t load_be16(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }

// A thread of the standard library, or of Windows where the toolchain's
// standard library has none.
class Thread {
public:
    void start(std::function<void()> work) {
        work_ = std::move(work);
#if defined(_WIN32) && !defined(_GLIBCXX_HAS_GTHREADS)
        handle_ = CreateThread(nullptr, 0, &Thread::entry, this, 0, nullptr);
        if (handle_ == nullptr) work_();  // no thread: the work runs here
#else
        thread_ = std::thread(work_);
#endif
    }
    void join() {
#if defined(_WIN32) && !defined(_GLIBCXX_HAS_GTHREADS)
        if (handle_ != nullptr) {
            WaitForSingleObject(handle_, INFINITE);
            CloseHandle(handle_);
            handle_ = nullptr;
        }
#else
        if (thread_.joinable()) thread_.join();
#endif
    }

private:
    std::function<void()> work_;
#if defined(_WIN32) && !defined(_GLIBCXX_HAS_GTHREADS)
    static DWORD WINAPI entry(void* self) {
        static_cast<Thread*>(self)->work_();
        return 0;
    }
    HANDLE handle_ = nullptr;
#else
    std::thread thread_;
#endif
};

struct Span {
    ZeqStatus status;
    std::size_t consumed;
};

// Converts `count` bytes as a piece of a longer text, the output appended
// to *out, as far as it goes: ZEQ_OK, ZEQ_INCOMPLETE_INPUT at a character
// cut by the end, or the failure.
Span convert_span(ZeqStream* stream, const uint8_t* bytes, std::size_t count,
                  Bytes* out) {
    std::size_t done = 0;
    for (;;) {
        std::size_t produced = out->size();
        std::size_t room = std::max<std::size_t>(4 * (count - done), 4096);
        out->resize(produced + room);
        std::size_t consumed = 0, written = 0;
        ZeqStatus status = zeq_convert(stream, bytes + done, count - done, out->data() + produced,
                                       room, 0, &consumed, &written);
        out->resize(produced + written);
        done += consumed;
        if (status == ZEQ_OUTPUT_FULL && (consumed != 0 || written != 0)) continue;
        if (status == ZEQ_OUTPUT_FULL) return {ZEQ_FAILED, done};
        return {status, done};
    }
}

// What ending the text now writes (nothing, or a shift-in).
std::vector<uint8_t> closing(ZeqStream* stream) {
    uint8_t bytes[64];
    std::size_t written = 0;
    if (zeq_finish(stream, bytes, sizeof bytes, &written) != ZEQ_OK) written = 0;
    return std::vector<uint8_t>(bytes, bytes + written);
}

std::string failure(ZeqStream* stream, ZeqStatus status) {
    ZeqError e{};
    e.size = sizeof e;
    zeq_last_error(stream, &e);
    switch (status) {
    case ZEQ_ILLEGAL_INPUT:
    case ZEQ_UNMAPPABLE:
        return e.message;
    case ZEQ_INCOMPLETE_INPUT:
        return e.status == ZEQ_INCOMPLETE_INPUT ? e.message : "input ends inside a character";
    case ZEQ_NO_MEMORY:
        return "out of memory";
    default:
        return "conversion failed (status " + std::to_string(status) + ")";
    }
}

}  // namespace

struct JobRunner::Part {
    Bytes bytes;  // the part, then up to kLookahead bytes after it
    std::size_t length = 0;
    uint64_t base = 0;  // input offset of bytes[0]
    bool last = false;  // the input ends with it
    std::string name;   // of the input
    // The output from the single-byte state; with a stateful target, its
    // first prefix_out bytes are primed_prefix when the part starts in the
    // double-byte state, and close / primed_close what ending the text at
    // the part's end (or failure) writes in each reading.
    Bytes out, primed_prefix;
    std::vector<uint8_t> close, primed_close;
    std::size_t prefix_out = 0;
    // Read by the part's thread (positional reads): read_count bytes from
    // read_from of the file, or a read that came short (read_errno).
    uint64_t read_from = 0;
    std::size_t read_count = 0;
    bool read_short = false;
    int read_errno = 0;
    bool failed = false;
    uint64_t error_at = 0;  // in the part
    std::string message;    // text: what failed; records: the whole line

    // Empty again, the buffers kept.
    void reuse() {
        bytes.clear();
        out.clear();
        primed_prefix.clear();
        close.clear();
        primed_close.clear();
        length = 0;
        base = 0;
        read_from = 0;
        read_count = 0;
        read_errno = 0;
        last = failed = read_short = false;
        prefix_out = 0;
        error_at = 0;
        message.clear();
    }
};

// A thread's converter of records, kept from part to part with its
// buffers; its output goes to `sink`, then to the part.
struct JobRunner::RecordWorker {
    Bytes sink;
    Output out{&sink};
    RecordConverter records;
    RecordWorker(ZeqStream* stream, const JobSetup& s)
        : records(stream, s.from, s.to, s.records, &out, s.shape) {}
};

JobRunner::JobRunner(const JobSetup& setup, Output* out, Progress* progress)
    : setup_(setup), out_(out), progress_(progress) {}

JobRunner::~JobRunner() {
    for (ZeqStream* s : streams_) zeq_close(s);
}

bool JobRunner::prepare() {
    if (setup_.jobs <= 1) return false;
    const ConversionShape& shape = setup_.shape;
    const RecordOptions& r = setup_.records;
    int per_thread = 1;
    if (r.format != RecordOptions::Format::None) {
        // Lines to records fill blocks across lines, and a spanned record
        // runs across records: one job.
        if (r.to_records || r.spanned) return false;
        cut_ = r.format == RecordOptions::Format::Fixed ? Cut::Fixed
               : r.block_descriptors                    ? Cut::Blocks
                                                        : Cut::Variable;
    } else {
        cut_ = Cut::Text;
        if (shape.identity || shape.target == Layout::Unknown) return false;
        if (shape.source != Layout::SingleByte && shape.source != Layout::Utf8 &&
            shape.source != Layout::Ucs2 && shape.source != Layout::DoubleByte)
            return false;
        if (shape.target == Layout::Stateful) per_thread = 3;
    }
    for (int i = 0; i < setup_.jobs * per_thread; ++i) {
        ZeqStream* s = setup_.open();
        if (s == nullptr) return false;
        streams_.push_back(s);
    }
    if (cut_ != Cut::Text) {
        for (ZeqStream* s : streams_) {
            record_workers_.push_back(std::make_unique<RecordWorker>(s, setup_));
            if (!record_workers_.back()->records.prepare()) return false;
        }
        return true;
    }
    ZeqStream* probe = streams_[0];
    if (shape.source == Layout::DoubleByte) {
        // A byte that begins a pair is the one that a piece of one byte
        // leaves incomplete.
        lead_.assign(256, false);
        for (int b = 0; b < 256; ++b) {
            const uint8_t byte = static_cast<uint8_t>(b);
            uint8_t sink[16];
            std::size_t consumed = 0, written = 0;
            zeq_reset(probe);
            lead_[b] = zeq_convert(probe, &byte, 1, sink, sizeof sink, 0, &consumed, &written) ==
                       ZEQ_INCOMPLETE_INPUT;
        }
    }
    if (shape.target == Layout::Stateful) {
        // A source character that leaves the target in its double-byte state.
        for (uint16_t unit : {u'\u3000', u'\u4E00', u'\uFF21'}) {
            std::vector<uint8_t> bytes = encode(setup_.from, unit, setup_.records.newline);
            Bytes out;
            if (bytes.empty()) continue;
            zeq_reset(probe);
            Span s = convert_span(probe, bytes.data(), bytes.size(), &out);
            if (s.status == ZEQ_OK && s.consumed == bytes.size() && !closing(probe).empty()) {
                priming_ = bytes;
                break;
            }
        }
        zeq_reset(probe);
        if (priming_.empty()) return false;
    }
    zeq_reset(probe);
    return true;
}

// The largest cut at most `count` bytes in (for a text, the bytes after it
// are there too); 0 when there is none. *bad: the records' framing fails
// before the cut: the input from the part's start on is its last part.
std::size_t JobRunner::find_cut(const uint8_t* bytes, std::size_t count, bool* bad) const {
    *bad = false;
    switch (cut_) {
    case Cut::Fixed:
        return count - count % setup_.records.length;
    case Cut::Variable:
    case Cut::Blocks: {
        const std::size_t smallest = cut_ == Cut::Blocks ? 8 : 4;
        std::size_t p = 0;
        while (p + 4 <= count) {
            std::size_t length = load_be16(bytes + p);
            if (length < smallest) {
                *bad = true;
                return count;
            }
            if (p + length > count) break;
            p += length;
        }
        return p;
    }
    case Cut::Text:
        break;
    }
    const std::size_t lowest = count > kCutSearch ? count - kCutSearch : 1;
    for (std::size_t c = count; c >= lowest; --c) {
        switch (setup_.shape.source) {
        case Layout::SingleByte:
            return c;
        case Layout::Utf8:
            // Before a byte that no character continues with.
            if ((bytes[c] & 0xC0) != 0x80) return c;
            break;
        case Layout::Ucs2:
            // Between whole units, not after the first of a surrogate pair.
            if (c % 2 == 0 && !(bytes[c - 1] >= 0xD8 && bytes[c - 1] <= 0xDB)) return c;
            break;
        case Layout::DoubleByte:
            // After a byte that cannot begin a pair: whether it stood alone
            // or ended a pair, a character ends with it.
            if (!lead_[bytes[c - 1]]) return c;
            break;
        default:
            return 0;
        }
    }
    return 0;
}

void JobRunner::convert_part(int worker, Part* part) {
    if (part->read_count != 0) {
        part->bytes.resize(part->read_count);
        const long long got = read_at(file_, part->read_from, part->bytes.data(), part->read_count);
        if (got != static_cast<long long>(part->read_count)) {
            part->read_short = true;
            part->read_errno = got < 0 && errno != 0 ? errno : EIO;
            part->error_at = got < 0 ? 0 : static_cast<uint64_t>(got);
            return;
        }
    }
    if (cut_ == Cut::Text)
        convert_text(worker, part);
    else
        convert_records(worker, part);
}

void JobRunner::convert_records(int worker, Part* part) {
    RecordWorker& w = *record_workers_[static_cast<std::size_t>(worker)];
    Input in(part->bytes.data(), part->length);
    w.sink.swap(part->out);
    w.sink.clear();
    w.sink.reserve(2 * part->length + (std::size_t{1} << 20));
    w.records.defer_reports(part->base + skipped_, &part->message, part->base == 0);
    if (!w.records.convert(&in, part->name)) {
        part->failed = true;
        if (part->message.empty())
            part->message = "zeqiconv: " + part->name + ": conversion failed\n";
    }
    w.sink.swap(part->out);
}

void JobRunner::convert_text(int worker, Part* part) const {
    const bool stateful = setup_.shape.target == Layout::Stateful;
    ZeqStream* a = streams_[static_cast<std::size_t>(worker) * (stateful ? 3 : 1)];
    const uint8_t* bytes = part->bytes.data();
    const std::size_t n = part->length;
    const std::size_t after = part->bytes.size() - n;  // the lookahead

    // The rest of a reading from `at` on: converted, its end settled as one
    // job settles it, the failure noted.
    auto finish_reading = [&](ZeqStream* s, std::size_t at, Bytes* out,
                              std::vector<uint8_t>* close, bool note) {
        Span span = convert_span(s, bytes + at, n - at, out);
        std::size_t stop = at + span.consumed;
        if (span.status == ZEQ_INCOMPLETE_INPUT && !part->last) {
            // A character cut by the part's end: the bytes after the end say
            // what one job makes of it.
            Bytes more;
            Span across = convert_span(s, bytes + stop, n - stop + after, &more);
            span.status = across.consumed == 0 && across.status != ZEQ_OK ? across.status
                                                                           : ZEQ_FAILED;
        }
        if (span.status != ZEQ_OK && note) {
            part->failed = true;
            part->error_at = stop;
            part->message = failure(s, span.status);
        }
        if (stateful) *close = closing(s);
    };

    zeq_reset(a);
    if (!stateful) {
        finish_reading(a, 0, &part->out, &part->close, true);
        return;
    }
    ZeqStream* b = streams_[static_cast<std::size_t>(worker) * 3 + 1];
    ZeqStream* c = streams_[static_cast<std::size_t>(worker) * 3 + 2];
    auto prime = [&](ZeqStream* s) {
        Bytes discarded;
        zeq_reset(s);
        convert_span(s, priming_.data(), priming_.size(), &discarded);
    };
    // The prefix in both readings.
    const std::size_t prefix = std::min(n, kPrefix);
    Span first = convert_span(a, bytes, prefix, &part->out);
    part->prefix_out = part->out.size();
    if (first.status != ZEQ_OK && first.status != ZEQ_INCOMPLETE_INPUT) {
        // The failure lies in the prefix: both readings stop at it.
        part->failed = true;
        part->error_at = first.consumed;
        part->message = failure(a, first.status);
        part->close = closing(a);
        prime(b);
        convert_span(b, bytes, first.consumed, &part->primed_prefix);
        part->primed_close = closing(b);
        return;
    }
    prime(b);
    convert_span(b, bytes, first.consumed, &part->primed_prefix);
    zeq_reset(c);
    Bytes discarded;
    convert_span(c, bytes, first.consumed, &discarded);
    if (closing(b) == closing(c)) {
        // Both readings are in the same state: the rest is the same.
        finish_reading(a, first.consumed, &part->out, &part->close, true);
        part->primed_close = part->close;
        return;
    }
    // Not the same state yet (a prefix without a character that sets it):
    // the whole part in both readings.
    finish_reading(a, first.consumed, &part->out, &part->close, true);
    part->prefix_out = part->out.size();
    part->primed_prefix.clear();
    prime(b);
    finish_reading(b, 0, &part->primed_prefix, &part->primed_close, false);
}

void JobRunner::report(const std::string& name, uint64_t offset, const std::string& what) {
    progress_->clear();
    std::fprintf(stderr, "zeqiconv: %s: byte offset %llu: %s\n", name.c_str(),
                 static_cast<unsigned long long>(offset), what.c_str());
}

bool JobRunner::write(const uint8_t* bytes, std::size_t count, uint64_t at,
                      const std::string& name) {
    if (out_->write(bytes, count)) return true;
    report(name, at, "cannot write " + out_->name() + ": " + std::strerror(out_->error()));
    return false;
}

// Writes one converted part in input order; false after a failure
// (reported).
bool JobRunner::emit(Part* part, const std::string& name) {
    const uint64_t at = skipped_ + part->base;
    if (part->read_short) {
        if (cut_ == Cut::Text) {
            out_->write(closing_.data(), closing_.size());
            closing_.clear();
            double_byte_state_ = false;
        }
        report(name, at + part->error_at, std::string("read error: ") + std::strerror(part->read_errno));
        return false;
    }
    if (cut_ != Cut::Text) {
        if (!write(part->out.data(), part->out.size(), at, name)) return false;
        if (part->failed) {
            progress_->clear();
            std::fputs(part->message.c_str(), stderr);
            return false;
        }
        progress_->advance(part->length);
        return true;
    }
    bool ok;
    if (setup_.shape.target == Layout::Stateful && double_byte_state_) {
        ok = write(part->primed_prefix.data(), part->primed_prefix.size(), at, name) &&
             write(part->out.data() + part->prefix_out, part->out.size() - part->prefix_out, at,
                   name);
        closing_ = part->primed_close;
    } else {
        ok = write(part->out.data(), part->out.size(), at, name);
        closing_ = part->close;
    }
    if (!ok) return false;
    double_byte_state_ = !closing_.empty();
    if (part->failed) {
        // What was converted before the failure ends as one text would.
        out_->write(closing_.data(), closing_.size());
        closing_.clear();
        double_byte_state_ = false;
        report(name, at + part->error_at, part->message);
        return false;
    }
    progress_->advance(part->length);
    return true;
}

bool JobRunner::convert(Input* in, const std::string& name) {
    const std::size_t jobs = static_cast<std::size_t>(setup_.jobs);
    const bool text = cut_ == Cut::Text;
    Bytes carry;  // bytes after the last cut
    uint64_t offset = 0;         // input offset of carry[0]
    bool ended = false, read_failed = false, started = false;
    uint64_t read_error_at = 0;
    int read_errno = 0;

    // The buffers of parts written before are used again: new ones would
    // cost their pages' first touch, which threads take in turn.
    std::vector<std::unique_ptr<Part>> spare;
    auto take_part = [&]() {
        std::unique_ptr<Part> part;
        if (spare.empty()) {
            part = std::make_unique<Part>();
        } else {
            part = std::move(spare.back());
            spare.pop_back();
            part->reuse();
        }
        part->name = name;
        return part;
    };
    // The next part, or null when the input has ended.
    auto next_part = [&]() -> std::unique_ptr<Part> {
        if (ended) return nullptr;
        std::unique_ptr<Part> part = take_part();
        Bytes& buffer = part->bytes;
        buffer.swap(carry);
        std::size_t size = setup_.part_size;
        for (;;) {
            std::size_t have = buffer.size();
            std::size_t want = size + (text ? kLookahead : 0);
            if (want > have) {
                buffer.resize(want);
                std::size_t got = in->read(buffer.data() + have, want - have);
                buffer.resize(have + got);
                if (!started) {
                    started = true;
                    skipped_ = in->skipped();
                }
                if (got < want - have) {
                    ended = true;
                    if (in->failed()) {
                        read_failed = true;
                        read_errno = errno != 0 ? errno : EIO;
                        read_error_at = offset + buffer.size();
                    }
                }
            }
            if (ended) {
                part->length = buffer.size();
                part->last = true;
                break;
            }
            bool bad = false;
            std::size_t cut = find_cut(buffer.data(), buffer.size() - (text ? kLookahead : 0), &bad);
            if (bad) {
                // The records' framing fails here: the part holds the fault,
                // and nothing after it is read, as with one job.
                part->length = buffer.size();
                part->last = true;
                ended = true;
                break;
            }
            if (cut == 0) {
                size *= 2;  // no cut yet: a longer part
                continue;
            }
            part->length = cut;
            carry.resize(buffer.size() - cut);
            std::memcpy(carry.data(), buffer.data() + cut, carry.size());
            buffer.resize(std::min(buffer.size(), cut + (text ? kLookahead : 0)));
            break;
        }
        part->base = offset;
        offset += part->length;
        if (part->length == 0 && !read_failed) return nullptr;
        return part;
    };

    // A ring of `jobs` parts in flight, one thread each: the oldest is
    // joined and written, and its slot's thread starts on the next part at
    // once, while the others go on; a slow part holds back the writing only,
    // not the threads of the parts after it (a batch of `jobs` parts joined
    // together waited for its slowest part on every thread).
    // A regular file is read by the parts' threads, each its own part, at
    // the same cuts: only the bytes a text cut is searched in are read here.
    uint64_t start = 0, file_size = 0;
    file_ = cut_ == Cut::Text || cut_ == Cut::Fixed ? in->positional(&start) : nullptr;
    if (file_ != nullptr && !regular_file_size(file_, &file_size)) file_ = nullptr;
    if (file_ != nullptr) skipped_ = in->skipped();
    Bytes window;
    auto next_positional = [&]() -> std::unique_ptr<Part> {
        const uint64_t left = file_size > start + offset ? file_size - start - offset : 0;
        if (ended || left == 0) return nullptr;
        std::unique_ptr<Part> part = take_part();
        const std::size_t extra = text ? kLookahead : 0;
        std::size_t size = setup_.part_size;
        std::size_t length = 0;
        for (;;) {
            // What one thread's read of size + extra bytes would leave: the
            // end of the input.
            if (left < size + extra) {
                length = static_cast<std::size_t>(left);
                part->last = true;
                ended = true;
                break;
            }
            if (!text) {
                length = size - size % setup_.records.length;
            } else {
                const std::size_t back = std::min(size, kCutSearch + 1);
                window.resize(back + kLookahead);
                const long long got =
                    read_at(file_, start + offset + size - back, window.data(), window.size());
                if (got != static_cast<long long>(window.size())) {
                    ended = read_failed = true;
                    read_errno = got < 0 && errno != 0 ? errno : EIO;
                    read_error_at = offset + size - back + (got < 0 ? 0 : static_cast<uint64_t>(got));
                    return nullptr;
                }
                bool bad = false;
                const std::size_t c = find_cut(window.data(), back, &bad);
                length = c == 0 ? 0 : size - back + c;
            }
            if (length != 0) break;
            size *= 2;  // no cut yet: a longer part
        }
        part->length = length;
        part->base = offset;
        part->read_from = start + offset;
        part->read_count = length + (part->last ? 0 : extra);
        offset += length;
        return part;
    };

    std::vector<Thread> threads(jobs);
    std::vector<std::unique_ptr<Part>> ring(jobs);
    auto launch = [&](std::size_t slot) {
        ring[slot] = file_ != nullptr ? next_positional() : next_part();
        if (Part* p = ring[slot].get())
            threads[slot].start([this, slot, p] { convert_part(static_cast<int>(slot), p); });
    };
    for (std::size_t slot = 0; slot < jobs; ++slot) launch(slot);
    // The parts lie in the slots in input order from slot 0 on, cyclically,
    // and the first empty slot follows the last part.
    for (std::size_t slot = 0; ring[slot] != nullptr; slot = (slot + 1) % jobs) {
        threads[slot].join();
        std::unique_ptr<Part> done = std::move(ring[slot]);
        const bool ok = emit(done.get(), name);
        spare.push_back(std::move(done));
        if (!ok) {
            for (Thread& t : threads) t.join();
            return false;
        }
        launch(slot);
    }
    if (read_failed) {
        if (text) {
            out_->write(closing_.data(), closing_.size());
            closing_.clear();
            double_byte_state_ = false;
        }
        report(name, skipped_ + read_error_at,
               std::string("read error: ") + std::strerror(read_errno));
        return false;
    }
    return true;
}

bool JobRunner::finish(const std::string& name) {
    bool ok = closing_.empty() || write(closing_.data(), closing_.size(), 0, name);
    closing_.clear();
    double_byte_state_ = false;
    return ok;
}

}  // namespace zeq::cli
