# install.cmake - what `cmake --install` puts where: the tool, the library and
# its header, a CMake package (find_package(stereo_ratio CONFIG)), a
# pkg-config file and the licence.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS stereo-ratio RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS ${sr_installed_libraries} EXPORT stereo_ratio_targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY include/stereo_ratio DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(sr_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/stereo_ratio)
install(EXPORT stereo_ratio_targets NAMESPACE stereo_ratio::
  FILE stereo_ratio-targets.cmake DESTINATION ${sr_cmake_dir})
configure_package_config_file(cmake/stereo_ratio-config.cmake.in
  ${PROJECT_BINARY_DIR}/stereo_ratio-config.cmake INSTALL_DESTINATION ${sr_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/stereo_ratio-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/stereo_ratio-config.cmake
  ${PROJECT_BINARY_DIR}/stereo_ratio-config-version.cmake DESTINATION ${sr_cmake_dir})

# pkg-config: the shared library, with the static one's dependencies for --static.
set(sr_pc_requires_private "zlib")
if(SR_AUDIO_FILES)
  string(APPEND sr_pc_requires_private " sndfile")
endif()
# Relocatable: the prefix is found from where the .pc file lies.
file(RELATIVE_PATH sr_pc_to_prefix "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
configure_file(cmake/stereo_ratio.pc.in ${PROJECT_BINARY_DIR}/stereo_ratio.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/stereo_ratio.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The MIT licence goes with every copy: as it stands, and as the machine-readable
# copyright file Debian's tools read, made from it so that the two cannot differ.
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
file(WRITE ${PROJECT_BINARY_DIR}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: stereo-ratio

Files: *
Copyright: ${sr_license_holder}
License: Expat
 ${sr_license_terms}
")
install(FILES LICENSE ${PROJECT_BINARY_DIR}/copyright DESTINATION ${sr_doc_dir})
