# The page's files, compressed into the program. The page build writes into
# this build folder (never into the source tree); without the page build a
# one-file placeholder page is embedded instead.

find_package(ZLIB REQUIRED)
target_link_libraries(quarrendel_core PUBLIC ZLIB::ZLIB)

option(QUARRENDEL_PAGE_BUILD "Embed the page built by npm (else a placeholder page)" ${QUARRENDEL_BUILD_SHELL})
find_program(QUARRENDEL_NPM npm)

set(QUARRENDEL_PAGE_SOURCE ${CMAKE_SOURCE_DIR}/frontend)
if(QUARRENDEL_PAGE_BUILD AND QUARRENDEL_NPM AND EXISTS ${QUARRENDEL_PAGE_SOURCE}/package.json)
  set(QUARRENDEL_PAGE_DIR ${CMAKE_BINARY_DIR}/page/dist)
  set(page_stamp ${CMAKE_BINARY_DIR}/page/build.stamp)
  file(GLOB_RECURSE page_inputs CONFIGURE_DEPENDS
    ${QUARRENDEL_PAGE_SOURCE}/src/* ${QUARRENDEL_PAGE_SOURCE}/public/*)
  foreach(name index.html package.json package-lock.json vite.config.ts tsconfig.json)
    if(EXISTS ${QUARRENDEL_PAGE_SOURCE}/${name})
      list(APPEND page_inputs ${QUARRENDEL_PAGE_SOURCE}/${name})
    endif()
  endforeach()
  add_custom_command(OUTPUT ${page_stamp}
    COMMAND ${CMAKE_COMMAND} -E env VITE_QUARRENDEL_DOWNLOAD_BASE=${QUARRENDEL_DOWNLOAD_BASE}
            ${QUARRENDEL_NPM} run --silent build -- --outDir ${QUARRENDEL_PAGE_DIR} --emptyOutDir
            --logLevel warn
    COMMAND ${CMAKE_COMMAND} -E touch ${page_stamp}
    WORKING_DIRECTORY ${QUARRENDEL_PAGE_SOURCE}
    DEPENDS ${page_inputs}
    COMMENT "Building the page (npm run build)"
    VERBATIM)
else()
  set(QUARRENDEL_PAGE_DIR ${CMAKE_BINARY_DIR}/page-placeholder)
  set(page_stamp ${QUARRENDEL_PAGE_DIR}/index.html)
  file(CONFIGURE OUTPUT ${page_stamp} @ONLY CONTENT
"<!doctype html>
<html lang=\"en\">
<head><meta charset=\"UTF-8\"><title>Quarrendel</title></head>
<body><div id=\"app\">Quarrendel (placeholder page: this build does not include the page)</div></body>
</html>
")
endif()

add_executable(quarrendel_asset_packer ${CMAKE_SOURCE_DIR}/cmake/asset_packer.cpp)
target_link_libraries(quarrendel_asset_packer PRIVATE ZLIB::ZLIB)

set(assets_source ${CMAKE_BINARY_DIR}/generated/embedded_assets_data.cpp)
add_custom_command(OUTPUT ${assets_source}
  COMMAND quarrendel_asset_packer ${QUARRENDEL_PAGE_DIR} ${assets_source}
  DEPENDS quarrendel_asset_packer ${page_stamp}
  COMMENT "Packing the page's files"
  VERBATIM)
add_library(quarrendel_assets STATIC ${assets_source})
target_link_libraries(quarrendel_assets PUBLIC quarrendel_core)
