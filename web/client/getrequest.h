#pragma once

#include "web/client/httprequesttarget.h"

// The bytes of the GET request for a target: the request line, Host, Accept and
// User-Agent, each ended by CR LF, and the empty line. Nothing else.
QByteArray getRequestBytes(const HttpRequestTarget &request);
