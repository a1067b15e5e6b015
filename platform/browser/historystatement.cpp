/*
 * Wraps one prepared SQLite statement whose failures all go through the owning HistoryDatabase's
 * fail, which throws WorkError naming the statement's SQL. A caller prepares, chains bind calls
 * (each returns the statement), then calls step until false or run, and reads the current row's
 * columns between steps.
 */
#include "historystatement.h"

#include "historydatabase.h"

#include <sqlite3.h>

HistoryStatement::HistoryStatement(HistoryDatabase& db, const char* sql) : m_db(db) {
    const int rc = sqlite3_prepare_v2(db.handle(), sql, -1, &m_stmt, nullptr);
    if (rc != SQLITE_OK)
        db.fail(rc, sql);
}

HistoryStatement::~HistoryStatement() {
    sqlite3_finalize(m_stmt);
}

HistoryStatement& HistoryStatement::bind(int index, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes, since `bytes` is freed when bind returns.
    const int rc = sqlite3_bind_text(m_stmt, index, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK)
        m_db.fail(rc, sqlite3_sql(m_stmt));
    return *this;
}

HistoryStatement& HistoryStatement::bind(int index, std::int64_t value) {
    const int rc = sqlite3_bind_int64(m_stmt, index, value);
    if (rc != SQLITE_OK)
        m_db.fail(rc, sqlite3_sql(m_stmt));
    return *this;
}

HistoryStatement& HistoryStatement::bindNull(int index) {
    const int rc = sqlite3_bind_null(m_stmt, index);
    if (rc != SQLITE_OK)
        m_db.fail(rc, sqlite3_sql(m_stmt));
    return *this;
}

bool HistoryStatement::step() {
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // fail never returns, so no value follows.
    m_db.fail(rc, sqlite3_sql(m_stmt));
}

void HistoryStatement::run() {
    while (step()) {
    }
}

void HistoryStatement::reset() {
    // Rewinds for another run while keeping the bound values; its result code is ignored.
    sqlite3_reset(m_stmt);
}

bool HistoryStatement::isNull(int column) const {
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

std::int64_t HistoryStatement::int64(int column) const {
    return sqlite3_column_int64(m_stmt, column);
}

QByteArrayView HistoryStatement::utf8(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    // The length is taken after sqlite3_column_text, so it counts the UTF-8 form's bytes.
    return QByteArrayView(text, sqlite3_column_bytes(m_stmt, column));
}
