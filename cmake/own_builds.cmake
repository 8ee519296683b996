# Builds of the library's sources of their own, made with another compiler
# through an ExternalProject (the fuzz targets in tests/fuzz, the
# ThreadSanitizer test in tests/tsan).

# In the outer build: the library's sources as absolute paths joined with
# "|" (the ExternalProject's LIST_SEPARATOR), into ${out}.
function(zeq_sources_for_own_build out)
  set(_sources)
  foreach(source ${ZEQ_LIB_SOURCES})
    if(NOT IS_ABSOLUTE ${source})
      set(source ${PROJECT_SOURCE_DIR}/${source})
    endif()
    list(APPEND _sources ${source})
  endforeach()
  string(REPLACE ";" "|" _sources "${_sources}")
  set(${out} "${_sources}" PARENT_SCOPE)
endfunction()

# In the own build: the kernels of each instruction set with its flags, as
# the library's CMakeLists.txt builds them.
function(zeq_kernel_flags)
  foreach(source ${ARGN})
    if(source MATCHES "/(utf8_)?avx2\\.cpp$")
      set_source_files_properties(${source} PROPERTIES COMPILE_OPTIONS "-mavx2")
    elseif(source MATCHES "/avx512\\.cpp$")
      set_source_files_properties(${source} PROPERTIES COMPILE_OPTIONS
        "-mavx512f;-mavx512bw;-mavx512vl;-mavx512vbmi")
    elseif(source MATCHES "/sbcs_utf8_avx512\\.cpp$")
      set_source_files_properties(${source} PROPERTIES COMPILE_OPTIONS
        "-mavx512f;-mavx512bw;-mavx512vl;-mavx512vbmi;-mavx512vbmi2;-mpopcnt;-mbmi2")
    elseif(source MATCHES "/(avx512_vbmi2|avx512_dbcs_from|utf8_avx512)\\.cpp$")
      set_source_files_properties(${source} PROPERTIES COMPILE_OPTIONS
        "-mavx512f;-mavx512bw;-mavx512vl;-mavx512vbmi;-mavx512vbmi2;-mpopcnt;-mbmi")
    elseif(source MATCHES "/(utf8_)?sse2\\.cpp$")
      set_source_files_properties(${source} PROPERTIES COMPILE_OPTIONS "-msse2")
    endif()
  endforeach()
endfunction()
