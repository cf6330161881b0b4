# A Debian package of the install tree, made by `cpack -G DEB` in a build tree (scripts/package).
# Included from the top-level CMakeLists.txt, since CPack packs the whole project.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnwick)
set(CPACK_PACKAGE_VENDOR "The Tarnwick developers")
set(CPACK_PACKAGE_CONTACT "Tarnwick developers <tarnwick@users.noreply.github.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "icon and splash artwork sets from one PNG")
set(CPACK_PACKAGE_DESCRIPTION
    "Tarnwick turns one source PNG into the artwork set an application
project needs: launcher icons, splash images and window icons, each a
PNG of an exact pixel size (and an ICO for window icons), named from
two small editable tables. A second job refreshes every PNG under a
folder tree in place, each at its own size. The package holds the
window, tarnwick, and the command-line tool, tarnwick-batch.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://github.com/tarnwick/tarnwick")
# The libraries the programs link are found by dpkg-shlibdeps, never listed by hand.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_THREADS 0)
include(CPack)
