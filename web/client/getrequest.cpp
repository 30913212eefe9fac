/*
 * Builds the request head; target and host go in unescaped, so neither may hold line breaks.
 */
#include "web/client/getrequest.h"

QByteArray getRequestBytes(const HttpRequestTarget &request) {
    return "GET " + request.target + " HTTP/1.1\r\n" + "Host: " + request.host + "\r\n" +
           "Accept: text/html, */*\r\n" + "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n" + "\r\n";
}
