/*
 * Implements DayStore for the work database file through SQLite, and hands every call to
 * ServerDayStore instead when the constructor found a server in qdsetup.ini. Each file call checks
 * the month table's name, opens a fresh connection and reads through WorkRowSet. It also checks
 * that the table's leading columns match columnNames before it uses any value. changeDay reads the
 * day's row, asks the caller's decide for new values, then writes the row and the extras inside
 * one WorkTransaction that commits last. The counted-pages and tally-marks tables are made on
 * first write, and reads treat them as empty while they are missing.
 */
#include "daystore.h"

#include "serverdaystore.h"
#include "settingsfile.h"
#include "workconnection.h"
#include "workerror.h"
#include "workrowset.h"

#include <QDir>
#include <QRegularExpression>
#include <QSysInfo>

#include <sqlite3.h>

namespace {

// Month tables are named by the month's number alone; nothing else is ever put into a statement.
void checkTableName(const QString& table)
{
    // Only the names 1月数据 to 12月数据 pass, because the name is pasted into statements between
    // brackets and cannot be bound as a parameter. For example, "3月数据" passes, while "13月数据" and
    // "03月数据" throw StatementRefused.
    static const QRegularExpression monthTable(QStringLiteral("^(?:[1-9]|1[0-2])月数据$"));
    if (!monthTable.match(table).hasMatch())
        throw WorkError(ErrorNumber::StatementRefused, QStringLiteral("not a month table: ") + table);
}

QString bracketed(const QString& name)
{
    return QLatin1Char('[') + name + QLatin1Char(']');
}

// The date is bound as the statement's one parameter. Ordering by rowid makes the first row of a
// duplicated date the one a reader meets first.
QString dayStatement(const QString& table)
{
    // Trailing blanks of the stored date do not count, as the column is a fixed-width text.
    return QStringLiteral("SELECT * FROM ") + bracketed(table) + QStringLiteral(" WHERE rtrim(") +
           bracketed(DayStore::columnNames().at(0)) + QStringLiteral(") = ? ORDER BY rowid");
}

// The row set's columns must begin with the month table's own, in their order; values are then read and
// written by name, never into a column that happens to sit at a position.
void checkLayout(const WorkRowSet& rs, const QString& table)
{
    const QStringList& expected = DayStore::columnNames();
    const QStringList& found = rs.fieldNames();
    // Extra columns after the expected ones are allowed. Fewer, renamed or reordered leading
    // columns throw BadTableLayout.
    if (found.size() < expected.size() || found.mid(0, expected.size()) != expected)
        throw WorkError(ErrorNumber::BadTableLayout,
                        QStringLiteral("month table %1 has the columns %2").arg(table, found.join(QLatin1Char(','))));
}

DayRow rowOf(const WorkRowSet& rs)
{
    DayRow row;
    const QVariant date = rs.value(DayStore::columnNames().at(0));
    row.date = date.isNull() ? QString() : date.toString();
    // Strips the char(20) padding, so stored dates compare equal to trimmed day text.
    while (row.date.endsWith(QLatin1Char(' ')))
        row.date.chop(1);
    for (int c = 0; c < DayColumnCount; ++c) {
        const auto column = static_cast<DayColumn>(c);
        // A Null count is marked in `empty` and left as 0 in `counts`, so that require can refuse
        // it later.
        if (rs.value(DayStore::columnName(column)).isNull())
            row.empty.set(static_cast<std::size_t>(c));
        else
            row.counts[column] = rs.intValue(DayStore::columnName(column));
    }
    return row;
}

// Runs `sql` once with no parameter, or once for each of `values` bound to its one "?", prepared once.
void execute(WorkConnection& conn, const QString& sql, const QStringList& values = {QString()})
{
    sqlite3_stmt* st = nullptr;
    const QByteArray text = sql.toUtf8();
    // A statement without a '?' still runs once for each element of `values`; the default
    // one-element list makes it run exactly once.
    int rc = sqlite3_prepare_v2(conn.handle(), text.constData(), static_cast<int>(text.size()), &st, nullptr);
    if (rc != SQLITE_OK)
        throwSqliteError(conn.handle(), rc, "prepare");
    for (const QString& value : values) {
        if (sqlite3_bind_parameter_count(st) > 0) {
            const QByteArray bytes = value.toUtf8();
            // SQLITE_TRANSIENT makes SQLite copy the bytes, because `bytes` is destroyed at the
            // end of each pass.
            sqlite3_bind_text(st, 1, bytes.constData(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
        }
        rc = sqlite3_step(st);
        // Resetting lets the same prepared statement run again for the next value.
        sqlite3_reset(st);
        // The statement is finalized before the throw, so it does not stay open on the connection.
        if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
            sqlite3_finalize(st);
            throwSqliteError(conn.handle(), rc, "execute");
        }
    }
    sqlite3_finalize(st);
}

bool tableExists(WorkConnection& conn, const QString& table)
{
    sqlite3_stmt* st = nullptr;
    // Looks the name up in sqlite_master, so that a missing table can be told apart from other
    // reasons a statement fails.
    int rc = sqlite3_prepare_v2(conn.handle(), "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", -1, &st,
                                nullptr);
    if (rc != SQLITE_OK)
        throwSqliteError(conn.handle(), rc, "prepare");
    const QByteArray name = table.toUtf8();
    sqlite3_bind_text(st, 1, name.constData(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    rc = sqlite3_step(st);
    sqlite3_finalize(st);
    // SQLITE_DONE means there is no such table; any code other than ROW or DONE is an error.
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        throwSqliteError(conn.handle(), rc, "look up a table");
    return rc == SQLITE_ROW;
}

} // namespace

void DayRow::require(std::initializer_list<DayColumn> columns) const
{
    for (const DayColumn column : columns) {
        // Columns are checked in the order given, and the first empty one throws, naming that
        // column and the date.
        if (empty.test(static_cast<std::size_t>(column)))
            throw WorkError(ErrorNumber::NullValue,
                            QStringLiteral("%1 of %2 is empty").arg(DayStore::columnName(column), date));
    }
}

bool DayChange::isEmpty() const
{
    for (const auto& value : values) {
        if (value)
            return false;
    }
    return true;
}

DayStore::DayStore(QString programDir, int busyTimeoutMs)
    : m_programDir(std::move(programDir)), m_busyTimeoutMs(busyTimeoutMs)
{
    SettingsFile settings;
    settings.SetIniFile(QDir(m_programDir).filePath(QStringLiteral("qdsetup.ini")));
    const QString server = settings.ReadIni(QStringLiteral("setup"), QStringLiteral("WorkDbServer")).trimmed();
    // An empty or missing WorkDbServer keeps the store on the file, with m_server left null.
    if (server.isEmpty() || server == SettingsFile::Missing)
        return;
    QString schema = settings.ReadIni(QStringLiteral("setup"), QStringLiteral("WorkDbSchema")).trimmed();
    // A missing schema is cleared to empty, the same as when none is given.
    if (schema == SettingsFile::Missing)
        schema.clear();
    // This computer's and this data folder's own: the pages one computer counted are never taken for another's.
    const QString owner = QString::fromLatin1(QSysInfo::machineUniqueId()) + QLatin1Char(':') +
                          QDir(m_programDir).absolutePath();
    m_server = std::make_shared<const ServerDayStore>(server, schema, owner, busyTimeoutMs);
}

const QStringList& DayStore::columnNames()
{
    static const QStringList names = {
        QStringLiteral("统计日期"), QStringLiteral("回答问题"), QStringLiteral("检举数量"), QStringLiteral("转移数量"),
        QStringLiteral("删除问题"), QStringLiteral("推荐数量"), QStringLiteral("加精数量")};
    return names;
}

const QString& DayStore::columnName(DayColumn column)
{
    // The +1 skips the date column: DayColumn::Answers (0) gives index 1, 回答问题.
    return columnNames().at(static_cast<int>(column) + 1);
}

QString DayStore::createStatement(const QString& table)
{
    // The statement's text is part of the file format the other program and older copies rely on.
    return QStringLiteral("CREATE TABLE [") + table + QStringLiteral("] ([统计日期] char(20)") +
           QStringLiteral(", [回答问题] int default 0") + QStringLiteral(", [检举数量] int default 0") +
           QStringLiteral(", [转移数量] int default 0") + QStringLiteral(", [删除问题] int default 0") +
           QStringLiteral(", [推荐数量] int default 0") + QStringLiteral(", [加精数量] int default 0)");
}

std::unique_ptr<WorkConnection> DayStore::open() const
{
    return OpenWorkDb(m_programDir, m_busyTimeoutMs);
}

DayStore::Created DayStore::createMonthTable(const QString& table) const
{
    checkTableName(table);
    if (m_server)
        return m_server->createMonthTable(table);
    WorkConnection conn(schemaConnectionString(m_programDir), m_busyTimeoutMs);
    try {
        // Success means the table is new. An existing table makes CREATE TABLE refuse, and that
        // refusal is caught below.
        conn.Execute(createStatement(table));
        return Created::New;
    } catch (const WorkError& e) {
        // Refused because the table is there already: every start after the first in a month.
        if (e.number() != ErrorNumber::StatementRefused || !tableExists(conn, table))
            throw;
    }
    // A query for no rows (WHERE 0) is enough to learn the existing table's columns for
    // checkLayout.
    WorkRowSet rs;
    rs.Open(QStringLiteral("SELECT * FROM ") + bracketed(table) + QStringLiteral(" WHERE 0"), conn, CursorType::Keyset,
            LockType::ReadOnly);
    checkLayout(rs, table);
    return Created::Existing;
}

void DayStore::checkMonthTable(const QString& table) const
{
    checkTableName(table);
    if (m_server)
        return m_server->checkMonthTable(table);
    const auto conn = open();
    WorkRowSet rs;
    // The same zero-row query as in createMonthTable; only the column layout is checked here.
    rs.Open(QStringLiteral("SELECT * FROM ") + bracketed(table) + QStringLiteral(" WHERE 0"), *conn, CursorType::Keyset,
            LockType::ReadOnly);
    checkLayout(rs, table);
}

std::optional<DayRow> DayStore::readDay(const QString& table, const QString& day) const
{
    checkTableName(table);
    if (m_server)
        return m_server->readDay(table, day);
    const auto conn = open();
    WorkRowSet rs;
    // The day is trimmed to match the rtrim applied to the stored date, so padding on either side
    // does not miss the row.
    rs.Open(dayStatement(table), *conn, CursorType::Keyset, LockType::ReadOnly, {day.trimmed()});
    checkLayout(rs, table);
    if (rs.Eof())
        return std::nullopt;
    return rowOf(rs);
}

std::vector<DayRow> DayStore::readMonth(const QString& table) const
{
    checkTableName(table);
    if (m_server)
        return m_server->readMonth(table);
    const auto conn = open();
    // One statement, so the whole month is read under one short shared lock and a change of the other program
    // is either wholly in it or not at all.
    WorkRowSet rs;
    rs.Open(QStringLiteral("SELECT * FROM ") + bracketed(table) + QStringLiteral(" ORDER BY rowid"), *conn,
            CursorType::Keyset, LockType::ReadOnly);
    checkLayout(rs, table);
    std::vector<DayRow> rows;
    // A date seen before is skipped, so each date keeps only its first row in rowid order.
    QSet<QString> seen;
    for (; !rs.Eof(); rs.MoveNext()) {
        DayRow row = rowOf(rs);
        if (seen.contains(row.date))
            continue;
        seen.insert(row.date);
        rows.push_back(std::move(row));
    }
    return rows;
}

DayRow DayStore::changeDay(const QString& table, const QString& day,
                           const std::function<DayChange(const std::optional<DayRow>&)>& decide,
                           const DayChangeExtras& extras) const
{
    checkTableName(table);
    if (m_server)
        return m_server->changeDay(table, day, decide, extras);
    const QString date = day.trimmed();
    const auto conn = open();
    // The commit comes only at the end, so the read, decide's answer and every write below belong
    // to one transaction.
    WorkTransaction transaction(*conn);

    WorkRowSet rs;
    rs.Open(dayStatement(table), *conn, CursorType::Keyset, LockType::Optimistic, {date});
    checkLayout(rs, table);
    // `before` is empty when no row carries the date; decide sees the row as it is stored now.
    const std::optional<DayRow> before = rs.Eof() ? std::nullopt : std::optional<DayRow>(rowOf(rs));
    const DayChange change = decide(before);

    // A new row gets the trimmed date. Count columns the change leaves unset take their default of
    // 0.
    if (!before) {
        rs.AddNew();
        rs.setValue(columnNames().at(0), date);
    }
    for (int c = 0; c < DayColumnCount; ++c) {
        if (const auto& value = change.values[static_cast<std::size_t>(c)])
            rs.setValue(columnName(static_cast<DayColumn>(c)), *value);
    }
    // An existing row with an empty change is not written. A new row is written even when the
    // change sets no count.
    if (!before || !change.isEmpty())
        rs.Update();
    // The returned row is read back from the row set after the update, so it reflects what was
    // written.
    DayRow after = rowOf(rs);

    if (!extras.countedPages.isEmpty()) {
        // The table is made on first use, so files without it still work.
        execute(*conn, QStringLiteral("CREATE TABLE IF NOT EXISTS ") + CountedPagesTable +
                           QStringLiteral(" (url TEXT PRIMARY KEY, stamp INTEGER)"));
        // Each address is bound in turn to one prepared insert; REPLACE refreshes the stamp of an
        // address that is already there.
        execute(*conn,
                QStringLiteral("INSERT OR REPLACE INTO ") + CountedPagesTable +
                    QStringLiteral(" (url, stamp) VALUES (?, strftime('%s', 'now'))"),
                extras.countedPages);
    }
    if (!extras.tallyMark.isEmpty()) {
        execute(*conn, QStringLiteral("CREATE TABLE IF NOT EXISTS ") + TallyMarksTable +
                           QStringLiteral(" (mark TEXT PRIMARY KEY, stamp INTEGER)"));
        // Marks older than TallyMarkDays are pruned first: 7 × 86400 = 604800 seconds before now.
        execute(*conn, QStringLiteral("DELETE FROM ") + TallyMarksTable +
                           QStringLiteral(" WHERE stamp < strftime('%s', 'now') - %1").arg(TallyMarkDays * 86400));
        execute(*conn,
                QStringLiteral("INSERT OR REPLACE INTO ") + TallyMarksTable +
                    QStringLiteral(" (mark, stamp) VALUES (?, strftime('%s', 'now'))"),
                {extras.tallyMark});
    }
    // Only here do the row change and its extras become stored together.
    transaction.commit();
    return after;
}

QSet<QString> DayStore::countedPages() const
{
    if (m_server)
        return m_server->countedPages();
    QSet<QString> urls;
    const auto conn = open();
    // A missing table means nothing was ever counted, so an empty set is returned rather than an
    // error.
    if (!tableExists(*conn, CountedPagesTable))
        return urls;
    sqlite3_stmt* st = nullptr;
    const QByteArray sql = (QStringLiteral("SELECT url FROM ") + CountedPagesTable).toUtf8();
    int rc = sqlite3_prepare_v2(conn->handle(), sql.constData(), -1, &st, nullptr);
    if (rc != SQLITE_OK)
        throwSqliteError(conn->handle(), rc, "prepare");
    // Each text is read with its byte length, so it is taken in full.
    while ((rc = sqlite3_step(st)) == SQLITE_ROW)
        urls.insert(
            QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), sqlite3_column_bytes(st, 0)));
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE)
        throwSqliteError(conn->handle(), rc, "read counted pages");
    return urls;
}

void DayStore::forgetCountedPages(const QStringList& urls) const
{
    if (m_server)
        return m_server->forgetCountedPages(urls);
    // An empty list returns before any connection is opened.
    if (urls.isEmpty())
        return;
    const auto conn = open();
    if (!tableExists(*conn, CountedPagesTable))
        return;
    // The deletes for all the addresses run in one transaction, through the same prepared
    // statement.
    WorkTransaction transaction(*conn);
    execute(*conn, QStringLiteral("DELETE FROM ") + CountedPagesTable + QStringLiteral(" WHERE url = ?"), urls);
    transaction.commit();
}

bool DayStore::hasTallyMark(const QString& mark) const
{
    if (m_server)
        return m_server->hasTallyMark(mark);
    const auto conn = open();
    // A missing tally table means no tally was ever stored.
    if (!tableExists(*conn, TallyMarksTable))
        return false;
    sqlite3_stmt* st = nullptr;
    const QByteArray sql =
        (QStringLiteral("SELECT 1 FROM ") + TallyMarksTable + QStringLiteral(" WHERE mark = ?")).toUtf8();
    int rc = sqlite3_prepare_v2(conn->handle(), sql.constData(), -1, &st, nullptr);
    if (rc != SQLITE_OK)
        throwSqliteError(conn->handle(), rc, "prepare");
    const QByteArray value = mark.toUtf8();
    sqlite3_bind_text(st, 1, value.constData(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    rc = sqlite3_step(st);
    sqlite3_finalize(st);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        throwSqliteError(conn->handle(), rc, "look up a tally mark");
    return rc == SQLITE_ROW;
}
