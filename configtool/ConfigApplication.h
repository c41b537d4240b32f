// The configuration tool's application object: its names, and the one place where an error
// that no handler caught ends up (the exception handler, instead of ending the program).
#pragma once

#include <QApplication>

// The application title: captions of plain message boxes and of the exception box.
inline constexpr const char* kApplicationTitle = "Quorvel Lab Web Config";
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
