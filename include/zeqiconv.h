/* zeqiconv: character-set conversion between IBM code pages.
 *
 * The library's whole interface is the five functions below. They are
 * exported by name without decoration, in the cdecl calling convention, and
 * can be called from C and C++. All of them return a ResultCode value.
 */
#ifndef ZEQICONV_H
#define ZEQICONV_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#  define ZEQICONV_CALL __cdecl
#  if defined(ZEQICONV_BUILDING)
#    define ZEQICONV_API __declspec(dllexport)
#  else
#    define ZEQICONV_API
#  endif
#else
#  define ZEQICONV_CALL
#  if defined(ZEQICONV_BUILDING)
#    define ZEQICONV_API __attribute__((visibility("default")))
#  else
#    define ZEQICONV_API
#  endif
#endif

/* Result of every exported function. 2 and 3 are reserved and never returned. */
typedef int32_t ResultCode;
enum {
    RC_OK = 0,               /* success */
    RC_NO_MEMORY = 1,        /* memory ran out, or the environment could not be updated */
    RC_ILLEGAL_SEQUENCE = 4, /* a character that cannot be converted; odd UCS-2 input */
    RC_INCOMPLETE_INPUT = 5, /* the input ends inside a character or is malformed */
    RC_OUTPUT_TOO_SMALL = 6, /* the output buffer is too small */
    RC_FAILED = 7            /* any other failure */
};

/* Opaque conversion handle. */
typedef struct ConversionHandle ConversionHandle;

/* Opens a conversion from code page `from_code_page` to `to_code_page`
 * (IBM numbers; 1200 and 13488 are UCS-2, little-endian). Stores the handle
 * in *handle_out and returns RC_OK; on failure stores NULL. Code pages without
 * conversion tables do not fail: they convert with the built-in byte tables.
 * A NULL handle_out gives RC_FAILED. */
ZEQICONV_API ResultCode ZEQICONV_CALL QorICONV_Init(uint32_t from_code_page,
                                                     uint32_t to_code_page,
                                                     ConversionHandle **handle_out);

/* Converts `input_length` bytes at `input` into `output`. *output_length holds
 * the capacity of `output` on entry and receives the number of bytes written.
 * A capacity of 0 on a table-driven handle is a size query: nothing is
 * written and *output_length receives the size needed. Towards UCS-2 a
 * capacity of 1 is a size query too (it holds no whole character): nothing
 * is written, and *output_length receives the size needed, which is larger
 * than the buffer; only the bytes of a call with a larger capacity are data.
 * A handle into a single-byte code set answers a size query from the input
 * length alone, without looking for characters that the code set lacks: the
 * size is RC_OK even where the conversion then stops at such a character.
 * An odd number of UCS-2 input bytes gives RC_INCOMPLETE_INPUT on a
 * table-driven handle (the whole characters before the odd byte converted)
 * and RC_ILLEGAL_SEQUENCE on a handle that uses the built-in byte tables.
 * Each call converts a whole text: a call that succeeds into a stateful
 * EBCDIC code set ends in the single-byte state, and a call that fails leaves
 * the handle's state as it was. The input is never changed. NULL arguments
 * give RC_FAILED. Lack of memory during the call gives RC_NO_MEMORY and leaves
 * the handle as it was. */
ZEQICONV_API ResultCode ZEQICONV_CALL QorICONV_Convert(ConversionHandle *handle,
                                                        const void *input,
                                                        uint32_t input_length,
                                                        void *output,
                                                        uint32_t *output_length);

/* Closes a handle and frees it; NULL gives RC_OK. RC_FAILED when a converter
 * reported a failure when closed (the handle is freed all the same). */
ZEQICONV_API ResultCode ZEQICONV_CALL QorICONV_Term(ConversionHandle *handle);

/* Puts `directory` (a data directory, or a ";"-separated list) in front of
 * the directories searched for tables, and remembers its first element as
 * the directory of the configuration file "oxtcpcs.cfg". NULL changes
 * nothing. On Windows the directory is prepended to the LOCPATH environment
 * variable; elsewhere the library keeps it itself and the environment stays
 * as it was (LOCPATH is also the C library's locale path there). The search
 * then reads ZEQICONV_PATH and LOCPATH, in that order. Call it before the
 * first QorICONV_Init or QorICONV_CodePageToCodeSet. */
ZEQICONV_API ResultCode ZEQICONV_CALL QorICONV_Config(const char *directory);

/* Writes the code set name used for `code_page` into `name_out`, which must
 * hold at least 65 bytes. The first lookup of the process reads
 * "oxtcpcs.cfg": if the file has a malformed line (no number, no white space
 * after it, no name), that lookup returns RC_FAILED when the file names
 * `code_page` (the name is written all the same); the well-formed lines are
 * used, and later lookups return RC_OK. */
ZEQICONV_API ResultCode ZEQICONV_CALL QorICONV_CodePageToCodeSet(uint32_t code_page,
                                                                  char *name_out);

#ifdef __cplusplus
}
#endif

#endif /* ZEQICONV_H */
