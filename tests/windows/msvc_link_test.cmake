# The package's ZEQICONV.lib serves Microsoft's linker: a host compiled by
# clang for the msvc target and linked by lld-link (Microsoft's command line
# and import library format) against it alone, and against a kernel32.lib
# made here, runs under Wine with the packaged DLL beside it and exits 42.
#
# cmake -DWINE=... -DARCH=win32|win64 -DPACKAGE=<package folder> -DCLANG=...
#       -DLLD_LINK=... -DDLLTOOL=... -DHOST=<msvc_link_host.c> -DWORK=<dir>
#       -P msvc_link_test.cmake
foreach(var WINE ARCH PACKAGE CLANG LLD_LINK DLLTOOL HOST WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "msvc_link_test.cmake: ${var} not given")
  endif()
endforeach()
if(NOT EXISTS ${PACKAGE}/ZEQICONV.lib)
  message(FATAL_ERROR "the package lacks ZEQICONV.lib")
endif()
if(ARCH STREQUAL "win64")
  set(_target x86_64-pc-windows-msvc)
  set(_machine x64)
  set(_dlltool_machine i386:x86-64)
  set(_exit ExitProcess)
else()
  set(_target i686-pc-windows-msvc)
  set(_machine x86)
  set(_dlltool_machine i386)
  set(_exit ExitProcess@4)  # stdcall; imported as ExitProcess (-k)
endif()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/kernel32.def "LIBRARY kernel32.dll\nEXPORTS\n    ${_exit}\n")
get_filename_component(_include ${PACKAGE} ABSOLUTE)
foreach(step
    "${DLLTOOL};-m;${_dlltool_machine};-k;-d;kernel32.def;-l;kernel32.lib"
    "${CLANG};--target=${_target};-ffreestanding;-O1;-I${_include};-c;${HOST};-o;host.obj"
    "${LLD_LINK};/nologo;/nodefaultlib;/entry:start;/subsystem:console;/machine:${_machine};/out:host.exe;host.obj;${PACKAGE}/ZEQICONV.lib;kernel32.lib")
  execute_process(COMMAND ${step} WORKING_DIRECTORY ${WORK} RESULT_VARIABLE _rc
    OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "${step}\nfailed:\n${_out}")
  endif()
endforeach()
file(COPY ${PACKAGE}/ZEQICONV.dll DESTINATION ${WORK})
execute_process(COMMAND ${WINE} host.exe WORKING_DIRECTORY ${WORK} RESULT_VARIABLE _rc
  OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
if(NOT _rc EQUAL 42)
  message(FATAL_ERROR "the host linked through ZEQICONV.lib exited ${_rc} (42 expected):\n${_out}")
endif()
message(STATUS "ok a host linked by lld-link through ZEQICONV.lib (${ARCH}) ran")
