# `cpack -G DEB` in the build folder makes a Debian package of what `cmake --install` puts in place.
set(QF_DEFAULT_MAINTAINER "quillfen developers <maintainers@users.noreply.c-seed-ea693596.example>")
set(QUILLFEN_PACKAGE_MAINTAINER ${QF_DEFAULT_MAINTAINER}
    CACHE STRING "Maintainer field of the Debian package: a name and an address in angle brackets")
# A build folder made before the field needed an address still holds a bare name.
if(NOT QUILLFEN_PACKAGE_MAINTAINER MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$")
  set(QUILLFEN_PACKAGE_MAINTAINER ${QF_DEFAULT_MAINTAINER} CACHE STRING
      "Maintainer field of the Debian package: a name and an address in angle brackets" FORCE)
endif()

set(CPACK_PACKAGE_NAME quillfen)
set(CPACK_PACKAGE_VENDOR quillfen)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${QUILLFEN_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "audio player for the MP3 and WAV files under a folder")
set(CPACK_PACKAGE_DESCRIPTION
    "quillfen lists every MP3 and then every WAV file under the folder you pick\n\
and plays them with Play, Pause, Stop and Next, a position bar and the\n\
elapsed and total time. Media keys and desktop media controls reach it\n\
over MPRIS.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Debian's first revision of the upstream version, as data/changelog.Debian says.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QUILLFEN_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Library dependencies come from dpkg-shlibdeps (dpkg-dev). It cannot see that the engine needs a
# PulseAudio-compatible server to play through.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pulseaudio | pipewire-pulse")

include(CPack)
