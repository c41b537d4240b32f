// A browser session without a browser: a labsim database in the fixed scenario's opening
// state, a session whose data object records the status model's waits instead of sleeping,
// and page code run as the session's requests would run it.
#pragma once

#include "AppForm.h"
#include "CppSQLite3DB.h"
#include "CppSQLite3Query.h"
#include "DatabaseLocation.h"
#include "ExperimentRun.h"
#include "LabDatabase.h"
#include "TestSupport.h"
#include "Usersessionunit.h"
#include "WebApplication.h"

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
        app = std::make_unique<webframework::WebApplication>(std::string(32, '0'));
        app->setData(std::make_unique<TIWUserSession>());
        session().waitFor = [this](std::chrono::milliseconds wait) { waits.push_back(wait.count()); };
        waits.clear();
    }

    TIWUserSession& session() { return static_cast<TIWUserSession&>(*app->data()); }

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

    void run(const std::string& sql)
    {
        store::CppSQLite3DB db;
        db.openDatabase(store::databasePath());
        db.runStatement(sql.c_str());
    }
    // The first column of the first row; "<NULL>" for SQL NULL.
    std::string cell(const std::string& sql)
    {
        store::CppSQLite3DB db;
        db.openDatabase(store::databasePath());
        store::CppSQLite3Query query = db.runQuery(sql.c_str());
        return query.atEnd() ? "<no row>" : query.textOrDefault(0, "<NULL>");
    }

    std::unique_ptr<testsupport::TempDir> dir;
    std::unique_ptr<webframework::WebApplication> app; // destroyed before the folder
    std::vector<long> waits; // milliseconds of each wait the status model asked for
};

// What a label or a text box shows, by control name.
inline std::string shown(const webframework::AppForm& page, const std::string& name)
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
