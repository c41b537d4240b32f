#include "webframework/RequestHandler.h"

#include "platform/SystemLog.h"
#include "webframework/Assets.h"
#include "webframework/BasicAuth.h"
#include "webframework/FormData.h"
#include "webframework/Html.h"
#include "webframework/ServerControllerBase.h"
#include "webframework/Session.h"

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/verb.hpp>

#include <algorithm>
#include <vector>

namespace http = boost::beast::http;

namespace webframework {

namespace {

constexpr std::string_view kSessionPrefix = "/s/";
constexpr std::string_view kAssetPrefix = "/assets/";

// Scripts and styles come from the program only; inline style attributes place the controls.
constexpr const char* kContentSecurityPolicy = "default-src 'self'; script-src 'self'; style-src 'self' "
                                               "'unsafe-inline'; img-src 'self'; form-action 'self'; "
                                               "frame-ancestors 'none'; base-uri 'none'";

std::string_view view(boost::beast::string_view text)
{
    return { text.data(), text.size() };
}

Response makeResponse(const Request& request, http::status status, std::string_view contentType, std::string body)
{
    Response response { status, request.version() };
    response.set(http::field::content_type, boost::beast::string_view(contentType.data(), contentType.size()));
    response.set("X-Content-Type-Options", "nosniff");
    response.keep_alive(request.keep_alive());
    response.body() = std::move(body);
    response.prepare_payload();
    return response;
}

// A page that must not be cached: it belongs to one session and one moment.
Response htmlResponse(const Request& request, http::status status, std::string html)
{
    Response response = makeResponse(request, status, "text/html; charset=windows-1252", std::move(html));
    response.set(http::field::cache_control, "no-store");
    response.set("Content-Security-Policy", kContentSecurityPolicy);
    // The session id is in the URL: never hand it to another site.
    response.set("Referrer-Policy", "no-referrer");
    return response;
}

std::string paragraph(std::string_view text, const char* cssClass = nullptr)
{
    HtmlWriter out;
    out.raw("<p");
    if (cssClass)
        out.attribute("class", cssClass);
    out.raw(">").text(text).raw("</p>");
    return out.take();
}

// An error page: the text as its heading and message.
std::string errorPage(std::string_view brand, std::string_view text)
{
    return render({ .brand = brand, .heading = text, .message = text, .moreHtml = {}, .links = {} });
}

Response plainPage(ServerState& state, const Request& request, http::status status, std::string_view text)
{
    return htmlResponse(request, status, errorPage(state.controller().config().productName, text));
}

// reason: what the application could say of a refusal beyond "wrong" (its directory down).
Response unauthorized(ServerState& state, const Request& request, std::string_view reason = {})
{
    Response response = reason.empty()
        ? plainPage(state, request, http::status::unauthorized, "Authentication required")
        : htmlResponse(request, http::status::unauthorized,
              render({ .brand = state.controller().config().productName, .heading = "Authentication required",
                  .message = std::string(reason), .moreHtml = {}, .links = {} }));
    response.set(http::field::www_authenticate, "Basic realm=\"" + state.controller().config().appName + "\"");
    return response;
}

Response redirect(const Request& request, const std::string& location)
{
    Response response = htmlResponse(request, http::status::see_other, {});
    response.set(http::field::location, location);
    return response;
}

std::string lowerCase(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

bool isFormContent(const Request& request)
{
    const auto type = request.find(http::field::content_type);
    if (type == request.end())
        return false;
    return lowerCase(view(type->value())).starts_with("application/x-www-form-urlencoded");
}

std::string minutesText(std::chrono::seconds time)
{
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(time).count();
    return minutes == 1 ? "1 minute" : std::to_string(std::max<long long>(minutes, 1)) + " minutes";
}

// A request for a session that has ended (Exit, its time-out, a restart of the server) or
// never was. A click the user made on a page of such a session is answered with what became of
// it: it was not passed on, so nothing was written for the lab.
Response unknownSession(ServerState& state, const Request& request)
{
    const ServerConfig& config = state.controller().config();
    const std::string why = "A session ends after " + minutesText(config.sessionTimeout)
        + " without use, with Exit, and when the server restarts.";
    std::string clicked;
    if (request.method() == http::verb::post && isFormContent(request)) {
        if (const auto fields = parseFormData(request.body()); fields && fields->contains("__caption"))
            clicked = fields->at("__caption");
    }
    MessagePage page { .brand = config.productName, .heading = "Session ended",
        .message = "This session has ended or is not known.", .moreHtml = {},
        .links = { { "Log in again", "/" }, { "Lab overview", "/overview" } } };
    if (clicked.empty()) {
        page.moreHtml = paragraph(why);
    } else {
        page.moreHtml = paragraph("Your \"" + clicked
                + "\" was not passed on: nothing was written for the lab application, and the experiment goes on "
                  "as it was.",
                            "message-notice")
            + paragraph(why + " Log in again, look at the experiment, and ask again if it still needs it.");
    }
    return htmlResponse(request, http::status::not_found, render(page));
}

// A page whose construction failed: the message in place of the page, and as an alert.
Response failedPage(ServerState& state, const Request& request, const std::string& url, const std::string& message)
{
    HtmlWriter more;
    more.raw("<div id=\"iw-alert\" hidden").attribute("data-message", message).raw("></div>");
    more.raw("<script").attribute("src", assetUrl("page.js")).raw(" defer></script>");
    const MessagePage page { .brand = state.controller().config().productName, .heading = "Error",
        .message = message, .moreHtml = more.take(), .links = { { "Try again", url } } };
    return htmlResponse(request, http::status::internal_server_error, render(page));
}

Response tooManyLogins(ServerState& state, const Request& request, std::chrono::seconds wait)
{
    const std::string detail = "Too many failed logins: try again in " + std::to_string(wait.count()) + " s";
    Response response = state.controller().answersJson(view(request.target()))
        ? refusal(state.controller(), request.version(), request.keep_alive(), view(request.target()),
              http::status::too_many_requests, "too many failed logins", detail + ".")
        : plainPage(state, request, http::status::too_many_requests, detail);
    response.set(http::field::retry_after, std::to_string(wait.count()));
    return response;
}

// The outcome of a request's credentials. A request without any (a browser's first, before
// it asks its user) is refused without counting as a guess. The application's own login is
// told on the socket's thread; its other people (accounts, tokens) only on a page worker.
enum class Login { passed, failed, absent, onWorker };

struct LoginOutcome {
    Login login = Login::absent;
    Identity identity; // who passed
    std::string reason; // why not, when the application says more than "wrong"
};

std::string_view authorizationOf(const Request& request)
{
    const auto header = request.find(http::field::authorization);
    return header == request.end() ? std::string_view() : view(header->value());
}

// What the socket's thread can tell of the credentials without waiting. count: whether the
// outcome goes into the login throttle (a worker checks again what the socket's thread counted).
LoginOutcome quickLogin(ServerState& state, const Request& request, const Client& client, bool count)
{
    const std::string_view authorization = authorizationOf(request);
    if (authorization.empty())
        return {};
    ServerControllerBase& controller = state.controller();
    if (const auto credentials = parseBasicAuthorization(authorization); credentials && !credentials->userName.empty()) {
        if (controller.authenticate(credentials->userName, credentials->password)) {
            if (count)
                state.logins().passed(client.address);
            return { Login::passed, controller.loginIdentity(credentials->userName), {} };
        }
        // With people to look up, every refusal waits for the worker, the login's own user
        // name's too: a wrong password takes as long whichever name it came with.
        if (controller.knowsPeople())
            return { Login::onWorker, {}, {} };
        if (count)
            state.logins().failed(client.address);
        return { Login::failed, {}, {} };
    }
    if (controller.knowsPeople() && parseBearerAuthorization(authorization))
        return { Login::onWorker, {}, {} };
    return {};
}

LoginOutcome countedQuickLogin(ServerState& state, const Request& request, const Client& client)
{
    return quickLogin(state, request, client, true);
}

// Whether quickLogin would leave the credentials to a worker; it counts nothing.
bool quickLoginNeedsWorker(ServerState& state, const Request& request)
{
    const std::string_view authorization = authorizationOf(request);
    if (authorization.empty() || !state.controller().knowsPeople())
        return false;
    if (const auto credentials = parseBasicAuthorization(authorization); credentials && !credentials->userName.empty())
        return !state.controller().authenticate(credentials->userName, credentials->password);
    return parseBearerAuthorization(authorization).has_value();
}

// The whole check, on a page worker: the application's own login first, then its people.
LoginOutcome fullLogin(ServerState& state, const Request& request, const Client& client)
{
    LoginOutcome outcome = quickLogin(state, request, client, false);
    if (outcome.login != Login::onWorker)
        return outcome;
    const std::string_view authorization = authorizationOf(request);
    std::optional<Identity> person;
    if (const auto credentials = parseBasicAuthorization(authorization))
        person = state.controller().identifyPerson(credentials->userName, credentials->password);
    else if (const auto token = parseBearerAuthorization(authorization))
        person = state.controller().identifyToken(*token);
    if (!person) {
        state.logins().failed(client.address);
        const auto credentials = parseBasicAuthorization(authorization);
        return { Login::failed, {}, credentials ? state.controller().loginRefusalReason(credentials->userName) : "" };
    }
    state.logins().passed(client.address);
    return { Login::passed, std::move(*person), {} };
}

// "/": a new session, created before its credentials are checked and kept only when they pass.
// login is the check of the thread it runs on: countedQuickLogin on the socket's, fullLogin on a
// worker.
Response startSession(ServerState& state, const Request& request, const Client& client,
    LoginOutcome (*login)(ServerState&, const Request&, const Client&))
{
    auto session = std::make_shared<Session>(SessionList::newId());
    state.controller().newSession(*session);
    const LoginOutcome outcome = login(state, request, client);
    if (outcome.login != Login::passed)
        return unauthorized(state, request, outcome.reason); // the session goes with this scope
    session->setOpener(outcome.identity.key, client.address);
    const std::string url = sessionPath(session->sessionId());
    const auto evicted = state.sessions().add(std::move(session));
    return redirect(request, url);
}

// A POST that a page of another site made the browser send, with the credentials the browser
// keeps for this server: its fetch metadata or its origin says so. Requests that carry
// neither (curl, older browsers) are taken as they come.
bool crossSite(const Request& request)
{
    const auto fetchSite = request.find("Sec-Fetch-Site");
    if (fetchSite != request.end()) {
        const std::string site = lowerCase(view(fetchSite->value()));
        return site != "same-origin" && site != "none";
    }
    const auto origin = request.find(http::field::origin);
    if (origin == request.end())
        return false;
    // "scheme://host[:port]", compared with the host the request was sent to.
    const std::string originText = lowerCase(view(origin->value()));
    const auto scheme = originText.find("://");
    const auto host = request.find(http::field::host);
    return scheme == std::string::npos || host == request.end()
        || originText.substr(scheme + 3) != lowerCase(view(host->value()));
}

// The entries of a list header ("a, b;q=0.5"), each without its parameters but for q's value.
template <typename Visit> void forEachListEntry(std::string_view list, Visit visit)
{
    while (!list.empty()) {
        const auto comma = list.find(',');
        std::string_view entry = list.substr(0, comma);
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        std::string_view parameters;
        if (const auto semicolon = entry.find(';'); semicolon != std::string_view::npos) {
            parameters = entry.substr(semicolon + 1);
            entry = entry.substr(0, semicolon);
        }
        const auto trim = [](std::string_view text) {
            while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
                text.remove_prefix(1);
            while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
                text.remove_suffix(1);
            return text;
        };
        parameters = trim(parameters);
        // "q=0", "q=0.0", "q=0.000": refused.
        const bool refused = parameters.size() >= 3 && (parameters[0] == 'q' || parameters[0] == 'Q')
            && parameters[1] == '=' && parameters.substr(2).find_first_not_of("0.") == std::string_view::npos;
        visit(trim(entry), refused);
    }
}

// Whether the request's Accept-Encoding takes the coding ("gzip", "br").
bool acceptsCoding(const Request& request, std::string_view coding)
{
    const auto header = request.find(http::field::accept_encoding);
    if (header == request.end())
        return false;
    bool accepted = false;
    forEachListEntry(view(header->value()), [&](std::string_view entry, bool refused) {
        if (lowerCase(entry) == coding)
            accepted = !refused;
    });
    return accepted;
}

// Whether If-None-Match names the asset's content: its tag in any of its codings.
bool knownToClient(const Request& request, std::string_view etag)
{
    const auto header = request.find(http::field::if_none_match);
    if (header == request.end())
        return false;
    const std::string_view content = etag.substr(1, etag.size() - 2); // without the quotes
    bool known = false;
    forEachListEntry(view(header->value()), [&](std::string_view entry, bool) {
        if (entry.starts_with("W/"))
            entry.remove_prefix(2);
        if (entry == "*") {
            known = true;
            return;
        }
        if (entry.size() < 2 || entry.front() != '"' || entry.back() != '"')
            return;
        entry = entry.substr(1, entry.size() - 2);
        if (entry == content || (entry.starts_with(content) && (entry.substr(content.size()) == "-gzip" || entry.substr(content.size()) == "-br")))
            known = true;
    });
    return known;
}

// The query's v: a versioned address of an asset carries the asset's tag there.
std::string_view versionOf(const Request& request)
{
    const std::string_view target = view(request.target());
    const auto question = target.find('?');
    if (question == std::string_view::npos)
        return {};
    const std::string_view query = target.substr(question + 1);
    return query.starts_with("v=") ? query.substr(2) : std::string_view();
}

// A file of the pages: compressed once at build time, sent in the coding the browser takes,
// kept by the browser with its tag. An address with the tag in it never changes (a new build
// writes another); the plain address is asked again, and answered 304 while it is the same.
Response serveAsset(ServerState& state, const Request& request, std::string_view name)
{
    const Asset* asset = findAsset(name);
    if (!asset)
        return plainPage(state, request, http::status::not_found, "Not found");
    const std::string_view tag = asset->etag.substr(1, asset->etag.size() - 2);
    const bool versioned = versionOf(request) == tag;
    std::string_view body = asset->data;
    std::string_view coding;
    if (!asset->brotli.empty() && acceptsCoding(request, "br")) {
        body = asset->brotli;
        coding = "br";
    } else if (!asset->gzip.empty() && acceptsCoding(request, "gzip")) {
        body = asset->gzip;
        coding = "gzip";
    }
    const bool notModified = knownToClient(request, asset->etag);
    Response response = makeResponse(request, notModified ? http::status::not_modified : http::status::ok,
        asset->contentType, notModified ? std::string() : std::string(body));
    std::string etag(asset->etag);
    if (!coding.empty()) {
        etag.insert(etag.size() - 1, "-" + std::string(coding == "br" ? "br" : "gzip"));
        response.set(http::field::content_encoding, boost::beast::string_view(coding.data(), coding.size()));
    }
    response.set(http::field::etag, etag);
    if (!asset->gzip.empty())
        response.set(http::field::vary, "Accept-Encoding");
    // The assets are the login's like every answer: no cache between the browser and the server keeps them.
    response.set(http::field::cache_control, versioned ? "private, max-age=31536000, immutable" : "private, no-cache");
    if (notModified) {
        // Only what updates the browser's copy: its tag, how long it keeps it, what it varies by.
        response.erase(http::field::content_length);
        response.erase(http::field::content_type);
        response.erase(http::field::content_encoding);
    }
    return response;
}

Response showPage(ServerState& state, const Request& request, Session& session)
{
    const std::string url = sessionPath(session.sessionId());
    if (!session.activePage()) {
        const auto& factory = state.controller().mainPage();
        if (!factory)
            return plainPage(state, request, http::status::internal_server_error, "No main page");
        try {
            session.showPage(factory(session));
        } catch (...) {
            return failedPage(state, request, url, state.controller().exceptionMessage(std::current_exception()));
        }
    }
    const std::string html = session.activePage()->render(url, session.pendingAlert);
    session.pendingAlert.clear();
    return htmlResponse(request, http::status::ok, html);
}

Response runEvent(ServerState& state, const Request& request, Session& session)
{
    const std::string url = sessionPath(session.sessionId());
    if (!isFormContent(request))
        return plainPage(state, request, http::status::unsupported_media_type, "Unsupported form encoding");
    const auto fields = parseFormData(request.body());
    if (!fields)
        return plainPage(state, request, http::status::bad_request, "Malformed form data");

    Page* form = session.activePage();
    const auto field = [&](const char* name) {
        const auto it = fields->find(name);
        return it == fields->end() ? std::string() : it->second;
    };
    // A submit from a page that is no longer on top (a late timer, a second window) runs
    // nothing: the browser is simply shown the current page.
    if (!form || field("__page") != std::to_string(form->serial()))
        return redirect(request, url);

    Control* control = form->findControl(field("__control"));
    EventHandler* handler = control ? control->eventHandler(field("__event")) : nullptr;
    if (!handler)
        return plainPage(state, request, http::status::bad_request, "Unknown control or event");

    for (const auto& [name, value] : *fields) {
        Control* target = form->findControl(name);
        if (target && target->carriesState() && target->live())
            target->applyState(value);
    }
    // A disabled control's event runs nothing, unless the control has a handler for refusals.
    if (!control->live())
        handler = control->refusedEventHandler(field("__event"));
    if (handler && *handler) {
        control->takeAnswers(&*fields);
        try {
            (*handler)();
        } catch (...) {
            session.pendingAlert = state.controller().exceptionMessage(std::current_exception());
        }
        control->takeAnswers(nullptr);
    }
    session.collectReleasedPages();
    if (session.terminated()) {
        const auto ended = state.sessions().remove(session.sessionId());
        const MessagePage page { .brand = state.controller().config().productName, .heading = "Session closed",
            .message = session.terminateText(),
            .moreHtml = paragraph("You have left the lab's pages; nothing more happens in this session."),
            .links = { { "Log in again", "/" }, { "Lab overview", "/overview" } } };
        return htmlResponse(request, http::status::ok, render(page));
    }
    return redirect(request, url);
}

// A session's page (GET) or event (POST): the rest of the path after "/s/". The request has
// passed the login; the origin names its person.
Response serveSession(ServerState& state, const Request& request, std::string_view rest)
{
    const std::string id(rest.substr(0, 32));
    std::vector<std::shared_ptr<Session>> expired; // destroyed when this returns
    const std::shared_ptr<Session> session = state.sessions().find(id, expired);
    if (!session)
        return unknownSession(state, request);
    state.sessions().touch(id);

    std::lock_guard lock(session->requestMutex());
    if (session->terminated())
        return unknownSession(state, request);
    CurrentSessionScope current(session->data());
    if (request.method() == http::verb::post)
        return runEvent(state, request, *session);
    return showPage(state, request, *session);
}

std::string_view pathOf(const Request& request)
{
    const std::string_view target = view(request.target());
    return target.substr(0, target.find('?'));
}

// "/logged-out": where Log out lands. It needs no login: the browser has just been given
// credentials that admit nobody.
Response loggedOutPage(ServerState& state, const Request& request)
{
    const MessagePage page { .brand = state.controller().config().productName, .heading = "Logged out",
        .message = "You are logged out.",
        .moreHtml = paragraph("Your browser no longer sends your password to this server. Close the browser when "
                              "others use this computer."),
        .links = { { "Log in again", "/" } } };
    return htmlResponse(request, http::status::ok, render(page));
}

// A GET of "/logout" with a browser's remembered credentials is refused, so that the browser
// forgets them and takes the ones the Log out script gave it (user kLoggedOutUser), which only
// this answer admits and which admit nothing anywhere else.
constexpr std::string_view kLoggedOutUser = "logged-out";

Response forgetCredentials(ServerState& state, const Request& request)
{
    const auto credentials = parseBasicAuthorization(authorizationOf(request));
    if (credentials && credentials->userName == kLoggedOutUser) {
        Response response = makeResponse(request, http::status::ok, "text/plain; charset=utf-8", "Logged out\n");
        response.set(http::field::cache_control, "no-store");
        return response;
    }
    return unauthorized(state, request);
}

// A POST of "/logout": ends the page sessions the person opened from this address.
Response endSessionsOf(ServerState& state, const Request& request, const Identity& person, const Client& client)
{
    std::vector<std::shared_ptr<Session>> ended; // destroyed on this worker when it returns
    for (const auto& session : state.sessions().all()) {
        if (session->opener() == person.key && session->openerAddress() == client.address) {
            if (auto removed = state.sessions().remove(session->sessionId()))
                ended.push_back(std::move(removed));
        }
    }
    Response response = makeResponse(request, http::status::ok, "application/json; charset=utf-8",
        "{\"sessionsEnded\":" + std::to_string(ended.size()) + "}");
    response.set(http::field::cache_control, "no-store");
    return response;
}

// After the login passed: on the socket's thread what needs no page (nothing for a session's
// page, a service or a stream); on a worker everything but a stream.
std::optional<Response> routeAfterLogin(
    ServerState& state, const Request& request, const Client& client, const Identity& person, bool onWorker)
{
    const std::string_view path = pathOf(request);
    const http::verb method = request.method();
    if (path.substr(0, kAssetPrefix.size()) == kAssetPrefix && method == http::verb::get)
        return serveAsset(state, request, path.substr(kAssetPrefix.size()));
    if (path == "/logout") {
        if (!onWorker)
            return std::nullopt; // sessions are ended on a worker: their pages may touch the database
        return endSessionsOf(state, request, person, client);
    }
    if (path.substr(0, kSessionPrefix.size()) == kSessionPrefix) {
        const std::string_view rest = path.substr(kSessionPrefix.size());
        if (SessionList::isIdText(rest.substr(0, 32)) && (rest.size() == 32 || rest.substr(32) == "/")) {
            if (!onWorker)
                return std::nullopt;
            return serveSession(state, request, rest);
        }
    }
    const ServerControllerBase& controller = state.controller();
    if (method == http::verb::get && controller.streamFor(path)) {
        if (!onWorker)
            return std::nullopt;
        return plainPage(state, request, http::status::bad_request, "An event stream needs a connection");
    }
    if (const auto* service = controller.serviceFor(path)) {
        if (!onWorker)
            return std::nullopt;
        return (*service)(request, client);
    }
    return plainPage(state, request, http::status::not_found, "Not found");
}

std::optional<Response> routeWithoutPages(ServerState& state, const Request& request, const Client& client)
{
    const std::string_view path = pathOf(request);
    const http::verb method = request.method();
    if (method != http::verb::get && method != http::verb::post) {
        Response response = plainPage(state, request, http::status::method_not_allowed, "Method not allowed");
        response.set(http::field::allow, "GET, POST");
        return response;
    }
    if (method == http::verb::post && crossSite(request)) {
        if (state.controller().answersJson(path))
            return refusal(state.controller(), request.version(), request.keep_alive(), path, http::status::forbidden,
                "cross-site request", "A request from another site's page is refused; nothing was done.");
        return plainPage(state, request, http::status::forbidden, "Cross-site request refused");
    }
    // Log out's pages: never a guess, never refused for guesses.
    if (path == "/logged-out" && method == http::verb::get)
        return loggedOutPage(state, request);
    if (path == "/logout" && method == http::verb::get)
        return forgetCredentials(state, request);
    if (const auto wait = state.logins().refusal(client.address))
        return tooManyLogins(state, request, *wait);
    if (path == "/") {
        if (method != http::verb::get)
            return plainPage(state, request, http::status::method_not_allowed, "Method not allowed");
        // A session for credentials only a worker can check is made there.
        if (quickLoginNeedsWorker(state, request))
            return std::nullopt;
        return startSession(state, request, client, countedQuickLogin);
    }
    // A session id, or knowing an asset's name, is never enough on its own.
    const LoginOutcome login = countedQuickLogin(state, request, client);
    if (login.login == Login::onWorker)
        return std::nullopt;
    if (login.login != Login::passed)
        return unauthorized(state, request);
    return routeAfterLogin(state, request, client, login.identity, false);
}

Response internalError(ServerState& state, const Request& request)
{
    platform::logError("request " + std::string(view(request.target()))
        + " failed: " + state.controller().exceptionMessage(std::current_exception()));
    Response response { http::status::internal_server_error, request.version() };
    response.set(http::field::content_type, "text/plain");
    response.body() = "Internal Server Error";
    response.keep_alive(false);
    response.prepare_payload();
    return response;
}

} // namespace

namespace {

Response refusalAs(bool json, unsigned version, bool keepAlive, http::status status, std::string_view error,
    std::string_view detail)
{
    Response response { status, version };
    if (json) {
        const auto quoted = [](std::string_view text) {
            std::string out = "\"";
            for (const char c : text)
                out += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
            return out + "\"";
        };
        response.set(http::field::content_type, "application/json; charset=utf-8");
        response.set(http::field::cache_control, "no-store");
        response.set("X-Content-Type-Options", "nosniff");
        response.body() = "{\"error\":" + quoted(error) + ",\"detail\":" + quoted(detail) + "}";
    } else {
        response.set(http::field::content_type, "text/html; charset=windows-1252");
        response.set(http::field::cache_control, "no-store");
        response.set("Content-Security-Policy", kContentSecurityPolicy);
        response.body() = errorPage({}, detail);
    }
    response.keep_alive(keepAlive);
    response.prepare_payload();
    return response;
}

} // namespace

Response refusal(const ServerControllerBase& controller, unsigned version, bool keepAlive, std::string_view target,
    http::status status, std::string_view error, std::string_view detail)
{
    return refusalAs(controller.answersJson(target), version, keepAlive, status, error, detail);
}

Response refusal(unsigned version, bool keepAlive, std::string_view target, http::status status,
    std::string_view error, std::string_view detail)
{
    return refusalAs(anyServerAnswersJson(target), version, keepAlive, status, error, detail);
}

ServerState::ServerState(ServerControllerBase& controller, SessionList::Now now)
    : controller_(controller)
    , sessions_(controller.config().maxSessions, controller.config().sessionTimeout, now)
    , logins_(now)
{
}

std::optional<Response> answerWithoutPages(ServerState& state, const Request& request, const Client& client)
{
    try {
        return routeWithoutPages(state, request, client);
    } catch (...) {
        return internalError(state, request);
    }
}

Response answerWithPages(ServerState& state, const Request& request, const Client& client)
{
    try {
        if (pathOf(request) == "/")
            return startSession(state, request, client, fullLogin);
        const LoginOutcome login = fullLogin(state, request, client);
        if (login.login != Login::passed)
            return unauthorized(state, request, login.reason);
        const RequestOriginScope origin(originOf(login.identity, client));
        return *routeAfterLogin(state, request, client, login.identity, true);
    } catch (...) {
        return internalError(state, request);
    }
}

bool loginNeedsWorker(ServerState& state, const Request& request)
{
    return quickLoginNeedsWorker(state, request);
}

StreamLogin streamLoginOnWorker(ServerState& state, const Request& request, const Client& client)
{
    try {
        LoginOutcome login = fullLogin(state, request, client);
        if (login.login == Login::passed)
            return { std::nullopt, std::move(login.identity) };
        return { unauthorized(state, request, login.reason), {} };
    } catch (...) {
        return { internalError(state, request), {} };
    }
}

StreamLogin streamLoginQuick(ServerState& state, const Request& request, const Client& client)
{
    try {
        // Counted already, by answerWithoutPages.
        LoginOutcome login = quickLogin(state, request, client, false);
        if (login.login == Login::passed)
            return { std::nullopt, std::move(login.identity) };
        return { unauthorized(state, request), {} };
    } catch (...) {
        return { internalError(state, request), {} };
    }
}

RequestOrigin originOf(const Identity& identity, const Client& client)
{
    return { identity.name, client.address, identity.key, identity.person };
}

Response handleRequest(ServerState& state, const Request& request, const Client& client)
{
    if (auto answer = answerWithoutPages(state, request, client))
        return std::move(*answer);
    return answerWithPages(state, request, client);
}

std::optional<std::string> sessionIdOfTarget(std::string_view target)
{
    if (target.substr(0, kSessionPrefix.size()) != kSessionPrefix)
        return std::nullopt;
    const std::string_view id = target.substr(kSessionPrefix.size(), 32);
    if (!SessionList::isIdText(id))
        return std::nullopt;
    return std::string(id);
}

std::string sessionPath(std::string_view sessionId)
{
    return std::string(kSessionPrefix) + std::string(sessionId) + "/";
}

} // namespace webframework
