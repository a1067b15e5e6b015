/*
 * Loads every row of a "SELECT * FROM [table]" statement into memory at Open, keeping each row's
 * SQLite rowid beside it, and serves reads and writes of the current row from that copy. setValue
 * writes to the copy and also records the value in an edit map keyed by column position. Update
 * turns that map into one INSERT or UPDATE on the captured table and then clears it. AddNew makes
 * a blank row current until Update appends it. Failures are thrown as WorkError, with SQLite
 * errors passed through throwSqliteError.
 */
#include "workrowset.h"

#include "workconnection.h"
#include "workerror.h"

#include <QRegularExpression>

#include <sqlite3.h>

#include <limits>

namespace {

// Owns one prepared statement and finalizes it on every way out of the scope, throws included;
// SQLite accepts a null handle there, so a failed prepare needs no special case.
struct Statement {
    sqlite3_stmt* stmt = nullptr;
    ~Statement() { sqlite3_finalize(stmt); }
};

// Picks the QVariant type from the column's stored type: integers as qint64, text and blobs read
// with their byte length. A SQL NULL, or any other type, gives an invalid QVariant, which isNull
// reports as null.
QVariant columnValue(sqlite3_stmt* stmt, int column)
{
    switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
        return QVariant::fromValue<qint64>(sqlite3_column_int64(stmt, column));
    case SQLITE_FLOAT:
        return sqlite3_column_double(stmt, column);
    case SQLITE_TEXT:
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, column)),
                                 sqlite3_column_bytes(stmt, column));
    case SQLITE_BLOB:
        return QByteArray(static_cast<const char*>(sqlite3_column_blob(stmt, column)),
                          sqlite3_column_bytes(stmt, column));
    default:
        return {};
    }
}

// The integer types and bool bind as 64-bit integers, with true as 1; float and double bind as
// doubles; any other type binds as the UTF-8 text of its toString.
void bindValue(sqlite3_stmt* stmt, int index, const QVariant& value)
{
    if (value.isNull()) {
        sqlite3_bind_null(stmt, index);
        return;
    }
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::Bool:
        sqlite3_bind_int64(stmt, index, value.toLongLong());
        return;
    case QMetaType::Double:
    case QMetaType::Float:
        sqlite3_bind_double(stmt, index, value.toDouble());
        return;
    default: {
        const QByteArray text = value.toString().toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because text is destroyed
        // when this block ends, before the statement is stepped.
        sqlite3_bind_text(stmt, index, text.constData(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    }
}

QString quotedName(const QString& name)
{
    return QLatin1Char('[') + name + QLatin1Char(']');
}

// Null gives NullValue, a value toLongLong cannot read (the text "abc") gives TypeMismatch, and a
// number outside the int32 range, such as 3000000000, gives Overflow.
std::int32_t toInt32(const QVariant& value)
{
    if (value.isNull())
        throw WorkError(ErrorNumber::NullValue, "empty value where a number is needed");
    bool ok = false;
    const qint64 number = value.toLongLong(&ok);
    if (!ok)
        throw WorkError(ErrorNumber::TypeMismatch, "value is not a number");
    if (number < std::numeric_limits<std::int32_t>::min() || number > std::numeric_limits<std::int32_t>::max())
        throw WorkError(ErrorNumber::Overflow, "value does not fit 32 bits");
    return static_cast<std::int32_t>(number);
}

} // namespace

void WorkRowSet::Open(const QString& statement, WorkConnection& connection, int /*cursorType*/, int lockType,
                      const QVariantList& parameters)
{
    // Because Close runs first, a throw anywhere below leaves the set closed rather than holding
    // the previous statement's rows.
    Close();
    // The table a row set changes is the one its statement selects from.
    static const QRegularExpression selectAll(QStringLiteral("^\\s*SELECT\\s+\\*\\s+FROM\\s+\\[([^\\]]+)\\]"),
                                              QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = selectAll.match(statement);
    if (!match.hasMatch())
        throw WorkError(ErrorNumber::StatementRefused, "only SELECT * FROM [table] row sets are supported");
    const QString table = match.captured(1);
    // Replaces everything up to the first "*" with "SELECT rowid, *", so "SELECT * FROM [Days]
    // WHERE d = ?" becomes "SELECT rowid, * FROM [Days] WHERE d = ?". The rowid in column 0 is the
    // key that Update later uses.
    const QString withRowId =
        QStringLiteral("SELECT rowid, *") + statement.mid(match.capturedStart(0)).section(QLatin1Char('*'), 1);
    Statement st;
    const QByteArray sql = withRowId.toUtf8();
    int rc = sqlite3_prepare_v2(connection.handle(), sql.constData(), static_cast<int>(sql.size()), &st.stmt, nullptr);
    if (rc != SQLITE_OK) {
        // A missing table is recognised by the start of SQLite's message and reported as
        // TableMissing with the table name, not as a generic SQLite error.
        if (QString::fromUtf8(sqlite3_errmsg(connection.handle())).startsWith(QLatin1String("no such table")))
            throw WorkError(ErrorNumber::TableMissing, QStringLiteral("no table ") + table);
        throwSqliteError(connection.handle(), rc, "open row set");
    }
    for (int i = 0; i < parameters.size(); ++i)
        bindValue(st.stmt, i + 1, parameters.at(i));
    QStringList columns;
    const int count = sqlite3_column_count(st.stmt);
    // Starts at 1 to leave out the added rowid column, so the positions callers use count from the
    // first table column.
    for (int i = 1; i < count; ++i)
        columns << QString::fromUtf8(sqlite3_column_name(st.stmt, i));

    std::vector<std::int64_t> rowIds;
    std::vector<std::vector<QVariant>> rows;
    // All rows are read before any member changes. An empty result leaves m_rows empty, so Eof is
    // true at once.
    while ((rc = sqlite3_step(st.stmt)) == SQLITE_ROW) {
        rowIds.push_back(sqlite3_column_int64(st.stmt, 0));
        std::vector<QVariant> row;
        row.reserve(static_cast<std::size_t>(count - 1));
        for (int i = 1; i < count; ++i)
            row.push_back(columnValue(st.stmt, i));
        rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE)
        throwSqliteError(connection.handle(), rc, "read row set");

    // Reached only after the read succeeded; setting m_connection is what makes isOpen true.
    m_connection = &connection;
    m_lockType = lockType;
    m_table = table;
    m_columns = columns;
    m_rowIds = std::move(rowIds);
    m_rows = std::move(rows);
    m_current = 0;
}

bool WorkRowSet::Eof() const
{
    return !m_adding && m_current >= m_rows.size();
}

void WorkRowSet::MoveNext()
{
    // Refusing to step while adding or once past the last row keeps m_current at most
    // m_rows.size().
    if (m_adding || m_current >= m_rows.size())
        throw WorkError(ErrorNumber::NoCurrentRow, "no current row");
    ++m_current;
}

void WorkRowSet::AddNew()
{
    if (!isOpen())
        throw WorkError(ErrorNumber::ObjectMissing, "row set is not open");
    if (m_lockType == LockType::ReadOnly)
        throw WorkError(ErrorNumber::StatementRefused, "row set is read-only");
    m_adding = true;
    // One null per column; earlier unsaved edits are dropped, so a second AddNew starts afresh.
    m_newRow.assign(m_columns.size(), QVariant());
    m_edits.clear();
}

int WorkRowSet::positionOf(const QString& name) const
{
    // The first case-insensitive match wins, so of two columns that differ only in case, the later
    // one cannot be reached by name.
    for (int i = 0; i < m_columns.size(); ++i) {
        if (m_columns.at(i).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    throw WorkError(ErrorNumber::OutOfRange, QStringLiteral("no column ") + name);
}

void WorkRowSet::checkPosition(int position) const
{
    if (!isOpen())
        throw WorkError(ErrorNumber::ObjectMissing, "row set is not open");
    if (position < 0 || position >= m_columns.size())
        throw WorkError(ErrorNumber::OutOfRange, "no column at " + std::to_string(position));
}

const std::vector<QVariant>& WorkRowSet::currentRow() const
{
    // During AddNew the new row is current, so reads return values written since AddNew and nulls
    // elsewhere.
    if (m_adding)
        return m_newRow;
    if (m_current >= m_rows.size())
        throw WorkError(ErrorNumber::NoCurrentRow, "no current row");
    return m_rows[m_current];
}

QVariant WorkRowSet::value(int position) const
{
    // The open and range check runs first, so a bad position fails with OutOfRange before the
    // current row is looked at.
    checkPosition(position);
    return currentRow()[static_cast<std::size_t>(position)];
}

QVariant WorkRowSet::value(const QString& name) const
{
    return value(positionOf(name));
}

std::int32_t WorkRowSet::intValue(int position) const
{
    return toInt32(value(position));
}

std::int32_t WorkRowSet::intValue(const QString& name) const
{
    return toInt32(value(name));
}

QString WorkRowSet::textValue(int position) const
{
    const QVariant v = value(position);
    if (v.isNull())
        throw WorkError(ErrorNumber::NullValue, "empty value where a text is needed");
    return v.toString();
}

QString WorkRowSet::textValue(const QString& name) const
{
    return textValue(positionOf(name));
}

void WorkRowSet::setValue(int position, const QVariant& value)
{
    checkPosition(position);
    if (m_lockType == LockType::ReadOnly)
        throw WorkError(ErrorNumber::StatementRefused, "row set is read-only");
    // The value goes into the in-memory row at once, so value() reads it back before Update.
    if (m_adding) {
        m_newRow[static_cast<std::size_t>(position)] = value;
    } else {
        if (m_current >= m_rows.size())
            throw WorkError(ErrorNumber::NoCurrentRow, "no current row");
        m_rows[m_current][static_cast<std::size_t>(position)] = value;
    }
    // Keyed by position, so writing one column twice keeps only the last value. std::map walks
    // positions in ascending order, which is the order Update uses both for column names and for
    // bindings.
    m_edits[position] = value;
}

void WorkRowSet::setValue(const QString& name, const QVariant& value)
{
    setValue(positionOf(name), value);
}

void WorkRowSet::Update()
{
    if (!isOpen())
        throw WorkError(ErrorNumber::ObjectMissing, "row set is not open");
    if (!m_adding && m_current >= m_rows.size())
        throw WorkError(ErrorNumber::NoCurrentRow, "no current row");
    if (m_lockType == LockType::ReadOnly)
        throw WorkError(ErrorNumber::StatementRefused, "row set is read-only");

    QString sql;
    if (m_adding) {
        // With no column written, the new row is inserted with every column at its default.
        if (m_edits.empty()) {
            sql = QStringLiteral("INSERT INTO ") + quotedName(m_table) + QStringLiteral(" DEFAULT VALUES");
        } else {
            QStringList names;
            QStringList marks;
            // Edits at positions 0 and 2 of columns [Day, Note, Count] give "INSERT INTO [T]
            // ([Day], [Count]) VALUES (?, ?)".
            for (const auto& [position, value] : m_edits) {
                names << quotedName(m_columns.at(position));
                marks << QStringLiteral("?");
            }
            sql = QStringLiteral("INSERT INTO ") + quotedName(m_table) + QStringLiteral(" (") +
                  names.join(QStringLiteral(", ")) + QStringLiteral(") VALUES (") + marks.join(QStringLiteral(", ")) +
                  QLatin1Char(')');
        }
    } else if (!m_edits.empty()) {
        QStringList sets;
        for (const auto& [position, value] : m_edits)
            sets << quotedName(m_columns.at(position)) + QStringLiteral(" = ?");
        sql = QStringLiteral("UPDATE ") + quotedName(m_table) + QStringLiteral(" SET ") +
              sets.join(QStringLiteral(", ")) + QStringLiteral(" WHERE rowid = ?");
    }

    // sql stays empty only for an existing row with no edits; then nothing reaches the database,
    // and only the edit state below is cleared.
    if (!sql.isEmpty()) {
        Statement st;
        const QByteArray text = sql.toUtf8();
        int rc = sqlite3_prepare_v2(m_connection->handle(), text.constData(), static_cast<int>(text.size()), &st.stmt,
                                    nullptr);
        if (rc != SQLITE_OK) {
            if (QString::fromUtf8(sqlite3_errmsg(m_connection->handle())).startsWith(QLatin1String("no such table")))
                throw WorkError(ErrorNumber::TableMissing, QStringLiteral("no table ") + m_table);
            throwSqliteError(m_connection->handle(), rc, "prepare update");
        }
        int index = 1;
        // Bindings follow the same map order as the names built above, so each "?" receives the
        // value of its own column.
        for (const auto& [position, value] : m_edits)
            bindValue(st.stmt, index++, value);
        // For an UPDATE the rowid binds to the last mark, after all the SET values.
        if (!m_adding)
            sqlite3_bind_int64(st.stmt, index, m_rowIds[m_current]);
        rc = sqlite3_step(st.stmt);
        if (rc != SQLITE_DONE)
            throwSqliteError(m_connection->handle(), rc, "update");
        if (m_adding) {
            // The new row becomes the current one, holding what the table now stores for it.
            std::vector<QVariant> stored = m_newRow;
            // This is the rowid of the insert just made on this connection, and later Updates of
            // this row use it.
            const std::int64_t rowId = sqlite3_last_insert_rowid(m_connection->handle());
            Statement back;
            const QByteArray select =
                (QStringLiteral("SELECT * FROM ") + quotedName(m_table) + QStringLiteral(" WHERE rowid = ?")).toUtf8();
            // If the read-back cannot be prepared or finds no row, the new row keeps the values
            // written since AddNew, with nulls elsewhere. This SELECT has no rowid column, so
            // column i lines up with position i.
            if (sqlite3_prepare_v2(m_connection->handle(), select.constData(), -1, &back.stmt, nullptr) == SQLITE_OK) {
                sqlite3_bind_int64(back.stmt, 1, rowId);
                if (sqlite3_step(back.stmt) == SQLITE_ROW) {
                    for (int i = 0; i < sqlite3_column_count(back.stmt) && i < static_cast<int>(stored.size()); ++i)
                        stored[static_cast<std::size_t>(i)] = columnValue(back.stmt, i);
                }
            }
            m_rowIds.push_back(rowId);
            m_rows.push_back(std::move(stored));
            // The added row is appended, so one MoveNext after it reaches Eof.
            m_current = m_rows.size() - 1;
        }
    }
    // Reached only when storing succeeded; after a throw above, the new row and its edits remain,
    // so Update can be called again.
    m_adding = false;
    m_newRow.clear();
    m_edits.clear();
}

void WorkRowSet::Close()
{
    // Resets everything except m_lockType, which the next Open sets again.
    m_connection = nullptr;
    m_table.clear();
    m_columns.clear();
    m_rowIds.clear();
    m_rows.clear();
    m_current = 0;
    m_adding = false;
    m_newRow.clear();
    m_edits.clear();
}
