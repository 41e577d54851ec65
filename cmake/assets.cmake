# Compiles the page's files into the program (RAVLIN_ASSETS_CPP).
# RAVLIN_ASSET_DIR holds the finished page; until the interface build exists
# it is the static page in ui/.
set(RAVLIN_ASSET_DIR "${CMAKE_SOURCE_DIR}/ui" CACHE PATH "Folder of the page files to embed")
add_executable(embed_assets cmake/embed_assets.cpp)
file(GLOB RAVLIN_ASSET_FILES CONFIGURE_DEPENDS "${RAVLIN_ASSET_DIR}/*.html" "${RAVLIN_ASSET_DIR}/*.svg")
set(RAVLIN_ASSETS_CPP "${CMAKE_BINARY_DIR}/generated/assets_table.cpp")
add_custom_command(
  OUTPUT "${RAVLIN_ASSETS_CPP}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/generated"
  COMMAND embed_assets "${RAVLIN_ASSETS_CPP}" "${RAVLIN_ASSET_DIR}" ${RAVLIN_ASSET_FILES}
  DEPENDS embed_assets ${RAVLIN_ASSET_FILES}
  COMMENT "Embedding page assets"
  VERBATIM)
