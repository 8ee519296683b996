/* A host linked by Microsoft's linker's rules (lld-link) through the
 * package's ZEQICONV.lib, without any C runtime: it converts through the
 * five functions and ends with exit code 42 when all went as expected. */
#include "zeqiconv.h"

__declspec(dllimport) void __stdcall ExitProcess(unsigned code);

void __cdecl start(void) {
    char name[65];
    ConversionHandle *handle = 0;
    unsigned code = 0;
    if (QorICONV_CodePageToCodeSet(37, name) != RC_OK || name[0] != 'I' || name[4] != '0')
        code |= 1;
    if (QorICONV_Init(37, 850, &handle) != RC_OK) {
        code |= 2;
    } else {
        const char in[2] = {(char)0xC1, (char)0x81};
        char out[4];
        uint32_t out_length = sizeof out;
        if (QorICONV_Convert(handle, in, 2, out, &out_length) != RC_OK || out_length != 2 ||
            out[0] != 'A' || out[1] != 'a')
            code |= 4;
        if (QorICONV_Term(handle) != RC_OK) code |= 8;
    }
    ExitProcess(code == 0 ? 42 : code);
}
