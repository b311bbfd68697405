# The web build: `cmake --build <build> --target web` (or `make web`) lays out
# the front end as a static site in FALAVIA_WEB_DIR: the compiled style sheet,
# the page filled in as for the desktop, the app's icons rendered from
# host/icons/icon.svg, the web app manifest and the offline worker (web/).
# Included by host/CMakeLists.txt, beside the style sheet's build step.

set(FALAVIA_WEB_DIR ${CMAKE_SOURCE_DIR}/dist/web CACHE PATH "Where the web build is written")
find_program(RSVG_CONVERT rsvg-convert)

add_executable(stage_web tools/stage_web.cpp)
target_include_directories(stage_web PRIVATE src)
target_link_libraries(stage_web PRIVATE PkgConfig::GLIB nlohmann_json::nlohmann_json)

file(GLOB_RECURSE WEB_FILES CONFIGURE_DEPENDS LIST_DIRECTORIES false ${CMAKE_SOURCE_DIR}/web/*)
set(WEB_ICON_DIR ${GEN_DIR}/web-icons)
set(APP_ICON ${CMAKE_CURRENT_SOURCE_DIR}/icons/icon.svg)

# The maskable icon: the artwork's own green to every edge, the cards inside
# the central circle that every mask keeps.
file(READ ${APP_ICON} icon_svg)
string(REGEX REPLACE "^[^<]*<svg[^>]*>" "" icon_body "${icon_svg}")
string(REPLACE "</svg>" "" icon_body "${icon_body}")
file(WRITE ${WEB_ICON_DIR}/maskable.svg.new
  "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" viewBox=\"0 0 256 256\">\n"
  "<rect width=\"256\" height=\"256\" fill=\"#17766a\"/>\n"
  "<g transform=\"translate(25.6 25.6) scale(0.8)\">${icon_body}</g>\n</svg>\n")
file(COPY_FILE ${WEB_ICON_DIR}/maskable.svg.new ${WEB_ICON_DIR}/maskable.svg ONLY_IF_DIFFERENT)

# name, source, size: the sizes browsers ask for (the manifest names them).
set(web_icons
  "icon-192.png|${APP_ICON}|192" "icon-512.png|${APP_ICON}|512"
  "maskable-512.png|${WEB_ICON_DIR}/maskable.svg|512" "apple-touch-icon.png|${WEB_ICON_DIR}/maskable.svg|180")
set(icon_outputs)
set(icon_extras)
foreach(entry IN LISTS web_icons)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 name)
  list(GET parts 1 source)
  list(GET parts 2 size)
  if(RSVG_CONVERT)
    add_custom_command(OUTPUT ${WEB_ICON_DIR}/${name}
      COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${WEB_ICON_DIR}/${name} ${source}
      DEPENDS ${source} VERBATIM)
  else()
    add_custom_command(OUTPUT ${WEB_ICON_DIR}/${name}
      COMMAND ${CMAKE_COMMAND} -E echo "rsvg-convert is missing: run scripts/install-deps web"
      COMMAND ${CMAKE_COMMAND} -E false VERBATIM)
  endif()
  list(APPEND icon_outputs ${WEB_ICON_DIR}/${name})
  list(APPEND icon_extras --extra /icons/${name}=${WEB_ICON_DIR}/${name})
endforeach()

# The worker stands for the site: the tool writes every file anew each run.
add_custom_command(
  OUTPUT ${FALAVIA_WEB_DIR}/sw.js
  COMMAND stage_web --root ${FRONTEND_DIR} --web ${CMAKE_SOURCE_DIR}/web
          --extra /scss/main.css=${GEN_DIR}/scss/main.css ${icon_extras}
          --vendor-origin ${FALAVIA_VENDOR_ORIGIN} --version ${PROJECT_VERSION} --out ${FALAVIA_WEB_DIR}
  DEPENDS stage_web ${FRONTEND_FILES} ${WEB_FILES} ${GEN_DIR}/scss/main.css ${icon_outputs}
  COMMENT "Laying out the web build in ${FALAVIA_WEB_DIR}"
  VERBATIM)
# A build with the tests lays out the site too: the web tests run against it.
if(FALAVIA_TESTS)
  add_custom_target(web ALL DEPENDS ${FALAVIA_WEB_DIR}/sw.js)
else()
  add_custom_target(web DEPENDS ${FALAVIA_WEB_DIR}/sw.js)
endif()

# How this build lays out a site, for the web tests that lay out a second
# build of another version: the tool and its arguments but --version and --out.
set(stage_args --root ${FRONTEND_DIR} --web ${CMAKE_SOURCE_DIR}/web
    --extra /scss/main.css=${GEN_DIR}/scss/main.css ${icon_extras} --vendor-origin ${FALAVIA_VENDOR_ORIGIN})
list(TRANSFORM stage_args PREPEND "\"")
list(TRANSFORM stage_args APPEND "\"")
list(JOIN stage_args ", " stage_args_json)
set(FALAVIA_WEB_STAGE ${CMAKE_BINARY_DIR}/web-stage.json)
file(GENERATE OUTPUT ${FALAVIA_WEB_STAGE}
  CONTENT "{\"tool\": \"$<TARGET_FILE:stage_web>\", \"version\": \"${PROJECT_VERSION}\", \"args\": [${stage_args_json}]}\n")
