#include "historydatabase.h"

#include "historystatement.h"
#include "regularfile.h"
#include "sqlitevfs.h"
#include "workerror.h"

#include <QFileInfo>
#include <QUrl>

#include <sqlite3.h>

namespace {

// Virtual machine steps between two looks at the cancel flag: often enough to stop within milliseconds, rarely
// enough to cost nothing measurable.
constexpr int StepsBetweenCancelChecks = 2000;

int cancelRequested(void* flag) {
    return static_cast<const std::atomic<bool>*>(flag)->load(std::memory_order_relaxed) ? 1 : 0;
}

// A "file:" URI naming `path` with `parameters`; the path is percent-encoded, since '?', '#' and '%' would
// otherwise end or change it.
QByteArray fileUri(const QString& path, const QByteArray& parameters) {
    return "file:" + QUrl::toPercentEncoding(QFileInfo(path).absoluteFilePath(), "/") + '?' + parameters;
}

// SQLite opens the file, and its journal, log or shared-memory file when there is one, with a blocking open(): a pipe
// under one of the names would hold the reading until a writer comes, which may be never. Only regular files go to
// it.
void requireRegularFiles(const QString& path, const QString& shownPath) {
    const RegularFile file(path);
    if (!file.isOpen())
        throw WorkError(
            ErrorNumber::BadBrowserFile,
            QStringLiteral("cannot open the browser history file %1: %2").arg(shownPath, file.failureText()));
    for (const QLatin1String suffix : {QLatin1String("-journal"), QLatin1String("-wal"), QLatin1String("-shm")}) {
        const RegularFile side(path + suffix);
        if (side.failure() == RegularFile::Failure::NotRegular)
            throw WorkError(ErrorNumber::BadBrowserFile,
                            QStringLiteral("cannot open the browser history file %1: its %2 is not a regular file")
                                .arg(shownPath, QString(suffix).mid(1)));
    }
}

} // namespace

void throwIfCancelled(const std::atomic<bool>* cancel) {
    if (cancel && cancel->load(std::memory_order_relaxed))
        throw WorkError(ErrorNumber::Cancelled, "the reading of the browser history was called off");
}

HistoryDatabase::HistoryDatabase(const QString& path, Mode mode, const QString& shownPath) : m_shownPath(shownPath) {
    requireRegularFiles(path, shownPath);
    // Never create a file: a missing history is told apart by the caller before it opens.
    const bool writes = mode == Mode::ReadWrite || mode == Mode::PrivateCopy;
    int flags = (writes ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOMUTEX;
    QByteArray name = path.toUtf8();
    const char* vfs = nullptr;
    if (mode == Mode::Immutable) {
        flags |= SQLITE_OPEN_URI;
        name = fileUri(path, "immutable=1");
    } else if (mode == Mode::LockFree) {
        vfs = lockFreeVfsName();
    } else if (mode == Mode::PrivateCopy) {
        vfs = noSyncVfsName();
    }
    const int rc = sqlite3_open_v2(name.constData(), &m_db, flags, vfs);
    if (rc != SQLITE_OK) {
        const QString detail =
            QStringLiteral("cannot open the browser history file %1: %2")
                .arg(m_shownPath, QString::fromUtf8(m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc)));
        sqlite3_close(m_db);
        m_db = nullptr;
        throw WorkError(ErrorNumber::BadBrowserFile, detail);
    }
    sqlite3_extended_result_codes(m_db, 1);
    if (mode == Mode::LockFree || mode == Mode::PrivateCopy) {
        // Exclusive locking mode, set before the first reading, keeps a write-ahead log's index in this
        // connection's memory: no shared-memory file is made, and the lock-free VFS, which offers none, may read
        // the log at all. Nothing is copied from the log into the file when the connection closes.
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        const int pragma = sqlite3_exec(m_db, "PRAGMA locking_mode=EXCLUSIVE", nullptr, nullptr, nullptr);
        if (pragma != SQLITE_OK) {
            const QString detail = QStringLiteral("cannot open the browser history file %1: %2")
                                       .arg(m_shownPath, QString::fromUtf8(sqlite3_errmsg(m_db)));
            sqlite3_close(m_db);
            m_db = nullptr;
            throw WorkError(ErrorNumber::BadBrowserFile, detail);
        }
    }
}

HistoryDatabase::~HistoryDatabase() {
    sqlite3_close(m_db);
}

void HistoryDatabase::stopWhen(const std::atomic<bool>& cancel) {
    m_cancel = &cancel;
    sqlite3_progress_handler(m_db, StepsBetweenCancelChecks, cancelRequested,
                             const_cast<void*>(static_cast<const void*>(&cancel)));
}

void HistoryDatabase::exec(const char* sql) {
    const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        fail(rc, sql);
}

bool HistoryDatabase::hasTable(const QString& name) {
    HistoryStatement query(*this, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
    query.bind(1, name);
    return query.step();
}

QStringList HistoryDatabase::columns(const QString& table) {
    HistoryStatement query(*this, "SELECT name FROM pragma_table_info(?1)");
    query.bind(1, table);
    QStringList names;
    while (query.step())
        names << QString::fromUtf8(query.utf8(0));
    return names;
}

void HistoryDatabase::fail(int rc, const char* doing) const {
    const int primary = rc & 0xff;
    const QString message = QString::fromUtf8(sqlite3_errmsg(m_db));
    if (primary == SQLITE_INTERRUPT)
        throwIfCancelled(m_cancel);
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
        throw WorkError(ErrorNumber::BrowserRunning,
                        QStringLiteral("the browser holds its history file %1 (%2); close the browser and try again")
                            .arg(m_shownPath, message));
    if (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT)
        throw WorkError(
            ErrorNumber::BadBrowserFile,
            QStringLiteral("the browser history file %1 is damaged or not a database: %2").arg(m_shownPath, message));
    throw WorkError(ErrorNumber::BadBrowserFile, QStringLiteral("the browser history file %1 failed at \"%2\": %3")
                                                     .arg(m_shownPath, QString::fromUtf8(doing), message));
}
