# The interface build (npm + Vite). Included from assets.cmake at configure
# time; the build step runs this same file as a script:
#   cmake -DUI_DIR=<ui> -DOUT_DIR=<dist> -DSTAMP=<file> -DNPM=<npm> -P ui.cmake

if(CMAKE_SCRIPT_MODE_FILE)
  # Several build trees may share one ui/ folder: one npm ci at a time.
  string(MD5 dir_hash "${UI_DIR}")
  file(LOCK "/tmp/ravlin-ui-${dir_hash}.lock" GUARD PROCESS TIMEOUT 900)
  # npm ci only when the installed packages are missing or older than the lock.
  set(installed "${UI_DIR}/node_modules/.package-lock.json")
  if(NOT EXISTS "${installed}" OR "${UI_DIR}/package-lock.json" IS_NEWER_THAN "${installed}")
    message(STATUS "Installing the interface's npm packages")
    execute_process(COMMAND "${NPM}" ci --no-audit --no-fund WORKING_DIRECTORY "${UI_DIR}" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "npm ci failed in ${UI_DIR}")
    endif()
  endif()
  # Each build tree has its own output folder, so parallel builds do not clash.
  execute_process(
    COMMAND "${NPM}" run build -- --bypass-lock --outDir "${OUT_DIR}" --emptyOutDir --logLevel warn
    WORKING_DIRECTORY "${UI_DIR}"
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "interface build failed")
  endif()
  file(TOUCH "${STAMP}")
  return()
endif()

find_program(RAVLIN_NPM npm REQUIRED)
set(RAVLIN_UI_DIR "${CMAKE_SOURCE_DIR}/ui")
set(RAVLIN_UI_DIST "${CMAKE_BINARY_DIR}/ui-dist")
set(RAVLIN_UI_STAMP "${CMAKE_BINARY_DIR}/ui-dist.stamp")

file(GLOB_RECURSE RAVLIN_UI_SOURCES CONFIGURE_DEPENDS
  "${RAVLIN_UI_DIR}/*.ts" "${RAVLIN_UI_DIR}/*.tsx" "${RAVLIN_UI_DIR}/*.css"
  "${RAVLIN_UI_DIR}/*.html" "${RAVLIN_UI_DIR}/*.svg" "${RAVLIN_UI_DIR}/*.png" "${RAVLIN_UI_DIR}/*.mjs")
list(FILTER RAVLIN_UI_SOURCES EXCLUDE REGEX "/ui/(node_modules|dist)/")
list(FILTER RAVLIN_UI_SOURCES EXCLUDE REGEX "\\.test\\.ts$")

add_custom_command(
  OUTPUT "${RAVLIN_UI_STAMP}"
  COMMAND "${CMAKE_COMMAND}" "-DUI_DIR=${RAVLIN_UI_DIR}" "-DOUT_DIR=${RAVLIN_UI_DIST}" "-DSTAMP=${RAVLIN_UI_STAMP}"
          "-DNPM=${RAVLIN_NPM}" -P "${CMAKE_CURRENT_LIST_DIR}/ui.cmake"
  DEPENDS ${RAVLIN_UI_SOURCES} "${RAVLIN_UI_DIR}/package.json" "${RAVLIN_UI_DIR}/package-lock.json"
          "${RAVLIN_UI_DIR}/tsconfig.json"
          "${CMAKE_CURRENT_LIST_DIR}/ui.cmake"
  COMMENT "Building the interface"
  USES_TERMINAL
  VERBATIM)
add_custom_target(ravlin_ui DEPENDS "${RAVLIN_UI_STAMP}")
