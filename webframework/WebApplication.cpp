/*
 * Owns a session's pages as a stack, together with its data object, and controls the order in
 * which they are destroyed. Terminating only records the state and the text; pages stay until they
 * are collected or the session is destroyed.
 */
#include "WebApplication.h"

#include <algorithm>
#include <stdexcept>

namespace webframework {

WebApplication::WebApplication(std::string sessionId)
    : sessionId_(std::move(sessionId))
{
}

WebApplication::~WebApplication()
{
    // Page destructors may still use the session's data.
    CurrentSessionScope scope(data_.get());
    // Newest page first, and all pages before the data they may use.
    while (!forms_.empty())
        forms_.pop_back();
    data_.reset();
}

void WebApplication::setData(std::unique_ptr<UserSessionBase> data)
{
    if (terminated_)
        throw InvalidSessionError("the session has ended");
    data_ = std::move(data);
}

void WebApplication::showForm(std::unique_ptr<AppForm> form)
{
    if (!form)
        return;
    if (&form->webApplication() != this)
        throw std::logic_error("a page can only be shown by the session that owns it");
    forms_.push_back(std::move(form));
}

void WebApplication::terminate(std::string text)
{
    terminated_ = true;
    terminateText_ = std::move(text);
}

void WebApplication::collectReleasedForms()
{
    // Moved out first: a page's destructor must not see the stack half erased.
    std::vector<std::unique_ptr<AppForm>> released;
    for (auto& form : forms_) {
        if (form->released())
            released.push_back(std::move(form));
    }
    // Moved-from entries are null: with B released, A B C has become A null C and closes up to A
    // C, keeping its order.
    forms_.erase(std::remove(forms_.begin(), forms_.end(), nullptr), forms_.end());
    while (!released.empty())
        released.pop_back();
}

} // namespace webframework
