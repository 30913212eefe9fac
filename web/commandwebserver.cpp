/*
 * Starting and stopping only switch the flag that isActive() returns.
 */
#include "web/commandwebserver.h"

void CommandWebServer::start() {
    m_active = true;
}

void CommandWebServer::stop() {
    m_active = false;
}
