# Lays out the Windows package of zeqiconv and zips it when zip is there:
#   zeqiconv-<version>-win32/
#     ZEQICONV.dll         the library (32-bit, cdecl, five exports)
#     libZEQICONV.dll.a    its import library
#     ZEQICONV.def         the module definition (to make an import library
#                          for another linker: lib /def:ZEQICONV.def /machine:x86)
#     zeqiconv.h           the header
#     zeqiconv.exe         the command; it finds uconvTab beside itself
#     uconvTab/            the bundled tables and their ucstbl.lst
#     README.txt
#
# cmake -DOUT=<dir> -DVERSION=<v> -DDLL=... -DIMPLIB=... -DDEF=... -DHEADER=...
#       -DEXE=... -DTABLES=<uconvTab dir> [-DSTRIP=...] [-DZIP=...] -P this file
foreach(var OUT VERSION DLL IMPLIB DEF HEADER EXE TABLES)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "zeqiconv_windows_package.cmake: ${var} not given")
  endif()
endforeach()

set(_name zeqiconv-${VERSION}-win32)
set(_dir ${OUT}/${_name})
file(REMOVE_RECURSE ${_dir} ${OUT}/${_name}.zip)
file(MAKE_DIRECTORY ${_dir})
file(COPY ${DLL} ${IMPLIB} ${HEADER} ${EXE} DESTINATION ${_dir})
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
"zeqiconv ${VERSION} for 32-bit Windows\r
\r
ZEQICONV.dll converts between IBM code pages. A host loads it and calls\r
QorICONV_Init, QorICONV_Convert, QorICONV_Term, QorICONV_Config and\r
QorICONV_CodePageToCodeSet (cdecl, declared in zeqiconv.h). Link with\r
libZEQICONV.dll.a, or make an import library from ZEQICONV.def.\r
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
