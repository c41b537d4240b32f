// The configuration tool's application object: the window class name it gives the main
// window, and the one place where an error that no handler caught ends up (the exception
// handler, instead of ending the program).
#pragma once

#include <QApplication>

// The class of the main window as window managers see it (X11 WM_CLASS): desktop settings
// and scripts find the tool by it.
inline constexpr const char* kWindowClassName = "QuorvelLabWebSrvCfg";

class ConfigApplication : public QApplication {
    Q_OBJECT
public:
    ConfigApplication(int& argc, char** argv);

    // Every event goes through here; an exception that escapes an event handler is reported
    // by the exception handler and the program goes on.
    bool notify(QObject* receiver, QEvent* event) override;
};
