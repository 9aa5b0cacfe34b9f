# obs_add_module(<name> <sources>...): one host extension module, in the form
# the build's platform asks for:
#   Linux x86-64  <name>.mexa64   exports mexFunction and mexVersion, both at
#   Linux i386    <name>.mexglx   the version node MEX; needs libmx/libmex/libmat
#                                 and the POSIX threads library, C library
#                                 functions at their oldest versions, the
#                                 host functions outside the required set
#                                 as weak references without a version
#   Windows 32    <name>.dll      exports mexFunction only, at ordinal 1 (.def
#                                 file); imports libmx.dll, libmex.dll and the
#                                 threads library pthreadGCE2.dll; the compiler's
#                                 runtime linked in; no version stamp
#   Windows 64    <name>.mexw64   the same, with the threads library linked in
#                                 too: imports libmx.dll and libmex.dll alone
#                                 (the host's 64-bit names, mex.h)
if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(obs_default_suffix ".mexw64")
elseif(WIN32)
  set(obs_default_suffix ".dll")
elseif(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(obs_default_suffix ".mexglx")
else()
  set(obs_default_suffix ".mexa64")
endif()
set(OBS_MEX_SUFFIX "${obs_default_suffix}" CACHE STRING "File extension of the module files")

function(obs_add_module name)
  set(file_name "${name}${OBS_MEX_SUFFIX}")
  if(WIN32)
    add_library(${name} MODULE ${ARGN} ${PROJECT_SOURCE_DIR}/support/mex_exports.def)
    target_link_libraries(${name} PRIVATE obs_support)
    target_link_options(${name} PRIVATE -static-libgcc -static-libstdc++)
  else()
    add_library(${name} MODULE ${ARGN} ${PROJECT_SOURCE_DIR}/support/mexversion.cpp)
    set_target_properties(${name} PROPERTIES
      SKIP_BUILD_RPATH TRUE
      LINK_DEPENDS ${PROJECT_SOURCE_DIR}/support/mex_exports.map)
    target_link_options(${name} PRIVATE
      "LINKER:-soname,${file_name}"
      "LINKER:--version-script=${PROJECT_SOURCE_DIR}/support/mex_exports.map"
      "LINKER:--no-as-needed")
    # The host libraries come through obs_support: those without the
    # optional functions, whose references stay unversioned.
    target_link_libraries(${name} PRIVATE obs_support mat "-l:libpthread.so.0")
  endif()
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    SUFFIX "${OBS_MEX_SUFFIX}")
  install(TARGETS ${name} LIBRARY DESTINATION .)
  set(help "${CMAKE_CURRENT_SOURCE_DIR}/${name}.m")
  if(EXISTS "${help}")
    # A new or edited help file relinks the module, so the copy below runs.
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS "${help}")
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different "${help}" "$<TARGET_FILE_DIR:${name}>/${name}.m")
    install(FILES "${help}" DESTINATION .)
  endif()
endfunction()
