// A browser session without a browser: a labsim database in the fixed scenario's opening
// state, a session whose data object records the status model's waits instead of sleeping,
// and page code run as the session's requests would run it.
#pragma once

#include "store/DatabaseLocation.h"
#include "tests/support/LabSql.h"
#include "tests/support/TestSupport.h"
#include "tools/labsim/ExperimentRun.h"
#include "tools/labsim/LabDatabase.h"
#include "webframework/Page.h"
#include "webframework/Session.h"
#include "webserver/SessionData.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace pagetest {

class PageFixture : public ::testing::Test {
protected:
    void SetUp() override { freshDatabase(); }

    // A new database in the fixed scenario's opening state, and a new session on it.
    void freshDatabase()
    {
        app.reset();
        dir = std::make_unique<testsupport::TempDir>();
        labsim::createDatabase(dir->path());
        store::setDatabasePath(dir->file("Tamsel.sqb"));
        labsim::ExperimentRun(store::databasePath(), labsim::Scenario::Fixed).begin();
        newSession();
    }

    void newSession()
    {
        app.reset();
        app = std::make_unique<webframework::Session>(std::string(32, '0'));
        app->setData(std::make_unique<webserver::SessionData>());
        session().waitFor = [this](std::chrono::milliseconds wait) { waits.push_back(wait.count()); };
        waits.clear();
    }

    webserver::SessionData& session() { return static_cast<webserver::SessionData&>(*app->data()); }

    // Runs page code as a request of the session runs it.
    template <typename F> decltype(auto) inSession(F&& work)
    {
        webframework::CurrentSessionScope scope(app->data());
        return work();
    }
    // Shows a page of the session, constructed with the arguments, and returns it.
    template <typename Page, typename... Args> Page& show(Args&&... args)
    {
        return inSession([&]() -> Page& { return app->show<Page>(std::forward<Args>(args)...); });
    }

    void run(const std::string& sql) { testsupport::runSql(store::databasePath(), sql); }
    std::string cell(const std::string& sql) { return testsupport::cell(store::databasePath(), sql); }

    std::unique_ptr<testsupport::TempDir> dir;
    std::unique_ptr<webframework::Session> app; // destroyed before the folder
    std::vector<long> waits; // milliseconds of each wait the status model asked for
};

// What a label or a text box shows, by control name.
inline std::string shown(const webframework::Page& page, const std::string& name)
{
    const webframework::Control* control = page.findControl(name);
    if (const auto* label = dynamic_cast<const webframework::Label*>(control))
        return label->caption;
    if (const auto* box = dynamic_cast<const webframework::Rectangle*>(control))
        return box->text;
    ADD_FAILURE() << name << " is not a label or text box";
    return {};
}

} // namespace pagetest
