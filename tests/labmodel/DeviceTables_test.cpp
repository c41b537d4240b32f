// Every statement the server runs on the lab application's tables, as the exact text SQLite
// receives: literals, not the constants they come from, so a blank lost from one of them fails
// here. The runs of blanks in the status insert are the lab application's own.
#include "labfile/DeviceTables.h"
#include "store/CppSQLite3DB.h"
#include "tests/support/SqlTrace.h"
#include "tests/support/TestSupport.h"
#include "tools/labsim/LabDatabase.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace labfile;

TEST(DeviceTables, EveryStatementAsTheLabApplicationsFilesHaveIt)
{
    testsupport::TempDir dir;
    labsim::createDatabase(dir.path());
    testsupport::SqlTrace trace; // for the connections opened after it
    store::CppSQLite3DB db;
    db.openDatabase(dir.file("Tamsel.sqb"));
    using Texts = std::vector<std::string>;

    labfile::countConfigurations(db);
    labfile::readDeviceData(db, labfile::kDefaultConfigName);
    labfile::countRows(db, labfile::kSetupTable);
    labfile::countDeviceRows(db, labfile::kStatusTable, "3");
    labfile::readExperimentIdentity(db, labfile::kStatusTable, "3");
    labfile::readSetupRow(db, labfile::kSetupTable, "3");
    labfile::queryStatusRow(db, labfile::kStatusTable, "3").finishStatement();
    labfile::countStatusExperiments(db);
    labfile::readStatusExperimentId(db, "K3-0'1");
    EXPECT_EQ(trace.take(),
        (Texts {
            "select count(configname) from config_tbl;",
            "select devicedata from config_tbl where configname = '\"DEFAULT\"';",
            "select count(deviceid) from 'xpsetup_tbl';",
            "select count(deviceid) from 'xpstatus_tbl' where deviceid = '3';",
            "select experimentid,experimentname,status from 'xpstatus_tbl' where deviceid = '3';",
            "select experimentid,experimentname,status,summary,twofilters,secure from 'xpsetup_tbl' where deviceid = "
            "'3';",
            "select * from 'xpstatus_tbl' where deviceid = '3';",
            "select count(experimentid) from xpstatus_tbl;",
            "select experimentid,deviceid from xpstatus_tbl where experimentid = 'K3-0''1';",
        }));

    // The writes: an empty text goes in as (NULL), as in every file the lab application reads.
    labfile::insertStatusRow(
        db, { "3", "K3-0001", "Growth", "Pause", "39800.5", "", "37", "30", "the summary", "0", "1" });
    labfile::updateStatus(db, "Stop", "K3-0001");
    EXPECT_EQ(trace.take(),
        (Texts {
            "insert into xpstatus_tbl (deviceid,experimentid,experimentname,status,             "
            "timestart,progress,cassette,cover,activity,timetogo,summary,timetarget,timeactive,twofilters,secure)"
            " values              ('3','K3-0001','Growth','Pause','39800.5','(NULL)','37','30','Waiting for Service',"
            "'-','the summary','-','-','0','1');",
            "update xpstatus_tbl set status = 'Stop' where experimentid = 'K3-0001';",
        }));
}
