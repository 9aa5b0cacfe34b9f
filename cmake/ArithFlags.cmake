# The arithmetic flags of cmake/arith-flags.txt that apply to this build's C++
# compiler, in OBS_ARITH_FLAGS: the lines of condition `all`, and those whose
# condition is a macro the compiler predefines with the build's flags (the
# toolchain file's -m32 among them).
include(CheckCXXSourceCompiles)
set(OBS_ARITH_FLAGS_FILE ${CMAKE_CURRENT_LIST_DIR}/arith-flags.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${OBS_ARITH_FLAGS_FILE})
file(STRINGS ${OBS_ARITH_FLAGS_FILE} obs_arith_rows REGEX "^[^#]")
set(OBS_ARITH_FLAGS "")
foreach(row ${obs_arith_rows})
  string(REGEX REPLACE "[ \t]+" ";" obs_fields "${row}")
  list(POP_FRONT obs_fields obs_condition)
  if(obs_condition STREQUAL "all")
    list(APPEND OBS_ARITH_FLAGS ${obs_fields})
  else()
    set(CMAKE_REQUIRED_QUIET ON)
    check_cxx_source_compiles("#ifndef ${obs_condition}\n#error\n#endif\nint main() { return 0; }"
                              OBS_ARITH_DEFINES_${obs_condition})
    if(OBS_ARITH_DEFINES_${obs_condition})
      list(APPEND OBS_ARITH_FLAGS ${obs_fields})
    endif()
  endif()
endforeach()
