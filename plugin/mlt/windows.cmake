# SPDX-License-Identifier: MIT
# libmltdapple.dll for MLT 7 on 64-bit Windows, laid out as MLT for Windows
# keeps its modules beside its program: dist/mlt/lib/mlt/libmltdapple.dll
# and dist/mlt/share/mlt/dapple/transition_dapple.yml.
# The framework's headers are the build machine's MLT 7 (types and
# prototypes only, and the oldest MLT the module supports), copied where the
# cross compiler sees them alone. Nothing is linked from the framework:
# framework_windows.cpp finds it at run time, whatever its file's name.
find_path(MLT7_HEADER_DIR framework/mlt.h PATHS /usr/include/mlt-7 /usr/local/include/mlt-7 NO_CMAKE_FIND_ROOT_PATH)
if(NOT MLT7_HEADER_DIR)
  if(DAPPLE_MLT)
    message(FATAL_ERROR "MLT 7's headers not found: install libmlt-dev (make dll does)")
  endif()
  message(STATUS "MLT 7's headers not found: the MLT module for Windows is not built (make dll installs them)")
  return()
endif()
set(DAPPLE_MLT_BUILT ON CACHE INTERNAL "Whether the MLT module is built")
file(GLOB mlt_headers ${MLT7_HEADER_DIR}/framework/*.h)
foreach(header ${mlt_headers})
  get_filename_component(name ${header} NAME)
  configure_file(${header} ${CMAKE_BINARY_DIR}/mlt-include/framework/${name} COPYONLY)
endforeach()
set(MLT7_WINDOWS_INCLUDE_DIR ${CMAKE_BINARY_DIR}/mlt-include CACHE INTERNAL "MLT's headers for the Windows module")

set(mlt_dist ${CMAKE_BINARY_DIR}/dist/mlt)
add_library(dapple_mlt SHARED dapple_mlt.cpp framework_windows.cpp mltdapple.def)
set_target_properties(dapple_mlt PROPERTIES
    OUTPUT_NAME mltdapple PREFIX "lib" SUFFIX ".dll"
    RUNTIME_OUTPUT_DIRECTORY ${mlt_dist}/lib/mlt)
target_include_directories(dapple_mlt SYSTEM PRIVATE ${MLT7_WINDOWS_INCLUDE_DIR})
target_link_libraries(dapple_mlt PRIVATE dapple_renderer)
target_compile_options(dapple_mlt PRIVATE -fno-exceptions -fno-rtti)
# The module's registration under another name: the exported mlt_register
# is framework_windows.cpp's, which binds to the framework first. A PE file
# has no symbol visibility (the .def file says what is exported).
set_source_files_properties(dapple_mlt.cpp PROPERTIES
    COMPILE_DEFINITIONS mlt_register=dapple_mlt_register COMPILE_OPTIONS -Wno-attributes)
# Everything else linked in, so that the DLL needs nothing but Windows and
# the framework, whichever compiler built that; no time stamp, so that a
# build is reproducible.
target_link_options(dapple_mlt PRIVATE -static -static-libgcc -static-libstdc++ -s
                    -Wl,--no-insert-timestamp -Wl,--dynamicbase -Wl,--nxcompat)

add_custom_command(OUTPUT ${mlt_dist}/share/mlt/dapple/transition_dapple.yml
                   COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/transition_dapple.yml
                           ${mlt_dist}/share/mlt/dapple/transition_dapple.yml
                   DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/transition_dapple.yml)
add_custom_target(dapple_mlt_data ALL DEPENDS ${mlt_dist}/share/mlt/dapple/transition_dapple.yml)
add_dependencies(dapple_mlt dapple_mlt_data)
