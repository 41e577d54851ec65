# Compiles the page's files into the program (RAVLIN_ASSETS_CPP): the
# interface build's output folder, walked at build time so hashed file names
# need no list here.
include("${CMAKE_CURRENT_LIST_DIR}/ui.cmake")

add_executable(embed_assets cmake/embed_assets.cpp)
set(RAVLIN_ASSETS_CPP "${CMAKE_BINARY_DIR}/generated/assets_table.cpp")
add_custom_command(
  OUTPUT "${RAVLIN_ASSETS_CPP}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/generated"
  COMMAND embed_assets "${RAVLIN_ASSETS_CPP}" "${RAVLIN_UI_DIST}"
  DEPENDS embed_assets "${RAVLIN_UI_STAMP}"
  COMMENT "Embedding page assets"
  VERBATIM)
