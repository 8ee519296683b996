#!/usr/bin/python3
"""Lists the includes between the library's folders and fails on any that
runs up the layers.

The order of the layers is read from the table under "The layers, top down"
in docs/architecture.md (first column, a folder per row), so the document
and the check cannot disagree. A folder includes its own files and the
folders below it; table/simd/ belongs to table/. The public headers
(include/) are the interface: they include nothing of the library, and any
folder may include them for the exported types they declare. Beside the
order, the locator reads and caches tables but includes nothing of the table
layer's kernels: of table/ only the file format and the loaded table."""
import re
import sys
from collections import Counter
from pathlib import Path

LOCATE_MAY_INCLUDE_OF_TABLE = {"locate/uconv_table_file.h", "table/loaded_table.h"}
PUBLIC_HEADERS = {"zeqiconv.h", "zeqiconv_stream.h"}


def layer_order(root: Path) -> list:
    text = (root / "docs" / "architecture.md").read_text(encoding="utf-8")
    section = text.split("## The layers, top down", 1)[1].split("\n## ", 1)[0]
    order = []
    for line in section.splitlines():
        m = re.match(r"\|\s*`([a-z_]+)/`\s*\|", line)
        if m:
            order.append(m.group(1))
    return order


def layer_of(include: str, order: list):
    if include in PUBLIC_HEADERS:
        return "include"
    first = include.split("/", 1)[0]
    return first if first in order and "/" in include else None


def main() -> int:
    root = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parents[2]
    order = layer_order(root)
    if len(order) < 2 or "include" not in order or "platform" not in order:
        print(f"cannot read the layers from docs/architecture.md (found {order})")
        return 1
    rank = {name: i for i, name in enumerate(order)}
    print("layers, top down:", " > ".join(order))
    edges = Counter()
    faults = []
    for folder in order:
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in (".h", ".cpp", ".inc", ".c"):
                continue
            source = path.relative_to(root).as_posix()
            for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
                m = re.match(r'\s*#\s*include\s+"([^"]+)"', line)
                if not m:
                    continue
                target = layer_of(m.group(1), order)
                if target is None or target == folder:
                    continue
                edges[(folder, target)] += 1
                where = f"{source}:{number}: {m.group(1)}"
                if folder == "include":
                    faults.append(f"{where} (a public header includes the library's {target}/)")
                elif rank[target] < rank[folder] and target != "include":
                    faults.append(f"{where} ({folder}/ includes {target}/, a layer above it)")
                elif (folder == "locate" and target == "table" and
                      m.group(1) not in LOCATE_MAY_INCLUDE_OF_TABLE):
                    faults.append(f"{where} (locate/ includes of table/ only "
                                  f"{', '.join(sorted(LOCATE_MAY_INCLUDE_OF_TABLE))})")
    print("includes between folders (count):")
    for (source, target), count in sorted(edges.items(), key=lambda e: (rank[e[0][0]], rank[e[0][1]])):
        print(f"  {source}/ -> {target}/: {count}")
    for fault in faults:
        print("UP:", fault)
    if faults:
        print(f"{len(faults)} include(s) run up the layers")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
