// A browser session against a real Pellidor, without a browser: it keeps the session's URL,
// reads what the last page shows, and submits events with the page's state as the page's
// script would.
#pragma once

#include "tests/support/ServerFixture.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pagetest {

// A Pellidor on a free loopback port over a labsim database with the fixed scenario's opening
// rows; user "user", password "pw". With a launcher (the start of the command line that runs
// it, for instance as another user) the lab folder is opened to every user first. prepare, when
// given, runs just before the server starts (to set a setting, or to put a fault in place).
struct LabServer {
    explicit LabServer(const std::vector<std::string>& launcher = {},
        const std::function<void(servertest::LabFolder&)>& prepare = {});
    // Runs SQL on the server's database.
    void execute(const std::string& sql) { lab.execute(sql); }
    std::string databaseDir() const { return lab.databaseDir(); }

    servertest::LabFolder lab;
    unsigned short port;
    std::optional<servertest::PellidorProcess> process;
};

inline constexpr const char* kCredentials = "user:pw";

class ServedPage {
public:
    // Logs in and loads the first page; url() is empty when the login was refused. credentials
    // as servertest::request takes them.
    explicit ServedPage(unsigned short port, std::string credentials = kCredentials);

    const std::string& url() const { return url_; }
    const std::string& html() const { return html_; }
    // GETs the session's page again.
    servertest::Response load();
    // Submits the event of a control with the page's state (the list box selection), or with
    // the given values in its place; follows the redirect. Returns the answer to the submit.
    servertest::Response submit(const std::string& control, const std::string& event = "click",
        const std::map<std::string, std::string>& values = {});

    // The start tag of the element with that id; empty when there is none.
    std::string tag(const std::string& id) const;
    bool exists(const std::string& id) const { return !tag(id).empty(); }
    bool disabled(const std::string& id) const;
    bool hidden(const std::string& id) const;
    // The element's text up to its first child or end tag, unescaped.
    std::string text(const std::string& id) const;
    std::string attribute(const std::string& id, const std::string& name) const;
    // The entries of a list box and the index of the selected one (-1 when none).
    std::vector<std::string> options(const std::string& id) const;
    int selectedIndex(const std::string& id) const;
    // The message the page shows as an alert once loaded; empty when none.
    std::string alert() const;
    const std::string& credentials() const { return credentials_; }

private:
    unsigned short port_;
    std::string credentials_;
    std::string url_;
    std::string html_;
};

} // namespace pagetest
