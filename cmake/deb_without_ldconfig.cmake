# Run by cpack after it made the Debian package (CPACK_POST_BUILD_SCRIPTS).
#
# CPack adds maintainer scripts that call ldconfig whenever a shared object
# lies in a folder under /usr/lib, here the frei0r filters in /usr/lib/frei0r-1.
# Those are plug-ins that hosts open by path, not libraries of the dynamic
# linker, so the call does nothing for them; and a postrm keeps the package
# listed by dpkg ("config-files") after dpkg -r. This takes out scripts that do
# nothing but call ldconfig and builds the package again from its own contents.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  set(tree ${CPACK_TOPLEVEL_DIRECTORY}/deb-without-ldconfig)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb -R ${package} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  set(changed FALSE)
  foreach(script postinst postrm)
    set(path ${tree}/DEBIAN/${script})
    if(EXISTS ${path})
      file(STRINGS ${path} lines)
      list(FILTER lines EXCLUDE REGEX "^(#!/bin/sh|set -e|if \\[ \"\\$1\" = \"(configure|remove)\" \\]; then|[ \t]*ldconfig|fi|)$")
      if(lines STREQUAL "")
        file(REMOVE ${path})
        set(changed TRUE)
      endif()
    endif()
  endforeach()
  if(changed)
    execute_process(COMMAND dpkg-deb --root-owner-group -b ${tree} ${package}
      OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  endif()
  file(REMOVE_RECURSE ${tree})
endforeach()
