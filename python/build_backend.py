"""The build backend of `pip install ./python` and `pip wheel ./python`.

Builds a wheel of the package zeqiconv that carries, inside the package,
the extension (_zeqiconv), the library (_lib/) and the bundled tables
(share/uconvTab), and a _location.py that names them, so that the installed
package converts with no environment set; beside it, a .pth file and
_zeqiconv_autoload.py make its codecs known without `import zeqiconv`.

The library and the tables come from a CMake build of the project this
directory belongs to: the build directory that ZEQICONV_BUILD_DIR (or the
config setting build-dir) names, else a build the backend makes itself in
python/build/cmake (which needs what building the project needs: CMake, a
C++ compiler, ICU's development files). The extension is compiled with the
C compiler of the interpreter (CC, else cc). Only the standard library is
used: a fresh venv can install the package without an index.
"""
import base64
import csv
import hashlib
import io
import os
import re
import shlex
import subprocess
import sys
import sysconfig
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PACKAGE = "zeqiconv"


def _project():
    try:
        import tomllib
    except ImportError:  # before 3.11: the two fields this backend needs
        text = open(os.path.join(HERE, "pyproject.toml"), encoding="utf-8").read()
        fields = dict(re.findall(r'^(name|version|description|requires-python)\s*=\s*"([^"]*)"',
                                 text, re.M))
        return fields
    with open(os.path.join(HERE, "pyproject.toml"), "rb") as f:
        return tomllib.load(f)["project"]


def _log(message):
    print(f"zeqiconv build: {message}", file=sys.stderr, flush=True)


def _run(args, **kw):
    _log(" ".join(shlex.quote(a) for a in args))
    subprocess.run(args, check=True, **kw)


def _cmake_build(settings):
    named = settings.get("build-dir") or os.environ.get("ZEQICONV_BUILD_DIR")
    if named:
        return os.path.abspath(named)
    build = os.path.join(HERE, "build", "cmake")
    if not os.path.exists(os.path.join(ROOT, "CMakeLists.txt")):
        raise RuntimeError("zeqiconv: no project source above python/; set ZEQICONV_BUILD_DIR "
                           "to a CMake build of the project")
    _run(["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DZEQ_TESTS=OFF",
          "-DZEQ_BENCH=OFF"])
    jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(min(os.cpu_count() or 2, 6))
    _run(["cmake", "--build", build, "-j", jobs, "--target", "zeqiconv", "zeq_tables"])
    return build


def _library(build):
    """The library's file in a build directory (its soname, which the
    package loads)."""
    names = sorted(f for f in os.listdir(build) if re.fullmatch(r"libzeqiconv\.so\.\d+", f))
    if not names:
        raise RuntimeError(f"zeqiconv: no libzeqiconv.so.N in {build}")
    return os.path.join(build, names[0]), names[0]


def _compile(out_dir):
    cc = os.environ.get("CC") or sysconfig.get_config_var("CC") or "cc"
    suffix = sysconfig.get_config_var("EXT_SUFFIX")
    target = os.path.join(out_dir, "_zeqiconv" + suffix)
    _run(shlex.split(cc) + ["-O3", "-fPIC", "-shared", "-fvisibility=hidden", "-Wall", "-Wextra",
                            "-I", sysconfig.get_paths()["include"],
                            "-I", os.path.join(ROOT, "include"),
                            os.path.join(HERE, PACKAGE, "_zeqiconv.c"), "-o", target, "-ldl"])
    return target


def _tag():
    impl = f"cp{sys.version_info[0]}{sys.version_info[1]}"
    platform = re.sub(r"[-.]", "_", sysconfig.get_platform())
    return f"{impl}-{impl}-{platform}"


def _files(build, ext):
    """(path in the wheel, file on disk or bytes) of the package."""
    src = os.path.join(HERE, PACKAGE)
    for name in sorted(os.listdir(src)):
        if name.endswith((".py", ".pyi")) or name == "py.typed":
            if name != "_location.py":
                yield f"{PACKAGE}/{name}", os.path.join(src, name)
    yield f"{PACKAGE}/{os.path.basename(ext)}", ext
    library, soname = _library(build)
    yield f"{PACKAGE}/_lib/{soname}", library
    tables = os.path.join(build, "share", "zeqiconv", "uconvTab")
    if not os.path.isdir(tables):
        raise RuntimeError(f"zeqiconv: no bundled tables in {tables}")
    for name in sorted(os.listdir(tables)):
        yield f"{PACKAGE}/share/uconvTab/{name}", os.path.join(tables, name)
    # Outside the package: the codecs without `import zeqiconv`.
    yield "_zeqiconv_autoload.py", os.path.join(HERE, "_zeqiconv_autoload.py")
    yield "zeqiconv-autoload.pth", b"import _zeqiconv_autoload\n"
    yield f"{PACKAGE}/_location.py", (
        "# Written by the wheel's build: the library and tables inside this package.\n"
        f'LIBRARY = "_lib/{soname}"\nDATA_DIR = "share"\n').encode()


def _record_hash(data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=")
    return f"sha256={digest.decode()}"


def _metadata(project):
    lines = ["Metadata-Version: 2.1", f"Name: {project['name']}",
             f"Version: {project['version']}", f"Summary: {project.get('description', '')}"]
    if project.get("requires-python"):
        lines.append(f"Requires-Python: {project['requires-python']}")
    return ("\n".join(lines) + "\n").encode()


def _dist_info_files(project, tag):
    return {
        "METADATA": _metadata(project),
        "WHEEL": (f"Wheel-Version: 1.0\nGenerator: zeqiconv build_backend\n"
                  f"Root-Is-Purelib: false\nTag: {tag}\n").encode(),
        "top_level.txt": f"{PACKAGE}\n_zeqiconv_autoload\n".encode(),
    }


def get_requires_for_build_wheel(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    project = _project()
    dist_info = f"{project['name']}-{project['version']}.dist-info"
    os.makedirs(os.path.join(metadata_directory, dist_info), exist_ok=True)
    for name, data in _dist_info_files(project, _tag()).items():
        with open(os.path.join(metadata_directory, dist_info, name), "wb") as f:
            f.write(data)
    return dist_info


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    settings = config_settings or {}
    project = _project()
    tag = _tag()
    build = _cmake_build(settings)
    dist_info = f"{project['name']}-{project['version']}.dist-info"
    filename = f"{project['name']}-{project['version']}-{tag}.whl"
    with tempfile.TemporaryDirectory() as tmp:
        ext = _compile(tmp)
        records = []
        path = os.path.join(wheel_directory, filename)
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as wheel:
            def add(arcname, data, mode=0o644):
                info = zipfile.ZipInfo(arcname, date_time=(2020, 1, 1, 0, 0, 0))
                info.external_attr = (0o100000 | mode) << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                wheel.writestr(info, data)
                records.append((arcname, _record_hash(data), str(len(data))))

            for arcname, source in _files(build, ext):
                if isinstance(source, bytes):
                    add(arcname, source)
                else:
                    with open(source, "rb") as f:
                        data = f.read()
                    add(arcname, data, 0o755 if arcname.endswith((".so",)) or ".so." in arcname
                        else 0o644)
            for name, data in _dist_info_files(project, tag).items():
                add(f"{dist_info}/{name}", data)
            out = io.StringIO()
            writer = csv.writer(out, lineterminator="\n")
            writer.writerows(records)
            writer.writerow((f"{dist_info}/RECORD", "", ""))
            add(f"{dist_info}/RECORD", out.getvalue().encode())
    _log(f"wrote {filename}")
    return filename
