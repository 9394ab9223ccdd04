# LibreOffice UNO bindings for the spreadsheet layer.
# The C++ headers of the UNO types are generated at build time by cppumaker into the build tree;
# the URE libraries come from the SDK and are found at run time through the program folder.
set(NELD_LO_PROGRAM_DIR /usr/lib/libreoffice/program CACHE PATH "LibreOffice program folder")
set(NELD_LO_SDK_DIR /usr/lib/libreoffice/sdk CACHE PATH "LibreOffice SDK folder")

if(NOT EXISTS ${NELD_LO_SDK_DIR}/bin/cppumaker OR NOT EXISTS ${NELD_LO_PROGRAM_DIR}/types.rdb)
  message(WARNING "LibreOffice SDK not found (${NELD_LO_SDK_DIR}); the spreadsheet link is not built")
  return()
endif()

set(NELD_UNO_INCLUDE_DIR ${CMAKE_BINARY_DIR}/uno-include)
set(NELD_UNO_STAMP ${NELD_UNO_INCLUDE_DIR}/.generated)
set(NELD_UNO_RDBS ${NELD_LO_PROGRAM_DIR}/types.rdb ${NELD_LO_PROGRAM_DIR}/types/offapi.rdb)

add_custom_command(
  OUTPUT ${NELD_UNO_STAMP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${NELD_UNO_INCLUDE_DIR}
  COMMAND ${NELD_LO_SDK_DIR}/bin/cppumaker -O${NELD_UNO_INCLUDE_DIR} ${NELD_UNO_RDBS}
  COMMAND ${CMAKE_COMMAND} -E touch ${NELD_UNO_STAMP}
  DEPENDS ${NELD_UNO_RDBS}
  COMMENT "Generating UNO C++ headers"
  VERBATIM)
add_custom_target(neld_uno_headers DEPENDS ${NELD_UNO_STAMP})

add_library(neld_uno INTERFACE)
add_dependencies(neld_uno neld_uno_headers)
target_include_directories(neld_uno SYSTEM INTERFACE ${NELD_UNO_INCLUDE_DIR} ${NELD_LO_SDK_DIR}/include)
target_compile_definitions(neld_uno INTERFACE UNX GCC LINUX CPPU_ENV=gcc3
  NELD_LO_PROGRAM_DIR="${NELD_LO_PROGRAM_DIR}")
target_link_directories(neld_uno INTERFACE ${NELD_LO_SDK_DIR}/lib)
target_link_libraries(neld_uno INTERFACE uno_cppuhelpergcc3 uno_cppu uno_salhelpergcc3 uno_sal)
target_link_options(neld_uno INTERFACE
  "LINKER:-rpath,${NELD_LO_PROGRAM_DIR}" "LINKER:-rpath-link,${NELD_LO_PROGRAM_DIR}")

# Generator of the template workbooks (templates/make-templates.sh runs it).
add_executable(neld-template ${CMAKE_SOURCE_DIR}/templates/make_template.cpp)
target_link_libraries(neld-template PRIVATE neld_core)

# Demo workbooks of the offline walk-through (scripts/run prepares them).
add_executable(neld-demo-workbook ${CMAKE_SOURCE_DIR}/templates/make_demo.cpp)
target_link_libraries(neld-demo-workbook PRIVATE neld_core)
