#pragma once

#include <QString>

// The message of a failed socket operation: "Socket Error # <number>", CR LF and
// a description. The common conditions carry the Windows numbers and texts that
// users know; every other errno keeps its own number and the system's text.
QString socketErrorMessage(int errnoCode);

// The message of a host name that the resolver could not find (empty description).
QString nameLookupErrorMessage();
