// The application's side of the server: its settings, its authentication and new-session
// events, its main page, and how errors read. The application derives its controller from
// this class.
#pragma once

#include "ServerConfig.h"

#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace webframework {

class AppForm;
class WebApplication;

class ServerControllerBase {
public:
    using FormFactory = std::function<std::unique_ptr<AppForm>(WebApplication&)>;

    ServerControllerBase() = default;
    ServerControllerBase(const ServerControllerBase&) = delete;
    ServerControllerBase& operator=(const ServerControllerBase&) = delete;
    virtual ~ServerControllerBase();

    ServerConfig& config() { return config_; }
    const ServerConfig& config() const { return config_; }

    // Authentication of every request that carries a user name. valid arrives false; set it
    // to admit the request. Requests without a user name are refused without this call.
    virtual void authRequest(const std::string& userName, const std::string& password, bool& valid) = 0;
    // A session was created (before its first request was authenticated): attach its data.
    virtual void newSession(WebApplication& session) = 0;
    // The text of an error raised by page code, for the browser's alert. The default knows
    // std::exception; applications add their own error classes.
    virtual std::string exceptionMessage(std::exception_ptr error) const;

    // The page every session opens with: F(WebApplication&).
    template <typename F> void setMainForm()
    {
        mainForm_ = [](WebApplication& session) -> std::unique_ptr<AppForm> { return std::make_unique<F>(session); };
    }
    void setMainForm(FormFactory factory) { mainForm_ = std::move(factory); }
    const FormFactory& mainForm() const { return mainForm_; }

private:
    ServerConfig config_;
    FormFactory mainForm_;
};

} // namespace webframework
