// One running copy of the tool per user session. The running copy holds a lock file in the
// user's runtime directory and listens on a local socket beside it; a later copy finds the
// lock taken, asks the running copy through the socket to restore its window, and ends.
#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // Tests pass a folder of their own; the tool uses the user's runtime directory.
    explicit SingleInstance(const QString& runtimeDirectory = defaultRuntimeDirectory(), QObject* parent = nullptr);

    // $XDG_RUNTIME_DIR, as Qt finds it (a private folder of the user's session).
    static QString defaultRuntimeDirectory();

    // True when this process is now the running copy and listens for later copies. A lock
    // that cannot be made at all (no runtime directory) does not keep the user from working:
    // the tool then runs without the check.
    bool claim();
    // Asks the running copy to restore its window; true when the request was delivered.
    bool askRunningCopyToRestore(int timeoutMs = 2000);

    QString lockFilePath() const;
    QString socketPath() const;

signals:
    // A later copy asked for the window.
    void restoreRequested();

private:
    void acceptConnection();

    QString directory_;
    QLockFile lock_;
    QLocalServer server_;
};
