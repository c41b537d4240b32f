// The application's side of the server: its settings, its authentication and new-session
// events, its main page, and how errors read. The application derives its controller from
// this class.
#pragma once

#include "webframework/ServerConfig.h"

#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace webframework {

class Page;
class Session;

class ServerControllerBase {
public:
    using PageFactory = std::function<std::unique_ptr<Page>(Session&)>;

    ServerControllerBase() = default;
    ServerControllerBase(const ServerControllerBase&) = delete;
    ServerControllerBase& operator=(const ServerControllerBase&) = delete;
    virtual ~ServerControllerBase();

    ServerConfig& config() { return config_; }
    const ServerConfig& config() const { return config_; }

    // Authentication of every request that carries a user name: true admits the request.
    // Requests without a user name are refused without this call.
    virtual bool authenticate(const std::string& userName, const std::string& password) = 0;
    // A session was created (before its first request was authenticated): attach its data.
    virtual void newSession(Session& session) = 0;
    // The text of an error raised by page code, for the browser's alert. The default knows
    // std::exception; applications add their own error classes.
    virtual std::string exceptionMessage(std::exception_ptr error) const;

    // The page every session opens with: F(Session&).
    template <typename F> void setMainPage()
    {
        mainPage_ = [](Session& session) -> std::unique_ptr<Page> { return std::make_unique<F>(session); };
    }
    void setMainPage(PageFactory factory) { mainPage_ = std::move(factory); }
    const PageFactory& mainPage() const { return mainPage_; }

private:
    ServerConfig config_;
    PageFactory mainPage_;
};

} // namespace webframework
