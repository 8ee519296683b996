/* zeqiconv streaming interface: converters that convert a long text in
 * pieces, report how much of each piece they consumed and wrote, say where
 * and why they stopped, and describe which tables they use.
 *
 * This interface stands beside the five QorICONV_ functions of zeqiconv.h
 * and shares their converter layer: a code set converts the same bytes
 * through either. It adds what a streaming host, a codec or a command needs
 * and the five cannot tell: consumed counts, error offsets, substitution and
 * error handling chosen per converter instead of by configuration file, and
 * whether a pair converts through tables or the built-in approximations.
 *
 * Thread rules: as for the five. A ZeqStream serves one thread at a time;
 * different streams may run on different threads. No function throws; every
 * failure is a status. Lengths are size_t (no 4 GiB limit per call).
 */
#ifndef ZEQICONV_STREAM_H
#define ZEQICONV_STREAM_H

#include <stddef.h>
#include <stdint.h>

#include "zeqiconv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Status of every function of this interface. */
typedef int32_t ZeqStatus;
enum {
    ZEQ_OK = 0,               /* done: the whole piece was consumed (with ZEQ_END: the text ended) */
    ZEQ_OUTPUT_FULL = 1,      /* the output room ends; call again with more room */
    ZEQ_ILLEGAL_INPUT = 2,    /* bytes that are no character of the source code set */
    ZEQ_UNMAPPABLE = 3,       /* a character of the source that the target code set lacks */
    ZEQ_INCOMPLETE_INPUT = 4, /* the piece ends inside a character: feed those bytes again
                                 with what follows (with ZEQ_END: an error) */
    ZEQ_NO_MEMORY = 5,        /* memory ran out; the stream is as it was before the call
                                 (zeq_convert: before the part of the piece not counted
                                 in *consumed, which is all of it unless the piece was
                                 longer than 1 MiB or input was skipped or replaced) */
    ZEQ_NO_TABLES = 6,        /* open without ZEQ_ALLOW_BUILTIN: no table for the pair
                                 (ZeqDescription.reason names the missing table,
                                 .searched the directories searched) */
    ZEQ_UNUSABLE_TABLE = 7,   /* open without ZEQ_ALLOW_BUILTIN: a table was found but
                                 cannot be used (see ZeqDescription.reason) */
    ZEQ_UNKNOWN_CODE_SET = 8, /* open: a name the library cannot resolve */
    ZEQ_BAD_ARGUMENT = 9,     /* a null pointer or an option out of range */
    ZEQ_FAILED = 10           /* any other failure */
};

/* Opaque converter of this interface. */
typedef struct ZeqStream ZeqStream;

/* What happens to a character the target lacks (unmappable) or to bytes that
 * are no character of the source (invalid). */
typedef int32_t ZeqAction;
enum {
    ZEQ_ACTION_DEFAULT = 0,   /* what the five do: unmappable characters are substituted
                                 as the table's settings say; invalid input stops */
    ZEQ_ACTION_STOP = 1,      /* stop before it: ZEQ_UNMAPPABLE or ZEQ_ILLEGAL_INPUT */
    ZEQ_ACTION_SKIP = 2,      /* drop it, write nothing for it, go on */
    ZEQ_ACTION_SUBSTITUTE = 3 /* write the target's substitution character, go on
                                 (towards UCS-2: U+001A) */
};

/* Flags of ZeqOptions. A pair without usable tables is refused unless the
 * caller asks for the built-in byte tables, which convert 37, 277 and 500
 * against IBM-850 and UCS-2 and only approximate every other pair (any code
 * page taken for IBM-850 or ISO-8859-1). The five QorICONV_ functions always
 * fall back to them. */
#define ZEQ_TABLES_REQUIRED 0x1u /* refuse the built-in tables (the default; wins over
                                    ZEQ_ALLOW_BUILTIN) */
#define ZEQ_ALLOW_BUILTIN 0x2u   /* convert through the built-in tables where no table
                                    serves, as the five do */

/* Newline conventions of EBCDIC code sets (ZeqOptions.newline). */
typedef int32_t ZeqNewline;
enum {
    ZEQ_NEWLINE_DEFAULT = 0, /* as the table maps them: 0x15 NL <-> U+0085, 0x25 LF <-> U+000A */
    ZEQ_NEWLINE_UNIX = 1     /* 0x15 <-> U+000A and 0x25 <-> U+0085, as z/OS UNIX text */
};

/* Options of zeq_open. Zero-fill it, set size = sizeof(ZeqOptions), then the
 * fields wanted; a NULL options pointer means all defaults. */
typedef struct ZeqOptions {
    uint32_t size;                /* sizeof(ZeqOptions) */
    uint32_t flags;               /* ZEQ_ALLOW_BUILTIN, ZEQ_TABLES_REQUIRED */
    ZeqAction unmappable;         /* characters the target lacks */
    ZeqAction invalid;            /* bytes that are no character of the source */
    const void *substitution;     /* substitution bytes in the target code set; NULL: the
                                     target table's own */
    uint32_t substitution_length; /* bytes at substitution (1..31) */
    ZeqNewline newline;           /* newline convention of EBCDIC sources and targets */
} ZeqOptions;

/* Flags of zeq_convert. */
#define ZEQ_END 0x1u /* this piece ends the text: an incomplete character at its end is an
                        error, and a stateful target is ended (as zeq_finish) */

/* Where and why a conversion stopped, for the last ZEQ_ILLEGAL_INPUT,
 * ZEQ_UNMAPPABLE or ZEQ_INCOMPLETE_INPUT of a stream. */
typedef struct ZeqError {
    uint32_t size;          /* sizeof(ZeqError), set by the caller */
    ZeqStatus status;       /* ZEQ_OK when the stream has no error to report */
    uint64_t offset;        /* offset of the failing character in the piece (equals the
                               call's consumed count) */
    uint32_t length;        /* number of its bytes in the source code set */
    uint8_t bytes[32];      /* its bytes (the first 32) */
    uint32_t code_point;    /* ZEQ_UNMAPPABLE: its Unicode scalar value; else 0xFFFFFFFF */
    char message[160];      /* a line for people, such as "not a character of IBM-943" */
} ZeqError;

/* Table use of an open (or refused) converter. */
typedef int32_t ZeqRoute;
enum {
    ZEQ_ROUTE_IDENTITY = 0, /* equal code sets: a copy */
    ZEQ_ROUTE_BUILTIN = 1,  /* the built-in byte tables (approximations for most pairs) */
    ZEQ_ROUTE_TABLES = 2    /* conversion tables */
};

/* Kinds of conversion table. */
enum {
    ZEQ_KIND_SINGLE_BYTE = 1,
    ZEQ_KIND_DOUBLE_BYTE = 2, /* mixed single/double-byte */
    ZEQ_KIND_MULTI_BYTE = 3,
    ZEQ_KIND_STATEFUL = 4     /* stateful EBCDIC with shift-out/shift-in */
};

typedef struct ZeqTableInfo {
    char code_set[65];  /* code set name, as searched */
    int32_t kind;       /* ZEQ_KIND_..., 0 when not loaded */
    char path[272];     /* file path as the library built it (with slashes on POSIX
                           systems, so that it opens as given); empty when none was found */
} ZeqTableInfo;

typedef struct ZeqDescription {
    uint32_t size;            /* sizeof(ZeqDescription), set by the caller */
    ZeqRoute route;
    char from_code_set[65];
    char to_code_set[65];
    uint32_t table_count;     /* 0, 1 (code set <-> UCS-2) or 2 (through UCS-2) */
    ZeqTableInfo tables[2];   /* source side first */
    ZeqStatus problem;        /* ZEQ_OK, or why tables were not used: ZEQ_NO_TABLES,
                                 ZEQ_UNUSABLE_TABLE, ZEQ_UNKNOWN_CODE_SET, ZEQ_NO_MEMORY */
    char problem_path[272];   /* the table file found but not used (slashes as in
                                 ZeqTableInfo.path), or empty */
    char reason[160];         /* e.g. "not a regular file", "malformed table: ...",
                                 "no conversion table for IBM-037" */
    char searched[1024];      /* problem ZEQ_NO_TABLES: the directories the table search
                                 walked, in its order, joined by ";" (cut short with
                                 "..." when longer); else empty */
} ZeqDescription;

/* Opens a converter from code set `from` to code set `to`. Equal names, and
 * UCS-2 on both sides, give ZEQ_ROUTE_IDENTITY (a copy). Names resolve as
 * zeq_resolve_name says. A pair that has no usable tables is refused
 * (ZEQ_NO_TABLES or ZEQ_UNUSABLE_TABLE, the description saying which table
 * is missing and where the search looked). With ZEQ_ALLOW_BUILTIN it converts
 * with the built-in byte tables, as through the five, when both names give a
 * code page number. A name without a table and without a number gives
 * ZEQ_UNKNOWN_CODE_SET (and the description's problem says
 * ZEQ_UNKNOWN_CODE_SET, or why a table found was not used). UTF-16LE,
 * UTF-16BE, UTF-16, UTF-32LE, UTF-32BE and UTF-32 convert without a table
 * (zeq_open_code_pages: 1203, 1201, 1204/1205, 1234/1235, 1232/1233,
 * 1236/1237); UTF-16 and UTF-32 read a byte-order mark at the start of a
 * text (big-endian without one) and write FF FE (FF FE 00 00), then
 * little-endian; a text starts at the open, zeq_reset and after ZEQ_END.
 * Between two of them (also one to itself) the text is checked, never
 * copied. "ISO-2022-JP", "ISO-2022-JP-1", "ISO-2022-JP-2" and
 * "ISO-2022-KR" (no numbers) are stateful code
 * sets of the library's own: their escape or shift state lasts from piece
 * to piece and ZEQ_END or zeq_finish ends the text in ASCII (README:
 * Bundled code sets). "GB18030" (zeq_open_code_pages: 1392, 5488, 54936)
 * converts every code point both ways without a table. The five functions
 * keep their numbers. On
 * success stores the stream in *stream_out; on failure stores NULL.
 * When `description_out` is not NULL it receives the description of the
 * converter, also when the open fails (with the reason). */
ZEQICONV_API ZeqStatus ZEQICONV_CALL zeq_open(const char *from, const char *to,
                                             const ZeqOptions *options,
                                             ZeqStream **stream_out,
                                             ZeqDescription *description_out);

/* zeq_open by code page numbers (1200 and 13488 are UCS-2). */
ZEQICONV_API ZeqStatus ZEQICONV_CALL zeq_open_code_pages(uint32_t from_code_page,
                                                        uint32_t to_code_page,
                                                        const ZeqOptions *options,
                                                        ZeqStream **stream_out,
                                                        ZeqDescription *description_out);

/* Converts a piece of a text: up to `input_length` bytes at `input` into at
 * most `output_room` bytes at `output`. *consumed and *written receive the
 * bytes consumed and written, on every status. It stops at character
 * boundaries: a character is consumed whole or not at all, so feeding the
 * unconsumed rest again (with more input after it) never loses or repeats a
 * character. Shift state carries over between pieces. `flags`: ZEQ_END.
 * A room that holds no output byte (none, or one byte towards UCS-2) gives
 * ZEQ_OUTPUT_FULL at once: offer at least 3 bytes (a shift-out and a pair),
 * and for whole pieces more. */
ZEQICONV_API ZeqStatus ZEQICONV_CALL zeq_convert(ZeqStream *stream,
                                                const void *input, size_t input_length,
                                                void *output, size_t output_room,
                                                uint32_t flags,
                                                size_t *consumed, size_t *written);

/* Ends the text: a stateful EBCDIC target in its double-byte state gets its
 * shift-in byte. ZEQ_OUTPUT_FULL when there is no room (nothing written).
 * The stream is then in its initial state. */
ZEQICONV_API ZeqStatus ZEQICONV_CALL zeq_finish(ZeqStream *stream, void *output,
                                               size_t output_room, size_t *written);

/* Puts the stream back to its initial state without writing anything. */
ZEQICONV_API ZeqStatus ZEQICONV_CALL zeq_reset(ZeqStream *stream);

/* Detail of the last error of the stream (ZEQ_ILLEGAL_INPUT, ZEQ_UNMAPPABLE,
 * ZEQ_INCOMPLETE_INPUT). Set error_out->size first. */
ZEQICONV_API ZeqStatus ZEQICONV_CALL zeq_last_error(const ZeqStream *stream,
                                                   ZeqError *error_out);

/* Describes an open stream. Set description_out->size first. */
ZEQICONV_API ZeqStatus ZEQICONV_CALL zeq_describe(const ZeqStream *stream,
                                                 ZeqDescription *description_out);

/* Closes a stream; NULL is allowed. */
ZEQICONV_API void ZEQICONV_CALL zeq_close(ZeqStream *stream);

/* Calls `visit` once for every code set that converts through a table in the
 * data directories (the table search's list and "uconvTab" of each), in name
 * order, with its table's kind (0 when unusable) and path. A non-zero return
 * from `visit` stops the walk. */
typedef int (ZEQICONV_CALL *ZeqListVisitor)(void *context, const char *code_set,
                                            int32_t kind, const char *path);
ZEQICONV_API ZeqStatus ZEQICONV_CALL zeq_list_code_sets(ZeqListVisitor visit, void *context);

/* Calls `visit` once for every code page that "oxtcpcs.cfg" names, in
 * ascending order, with the code set name that the library gives it (the
 * last entry for a number wins). A non-zero return from `visit` stops the
 * walk. */
typedef int (ZEQICONV_CALL *ZeqCodePageVisitor)(void *context, uint32_t code_page,
                                                const char *code_set);
ZEQICONV_API ZeqStatus ZEQICONV_CALL zeq_list_configured_code_pages(ZeqCodePageVisitor visit,
                                                                   void *context);

/* Calls `visit` once for every line of the site's "oxtcpcs.cfg" that is not
 * a comment or blank, in file order, as the library reads it (from the
 * directory of the last QorICONV_Config, else the first element of
 * ZEQICONV_PATH, else of LOCPATH, else the current directory): `path` is the
 * file's path as the library built it, `line` the line number from 1; an
 * entry gives its code page and code set name, a malformed line (ignored by
 * the library) gives code_page 0 and a NULL code_set. The file is read afresh
 * at each call. A non-zero return from `visit` stops the walk (ZEQ_OK).
 * Returns ZEQ_OK; ZEQ_FAILED when the file cannot be opened or holds a
 * malformed line (what the first code page lookup reports); ZEQ_NO_MEMORY. */
typedef int (ZEQICONV_CALL *ZeqConfigLineVisitor)(void *context, const char *path, int32_t line,
                                                  int32_t code_page, const char *code_set);
ZEQICONV_API ZeqStatus ZEQICONV_CALL zeq_list_config_lines(ZeqConfigLineVisitor visit,
                                                          void *context);

/* Calls `visit` once for every data directory, in the order the table search
 * walks them: the directories given to QorICONV_Config (newest first), then
 * the elements of ZEQICONV_PATH and of LOCPATH (an empty element is "."),
 * then "\OXT" unless the list is exactly that, then the tables installed
 * with the library: found from the library's own file (share/zeqiconv of the
 * installation it lies in, moved or not; "uconvTab" beside ZEQICONV.dll in
 * the Windows package) and the installation's configured data directory,
 * those that exist. The environment variable ZEQICONV_NO_INSTALLED_TABLES,
 * set and not empty, leaves the installed ones out of the search: only the
 * directories given are searched. Paths as the library keeps them, except
 * that on POSIX systems the backslashes the library takes as directory
 * separators are shown as slashes. A non-zero return from `visit` stops the
 * walk. ZEQ_OK, or ZEQ_NO_MEMORY. */
typedef int (ZEQICONV_CALL *ZeqDirectoryVisitor)(void *context, const char *directory);
ZEQICONV_API ZeqStatus ZEQICONV_CALL zeq_list_data_directories(ZeqDirectoryVisitor visit,
                                                              void *context);

/* Encoding forms of a name (ZeqNameInfo.form). */
typedef int32_t ZeqForm;
enum {
    ZEQ_FORM_TABLE = 0,    /* a code set converted through its table */
    ZEQ_FORM_UCS2 = 1,     /* the library's UCS-2: little-endian, no byte-order mark */
    ZEQ_FORM_UTF8 = 2,
    ZEQ_FORM_UTF16 = 3,    /* the UTF-16 and UTF-32 forms: names the library knows, */
    ZEQ_FORM_UTF16LE = 4,  /* without a converter for them */
    ZEQ_FORM_UTF16BE = 5,
    ZEQ_FORM_UTF32 = 6,
    ZEQ_FORM_UTF32LE = 7,
    ZEQ_FORM_UTF32BE = 8
};

/* How a name resolved (ZeqNameInfo.how). */
typedef int32_t ZeqNameRoute;
enum {
    ZEQ_NAME_NUMBER = 0,        /* a code page number, or an IBM spelling of one */
    ZEQ_NAME_CONFIGURED = 1,    /* a name of the site's "oxtcpcs.cfg" */
    ZEQ_NAME_UNICODE = 2,       /* a spelling of UTF-8, UCS-2, UTF-16 or UTF-32 */
    ZEQ_NAME_USUAL = 3,         /* a usual name of a bundled code set */
    ZEQ_NAME_AS_WRITTEN = 4     /* none of these: a table searched under the name as written */
};

typedef struct ZeqNameInfo {
    uint32_t size;          /* sizeof(ZeqNameInfo), set by the caller */
    char code_set[65];      /* the code set the name opens, modifiers kept ("IBM-5348",
                               "UCS-2", "UTF-8", "UTF-16LE") */
    ZeqForm form;
    ZeqNameRoute how;
    int32_t converted;      /* 1: zeq_open converts the form (a table code set still
                               needs its table) */
    uint32_t code_page;     /* its code page number, 0 when it has none */
} ZeqNameInfo;

/* Resolves a name as zeq_open does, without looking for its table. In this
 * order: a decimal number is a code page, looked up as
 * QorICONV_CodePageToCodeSet does (then, when IBM-nnn is no bundled code set
 * and "oxtcpcs.cfg" does not name it, another number of a bundled one: 5026
 * is IBM-930); "UCS-2" and the names of "oxtcpcs.cfg" as written. Otherwise
 * names compare by their letters and digits, without case ("-", "_", spaces
 * and other marks ignored, a zero that starts a number dropped):
 * UTF-8/utf8 is UTF-8 (1208), UCS-2 the library's UCS-2, UTF-16, UTF-16LE,
 * UTF-16BE and the UTF-32 forms those forms (the numbers 1201, 1203, 1204,
 * 1205 and 1232 to 1237 too, unless "oxtcpcs.cfg" or a table IBM-nnn
 * claims them); IBMnnn, IBM-nnn,
 * IBM0nnnn and CCSIDnnn are the IBM code page nnn, as the number; a usual name
 * of a bundled code set opens it where ICU 72 opens the converter that the
 * code set was made from (cp1252 and windows-1252 IBM-5348, cp932 and
 * Shift_JIS IBM-943-P15A, EUC-KR IBM-970, EUC-JP EUC-JP, cp936 GBK), then
 * glibc's charmap and iconv aliases; a usual name yields to a table of the
 * name as written. CPnnn, MSnnn and WINDOWS-nnn that are no usual name are the
 * code page nnn; any other name stays as written (a table's own name).
 * Modifiers ("@...") stay on the code set. ZEQ_OK; ZEQ_UNKNOWN_CODE_SET for
 * an empty name, one of 65 bytes or more, or a number beyond 32 bits;
 * ZEQ_NO_MEMORY; ZEQ_BAD_ARGUMENT. */
ZEQICONV_API ZeqStatus ZEQICONV_CALL zeq_resolve_name(const char *name, ZeqNameInfo *info_out);

/* Calls `visit` once for every usual name of the bundled code sets (the
 * names zeq_resolve_name gives ZEQ_NAME_USUAL, as ICU or glibc spells them),
 * in the order of their letters and digits, with the code set it opens. The
 * code sets' own names and code page numbers are not among them. A non-zero
 * return from `visit` stops the walk. ZEQ_OK, or ZEQ_BAD_ARGUMENT. */
typedef int (ZEQICONV_CALL *ZeqAliasVisitor)(void *context, const char *name,
                                             const char *code_set);
ZEQICONV_API ZeqStatus ZEQICONV_CALL zeq_list_aliases(ZeqAliasVisitor visit, void *context);

/* The library version, such as "0.2.0". */
ZEQICONV_API const char *ZEQICONV_CALL zeq_version(void);

#ifdef __cplusplus
}
#endif

#endif /* ZEQICONV_STREAM_H */
