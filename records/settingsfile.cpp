#include "settingsfile.h"

#include "codepage.h"
#include "regularfile.h"
#include "writeall.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Long enough for the other program's write to finish, short enough that a stuck lock never freezes a window.
constexpr auto LockWait = std::chrono::seconds(2);
// How soon a waiter looks again when no close of the lock file woke it.
constexpr auto LockRetry = std::chrono::milliseconds(5);

const QByteArray ByteOrderMark = QByteArrayLiteral("\xEF\xBB\xBF");
const QString TemporaryInfix = QStringLiteral(".tmp-");
constexpr int TemporaryDigits = 12;

class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : m_fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            close();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    ~UniqueFd() { close(); }

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    // close() is where some file systems report a write that failed late.
    bool close() { return m_fd < 0 || ::close(std::exchange(m_fd, -1)) == 0; }

private:
    int m_fd;
};

bool sameFile(int fd, const QByteArray& path) {
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && ::stat(path.constData(), &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

// Waits for flock() without blocking in it, so that the wait can end. A writer that writes again at once takes
// the lock back within microseconds of letting it go; a waiter that only looked from time to time would hardly
// ever get it, so each close of the locked file wakes the waiter at once. `closes` is the notice of those closes,
// made on the first wait.
bool waitForLock(int fd, int operation, const QByteArray& path, Clock::time_point deadline, UniqueFd& closes) {
    if (::flock(fd, operation | LOCK_NB) == 0)
        return true;
    if (!closes.valid())
        closes = UniqueFd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (closes.valid())
        ::inotify_add_watch(closes.get(), path.constData(), IN_CLOSE);
    for (;;) {
        if (::flock(fd, operation | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        const auto pause = std::min<std::chrono::milliseconds>(left, LockRetry);
        if (!closes.valid()) {
            std::this_thread::sleep_for(pause);
            continue;
        }
        pollfd ready{closes.get(), POLLIN, 0};
        if (::poll(&ready, 1, int(pause.count())) > 0) {
            alignas(inotify_event) char events[4096];
            while (::read(closes.get(), events, sizeof events) > 0) {
            }
        }
    }
}

// Where flock() is carried out as a record lock (NFS), an exclusive lock needs a file open for writing; a lock
// file someone else made may only be open to reading. A link under the name is not followed: making the lock file
// through it would make a file wherever it points.
UniqueFd openForLock(const QByteArray& path, int create) {
    // Without blocking: the lock is taken on the settings file itself where no lock file can be made, and a pipe
    // under its name would otherwise hold the opening until a writer comes.
    const int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | create;
    UniqueFd fd(::open(path.constData(), O_RDWR | flags, 0600));
    return fd.valid() ? std::move(fd) : UniqueFd(::open(path.constData(), O_RDONLY | flags, 0600));
}

// flock() on "<file>.lock", or on the file itself where the lock file cannot be made, for as long as it lives.
class SettingsLock {
public:
    SettingsLock(const QString& settingsPath, int operation) {
        const Clock::time_point deadline = Clock::now() + LockWait;
        const QByteArray lockPath = QFile::encodeName(settingsPath + QStringLiteral(".lock"));
        const QByteArray filePath = QFile::encodeName(settingsPath);
        for (;;) {
            UniqueFd fd = openForLock(lockPath, O_CREAT);
            const bool onFile = !fd.valid();
            if (onFile)
                fd = openForLock(filePath, 0);
            if (!fd.valid() || !waitForLock(fd.get(), operation, onFile ? filePath : lockPath, deadline, m_closes))
                return;
            // A writer may have renamed a new file over the one we waited for; its lock guards nothing any more.
            if (!onFile || sameFile(fd.get(), filePath)) {
                m_fd = std::move(fd);
                return;
            }
            if (Clock::now() >= deadline)
                return;
        }
    }

    ~SettingsLock() {
        // Let go before the close, whose notice wakes the waiters.
        if (m_fd.valid())
            ::flock(m_fd.get(), LOCK_UN);
    }
    SettingsLock(const SettingsLock&) = delete;
    SettingsLock& operator=(const SettingsLock&) = delete;

    bool held() const { return m_fd.valid(); }

private:
    // Closing a notice takes the kernel a while, so it goes only after the lock has been let go.
    UniqueFd m_closes;
    UniqueFd m_fd;
};

qsizetype bodyStart(const QByteArray& data) {
    return data.startsWith(ByteOrderMark) ? ByteOrderMark.size() : 0;
}

struct Line {
    qsizetype start = 0; // offset of the line in the file
    qsizetype end = 0;   // offset after its text, before "\r\n" or "\n"
    qsizetype next = 0;  // offset of the following line
};

std::vector<Line> splitLines(const QByteArray& data) {
    std::vector<Line> lines;
    qsizetype pos = bodyStart(data);
    while (pos < data.size()) {
        const qsizetype nl = data.indexOf('\n', pos);
        Line line;
        line.start = pos;
        line.next = nl < 0 ? data.size() : nl + 1;
        line.end = nl < 0 ? data.size() : nl;
        if (line.end > line.start && data.at(line.end - 1) == '\r')
            --line.end;
        lines.push_back(line);
        pos = line.next;
    }
    return lines;
}

bool sameName(const QByteArray& a, const QByteArray& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The name of a "[section]" line, if it is one.
std::optional<QByteArray> sectionName(const QByteArray& text) {
    const QByteArray trimmed = text.trimmed();
    if (!trimmed.startsWith('['))
        return std::nullopt;
    const qsizetype close = trimmed.indexOf(']');
    if (close < 0)
        return std::nullopt;
    return trimmed.mid(1, close - 1).trimmed();
}

// The key of a "key=value" line and the offset of its value within the line.
std::optional<std::pair<QByteArray, qsizetype>> keyOf(const QByteArray& text) {
    const QByteArray trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(';'))
        return std::nullopt;
    const qsizetype eq = text.indexOf('=');
    if (eq < 0)
        return std::nullopt;
    return std::make_pair(text.left(eq).trimmed(), eq + 1);
}

struct Found {
    std::optional<std::size_t> section; // index of the section's header line
    std::size_t sectionEnd = 0;         // index after the section's last line
    std::optional<std::size_t> keyLine; // index of the key's line
    qsizetype valueOffset = 0;          // offset of the value within that line
};

Found find(const QByteArray& data, const std::vector<Line>& lines, const QByteArray& section, const QByteArray& key) {
    Found found;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const QByteArray text = data.mid(lines[i].start, lines[i].end - lines[i].start);
        if (const auto name = sectionName(text)) {
            if (found.section)
                break;
            if (sameName(*name, section))
                found.section = i;
            continue;
        }
        if (!found.section)
            continue;
        found.sectionEnd = i + 1;
        if (!found.keyLine) {
            if (const auto k = keyOf(text); k && sameName(k->first, key)) {
                found.keyLine = i;
                found.valueOffset = k->second;
            }
        }
    }
    if (found.section && found.sectionEnd == 0)
        found.sectionEnd = *found.section + 1;
    return found;
}

QByteArray withKeyRemoved(QByteArray data, const QByteArray& section, const QByteArray& key) {
    // Every line of the key goes, so that a later one does not take the removed one's place for readers.
    for (;;) {
        const std::vector<Line> lines = splitLines(data);
        const Found found = find(data, lines, section, key);
        if (!found.keyLine)
            return data;
        const Line& line = lines[*found.keyLine];
        data.remove(line.start, line.next - line.start);
    }
}

QByteArray withKeySet(const QByteArray& data, const QByteArray& section, const QByteArray& key,
                      const QByteArray& value) {
    const QByteArray newLine = key + '=' + value;
    const QByteArray eol =
        data.contains("\r\n") || !data.contains('\n') ? QByteArrayLiteral("\r\n") : QByteArrayLiteral("\n");
    const std::vector<Line> lines = splitLines(data);
    const Found found = find(data, lines, section, key);

    if (found.keyLine) {
        // The key keeps its spelling; only the value after the "=" changes.
        const Line& line = lines[*found.keyLine];
        return data.left(line.start + found.valueOffset) + value + data.mid(line.end);
    }
    if (found.section) {
        // After the section's last line that is not blank.
        std::size_t after = *found.section + 1;
        for (std::size_t i = *found.section + 1; i < found.sectionEnd; ++i) {
            if (!data.mid(lines[i].start, lines[i].end - lines[i].start).trimmed().isEmpty())
                after = i + 1;
        }
        const Line& last = lines[after - 1];
        const bool hasBreak = last.next > last.end;
        return data.left(last.next) + (hasBreak ? QByteArray() : eol) + newLine + eol + data.mid(last.next);
    }
    QByteArray out = data;
    if (out.size() > bodyStart(out) && !out.endsWith('\n'))
        out += eol;
    out += '[' + section + ']' + eol + newLine + eol;
    return out;
}

// The file holds a few hundred bytes; one far larger is no settings file of ours, and reading it would only cost
// memory.
constexpr qint64 MaxSettingsBytes = 1024 * 1024;

// The file's bytes; empty for a file that does not exist, nothing for one that cannot be read. A pipe, a device or
// a file larger than any settings file is one that cannot be read: its settings are the defaults, and no write
// replaces it.
std::optional<QByteArray> readBytes(const QString& path) {
    RegularFile file(path);
    if (file.failure() == RegularFile::Failure::Missing)
        return QByteArray();
    return file.readAll(MaxSettingsBytes);
}

enum class Replaced { Yes, No, NoTemporaryFile };

// Writes the bytes to a new file beside `target` and renames it over `target`.
Replaced replaceByRename(const QString& target, const QByteArray& bytes, const struct stat* old) {
    UniqueFd fd;
    QByteArray temporary;
    for (int attempt = 0; attempt < 16 && !fd.valid(); ++attempt) {
        const quint64 random = QRandomGenerator::global()->generate64() & ((quint64(1) << (4 * TemporaryDigits)) - 1);
        temporary = QFile::encodeName(target + TemporaryInfix +
                                      QString::number(random, 16).rightJustified(TemporaryDigits, QLatin1Char('0')));
        fd = UniqueFd(::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!fd.valid() && errno != EEXIST)
            return Replaced::NoTemporaryFile;
    }
    if (!fd.valid())
        return Replaced::NoTemporaryFile;

    // A new settings file is the user's alone, whatever the umask; one that replaces another keeps its mode.
    const mode_t mode = old ? old->st_mode & 07777 : S_IRUSR | S_IWUSR;
    const bool written = ::fchmod(fd.get(), mode) == 0 && writeAll(fd.get(), bytes) && ::fsync(fd.get()) == 0 &&
                         fd.close() && ::rename(temporary.constData(), QFile::encodeName(target).constData()) == 0;
    if (!written) {
        ::unlink(temporary.constData());
        return Replaced::No;
    }
    // The rename itself is only lasting once the folder is on disk too.
    const UniqueFd folder(
        ::open(QFile::encodeName(QFileInfo(target).path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.valid())
        ::fsync(folder.get());
    return Replaced::Yes;
}

bool rewriteInPlace(const QString& target, const QByteArray& bytes) {
    // Never through a link: someone who could put one in the folder would choose what gets overwritten.
    UniqueFd fd(::open(QFile::encodeName(target).constData(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
    // The new bytes go over the old ones before the length is cut, so the file is never empty on the way.
    return fd.valid() && writeAll(fd.get(), bytes) && ::ftruncate(fd.get(), off_t(bytes.size())) == 0 &&
           ::fsync(fd.get()) == 0 && fd.close();
}

} // namespace

void SettingsFile::setPath(const QString& path) {
    m_path = path;
}

QString SettingsFile::read(const QString& section, const QString& key) {
    QByteArray value = toCodePage936(Missing);
    if (!m_path.isEmpty()) {
        // A reader that waited for the lock in vain still reads: writes mostly replace the file whole by a rename.
        const SettingsLock lock(m_path, LOCK_SH);
        if (const std::optional<QByteArray> data = readBytes(m_path)) {
            const std::vector<Line> lines = splitLines(*data);
            const Found found = find(*data, lines, toCodePage936(section), toCodePage936(key));
            if (found.keyLine) {
                const Line& line = lines[*found.keyLine];
                value = data->mid(line.start + found.valueOffset, line.end - line.start - found.valueOffset);
            }
        }
    }
    if (value.size() > BufferSize - 1)
        value.truncate(BufferSize - 1);
    value.replace('\0', ' ');
    // The buffer holds the value, its closing NUL and the rest of the buffer's fixed length.
    m_buffer = fromCodePage936(value);
    m_buffer.append(QChar(0));
    if (m_buffer.size() < BufferSize)
        m_buffer.append(QString(BufferSize - m_buffer.size(), QLatin1Char(' ')));
    m_cursor = 1;
    return nextToken();
}

QString SettingsFile::nextToken() {
    const qsizetype nul = m_cursor - 1 < m_buffer.size() ? m_buffer.indexOf(QChar(0), m_cursor - 1) : -1;
    const int found = nul < 0 ? 0 : static_cast<int>(nul) + 1;
    QString result;
    if (found > m_cursor)
        result = m_buffer.mid(m_cursor - 1, found - m_cursor);
    m_cursor = found + 1;
    return result;
}

bool SettingsFile::write(const QString& section, const QString& key, const QString& value) {
    return writeKeys(section, {{key, value}});
}

bool SettingsFile::writeKeys(const QString& section, const std::vector<Change>& changes) {
    if (m_path.isEmpty())
        return false;
    const SettingsLock lock(m_path, LOCK_EX);
    if (!lock.held())
        return false;

    // The new file takes the name itself: a settings file that is a link is replaced, and what the link points to
    // stays as it is.
    const QString& target = m_path;
    const QByteArray nativeTarget = QFile::encodeName(target);
    struct stat old {};
    const bool exists = ::lstat(nativeTarget.constData(), &old) == 0;
    if (!exists && errno != ENOENT)
        return false;
    const bool link = exists && S_ISLNK(old.st_mode);
    // A file the user or an administrator made read-only stays as it is, even where its folder would let a new
    // file take its place.
    if (exists && !link && ::faccessat(AT_FDCWD, nativeTarget.constData(), W_OK, AT_EACCESS) != 0)
        return false;
    const std::optional<QByteArray> data = readBytes(target);
    if (!data)
        return false;

    const QByteArray section936 = toCodePage936(section);
    QByteArray out = *data;
    for (const auto& [key, value] : changes) {
        out = value ? withKeySet(out, section936, toCodePage936(key), toCodePage936(*value))
                    : withKeyRemoved(out, section936, toCodePage936(key));
    }
    if (out == *data)
        return true;

    switch (replaceByRename(target, out, exists && !link ? &old : nullptr)) {
    case Replaced::Yes:
        return true;
    case Replaced::No:
        return false;
    case Replaced::NoTemporaryFile:
        // A folder we cannot write: the file itself may still be writable, and the programs keep working.
        return exists && rewriteInPlace(target, out);
    }
    return false;
}

void SettingsFile::removeLeftovers() {
    if (m_path.isEmpty())
        return;
    // Every writer holds this lock while its temporary file exists, so whatever is found under it is left over.
    const SettingsLock lock(m_path, LOCK_EX);
    if (!lock.held())
        return;
    const QFileInfo target(m_path);
    const QRegularExpression temporaryName(
        QRegularExpression::anchoredPattern(QRegularExpression::escape(target.fileName() + TemporaryInfix) +
                                            QStringLiteral("[0-9a-f]{%1}").arg(TemporaryDigits)));
    const QDir folder = target.dir();
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks)) {
        if (temporaryName.match(name).hasMatch())
            QFile::remove(folder.filePath(name));
    }
}

std::function<QString()> settingReader(const QString& path, const QString& section, const QString& key) {
    return [path, section, key] {
        SettingsFile settings;
        settings.setPath(path);
        return settings.read(section, key);
    };
}

QString siteBaseUrl(SettingsFile& settings) {
    QString value = settings.read(QStringLiteral("setup"), QStringLiteral("SiteBaseUrl")).trimmed();
    if (value.isEmpty() || value == SettingsFile::Missing)
        return DefaultSiteBaseUrl;
    while (value.endsWith(QLatin1Char('/')))
        value.chop(1);
    return value;
}

QString siteBaseUrlIn(const QString& directory) {
    SettingsFile settings;
    settings.setPath(QDir(directory).filePath(QStringLiteral("qdsetup.ini")));
    return siteBaseUrl(settings);
}
