# Test fixture of the Windows tests: makes the private Wine prefix on first use
# and lays out the data the scenarios of host_test.exe expect:
#   C:\zeqdata\oxtcpcs.cfg      the configuration file (CR LF)
#   C:\zeqdata\uconvTab         the bundled tables (a link into the native build)
#   X:\oxtcpcs.cfg, X:\OXT\uconvTab   a drive for the default root "\OXT"
# and no C:\OXT, so that nothing is found on drive C: without LOCPATH.
#
# cmake -DWINE=... [-DWINEARCH=win32|win64] -DWINESERVER=... -DPREFIX=... -DSHARE_DIR=...
#       -DCFG=... -DDRIVE_X=... -P wine_prefix.cmake
foreach(var WINE PREFIX SHARE_DIR CFG DRIVE_X)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "wine_prefix.cmake: ${var} not given")
  endif()
endforeach()

set(ENV{WINEPREFIX} "${PREFIX}")
if(NOT WINEARCH)
  set(WINEARCH win32)
endif()
set(ENV{WINEARCH} ${WINEARCH})
set(ENV{WINEDEBUG} -all)
# No Mono or Gecko: nothing to download or ask about, and a faster boot.
set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=")
unset(ENV{DISPLAY})

# One maker at a time, also across parallel ctest runs on this build tree.
get_filename_component(_parent "${PREFIX}" DIRECTORY)
file(MAKE_DIRECTORY "${_parent}")
file(LOCK "${PREFIX}.lock" GUARD PROCESS TIMEOUT 600)

set(_ready "${PREFIX}/.zeq-prefix-ready")
if(NOT EXISTS "${_ready}")
  set(_ok FALSE)
  foreach(_attempt 1 2)
    # A prefix left half-made by an interrupted boot is made again.
    if(WINESERVER)
      execute_process(COMMAND "${WINESERVER}" -k OUTPUT_QUIET ERROR_QUIET)
    endif()
    file(REMOVE_RECURSE "${PREFIX}")
    string(TIMESTAMP _t0 "%s")
    execute_process(COMMAND "${WINE}" wineboot --init
      RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _out TIMEOUT 240)
    if(WINESERVER)
      # Until the registry is on disk.
      execute_process(COMMAND "${WINESERVER}" -w TIMEOUT 120)
    endif()
    string(TIMESTAMP _t1 "%s")
    math(EXPR _secs "${_t1} - ${_t0}")
    if(_rc STREQUAL "0" AND EXISTS "${PREFIX}/drive_c/windows/system32")
      message(STATUS "Wine prefix ${PREFIX} made in ${_secs} s")
      set(_ok TRUE)
      break()
    endif()
    message(WARNING "wineboot (attempt ${_attempt}) gave ${_rc} after ${_secs} s:\n${_out}")
  endforeach()
  if(NOT _ok)
    message(FATAL_ERROR "cannot make the Wine prefix ${PREFIX}")
  endif()
  file(WRITE "${_ready}" "made by wine_prefix.cmake\n")
endif()

# The data, laid out again on every run (cheap: the tables are links).
file(READ "${CFG}" _cfg)
string(REPLACE "\r\n" "\n" _cfg "${_cfg}")
string(REPLACE "\n" "\r\n" _cfg "${_cfg}")

set(_data "${PREFIX}/drive_c/zeqdata")
file(MAKE_DIRECTORY "${_data}")
file(WRITE "${_data}/oxtcpcs.cfg" "${_cfg}")
file(CREATE_LINK "${SHARE_DIR}/uconvTab" "${_data}/uconvTab" SYMBOLIC)
file(REMOVE_RECURSE "${PREFIX}/drive_c/OXT" "${PREFIX}/drive_c/oxtcpcs.cfg")

file(MAKE_DIRECTORY "${DRIVE_X}/OXT")
file(WRITE "${DRIVE_X}/oxtcpcs.cfg" "${_cfg}")
file(CREATE_LINK "${SHARE_DIR}/uconvTab" "${DRIVE_X}/OXT/uconvTab" SYMBOLIC)
file(CREATE_LINK "${DRIVE_X}" "${PREFIX}/dosdevices/x:" SYMBOLIC)

if(EXISTS "${SHARE_DIR}/uconvTab")
  message(STATUS "tables: ${SHARE_DIR}/uconvTab")
else()
  message(STATUS "no tables in ${SHARE_DIR}/uconvTab: the table-driven cases will be skipped")
endif()
