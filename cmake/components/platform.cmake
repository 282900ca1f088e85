# The window application: the GTK/WebKitGTK shell, the page built by Vite and embedded compressed,
# and build/lanternfold. Skipped entirely (no GTK, no npm) when LANTERNFOLD_WITH_GUI is OFF.
if(NOT LANTERNFOLD_WITH_GUI)
  return()
endif()

pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1>=2.40)
find_program(LANTERNFOLD_NPM npm REQUIRED)
set(LANTERNFOLD_UI_DIR ${CMAKE_SOURCE_DIR}/ui)
if(NOT EXISTS ${LANTERNFOLD_UI_DIR}/node_modules)
  message(FATAL_ERROR "ui/node_modules is missing: run scripts/setup.sh (npm ci in ui/) first, "
                      "or configure with -DLANTERNFOLD_WITH_GUI=OFF for the backend alone.")
endif()

# Host tool: checks the page build, compresses it, hashes the script for the policy.
add_executable(lanternfold-asset-table ${CMAKE_SOURCE_DIR}/src/platform/asset_table_tool.cpp)
target_compile_options(lanternfold-asset-table PRIVATE ${LANTERNFOLD_WARNINGS})
target_link_libraries(lanternfold-asset-table PRIVATE OpenSSL::Crypto ZLIB::ZLIB)

# The page: exactly one HTML page, one stylesheet and one script.
file(GLOB_RECURSE LANTERNFOLD_UI_SOURCES CONFIGURE_DEPENDS ${LANTERNFOLD_UI_DIR}/src/*)
list(FILTER LANTERNFOLD_UI_SOURCES EXCLUDE REGEX "\\.test\\.tsx?$")
set(LANTERNFOLD_UI_DIST ${CMAKE_BINARY_DIR}/ui-dist)
add_custom_command(
  OUTPUT ${LANTERNFOLD_UI_DIST}/index.html
  COMMAND ${LANTERNFOLD_NPM} --prefix ${LANTERNFOLD_UI_DIR} run --silent build -- --outDir ${LANTERNFOLD_UI_DIST}
          --emptyOutDir --logLevel warn
  DEPENDS ${LANTERNFOLD_UI_SOURCES} ${LANTERNFOLD_UI_DIR}/index.html ${LANTERNFOLD_UI_DIR}/package.json
          ${LANTERNFOLD_UI_DIR}/package-lock.json ${LANTERNFOLD_UI_DIR}/vite.config.ts
  WORKING_DIRECTORY ${LANTERNFOLD_UI_DIR}
  COMMENT "Building the page with Vite"
  VERBATIM)

set(LANTERNFOLD_ASSET_SOURCE ${CMAKE_BINARY_DIR}/embedded/ui_assets.cpp)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/embedded)
add_custom_command(
  OUTPUT ${LANTERNFOLD_ASSET_SOURCE}
  COMMAND lanternfold-asset-table ${LANTERNFOLD_UI_DIST} ${CMAKE_SOURCE_DIR}/icons/32x32.png ${LANTERNFOLD_ASSET_SOURCE}
  DEPENDS lanternfold-asset-table ${LANTERNFOLD_UI_DIST}/index.html ${CMAKE_SOURCE_DIR}/icons/32x32.png
  COMMENT "Embedding the page"
  VERBATIM)

add_library(lanternfold_assets STATIC ${LANTERNFOLD_ASSET_SOURCE})
target_link_libraries(lanternfold_assets PUBLIC lanternfold_core)

file(GLOB LANTERNFOLD_PLATFORM_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/platform/*.cpp)
list(FILTER LANTERNFOLD_PLATFORM_SOURCES EXCLUDE REGEX "_tool\\.cpp$")
add_library(lanternfold_platform STATIC ${LANTERNFOLD_PLATFORM_SOURCES})
target_compile_options(lanternfold_platform PRIVATE ${LANTERNFOLD_WARNINGS})
target_link_libraries(lanternfold_platform PUBLIC lanternfold_core PkgConfig::GTK3 PkgConfig::WEBKIT)

add_executable(lanternfold ${CMAKE_SOURCE_DIR}/src/main.cpp)
target_compile_options(lanternfold PRIVATE ${LANTERNFOLD_WARNINGS})
target_link_libraries(lanternfold PRIVATE lanternfold_platform lanternfold_assets)
