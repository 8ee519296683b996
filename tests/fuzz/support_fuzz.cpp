/*
 * Checks conversions made through QorICONV_Init, QorICONV_Convert and QorICONV_Term, and supplies
 * the temporary directory, file and cache helpers the fuzz targets run on. check_pair converts an
 * input once on a fresh handle and keeps that result as the baseline, then repeats the call on
 * other handles after size queries, short rooms and failures. Every conversion goes through
 * convert, which puts guard bytes behind the buffer, and same compares the outcomes. A violated
 * expectation ends in broken, which aborts the process, so code after a check can rely on what was
 * checked.
 */
#include "support_fuzz.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <ftw.h>
#include <unistd.h>

#include "api/conversion_handle.h"
#include "api/conversion_step.h"
#include "codeset/code_set_names.h"
#include "locate/table_cache.h"
#include "table/loaded_table.h"
#include "locate/table_locate.h"
#include "table/sbcs_pivot.h"
#include "tests/support/temp_dir.h"
#include "zeqiconv.h"

namespace zeq::fuzz {

namespace {

// The result of remove is ignored and 0 is returned because a nonzero value would end the nftw
// walk, leaving the remaining entries in place.
int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
    std::remove(path);
    return 0;
}

void remove_root() { remove_tree(scratch_root()); }

bool defined_result(ResultCode rc) {
    return rc == RC_OK || rc == RC_NO_MEMORY || rc == RC_ILLEGAL_SEQUENCE || rc == RC_INCOMPLETE_INPUT ||
           rc == RC_OUTPUT_TOO_SMALL || rc == RC_FAILED;
}

struct Converted {
    ResultCode rc;
    uint32_t length;
    Bytes out;
};

constexpr std::size_t kGuard = 16;
constexpr uint8_t kFill = 0xA5;

// One call into a buffer of `capacity` bytes and guard bytes behind it.
// Towards UCS-2 a table-driven step takes a capacity of 1 for a size query.
bool one_is_query(const ConversionHandle* h) {
    if (!h->single_step || h->first_step == nullptr || h->first_step->route != zeq::RouteKind::kTables) return false;
    const char* to = h->first_step->to_code_set;
    return to[0] == '\0' || std::strcmp(to, "UCS-2") == 0;
}

Converted convert(ConversionHandle* h, const Bytes& input, uint32_t capacity, uint32_t from, uint32_t to) {
    Bytes buffer(capacity + kGuard, kFill);
    // data() of an empty vector may be null, so an empty input is passed as a valid pointer with
    // length 0.
    static const uint8_t kNothing = 0;
    Converted c;
    // The length goes in as the capacity and comes back as the output length, or as the reported
    // size for a query.
    c.length = capacity;
    c.rc = QorICONV_Convert(h, input.empty() ? &kNothing : input.data(), static_cast<uint32_t>(input.size()),
                            buffer.data(), &c.length);
    if (!defined_result(c.rc)) broken("Convert: result code outside the defined set", from, to, c.rc);
    // Lack of memory or another failure cannot come from a plain call here.
    if (c.rc == RC_NO_MEMORY || c.rc == RC_FAILED) broken("Convert: RC_NO_MEMORY or RC_FAILED", from, to, c.rc);
    for (std::size_t i = capacity; i < buffer.size(); ++i)
        if (buffer[i] != kFill) broken("Convert wrote past the capacity", from, to, static_cast<long>(i));
    // After a size query c.out stays empty and only rc and length carry the answer, so such a
    // result is compared by those two fields.
    const bool size_query = capacity == 0 || (capacity == 1 && one_is_query(h));
    if (size_query) {
        for (std::size_t i = 0; i < capacity; ++i)
            if (buffer[i] != kFill) broken("a size query wrote", from, to, static_cast<long>(i));
    } else if (c.rc == RC_OK || c.rc == RC_OUTPUT_TOO_SMALL || c.rc == RC_ILLEGAL_SEQUENCE ||
               c.rc == RC_INCOMPLETE_INPUT) {
        if (c.length > capacity) broken("output length beyond the capacity", from, to, c.length);
        c.out.assign(buffer.begin(), buffer.begin() + c.length);
    }
    return c;
}

// Owns one conversion handle for a scope. Since broken does not return, a constructed Handle holds
// a non-null h, and the destructor also checks that closing it succeeds.
struct Handle {
    ConversionHandle* h = nullptr;
    Handle(uint32_t from, uint32_t to) {
        const ResultCode rc = QorICONV_Init(from, to, &h);
        if (!defined_result(rc)) broken("Init: result code outside the defined set", from, to, rc);
        if (rc != RC_OK) {
            if (h != nullptr) broken("Init failed but gave a handle", from, to, rc);
            broken("Init failed without an allocation failure", from, to, rc);
        }
        if (h == nullptr) broken("Init gave RC_OK and no handle", from, to, rc);
    }
    ~Handle() {
        if (QorICONV_Term(h) != RC_OK) broken("Term failed", 0, 0, 0);
    }
    // One step with a converter: capacity 0 (1 towards UCS-2) is a size query.
    bool table_driven() const {
        return h->single_step && h->first_step != nullptr && h->first_step->route == zeq::RouteKind::kTables;
    }
};

// The detail tells which comparison failed: both codes packed together (codes 1 and 2 would give
// 258), the length difference, or -1 when only the bytes differ.
void same(const Converted& a, const Converted& b, const char* what, uint32_t from, uint32_t to) {
    if (a.rc != b.rc) broken(what, from, to, (a.rc << 8) | b.rc);
    if (a.length != b.length) broken(what, from, to, static_cast<long>(a.length) - b.length);
    if (a.out != b.out) broken(what, from, to, -1);
}

}  // namespace

void broken(const char* what, uint32_t from, uint32_t to, long detail) {
    std::fprintf(stderr, "contract broken: %s (%u to %u, %ld)\n", what, from, to, detail);
    std::abort();
}

const std::string& scratch_root() {
    static const std::string root = [] {
        // mkdtemp writes the final name into its argument, so the pattern has to be a mutable,
        // NUL-terminated buffer.
        std::vector<char> pattern = zeq::test_support::temp_dir_pattern("zeq-fuzz");
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        std::atexit(remove_root);
        return std::string(pattern.data());
    }();
    return root;
}

void write_file(const std::string& path, const uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    // The data is written as a single item, so success returns 1. A size of 0 would return 0,
    // hence the skip; the empty file is still created by fopen.
    if (size != 0 && std::fwrite(data, size, 1, f) != 1) std::abort();
    std::fclose(f);
}

void write_file(const std::string& path, const std::string& text) {
    write_file(path, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// FTW_DEPTH visits a directory after its contents, since remove fails on a directory that is not
// empty. FTW_PHYS keeps the walk from following symbolic links out of the tree.
void remove_tree(const std::string& path) { nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS); }

void forget_loaded_data() {
    code_set_names_reset_for_test();
    table_locate_reset_for_test();
    sbcs_pivot_forget_for_test();
    table_cache_drop_unused_for_test(loaded_table_free_derived);
}

// Returns the converted bytes only for RC_OK; a failed conversion and an empty output both give an
// empty result.
Bytes check_pair(uint32_t from, uint32_t to, const Bytes& input) {
    // 15 input bytes give a room of 76. An output that still does not fit is accepted, and the
    // RC_OUTPUT_TOO_SMALL result becomes the baseline.
    const uint32_t room = static_cast<uint32_t>(4 * input.size() + 16);
    Converted whole;
    bool table_driven;
    {
        Handle h(from, to);
        table_driven = h.table_driven();
        whole = convert(h.h, input, room, from, to);
    }
    if (table_driven) {
        // A size query leaves the handle as it was.
        Handle h(from, to);
        const Converted query = convert(h.h, input, 0, from, to);
        if (whole.rc == RC_OK && (query.rc != RC_OK || query.length != whole.length))
            broken("size query disagrees with the conversion", from, to,
                   static_cast<long>(query.length) - whole.length);
        if (one_is_query(h.h)) {
            const Converted one = convert(h.h, input, 1, from, to);
            if (one.rc != query.rc || one.length != query.length)
                broken("a capacity of 1 towards UCS-2 is no size query", from, to, one.rc);
        }
        // Uses the handle that just answered the queries, so any state they left behind would show
        // up as a difference from the baseline.
        same(convert(h.h, input, room, from, to), whole, "after a size query", from, to);
    }
    bool ucs2_target;
    {
        Handle h(from, to);
        ucs2_target = one_is_query(h.h);
    }
    // Half the length must not itself be a size query. Where 1 is a query, an output of 2 bytes
    // would halve to 1, so 4 is the minimum, giving 2; elsewhere 2 gives 1, while 1 would give 0.
    if (whole.rc == RC_OK && whole.length >= (ucs2_target ? 4u : 2u)) {
        // Room for half the output: no room, and the handle as it was.
        Handle h(from, to);
        const Converted half = convert(h.h, input, whole.length / 2, from, to);
        if (half.rc != RC_OUTPUT_TOO_SMALL) broken("half the room is not too small", from, to, half.rc);
        same(convert(h.h, input, room, from, to), whole, "after a call without room", from, to);
        // A capacity equal to the output length must be enough, which catches a bound that is off
        // by one.
        Handle exact(from, to);
        same(convert(exact.h, input, whole.length, from, to), whole, "into the exact size", from, to);
    }
    if (whole.rc != RC_OK) {
        // A failed call leaves the handle as it was.
        Handle h(from, to);
        // This result is dropped because the call only serves to fail on the handle; the next one
        // must repeat the baseline's code, length and partial output.
        convert(h.h, input, room, from, to);
        same(convert(h.h, input, room, from, to), whole, "after a failed call", from, to);
    }
    return whole.rc == RC_OK ? whole.out : Bytes{};
}

}  // namespace zeq::fuzz
