// The streaming interface (zeqiconv_stream.h): open, convert in pieces,
// finish, reset, error detail, close, version. It runs one converter of the
// route of its pair (route.h), as the five QorICONV_ functions do, but
// reports what they cannot: how much of a piece was consumed, where a
// conversion stopped and why.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "codeset/code_page_class.h"
#include "api/result_codes.h"
#include "api/route.h"
#include "api/stream.h"
#include "codeset/name_resolve.h"
#include "converter/converter.h"
#include "converter/stream_support.h"
#include "locate/open_outcome.h"
#include "platform/alloc.h"
#include "zeqiconv_stream.h"

#ifndef ZEQ_LIBRARY_VERSION
// A build that defines the macro itself keeps its own value; zeq_version returns whichever string
// results.
#define ZEQ_LIBRARY_VERSION "0.0.0"
#endif

using zeq::Converter;

namespace {

// The most input handed to the converter layer in one call: it bounds the
// pivot's intermediate buffer and keeps every count within 32 bits.
constexpr std::size_t kMaxExecInput = std::size_t{1} << 20;
constexpr int kNameSize = zeq::kCodeSetNameSize;

// A code set as the caller named it, resolved.
struct CodeSet {
    char name[kNameSize];    // as the converter layer takes it ("UCS-2" for UCS-2)
    char plain[kNameSize];   // without "@" modifiers, for messages and descriptions
    bool ucs2;
    bool has_code_page;      // known number, for the built-in tables
    uint32_t code_page;
    bool unicode_form;       // UTF-16 or UTF-32 (UTF-16LE, ...)
};

void from_resolved(const zeq::ResolvedName& r, CodeSet* c) {
    std::memset(c, 0, sizeof *c);
    std::memcpy(c->name, r.name, kNameSize);
    std::memcpy(c->plain, r.plain, kNameSize);
    c->ucs2 = r.form == zeq::NameForm::kUcs2;
    if (c->ucs2) std::memcpy(c->name, "UCS-2", 6);
    c->has_code_page = r.has_code_page;
    c->code_page = r.code_page;
    // UTF-16 and UTF-32 are checked on their way even to themselves (and a
    // mark is written for the mark read): never an identity copy.
    c->unicode_form = r.form != zeq::NameForm::kTable && r.form != zeq::NameForm::kUcs2 &&
                      r.form != zeq::NameForm::kUtf8;
}

ZeqStatus status_of(zeq::ResolveResult result) {
    switch (result) {
        case zeq::ResolveResult::kOk: return ZEQ_OK;
        case zeq::ResolveResult::kNoMemory: return ZEQ_NO_MEMORY;
        default: return ZEQ_UNKNOWN_CODE_SET;
    }
}

ZeqStatus resolve_code_page(uint32_t code_page, CodeSet* c) {
    zeq::ResolvedName r;
    const ZeqStatus status = status_of(zeq::resolve_code_page(code_page, &r));
    if (status == ZEQ_OK) from_resolved(r, c);
    return status;
}

ZeqStatus resolve_name(const char* text, CodeSet* c) {
    zeq::ResolvedName r;
    const ZeqStatus status = status_of(zeq::resolve_name(text, &r));
    if (status == ZEQ_OK) from_resolved(r, c);
    return status;
}

// A range test, which relies on ZEQ_ACTION_DEFAULT being the lowest enumerator and
// ZEQ_ACTION_SUBSTITUTE the highest, with no gaps between.
bool valid_action(ZeqAction a) { return a >= ZEQ_ACTION_DEFAULT && a <= ZEQ_ACTION_SUBSTITUTE; }

// The caller's options over the defaults; fields past its size stay default.
ZeqStatus read_options(const ZeqOptions* given, ZeqOptions* options) {
    std::memset(options, 0, sizeof *options);
    options->size = sizeof *options;
    if (given == nullptr) return ZEQ_OK;
    if (given->size < offsetof(ZeqOptions, flags) + sizeof given->flags) return ZEQ_BAD_ARGUMENT;
    std::memcpy(options, given, std::min<std::size_t>(given->size, sizeof *options));
    if ((options->flags & ~(ZEQ_TABLES_REQUIRED | ZEQ_ALLOW_BUILTIN)) != 0) return ZEQ_BAD_ARGUMENT;
    if (!valid_action(options->unmappable) || !valid_action(options->invalid)) return ZEQ_BAD_ARGUMENT;
    if (options->substitution != nullptr &&
        (options->substitution_length < 1 || options->substitution_length > 31))
        return ZEQ_BAD_ARGUMENT;
    if (options->newline != ZEQ_NEWLINE_DEFAULT && options->newline != ZEQ_NEWLINE_UNIX)
        return ZEQ_BAD_ARGUMENT;
    return ZEQ_OK;
}

zeq::Action converter_action(ZeqAction a) {
    switch (a) {
        case ZEQ_ACTION_STOP: return zeq::Action::kStop;
        case ZEQ_ACTION_SKIP: return zeq::Action::kSkip;
        case ZEQ_ACTION_SUBSTITUTE: return zeq::Action::kSubstitute;
        default: return zeq::Action::kDefault;
    }
}

// The stream's actions, which its converter applies where it meets each
// character; substitution asked for from a table without bytes stops there.
ZeqStatus apply_options(ZeqStream* s, const ZeqOptions* o) {
    zeq::ConverterActions actions;
    actions.unmappable = s->substitution_missing ? zeq::Action::kStop : converter_action(o->unmappable);
    actions.invalid = converter_action(o->invalid);
    actions.bytes = static_cast<const uint8_t*>(o->substitution);
    actions.length = o->substitution != nullptr ? o->substitution_length : 0;
    switch (zeq::converter_set_actions(s->converter, actions)) {
        case zeq::ActionsResult::kOk: return ZEQ_OK;
        case zeq::ActionsResult::kNoMemory: return ZEQ_NO_MEMORY;
        default: return ZEQ_BAD_ARGUMENT;
    }
}

void clear_error(ZeqStream* s) {
    std::memset(&s->error, 0, sizeof s->error);
    s->error.size = sizeof s->error;
    s->error.status = ZEQ_OK;
    // All bits set stands for "no code point"; 0 could not, since U+0000 is a character.
    s->error.code_point = 0xFFFFFFFFu;
}

// Writes "0E 41 42" style text and stops before a byte that might not fit. Sixteen bytes take 2 +
// 15 * 3 = 47 characters; with 49 bytes of room the last one starts at 44, and 44 + 4 < 49 still
// lets it in.
void hex_bytes(const uint8_t* bytes, std::size_t count, char* text, std::size_t size) {
    std::size_t used = 0;
    text[0] = '\0';
    for (std::size_t i = 0; i < count && used + 4 < size; ++i)
        used += static_cast<std::size_t>(
            std::snprintf(text + used, size - used, i == 0 ? "%02X" : " %02X", bytes[i]));
}

// `bytes` must point to at least `length` readable bytes. The status picks the message; the code
// point is stored for ZEQ_UNMAPPABLE alone.
void record_error(ZeqStream* s, ZeqStatus status, std::size_t offset, const uint8_t* bytes,
                  std::size_t length, uint32_t code_point) {
    clear_error(s);
    ZeqError& e = s->error;
    e.status = status;
    e.offset = offset;
    // The full length, which may exceed the number of bytes kept in e.bytes below.
    e.length = static_cast<uint32_t>(length);
    std::memcpy(e.bytes, bytes, std::min(length, sizeof e.bytes));
    // The message names at most 16 bytes, so that a 64-character code set
    // name and the bytes always fit it; e.bytes keeps up to 32.
    char hex[3 * 16 + 1];
    hex_bytes(bytes, std::min<std::size_t>(length, 16), hex, sizeof hex);
    if (status == ZEQ_UNMAPPABLE) {
        e.code_point = code_point;
        std::snprintf(e.message, sizeof e.message, "character cannot be converted to %s (U+%04X)",
                      s->description.to_code_set, static_cast<unsigned>(code_point));
        // Appended so that a caller who asked for substitution learns why the conversion stopped
        // all the same.
        if (s->substitution_missing) {
            const std::size_t used = std::strlen(e.message);
            std::snprintf(e.message + used, sizeof e.message - used,
                          "; the table has no substitution character");
        }
    } else if (status == ZEQ_INCOMPLETE_INPUT) {
        std::snprintf(e.message, sizeof e.message, "input ends inside a character (bytes %s)", hex);
    } else {
        std::snprintf(e.message, sizeof e.message, "not a character of %s (bytes %s)",
                      s->description.from_code_set, hex);
    }
}

// The room left holds no whole output character of the smallest kind: the
// converter layer would take it as a size query.
bool room_too_small(const ZeqStream* s, std::size_t room) {
    // One byte left is enough for a single-byte target but not for UCS-2, whose units take two.
    return room == 0 || (s->target_ucs2 && room < 2);
}

// One pass of the converter over the rest of the piece, as far as it goes:
// the status, with *consumed and *written advanced and, at a stop, the
// character there in *stop. Before the end of the text (not `end`, or a
// chunk before the last) the converter holds back what may begin a sequence
// that the next input completes.
ZeqStatus exec_converter(ZeqStream* s, const uint8_t* in, std::size_t n, uint8_t* out,
                         std::size_t room, bool end, std::size_t* consumed, std::size_t* written,
                         zeq::ExecStop* stop) {
    for (;;) {
        const std::size_t rest = n - *consumed;
        if (rest == 0) return ZEQ_OK;
        if (room_too_small(s, room - *written)) return ZEQ_OUTPUT_FULL;
        const std::size_t chunk = std::min(rest, kMaxExecInput);
        zeq::converter_set_text_continues(s->converter, !end || chunk < rest);
        const zeq::ExecResult r = zeq::converter_exec_naming_stop(
            s->converter, in + *consumed, chunk, out + *written, room - *written);
        *consumed += r.consumed;
        *written += r.written;
        if (r.status == zeq::ExecStatus::kOk) continue;
        // A character cut by the end of a chunk, not of the piece: the next
        // chunk starts with it.
        if (r.status == zeq::ExecStatus::kIncomplete && chunk < rest && r.consumed != 0) continue;
        *stop = r.stop;
        return zeq::stream_status_of(r.status);
    }
}

// The character at a stop, as the converter's result names it (or the
// bytes there, unnamed).
zeq::ExecStop char_at(std::size_t count, const zeq::ExecStop& stop) {
    if (stop.length != 0) return stop;
    zeq::ExecStop c;
    c.length = static_cast<uint32_t>(count);
    return c;
}

// Writes the target's substitution character: kOk, kOutputFull, or
// kStopped where there is none.
zeq::ExecStatus write_substitution(ZeqStream* s, uint8_t* out, std::size_t room,
                                   std::size_t* written) {
    uint8_t* op = out + *written;
    std::size_t left = room - *written;
    const std::size_t before = left;
    const zeq::ExecStatus rc = zeq::converter_write_substitution(s->converter, &op, &left);
    *written += before - left;
    return rc;
}

ZeqStatus finish(ZeqStream* s, uint8_t* out, std::size_t room, std::size_t* written) {
    uint8_t* op = out + *written;
    std::size_t left = room - *written;
    const std::size_t before = left;
    if (zeq::converter_finish(s->converter, &op, &left, false) != zeq::ExecStatus::kOk)
        return ZEQ_OUTPUT_FULL;
    *written += before - left;
    const zeq::ConverterState initial{0, 0};
    zeq::converter_restore_state(s->converter, &initial);
    return ZEQ_OK;
}

// Where the converter stopped: the character there, for zeq_last_error.
ZeqStatus report_stop(ZeqStream* s, const uint8_t* in, std::size_t n, std::size_t at,
                      const zeq::ExecStop& stop) {
    const zeq::ExecStop c = char_at(n - at, stop);
    if (c.code_point != zeq::kNoCodePoint) {
        // A character of the source that the target lacks.
        record_error(s, ZEQ_UNMAPPABLE, at, in + at, c.length, c.code_point);
    } else {
        record_error(s, ZEQ_ILLEGAL_INPUT, at, in + at, c.length, 0xFFFFFFFFu);
    }
    return s->error.status;
}

// The converter applies the actions itself: a stop is the caller's to see.
// Only a character cut by the end of the text is handled here, as invalid
// input.
ZeqStatus convert(ZeqStream* s, const uint8_t* in, std::size_t n, uint8_t* out, std::size_t room,
                  uint32_t flags, std::size_t* consumed, std::size_t* written) {
    const bool end = (flags & ZEQ_END) != 0;
    if (n != 0 && room_too_small(s, room)) return ZEQ_OUTPUT_FULL;
    zeq::ExecStop stop;
    const ZeqStatus status = exec_converter(s, in, n, out, room, end, consumed, written, &stop);
    if (status == ZEQ_ILLEGAL_INPUT) return report_stop(s, in, n, *consumed, stop);
    if (status == ZEQ_INCOMPLETE_INPUT) {
        record_error(s, status, *consumed, in + *consumed, n - *consumed, 0xFFFFFFFFu);
        if (!end) return status;
        if (s->invalid == ZEQ_ACTION_SUBSTITUTE) {
            const zeq::ExecStatus rc = write_substitution(s, out, room, written);
            if (rc == zeq::ExecStatus::kOutputFull) {
                clear_error(s);
                return ZEQ_OUTPUT_FULL;
            }
            if (rc != zeq::ExecStatus::kOk) return status;
        } else if (s->invalid != ZEQ_ACTION_SKIP) {
            return status;
        }
        clear_error(s);
        *consumed = n;
    } else if (status != ZEQ_OK) {
        return status;
    }
    if (end) return finish(s, out, room, written);
    return ZEQ_OK;
}

// Accepts null so that zeq_convert can zero its results before it checks the pointers.
void set_size_t(std::size_t* p, std::size_t v) {
    if (p != nullptr) *p = v;
}

ZeqStatus open_stream(const CodeSet& from, const CodeSet& to, const ZeqOptions* given,
                      ZeqStream** stream_out, ZeqDescription* description_out) {
    ZeqOptions options;
    ZeqStatus status = read_options(given, &options);
    if (status != ZEQ_OK) return status;

    auto* s = static_cast<ZeqStream*>(zeq::platform_alloc_zeroed(sizeof(ZeqStream)));
    if (s == nullptr) return ZEQ_NO_MEMORY;
    clear_error(s);
    s->unmappable = options.unmappable;
    s->invalid = options.invalid;
    s->target_ucs2 = to.ucs2;
    ZeqDescription& d = s->description;
    d.size = sizeof d;
    std::memcpy(d.from_code_set, from.plain, kNameSize);
    std::memcpy(d.to_code_set, to.plain, kNameSize);

    // Substitution that the stream will not do is left off at the open, so
    // that a table without substitution bytes opens too.
    zeq::ConverterOpenOptions settings{};
    settings.newline_unix = options.newline == ZEQ_NEWLINE_UNIX;
    settings.readers_without_substitution = true;
    settings.substitution_off =
        options.unmappable == ZEQ_ACTION_STOP || options.unmappable == ZEQ_ACTION_SKIP;
    zeq::RouteRequest request{};
    request.from = zeq::RouteSide{from.name, from.ucs2, from.has_code_page, from.code_page, from.unicode_form};
    request.to = zeq::RouteSide{to.name, to.ucs2, to.has_code_page, to.code_page, to.unicode_form};
    request.options = &settings;
    request.substitute_unmappable = options.unmappable == ZEQ_ACTION_SUBSTITUTE;
    request.own_substitution = options.substitution != nullptr;
    const zeq::Route route = zeq::route_open(request);
    s->converter = route.converter == zeq::invalid_converter() ? nullptr : route.converter;
    s->substitution_missing = route.substitution_missing;
    s->route = route.kind == zeq::RouteKind::kIdentity  ? ZEQ_ROUTE_IDENTITY
               : route.kind == zeq::RouteKind::kTables ? ZEQ_ROUTE_TABLES
                                                       : ZEQ_ROUTE_BUILTIN;
    d.route = s->route;
    if (route.kind == zeq::RouteKind::kIdentity) {
        d.problem = ZEQ_OK;
    } else {
        zeq::stream_describe_tables(s, from.plain, to.plain, &d);
        if (route.kind == zeq::RouteKind::kBuiltin) zeq::stream_describe_outcome(&route.outcome, to.name, &d);
    }

    if (s->converter == nullptr && route.outcome.status == zeq::OpenStatus::kNoMemory) {
        status = ZEQ_NO_MEMORY;
    } else if (route.kind == zeq::RouteKind::kBuiltin) {
        if ((options.flags & ZEQ_TABLES_REQUIRED) != 0) {
            status = d.problem != ZEQ_OK ? d.problem : ZEQ_NO_TABLES;
        } else if (!from.has_code_page || !to.has_code_page) {
            status = ZEQ_UNKNOWN_CODE_SET;
            // No table and no number: the name is what is unknown (a table
            // found but unusable keeps its own reason).
            if (d.problem == ZEQ_NO_TABLES || d.problem == ZEQ_OK) d.problem = ZEQ_UNKNOWN_CODE_SET;
        } else if ((options.flags & ZEQ_ALLOW_BUILTIN) == 0) {
            // The built-in tables approximate most pairs: only when asked for.
            status = d.problem != ZEQ_OK ? d.problem : ZEQ_NO_TABLES;
        }
    }
    if (status == ZEQ_OK) status = apply_options(s, &options);
    if (status == ZEQ_NO_MEMORY && d.problem == ZEQ_OK) d.problem = ZEQ_NO_MEMORY;
    if (description_out != nullptr) zeq::stream_copy_description(&d, description_out);
    if (status != ZEQ_OK) {
        zeq_close(s);
        return status;
    }
    *stream_out = s;
    return ZEQ_OK;
}

// What can be described of a refused open without a stream.
void describe_refusal(const char* from, const char* to, ZeqStatus status,
                      ZeqDescription* description_out) {
    // A size of 0 means the caller's record is not set up, so nothing is written to it.
    if (description_out == nullptr || description_out->size == 0) return;
    ZeqDescription d{};
    d.size = sizeof d;
    d.route = ZEQ_ROUTE_BUILTIN;
    d.problem = status;
    // The names as the caller wrote them, cut to the field if too long, because they were not
    // resolved.
    if (from != nullptr) std::snprintf(d.from_code_set, sizeof d.from_code_set, "%s", from);
    if (to != nullptr) std::snprintf(d.to_code_set, sizeof d.to_code_set, "%s", to);
    zeq::stream_copy_description(&d, description_out);
}

}  // namespace

extern "C" ZEQICONV_API ZeqStatus ZEQICONV_CALL zeq_open(const char* from, const char* to,
                                                         const ZeqOptions* options,
                                                         ZeqStream** stream_out,
                                                         ZeqDescription* description_out) {
    // Checked alone first, so that *stream_out can be nulled before the other checks and a failed
    // open does not leave an old pointer there.
    if (stream_out == nullptr) return ZEQ_BAD_ARGUMENT;
    *stream_out = nullptr;
    if (from == nullptr || to == nullptr) return ZEQ_BAD_ARGUMENT;
    CodeSet source;
    CodeSet target;
    ZeqStatus status = resolve_name(from, &source);
    // The target is resolved only after the source succeeded; the first failure decides the
    // status.
    if (status == ZEQ_OK) status = resolve_name(to, &target);
    if (status != ZEQ_OK) {
        describe_refusal(from, to, status, description_out);
        return status;
    }
    return open_stream(source, target, options, stream_out, description_out);
}

extern "C" ZEQICONV_API ZeqStatus ZEQICONV_CALL zeq_open_code_pages(
    uint32_t from_code_page, uint32_t to_code_page, const ZeqOptions* options,
    ZeqStream** stream_out, ZeqDescription* description_out) {
    if (stream_out == nullptr) return ZEQ_BAD_ARGUMENT;
    *stream_out = nullptr;
    CodeSet source;
    CodeSet target;
    ZeqStatus status = resolve_code_page(from_code_page, &source);
    if (status == ZEQ_OK) status = resolve_code_page(to_code_page, &target);
    if (status != ZEQ_OK) {
        // There are no names to show, as the caller gave numbers.
        describe_refusal(nullptr, nullptr, status, description_out);
        return status;
    }
    // As for the five: 1200 and 13488 are one code set.
    if (zeq::is_ucs2_code_page(from_code_page) && zeq::is_ucs2_code_page(to_code_page))
        source.ucs2 = target.ucs2 = true;
    // The two flags set above make open_stream choose the identity route even if the two numbers
    // resolved to different names.
    return open_stream(source, target, options, stream_out, description_out);
}

// Converts one piece. On return *consumed and *written tell how far it got, also when it stopped;
// the caller resumes at input + *consumed. ZEQ_END marks the last piece and finishes the text.
extern "C" ZEQICONV_API ZeqStatus ZEQICONV_CALL zeq_convert(ZeqStream* stream, const void* input,
                                                            size_t input_length, void* output,
                                                            size_t output_room, uint32_t flags,
                                                            size_t* consumed, size_t* written) {
    set_size_t(consumed, 0);
    set_size_t(written, 0);
    if (stream == nullptr || consumed == nullptr || written == nullptr) return ZEQ_BAD_ARGUMENT;
    // A null buffer is accepted with length 0, for example to end a text without more input.
    if ((input == nullptr && input_length != 0) || (output == nullptr && output_room != 0))
        return ZEQ_BAD_ARGUMENT;
    if ((flags & ~ZEQ_END) != 0) return ZEQ_BAD_ARGUMENT;
    // After the argument checks, so a refused call leaves the previous error readable.
    clear_error(stream);
    return convert(stream, static_cast<const uint8_t*>(input), input_length,
                   static_cast<uint8_t*>(output), output_room, flags, consumed, written);
}

extern "C" ZEQICONV_API ZeqStatus ZEQICONV_CALL zeq_finish(ZeqStream* stream, void* output,
                                                           size_t output_room, size_t* written) {
    set_size_t(written, 0);
    if (stream == nullptr || written == nullptr || (output == nullptr && output_room != 0))
        return ZEQ_BAD_ARGUMENT;
    clear_error(stream);
    return finish(stream, static_cast<uint8_t*>(output), output_room, written);
}

extern "C" ZEQICONV_API ZeqStatus ZEQICONV_CALL zeq_reset(ZeqStream* stream) {
    if (stream == nullptr) return ZEQ_BAD_ARGUMENT;
    clear_error(stream);
    const zeq::ConverterState initial{0, 0};
    zeq::converter_restore_state(stream->converter, &initial);
    return ZEQ_OK;
}

extern "C" ZEQICONV_API ZeqStatus ZEQICONV_CALL zeq_last_error(const ZeqStream* stream,
                                                               ZeqError* error_out) {
    if (stream == nullptr || error_out == nullptr || error_out->size == 0) return ZEQ_BAD_ARGUMENT;
    // A caller with a shorter record gets the leading part; size, written back below, tells how
    // many bytes were filled.
    const uint32_t size = std::min<uint32_t>(error_out->size, sizeof(ZeqError));
    std::memcpy(error_out, &stream->error, size);
    error_out->size = size;
    return ZEQ_OK;
}

extern "C" ZEQICONV_API ZeqStatus ZEQICONV_CALL zeq_describe(const ZeqStream* stream,
                                                             ZeqDescription* description_out) {
    if (stream == nullptr || description_out == nullptr || description_out->size == 0)
        return ZEQ_BAD_ARGUMENT;
    zeq::stream_copy_description(&stream->description, description_out);
    return ZEQ_OK;
}

extern "C" ZEQICONV_API void ZEQICONV_CALL zeq_close(ZeqStream* stream) {
    if (stream == nullptr) return;
    // Null for the identity and built-in routes, and for a stream whose open failed before it got
    // a converter.
    if (stream->converter != nullptr) zeq::converter_close(stream->converter);
    zeq::platform_free(stream);
}

// A string literal: the caller must not free it.
extern "C" ZEQICONV_API const char* ZEQICONV_CALL zeq_version(void) { return ZEQ_LIBRARY_VERSION; }
