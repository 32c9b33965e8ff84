# Writes OUT with the source revision: "git describe" of SRC when SRC is
# the top of a git checkout, "unknown" otherwise (a source archive, no git).
# The file is only rewritten when the revision changed, so nothing is
# rebuilt for nothing.
cmake_minimum_required(VERSION 3.24)
set(rev "unknown")
if(GIT)
  execute_process(COMMAND "${GIT}" -C "${SRC}" rev-parse --show-toplevel
                  OUTPUT_VARIABLE top RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(rc EQUAL 0)
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${SRC}" src)
  endif()
  if(rc EQUAL 0 AND top STREQUAL src)
    execute_process(COMMAND "${GIT}" -C "${SRC}" describe --always --dirty --tags
                    OUTPUT_VARIABLE described RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(rc EQUAL 0 AND NOT described STREQUAL "")
      set(rev "${described}")
    endif()
  endif()
endif()
file(CONFIGURE OUTPUT "${OUT}" CONTENT "#pragma once\n#define VL_REVISION \"@rev@\"\n" @ONLY)
