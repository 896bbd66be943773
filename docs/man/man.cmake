# The manual pages (written by hand, roff): installed under share/man, each in the folder of
# its section, compressed as man and Debian want them (gzip -9n: no name or time in the
# header, so the same page always gives the same bytes). A page that is a symlink here
# (dunvel.1, to orvane.1, which describes both programs) is installed as the same symlink.
set(PC_MAN_PAGES orvane.1 dunvel.1 filterrec.1 filtersim.1 lsserial.1 orvane-recording.5)
find_program(PC_GZIP gzip)
if(NOT PC_GZIP)
  message(STATUS "gzip not found: the manual pages are installed uncompressed")
endif()
set(PC_MAN_SUFFIX "")
if(PC_GZIP)
  set(PC_MAN_SUFFIX .gz)
endif()
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/man)
set(PC_MAN_OUTPUTS)
foreach(page ${PC_MAN_PAGES})
  string(REGEX REPLACE "^.*\\.([1-9])$" "\\1" section ${page})
  set(source ${CMAKE_CURRENT_LIST_DIR}/${page})
  set(installed ${CMAKE_BINARY_DIR}/man/${page}${PC_MAN_SUFFIX})
  if(IS_SYMLINK ${source})
    file(READ_SYMLINK ${source} target)
    file(CREATE_LINK ${target}${PC_MAN_SUFFIX} ${installed} SYMBOLIC)
  elseif(PC_GZIP)
    add_custom_command(OUTPUT ${installed}
                       COMMAND ${PC_GZIP} -9n -c ${source} > ${installed}
                       DEPENDS ${source}
                       COMMENT "Compressing the manual page ${page}")
    list(APPEND PC_MAN_OUTPUTS ${installed})
  else()
    set(installed ${source})
  endif()
  install(FILES ${installed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT man)
endforeach()
if(PC_MAN_OUTPUTS)
  add_custom_target(man_pages ALL DEPENDS ${PC_MAN_OUTPUTS})
endif()
