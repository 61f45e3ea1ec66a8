// Words for the numbers the libraries give the samples: the result of a request and the reason
// a session ended, as the interface headers list them.
#ifndef QOMET_EXAMPLES_SAMPLEWORDS_H
#define QOMET_EXAMPLES_SAMPLEWORDS_H

// What a request's result says: "sent", or why it was not sent.
inline const char* RequestResult(int result) {
    switch (result) {
        case 0:
            return "sent";
        case -1:
            return "not sent: no connected session";
        case -2:
            return "not sent: a rate-limited query is still unanswered";
        case -3:
            return "not sent: the rate-limited queries of this second are used up";
        case -8:
            return "not sent: too many requests already wait in its queue";
        case -9:
            return "not sent: the session's send cache is full";
        default:
            return "not sent: refused by the library";
    }
}

// Why a session ended (OnFrontDisconnected's reason).
inline const char* DisconnectReason(int reason) {
    switch (reason) {
        case 0:
            return "ended by the library";
        case 0x1001:
            return "the read failed or the front closed the connection";
        case 0x1002:
            return "a write failed";
        case 0x2001:
            return "nothing received for 120 seconds";
        case 0x2002:
            return "a heartbeat could not be sent";
        case 0x2003:
            return "a malformed frame arrived";
        case 0xA001:
            return "a malformed package arrived";
        default:
            return "an unknown reason";
    }
}

#endif
