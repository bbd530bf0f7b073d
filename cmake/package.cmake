# package.cmake - `cpack` (or `cpack -G DEB`) in the build tree makes stereo-ratio_VERSION_ARCH.deb:
# everything of the install component stereo-ratio (the tool, the shared and static library, the
# header, the CMake and pkg-config files, the man page, the completions, the copyright file). The
# Python module stays out of it: a Debian package for it would be a package of its own, tied to
# one Python version and to numpy.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME stereo-ratio)
set(CPACK_PACKAGE_VENDOR "the stereo-ratio developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "measures how well stereo 16-bit recordings compress losslessly")
set(CPACK_PACKAGE_DESCRIPTION
    "stereo-ratio fits a least-squares inter-channel predictor over a whole stereo recording,
range-codes the residuals with one static bit-position model, prints each channel's
compression ratio and decodes both streams again to prove them. Every step is defined down
to the order of floating-point operations, so the figures are the same on every machine.
It reads WAV, RF64, W64, AIFF, CAF, FLAC and raw 16-bit recordings, and writes tables for
corpus studies.
.
This package holds the tool, its man page and shell completion, and the C++ library
(shared and static) with its header, CMake package and pkg-config file. Building against
the library also needs pkg-config or CMake and the development files of libsndfile and
zlib (libsndfile1-dev, zlib1g-dev).")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
# Only the component the package holds.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};stereo-ratio;/")

# No maintainer's address is published: packagers who ship the package set their own
# (-DCPACK_DEBIAN_PACKAGE_MAINTAINER="Name <address>").
if(NOT CPACK_DEBIAN_PACKAGE_MAINTAINER)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "the stereo-ratio developers")
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # stereo-ratio_VERSION_ARCH.deb
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends from the libraries the binaries link (dpkg-shlibdeps, Debian: dpkg-dev); a shlibs file
# for packages built against the library, and the ldconfig trigger that a shared library needs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "pkg-config, libsndfile1-dev, zlib1g-dev, bash-completion")

include(CPack)
