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

configure_file("${GATEWAY_ENTRY_SOURCE}/borvane-gw.desktop.in" "${GATEWAY_ENTRY_BINARY}/borvane-gw.desktop" @ONLY)
configure_file("${GATEWAY_ENTRY_SOURCE}/borvane-gw.service.in" "${GATEWAY_ENTRY_BINARY}/borvane-gw.service" @ONLY)
file(INSTALL "${GATEWAY_ENTRY_BINARY}/borvane-gw.desktop" DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications")
file(INSTALL "${GATEWAY_ENTRY_BINARY}/borvane-gw.service" DESTINATION "${CMAKE_INSTALL_PREFIX}/share/systemd/user")
