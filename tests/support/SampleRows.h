// A status row as the lab application writes it for a running experiment, for the tests that
// read or poll rows without a database.
#pragma once

#include "labfile/StoredRows.h"

namespace testsupport {

inline labfile::StatusRow runningStatusRow()
{
    labfile::StatusRow row;
    row.experimentId = "K1-0001";
    row.experimentName = "Growth curve";
    row.status = "running";
    row.timeStart = "39800,5";
    row.progress = "45";
    row.cover = "38.2";
    row.cassette = "37,1";
    row.activity = "Measuring";
    row.timeToGo = "01:20:00";
    row.timeActive = "100:00:05";
    row.timeTarget = "39801";
    row.measureAt = "-";
    row.measureInterval = "10 min";
    row.shakeType = "Orbital";
    row.shakeDuration = "30 s";
    row.variation = "None";
    row.error = "0";
    row.secure = "(NULL)";
    return row;
}

} // namespace testsupport
