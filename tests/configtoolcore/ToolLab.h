// A lab folder for the tool's logic, as the outside application leaves it: labsim's database
// "Tamsel.sqb", a "Tessaran.exe" of a supported version beside it, and the registry pointing
// the tool at the folder (a registry file on Linux, the registry itself on Windows), in force
// while the lab exists. Everything goes with it.
#pragma once

#include "store/CppSQLite3DB.h"
#include "store/DatabaseLocation.h"
#include "store/ServerSettings.h"
#include "store/StoreNotifier.h"
#include "tests/support/TestSupport.h"
#include "tools/labsim/LabDatabase.h"
#include "tools/labsim/PeImage.h"

#include <string>

class ToolLab {
public:
    ToolLab()
        : registry_(testsupport::registryWithPath(dir_.path() + "/"))
    {
        labsim::createDatabase(dir_.path());
        writeProgram("1.0.0.5");
    }

    std::string file(const std::string& name) const { return dir_.file(name); }
    std::string databaseFile() const { return file(store::kDatabaseFileName); }
    std::string programFile() const { return file("Tessaran.exe"); }

    // Replaces "Tessaran.exe" with one whose FileVersion is the given text.
    void writeProgram(const std::string& version) const
    {
        testsupport::writeFile(programFile(), labsim::makeVersionedPe(version));
    }

    // Puts a settings row in place, the password as given (already in its stored form).
    bool seed(const std::string& port, const std::string& storedPassword, const std::string& debug,
        const std::string& user) const
    {
        store::setDatabasePath(databaseFile());
        const store::ServerSettings settings { port, storedPassword, debug, user, false };
        return store::storeServerSettings(settings, store::silentNotifier());
    }

    void sql(const char* statement) const
    {
        store::CppSQLite3DB db;
        db.openDatabase(databaseFile());
        db.runStatement(statement);
    }

private:
    testsupport::TempDir dir_;
    testsupport::ScopedRegistry registry_;
};
