#include "workconnection.h"

#include "workerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <sys/stat.h>

#include <cerrno>

QString workDbPath(const QString& programDir) {
    return QDir(programDir).filePath(QStringLiteral("WorkDB.asa"));
}

QString schemaConnectionString(const QString& programDir) {
    return QStringLiteral("data source=") + workDbPath(programDir) +
           QStringLiteral(";provider=microsoft.jet.oledb.4.0");
}

QString rowConnectionString(const QString& programDir) {
    return QStringLiteral("DBQ=") + workDbPath(programDir) +
           QStringLiteral(";DRIVER={Microsoft Access Driver (*.mdb)}");
}

namespace {

// The file named by "data source=" or "DBQ=" in a connection string.
QString fileOfConnectionString(const QString& connectionString) {
    const QStringList parts = connectionString.split(QLatin1Char(';'));
    for (const QString& part : parts) {
        const qsizetype eq = part.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        const QString name = part.left(eq).trimmed();
        if (name.compare(QLatin1String("data source"), Qt::CaseInsensitive) == 0 ||
            name.compare(QLatin1String("DBQ"), Qt::CaseInsensitive) == 0)
            return part.mid(eq + 1).trimmed();
    }
    return {};
}

// The file's own name in the real path of its folder. SQLite's refusal of links (SQLITE_OPEN_NOFOLLOW) covers every
// part of the path it is given; only the file itself is to be refused, so the folder's links are resolved first.
QString fileInRealFolder(const QString& path) {
    const QFileInfo file(path);
    const QString folder = QFileInfo(file.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + file.fileName();
}

bool isLink(const QByteArray& file) {
    struct stat info {};
    return ::lstat(file.constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

// Sets one of the connection's flags and reads it back; false when SQLite refused it.
bool configure(sqlite3* db, int option, int value) {
    int now = -1;
    return sqlite3_db_config(db, option, value, &now) == SQLITE_OK && now == value;
}

} // namespace

void throwSqliteError(sqlite3* db, int code, const char* what) {
    const std::string detail = std::string(what) + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(code));
    // A full disk shows as an I/O error or a journal that cannot be made as often as SQLite's own "full"; the
    // system's error tells.
    const int primary = code & 0xff;
    if (db && (primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN || primary == SQLITE_READONLY)) {
        const int system = sqlite3_system_errno(db);
        if (system == ENOSPC || system == EDQUOT)
            throw WorkError(ErrorNumber::DiskFull, detail);
        if (system == EROFS)
            throw WorkError(ErrorNumber::NotWritable, detail);
    }
    throwSqliteCode(code, detail);
}

void throwSqliteCode(int code, const std::string& detail) {
    switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        throw WorkError(ErrorNumber::Timeout, detail);
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
        throw WorkError(ErrorNumber::DatabaseDamaged, detail);
    case SQLITE_IOERR:
        // A file that cannot be read is as good as missing; one that cannot be written is not.
        if (code == SQLITE_IOERR_READ || code == SQLITE_IOERR_SHORT_READ)
            throw WorkError(ErrorNumber::CannotOpen, detail);
        throw WorkError(ErrorNumber::NotWritable, detail);
    case SQLITE_FULL:
        throw WorkError(ErrorNumber::DiskFull, detail);
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN: // once the file is open, only its journal can fail to open
    case SQLITE_PERM:
        throw WorkError(ErrorNumber::NotWritable, detail);
    case SQLITE_ERROR:
        throw WorkError(ErrorNumber::StatementRefused, detail);
    default:
        // A constraint, memory: the statement was fine but the change was not stored. The windows
        // say nothing for a refused statement, so this must not pass for one.
        throw WorkError(ErrorNumber::ChangeRefused, detail);
    }
}

WorkConnection::WorkConnection(const QString& connectionString, int busyTimeoutMs)
    : m_path(fileOfConnectionString(connectionString)) {
    if (m_path.isEmpty())
        throw WorkError(ErrorNumber::CannotOpen, "no database file in the connection string");
    const QString real = fileInRealFolder(m_path);
    if (real.isEmpty())
        throw WorkError(ErrorNumber::CannotOpen,
                        "open " + QFile::encodeName(m_path).toStdString() + ": no such folder");
    const QByteArray file = QFile::encodeName(real);
    // Read-write where the file allows it, read-only otherwise; never created. SQLite looks at the name with lstat()
    // and opens it with O_NOFOLLOW, so a link put there between the two fails the opening too.
    const int rc = sqlite3_open_v2(file.constData(), &m_db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (rc != SQLITE_OK) {
        const int code = m_db ? sqlite3_extended_errcode(m_db) : rc;
        const std::string detail = "open " + file.toStdString() + ": " + sqlite3_errstr(code);
        sqlite3_close(m_db);
        m_db = nullptr;
        if (code == SQLITE_CANTOPEN_SYMLINK || isLink(file))
            throw WorkError(ErrorNumber::DatabaseIsLink, detail + " (a symbolic link)");
        throw WorkError(ErrorNumber::CannotOpen, detail);
    }
    sqlite3_extended_result_codes(m_db, 1);
    sqlite3_busy_timeout(m_db, busyTimeoutMs);
    if (!configure(m_db, SQLITE_DBCONFIG_DEFENSIVE, 1) || !configure(m_db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0)) {
        const std::string detail = "configure " + file.toStdString() + ": " + sqlite3_errmsg(m_db);
        sqlite3_close(m_db);
        m_db = nullptr;
        throw WorkError(ErrorNumber::CannotOpen, detail);
    }
    // Opening is lazy in SQLite; reading the schema is what finds a file that is no database.
    const int check = sqlite3_exec(m_db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    if (check != SQLITE_OK) {
        const std::string detail = "check " + file.toStdString() + ": " + sqlite3_errmsg(m_db);
        sqlite3_close(m_db);
        m_db = nullptr;
        const int kind = check & 0xff;
        throw WorkError(kind == SQLITE_BUSY                               ? ErrorNumber::Timeout
                        : kind == SQLITE_NOTADB || kind == SQLITE_CORRUPT ? ErrorNumber::DatabaseDamaged
                                                                          : ErrorNumber::CannotOpen,
                        detail);
    }
}

WorkConnection::~WorkConnection() {
    sqlite3_close_v2(m_db);
}

std::unique_ptr<WorkConnection> openWorkDb(const QString& programDir, int busyTimeoutMs) {
    return std::make_unique<WorkConnection>(rowConnectionString(programDir), busyTimeoutMs);
}

void WorkConnection::execute(const QString& statement) {
    const QByteArray sql = statement.toUtf8();
    char* message = nullptr;
    const int rc = sqlite3_exec(m_db, sql.constData(), nullptr, nullptr, &message);
    sqlite3_free(message);
    if (rc != SQLITE_OK)
        throwSqliteError(m_db, rc, "execute");
}

WorkTransaction::WorkTransaction(WorkConnection& connection) : m_connection(connection) {
    if (connection.m_inTransaction)
        throw WorkError(ErrorNumber::ChangeRefused, "a transaction is already open on this connection");
    const int rc = sqlite3_exec(connection.m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        throwSqliteError(connection.m_db, rc, "begin");
    connection.m_inTransaction = true;
    m_open = true;
}

WorkTransaction::~WorkTransaction() {
    if (m_open) {
        sqlite3_exec(m_connection.m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        m_connection.m_inTransaction = false;
    }
}

void WorkTransaction::commit() {
    if (!m_open)
        return;
    const int rc = sqlite3_exec(m_connection.m_db, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        // A commit that waited too long leaves the transaction open; nothing of it may stay.
        const std::string detail = std::string("commit: ") + sqlite3_errmsg(m_connection.m_db);
        sqlite3_exec(m_connection.m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        m_open = false;
        m_connection.m_inTransaction = false;
        throwSqliteCode(rc, detail);
    }
    m_open = false;
    m_connection.m_inTransaction = false;
}

WorkSnapshot::WorkSnapshot(WorkConnection& connection) : m_connection(connection) {
    if (connection.m_inTransaction)
        throw WorkError(ErrorNumber::ChangeRefused, "a transaction is already open on this connection");
    const int rc = sqlite3_exec(connection.m_db, "BEGIN DEFERRED", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        throwSqliteError(connection.m_db, rc, "begin reading");
    connection.m_inTransaction = true;
}

WorkSnapshot::~WorkSnapshot() {
    // Nothing was changed, so nothing is lost by rolling back.
    sqlite3_exec(m_connection.m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    m_connection.m_inTransaction = false;
}
