/*
 * Hands the parent to QObject; scanning begins only with requestScan().
 */
#include "configtool/PortScanWorker.h"

PortScanWorker::PortScanWorker(QObject* parent)
    : QObject(parent)
{
}
