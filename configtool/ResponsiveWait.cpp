/*
 * Holds its caller in a local event loop until a timer quits it.
 */
#include "configtool/ResponsiveWait.h"

#include <QEventLoop>
#include <QTimer>

void responsiveWait(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}
