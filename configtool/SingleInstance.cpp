#include "configtool/SingleInstance.h"

#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>

namespace {

const char* const kBaseName = "QUORVELWEBSRVCFG";
const QByteArray kRestoreRequest = QByteArrayLiteral("restore\n");

} // namespace

SingleInstance::SingleInstance(const QString& runtimeDirectory, QObject* parent)
    : QObject(parent)
    , directory_(runtimeDirectory)
    , lock_(QDir(runtimeDirectory).filePath(QString::fromLatin1(kBaseName) + QStringLiteral(".lock")))
{
    // The lock lasts as long as the running copy; only a dead owner makes it stale.
    lock_.setStaleLockTime(0);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::acceptConnection);
}

QString SingleInstance::defaultRuntimeDirectory()
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime.isEmpty() ? QDir::tempPath() : runtime;
}

QString SingleInstance::lockFilePath() const
{
    return lock_.fileName();
}

QString SingleInstance::socketPath() const
{
    return QDir(directory_).filePath(QString::fromLatin1(kBaseName) + QStringLiteral(".socket"));
}

bool SingleInstance::claim()
{
    if (!lock_.tryLock(0))
        return lock_.error() != QLockFile::LockFailedError;
    // Holding the lock, any socket left there belongs to a copy that died.
    QLocalServer::removeServer(socketPath());
    server_.listen(socketPath());
    return true;
}

bool SingleInstance::askRunningCopyToRestore(int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(kRestoreRequest);
    const bool sent = socket.waitForBytesWritten(timeoutMs);
    socket.disconnectFromServer();
    return sent;
}

void SingleInstance::acceptConnection()
{
    while (QLocalSocket* client = server_.nextPendingConnection()) {
        auto readRequest = [this, client] {
            // A request is one short line; anything else from the socket is ignored.
            if (client->bytesAvailable() > 64) {
                client->abort();
                return;
            }
            if (!client->canReadLine())
                return;
            if (client->readLine() == kRestoreRequest)
                emit restoreRequested();
            client->disconnectFromServer();
        };
        connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        connect(client, &QLocalSocket::readyRead, this, readRequest);
        readRequest(); // the request may have arrived with the connection
    }
}
