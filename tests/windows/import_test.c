/* Links against ZEQICONV.dll through its import library, as a host built with
 * the package's header and import library does, and converts one buffer. */
#include <stdio.h>
#include <string.h>

#include "zeqiconv.h"

static int failed = 0;

static void report(int ok, const char *what) {
    printf("%s  %s\n", ok ? "PASS" : "FAIL", what);
    if (!ok) failed = 1;
}

int main(void) {
    static const unsigned char hello_850[] = {0x48, 0x65, 0x6C, 0x6C, 0x6F};
    static const unsigned char hello_37[] = {0xC8, 0x85, 0x93, 0x93, 0x96};
    unsigned char out[16];
    uint32_t out_len = sizeof out;
    char name[65] = {0};
    ConversionHandle *h = NULL;

    report(QorICONV_CodePageToCodeSet(37, name) == RC_OK && strcmp(name, "IBM-037") == 0,
           "QorICONV_CodePageToCodeSet(37) is IBM-037");
    report(QorICONV_Init(850, 37, &h) == RC_OK && h != NULL, "QorICONV_Init(850, 37)");
    if (h != NULL) {
        report(QorICONV_Convert(h, hello_850, sizeof hello_850, out, &out_len) == RC_OK &&
                   out_len == sizeof hello_37 && memcmp(out, hello_37, sizeof hello_37) == 0,
               "QorICONV_Convert 850->37 Hello");
        report(QorICONV_Term(h) == RC_OK, "QorICONV_Term");
    }
    report(QorICONV_Config(NULL) == RC_OK, "QorICONV_Config(NULL)");
    return failed;
}
