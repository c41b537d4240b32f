#include "configtool/ExceptionHandler.h"

#include "configtool/MessageBoxes.h"
#include "configtool/core/ExceptionLog.h"
#include "platform/FileVersion.h"
#include "platform/ProgramDirectory.h"
#include "store/CppSQLite3Exception.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHostInfo>
#include <QPixmap>
#include <QScreen>
#include <QSysInfo>
#include <QTextStream>

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

namespace {

// Demangles a type name, so that "St13runtime_error" is logged as "std::runtime_error"; the raw
// name is used when demangling fails.
QString className(const std::type_info& type)
{
    int status = 0;
    // The demangler allocates its result with malloc, so it must be released with free, not
    // delete.
    std::unique_ptr<char, decltype(&std::free)> name(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
    return QString::fromLatin1(status == 0 && name ? name.get() : type.name());
}

} // namespace

ExceptionHandler& ExceptionHandler::instance()
{
    static ExceptionHandler handler;
    return handler;
}

void ExceptionHandler::activate(const QString& logFile, const QString& screenShotFolder)
{
    logFile_ = logFile;
    screenShotFolder_ = screenShotFolder;
}

QString ExceptionHandler::boxCaption()
{
    return QStringLiteral("Something has occured - ") + QString::fromLatin1(kApplicationTitle);
}

void ExceptionHandler::handleCurrentException() noexcept
{
    // A bare throw needs an exception in flight; outside a catch block it would end the program
    // through std::terminate.
    try {
        throw;
    } catch (const store::CppSQLite3Exception& e) {
        report(QStringLiteral("store::CppSQLite3Exception"), QString::fromUtf8(e.what()));
    } catch (const std::exception& e) {
        // typeid on the reference gives the thrown object's dynamic type, so a subclass is logged
        // under its own name.
        report(className(typeid(e)), QString::fromUtf8(e.what()));
    } catch (...) {
        // Not one of ours nor the standard library's: reported as a standard error with an
        // empty message.
        report(QStringLiteral("std::exception"), QString());
    }
}

void ExceptionHandler::report(const QString& errorClass, const QString& message) noexcept
{
    try {
        if (isActive()) {
            // Logged first, so the entry is already written if the picture or the box then fails.
            appendToLog(errorClass, message);
            saveScreenShot(); // before the box covers the screen
            showMessageBox(message.isEmpty() ? errorClass : message, boxCaption(), MessageIcon::Error);
        } else {
            showMessageBox(
                message.isEmpty() ? errorClass : message, QString::fromLatin1(kApplicationTitle), MessageIcon::Error);
        }
    } catch (...) {
        // The handler of last resort has no one to pass a failure to.
    }
}

QString ExceptionHandler::machineHeader()
{
    const std::string system = QSysInfo::prettyProductName().toStdString() + " (" + QSysInfo::kernelType().toStdString()
        + ' ' + QSysInfo::kernelVersion().toStdString() + ", " + QSysInfo::currentCpuArchitecture().toStdString() + ")";
    return QString::fromStdString(exceptionlog::header(
        {
            { "Computer", QHostInfo::localHostName().toStdString() },
            { "User", qEnvironmentVariable("USER").toStdString() },
            { "System", system },
            { "Program", platform::programPath() + ' ' + platform::embeddedVersion() },
            { "Qt", qVersion() },
        },
        "\n"));
}

void ExceptionHandler::appendToLog(const QString& errorClass, const QString& message)
{
    QFile file(logFile_);
    const bool isNew = !file.exists() || QFileInfo(logFile_).size() == 0;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        return; // a program folder without write access: the box still shows the error
    QTextStream out(&file);
    if (isNew)
        out << machineHeader();
    out << QString::fromStdString(exceptionlog::entry(
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")).toStdString(),
        errorClass.toStdString(), message.toStdString(), "\n"));
}

void ExceptionHandler::saveScreenShot()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen || screenShotFolder_.isEmpty())
        return;
    const QPixmap picture = screen->grabWindow(0);
    if (picture.isNull() || !QDir().mkpath(screenShotFolder_))
        return;
    // Milliseconds in the name keep the pictures of errors in quick succession apart.
    const QString name = QStringLiteral("WebConfigException-")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss-zzz")) + QStringLiteral(".png");
    picture.save(QDir(screenShotFolder_).filePath(name), "PNG");
}
