/* The streaming case table: texts fed in pieces, stops with their offsets,
 * actions, routes and descriptions, through the functions a host found by
 * name. Expected bytes are ICU's (uconv) for the bundled tables. */
#include "stream_cases.h"

#include <stdio.h>
#include <string.h>

/* Runs texts through the streaming functions a host has looked up and compares status, route,
   output bytes and stop offset with fixed expectations. stream_run picks the rows that belong to
   the current scenario and hands them to run_case, which opens a stream, lets feed push the text
   through it and reports one result in the HostContext. Two hand-written cases follow for what a
   row cannot express. The name list must keep the field order of ZeqStreamApi, since the Linux
   host copies the pointers found for these names into that structure with one memcpy. */
const char *const zeq_stream_function_names[ZEQ_STREAM_FUNCTION_COUNT] = {
    "zeq_open", "zeq_open_code_pages", "zeq_convert", "zeq_finish", "zeq_reset",
    "zeq_last_error", "zeq_describe", "zeq_close", "zeq_list_code_sets", "zeq_version"};

/* Gives two initialisers, the literal and its length without the closing zero byte, so zeros
   inside the text count: B("A\0") is 2 bytes long, where strlen would say 1. */
#define B(s) s, sizeof(s) - 1
/* For a row that runs both with and without a data directory, such as 850 to 37, whose route is
   left unchecked. */
#define ANY_ROUTE (-1)

/* One conversion and what is expected of it. When open_status is not ZEQ_OK the row ends after the
   open, and the fields from status on are not looked at. */
typedef struct StreamCase {
    const char *name;
    /* A set of S_ bits; the row runs when the bit of the current scenario is among them. */
    unsigned scenarios;
    const char *table;        /* a table the case needs, or NULL */
    const char *from, *to;
    const char *input;
    size_t input_length;
    size_t piece;             /* bytes per piece; 0: all at once */
    ZeqAction unmappable, invalid;
    /* Decides the outcome without tables: 37 to 850 opens with ZEQ_ALLOW_BUILTIN but is refused
       with 0 or ZEQ_TABLES_REQUIRED. */
    uint32_t open_flags;
    ZeqStatus open_status;
    /* Compared for a refused open too, so such rows name the route the description must still
       report. */
    ZeqRoute route;           /* or ANY_ROUTE */
    ZeqStatus status;         /* of the conversion */
    const char *output;
    size_t output_length;
    /* The sum of the bytes consumed over all calls: for A, B, U+3042 in UCS-2 the stop is at 4,
       after two characters of 2 bytes. */
    size_t offset;            /* text offset of the stop */
    /* Compared only when status is ZEQ_UNMAPPABLE; the other rows hold 0. */
    uint32_t code_point;      /* ZEQ_UNMAPPABLE */
} StreamCase;

/* Literals are split before a letter such as B because a hex escape takes all hex digits that
   follow: "\x67B" would be one escape, not two bytes. Piece sizes can part a character: 930 in
   pieces of 3 arrives as C1 0E 45, then 62 45 66, then 0F C2, which cuts the pair 45 62. In the
   939 row the stop is at 4, behind the shift-out, the skipped pair and the shift-in. */
static const StreamCase cases[] = {
    {"stream 850 to 37 in pieces of 1", S_ALL, NULL, "850", "37", B("Hello"), 1,
     ZEQ_ACTION_DEFAULT, ZEQ_ACTION_DEFAULT, ZEQ_ALLOW_BUILTIN, ZEQ_OK, ANY_ROUTE, ZEQ_OK,
     B("\xC8\x85\x93\x93\x96"), 5, 0},
    {"stream 37 to 850 by the built-in tables", S_BUILTIN, NULL, "37", "850",
     B("\xC8\x85\x93\x93\x96"), 2, ZEQ_ACTION_DEFAULT, ZEQ_ACTION_DEFAULT, ZEQ_ALLOW_BUILTIN,
     ZEQ_OK, ZEQ_ROUTE_BUILTIN, ZEQ_OK, B("Hello"), 5, 0},
    {"stream 37 to 850 without tables, not asked for the built-in ones", S_BUILTIN, NULL, "37",
     "850", B("\xC8"), 0, ZEQ_ACTION_DEFAULT, ZEQ_ACTION_DEFAULT, 0, ZEQ_NO_TABLES,
     ZEQ_ROUTE_BUILTIN, ZEQ_OK, B(""), 0, 0},
    {"stream 37 to 850 with tables required", S_BUILTIN, NULL, "37", "850", B("\xC8"), 0,
     ZEQ_ACTION_DEFAULT, ZEQ_ACTION_DEFAULT, ZEQ_TABLES_REQUIRED, ZEQ_NO_TABLES,
     ZEQ_ROUTE_BUILTIN, ZEQ_OK, B(""), 0, 0},
    {"stream UCS-2 to 930 in pieces of 1", S_DATA, "IBM-930", "UCS-2", "930",
     B("A\0\xE5\x65\x2C\x67" "B\0"), 1, ZEQ_ACTION_DEFAULT, ZEQ_ACTION_DEFAULT, 0, ZEQ_OK,
     ZEQ_ROUTE_TABLES, ZEQ_OK, B("\xC1\x0E\x45\x62\x45\x66\x0F\xC2"), 8, 0},
    {"stream 930 to UCS-2 in pieces of 3", S_DATA, "IBM-930", "930", "UCS-2",
     B("\xC1\x0E\x45\x62\x45\x66\x0F\xC2"), 3, ZEQ_ACTION_DEFAULT, ZEQ_ACTION_DEFAULT, 0,
     ZEQ_OK, ZEQ_ROUTE_TABLES, ZEQ_OK, B("A\0\xE5\x65\x2C\x67" "B\0"), 8, 0},
    {"stream 943 to 930 in pieces of 1", S_DATA, "IBM-943", "IBM-943", "IBM-930",
     B("A\x93\xFA" "B"), 1, ZEQ_ACTION_DEFAULT, ZEQ_ACTION_DEFAULT, 0, ZEQ_OK,
     ZEQ_ROUTE_TABLES, ZEQ_OK, B("\xC1\x0E\x45\x62\x0F\xC2"), 4, 0},
    {"stream UCS-2 to 37 stops at U+3042", S_DATA, "IBM-037", "UCS-2", "37",
     B("A\0B\0\x42\x30" "C\0"), 3, ZEQ_ACTION_STOP, ZEQ_ACTION_DEFAULT, 0, ZEQ_OK,
     ZEQ_ROUTE_TABLES, ZEQ_UNMAPPABLE, B("\xC1\xC2"), 4, 0x3042},
    {"stream UCS-2 to 37 skips U+3042", S_DATA, "IBM-037", "UCS-2", "37",
     B("A\0B\0\x42\x30" "C\0"), 3, ZEQ_ACTION_SKIP, ZEQ_ACTION_DEFAULT, 0, ZEQ_OK,
     ZEQ_ROUTE_TABLES, ZEQ_OK, B("\xC1\xC2\xC3"), 8, 0},
    {"stream 943 to UCS-2 stops at an illegal byte", S_DATA, "IBM-943", "943", "UCS-2",
     B("A\x80" "B"), 0, ZEQ_ACTION_DEFAULT, ZEQ_ACTION_STOP, 0, ZEQ_OK, ZEQ_ROUTE_TABLES,
     ZEQ_ILLEGAL_INPUT, B("A\0"), 1, 0},
    {"stream 943 to UCS-2 replaces an illegal byte", S_DATA, "IBM-943", "943", "UCS-2",
     B("A\x80" "B"), 1, ZEQ_ACTION_DEFAULT, ZEQ_ACTION_SUBSTITUTE, 0, ZEQ_OK,
     ZEQ_ROUTE_TABLES, ZEQ_OK, B("A\0\x1A\0B\0"), 3, 0},
    {"stream 943 to UCS-2 ends inside a character", S_DATA, "IBM-943", "943", "UCS-2",
     B("A\x93"), 1, ZEQ_ACTION_DEFAULT, ZEQ_ACTION_DEFAULT, 0, ZEQ_OK, ZEQ_ROUTE_TABLES,
     ZEQ_INCOMPLETE_INPUT, B("A\0"), 1, 0},
    /* Faults found from outside: one call gave what pieces did not. */
    {"stream 939 to 943: a bad pair skipped, then a stop at U+009F", S_DATA, "IBM-939", "939",
     "943", B("\x0E\x33\x37\x0F\xFF\xC1\xC2\xC3"), 0, ZEQ_ACTION_STOP, ZEQ_ACTION_SKIP, 0,
     ZEQ_OK, ZEQ_ROUTE_TABLES, ZEQ_UNMAPPABLE, B(""), 4, 0x9F},
    {"stream 930 to 850 stops at the character after a shift-out", S_DATA, "IBM-930", "930",
     "850", B("\x0E\x45\x41\x0F\xC2"), 0, ZEQ_ACTION_STOP, ZEQ_ACTION_STOP, 0, ZEQ_OK,
     ZEQ_ROUTE_TABLES, ZEQ_UNMAPPABLE, B(""), 1, 0x4E00},
    {"stream 943 to UCS-2: a lead before a line feed is bad alone", S_DATA, "IBM-943", "943",
     "UCS-2", B("ab\x81\x0AZ"), 1, ZEQ_ACTION_DEFAULT, ZEQ_ACTION_SUBSTITUTE, 0, ZEQ_OK,
     ZEQ_ROUTE_TABLES, ZEQ_OK, B("a\0b\0\x1A\0\x0A\0Z\0"), 5, 0},
    {"stream UTF-8 to UTF-8 stops at a byte that is no UTF-8", S_ALL, NULL, "UTF-8", "UTF-8",
     B("A\xE6" "B"), 0, ZEQ_ACTION_DEFAULT, ZEQ_ACTION_STOP, 0, ZEQ_OK, ZEQ_ROUTE_IDENTITY,
     ZEQ_ILLEGAL_INPUT, B("A"), 1, 0},
};

/* A table of the scenario's data directory is there (or the case needs none). */
static int table_present(const HostContext *ctx, const char *table) {
    char path[1200];
    if (table == NULL) return 1;
    snprintf(path, sizeof path, "%s%c%s", ctx->table_dir, ctx->separator, table);
    return host_path_exists(path);
}

/* Feeds the text in pieces, carrying unconsumed bytes over, the last piece
 * with ZEQ_END; stops at the first status that is not a step of feeding. */
static ZeqStatus feed(const ZeqStreamApi *api, ZeqStream *s, const StreamCase *c,
                      unsigned char *out, size_t *out_length, size_t *offset) {
    /* Holds what convert left unconsumed plus the next piece. It can grow to the whole text if
       nothing is consumed, so the input of a row must not exceed 64 bytes. */
    unsigned char pending[64];
    size_t kept = 0, pos = 0;
    size_t piece = c->piece != 0 ? c->piece : c->input_length;
    *out_length = 0;
    *offset = 0;
    for (;;) {
        /* The last piece may be shorter: 8 bytes in pieces of 3 give 3, 3 and 2. */
        size_t take = c->input_length - pos < piece ? c->input_length - pos : piece;
        int last;
        memcpy(pending + kept, c->input + pos, take);
        kept += take;
        pos += take;
        /* Set together with the final bytes, so ZEQ_END goes out with them and not in an extra
           empty call. */
        last = pos == c->input_length;
        for (;;) {
            size_t used = 0, made = 0;
            /* The room is what remains of the caller's buffer; the 64 must match the size of out
               in run_case. */
            ZeqStatus st = api->convert(s, pending, kept, out + *out_length, 64 - *out_length,
                                        last ? ZEQ_END : 0, &used, &made);
            *out_length += made;
            *offset += used;
            /* Moves the unconsumed tail to the front; the ranges can overlap, hence memmove. If 2
               of 3 bytes are consumed, the third lands at index 0 and the next piece is appended
               behind it. */
            memmove(pending, pending + used, kept - used);
            kept -= used;
            if (st == ZEQ_OK && !last) break;
            /* A character cut by the end of a piece waits here for more bytes. After the last
               piece the same status is the result, as in the row that ends on the lead byte 93. */
            if (st == ZEQ_INCOMPLETE_INPUT && !last) break;
            /* Calls again only if bytes were consumed or written; repeating a call that made no
               progress could loop for ever. */
            if (st == ZEQ_OUTPUT_FULL && (used != 0 || made != 0)) continue;
            return st;
        }
    }
}

/* Opens, feeds and judges one row. The checks go from open status and route to final status,
   output, offset and error detail; the first mismatch decides, so a row is counted once. */
static void run_case(HostContext *ctx, const ZeqStreamApi *api, const StreamCase *c) {
    ZeqOptions options;
    ZeqDescription d;
    ZeqStream *s = NULL;
    ZeqStatus st;
    unsigned char out[64];
    size_t out_length = 0, offset = 0;

    if (!table_present(ctx, c->table)) {
        if (ctx->require_converters)
            host_fail(ctx, c->name, "the table %s is not in %s", c->table, ctx->table_dir);
        else
            host_skip(ctx, c->name, "tables not built");
        return;
    }
    memset(&options, 0, sizeof options);
    options.size = sizeof options;
    options.flags = c->open_flags;
    options.unmappable = c->unmappable;
    options.invalid = c->invalid;
    memset(&d, 0, sizeof d);
    d.size = sizeof d;
    st = api->open(c->from, c->to, &options, &s, &d);
    if (st != c->open_status) {
        host_fail(ctx, c->name, "open gave %d, expected %d (%s)", (int)st, (int)c->open_status,
                  d.reason);
        api->close(s);
        return;
    }
    if (c->route != ANY_ROUTE && d.route != c->route) {
        host_fail(ctx, c->name, "route %d, expected %d", (int)d.route, (int)c->route);
        api->close(s);
        return;
    }
    /* An expected refusal ends here and passes only if s still has the NULL it started with. */
    if (st != ZEQ_OK) {
        if (s != NULL) host_fail(ctx, c->name, "a refused open gave a stream");
        else host_pass(ctx, c->name);
        return;
    }
    st = feed(api, s, c, out, &out_length, &offset);
    if (st != c->status) {
        host_fail(ctx, c->name, "status %d, expected %d", (int)st, (int)c->status);
    } else if (out_length != c->output_length || memcmp(out, c->output, out_length) != 0) {
        host_fail(ctx, c->name, "wrong output (%u bytes)", (unsigned)out_length);
    } else if (offset != c->offset) {
        host_fail(ctx, c->name, "stopped at %u, expected %u", (unsigned)offset, (unsigned)c->offset);
    } else if (st != ZEQ_OK) {
        ZeqError e;
        memset(&e, 0, sizeof e);
        e.size = sizeof e;
        /* The detail must repeat the status that feed returned and carry a message. It is read
           before the close because it is asked of the open stream. */
        if (api->last_error(s, &e) != ZEQ_OK || e.status != st ||
            (st == ZEQ_UNMAPPABLE && e.code_point != c->code_point) || e.message[0] == '\0')
            host_fail(ctx, c->name, "error detail: status %d, code point %X, \"%s\"",
                      (int)e.status, (unsigned)e.code_point, e.message);
        else
            host_pass(ctx, c->name);
    } else {
        host_pass(ctx, c->name);
    }
    api->close(s);
}

/* Collects what visit sees. Both fields start at 0, so ibm037_kind stays 0 if IBM-037 is not
   listed. */
typedef struct Found {
    int count, ibm037_kind;
} Found;

static int ZEQICONV_CALL visit(void *context, const char *code_set, int32_t kind,
                               const char *path) {
    Found *f = (Found *)context;
    (void)path;
    f->count++;
    if (strcmp(code_set, "IBM-037") == 0) f->ibm037_kind = kind;
    return 0;
}

static void case_describe_and_list(HostContext *ctx, const ZeqStreamApi *api) {
    const char *label = "stream describe, list and version";
    ZeqStream *s = NULL;
    ZeqDescription d;
    ZeqOptions options;
    Found found = {0, 0};
    const char *version = api->version();
    /* Chooses between two sets of expected answers below: tables in use, or none to be found. */
    int data = (ctx->scenario & S_DATA) != 0;

    if (data && !table_present(ctx, "IBM-930")) {
        host_skip(ctx, label, "tables not built");
        return;
    }
    if (version == NULL || version[0] == '\0') {
        host_fail(ctx, label, "no version");
        return;
    }
    memset(&d, 0, sizeof d);
    d.size = sizeof d;
    memset(&options, 0, sizeof options);
    options.size = sizeof options;
    /* Lets the same open succeed in the builtin scenario, where it would otherwise be refused for
       want of tables. */
    options.flags = ZEQ_ALLOW_BUILTIN;
    /* No description is taken from the open, so d can only be filled by describe, which runs only
       if the open succeeded. */
    if (api->open_code_pages(943, 930, &options, &s, NULL) != ZEQ_OK ||
        api->describe(s, &d) != ZEQ_OK) {
        host_fail(ctx, label, "943 to 930 does not open");
        api->close(s);
        return;
    }
    api->close(s);
    /* With tables, one is expected for each side, the target IBM-930 second and stateful; strcmp
       adds a mismatch when it is not 0. Without them the count must be 0. */
    if (data ? (d.route != ZEQ_ROUTE_TABLES || d.table_count != 2 ||
                d.tables[1].kind != ZEQ_KIND_STATEFUL || strcmp(d.tables[1].code_set, "IBM-930"))
             : (d.route != ZEQ_ROUTE_BUILTIN || d.table_count != 0)) {
        host_fail(ctx, label, "943 to 930: route %d with %u tables", (int)d.route,
                  (unsigned)d.table_count);
        return;
    }
    /* Without data the listing must succeed and still name no code set at all. */
    if (api->list_code_sets(visit, &found) != ZEQ_OK ||
        (data ? found.ibm037_kind != ZEQ_KIND_SINGLE_BYTE : found.count != 0)) {
        host_fail(ctx, label, "listed %d code sets, IBM-037 of kind %d", found.count,
                  found.ibm037_kind);
        return;
    }
    host_pass(ctx, label);
}

/* The caller's substitution bytes towards UCS-2, and a room of no byte on
 * the identity route (a null output with it). */
static void case_substitution_and_room(HostContext *ctx, const ZeqStreamApi *api) {
    /* U+FFFD in UCS-2 with the low byte first. */
    static const unsigned char replacement[] = {0xFD, 0xFF};
    const char *name = "stream UTF-8 to UCS-2 with the caller's substitution bytes";
    ZeqOptions options;
    ZeqStream *s = NULL;
    unsigned char out[16];
    size_t used = 0, made = 0;
    memset(&options, 0, sizeof options);
    options.size = sizeof options;
    options.invalid = ZEQ_ACTION_SUBSTITUTE;
    options.substitution = replacement;
    options.substitution_length = 2;
    /* FF cannot occur in UTF-8, so the 3 input bytes become A, the replacement and B at 2 bytes
       each, 6 in all. */
    if (api->open("UTF-8", "UCS-2", &options, &s, NULL) != ZEQ_OK) {
        host_fail(ctx, name, "open failed");
    } else if (api->convert(s, "A\xFF" "B", 3, out, sizeof out, ZEQ_END, &used, &made) != ZEQ_OK ||
               made != 6 || memcmp(out, "A\0\xFD\xFF" "B\0", 6) != 0) {
        host_fail(ctx, name, "wrong output (%u bytes)", (unsigned)made);
    } else {
        host_pass(ctx, name);
    }
    api->close(s);

    name = "stream UCS-2 to UCS-2 with no room";
    /* Drops the pointer to the stream just closed; a failing open could otherwise lead to a second
       close of it. */
    s = NULL;
    /* used and made still hold the values of the conversion above, so the call itself must set
       both to 0 to pass. */
    if (api->open("UCS-2", "UCS-2", NULL, &s, NULL) != ZEQ_OK) {
        host_fail(ctx, name, "open failed");
    } else if (api->convert(s, "A", 1, NULL, 0, 0, &used, &made) != ZEQ_OUTPUT_FULL ||
               used != 0 || made != 0) {
        host_fail(ctx, name, "not ZEQ_OUTPUT_FULL with nothing consumed");
    } else {
        host_pass(ctx, name);
    }
    api->close(s);
}

/* Runs the rows in table order, then the two separate cases, which are called in every scenario. */
void stream_run(HostContext *ctx, const ZeqStreamApi *api) {
    size_t i;
    for (i = 0; i < sizeof cases / sizeof cases[0]; i++)
        if (cases[i].scenarios & ctx->scenario) run_case(ctx, api, &cases[i]);
    case_describe_and_list(ctx, api);
    case_substitution_and_room(ctx, api);
}
