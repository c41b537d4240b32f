// The versions window's list from a program folder of labsim-made program files and a lab
// database: the rows and their order, a missing program, a program without a version, and a
// missing database.
#include "configtool/core/VersionsList.h"
#include "platform/ProgramDirectory.h"
#include "platform/Utf8Path.h"
#include "store/DatabaseLocation.h"
#include "tests/configtoolcore/RecordingMessageBoxes.h"
#include "tests/support/TestSupport.h"
#include "tools/labsim/LabDatabase.h"
#include "tools/labsim/PeImage.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// What lies in the program folder under a program's name.
struct ProgramFile {
    enum Kind { Missing, Versioned, NoVersion } kind;
    std::string version {};
};

std::string programName(const char* name)
{
    return std::string(name) + platform::kProgramSuffix;
}

} // namespace

TEST(VersionsList, RowsForEachStateOfTheFiles)
{
    const ProgramFile pellidor { ProgramFile::Versioned, "1.0.0.7" };
    const ProgramFile config { ProgramFile::Versioned, "1.0.0.8" };
    const ProgramFile missing { ProgramFile::Missing };
    const ProgramFile noVersion { ProgramFile::NoVersion };
    const std::string sqlite = sqlite3_libversion();

    struct Case {
        const char* what;
        ProgramFile pellidor;
        ProgramFile config;
        bool database;
        std::vector<std::optional<std::string>> versions; // one a row; the SQLite row's path is the library's
        std::vector<std::string> boxes;
    };
    const Case cases[] = {
        { "all there", pellidor, config, true, { "1.0.0.7", "1.0.0.8", sqlite }, {} },
        { "a program missing", missing, config, true, { "-", "1.0.0.8", sqlite }, {} },
        { "both programs missing", missing, missing, true, { "-", "-", sqlite }, {} },
        { "no database file", pellidor, config, false, { "1.0.0.7", "1.0.0.8", "-" },
            { "Database Error|warning|Can't find the database file!" } },
        // The list ends at the row that could not be read, which keeps its path and no version.
        { "first program without a version", noVersion, config, true, { std::nullopt },
            { "Error|none|Error during loading..." } },
        { "second program without a version", pellidor, noVersion, true, { "1.0.0.7", std::nullopt },
            { "Error|none|Error during loading..." } },
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const testsupport::TempDir programs;
        const testsupport::TempDir lab;
        if (c.database)
            labsim::createDatabase(lab.path());
        store::setDatabasePath(lab.file(store::kDatabaseFileName));
        const std::string names[] = { programName("Pellidor"), programName("PellidorConfig") };
        const ProgramFile* files[] = { &c.pellidor, &c.config };
        for (int i = 0; i < 2; ++i) {
            if (files[i]->kind == ProgramFile::Versioned)
                testsupport::writeFile(programs.file(names[i]), labsim::makeVersionedPe(files[i]->version));
            else if (files[i]->kind == ProgramFile::NoVersion)
                testsupport::writeFile(programs.file(names[i]), "#!/bin/sh\nexit 0\n");
        }

        RecordingMessageBoxes boxes;
        const std::vector<versions::Row> rows = versions::listVersions(programs.path(), boxes);
        EXPECT_EQ(boxes.shown, c.boxes);
        ASSERT_EQ(rows.size(), c.versions.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(rows[i].path);
            EXPECT_EQ(rows[i].version, c.versions[i]);
            if (i < 2)
                EXPECT_EQ(platform::utf8Path(rows[i].path), platform::utf8Path(programs.file(names[i])));
            else
                EXPECT_EQ(rows[i].path, versions::sqliteLibraryPath());
        }
    }
}
