#include "configtool/ConfigApplication.h"

#include "configtool/ExceptionHandler.h"

ConfigApplication::ConfigApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
    // Qt's X11 window class is the application name; the title stays the tool's own text
    // (a display name would be appended to every window caption).
    setApplicationName(QString::fromLatin1(kWindowClassName));
}

bool ConfigApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ExceptionHandler::instance().handleCurrentException();
        return false;
    }
}
