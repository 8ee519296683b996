#!/usr/bin/env python3
"""Checks that a built library exports exactly the five QorICONV_ functions and
the zeq_ functions of the streaming interface.

    check_exports.py elf NM LIBRARY     Linux: nm -D --defined-only
    check_exports.py pe OBJDUMP DLL [win32|win64]
                                        Windows: objdump -p; also that the DLL
                                        imports nothing but system DLLs and, when
                                        named, is of that architecture
"""
import re
import subprocess
import sys

EXPECTED = {
    "QorICONV_Init",
    "QorICONV_Convert",
    "QorICONV_Term",
    "QorICONV_Config",
    "QorICONV_CodePageToCodeSet",
    # The streaming interface (zeqiconv_stream.h).
    "zeq_open",
    "zeq_open_code_pages",
    "zeq_convert",
    "zeq_finish",
    "zeq_reset",
    "zeq_last_error",
    "zeq_describe",
    "zeq_close",
    "zeq_list_code_sets",
    "zeq_list_config_lines",
    "zeq_list_data_directories",
    "zeq_version",
    "zeq_list_configured_code_pages",
    "zeq_resolve_name",
    "zeq_list_aliases",
}

# What a plain Windows installation provides; a runtime DLL of the compiler
# (libstdc++-6.dll, libgcc_s_dw2-1.dll, libwinpthread-1.dll) is not in it.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "ntdll.dll", "user32.dll", "advapi32.dll",
               "ucrtbase.dll"}


def run(args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def compare(what, names):
    problems = []
    missing = EXPECTED - set(names)
    extra = sorted(set(names) - EXPECTED)
    if missing:
        problems.append(f"{what}: missing {sorted(missing)}")
    if extra:
        problems.append(f"{what}: unexpected {extra}")
    if len(names) != len(set(names)):
        problems.append(f"{what}: names listed twice: {names}")
    return problems


def check_elf(nm, library):
    names, problems = [], []
    for line in run([nm, "-D", "--defined-only", library]).splitlines():
        fields = line.split()
        if len(fields) < 3:
            continue
        kind, name = fields[1], fields[2].split("@")[0]
        names.append(name)
        if name in EXPECTED and kind != "T":
            problems.append(f"{name} is of kind {kind}, not a function (T)")
    return compare("dynamic symbols", names) + problems


PE_FORMATS = {"win32": "pei-i386", "win64": "pei-x86-64"}


def check_pe(objdump, dll, arch=None):
    text = run([objdump, "-p", dll])
    problems = []

    if arch is not None:
        fmt = re.search(r"file format (\S+)", run([objdump, "-f", dll]))
        if fmt is None or fmt.group(1) != PE_FORMATS[arch]:
            problems.append(f"the DLL is of format {fmt.group(1) if fmt else '(none)'}, "
                            f"not {PE_FORMATS[arch]} ({arch})")

    table = re.search(r"\[Ordinal/Name Pointer\] Table\n((?:[ \t]+\[.*\n)*)", text)
    if table is None:
        return ["no export name table"]
    names = re.findall(r"\]\s+(\S+)", table.group(1))
    problems += compare("exported names", names)

    # Every export has a name: no address-table entry left nameless.
    addresses = re.search(r"Export Address Table -- Ordinal Base \d+\n((?:[ \t]+\[.*\n)*)",
                          text)
    count = len(re.findall(r"Export RVA", addresses.group(1))) if addresses else -1
    if count != len(EXPECTED):
        problems.append(f"export address table has {count} entries, expected {len(EXPECTED)}")

    dll_name = re.search(r"^Name\s+[0-9a-fA-F]+\s+(\S+)", text, re.MULTILINE)
    if dll_name is None or dll_name.group(1) != "ZEQICONV.dll":
        problems.append(f"export directory names the module "
                        f"{dll_name.group(1) if dll_name else '(none)'}, not ZEQICONV.dll")

    imports = re.findall(r"^\s*DLL Name: (\S+)", text, re.MULTILINE)
    if not imports:
        problems.append("no import table found")
    for name in imports:
        if name.lower() not in SYSTEM_DLLS and not name.lower().startswith("api-ms-win-"):
            problems.append(f"imports {name}, which is not a system DLL")
    print("imports:", ", ".join(imports))
    return problems


def main():
    args = sys.argv[1:]
    if not (len(args) == 3 and args[0] in ("elf", "pe")
            or len(args) == 4 and args[0] == "pe" and args[3] in PE_FORMATS):
        print(__doc__)
        return 2
    kind, tool, library = args[:3]
    problems = (check_elf(tool, library) if kind == "elf"
                else check_pe(tool, library, args[3] if len(args) == 4 else None))
    for p in problems:
        print("FAIL ", p)
    if not problems:
        print("PASS  exactly the expected functions are exported:", ", ".join(sorted(EXPECTED)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
