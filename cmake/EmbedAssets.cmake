# The front end embedded into the executable: the Vite production build of web/ into the build folder,
# then page_asset_gen turns it into a C++ source with the brotli-compressed table.
#
# velmar_embed_web(<out_cpp_var>): defines the build steps and sets <out_cpp_var> to the generated
# source's path. The web build needs web/node_modules (scripts/bootstrap runs npm ci there).

function(velmar_embed_web out_var)
  set(web_dir ${CMAKE_SOURCE_DIR}/web)
  find_program(VELMAR_NPM npm)
  if(NOT VELMAR_NPM)
    message(FATAL_ERROR "npm not found: run scripts/bootstrap")
  endif()
  if(NOT EXISTS ${web_dir}/node_modules/.bin/vite)
    message(FATAL_ERROR "web/node_modules is missing (no front-end build possible): run scripts/bootstrap, "
                        "which runs `npm ci` in web/")
  endif()

  set(dist ${CMAKE_BINARY_DIR}/web-dist)
  set(stamp ${CMAKE_BINARY_DIR}/web-dist.stamp)
  file(GLOB_RECURSE web_sources CONFIGURE_DEPENDS
       ${web_dir}/src/* ${web_dir}/public/* ${web_dir}/index.html)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${VELMAR_NPM} run --silent build -- --logLevel warn --outDir ${dist} --emptyOutDir
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    WORKING_DIRECTORY ${web_dir}
    DEPENDS ${web_sources} ${web_dir}/vite.config.ts ${web_dir}/package.json ${web_dir}/package-lock.json
            ${web_dir}/tsconfig.json
    COMMENT "Building the pages (vite build)"
    VERBATIM)

  set(out_cpp ${CMAKE_CURRENT_BINARY_DIR}/page_assets.cpp)
  add_custom_command(
    OUTPUT ${out_cpp}
    COMMAND page_asset_gen ${out_cpp} ${dist} ${web_dir}/csp.txt ${web_dir}/src/bridge/injected.js
    DEPENDS page_asset_gen ${stamp} ${web_dir}/csp.txt ${web_dir}/src/bridge/injected.js
    COMMENT "Embedding the pages"
    VERBATIM)
  set(${out_var} ${out_cpp} PARENT_SCOPE)
endfunction()
