#include "web/server/clientrefusal.h"

QByteArray clientRefusalText(ClientRefusal refusal, const QByteArray &peer, const QByteArray &why) {
    switch (refusal) {
    case ClientRefusal::PcCommand:
        return "Web server: PC command refused from " + peer + ": " + why;
    case ClientRefusal::HeadersTooLarge:
    case ClientRefusal::BodyTooLarge:
    case ClientRefusal::TooManyParameters:
    case ClientRefusal::CommandWork:
    case ClientRefusal::CommandBacklog:
        return "Web server: request refused from " + peer + " with " + why;
    case ClientRefusal::RequestTimeLimit:
        return "Web server: request not complete in time, connection from " + peer + " closed";
    case ClientRefusal::ReplyTimeLimit:
        return "Web server: reply not taken in time, connection from " + peer + " closed";
    case ClientRefusal::ConnectionLimit:
        return "Web server: all connections taken, " + why;
    case ClientRefusal::HeldBytesLimit:
        return "Web server: buffers of all connections full, " + why;
    }
    return {};
}
