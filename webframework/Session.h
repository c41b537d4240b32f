// One browser session: its data object, its page stack, and how it ends. Page code reaches it
// through Page::session().
#pragma once

#include "webframework/Page.h"
#include "webframework/SerialQueue.h"
#include "webframework/SessionDataBase.h"

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace webframework {

// Raised when a session that has ended is given a data object.
class InvalidSessionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Session {
public:
    explicit Session(std::string sessionId);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    // Destroys the pages, top first, and then the data object, with this session current.
    ~Session();

    const std::string& sessionId() const { return sessionId_; }

    // Who opened the session and from where: a Log out of that person from that address ends it.
    // Set once, before the session is shared.
    void setOpener(std::string person, std::string address)
    {
        opener_ = std::move(person);
        openerAddress_ = std::move(address);
    }
    const std::string& opener() const { return opener_; }
    const std::string& openerAddress() const { return openerAddress_; }

    // The data object the controller's new-session handler attached; null when it has none.
    SessionDataBase* data() const { return data_.get(); }
    // Throws InvalidSessionError once the session has been terminated.
    void setData(std::unique_ptr<SessionDataBase> data);

    // Constructs the page F with (*this, args...) and puts it on top of the stack. A page
    // whose constructor throws is not pushed: the exception passes to the caller.
    template <typename F, typename... Args> F& show(Args&&... args)
    {
        auto form = std::make_unique<F>(*this, std::forward<Args>(args)...);
        F& shown = *form;
        showPage(std::move(form));
        return shown;
    }
    void showPage(std::unique_ptr<Page> form);

    // The page on top of the stack (the one the browser sees), or null.
    Page* activePage() const { return pages_.empty() ? nullptr : pages_.back().get(); }
    std::size_t pageCount() const { return pages_.size(); }

    // Ends the session once the current event is handled: the browser receives text in place
    // of a page, and the session with its pages and data object is discarded.
    void terminate(std::string text);
    bool terminated() const { return terminated_; }
    const std::string& terminateText() const { return terminateText_; }

    // ---- used by the framework ----
    std::uint64_t nextPageSerial() { return ++lastPageSerial_; }
    // Destroys the pages that released themselves.
    void collectReleasedPages();
    // A session's requests run one at a time, ordered in two places. The server hands them
    // to the pool through queue(), which holds no worker while a request waits its turn;
    // handleRequest holds requestMutex() while it runs one, which is what serialises the
    // requests that arrive outside the queue: those routed before their session was in the
    // list (the session's first page, racing its creation), and every caller of
    // handleRequest without a server (tests, fuzzing). In the server the mutex is almost
    // never contended.
    std::mutex& requestMutex() { return requestMutex_; }
    SerialQueue& queue() { return queue_; }
    // Message of a failed event, shown as an alert on the next rendering of the page.
    std::string pendingAlert;

private:
    std::string sessionId_;
    std::string opener_;
    std::string openerAddress_;
    std::unique_ptr<SessionDataBase> data_;
    std::vector<std::unique_ptr<Page>> pages_; // the page stack; back() is on top
    bool terminated_ = false;
    std::string terminateText_;
    std::uint64_t lastPageSerial_ = 0;
    std::mutex requestMutex_;
    SerialQueue queue_;
};

} // namespace webframework
