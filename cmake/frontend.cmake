# The page, built by its own tool chain (npm run build: Vite, hashed file
# names) and compiled into the desktop program as GResources under /page.
#
# Included: rillo_embed_page(<target>) adds a static library <target> holding
# the compiled page; its GResource is returned by rillo_page_get_resource().
# Run with -P: the build step itself (npm run build, then glib-compile-resources).

if(CMAKE_SCRIPT_MODE_FILE)
  if(NOT IS_DIRECTORY "${FRONTEND_DIR}/node_modules")
    message(FATAL_ERROR "The page's npm packages are missing (${FRONTEND_DIR}/node_modules): "
                        "run ./scripts/setup")
  endif()
  execute_process(COMMAND "${NPM}" run build WORKING_DIRECTORY "${FRONTEND_DIR}"
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "npm run build failed in ${FRONTEND_DIR} (${status})")
  endif()
  set(dist "${FRONTEND_DIR}/dist")
  if(NOT EXISTS "${dist}/index.html")
    message(FATAL_ERROR "npm run build made no ${dist}/index.html")
  endif()

  # The file list changes with every content hash, so it is written here,
  # after the build, not at configure time.
  file(GLOB_RECURSE files RELATIVE "${dist}" "${dist}/*")
  list(SORT files)
  set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"/page\">\n")
  foreach(file IN LISTS files)
    string(REPLACE "&" "&amp;" file "${file}")
    string(REPLACE "<" "&lt;" file "${file}")
    string(REPLACE ">" "&gt;" file "${file}")
    string(APPEND xml "    <file>${file}</file>\n")
  endforeach()
  string(APPEND xml "  </gresource>\n</gresources>\n")
  get_filename_component(out_dir "${OUTPUT}" DIRECTORY)
  file(WRITE "${out_dir}/page.gresource.xml" "${xml}")

  execute_process(
    COMMAND "${GLIB_COMPILE_RESOURCES}" "--sourcedir=${dist}" --generate-source
            --c-name=rillo_page "--target=${OUTPUT}" "${out_dir}/page.gresource.xml"
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "glib-compile-resources failed (${status})")
  endif()
  return()
endif()

find_program(RILLO_NPM npm REQUIRED)
find_program(RILLO_GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)

function(rillo_embed_page target)
  set(dir "${PROJECT_SOURCE_DIR}/frontend")
  if(NOT EXISTS "${dir}/package.json")
    message(FATAL_ERROR "The page's sources are missing: no ${dir}/package.json")
  endif()
  # Every source of the page except installed packages and build output.
  file(GLOB entries LIST_DIRECTORIES true CONFIGURE_DEPENDS "${dir}/*")
  set(inputs)
  foreach(entry IN LISTS entries)
    get_filename_component(name "${entry}" NAME)
    if(name STREQUAL "node_modules" OR name STREQUAL "dist")
      continue()
    endif()
    if(IS_DIRECTORY "${entry}")
      file(GLOB_RECURSE files CONFIGURE_DEPENDS "${entry}/*")
      list(APPEND inputs ${files})
    else()
      list(APPEND inputs "${entry}")
    endif()
  endforeach()

  set(out "${CMAKE_CURRENT_BINARY_DIR}/page_resources.c")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND "${CMAKE_COMMAND}" "-DFRONTEND_DIR=${dir}" "-DOUTPUT=${out}" "-DNPM=${RILLO_NPM}"
            "-DGLIB_COMPILE_RESOURCES=${RILLO_GLIB_COMPILE_RESOURCES}"
            -P "${PROJECT_SOURCE_DIR}/cmake/frontend.cmake"
    DEPENDS ${inputs} "${PROJECT_SOURCE_DIR}/cmake/frontend.cmake"
    COMMENT "Building the page and compiling it into the program"
    VERBATIM)
  # Generated code: built without our warning flags.
  add_library(${target} STATIC "${out}")
  target_link_libraries(${target} PUBLIC PkgConfig::GTK3)
endfunction()
