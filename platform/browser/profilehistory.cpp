#include "profilehistory.h"

#include "historydatabase.h"
#include "historystatement.h"
#include "inplaceread.h"
#include "regularfile.h"
#include "sqlitecopy.h"
#include "workerror.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>
#include <limits>
#include <signal.h>
#include <thread>
#include <unistd.h>

namespace {

std::optional<QString> textOf(QByteArrayView bytes) {
    if (bytes.isEmpty())
        return QString();
    // A text ends at its first NUL, as the history service's texts do.
    const void* nul = std::memchr(bytes.data(), 0, size_t(bytes.size()));
    const qsizetype length = nul ? static_cast<const char*>(nul) - bytes.data() : bytes.size();
    return QString::fromUtf8(bytes.data(), length);
}

} // namespace

bool processAlive(qint64 pid) {
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return false;
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

bool ProfileHistory::fileExists() const {
    if (QFileInfo(m_profile.historyFile).isFile())
        return true;
    if (m_profile.required)
        throw WorkError(ErrorNumber::BadBrowserFile,
                        QStringLiteral("the browser history file %1 of a configured profile does not exist")
                            .arg(m_profile.historyFile));
    return false;
}

bool ProfileHistory::readableFileExists() const {
    const RegularFile file(m_profile.historyFile);
    if (file.failure() == RegularFile::Failure::Missing)
        return fileExists();
    // Something else under the name (a pipe, a device, a folder), or a file not ours to open: the profile cannot be
    // read, which is no profile without history.
    if (!file.isOpen())
        throw WorkError(ErrorNumber::BadBrowserFile, QStringLiteral("cannot open the browser history file %1: %2")
                                                         .arg(m_profile.historyFile, file.failureText()));
    // SQLite would open the journal or log too, and wait there on a pipe; a copy would not be made of one either.
    for (const QString& suffix : companionSuffixes()) {
        if (RegularFile(m_profile.historyFile + suffix).failure() == RegularFile::Failure::NotRegular)
            throw WorkError(ErrorNumber::BadBrowserFile,
                            QStringLiteral("cannot open the browser history file %1: its %2 is not a regular file")
                                .arg(m_profile.historyFile, suffix.mid(1)));
    }
    return true;
}

void ProfileHistory::requireBrowserClosed() const {
    if (browserRunning())
        throw WorkError(ErrorNumber::BrowserRunning,
                        QStringLiteral("the browser of profile %1 is running; close the browser and try again")
                            .arg(m_profile.profileDir));
}

void ProfileHistory::enumerate(const QString& prefix, const std::function<void(HistoryRecord&&)>& sink) {
    read([&](HistoryDatabase& db, Rows& rows) { scanAll(db, prefix, rows); }, sink, nullptr);
}

void ProfileHistory::enumerateVisited(const QString& prefix, const QDateTime& from, const QDateTime& to,
                                      const std::function<void(HistoryRecord&&)>& sink,
                                      const std::atomic<bool>& cancel) {
    read([&](HistoryDatabase& db, Rows& rows) { scanVisited(db, prefix, from, to, rows); }, sink, &cancel);
}

namespace {

// About how fast a history file is copied into memory, and how long a reading in place is tried again at most. A
// browser may hold a transaction open for seconds, so waiting for its end seldom pays off; a copy costs little more
// than the scan itself.
constexpr qint64 CopyBytesPerMs = 1024 * 1024;
constexpr qint64 MaxInPlaceWaitMs = 50;
constexpr int InPlaceRetryMs = 25;
// Readings beside a write-ahead log that a checkpoint or commit of the browser spoilt, before the file is copied.
constexpr int BesideLogAttempts = 2;

} // namespace

void ProfileHistory::read(const Scan& scan, const std::function<void(HistoryRecord&&)>& sink,
                          const std::atomic<bool>* cancel) {
    throwIfCancelled(cancel);
    if (!readableFileExists())
        return;
    const QString& file = m_profile.historyFile;
    Rows rows;
    bool done = false;
    // A copy costs as much as the scan itself, so a closed browser's file is read where it is, under the shared
    // lock of an ordinary read-only connection.
    if (readsInPlace() && !browserRunning()) {
        try {
            HistoryDatabase db(file, HistoryDatabase::Mode::ReadOnly, file);
            if (cancel)
                db.stopWhen(*cancel);
            scan(db, rows);
            done = true;
        } catch (const WorkError& error) {
            if (error.number() == ErrorNumber::Cancelled)
                throw;
            rows.clear();
        }
    }
    bool log = false;
    if (!done) {
        QStringList sideFiles;
        for (const QString& suffix : companionSuffixes())
            sideFiles << file + suffix;
        // A write-ahead log keeps its commits until the browser copies them over, seconds or minutes later: no
        // use waiting for it.
        log = std::any_of(sideFiles.begin(), sideFiles.end(),
                          [](const QString& side) { return side.endsWith(QLatin1String("-wal")); });
        const qint64 copyMs = log ? 0 : std::min<qint64>(QFileInfo(file).size() / CopyBytesPerMs, MaxInPlaceWaitMs);
        QElapsedTimer waited;
        waited.start();
        for (;;) {
            try {
                done = readInPlace(file, sideFiles, cancel, [&](HistoryDatabase& db) { scan(db, rows); });
            } catch (const WorkError& error) {
                if (error.number() == ErrorNumber::Cancelled)
                    throw;
                rows.clear();
                break;
            }
            if (done)
                break;
            rows.clear();
            if (waited.elapsed() + InPlaceRetryMs > copyMs)
                break;
            throwIfCancelled(cancel);
            std::this_thread::sleep_for(std::chrono::milliseconds(InPlaceRetryMs));
        }
    }
    // A log that holds commits is read where it lies, with the file, as long as the browser committed nothing
    // after the reading began; a journal holding a transaction's old pages is only rolled back on a copy.
    for (int attempt = 0; log && !done && attempt < BesideLogAttempts; ++attempt) {
        try {
            done = readBesideLog(file, cancel, [&](HistoryDatabase& db) { scan(db, rows); });
        } catch (const WorkError& error) {
            if (error.number() == ErrorNumber::Cancelled)
                throw;
            done = false;
        }
        if (!done)
            rows.clear();
    }
    if (!done) {
        const SqliteCopy copy(file, companionSuffixes(), cancel);
        HistoryDatabase db(copy.path(), HistoryDatabase::Mode::PrivateCopy, file);
        if (cancel)
            db.stopWhen(*cancel);
        scan(db, rows);
    }
    for (HistoryRecord& row : rows) {
        throwIfCancelled(cancel);
        sink(std::move(row));
    }
}

void ProfileHistory::requireHistoryTable(HistoryDatabase& db) const {
    if (!db.hasTable(historyTable()))
        throw WorkError(ErrorNumber::BadBrowserFile,
                        QStringLiteral("the browser history file %1 has no table %2: a format we do not know")
                            .arg(m_profile.historyFile, historyTable()));
}

HistoryRecord ProfileHistory::recordOf(const HistoryStatement& query) const {
    HistoryRecord record;
    if (!query.isNull(0))
        record.url = textOf(query.utf8(0));
    if (!query.isNull(1))
        record.title = textOf(query.utf8(1));
    if (!query.isNull(2))
        record.lastVisited = visitTime(query.int64(2));
    return record;
}

void ProfileHistory::scanAll(HistoryDatabase& db, const QString& prefix, Rows& rows) const {
    requireHistoryTable(db);
    HistoryStatement query(db, prefix.isEmpty() ? selectAllSql() : selectPrefixSql());
    if (!prefix.isEmpty())
        query.bind(1, prefix);
    while (query.step())
        rows.push_back(recordOf(query));
}

void ProfileHistory::scanVisited(HistoryDatabase& db, const QString& prefix, const QDateTime& from, const QDateTime& to,
                                 Rows& rows) const {
    requireHistoryTable(db);
    // Qt orders an invalid date-time before every valid one, which gives the ranges with an invalid bound their
    // meaning (see HistoryService::enumerateVisited).
    if (from >= to)
        return;
    const auto inRange = [&](const HistoryRecord& record) {
        return record.lastVisited >= from && record.lastVisited < to;
    };
    // A range from an invalid date-time takes in the entries without a usable time, which no index of times finds.
    if (!from.isValid() || !db.hasTable(visitTimesTable())) {
        Rows all;
        scanAll(db, prefix, all);
        std::copy_if(std::make_move_iterator(all.begin()), std::make_move_iterator(all.end()), std::back_inserter(rows),
                     inRange);
        return;
    }
    HistoryStatement query(db, prefix.isEmpty() ? selectVisitedSql() : selectVisitedPrefixSql());
    if (!prefix.isEmpty())
        query.bind(1, prefix);
    query.bind(2, storedTime(from)).bind(3, storedTime(to));
    while (query.step()) {
        HistoryRecord record = recordOf(query);
        // A bound outside the span of times takes in stored values that are no times.
        if (inRange(record))
            rows.push_back(std::move(record));
    }
}

QDateTime ProfileHistory::timeFromUnixMicroseconds(std::int64_t microseconds) {
    // The ends of the span: the first excluded, the last included.
    static const std::int64_t spanStart = QDateTime(QDate(1601, 1, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch() * 1000;
    static const std::int64_t spanEnd =
        QDateTime(QDate(30828, 9, 14), QTime(2, 48, 5, 477), Qt::UTC).toMSecsSinceEpoch() * 1000 + 580;
    if (microseconds <= spanStart || microseconds > spanEnd)
        return {};
    const std::int64_t below = microseconds % 1000 < 0 ? 1 : 0;
    return QDateTime::fromMSecsSinceEpoch(microseconds / 1000 - below, Qt::UTC);
}

std::int64_t ProfileHistory::unixMicroseconds(const QDateTime& when) {
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t least = std::numeric_limits<std::int64_t>::min();
    const std::int64_t milliseconds = when.toMSecsSinceEpoch();
    if (milliseconds > most / 1000)
        return most;
    if (milliseconds < least / 1000)
        return least;
    return milliseconds * 1000;
}

QString ProfileHistory::unreadableReason(const WorkError& error) const {
    const RegularFile file(m_profile.historyFile);
    switch (file.failure()) {
    case RegularFile::Failure::Missing:
        return QStringLiteral("the history file is missing");
    case RegularFile::Failure::NotRegular:
        return QStringLiteral("the history file is not a regular file");
    case RegularFile::Failure::CannotOpen:
        return QStringLiteral("the history file may not be read (%1)")
            .arg(QString::fromLocal8Bit(std::strerror(file.error())));
    default:
        break;
    }
    if (file.size() == 0)
        return QStringLiteral("the history file is empty");
    static constexpr char DatabaseHeader[16] = "SQLite format 3";
    char header[sizeof DatabaseHeader] = {};
    if (::pread(file.fd(), header, sizeof header, 0) != ssize_t(sizeof header) ||
        std::memcmp(header, DatabaseHeader, sizeof header) != 0)
        return QStringLiteral("the history file is not a database");
    try {
        HistoryDatabase db(m_profile.historyFile, HistoryDatabase::Mode::Immutable, m_profile.historyFile);
        if (!db.hasTable(historyTable()))
            return QStringLiteral("the history file has no table %1, a format we do not know").arg(historyTable());
    } catch (const WorkError&) {
        // Damaged beyond a look at its tables: the reading's own error says more.
    }
    return QStringLiteral("the history file cannot be read: %1").arg(QString::fromUtf8(error.what()));
}

void ProfileHistory::write(const std::function<void(HistoryDatabase&)>& change) {
    if (!fileExists())
        return;
    requireBrowserClosed();
    HistoryDatabase db(m_profile.historyFile, HistoryDatabase::Mode::ReadWrite, m_profile.historyFile);
    prepareWriting(db);
    // IMMEDIATE takes the write lock now, so a browser holding the file is found before anything changes.
    db.exec("BEGIN IMMEDIATE");
    try {
        if (!db.hasTable(historyTable()))
            throw WorkError(ErrorNumber::BadBrowserFile,
                            QStringLiteral("the browser history file %1 has no table %2: a format we do not know")
                                .arg(m_profile.historyFile, historyTable()));
        change(db);
        db.exec("COMMIT");
    } catch (...) {
        sqlite3_exec(db.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}
