#include "fileledger.h"

#include "datetext.h"
#include "ledgerrows.h"
#include "workconnection.h"
#include "workerror.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUuid>

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <map>

namespace {

QString bracketed(const QString& name) {
    return QLatin1Char('[') + name + QLatin1Char(']');
}

// The month tables' columns, bracketed, in their order.
QString columnList() {
    QStringList names;
    for (const QString& name : Ledger::columnNames())
        names << bracketed(name);
    return names.join(QStringLiteral(", "));
}

// One prepared statement; every result is checked and turned into the WorkError its code stands for.
class Statement {
public:
    Statement(WorkConnection& connection, const QString& sql) : m_db(connection.handle()) {
        const QByteArray text = sql.toUtf8();
        const int rc = sqlite3_prepare_v2(m_db, text.constData(), static_cast<int>(text.size()), &m_stmt, nullptr);
        if (rc != SQLITE_OK) {
            const QString message = QString::fromUtf8(sqlite3_errmsg(m_db));
            if (message.startsWith(QLatin1String("no such table")))
                throw WorkError(ErrorNumber::TableMissing, message);
            if (message.startsWith(QLatin1String("no such column")))
                throw WorkError(ErrorNumber::BadTableLayout, message);
            throwSqliteError(m_db, rc, "prepare");
        }
    }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, const QString& value) {
        const QByteArray bytes = value.toUtf8();
        sqlite3_bind_text(m_stmt, index, bytes.constData(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& bind(int index, std::int64_t value) {
        sqlite3_bind_int64(m_stmt, index, value);
        return *this;
    }
    // True while there is a row to read; false when the statement is done.
    bool step() {
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc != SQLITE_DONE)
            throwSqliteError(m_db, rc, "step");
        return false;
    }
    void run() {
        while (step()) {
        }
    }
    void reset() { sqlite3_reset(m_stmt); }

    bool isNull(int column) const { return sqlite3_column_type(m_stmt, column) == SQLITE_NULL; }
    std::int64_t integer(int column) const { return sqlite3_column_int64(m_stmt, column); }
    // A text column's UTF-8 bytes, valid until the next step.
    QByteArrayView bytes(int column) const {
        return QByteArrayView(reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column)),
                              sqlite3_column_bytes(m_stmt, column));
    }
    QString text(int column) const {
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column)),
                                 sqlite3_column_bytes(m_stmt, column));
    }

private:
    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
};

bool tableExists(WorkConnection& conn, const QString& table) {
    Statement st(conn, QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"));
    st.bind(1, table);
    return st.step();
}

// Whether a name is one the ledger keeps a table under: a month's or one of its own, whose names SQLite matches
// without regard to case.
bool isLedgerName(const QString& name) {
    if (Ledger::isMonthTable(name))
        return true;
    for (const QString& own :
         {Ledger::CountedPagesTable, Ledger::BaselinesTable, Ledger::EarlierTallyMarksTable, Ledger::LayoutTable}) {
        if (name.compare(own, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// What the file's schema holds that the ledger did not make and that SQLite would run or read in its place: every
// trigger (it runs with the ledger's own changes), view and virtual table (one can stand in for a month table), an
// index on one of the ledger's tables or under its names, and any entry whose statement is not a plain CREATE TABLE
// or CREATE INDEX. SQLite makes the schema from the statements, not from the type and name beside them, so the
// statement is what is judged. Ordinary tables of other names and the indexes that key constraints make are left be.
QStringList foreignObjects(WorkConnection& conn) {
    static const QRegularExpression plainTable(QStringLiteral("^CREATE\\s+TABLE\\s"),
                                               QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression plainIndex(QStringLiteral("^CREATE\\s+(UNIQUE\\s+)?INDEX\\s"),
                                               QRegularExpression::CaseInsensitiveOption);
    Statement st(conn, QStringLiteral("SELECT type, name, tbl_name, rootpage, sql IS NULL, sql FROM sqlite_master"));
    QStringList found;
    while (st.step()) {
        const QString type = st.text(0);
        const QString name = st.text(1);
        const QString sql = st.text(5);
        bool fits = false;
        if (type == QLatin1String("table"))
            fits = st.integer(3) > 0 && plainTable.match(sql).hasMatch();
        else if (type == QLatin1String("index") && st.integer(4) != 0)
            fits = name.startsWith(QLatin1String("sqlite_autoindex_"));
        else if (type == QLatin1String("index"))
            fits = plainIndex.match(sql).hasMatch() && !isLedgerName(name) && !isLedgerName(st.text(2));
        if (!fits)
            found << type + QLatin1Char(' ') + name;
    }
    return found;
}

// The file's layout: the version its layout table records, or 1 for a file without it (as earlier versions made
// every file).
int layoutOf(WorkConnection& conn) {
    if (!tableExists(conn, Ledger::LayoutTable))
        return 1;
    Statement st(conn, QStringLiteral("SELECT value FROM ") + Ledger::LayoutTable +
                           QStringLiteral(" WHERE name = 'version'"));
    if (!st.step())
        return 1;
    bool ok = false;
    const int version = st.text(0).trimmed().toInt(&ok);
    return ok ? version : Ledger::CurrentLayout + 1;
}

// Refuses a file whose schema holds foreign objects, before any statement could run or read one, and one of a
// layout newer than this program knows. Called inside the call's transaction or snapshot, so the schema cannot
// change between the look and the statements after it. Returns the file's layout.
int refuseForeignObjects(WorkConnection& conn) {
    const QStringList found = foreignObjects(conn);
    if (!found.isEmpty())
        throw WorkError(ErrorNumber::ForeignObjects, QStringLiteral("%1 holds objects the ledger did not make: %2")
                                                         .arg(conn.path(), found.join(QStringLiteral(", "))));
    const int layout = layoutOf(conn);
    if (layout > Ledger::CurrentLayout)
        throw WorkError(ErrorNumber::LayoutTooNew, QStringLiteral("%1 has layout %2, this program knows %3")
                                                       .arg(conn.path())
                                                       .arg(layout)
                                                       .arg(Ledger::CurrentLayout));
    return layout;
}

// Brings the layout of a file up to date in the transaction of a change that found it older: a file of earlier
// versions gets the layout table, with the version and an identity of its own.
void upgradeLayout(WorkConnection& conn, int layout) {
    if (layout >= Ledger::CurrentLayout)
        return;
    Statement(conn, QStringLiteral("CREATE TABLE IF NOT EXISTS ") + Ledger::LayoutTable +
                        QStringLiteral(" (name TEXT PRIMARY KEY, value TEXT NOT NULL)"))
        .run();
    Statement(conn, QStringLiteral("INSERT OR REPLACE INTO ") + Ledger::LayoutTable +
                        QStringLiteral(" (name, value) VALUES ('version', ?)"))
        .bind(1, QString::number(Ledger::CurrentLayout))
        .run();
    Statement(conn, QStringLiteral("INSERT OR IGNORE INTO ") + Ledger::LayoutTable +
                        QStringLiteral(" (name, value) VALUES ('identity', ?)"))
        .bind(1, QUuid::createUuid().toString(QUuid::WithoutBraces))
        .run();
}

// Refuses as refuseForeignObjects() does, then brings the layout up to date: the start of every change.
void prepareChange(WorkConnection& conn) {
    upgradeLayout(conn, refuseForeignObjects(conn));
}

struct MonthTable {
    QString name;
    int month = 0;
    bool wellShaped = false;
};

// The month tables of the file in the order of their months, each with whether its columns begin with the
// ledger's own in their order.
std::vector<MonthTable> monthTables(WorkConnection& conn) {
    Statement st(conn,
                 QStringLiteral("SELECT name, sql FROM sqlite_master WHERE type = 'table' AND name LIKE '%月数据'"));
    std::map<int, MonthTable> found;
    const QStringList& expected = Ledger::columnNames();
    while (st.step()) {
        const QString name = st.text(0);
        if (!Ledger::isMonthTable(name))
            continue;
        // A table made by the month-table statement has the columns; one made otherwise is looked at column by
        // column.
        bool wellShaped = st.text(1) == Ledger::createStatement(name);
        if (!wellShaped) {
            Statement info(conn, QStringLiteral("SELECT name FROM pragma_table_info(?) ORDER BY cid"));
            info.bind(1, name);
            QStringList columns;
            while (info.step() && columns.size() < expected.size())
                columns << info.text(0);
            wellShaped = columns == expected;
        }
        const int month = name.left(name.indexOf(QStringLiteral("月"))).toInt();
        found[month] = MonthTable{name, month, wellShaped};
    }
    std::vector<MonthTable> tables;
    for (const auto& [month, table] : found)
        tables.push_back(table);
    return tables;
}

// The month tables, refusing any of the wrong shape: a day's counts cannot be added up past it.
std::vector<MonthTable> readableMonthTables(WorkConnection& conn) {
    std::vector<MonthTable> tables = monthTables(conn);
    for (const MonthTable& table : tables) {
        if (!table.wellShaped)
            throw WorkError(ErrorNumber::BadTableLayout,
                            QStringLiteral("month table %1 does not have the ledger's columns").arg(table.name));
    }
    return tables;
}

// One stored row of a day: where it is and what it holds.
struct StoredRow {
    QString table;
    std::int64_t rowId = 0;
    DayCounts counts;
    std::bitset<DayColumnCount> empty;
};

// Reads the counts of a row whose first selected column is `first`.
void readCounts(const Statement& st, int first, DayCounts& counts, std::bitset<DayColumnCount>& empty) {
    for (int c = 0; c < DayColumnCount; ++c) {
        const int column = first + c;
        if (st.isNull(column)) {
            empty.set(static_cast<std::size_t>(c));
            continue;
        }
        const std::int64_t value = st.integer(column);
        if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
            throw WorkError(ErrorNumber::Overflow, "a stored count does not fit 32 bits");
        counts.values[static_cast<std::size_t>(c)] = static_cast<std::int32_t>(value);
    }
}

// The first row of the day in each month table that holds one.
std::vector<StoredRow> rowsOfDay(WorkConnection& conn, const std::vector<MonthTable>& tables, const QString& date) {
    std::vector<StoredRow> rows;
    if (tables.empty())
        return rows;
    // One statement over the month tables. Trailing blanks of the stored date do not count, as the column is a
    // fixed-width text.
    QStringList selects;
    for (std::size_t i = 0; i < tables.size(); ++i)
        selects << QStringLiteral("SELECT * FROM (SELECT %1, rowid, ").arg(i) + columnList() +
                       QStringLiteral(" FROM ") + bracketed(tables[i].name) + QStringLiteral(" WHERE rtrim(") +
                       bracketed(Ledger::columnNames().at(0)) + QStringLiteral(") = ?1 ORDER BY rowid LIMIT 1)");
    Statement st(conn, selects.join(QStringLiteral(" UNION ALL ")));
    st.bind(1, date);
    while (st.step()) {
        StoredRow row{tables[static_cast<std::size_t>(st.integer(0))].name, st.integer(1), {}, {}};
        readCounts(st, 3, row.counts, row.empty);
        rows.push_back(row);
    }
    return rows;
}

QString dayKey(const QDate& day) {
    return day.toString(Qt::ISODate);
}

// Texts as one JSON array, so that any number of them go to SQLite as one parameter (read by json_each()).
QString jsonArray(const QStringList& texts) {
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(texts)).toJson(QJsonDocument::Compact));
}

void createLedgerTables(WorkConnection& conn) {
    Statement(conn,
              QStringLiteral("CREATE TABLE IF NOT EXISTS ") + Ledger::BaselinesTable +
                  QStringLiteral(" (computer TEXT NOT NULL, day TEXT NOT NULL, answers INTEGER NOT NULL DEFAULT 0, "
                                 "reports INTEGER NOT NULL DEFAULT 0, moves INTEGER NOT NULL DEFAULT 0, "
                                 "deletes INTEGER NOT NULL DEFAULT 0, resets INTEGER NOT NULL DEFAULT 0, "
                                 "PRIMARY KEY (computer, day))"))
        .run();
}

Baselines baselinesIn(WorkConnection& conn, const QString& computer, const QDate& day) {
    Baselines baselines;
    if (!tableExists(conn, Ledger::BaselinesTable))
        return baselines;
    Statement st(conn, QStringLiteral("SELECT answers, reports, moves, deletes, resets FROM ") +
                           Ledger::BaselinesTable + QStringLiteral(" WHERE computer = ? AND day = ?"));
    st.bind(1, computer).bind(2, dayKey(day));
    if (!st.step())
        return baselines;
    for (std::size_t k = 0; k < baselines.values.size(); ++k)
        baselines.values[k] = LedgerRows::checked(st.integer(static_cast<int>(k)));
    baselines.resets = st.integer(4);
    return baselines;
}

} // namespace

FileLedger::FileLedger(QString dataFolder, QString computer, int busyTimeoutMs)
    : m_dataFolder(std::move(dataFolder)), m_computer(std::move(computer)), m_busyTimeoutMs(busyTimeoutMs) {}

std::optional<DayRow> FileLedger::readDay(const QDate& day) const {
    const auto conn = openWorkDb(m_dataFolder, m_busyTimeoutMs);
    const WorkSnapshot snapshot(*conn);
    refuseForeignObjects(*conn);
    return LedgerRows::addUpDay(day, rowsOfDay(*conn, readableMonthTables(*conn), dateText(day)));
}

std::vector<DayRow> FileLedger::readPeriod(const QDate& first, const QDate& last) const {
    const auto conn = openWorkDb(m_dataFolder, m_busyTimeoutMs);
    const WorkSnapshot snapshot(*conn);
    refuseForeignObjects(*conn);
    return daysIn(*conn, first.toJulianDay(), last.toJulianDay());
}

FileHoldings FileLedger::holdings() {
    const auto conn = openWorkDb(m_dataFolder, m_busyTimeoutMs);
    WorkTransaction transaction(*conn);
    prepareChange(*conn);
    FileHoldings held;
    {
        Statement st(*conn,
                     QStringLiteral("SELECT value FROM ") + LayoutTable + QStringLiteral(" WHERE name = 'identity'"));
        if (st.step())
            held.identity = st.text(0);
    }
    if (held.identity.isEmpty()) {
        held.identity = QUuid::createUuid().toString(QUuid::WithoutBraces);
        Statement(*conn, QStringLiteral("INSERT INTO ") + LayoutTable +
                             QStringLiteral(" (name, value) VALUES "
                                            "('identity', ?)"))
            .bind(1, held.identity)
            .run();
    }
    held.days = daysIn(*conn, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max());
    if (tableExists(*conn, BaselinesTable)) {
        Statement st(*conn, QStringLiteral("SELECT computer, day, answers, reports, moves, deletes FROM ") +
                                BaselinesTable + QStringLiteral(" ORDER BY computer, day"));
        while (st.step()) {
            FileHoldings::ComputerBaselines& row = held.baselines.emplace_back();
            row.computer = st.text(0);
            row.day = QDate::fromString(st.text(1), Qt::ISODate);
            for (std::size_t k = 0; k < row.values.size(); ++k)
                row.values[k] = LedgerRows::checked(st.integer(static_cast<int>(k) + 2));
            if (!row.day.isValid())
                held.baselines.pop_back();
        }
    }
    if (tableExists(*conn, CountedPagesTable)) {
        Statement st(*conn, QStringLiteral("SELECT url FROM ") + CountedPagesTable);
        while (st.step())
            held.countedPages << st.text(0);
    }
    transaction.commit();
    return held;
}

std::vector<DayRow> FileLedger::daysIn(WorkConnection& connection, qint64 from, qint64 to) {
    WorkConnection* conn = &connection;
    const std::vector<MonthTable> tables = readableMonthTables(*conn);
    std::vector<LedgerRows::Row> rows;
    if (tables.empty())
        return {};
    // One statement over the month tables, each read in its stored order; rows are told apart by the date they
    // carry, not by the table they are in.
    QStringList selects;
    for (const MonthTable& table : tables)
        selects << QStringLiteral("SELECT %1, ").arg(table.month) + columnList() + QStringLiteral(" FROM ") +
                       bracketed(table.name);
    Statement st(*conn, selects.join(QStringLiteral(" UNION ALL ")));
    while (st.step()) {
        const QDate day = LedgerRows::dayOf(st.bytes(1));
        if (!day.isValid() || day.toJulianDay() < from || day.toJulianDay() > to)
            continue;
        LedgerRows::Row& row = rows.emplace_back();
        row.julianDay = day.toJulianDay();
        row.table = static_cast<int>(st.integer(0));
        readCounts(st, 2, row.counts, row.empty);
    }
    return LedgerRows::addUp(std::move(rows));
}

DayRow FileLedger::changeDay(const QDate& day, const std::function<DayChange(const DayState&)>& decide) {
    const QString date = dateText(day);
    const auto conn = openWorkDb(m_dataFolder, m_busyTimeoutMs);
    WorkTransaction transaction(*conn);
    prepareChange(*conn);

    const std::vector<MonthTable> tables = readableMonthTables(*conn);
    const std::vector<StoredRow> rows = rowsOfDay(*conn, tables, date);
    DayState state{LedgerRows::addUpDay(day, rows), baselinesIn(*conn, m_computer, day)};
    const DayChange change = decide(state);

    const DayRow after = LedgerRows::grown(day, state.row, change);

    // The day's own month table gets the growth when it holds the day; else the table that does; else a new row
    // in its own month's table. One date is never written into two tables.
    const QString own = monthTable(day);
    const auto target = std::find_if(rows.begin(), rows.end(), [&](const StoredRow& r) { return r.table == own; });
    const StoredRow* stored = target != rows.end() ? &*target : rows.empty() ? nullptr : &rows.front();
    QStringList grown;
    for (int c = 0; c < DayColumnCount; ++c) {
        if (change.growth.values[static_cast<std::size_t>(c)] != 0)
            grown << bracketed(columnName(static_cast<DayColumn>(c)));
    }
    if (stored) {
        if (!grown.isEmpty()) {
            for (int c = 0; c < DayColumnCount; ++c)
                LedgerRows::checked(std::int64_t{stored->counts.values[static_cast<std::size_t>(c)]} +
                                    change.growth.values[static_cast<std::size_t>(c)]);
            QStringList sets;
            for (const QString& column : std::as_const(grown))
                sets << column + QStringLiteral(" = ") + column + QStringLiteral(" + ?");
            Statement st(*conn, QStringLiteral("UPDATE ") + bracketed(stored->table) + QStringLiteral(" SET ") +
                                    sets.join(QStringLiteral(", ")) + QStringLiteral(" WHERE rowid = ?"));
            int index = 1;
            for (const std::int32_t growth : change.growth.values) {
                if (growth != 0)
                    st.bind(index++, std::int64_t{growth});
            }
            st.bind(index, stored->rowId).run();
        }
    } else {
        if (std::none_of(tables.begin(), tables.end(), [&](const MonthTable& t) { return t.name == own; }))
            Statement(*conn, createStatement(own)).run();
        QStringList marks{QStringLiteral("?")};
        for (int i = 0; i < grown.size(); ++i)
            marks << QStringLiteral("?");
        Statement st(*conn, QStringLiteral("INSERT INTO ") + bracketed(own) + QStringLiteral(" (") +
                                (QStringList{bracketed(columnNames().at(0))} + grown).join(QStringLiteral(", ")) +
                                QStringLiteral(") VALUES (") + marks.join(QStringLiteral(", ")) + QLatin1Char(')'));
        st.bind(1, date);
        int index = 2;
        for (const std::int32_t growth : change.growth.values) {
            if (growth != 0)
                st.bind(index++, std::int64_t{growth});
        }
        st.run();
    }

    if (change.baselines) {
        createLedgerTables(*conn);
        Statement st(*conn,
                     QStringLiteral("INSERT INTO ") + BaselinesTable +
                         QStringLiteral(" (computer, day, answers, reports, moves, deletes) VALUES (?, ?, ?, ?, ?, ?) "
                                        "ON CONFLICT (computer, day) DO UPDATE SET answers = excluded.answers, "
                                        "reports = excluded.reports, moves = excluded.moves, "
                                        "deletes = excluded.deletes"));
        st.bind(1, m_computer).bind(2, dayKey(day));
        for (std::size_t k = 0; k < change.baselines->size(); ++k)
            st.bind(static_cast<int>(k) + 3, std::int64_t{(*change.baselines)[k]});
        st.run();
    }
    if (!change.countedPages.isEmpty()) {
        Statement(*conn, QStringLiteral("CREATE TABLE IF NOT EXISTS ") + CountedPagesTable +
                             QStringLiteral(" (url TEXT PRIMARY KEY, stamp INTEGER)"))
            .run();
        // One statement for every page, however many.
        Statement(*conn, QStringLiteral("INSERT OR REPLACE INTO ") + CountedPagesTable +
                             QStringLiteral(" (url, stamp) SELECT value, strftime('%s', 'now') FROM json_each(?)"))
            .bind(1, jsonArray(change.countedPages))
            .run();
    }
    transaction.commit();
    return after;
}

DayRow FileLedger::correctDay(const QDate& day, const std::function<DayCounts(const std::optional<DayRow>&)>& decide) {
    const QString date = dateText(day);
    const auto conn = openWorkDb(m_dataFolder, m_busyTimeoutMs);
    WorkTransaction transaction(*conn);
    prepareChange(*conn);

    const std::vector<MonthTable> tables = readableMonthTables(*conn);
    const std::vector<StoredRow> rows = rowsOfDay(*conn, tables, date);
    const DayRow after = LedgerRows::corrected(day, decide(LedgerRows::addUpDay(day, rows)));

    // The row that takes the counts is the one a change would grow; the day's rows in other tables count for
    // nothing afterwards.
    const QString own = monthTable(day);
    const auto target = std::find_if(rows.begin(), rows.end(), [&](const StoredRow& r) { return r.table == own; });
    const StoredRow* stored = target != rows.end() ? &*target : rows.empty() ? nullptr : &rows.front();
    QStringList sets;
    for (int c = 0; c < DayColumnCount; ++c)
        sets << bracketed(columnName(static_cast<DayColumn>(c))) + QStringLiteral(" = ?");
    const auto setRow = [&](const StoredRow& row, const DayCounts& counts) {
        Statement st(*conn, QStringLiteral("UPDATE ") + bracketed(row.table) + QStringLiteral(" SET ") +
                                sets.join(QStringLiteral(", ")) + QStringLiteral(" WHERE rowid = ?"));
        int index = 1;
        for (const std::int32_t value : counts.values)
            st.bind(index++, std::int64_t{value});
        st.bind(index, row.rowId).run();
    };
    for (const StoredRow& row : rows) {
        if (&row != stored)
            setRow(row, DayCounts{});
    }
    if (stored) {
        setRow(*stored, after.counts);
    } else {
        if (std::none_of(tables.begin(), tables.end(), [&](const MonthTable& t) { return t.name == own; }))
            Statement(*conn, createStatement(own)).run();
        Statement st(*conn, QStringLiteral("INSERT INTO ") + bracketed(own) + QStringLiteral(" (") + columnList() +
                                QStringLiteral(") VALUES (?, ?, ?, ?, ?, ?, ?)"));
        st.bind(1, date);
        int index = 2;
        for (const std::int32_t value : after.counts.values)
            st.bind(index++, std::int64_t{value});
        st.run();
    }
    transaction.commit();
    return after;
}

Baselines FileLedger::readBaselines(const QDate& day) const {
    const auto conn = openWorkDb(m_dataFolder, m_busyTimeoutMs);
    const WorkSnapshot snapshot(*conn);
    refuseForeignObjects(*conn);
    return baselinesIn(*conn, m_computer, day);
}

void FileLedger::resetBaselines(const QDate& today) {
    const auto conn = openWorkDb(m_dataFolder, m_busyTimeoutMs);
    WorkTransaction transaction(*conn);
    prepareChange(*conn);
    createLedgerTables(*conn);
    Statement(*conn, QStringLiteral("UPDATE ") + BaselinesTable +
                         QStringLiteral(" SET answers = 0, reports = 0, moves = 0, deletes = 0, resets = resets + 1 "
                                        "WHERE computer = ?"))
        .bind(1, m_computer)
        .run();
    Statement(*conn, QStringLiteral("INSERT OR IGNORE INTO ") + BaselinesTable +
                         QStringLiteral(" (computer, day, resets) VALUES (?, ?, 1)"))
        .bind(1, m_computer)
        .bind(2, dayKey(today))
        .run();
    transaction.commit();
}

void FileLedger::adoptBaselines(const QDate& day, const Baselines::Values& values) {
    const auto conn = openWorkDb(m_dataFolder, m_busyTimeoutMs);
    WorkTransaction transaction(*conn);
    prepareChange(*conn);
    createLedgerTables(*conn);
    Statement st(*conn,
                 QStringLiteral("INSERT OR IGNORE INTO ") + BaselinesTable +
                     QStringLiteral(" (computer, day, answers, reports, moves, deletes) VALUES (?, ?, ?, ?, ?, ?)"));
    st.bind(1, m_computer).bind(2, dayKey(day));
    for (std::size_t k = 0; k < values.size(); ++k)
        st.bind(static_cast<int>(k) + 3, std::int64_t{values[k]});
    st.run();
    transaction.commit();
}

bool FileLedger::holdsEarlierTallyMark(const QString& mark) const {
    const auto conn = openWorkDb(m_dataFolder, m_busyTimeoutMs);
    const WorkSnapshot snapshot(*conn);
    refuseForeignObjects(*conn);
    if (!tableExists(*conn, EarlierTallyMarksTable))
        return false;
    Statement st(*conn, QStringLiteral("SELECT 1 FROM ") + EarlierTallyMarksTable + QStringLiteral(" WHERE mark = ?"));
    st.bind(1, mark);
    return st.step();
}

QSet<QString> FileLedger::countedPages() const {
    QSet<QString> urls;
    const auto conn = openWorkDb(m_dataFolder, m_busyTimeoutMs);
    const WorkSnapshot snapshot(*conn);
    refuseForeignObjects(*conn);
    if (!tableExists(*conn, CountedPagesTable))
        return urls;
    Statement st(*conn, QStringLiteral("SELECT url FROM ") + CountedPagesTable);
    while (st.step())
        urls.insert(st.text(0));
    return urls;
}

void FileLedger::forgetCountedPages(const QStringList& urls) {
    if (urls.isEmpty())
        return;
    const auto conn = openWorkDb(m_dataFolder, m_busyTimeoutMs);
    WorkTransaction transaction(*conn);
    prepareChange(*conn);
    if (!tableExists(*conn, CountedPagesTable))
        return;
    Statement(*conn, QStringLiteral("DELETE FROM ") + CountedPagesTable +
                         QStringLiteral(" WHERE url IN (SELECT value FROM json_each(?))"))
        .bind(1, jsonArray(urls))
        .run();
    transaction.commit();
}

QStringList FileLedger::misshapenTables() const {
    const auto conn = openWorkDb(m_dataFolder, m_busyTimeoutMs);
    const WorkSnapshot snapshot(*conn);
    refuseForeignObjects(*conn);
    QStringList names;
    for (const MonthTable& table : monthTables(*conn)) {
        if (!table.wellShaped)
            names << table.name;
    }
    return names;
}

QString FileLedger::databaseFile() const {
    return workDbPath(m_dataFolder);
}
