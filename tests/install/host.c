/* A small host program built against an installed zeqiconv, through
 * pkg-config and through find_package: converts with the bundled tables of
 * the installation. Argument: the data directory (or ZEQ_DATA_DIR when built
 * by CMake). */
#include <stdio.h>
#include <string.h>
#include <zeqiconv.h>

static int check(const char *what, ResultCode rc, const unsigned char *out, uint32_t len,
                 const unsigned char *want, uint32_t want_len) {
    if (rc != RC_OK || len != want_len || memcmp(out, want, len) != 0) {
        printf("FAILED %s: result %d, %u bytes:", what, (int)rc, (unsigned)len);
        for (uint32_t i = 0; i < len; i++) printf(" %02X", out[i]);
        printf("\n");
        return 1;
    }
    printf("ok %s\n", what);
    return 0;
}

int main(int argc, char **argv) {
#ifdef ZEQ_DATA_DIR
    const char *data = ZEQ_DATA_DIR;
#else
    const char *data = argc > 1 ? argv[1] : NULL;
#endif
    (void)argc;
    (void)argv;
    int failures = 0;
    ConversionHandle *h;
    unsigned char out[64];
    uint32_t len;
    char name[65];

    if (QorICONV_Config(data) != RC_OK) return 1;

    if (QorICONV_Init(850, 37, &h) != RC_OK) return 1;
    static const unsigned char hello37[] = {0xC8, 0x85, 0x93, 0x93, 0x96, 0x40, 0x42};
    len = sizeof out;
    ResultCode rc = QorICONV_Convert(h, "Hello \x83", 7, out, &len);
    failures += check("850 to 37", rc, out, len, hello37, sizeof hello37);
    QorICONV_Term(h);

    /* Only the table can do this one: UCS-2 to stateful EBCDIC 930. */
    static const unsigned char nihon[] = {0xE5, 0x65, 0x2C, 0x67};
    static const unsigned char nihon930[] = {0x0E, 0x45, 0x62, 0x45, 0x66, 0x0F};
    if (QorICONV_Init(1200, 930, &h) != RC_OK) return 1;
    len = 0; /* size query */
    rc = QorICONV_Convert(h, nihon, sizeof nihon, out, &len);
    if (rc != RC_OK || len != sizeof nihon930) {
        printf("FAILED size query: result %d, %u\n", (int)rc, (unsigned)len);
        failures++;
    }
    len = sizeof out;
    rc = QorICONV_Convert(h, nihon, sizeof nihon, out, &len);
    failures += check("1200 to 930", rc, out, len, nihon930, sizeof nihon930);
    QorICONV_Term(h);

    if (QorICONV_CodePageToCodeSet(37, name) != RC_OK || strcmp(name, "IBM-037") != 0) {
        printf("FAILED code set name of 37: %s\n", name);
        failures++;
    }
    return failures == 0 ? 0 : 1;
}
