// Describing a stream (which tables it converts through, or why none) and
// listing the code sets that the data directories hold tables for.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/stream.h"
#include "codeset/code_set_names.h"
#include "converter/stream_support.h"
#include "locate/open_outcome.h"
#include "locate/table_cache.h"
#include "locate/table_locate.h"
#include "locate/table_search.h"
#include "platform/alloc.h"
#include "platform/platform.h"
#include "table/uconv_object.h"
#include "locate/uconv_table_file.h"
#include "zeqiconv_stream.h"

namespace zeq {

namespace {

// Fills the description a stream open reports and lists the code sets found in the data
// directories. For an open, stream_describe_tables clears the result fields and records the tables
// in use, then stream_describe_outcome overwrites them with a reason when the route is the
// built-in one, so the two must run in that order. The listing gathers names from the directories
// into one block, sorts them, looks up each name's table and only then calls the visitor. The
// visitors passed to the directory walk report a lack of memory through a flag in the shared
// NameList, which is checked once the walk is over.
void copy_text(char* to, std::size_t size, const char* from) {
    std::snprintf(to, size, "%s", from != nullptr ? from : "");
}

// Appends at table_count, which stream_describe_tables has just set to zero. The source table goes
// first; with only a writing table, that one takes slot 0. A table without a cache entry gets an
// empty path.
void add_table(ZeqDescription* d, const char* code_set, const UconvObject* table) {
    ZeqTableInfo& t = d->tables[d->table_count++];
    copy_text(t.code_set, sizeof t.code_set, code_set);
    t.kind = table->kind;
    copy_text(t.path, sizeof t.path, table->entry != nullptr ? table->entry->path : "");
    platform_display_path(t.path);
}

}  // namespace

// Reads stream->route and stream->converter, so both must be set before the call. On any route but
// the tables one the description keeps no tables and problem ZEQ_OK.
void stream_describe_tables(const ZeqStream* stream, const char* from_code_set,
                            const char* to_code_set, ZeqDescription* d) {
    d->table_count = 0;
    d->problem = ZEQ_OK;
    d->problem_path[0] = '\0';
    d->reason[0] = '\0';
    d->searched[0] = '\0';
    if (stream->route == ZEQ_ROUTE_TABLES) {
        if (const UconvObject* t = converter_reading_table(stream->converter))
            add_table(d, from_code_set, t);
        if (const UconvObject* t = converter_writing_table(stream->converter))
            add_table(d, to_code_set, t);
        return;
    }
}

namespace {

// A cursor over a caller's buffer: `length` leaves out the terminator and is where the next
// directory goes.
struct SearchedText {
    char* text;
    std::size_t size;
    std::size_t length;
    bool cut;
};

int add_searched(void* context, const char* directory) {
    auto* t = static_cast<SearchedText*>(context);
    const std::size_t length = std::strlen(directory);
    const std::size_t separator = t->length != 0 ? 1 : 0;
    constexpr std::size_t kCutMark = 3;  // "..."
    // Room for "..." and its terminator is kept back after every append, so the mark always fits.
    // With size 20 and two 9-character directories, the first needs 0+0+9+3 = 12 and fits; the
    // second needs 9+1+9+3 = 22, so "..." is written at offset 9 and the walk is told to stop.
    if (t->length + separator + length + kCutMark >= t->size) {
        std::memcpy(t->text + t->length, "...", kCutMark + 1);
        t->cut = true;
        return 1;
    }
    if (separator != 0) t->text[t->length++] = ';';
    std::memcpy(t->text + t->length, directory, length + 1);
    t->length += length;
    return 0;
}

// The directories the search walked, into d->searched (empty without
// memory), in the system's form.
void describe_searched(ZeqDescription* d) {
    SearchedText t{d->searched, sizeof d->searched, 0, false};
    // The text must be a valid string even if the walk visits nothing, since it is converted in
    // place below.
    d->searched[0] = '\0';
    if (table_directories_walk(add_searched, &t) != 0) d->searched[0] = '\0';
    platform_display_path(d->searched);
}

}  // namespace

// Cases that return have written their whole reason; those that break share the ending below,
// which builds it from the status name and the detail. `to` serves the malformed modifier message
// only.
void stream_describe_outcome(const OpenOutcome* outcome, const char* to, ZeqDescription* d) {
    copy_text(d->problem_path, sizeof d->problem_path, outcome->path);
    platform_display_path(d->problem_path);
    const char* name = open_status_name(outcome->status);
    // Never null from here on, so the test of its first character below holds for an outcome
    // without a reason.
    const char* detail = outcome->reason != nullptr ? outcome->reason : "";
    switch (outcome->status) {
        case OpenStatus::kOpened:
            d->problem = ZEQ_FAILED;
            copy_text(d->reason, sizeof d->reason, "the converter could not be opened");
            return;
        case OpenStatus::kNoTable:
            d->problem = ZEQ_NO_TABLES;
            std::snprintf(d->reason, sizeof d->reason, "no conversion table for %s",
                          outcome->code_set);
            describe_searched(d);
            return;
        case OpenStatus::kMalformedModifier:
            d->problem = ZEQ_UNKNOWN_CODE_SET;
            std::snprintf(d->reason, sizeof d->reason,
                          "malformed modifier in the code set name %s", to);
            return;
        case OpenStatus::kUnknownCodeSet:
            d->problem = ZEQ_UNKNOWN_CODE_SET;
            break;
        case OpenStatus::kNoMemory:
            d->problem = ZEQ_NO_MEMORY;
            break;
        case OpenStatus::kNotRegularFile:
        case OpenStatus::kUnreadable:
        case OpenStatus::kMalformed:
        case OpenStatus::kNoSubstitution:
            d->problem = ZEQ_UNUSABLE_TABLE;
            break;
    }
    // "not a regular file", "unreadable table: ...", "malformed table: ...".
    if (detail[0] != '\0' && outcome->status != OpenStatus::kNotRegularFile &&
        outcome->status != OpenStatus::kNoSubstitution)
        std::snprintf(d->reason, sizeof d->reason, "%s: %s", name, detail);
    else
        copy_text(d->reason, sizeof d->reason, name);
}

// The caller sets to->size beforehand. The copy overwrites that field with the source's size, so
// it is set again to the bytes really filled: a smaller record keeps its own size, a larger one is
// told sizeof(ZeqDescription).
void stream_copy_description(const ZeqDescription* from, ZeqDescription* to) {
    const uint32_t size = std::min<uint32_t>(to->size, sizeof(ZeqDescription));
    std::memcpy(to, from, size);
    to->size = size;
}

}  // namespace zeq

namespace {

// 64 characters and the terminator; the fixed width lets qsort move names as plain records.
constexpr std::size_t kNameSize = 65;
constexpr char kTableDir[] = "\\uconvTab";
constexpr char kIndexListName[] = "\\uconvTab\\ucstbl.lst";

// Code set names collected from the data directories, in one growing block
// (no standard containers: their memory would bypass the allocation hook).
struct NameList {
    // Owned by the list, null until the first name; zeq_list_code_sets frees it.
    char (*names)[kNameSize];
    std::size_t count;
    std::size_t capacity;
    bool out_of_memory;
};

// What the search found for one name: its table's kind (0 when unusable)
// and path ("" when none).
struct FoundTable {
    int32_t kind;
    char path[zeq::kTablePathMax + 1];
};

// Empty names and those over 64 characters are passed over silently. Duplicates are kept here and
// skipped after sorting. Capacity runs 32, 64, 128 and so on.
void add_name(NameList* list, const char* name) {
    const std::size_t length = std::strlen(name);
    if (length == 0 || length >= kNameSize) return;
    if (list->count == list->capacity) {
        const std::size_t capacity = list->capacity == 0 ? 32 : 2 * list->capacity;
        // Kept apart from list->names: when realloc fails the old block is still allocated, and
        // the list must go on pointing to it to be freed.
        void* grown = zeq::platform_realloc(list->names, capacity * kNameSize);
        if (grown == nullptr) {
            list->out_of_memory = true;
            return;
        }
        list->names = static_cast<char (*)[kNameSize]>(grown);
        list->capacity = capacity;
    }
    std::memcpy(list->names[list->count++], name, length + 1);
}

// The index list lies among the table files but is no table itself. Zero is returned even after a
// failed add, as the flag carries that.
int visit_file(void* context, const char* name) {
    if (std::strcmp(name, "ucstbl.lst") != 0) add_name(static_cast<NameList*>(context), name);
    return 0;
}

// Must place equal names side by side, because duplicates are found by comparing neighbours only.
int compare_names(const void* a, const void* b) {
    return zeq::index_list_compare(a, b);
}

// One directory of the table search: the files of its "uconvTab" and the
// code sets of its index list.
void collect(NameList* list, const char* dir, std::size_t dir_length) {
    char path[zeq::kTablePathMax + 1];
    // sizeof kTableDir counts the terminator, so a path that passes fits whole. A longer directory
    // is skipped, its index list included.
    if (dir_length + sizeof kTableDir > sizeof path) return;
    std::memcpy(path, dir, dir_length);
    std::memcpy(path + dir_length, kTableDir, sizeof kTableDir);
    // Any other listing failure is ignored, and the index list is still tried.
    if (zeq::platform_list_files(path, visit_file, list) == zeq::kPlatformNoMemory) {
        list->out_of_memory = true;
        return;
    }

    zeq::TableIndexList* index = nullptr;
    const int loaded = zeq::index_list_load_status(dir, dir_length, kIndexListName, &index);
    if (loaded == 6) list->out_of_memory = true;
    if (loaded != 0) return;
    // Records follow the header at a stride the list itself gives, each starting with its name:
    // with a header of 16 bytes and records of 80, entry 2 is at 16 + 2*80 = 176.
    const auto* base = reinterpret_cast<const uint8_t*>(index);
    for (uint32_t i = 0; i < index->entry_count; ++i)
        add_name(list, reinterpret_cast<const char*>(base + index->header_size +
                                                     std::size_t{i} * index->record_size));
    zeq::index_list_free(&index);
}

int collect_directory(void* context, const char* directory) {
    collect(static_cast<NameList*>(context), directory, std::strlen(directory));
    return 0;
}

// The directories the table search walks, as it walks them.
void collect_all(NameList* list) {
    // collect_directory always returns 0, so a nonzero result here comes from the walk itself.
    if (zeq::table_directories_walk(collect_directory, list) != 0) list->out_of_memory = true;
}

}  // namespace

namespace {

struct CodePageWalk {
    ZeqCodePageVisitor visit;
    void* context;
};

// Passes the caller's own context and hands its result back unchanged.
int visit_code_page(void* context, uint32_t code_page, const char* name) {
    const auto* walk = static_cast<const CodePageWalk*>(context);
    return walk->visit(walk->context, code_page, name);
}

}  // namespace

extern "C" ZEQICONV_API ZeqStatus ZEQICONV_CALL zeq_list_configured_code_pages(
    ZeqCodePageVisitor visit, void* context) {
    if (visit == nullptr) return ZEQ_BAD_ARGUMENT;
    CodePageWalk walk{visit, context};
    const ResultCode rc = zeq::code_set_names_visit(visit_code_page, &walk);
    return rc == RC_OK ? ZEQ_OK : ZEQ_NO_MEMORY;
}

extern "C" ZEQICONV_API ZeqStatus ZEQICONV_CALL zeq_list_code_sets(ZeqListVisitor visit,
                                                                   void* context) {
    if (visit == nullptr) return ZEQ_BAD_ARGUMENT;
    NameList list{nullptr, 0, 0, false};
    collect_all(&list);
    if (list.out_of_memory) {
        zeq::platform_free(list.names);
        return ZEQ_NO_MEMORY;
    }
    if (list.count > 1) std::qsort(list.names, list.count, kNameSize, compare_names);

    // Every name's table is found and read before the first visit, so that a
    // lack of memory anywhere fails the call with nothing visited rather than
    // listing a usable table as unusable.
    auto* found = static_cast<FoundTable*>(zeq::platform_alloc(sizeof(FoundTable) * (list.count + 1)));
    ZeqStatus status = found != nullptr ? ZEQ_OK : ZEQ_NO_MEMORY;
    for (std::size_t i = 0; i < list.count && status == ZEQ_OK; ++i) {
        FoundTable& f = found[i];
        f.kind = 0;
        f.path[0] = '\0';
        // For A, A, B only slots 0 and 2 are looked up; the visiting loop skips slot 1 by the same
        // test.
        if (i > 0 && std::strcmp(list.names[i], list.names[i - 1]) == 0) continue;
        const int searched = zeq::table_search(list.names[i], f.path);
        if (searched == zeq::kSearchNoMemory) status = ZEQ_NO_MEMORY;
        // A name without a table is still listed, with kind 0 and an empty path.
        if (searched != 0) {
            f.path[0] = '\0';
            continue;
        }
        zeq::TableCacheEntry* entry = nullptr;
        // If this fails for another reason than memory, the path stays with kind 0, which shows
        // the visitor which file is unusable.
        const int rc = zeq::table_cache_acquire(f.path, &entry);
        if (rc == 0) {
            // Read while the entry is still held; nothing of the table is used after the release.
            f.kind = zeq::table_kind(entry->table.table_data);
            zeq::table_cache_release(entry);
        } else if (rc == 6) {
            status = ZEQ_NO_MEMORY;
        }
    }
    for (std::size_t i = 0; i < list.count && status == ZEQ_OK; ++i) {
        if (i > 0 && std::strcmp(list.names[i], list.names[i - 1]) == 0) continue;
        zeq::platform_display_path(found[i].path);
        // A nonzero result ends the listing early, and the call still returns ZEQ_OK. The name and
        // path point into blocks freed below, so a visitor that keeps them must copy them.
        if (visit(context, list.names[i], found[i].kind, found[i].path) != 0) break;
    }
    zeq::platform_free(found);
    zeq::platform_free(list.names);
    return status;
}
