# Lays out a Windows package of zeqiconv and zips it when zip is there, one
# per architecture (ARCH win32: 32-bit x86, win64: 64-bit x86-64):
#   zeqiconv-<version>-<ARCH>/
#     ZEQICONV.dll         the library (cdecl on 32-bit; the exports of the .def)
#     libZEQICONV.dll.a    its import library for the GNU linker (mingw-w64)
#     ZEQICONV.lib         its import library for Microsoft's linker (and
#                          lld-link), made from the .def with llvm-dlltool
#                          when DLLTOOL is given
#     ZEQICONV.def         the module definition
#     zeqiconv.h ...       the headers
#     zeqiconv.exe         the command; it finds uconvTab beside itself
#     uconvTab/            the bundled tables and their ucstbl.lst
#     python/zeqiconv/     the Python package (its Python files: on Windows it
#                          converts through ctypes, without the compiled
#                          extension), finding ZEQICONV.dll and uconvTab here
#     README.txt
#
# cmake -DOUT=<dir> -DVERSION=<v> -DARCH=win32|win64 -DDLL=... -DIMPLIB=... -DDEF=...
#       -DHEADERS=<include dir> -DEXE=... -DTABLES=<uconvTab dir> [-DSTRIP=...] [-DZIP=...]
#       [-DPYTHON_PACKAGE=<python/zeqiconv of the source tree>]
#       [-DDLLTOOL=<llvm-dlltool>]
#       -P this file
foreach(var OUT VERSION ARCH DLL IMPLIB DEF HEADERS EXE TABLES)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "zeqiconv_windows_package.cmake: ${var} not given")
  endif()
endforeach()

if(ARCH STREQUAL "win32")
  set(_bits 32)
  set(_machine x86)
  set(_dlltool_machine i386)
elseif(ARCH STREQUAL "win64")
  set(_bits 64)
  set(_machine x64)
  set(_dlltool_machine i386:x86-64)
else()
  message(FATAL_ERROR "zeqiconv_windows_package.cmake: ARCH is win32 or win64, not ${ARCH}")
endif()

set(_name zeqiconv-${VERSION}-${ARCH})
set(_dir ${OUT}/${_name})
file(REMOVE_RECURSE ${_dir} ${OUT}/${_name}.zip)
file(MAKE_DIRECTORY ${_dir})
file(GLOB _headers ${HEADERS}/*.h)
file(COPY ${DLL} ${IMPLIB} ${_headers} ${EXE} DESTINATION ${_dir})
configure_file(${DEF} ${_dir}/ZEQICONV.def COPYONLY)
if(DLLTOOL)
  # The import library of Microsoft's format: the .def's undecorated cdecl
  # names (on 32-bit the linker's symbols get their leading underscore, the
  # imports keep the names the DLL exports).
  execute_process(COMMAND ${DLLTOOL} -m ${_dlltool_machine} -d ${_dir}/ZEQICONV.def
    -l ${_dir}/ZEQICONV.lib RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "llvm-dlltool failed")
  endif()
else()
  message(WARNING "llvm-dlltool not found: the package has no ZEQICONV.lib")
endif()
if(EXISTS ${TABLES}/ucstbl.lst)
  file(COPY ${TABLES} DESTINATION ${_dir})
else()
  message(WARNING "No bundled tables in ${TABLES}: the package has no uconvTab")
endif()
if(PYTHON_PACKAGE)
  file(GLOB _py ${PYTHON_PACKAGE}/*.py ${PYTHON_PACKAGE}/*.pyi ${PYTHON_PACKAGE}/py.typed)
  file(COPY ${_py} DESTINATION ${_dir}/python/zeqiconv)
  file(WRITE ${_dir}/python/zeqiconv/_location.py
"# Written by the Windows package: ZEQICONV.dll and uconvTab two folders up.\r
LIBRARY = \"../../ZEQICONV.dll\"\r
DATA_DIR = \"../..\"\r
")
endif()

if(STRIP)
  # The programs without their debugging information.
  get_filename_component(_exe ${EXE} NAME)
  get_filename_component(_dll ${DLL} NAME)
  execute_process(COMMAND ${STRIP} --strip-debug ${_dir}/${_exe} ${_dir}/${_dll}
    RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "strip failed")
  endif()
endif()

file(WRITE ${_dir}/README.txt
"zeqiconv ${VERSION} for ${_bits}-bit Windows\r
\r
ZEQICONV.dll converts between IBM code pages. A host loads it and calls\r
QorICONV_Init, QorICONV_Convert, QorICONV_Term, QorICONV_Config and\r
QorICONV_CodePageToCodeSet (declared in zeqiconv.h; cdecl); the streaming\r
functions zeq_* of zeqiconv_stream.h convert long texts in pieces. This\r
package is for ${_bits}-bit processes; a ${_bits}-bit process cannot load the DLL\r
of the other package.\r
\r
Linking (or load the DLL with LoadLibrary and GetProcAddress, by the names\r
of ZEQICONV.def):\r
  Microsoft's toolchain (cl and link, also clang-cl and lld-link):\r
    cl /I<this folder> host.c /link ZEQICONV.lib\r
    (ZEQICONV.lib is for /machine:${_machine}; another one can be made from the\r
    .def: lib /def:ZEQICONV.def /machine:${_machine} /out:ZEQICONV.lib)\r
  mingw-w64 (gcc, the GNU linker):\r
    gcc -I<this folder> host.c libZEQICONV.dll.a -o host.exe\r
    (or -L<this folder> -lZEQICONV)\r
Either way ZEQICONV.dll must be found when the program starts: beside the\r
program or on PATH.\r
\r
The conversion tables are in uconvTab. Name this folder as the data\r
directory, with QorICONV_Config(\"<this folder>\") or in the LOCPATH\r
environment variable (a list separated by \";\").\r
\r
zeqiconv.exe converts files:\r
  zeqiconv -f 850 -t 37 -o out.txt in.txt\r
  zeqiconv -l          (the code pages that convert)\r
  zeqiconv --help\r
It uses the tables in uconvTab beside it unless --data or LOCPATH names\r
other data directories.\r
\r
python\\zeqiconv is the Python package (Python 3.9 or later, ${_bits}-bit like\r
this package): with this folder's python in PYTHONPATH,\r
  set PYTHONPATH=<this folder>\\python\r
  python -c \"import zeqiconv; print(b'\\xc1'.decode('ibm-037'))\"\r
Its codecs convert through ZEQICONV.dll with ctypes (the compiled extension\r
of other systems is not in this package).\r
")

if(ZIP)
  execute_process(COMMAND ${ZIP} -q -r -X ${_name}.zip ${_name}
    WORKING_DIRECTORY ${OUT} RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "zip failed")
  endif()
  message(STATUS "Windows package: ${OUT}/${_name}.zip")
else()
  message(STATUS "Windows package: ${_dir} (zip not found: not zipped)")
endif()
