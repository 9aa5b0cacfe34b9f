# obs_add_module(<name> <sources>...): one host extension module. The file is
# named <name>.mexa64 and exports only mexFunction and mexVersion, both at the
# version node MEX; it needs libmx/libmex/libmat and the POSIX threads library.
set(OBS_MEX_SUFFIX ".mexa64" CACHE STRING "File extension of the module files")

function(obs_add_module name)
  add_library(${name} MODULE ${ARGN} ${PROJECT_SOURCE_DIR}/support/mexversion.cpp)
  set(file_name "${name}${OBS_MEX_SUFFIX}")
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    SUFFIX "${OBS_MEX_SUFFIX}"
    SKIP_BUILD_RPATH TRUE
    LINK_DEPENDS ${PROJECT_SOURCE_DIR}/support/mex_exports.map)
  target_link_options(${name} PRIVATE
    "LINKER:-soname,${file_name}"
    "LINKER:--version-script=${PROJECT_SOURCE_DIR}/support/mex_exports.map"
    "LINKER:--no-as-needed")
  target_link_libraries(${name} PRIVATE obs_support mx mex mat "-l:libpthread.so.0")
  set(help "${CMAKE_CURRENT_SOURCE_DIR}/${name}.m")
  if(EXISTS "${help}")
    # A new or edited help file relinks the module, so the copy below runs.
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS "${help}")
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different "${help}" "$<TARGET_FILE_DIR:${name}>/${name}.m")
  endif()
endfunction()
