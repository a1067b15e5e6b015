#include "lockfileinstance.h"

#include "writeproblem.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSocketNotifier>
#include <QSysInfo>
#include <QTimer>

#include <cerrno>
#include <cstring>

#include <signal.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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
// The longest line either side reads.
constexpr qsizetype LineLimit = 64;

// The address of a socket path; false when the path does not fit one.
bool addressOf(const QString& path, sockaddr_un& address) {
    const QByteArray name = QFile::encodeName(path);
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (name.isEmpty() || name.size() >= qsizetype(sizeof address.sun_path))
        return false;
    std::memcpy(address.sun_path, name.constData(), static_cast<std::size_t>(name.size()));
    return true;
}

} // namespace

// A later start connected to the running copy, until it sent its line or its time is up.
struct LockFileInstance::Peer {
    std::unique_ptr<QSocketNotifier> notifier;
    QTimer deadline;
    QByteArray line;
};

LockFileInstance::LockFileInstance(QString directory) : m_directory(std::move(directory)) {}

LockFileInstance::~LockFileInstance() {
    for (auto& [fd, peer] : m_peers) {
        peer->notifier.reset();
        ::close(fd);
    }
    m_peers.clear();
    if (m_listener >= 0) {
        m_listenNotifier.reset();
        ::close(m_listener);
        ::unlink(QFile::encodeName(m_socketPath).constData());
    }
}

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
    sockaddr_un address;
    if (!addressOf(path, address))
        return;
    const QByteArray name = QFile::encodeName(path);
    ::unlink(name.constData());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    // Connecting takes the write right, which only the user has; the runtime folder is the user's alone anyway.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(name.constData(), S_IRWXU) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        ::unlink(name.constData());
        return;
    }
    m_listener = fd;
    m_socketPath = path;
    m_listenNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(m_listenNotifier.get(), &QSocketNotifier::activated, m_listenNotifier.get(),
                     [this] { acceptPeers(); });
}

void LockFileInstance::acceptPeers() {
    for (;;) {
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        // Only the user's own processes are answered.
        ucred credentials{};
        socklen_t length = sizeof credentials;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || credentials.uid != ::geteuid()) {
            ::close(fd);
            continue;
        }
        auto peer = std::make_unique<Peer>();
        peer->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(peer->notifier.get(), &QSocketNotifier::activated, peer->notifier.get(),
                         [this, fd] { serve(fd); });
        peer->deadline.setSingleShot(true);
        QObject::connect(&peer->deadline, &QTimer::timeout, &peer->deadline, [this, fd] { drop(fd); });
        peer->deadline.start(AnswerWaitMs);
        m_peers[fd] = std::move(peer);
    }
}

void LockFileInstance::serve(int fd) {
    const auto found = m_peers.find(fd);
    if (found == m_peers.end())
        return;
    Peer& peer = *found->second;
    char buffer[LineLimit];
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (got > 0)
        peer.line.append(buffer, got);
    // One request, one line; anything else is no request and is not answered.
    const qsizetype end = peer.line.indexOf('\n');
    if (end < 0 && got > 0 && peer.line.size() < LineLimit)
        return;
    if (end >= 0 && peer.line.left(end + 1) == ShowRequest) {
        showAsked();
        ::send(fd, ShowAnswer.constData(), static_cast<std::size_t>(ShowAnswer.size()), MSG_NOSIGNAL);
    }
    // The request may have ended the program: the peer is looked up again.
    if (m_peers.count(fd))
        drop(fd);
}

void LockFileInstance::drop(int fd) {
    const auto found = m_peers.find(fd);
    if (found == m_peers.end())
        return;
    // The notifier and the timer go before their socket is closed, and not from within their own signal.
    std::unique_ptr<Peer> peer = std::move(found->second);
    m_peers.erase(found);
    peer->notifier->setEnabled(false);
    peer->deadline.stop();
    ::close(fd);
    Peer* gone = peer.release();
    QTimer::singleShot(0, [gone] { delete gone; });
}

bool LockFileInstance::askToShow(const QString& programName) {
    sockaddr_un address;
    if (!addressOf(socketPath(m_directory, programName), address))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    QElapsedTimer clock;
    clock.start();
    const auto waitFor = [&](short events) {
        for (;;) {
            const qint64 left = AnswerWaitMs - clock.elapsed();
            if (left <= 0)
                return false;
            pollfd p{fd, events, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(left));
            if (ready > 0)
                return true;
            if (ready == 0 || errno != EINTR)
                return false;
        }
    };
    QByteArray answer;
    bool sent = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                ::send(fd, ShowRequest.constData(), static_cast<std::size_t>(ShowRequest.size()), MSG_NOSIGNAL) ==
                    ShowRequest.size();
    while (sent && !answer.contains('\n') && answer.size() < LineLimit && waitFor(POLLIN)) {
        char buffer[LineLimit];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0 && !(got < 0 && errno == EINTR))
            break;
        if (got > 0)
            answer.append(buffer, got);
    }
    ::close(fd);
    return answer == ShowAnswer;
}
