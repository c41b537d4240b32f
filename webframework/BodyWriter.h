// An answer sent in pieces, for a service whose answer may be long (a history of a million
// points): the head first, then the body as the service makes it, with the server holding only
// a bounded part of it at a time. The service runs on its page worker throughout; write() waits
// while the client has not taken what was sent.
#pragma once

#include "webframework/HttpTypes.h"

#include <string>

namespace webframework {

class BodyWriter {
public:
    // What the server holds of a streamed body for a client at most; write() waits beyond it.
    static constexpr std::size_t kBuffer = 256 * 1024;

    virtual ~BodyWriter() = default;
    // Sends the head; the body follows in chunks, and the connection closes after it. Once.
    virtual void begin(Response head) = 0;
    // Sends the next piece of the body, waiting while the client lags. False once the client
    // has gone or stopped taking the answer (the write time-out): the service stops there.
    virtual bool write(std::string piece) = 0;
};

} // namespace webframework
