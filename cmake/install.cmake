# install.cmake - what `cmake --install` puts where: the tool, the library and its header, a CMake
# package (find_package(stereo_ratio CONFIG)), a pkg-config file, the licence, the man page and
# the shell completions. All of it is the component stereo-ratio, which is what the Debian package
# holds; the Python module (python/) installs itself outside it.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS stereo-ratio RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT stereo-ratio)
install(TARGETS ${sr_installed_libraries} EXPORT stereo_ratio_targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT stereo-ratio
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT stereo-ratio
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY include/stereo_ratio DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT stereo-ratio)

set(sr_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/stereo_ratio)
install(EXPORT stereo_ratio_targets NAMESPACE stereo_ratio::
  FILE stereo_ratio-targets.cmake DESTINATION ${sr_cmake_dir} COMPONENT stereo-ratio)
configure_package_config_file(cmake/stereo_ratio-config.cmake.in
  ${PROJECT_BINARY_DIR}/stereo_ratio-config.cmake INSTALL_DESTINATION ${sr_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/stereo_ratio-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/stereo_ratio-config.cmake
  ${PROJECT_BINARY_DIR}/stereo_ratio-config-version.cmake DESTINATION ${sr_cmake_dir}
  COMPONENT stereo-ratio)

# pkg-config: the shared library, with the static one's dependencies for --static.
set(sr_pc_requires_private "zlib")
if(SR_AUDIO_FILES)
  string(APPEND sr_pc_requires_private " sndfile")
endif()
# The reference coders' libraries by name, for --static alone: a program built against the
# shared library needs nothing of them (nor their development files).
set(sr_pc_libs_private "-pthread")
if(SR_REFERENCE_CODER)
  string(APPEND sr_pc_libs_private " -lFLAC -lwavpack")
endif()
# Relocatable: the prefix is found from where the .pc file lies.
file(RELATIVE_PATH sr_pc_to_prefix "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
configure_file(cmake/stereo_ratio.pc.in ${PROJECT_BINARY_DIR}/stereo_ratio.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/stereo_ratio.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT stereo-ratio)

# The MIT licence goes with every copy: as it stands, and as the machine-readable
# copyright file Debian's tools read, made from it so that the two cannot differ; its terms
# stand once, in a License paragraph of their own, for the tool and the libraries built into it.
set(sr_doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/stereo-ratio)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE sr_license)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
string(REGEX REPLACE "^MIT License\n\nCopyright \\(c\\) ([^\n]*)\n\n" "" sr_license_terms
       "${sr_license}")
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" sr_license_holder "${sr_license}")
set(sr_license_holder "${CMAKE_MATCH_1}")
if(sr_license_terms STREQUAL sr_license OR sr_license_holder STREQUAL "")
  message(FATAL_ERROR "LICENSE does not begin 'MIT License', a blank line and 'Copyright (c) ...'")
endif()
string(STRIP "${sr_license_terms}" sr_license_terms)
string(REPLACE "\n\n" "\n.\n" sr_license_terms "${sr_license_terms}")
string(REPLACE "\n" "\n " sr_license_terms "${sr_license_terms}")
# The charting libraries built into the tool for --report (see report_assets.cmake) are under the
# same licence; their notices go with the tool that carries them. Holders as Debian's
# libjs-dygraphs and libjs-chart.js give them.
set(sr_embedded_copyright "")
if(SR_REPORT_AVAILABLE)
  set(sr_embedded_copyright "
Files: dygraphs/dygraph.min.js dygraphs/dygraph.min.css dygraphs/extras/synchronizer.js
 dygraphs/extras/shapes.js
Copyright: 2006, 2009, 2011-2013, 2017 Dan Vanderkam
 2011 Paul Felix
 2011, 2013 Robert Konigsberg
 2013 David Eberlein
 2013 Google, Inc.
 2014, 2022, 2023 mirabilos
 2015 Petr Shevtsov
 and the other dygraphs contributors
License: Expat
Comment: dygraphs, built into bin/stereo-ratio from ${SR_JAVASCRIPT_DIR}/dygraphs (Debian:
 libjs-dygraphs) and into every page its --report writes, where it draws the timelines.

Files: chart.js/chart.min.js
Copyright: 2014-2022 Chart.js Contributors
License: Expat
Comment: Chart.js, built into bin/stereo-ratio from ${SR_JAVASCRIPT_DIR}/chart.js (Debian:
 libjs-chart.js) and into every page its --report writes, where it draws the other charts.
")
endif()
file(WRITE ${PROJECT_BINARY_DIR}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: stereo-ratio

Files: *
Copyright: ${sr_license_holder}
License: Expat
${sr_embedded_copyright}
License: Expat
 ${sr_license_terms}
")
install(FILES LICENSE ${PROJECT_BINARY_DIR}/copyright DESTINATION ${sr_doc_dir}
  COMPONENT stereo-ratio)

# The man page, made by help2man from the tool's own --help and --version, so the two cannot
# drift apart; man/stereo-ratio.h2m.in adds examples and the licence. SR_MAN_PAGE: AUTO makes it
# where help2man is found and the built tool can run here (not in a cross build).
set(SR_MAN_PAGE AUTO CACHE STRING "Make and install the man page with help2man: AUTO, ON or OFF")
set_property(CACHE SR_MAN_PAGE PROPERTY STRINGS AUTO ON OFF)
set(sr_man_page_built OFF)
if(NOT SR_MAN_PAGE STREQUAL "OFF")
  find_program(SR_HELP2MAN help2man)
  set(sr_tool_runs ON)
  if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
    set(sr_tool_runs OFF)
  endif()
  if(SR_HELP2MAN AND sr_tool_runs)
    set(sr_man_page_built ON)
  elseif(SR_MAN_PAGE STREQUAL "ON")
    message(FATAL_ERROR "SR_MAN_PAGE=ON needs help2man (Debian: help2man) and a tool that runs "
                        "on this machine")
  else()
    message(STATUS "No man page: help2man not found, or the tool cannot run here")
  endif()
endif()
if(sr_man_page_built)
  configure_file(man/stereo-ratio.h2m.in ${PROJECT_BINARY_DIR}/stereo-ratio.h2m @ONLY)
  set(sr_man_page ${PROJECT_BINARY_DIR}/stereo-ratio.1)
  # Installed compressed, as Debian's man pages are (gzip -n: no name or time inside).
  add_custom_command(OUTPUT ${sr_man_page} ${sr_man_page}.gz
    COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} ${SR_HELP2MAN} --no-info --no-discard-stderr
            --section=1
            "--name=measure how well stereo 16-bit recordings compress losslessly"
            --include=${PROJECT_BINARY_DIR}/stereo-ratio.h2m --output=${sr_man_page}
            $<TARGET_FILE:stereo-ratio>
    COMMAND gzip -9 -n -k -f ${sr_man_page}
    DEPENDS stereo-ratio ${PROJECT_BINARY_DIR}/stereo-ratio.h2m
    COMMENT "Making the man page stereo-ratio.1 from --help"
    VERBATIM)
  add_custom_target(man_page ALL DEPENDS ${sr_man_page} ${sr_man_page}.gz)
  install(FILES ${sr_man_page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT stereo-ratio)
endif()

# Shell completion: bash-completion looks in share/bash-completion/completions under every
# prefix of XDG_DATA_DIRS (/usr/local and /usr by default). zsh's Debian fpath holds
# share/zsh/vendor-completions under /usr but site-functions under /usr/local; the place is
# picked when installing, so that a package built by cpack (prefix /usr) gets the first.
install(FILES completion/stereo-ratio.bash RENAME stereo-ratio
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions COMPONENT stereo-ratio)
install(CODE "
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(sr_zsh_dir vendor-completions)
  else()
    set(sr_zsh_dir site-functions)
  endif()
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATAROOTDIR}/zsh/\${sr_zsh_dir}\"
       TYPE FILE FILES \"${PROJECT_SOURCE_DIR}/completion/_stereo-ratio\")
" COMPONENT stereo-ratio)
