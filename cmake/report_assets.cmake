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

# The page's own script: these files of app/report_page, made one script in this order. Each
# fills in its part of the page's namespace (globalThis.stereoRatioPage) with what the parts
# before it made; the last, main.js, builds the page. A new file is one more line here (the
# tests of tests/report_page load the same files, all but the last, from this list).
set(SR_REPORT_PAGE_SCRIPTS
  format.js        # numbers, durations and names as the page writes them
  style.js         # colours, dashes and marks
  dom.js           # elements with text as text, names as they are, tables
  charts.js        # the charts drawn, and what the Chart.js charts share
  time_axis.js     # the figures of the charts on the time axis, on one axis
  time_chart.js    # a chart on the time axis, drawn by dygraphs
  ladder.js        # with --explain: the ladder's stages and steps, its chart and table
  rungs.js         # with --explain: the rungs on the bits-per-value timeline
  likeness.js      # with --explain: how alike the channels are over time
  differences.js   # with --explain: any two figures' difference over time
  timeline.js      # a file's timeline: bits per value, level, gain
  model.js         # a file's model and predictors
  records.js       # one record per file, from the page's data
  corpus_table.js  # the corpus's summary and table
  corpus_chart.js  # the corpus's chart of the ratios
  stages.js        # with --explain: what each stage buys across the corpus
  compare.js       # the recordings ticked in the table, compared
  sections.js      # a section per file, drawn when it comes into view
  main.js          # the entry: builds the page, top to bottom
)
list(TRANSFORM SR_REPORT_PAGE_SCRIPTS PREPEND ${PROJECT_SOURCE_DIR}/app/report_page/)
set(sr_report_page_files ${SR_REPORT_PAGE_SCRIPTS} ${PROJECT_SOURCE_DIR}/app/report_page/page.css)
set(sr_report_library_names DYGRAPHS_SCRIPT dygraphs/dygraph.min.js
                            DYGRAPHS_STYLE dygraphs/dygraph.min.css
                            SYNCHRONIZER_SCRIPT dygraphs/extras/synchronizer.js
                            SHAPES_SCRIPT dygraphs/extras/shapes.js
                            CHART_SCRIPT chart.js/chart.min.js)

string(TOUPPER "${SR_REPORT}" sr_report_mode)
# The list stays one argument ($<SEMICOLON>: a bare one would part it into many).
string(REPLACE ";" "$<SEMICOLON>" sr_report_page_scripts_argument "${SR_REPORT_PAGE_SCRIPTS}")
set(sr_report_arguments -DPAGE_SCRIPTS=${sr_report_page_scripts_argument}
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
