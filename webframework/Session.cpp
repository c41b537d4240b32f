/*
 * Holds the session's pages as an owning stack and fixes the order in which pages and data are
 * destroyed. Terminating only records a flag and a text; the pages stay until they are collected
 * or the session is destroyed.
 */
#include "webframework/Session.h"

#include <algorithm>
#include <stdexcept>

namespace webframework {

Session::Session(std::string sessionId)
    : sessionId_(std::move(sessionId))
{
}

Session::~Session()
{
    // Page destructors may still use the session's data.
    CurrentSessionScope scope(data_.get());
    // Popped singly because a vector does not promise the order in which it destroys its elements.
    while (!pages_.empty())
        pages_.pop_back();
    data_.reset();
}

void Session::setData(std::unique_ptr<SessionDataBase> data)
{
    if (terminated_)
        throw InvalidSessionError("the session has ended");
    data_ = std::move(data);
}

void Session::showPage(std::unique_ptr<Page> form)
{
    if (!form)
        return;
    if (&form->session() != this)
        throw std::logic_error("a page can only be shown by the session that owns it");
    pages_.push_back(std::move(form));
}

void Session::terminate(std::string text)
{
    terminated_ = true;
    terminateText_ = std::move(text);
}

void Session::collectReleasedPages()
{
    // Moved out first: a page's destructor must not see the stack half erased.
    std::vector<std::unique_ptr<Page>> released;
    for (auto& form : pages_) {
        if (form->released())
            released.push_back(std::move(form));
    }
    // Moving out left null entries. With A, B, C stacked and A and C released, B remains, then C
    // is destroyed before A.
    pages_.erase(std::remove(pages_.begin(), pages_.end(), nullptr), pages_.end());
    while (!released.empty())
        released.pop_back();
}

} // namespace webframework
