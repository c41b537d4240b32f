// What happens to an error that no handler of the tool expected: a report is appended to the
// exception log beside the program (with a header about the machine when the file is new),
// the error is shown in a box, and a picture of the screen is saved for whoever reads the
// report later.
#pragma once

#include <QString>

class ExceptionHandler {
public:
    static ExceptionHandler& instance();

    // From now on errors are logged to logFile and screen pictures go to screenShotFolder.
    // Until then an error is only shown, as the application's plain error display would.
    void activate(const QString& logFile, const QString& screenShotFolder);
    bool isActive() const { return !logFile_.isEmpty(); }
    const QString& logFile() const { return logFile_; }

    // Reports the exception being handled; call it inside a catch block. Never throws.
    void handleCurrentException() noexcept;
    // Reports an error of the given class. Never throws.
    void report(const QString& errorClass, const QString& message) noexcept;

    // The lines that open a new log file: machine, user, system and program.
    static QString machineHeader();
    // The caption of the error box: "Something has occured - " and the application title.
    static QString boxCaption();

private:
    void appendToLog(const QString& errorClass, const QString& message);
    void saveScreenShot();

    QString logFile_; // empty while inactive
    QString screenShotFolder_;
};
