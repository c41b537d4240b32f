// A stream of events to one client (Server-Sent Events). The application keeps it where its
// events come from and sends text whenever it likes, from any thread; the server writes the
// text out on the connection's own strand, so an open stream holds no worker thread.
#pragma once

#include <memory>
#include <string>

namespace webframework {

class EventStream {
public:
    virtual ~EventStream() = default;
    // Queues text for the client. False once the stream has ended: the client went away, or it
    // fell so far behind that it was dropped rather than buffered without bound. A text sent
    // to many clients is shared by all of their queues, never copied for each.
    virtual bool send(std::shared_ptr<const std::string> text) = 0;
    bool send(std::string text) { return send(std::make_shared<const std::string>(std::move(text))); }
    virtual bool open() const = 0;
};

} // namespace webframework
