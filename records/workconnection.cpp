#include "workconnection.h"

#include "workerror.h"

#include <QDir>
#include <QFile>

#include <sqlite3.h>

QString workDbPath(const QString& programDir)
{
    return QDir(programDir).filePath(QStringLiteral("WorkDB.asa"));
}

QString schemaConnectionString(const QString& programDir)
{
    return QStringLiteral("data source=") + workDbPath(programDir) + QStringLiteral(";provider=microsoft.jet.oledb.4.0");
}

QString rowConnectionString(const QString& programDir)
{
    return QStringLiteral("DBQ=") + workDbPath(programDir) + QStringLiteral(";DRIVER={Microsoft Access Driver (*.mdb)}");
}

namespace {

// The file named by "data source=" or "DBQ=" in a connection string.
QString fileOfConnectionString(const QString& connectionString)
{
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

} // namespace

void throwSqliteError(sqlite3* db, int code, const char* what)
{
    const int primary = code & 0xff;
    const std::string detail = std::string(what) + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(code));
    switch (primary) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        throw WorkError(ErrorNumber::Timeout, detail);
    case SQLITE_CANTOPEN:
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_IOERR:
        throw WorkError(ErrorNumber::CannotOpen, detail);
    case SQLITE_ERROR:
        throw WorkError(ErrorNumber::StatementRefused, detail);
    default:
        // A full disk, a constraint, memory: the statement was fine but the change was not stored. The windows
        // say nothing for a refused statement, so this must not pass for one.
        throw WorkError(ErrorNumber::ChangeRefused, detail);
    }
}

WorkConnection::WorkConnection(const QString& connectionString) : m_path(fileOfConnectionString(connectionString))
{
    if (m_path.isEmpty())
        throw WorkError(ErrorNumber::CannotOpen, "no database file in the connection string");
    const QByteArray file = QFile::encodeName(m_path);
    const int rc = sqlite3_open_v2(file.constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const std::string detail = "open " + file.toStdString() + ": " + sqlite3_errstr(rc);
        sqlite3_close(m_db);
        m_db = nullptr;
        throw WorkError(ErrorNumber::CannotOpen, detail);
    }
    sqlite3_busy_timeout(m_db, BusyTimeoutMs);
    // Opening is lazy in SQLite; reading the schema is what finds a file that is no database.
    const int check = sqlite3_exec(m_db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    if (check != SQLITE_OK) {
        const std::string detail = "check " + file.toStdString() + ": " + sqlite3_errmsg(m_db);
        sqlite3_close(m_db);
        m_db = nullptr;
        throw WorkError((check & 0xff) == SQLITE_BUSY ? ErrorNumber::Timeout : ErrorNumber::CannotOpen, detail);
    }
}

WorkConnection::~WorkConnection()
{
    if (m_inWrite)
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close_v2(m_db);
}

std::unique_ptr<WorkConnection> OpenWorkDb(const QString& programDir)
{
    return std::make_unique<WorkConnection>(rowConnectionString(programDir));
}

void WorkConnection::Execute(const QString& statement)
{
    const QByteArray sql = statement.toUtf8();
    char* message = nullptr;
    const int rc = sqlite3_exec(m_db, sql.constData(), nullptr, nullptr, &message);
    sqlite3_free(message);
    if (rc != SQLITE_OK)
        throwSqliteError(m_db, rc, "execute");
}

void WorkConnection::beginWrite()
{
    if (m_inWrite)
        return;
    const int rc = sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        throwSqliteError(m_db, rc, "begin");
    m_inWrite = true;
}

void WorkConnection::commit()
{
    if (!m_inWrite)
        return;
    const int rc = sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        m_inWrite = false;
        throwSqliteError(m_db, rc, "commit");
    }
    m_inWrite = false;
}
