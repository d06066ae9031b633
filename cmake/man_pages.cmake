# Run by `make install` (cmake --install) once the prefix is known, which may
# differ from the one configured (cmake --install --prefix): writes the
# manual pages to MAN_OUT with the installed examples' folder where the
# source pages name the default prefix's, /usr/local/share/pevora/examples.
# In: MAN_SOURCE, the folder of the pages; MAN_PAGES, their names; MAN_OUT;
# MAN_DATADIR, the data folder as GNUInstallDirs gives it (relative to the
# prefix, or absolute); CMAKE_INSTALL_PREFIX, as the install sets it.
set(datadir "${MAN_DATADIR}")
if(NOT IS_ABSOLUTE "${datadir}")
  set(datadir "${CMAKE_INSTALL_PREFIX}/${datadir}")
endif()
# As roff text: a backslash is \e, and a minus \-, since a bare - may be
# printed as a hyphen that a shell would not take for the path's.
string(REPLACE "\\" "\\e" examples "${datadir}/pevora/examples")
string(REPLACE "-" "\\-" examples "${examples}")
file(MAKE_DIRECTORY "${MAN_OUT}")
foreach(page IN LISTS MAN_PAGES)
  file(READ "${MAN_SOURCE}/${page}" text)
  string(REPLACE "/usr/local/share/pevora/examples" "${examples}" text "${text}")
  file(WRITE "${MAN_OUT}/${page}" "${text}")
endforeach()
