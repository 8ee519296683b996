# The Windows package: its files are there (and in the zip), and the packaged
# zeqiconv.exe, run under Wine from the package folder with no data named,
# converts the IBM-850 sample to EBCDIC 37 as the native command does, and
# back to the very same bytes.
#
# With OBJDUMP and ARCH (win32, win64), the packaged DLL and program are also
# checked to be of that architecture. With INSTALLED_HOST, that host program
# loads the DLL of the unpacked zip (the package folder without a zip) and,
# with no data named and no LOCPATH, converts UTF-8 to and from 939 through
# the tables beside the DLL.
#
# cmake -DWINE=... -DPACKAGE=<package folder> -DSAMPLE=... -DEXPECTED=<37 bytes>
#       -DWORK=<scratch dir> [-DZIP_FILE=... -DUNZIP=...] [-DOBJDUMP=... -DARCH=...]
#       [-DINSTALLED_HOST=<host exe>]
#       -P package_test.cmake
foreach(var WINE PACKAGE SAMPLE EXPECTED WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "package_test.cmake: ${var} not given")
  endif()
endforeach()

foreach(f ZEQICONV.dll libZEQICONV.dll.a ZEQICONV.def zeqiconv.h zeqiconv_stream.h zeqiconv.exe
          uconvTab/ucstbl.lst uconvTab/IBM-037 uconvTab/IBM-850 uconvTab/IBM-930
          python/zeqiconv/__init__.py python/zeqiconv/_purepy.py python/zeqiconv/_location.py
          python/zeqiconv/py.typed)
  if(NOT EXISTS ${PACKAGE}/${f})
    message(FATAL_ERROR "package lacks ${f}")
  endif()
endforeach()
if(ZIP_FILE AND UNZIP)
  execute_process(COMMAND ${UNZIP} -Z1 ${ZIP_FILE} OUTPUT_VARIABLE _listing RESULT_VARIABLE _rc)
  get_filename_component(_top ${PACKAGE} NAME)
  foreach(f ZEQICONV.dll zeqiconv.exe uconvTab/IBM-037 python/zeqiconv/__init__.py)
    if(NOT _rc EQUAL 0 OR NOT _listing MATCHES "${_top}/${f}")
      message(FATAL_ERROR "the zip lacks ${f}")
    endif()
  endforeach()
endif()

if(OBJDUMP AND ARCH)
  if(ARCH STREQUAL "win64")
    set(_format pei-x86-64)
  else()
    set(_format pei-i386)
  endif()
  foreach(f ZEQICONV.dll zeqiconv.exe)
    execute_process(COMMAND ${OBJDUMP} -f ${PACKAGE}/${f} OUTPUT_VARIABLE _head RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0 OR NOT _head MATCHES "file format ${_format}\n")
      message(FATAL_ERROR "the ${ARCH} package's ${f} is not of format ${_format}:\n${_head}")
    endif()
  endforeach()
  message(STATUS "ok ZEQICONV.dll and zeqiconv.exe are ${_format}")
endif()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
string(REPLACE "/" "\\" _exe "Z:${PACKAGE}/zeqiconv.exe")
string(REPLACE "/" "\\" _sample "Z:${SAMPLE}")
string(REPLACE "/" "\\" _out37 "Z:${WORK}/sample.037")
string(REPLACE "/" "\\" _back "Z:${WORK}/back.850")
unset(ENV{LOCPATH})

execute_process(COMMAND ${WINE} ${_exe} -f 850 -t 37 -o ${_out37} ${_sample}
  RESULT_VARIABLE _rc ERROR_VARIABLE _err)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "zeqiconv.exe -f 850 -t 37 failed (${_rc}): ${_err}")
endif()
file(SHA256 ${WORK}/sample.037 _got)
file(SHA256 ${EXPECTED} _want)
if(NOT _got STREQUAL _want)
  message(FATAL_ERROR "zeqiconv.exe 850 to 37 differs from the native command")
endif()
message(STATUS "ok 850 to 37")

execute_process(COMMAND ${WINE} ${_exe} -f 37 -t 850 -o ${_back} ${_out37}
  RESULT_VARIABLE _rc ERROR_VARIABLE _err)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "zeqiconv.exe -f 37 -t 850 failed (${_rc}): ${_err}")
endif()
file(SHA256 ${WORK}/back.850 _got)
file(SHA256 ${SAMPLE} _want)
if(NOT _got STREQUAL _want)
  message(FATAL_ERROR "the round trip 850 to 37 to 850 did not give the sample back")
endif()
message(STATUS "ok 37 to 850: the sample came back")

# A failing conversion (one byte of UCS-2): message, exit status 1, no
# output file.
string(REPLACE "/" "\\" _bad "Z:${WORK}/bad.037")
string(REPLACE "/" "\\" _odd "Z:${WORK}/odd.ucs2")
file(WRITE ${WORK}/odd.ucs2 "A")
execute_process(COMMAND ${WINE} ${_exe} -f 1200 -t 37 -o ${_bad} ${_odd}
  RESULT_VARIABLE _rc ERROR_VARIABLE _err)
if(NOT _rc EQUAL 1 OR NOT _err MATCHES "byte offset 0: input ends inside a character"
   OR EXISTS ${WORK}/bad.037)
  message(FATAL_ERROR "a failing conversion under Wine: status ${_rc}, '${_err}'")
endif()
message(STATUS "ok a failing conversion reports and leaves no file")
file(REMOVE_RECURSE ${WORK})

if(INSTALLED_HOST)
  set(_unpacked ${PACKAGE})
  if(ZIP_FILE AND UNZIP)
    file(REMOVE_RECURSE ${WORK}/unzipped)
    file(MAKE_DIRECTORY ${WORK}/unzipped)
    execute_process(COMMAND ${UNZIP} -q ${ZIP_FILE} -d ${WORK}/unzipped RESULT_VARIABLE _rc
      OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "cannot unzip ${ZIP_FILE} (${_rc}): ${_out}${_err}")
    endif()
    get_filename_component(_top ${PACKAGE} NAME)
    set(_unpacked ${WORK}/unzipped/${_top})
  endif()
  string(REPLACE "/" "\\" _dll "Z:${_unpacked}/ZEQICONV.dll")
  execute_process(COMMAND ${WINE} ${INSTALLED_HOST} ${_dll}
    RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "the host of the unpacked package failed (${_rc}):\n${_out}${_err}")
  endif()
  message(STATUS "ok the host of the unpacked package, with no data named:\n${_out}")
endif()
