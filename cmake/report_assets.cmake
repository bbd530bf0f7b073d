# report_assets.cmake - builds the --report page's scripts and styles into the tool (target sr_app).
#
# The page is one self-contained HTML file, so the charting libraries it hands its data to are
# built into the tool: dygraphs (the zoomable timelines) and Chart.js (the corpus's scatter, the
# model and the coefficients), as Debian ships them (libjs-dygraphs, libjs-chart.js) under
# SR_JAVASCRIPT_DIR. SR_REPORT=AUTO embeds them where they are found and otherwise builds a tool
# that refuses --report with a message saying what to install; ON stops the configure when one
# is missing; OFF never embeds them.
set(SR_REPORT AUTO CACHE STRING
    "Build --report with the charting libraries: AUTO (where they are found), ON or OFF")
set_property(CACHE SR_REPORT PROPERTY STRINGS AUTO ON OFF)
set(SR_JAVASCRIPT_DIR /usr/share/javascript CACHE PATH
    "Where the charting libraries are (Debian: libjs-dygraphs, libjs-chart.js)")

set(sr_report_page_files ${PROJECT_SOURCE_DIR}/app/report_page/page.js
                         ${PROJECT_SOURCE_DIR}/app/report_page/explain.js
                         ${PROJECT_SOURCE_DIR}/app/report_page/page.css)
set(sr_report_library_names DYGRAPHS_SCRIPT dygraphs/dygraph.min.js
                            DYGRAPHS_STYLE dygraphs/dygraph.min.css
                            SYNCHRONIZER_SCRIPT dygraphs/extras/synchronizer.js
                            SHAPES_SCRIPT dygraphs/extras/shapes.js
                            CHART_SCRIPT chart.js/chart.min.js)

string(TOUPPER "${SR_REPORT}" sr_report_mode)
set(sr_report_arguments -DPAGE_SCRIPT=${PROJECT_SOURCE_DIR}/app/report_page/page.js
                        -DEXPLAIN_SCRIPT=${PROJECT_SOURCE_DIR}/app/report_page/explain.js
                        -DPAGE_STYLE=${PROJECT_SOURCE_DIR}/app/report_page/page.css)
set(sr_report_dependencies ${sr_report_page_files})
set(sr_report_missing "")
if(NOT sr_report_mode STREQUAL "OFF")
  set(sr_report_found_arguments "")
  while(sr_report_library_names)
    list(POP_FRONT sr_report_library_names variable relative_path)
    if(EXISTS "${SR_JAVASCRIPT_DIR}/${relative_path}")
      list(APPEND sr_report_found_arguments -D${variable}=${SR_JAVASCRIPT_DIR}/${relative_path})
      list(APPEND sr_report_dependencies ${SR_JAVASCRIPT_DIR}/${relative_path})
    else()
      list(APPEND sr_report_missing ${SR_JAVASCRIPT_DIR}/${relative_path})
    endif()
  endwhile()
  if(sr_report_missing AND sr_report_mode STREQUAL "ON")
    message(FATAL_ERROR "SR_REPORT is ON, but the charting libraries are missing: "
      "${sr_report_missing} (Debian: apt-get install libjs-dygraphs libjs-chart.js; "
      "or -DSR_JAVASCRIPT_DIR=, or -DSR_REPORT=OFF)")
  endif()
  if(NOT sr_report_missing)
    list(APPEND sr_report_arguments ${sr_report_found_arguments})
  endif()
endif()
if(sr_report_mode STREQUAL "OFF" OR sr_report_missing)
  message(STATUS "--report: off (needs ${SR_JAVASCRIPT_DIR}/dygraphs and chart.js; "
    "Debian: libjs-dygraphs libjs-chart.js)")
  set(SR_REPORT_AVAILABLE FALSE)
else()
  message(STATUS "--report: on, with the charting libraries from ${SR_JAVASCRIPT_DIR}")
  set(SR_REPORT_AVAILABLE TRUE)
endif()

set(sr_report_assets_source ${PROJECT_BINARY_DIR}/generated/app/report_assets.cpp)
add_custom_command(
  OUTPUT ${sr_report_assets_source}
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${sr_report_assets_source} ${sr_report_arguments}
          -P ${PROJECT_SOURCE_DIR}/cmake/embed_report_assets.cmake
  DEPENDS ${sr_report_dependencies} ${PROJECT_SOURCE_DIR}/cmake/embed_report_assets.cmake
  COMMENT "Building the report page's scripts and styles into the tool"
  VERBATIM)
target_sources(sr_app PRIVATE ${sr_report_assets_source})
