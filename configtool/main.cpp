// PellidorConfig: the desktop configuration tool of the lab web server. Takes no arguments.
#include "configtool/ConfigApplication.h"
#include "configtool/ConfigWindow.h"
#include "configtool/ExceptionHandler.h"
#include "configtool/SingleInstance.h"

int main(int argc, char** argv)
{
    ConfigApplication app(argc, argv);
    try {
        // One copy per user session: a later copy brings the running one forward and ends,
        // showing nothing.
        SingleInstance instance;
        if (!instance.claim()) {
            instance.askRunningCopyToRestore();
            return 0;
        }
        ConfigWindow window;
        QObject::connect(&instance, &SingleInstance::restoreRequested, &window, &ConfigWindow::restoreWindow);
        window.show();
        return app.exec();
    } catch (...) {
        ExceptionHandler::instance().handleCurrentException();
        return 1;
    }
}
