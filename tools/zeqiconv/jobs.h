// --jobs: one input converted on several threads. The input is read in
// parts that end where a cut cannot change a byte of the conversion (whole
// records; for a text, a character boundary that the bytes before the cut
// make certain), each part converts on its own stream, and the parts'
// output is written in input order. The first failure in input order is
// reported with its offset in the whole input, after exactly the output
// that one job writes before it; nothing of a later part is written. The
// parts of a regular file are read by their own threads at their offsets
// (where the system has positional reads); other inputs are read in turn by
// the command's thread.
//
// A stateful target (shift-out / shift-in) from a stateless source is cut
// too: each part is converted from the single-byte state, and its first
// characters once more from the double-byte state, until both readings
// reach the same state; the part before decides which reading is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "convert.h"
#include "records.h"
#include "shape.h"
#include "zeqiconv_stream.h"

namespace zeq::cli {

struct JobSetup {
    int jobs = 1;
    // Opens one more stream like the command's (null on failure).
    std::function<ZeqStream*()> open;
    ConversionShape shape;
    // Records, as the command converts them (format None: a text).
    RecordOptions records;
    std::string from, to;  // the code sets as zeq_open takes them
    std::size_t part_size = std::size_t{8} << 20;
};

class JobRunner {
public:
    JobRunner(const JobSetup& setup, Output* out, Progress* progress);
    ~JobRunner();

    // Whether this conversion can be cut exactly; when not, the caller
    // converts with one job. Opens the threads' streams.
    bool prepare();

    // Converts one input file (a text carries its state from one file to
    // the next). Prints the message and returns false on failure.
    bool convert(Input* in, const std::string& name);

    // Ends a text: the closing shift-in of a stateful target.
    bool finish(const std::string& name);

    struct Part;

private:
    enum class Cut { Text, Fixed, Variable, Blocks };
    std::size_t find_cut(const uint8_t* bytes, std::size_t count, bool* bad) const;
    void convert_part(int worker, Part* part);
    void convert_text(int worker, Part* part) const;
    void convert_records(int worker, Part* part);
    bool emit(Part* part, const std::string& name);
    bool write(const uint8_t* bytes, std::size_t count, uint64_t at, const std::string& name);
    void report(const std::string& name, uint64_t offset, const std::string& what);

    JobSetup setup_;
    Output* out_;
    Progress* progress_;
    Cut cut_ = Cut::Text;
    std::vector<ZeqStream*> streams_;  // three per thread for a stateful target
    struct RecordWorker;
    std::vector<std::unique_ptr<RecordWorker>> record_workers_;
    std::vector<bool> lead_;           // double-byte source: the bytes that begin a pair
    std::vector<uint8_t> priming_;     // source bytes of a double-byte character of the target
    bool double_byte_state_ = false;   // of the target after the parts written so far
    std::vector<uint8_t> closing_;     // what ends the text now
    uint64_t skipped_ = 0;             // byte-order mark bytes dropped at the input's start
    std::FILE* file_ = nullptr;        // the input, when the parts' threads read it
};

}  // namespace zeq::cli
