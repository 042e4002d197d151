# What a user downloads: the install rules and the CPack settings of the two
# packages, each made from its own build.
#
#   Windows (win32 preset):  cpack -G ZIP in build/win32 gives
#     velune-<version>-win32.zip: velune_a.ppi, velune-host.exe, a small
#     sample picture, the install notes in Japanese and English, the licence
#     and the changelog.
#   Linux (native preset):   cpack -G DEB in build/native gives
#     velune_<version>_<arch>.deb: velune-fx and velune-sample in /usr/bin, the
#     GEGL module and the frei0r filters where Debian's GEGL and frei0r look
#     for them (gegl_plugin/ and frei0r_plugin/ hold their install rules), the
#     man pages, the copyright file and the changelog; it recommends the
#     programs its plug-ins serve (gegl, ffmpeg) and suggests gimp; and
#     python3-velune_<version>_<arch>.deb: the Python package velune in
#     Debian's dist-packages (python/ holds its install rules).
#
# The package test scripts (scripts/tests/package-zip.sh, package-deb.sh)
# build, unpack, install and run both.
set(CPACK_PACKAGE_NAME velune)
set(CPACK_PACKAGE_VENDOR "the Velune developers")
set(CPACK_PACKAGE_CONTACT "the Velune developers <velune@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "light-effect filters Flare and Twincle")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  # Everything in the zip's one folder, beside each other: the host finds the
  # plug-in wherever it is told, and keeps Filters.ini beside itself.
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME velune-${PROJECT_VERSION}-win32)
  if(TARGET velune_a)
    install(TARGETS velune_a RUNTIME DESTINATION . LIBRARY DESTINATION .)
  endif()
  if(TARGET velune-host)
    install(TARGETS velune-host RUNTIME DESTINATION .)
  endif()
  # Windows text files: CRLF line ends; both notes start with a UTF-8 byte
  # order mark, by which Notepad knows their encoding (the English one names
  # the Japanese menu and dialog texts).
  string(ASCII 239 187 191 utf8_bom)
  foreach(pair "docs/install/install-ja.txt=install-ja.txt" "docs/install/install-en.txt=install-en.txt"
               "LICENSE=LICENSE.txt" "CHANGELOG.md=CHANGELOG.txt")
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 source)
    list(GET pair 1 target)
    file(READ ${CMAKE_SOURCE_DIR}/${source} text)
    if(target MATCHES "^install-")
      set(text "${utf8_bom}${text}")
    endif()
    file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/package/${target} CONTENT "${text}" @ONLY NEWLINE_STYLE CRLF)
    set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${source})
  endforeach()
  install(FILES
    ${CMAKE_BINARY_DIR}/package/install-ja.txt
    ${CMAKE_BINARY_DIR}/package/install-en.txt
    ${CMAKE_BINARY_DIR}/package/LICENSE.txt
    ${CMAKE_BINARY_DIR}/package/CHANGELOG.txt
    DESTINATION .)
  # A picture to try the filters on: the night sample that velune-sample
  # draws, at 320 x 180.
  install(FILES ${CMAKE_SOURCE_DIR}/docs/images/render-night.png DESTINATION . RENAME sample.png)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_MAIN_PACKAGE_RECOMMENDS "gegl, ffmpeg")
  set(CPACK_DEBIAN_MAIN_PACKAGE_SUGGESTS "gimp, velune-gimp")
  set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/deb_without_ldconfig.cmake)
  string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Flare adds a soft glow around every light source of a picture; Twincle draws\n"
    "thin fading star streaks from every light source, in four patterns.\n"
    "This package holds the command-line tool velune-fx, the sample picture\n"
    "generator velune-sample, both filters as GEGL operations (velune:flare,\n"
    "velune:twincle) for GEGL and GIMP's GEGL tool, and as frei0r filters\n"
    "(velune_flare, velune_twincle) for ffmpeg and other video tools. The GIMP\n"
    "2.10 plug-in with its dialogs is in velune-gimp.")

  set(CPACK_DEBIAN_MAIN_PACKAGE_NAME velune)
  # Each package's description below CPACK_PACKAGE_DESCRIPTION_SUMMARY, its
  # first line.
  set(CPACK_DEBIAN_MAIN_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
  # The Python package python3-velune (python/), beside velune, when the
  # build made it: one package per component.
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL main)
  # The GIMP 2.10 plug-in velune-gimp, as Debian keeps GIMP plug-ins in
  # packages of their own: GIMP's and GTK's libraries are its dependencies,
  # not velune's.
  if(TARGET velune_gimp)
    list(APPEND CPACK_COMPONENTS_ALL gimp)
    set(CPACK_DEBIAN_GIMP_PACKAGE_NAME velune-gimp)
    set(CPACK_DEBIAN_GIMP_PACKAGE_SECTION graphics)
    set(CPACK_DEBIAN_GIMP_PACKAGE_ENHANCES "gimp")
    set(CPACK_DEBIAN_GIMP_PACKAGE_RECOMMENDS "gimp")
    string(CONCAT CPACK_DEBIAN_GIMP_DESCRIPTION
      "The GIMP 2.10 plug-in of Velune: Filters > Light and Shadow > Velune Flare\n"
      "(a soft glow around every light source) and Velune Twincle (fading star\n"
      "streaks), each a dialog with a live preview, and the same procedures for\n"
      "Script-Fu and batch mode.")
  endif()
  if(TARGET velune_python)
    list(APPEND CPACK_COMPONENTS_ALL python)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-velune)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
    string(REPLACE "." ";" python_version "${VELUNE_PYTHON_VERSION}")
    list(GET python_version 0 python_major)
    list(GET python_version 1 python_minor)
    math(EXPR python_next "${python_minor} + 1")
    # The extension module is built for one Python version; NumPy is taken
    # at run time. The shared libraries' dependencies are computed.
    set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
      "python3 (>= ${VELUNE_PYTHON_VERSION}~), python3 (<< ${python_major}.${python_next}), python3-numpy")
    set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "python3-dask, python3-distributed, python3-pil")
    # Byte-compiled on installation and cleaned on removal, as dh_python3 does.
    set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA
      ${CMAKE_SOURCE_DIR}/python/debian/postinst ${CMAKE_SOURCE_DIR}/python/debian/prerm)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_STRICT_PERMISSION ON)
    string(CONCAT CPACK_DEBIAN_PYTHON_DESCRIPTION
      "The Python module velune: the filters Flare (a soft glow around every light\n"
      "source) and Twincle (fading star streaks) over NumPy arrays, and velune.dask,\n"
      "which runs them on dask arrays of any size, on one machine or a cluster,\n"
      "with exactly the bytes of the whole picture.")
  endif()

  foreach(tool velune-fx velune-sample)
    if(TARGET ${tool})
      install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    endif()
  endforeach()

  # Man pages and the changelog, compressed as Debian wants them: gzip -9,
  # without name or time stamp, so that the same sources give the same bytes.
  set(compressed)
  foreach(pair "docs/man/velune-fx.1=velune-fx.1.gz" "docs/man/velune-sample.1=velune-sample.1.gz")
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 source)
    list(GET pair 1 target)
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/package/${target}
      COMMAND sh -c "gzip -9 -n -c \"$1\" > \"$2\"" sh ${CMAKE_SOURCE_DIR}/${source} ${CMAKE_BINARY_DIR}/package/${target}
      DEPENDS ${CMAKE_SOURCE_DIR}/${source} VERBATIM)
    list(APPEND compressed ${CMAKE_BINARY_DIR}/package/${target})
  endforeach()
  # The changelog in Debian's format, made from CHANGELOG.md.
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/package/changelog.gz
    COMMAND bash -c "set -o pipefail; bash \"$1\" \"$2\" \"$3\" | gzip -9 -n > \"$4\"" bash
            ${CMAKE_SOURCE_DIR}/scripts/debian-changelog.sh ${CMAKE_SOURCE_DIR}/CHANGELOG.md "${CPACK_PACKAGE_CONTACT}"
            ${CMAKE_BINARY_DIR}/package/changelog.gz
    DEPENDS ${CMAKE_SOURCE_DIR}/CHANGELOG.md ${CMAKE_SOURCE_DIR}/scripts/debian-changelog.sh VERBATIM)
  list(APPEND compressed ${CMAKE_BINARY_DIR}/package/changelog.gz)
  add_custom_target(velune_package_docs ALL DEPENDS ${compressed})
  install(FILES ${CMAKE_BINARY_DIR}/package/velune-fx.1.gz ${CMAKE_BINARY_DIR}/package/velune-sample.1.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${CMAKE_BINARY_DIR}/package/changelog.gz ${CMAKE_SOURCE_DIR}/docs/debian/copyright
    DESTINATION ${CMAKE_INSTALL_DOCDIR})

  # The version shown by the programs, the changelog, the README and docs/ is the
  # project's.
  if(TARGET velune-fx AND TARGET velune-sample)
    add_test(NAME velune_version_in_one_place
      COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/check-version.sh ${PROJECT_VERSION} ${CMAKE_SOURCE_DIR}
              $<TARGET_FILE:velune-fx> $<TARGET_FILE:velune-sample>)
  endif()
  # Each page describes every option its program's --help prints.
  foreach(tool velune-fx velune-sample)
    if(TARGET ${tool})
      add_test(NAME ${tool}_man_page
        COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/check-man-page.sh ${CMAKE_SOURCE_DIR}/docs/man/${tool}.1
                $<TARGET_FILE:${tool}> --help)
    endif()
  endforeach()
endif()

include(CPack)
