#include "lockfileinstance.h"

#include "writeproblem.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSysInfo>

#include <cerrno>

#include <signal.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// QLockFile makes its file for everyone to read, as far as the umask lets it; in the data folder it is the user's
// alone. The file was just made exclusively, so it is no link; O_NOFOLLOW keeps it that way.
void makePrivate(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fchmod(fd, S_IRUSR | S_IWUSR);
    ::close(fd);
}

// Whether the lock was left by a process of this computer that no longer runs.
bool heldByTheDead(const QLockFile& lock) {
    qint64 pid = 0;
    QString host;
    QString application;
    return lock.getLockInfo(&pid, &host, &application) && pid > 0 && host == QSysInfo::machineHostName() &&
           ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

const QByteArray ShowRequest = QByteArrayLiteral("show\n");
const QByteArray ShowAnswer = QByteArrayLiteral("shown\n");
// A running copy answers at once; one that does not within this time is taken as out of reach (hung).
constexpr int AnswerWaitMs = 2000;

} // namespace

LockFileInstance::LockFileInstance(QString directory) : m_directory(std::move(directory)) {}

LockFileInstance::~LockFileInstance() = default;

bool LockFileInstance::acquire(const QString& programName) {
    // The lock file is made exclusively, so a link planted under its name is never written through.
    const QString path = QDir(m_directory).filePath(programName + QStringLiteral(".lock"));
    auto lock = std::make_unique<QLockFile>(path);
    lock->setStaleLockTime(0);
    m_failure.clear();
    if (!lock->tryLock(0)) {
        // Held by a running copy, or not made at all: a full disk or a read-only folder is no running copy. Nor
        // is the lock of a copy that died, which could not be taken over for the same reasons.
        const QString cause = writeProblem(path);
        if (lock->error() != QLockFile::LockFailedError || (heldByTheDead(*lock) && !cause.isEmpty()))
            m_failure =
                QStringLiteral("无法建立锁文件[%1]（%2），程序无法启动！")
                    .arg(QDir::toNativeSeparators(path), cause.isEmpty() ? QStringLiteral("文件夹不能写入") : cause);
        return false;
    }
    makePrivate(path);
    m_lock = std::move(lock);
    listen(programName);
    return true;
}

QString LockFileInstance::socketPath(const QString& directory, const QString& programName) {
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty())
        runtime = directory;
    const QByteArray folder = QFile::encodeName(QDir(directory).absolutePath());
    const QString name =
        QString::fromLatin1(QCryptographicHash::hash(folder, QCryptographicHash::Sha256).toHex().left(16));
    return QDir(runtime).filePath(QStringLiteral("vardune-%1-%2.socket").arg(programName, name));
}

void LockFileInstance::listen(const QString& programName) {
    // The lock is held: whatever answered under the name before is gone.
    const QString path = socketPath(m_directory, programName);
    QLocalServer::removeServer(path);
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(path)) {
        m_server.reset();
        return;
    }
    QObject::connect(m_server.get(), &QLocalServer::newConnection, m_server.get(), [this] {
        while (QLocalSocket* peer = m_server->nextPendingConnection()) {
            QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            QObject::connect(peer, &QLocalSocket::readyRead, peer, [this, peer] {
                // One request, one line; anything else is no request and is not answered.
                if (!peer->canReadLine())
                    return;
                if (peer->readLine(64) == ShowRequest) {
                    showAsked();
                    peer->write(ShowAnswer);
                    peer->flush();
                }
                peer->disconnectFromServer();
            });
        }
    });
}

bool LockFileInstance::askToShow(const QString& programName) {
    QLocalSocket socket;
    socket.connectToServer(socketPath(m_directory, programName));
    if (!socket.waitForConnected(AnswerWaitMs))
        return false;
    socket.write(ShowRequest);
    if (!socket.waitForBytesWritten(AnswerWaitMs))
        return false;
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(AnswerWaitMs))
            return false;
    }
    return socket.readLine(64) == ShowAnswer;
}
