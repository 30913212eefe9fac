# Run by `cmake --install`: writes the desktop entry and the systemd user unit
# for the program at CMAKE_INSTALL_PREFIX/bin and installs them. An install
# that stages its files elsewhere names the program's final place in
# GATEWAY_INSTALLED_PROGRAM (cmake -D… -P cmake_install.cmake).
if(DEFINED GATEWAY_INSTALLED_PROGRAM)
  set(program "${GATEWAY_INSTALLED_PROGRAM}")
else()
  set(program "${CMAKE_INSTALL_PREFIX}/bin/borvane_gw")
endif()

# One argument of a desktop entry's Exec: quoted where it holds a reserved
# character, with " ` $ \ escaped inside the quotes.
function(exec_argument text out)
  if(text MATCHES "^[A-Za-z0-9/._+-]+$")
    set(${out} "${text}" PARENT_SCOPE)
  else()
    string(REGEX REPLACE [[([\"`$\\])]] [[\\\1]] escaped "${text}")
    set(${out} "\"${escaped}\"" PARENT_SCOPE)
  endif()
endfunction()

# A single % starts a field code, so a path's % is doubled; but GLib looks the
# program up before it undoes that and finds none, so such a path goes as an
# argument to a shell that only executes it. Every \ is doubled once more for
# the string value.
exec_argument("${program}" GATEWAY_DESKTOP_EXEC)
if(program MATCHES "%")
  exec_argument([[exec "$0"]] script)
  set(GATEWAY_DESKTOP_EXEC "/bin/sh -c ${script} ${GATEWAY_DESKTOP_EXEC}")
endif()
string(REPLACE [[\]] [[\\]] GATEWAY_DESKTOP_EXEC "${GATEWAY_DESKTOP_EXEC}")
string(REPLACE "%" "%%" GATEWAY_DESKTOP_EXEC "${GATEWAY_DESKTOP_EXEC}")

# systemd ExecStart: quoted, % doubled (specifiers). The executable itself is
# taken literally otherwise ($ included), but systemd refuses one whose path
# holds a quote or a backslash: such a path goes as an argument, with \ and "
# escaped and $ doubled, to a shell that only executes it.
string(REPLACE "%" "%%" quoted "${program}")
if(NOT quoted MATCHES [=[["'\\]]=])
  set(GATEWAY_SERVICE_EXEC "\"${quoted}\"")
else()
  string(REGEX REPLACE [[([\"\\])]] [[\\\1]] quoted "${quoted}")
  string(REPLACE "$" "$$" quoted "${quoted}")
  set(GATEWAY_SERVICE_EXEC "/bin/sh -c \"exec \\\"$$0\\\" \\\"$$@\\\"\" \"${quoted}\"")
endif()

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
