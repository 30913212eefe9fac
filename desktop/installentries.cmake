# Run by `cmake --install`: writes the desktop entry and the systemd user unit
# for the program at CMAKE_INSTALL_PREFIX/bin and installs them.
set(program "${CMAKE_INSTALL_PREFIX}/bin/borvane_gw")

# Desktop entry Exec: a path with reserved characters is quoted, with " ` $ \
# escaped inside the quotes, and every \ doubled once more for the string value.
if(program MATCHES "^[A-Za-z0-9/._+-]+$")
  set(GATEWAY_DESKTOP_EXEC "${program}")
else()
  string(REGEX REPLACE [[([\"`$\\])]] [[\\\1]] quoted "${program}")
  string(REPLACE [[\]] [[\\]] quoted "${quoted}")
  set(GATEWAY_DESKTOP_EXEC "\"${quoted}\"")
endif()

# systemd ExecStart: quoted, \ and " escaped, % and $ doubled.
string(REGEX REPLACE [[([\"\\])]] [[\\\1]] quoted "${program}")
string(REPLACE "%" "%%" quoted "${quoted}")
string(REPLACE "$" "$$" quoted "${quoted}")
set(GATEWAY_SERVICE_EXEC "\"${quoted}\"")

# Written in a folder of their own, not the build folder, which an install as
# another user (sudo) would otherwise leave holding files of that user.
if(DEFINED ENV{TMPDIR} AND IS_DIRECTORY "$ENV{TMPDIR}")
  set(scratch "$ENV{TMPDIR}")
else()
  set(scratch "/tmp")
endif()
string(RANDOM LENGTH 16 tag)
set(scratch "${scratch}/borvane-gw-entries-${tag}")
configure_file("${GATEWAY_ENTRY_SOURCE}/borvane-gw.desktop.in" "${scratch}/borvane-gw.desktop" @ONLY)
configure_file("${GATEWAY_ENTRY_SOURCE}/borvane-gw.service.in" "${scratch}/borvane-gw.service" @ONLY)
file(INSTALL "${scratch}/borvane-gw.desktop" DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications")
file(INSTALL "${scratch}/borvane-gw.service" DESTINATION "${CMAKE_INSTALL_PREFIX}/share/systemd/user")
file(REMOVE_RECURSE "${scratch}")
