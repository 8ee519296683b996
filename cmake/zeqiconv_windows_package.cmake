# Lays out a Windows package of zeqiconv and zips it when zip is there, one
# per architecture (ARCH win32: 32-bit x86, win64: 64-bit x86-64):
#   zeqiconv-<version>-<ARCH>/
#     ZEQICONV.dll         the library (cdecl on 32-bit; the exports of the .def)
#     libZEQICONV.dll.a    its import library
#     ZEQICONV.def         the module definition (to make an import library
#                          for another linker: lib /def:ZEQICONV.def /machine:x86
#                          or /machine:x64)
#     zeqiconv.h ...       the headers
#     zeqiconv.exe         the command; it finds uconvTab beside itself
#     uconvTab/            the bundled tables and their ucstbl.lst
#     README.txt
#
# cmake -DOUT=<dir> -DVERSION=<v> -DARCH=win32|win64 -DDLL=... -DIMPLIB=... -DDEF=...
#       -DHEADERS=<include dir> -DEXE=... -DTABLES=<uconvTab dir> [-DSTRIP=...] [-DZIP=...]
#       -P this file
foreach(var OUT VERSION ARCH DLL IMPLIB DEF HEADERS EXE TABLES)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "zeqiconv_windows_package.cmake: ${var} not given")
  endif()
endforeach()

if(ARCH STREQUAL "win32")
  set(_bits 32)
  set(_machine x86)
elseif(ARCH STREQUAL "win64")
  set(_bits 64)
  set(_machine x64)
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
if(EXISTS ${TABLES}/ucstbl.lst)
  file(COPY ${TABLES} DESTINATION ${_dir})
else()
  message(WARNING "No bundled tables in ${TABLES}: the package has no uconvTab")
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
functions zeq_* of zeqiconv_stream.h convert long texts in pieces. Link with\r
libZEQICONV.dll.a, or make an import library from ZEQICONV.def\r
(lib /def:ZEQICONV.def /machine:${_machine}). This package is for ${_bits}-bit\r
processes; a ${_bits}-bit process cannot load the DLL of the other package.\r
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
