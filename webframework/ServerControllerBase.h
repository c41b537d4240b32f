// The application's side of the server: its settings, its authentication and new-session
// events, its main page, and how errors read. The application derives its controller from
// this class.
#pragma once

#include "webframework/HttpTypes.h"
#include "webframework/ServerConfig.h"

#include <any>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace webframework {

class EventStream;
class Page;
class Session;

// Who a request's credentials name, as the application knows the person. The framework reads
// none of it but `key`; the application's code finds `person` again in the request's origin.
struct Identity {
    std::string name; // for people to read, in logs
    std::string key; // the same text for every login of one person, never another's: a session's opener
    std::any person; // the application's own description of the requester
};

class ServerControllerBase {
public:
    using PageFactory = std::function<std::unique_ptr<Page>(Session&)>;

    ServerControllerBase() = default;
    ServerControllerBase(const ServerControllerBase&) = delete;
    ServerControllerBase& operator=(const ServerControllerBase&) = delete;
    virtual ~ServerControllerBase();

    ServerConfig& config() { return config_; }
    const ServerConfig& config() const { return config_; }

    // The application's own login, checked first for every request that carries a user name:
    // true admits the request. It runs on the socket's thread, so it must be quick. Requests
    // without a user name are refused without this call.
    virtual bool authenticate(const std::string& userName, const std::string& password) = 0;
    // The person of the application's own login, for the user name authenticate admitted.
    virtual Identity loginIdentity(const std::string& userName) const { return { userName, "login", {} }; }
    // Whether other people may log in too (accounts, bearer tokens). Their check may take time
    // (a slow password hash, the application's database), so it runs on a page worker.
    virtual bool knowsPeople() const { return false; }
    // The person of credentials that authenticate refused; nothing when they admit nobody.
    // On a page worker. A refusal should take as long whatever the name: a quick "no" for one
    // user name tells an attacker which name the login has.
    virtual std::optional<Identity> identifyPerson(const std::string& userName, const std::string& password);
    // The person of a bearer token; nothing when it admits nobody. On a page worker.
    virtual std::optional<Identity> identifyToken(const std::string& token);
    // After identifyPerson refused the name: what the refusal's page says beyond "wrong", when
    // the application knows more that the person may be told (its directory cannot be reached,
    // the person is in none of its groups); empty for nothing. On a page worker.
    virtual std::string loginRefusalReason(const std::string&) { return {}; }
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

    // Requests outside the sessions that the application answers itself, with the same login:
    // every path that starts with prefix, answered on a page worker (the answer may wait).
    using Service = std::function<Response(const Request&, const Client&)>;
    void addService(std::string prefix, Service service);
    // The service of the longest prefix of path, or null.
    const Service* serviceFor(std::string_view path) const;

    // Paths under prefix are an API whose clients read JSON: the refusals the framework makes
    // itself there (a login refused or throttled, a cross-site request, a head too large) are
    // {"error", "detail"} instead of a page. Set up before the server runs.
    void addJsonPaths(std::string prefix);
    bool answersJson(std::string_view target) const;

    // Event streams, with the same login: for a GET of path, the opener gets the request and
    // its stream, keeps the stream where its events come from, and returns the head to send
    // first (200, text/event-stream); any other answer is sent as it is and ends the stream.
    using StreamOpener = std::function<Response(const Request&, std::shared_ptr<EventStream>)>;
    void addStream(std::string path, StreamOpener opener);
    const StreamOpener* streamFor(std::string_view path) const;

private:
    ServerConfig config_;
    PageFactory mainPage_;
    // Filled while the controller is set up, before the server runs; only read afterwards.
    std::map<std::string, Service, std::less<>> services_; // by path prefix
    std::map<std::string, StreamOpener, std::less<>> streams_; // by path
    std::vector<std::string> jsonPaths_; // prefixes
};

// Whether target is under the JSON paths of any controller of the process: for the refusals
// made before a request has reached a controller (a head too large to read).
bool anyServerAnswersJson(std::string_view target);

} // namespace webframework
