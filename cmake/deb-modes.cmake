# Run by cpack once it has made the .deb (CPACK_POST_BUILD_SCRIPTS, with
# CPACK_PACKAGE_FILES naming what it made). The .deb is an ar archive of
# three members (debian-binary, control.tar.gz, data.tar.gz), and cpack
# gives each the mode that the umask gave its file: 0664 under umask 002.
# Each is set to 0644 here, in its 60-byte member header (the mode: 8 ASCII
# bytes, octal, at offset 40; the size: 10 ASCII bytes, decimal, at offset
# 48; each member padded to an even length), so that the package's bytes do
# not depend on the umask of whoever packs it.
set(fixed "${CPACK_TOPLEVEL_DIRECTORY}/ar-mode-644")
if(NOT IS_DIRECTORY "${CPACK_TOPLEVEL_DIRECTORY}")
  message(FATAL_ERROR "cpack gave no CPACK_TOPLEVEL_DIRECTORY")
endif()
file(WRITE "${fixed}" "100644  ")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  file(SIZE "${package}" size)
  file(READ "${package}" magic LIMIT 8)
  if(NOT magic STREQUAL "!<arch>\n")
    message(FATAL_ERROR "${package} is not an ar archive")
  endif()
  set(at 8)
  while(at LESS size)
    file(READ "${package}" header OFFSET ${at} LIMIT 60)
    string(LENGTH "${header}" header_length)
    string(SUBSTRING "${header}" 40 8 mode)
    string(SUBSTRING "${header}" 48 10 length)
    string(STRIP "${length}" length)
    if(NOT header_length EQUAL 60 OR NOT mode MATCHES "^100[0-7][0-7][0-7]  $"
       OR NOT length MATCHES "^[0-9]+$")
      message(FATAL_ERROR "${package}: no member header of an ar archive at byte ${at}")
    endif()
    math(EXPR mode_at "${at} + 40")
    execute_process(COMMAND dd "if=${fixed}" "of=${package}" bs=1 seek=${mode_at} count=8
                            conv=notrunc status=none RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "could not set the mode of a member of ${package}")
    endif()
    math(EXPR at "${at} + 60 + ${length} + ${length} % 2")
  endwhile()
endforeach()
file(REMOVE "${fixed}")
