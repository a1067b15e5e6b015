/*
 * Keeps the month tables and two small side tables on a PostgreSQL server over one connection kept
 * between calls. Each public method hands a lambda to withSession, which serialises calls with a
 * mutex, makes a Session when none is kept, and drops it when the connection is no longer up and
 * idle. A call whose only statement met a kept connection closed by the server is run once more on
 * a new one. Session's constructor refuses a password in the settings, connects and sets time
 * limits and the schema. exec runs one parameterised statement and turns its SQLSTATE into an
 * ErrorNumber. changeDay locks, decides and writes a day's row in one transaction, retrying when
 * another computer inserted the same day first.
 */
#include "serverdaystore.h"

#include "workerror.h"

#include <libpq-fe.h>

#include <memory>
#include <type_traits>

namespace {

// The same small tables of the store's own as in the file.
const QString& CountedPagesTable = DayStore::CountedPagesTable;
const QString& TallyMarksTable = DayStore::TallyMarksTable;
constexpr int TallyMarkDays = DayStore::TallyMarkDays;
// A change that met another computer's new row of the same day is tried again, from reading the row.
constexpr int ChangeAttempts = 5;

// Whether a failed login was refused by the server (a wrong or missing password, an unknown user) rather than
// the server not being reached: libpq gives no code for it, only its message.
bool loginRefused(const QString& message)
{
    // libpq gives only the message text, so the test is by substring. Any message containing "does
    // not exist", such as one about a role or a database, counts as a refused login.
    return message.contains(QLatin1String("password authentication failed")) ||
           message.contains(QLatin1String("no password supplied")) ||
           message.contains(QLatin1String("authentication failed")) ||
           message.contains(QLatin1String("does not exist")) || message.contains(QLatin1String("no pg_hba.conf entry"));
}

// The number a failed statement carries, by its SQLSTATE.
std::int32_t numberOf(const QByteArray& state, bool connectionLost)
{
    // A lost connection wins over any code. Class 08 covers connection failures, and 57P01 to
    // 57P03 are the server shutting down, crashing or not yet accepting connections.
    if (connectionLost || state.startsWith("08") || state == "57P01" || state == "57P02" || state == "57P03")
        return ErrorNumber::ServerUnreachable;
    // 42P01 is an undefined table and 3F000 an unknown schema.
    if (state == "42P01" || state == "3F000")
        return ErrorNumber::TableMissing;
    if (state == "42703")
        return ErrorNumber::BadTableLayout;
    // 57014 is a statement cancelled (statement_timeout included), 55P03 is lock_timeout, 40001 a
    // serialization failure and 40P01 a deadlock. All of these are reported as Timeout.
    if (state == "57014" || state == "55P03" || state == "40001" || state == "40P01")
        return ErrorNumber::Timeout;
    // 42501 is a missing privilege and 25006 a write in a read-only transaction.
    if (state == "42501" || state == "25006")
        return ErrorNumber::NotWritable;
    if (state == "22003")
        return ErrorNumber::Overflow;
    return ErrorNumber::StatementRefused;
}

// A string that libpq cannot parse counts as holding no password; the connection attempt then
// reports it.
bool holdsPassword(const QString& connection)
{
    PQconninfoOption* options = PQconninfoParse(connection.toUtf8().constData(), nullptr);
    if (!options)
        return false;
    bool found = false;
    // The option array ends at the entry with a null keyword. An empty password value is not
    // counted.
    for (const PQconninfoOption* o = options; o->keyword; ++o)
        found = found || (qstrcmp(o->keyword, "password") == 0 && o->val && *o->val);
    PQconninfoFree(options);
    return found;
}

// Frees results through PQclear. unique_ptr never passes null to the deleter, so an empty Result
// costs nothing.
struct ResultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// Each name becomes a double-quoted identifier with inner quotes doubled, so a"b becomes "a""b".
// The names are joined with ", ".
QString quotedList(const QStringList& names)
{
    QStringList quoted;
    for (const QString& name : names)
        quoted << QLatin1Char('"') + QString(name).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
    return quoted.join(QStringLiteral(", "));
}

QString quoted(const QString& name)
{
    return quotedList({name});
}

} // namespace

// One connection for one call: set up with the call's time limits and the schema, closed (and anything not
// committed rolled back by the server) when it goes.
class ServerDayStore::Session {
public:
    Session(const QString& connection, const QString& schema, int timeoutMs)
    {
        // The settings file is no place for a secret: a password there is refused, never sent.
        if (holdsPassword(connection))
            throw WorkError(ErrorNumber::ServerLoginRefused,
                            "work database server: the settings hold a password; keep it in the password file");
        // Connecting gives up after a few seconds; the user's own connect_timeout, given in the string, wins.
        const QByteArray dbname = connection.toUtf8();
        // The limit in milliseconds is rounded up to whole seconds, with 2 as the least: 1500
        // gives 2, 5000 gives 5 and 500 gives 2.
        const QByteArray timeout = QByteArray::number(std::max(2, (timeoutMs + 999) / 1000));
        // With expand_dbname set to 1, the user's string stands in the place of dbname, after the
        // keys before it, so any of those it repeats take its value.
        const char* keys[] = {"connect_timeout", "client_encoding", "application_name", "dbname", nullptr};
        const char* values[] = {timeout.constData(), "UTF8", "vardune", dbname.constData(), nullptr};
        m_conn = PQconnectdbParams(keys, values, 1);
        // Silences server notices, such as the one CREATE ... IF NOT EXISTS sends for an object
        // already there, which would otherwise go to stderr.
        if (PQstatus(m_conn) == CONNECTION_OK)
            PQsetNoticeProcessor(m_conn, [](void*, const char*) {}, nullptr);
        if (PQstatus(m_conn) != CONNECTION_OK) {
            // The message belongs to the connection, so it is copied before PQfinish frees it.
            const QString message = QString::fromUtf8(PQerrorMessage(m_conn)).trimmed();
            PQfinish(m_conn);
            m_conn = nullptr;
            throw WorkError(loginRefused(message) ? ErrorNumber::ServerLoginRefused : ErrorNumber::ServerUnreachable,
                            QStringLiteral("work database server: ") + message);
        }
        // Both limits are set in milliseconds, PostgreSQL's default unit for these settings.
        const QString limit = QString::number(timeoutMs);
        exec(QStringLiteral("SET statement_timeout = ") + limit);
        exec(QStringLiteral("SET lock_timeout = ") + limit);
        if (!schema.isEmpty()) {
            // Made once by whoever comes first; looked up first, as making it needs a right that using it does not.
            if (PQntuples(exec(QStringLiteral("SELECT 1 FROM pg_namespace WHERE nspname = $1"), {schema}).get()) == 0) {
                try {
                    exec(QStringLiteral("CREATE SCHEMA IF NOT EXISTS ") + quoted(schema));
                } catch (const WorkError& e) {
                    // Two computers making it at the same moment: the other one's is as good.
                    if (PQntuples(exec(QStringLiteral("SELECT 1 FROM pg_namespace WHERE nspname = $1"), {schema}).get()) == 0)
                        throw;
                }
            }
            // After this, unqualified names resolve in the schema and are created there. That
            // includes the side tables, which are named without quotes.
            exec(QStringLiteral("SET search_path TO ") + quoted(schema));
        }
    }
    ~Session()
    {
        if (m_conn)
            PQfinish(m_conn);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Whether the connection is still up and outside any transaction, fit for the next call.
    bool reusable() const { return PQstatus(m_conn) == CONNECTION_OK && PQtransactionStatus(m_conn) == PQTRANS_IDLE; }
    // Statements sent since the call began: a connection found dead at the first of them changed nothing.
    int sent() const { return m_sent; }
    // Starts the count of statements that withSession uses to decide whether a failed call may be
    // retried.
    void beginCall() { m_sent = 0; }

    // Runs a statement with text parameters (a null QString is SQL NULL); throws WorkError on a failure.
    Result exec(const QString& sql, const QStringList& params = {})
    {
        // Counted before sending, so a failure at the call's first statement leaves sent() at 1.
        ++m_sent;
        std::vector<QByteArray> bytes;
        std::vector<const char*> values;
        // Reserving the full size keeps the vector from reallocating while `values` collects
        // pointers into its elements.
        bytes.reserve(static_cast<std::size_t>(params.size()));
        for (const QString& p : params) {
            bytes.push_back(p.toUtf8());
            // A null QString becomes SQL NULL; an empty but non-null one is sent as ''.
            values.push_back(p.isNull() ? nullptr : bytes.back().constData());
        }
        // No parameter types are given, so the server infers them, and every value and result is
        // text.
        Result result(PQexecParams(m_conn, sql.toUtf8().constData(), static_cast<int>(values.size()), nullptr,
                                   values.data(), nullptr, nullptr, 0));
        // A missing result is treated as a fatal error; its SQLSTATE is then empty, and numberOf
        // goes by the connection state.
        const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
            return result;
        const QByteArray state = result ? QByteArray(PQresultErrorField(result.get(), PG_DIAG_SQLSTATE)) : QByteArray();
        const bool lost = PQstatus(m_conn) != CONNECTION_OK;
        throw WorkError(numberOf(state, lost), QStringLiteral("work database server: %1 (%2)")
                                                   .arg(QString::fromUtf8(PQerrorMessage(m_conn)).trimmed(),
                                                        QString::fromLatin1(state)));
    }

private:
    PGconn* m_conn = nullptr;
    int m_sent = 0;
};

template <typename Call> auto ServerDayStore::withSession(Call call) const
{
    // The one connection carries one call at a time, and other threads wait here without a limit.
    const std::lock_guard<std::mutex> guard(m_mutex);
    for (int attempt = 1;; ++attempt) {
        const bool reused = m_session != nullptr;
        if (!m_session)
            m_session = std::make_unique<Session>(m_connection, m_schema, m_timeoutMs);
        m_session->beginCall();
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<Call, Session&>>) {
                call(*m_session);
                // A call that left a transaction open or lost the connection does not leave the
                // connection to the next call.
                if (!m_session->reusable())
                    m_session.reset();
                return;
            } else {
                auto result = call(*m_session);
                if (!m_session->reusable())
                    m_session.reset();
                return result;
            }
        } catch (const WorkError& e) {
            // At most one statement was sent, so a dead connection at that point means nothing of
            // the call was carried out.
            const bool unsent = m_session->sent() <= 1;
            if (!m_session->reusable())
                m_session.reset();
            // A kept connection the server closed meanwhile (it restarted): one new connection, as nothing of
            // this call reached the server.
            if (reused && unsent && attempt == 1 && e.number() == ErrorNumber::ServerUnreachable)
                continue;
            throw;
        }
    }
}

namespace {

// Selects the date column and then the six counts in DayStore's order, which rowAt relies on.
QString selectDay(const QString& table, const QString& tail)
{
    return QStringLiteral("SELECT ") + quotedList(DayStore::columnNames()) + QStringLiteral(" FROM ") + quoted(table) +
           tail;
}

DayRow rowAt(const PGresult* result, int row)
{
    DayRow day;
    // Column 0 is the date with trailing blanks removed, and column c+1 holds count c.
    day.date = QString::fromUtf8(PQgetvalue(result, row, 0)).trimmed();
    for (int c = 0; c < DayColumnCount; ++c) {
        // A NULL count sets its bit in `empty` and leaves the count at its default. Text that does
        // not parse as a number reads as 0.
        if (PQgetisnull(result, row, c + 1))
            day.empty.set(static_cast<std::size_t>(c));
        else
            day.counts.values[static_cast<std::size_t>(c)] = QByteArray(PQgetvalue(result, row, c + 1)).toInt();
    }
    return day;
}

} // namespace

// Nothing connects here; the first call makes the connection.
ServerDayStore::ServerDayStore(QString connection, QString schema, QString owner, int timeoutMs)
    : m_connection(std::move(connection)), m_schema(std::move(schema)), m_owner(std::move(owner)),
      m_timeoutMs(timeoutMs)
{
}

// Defined here, where Session is a complete type, as destroying the unique_ptr<Session> requires.
ServerDayStore::~ServerDayStore() = default;

DayStore::Created ServerDayStore::createMonthTable(const QString& table) const
{
    return withSession([&](Session& session) {
        // Reads the table's columns in the current schema; none found means the table is not
        // there.
        const Result columns = session.exec(QStringLiteral("SELECT column_name FROM information_schema.columns WHERE "
                                                           "table_schema = current_schema() AND table_name = $1 "
                                                           "ORDER BY ordinal_position"),
                                            {table});
        if (PQntuples(columns.get()) == 0) {
            // The date is the day's key: a day never has two rows, whoever adds it.
            QString create = QStringLiteral("CREATE TABLE IF NOT EXISTS ") + quoted(table) + QStringLiteral(" (") +
                             quoted(DayStore::columnNames().at(0)) + QStringLiteral(" varchar(20) PRIMARY KEY");
            for (int c = 0; c < DayColumnCount; ++c)
                create += QStringLiteral(", ") + quoted(DayStore::columnName(static_cast<DayColumn>(c))) +
                          QStringLiteral(" integer DEFAULT 0");
            // A failed CREATE is not fatal, because the LIMIT 0 select below either confirms a
            // readable table of the right columns or throws its own error.
            try {
                session.exec(create + QLatin1Char(')'));
                return DayStore::Created::New;
            } catch (const WorkError&) {
                // Made by another computer at the same moment: checked below like any existing table.
            }
            session.exec(selectDay(table, QStringLiteral(" LIMIT 0")));
            return DayStore::Created::Existing;
        }
        QStringList found;
        for (int r = 0; r < PQntuples(columns.get()); ++r)
            found << QString::fromUtf8(PQgetvalue(columns.get(), r, 0));
        // Only the leading columns must match, in order. A table with the date, the six counts and
        // one further column is accepted.
        if (found.mid(0, DayStore::columnNames().size()) != DayStore::columnNames())
            throw WorkError(ErrorNumber::BadTableLayout,
                            QStringLiteral("month table %1 has the columns %2").arg(table, found.join(QLatin1Char(','))));
        return DayStore::Created::Existing;
    });
}

// A missing table throws TableMissing (42P01) and a missing column throws BadTableLayout (42703).
void ServerDayStore::checkMonthTable(const QString& table) const
{
    return withSession([&](Session& session) {
        session.exec(selectDay(table, QStringLiteral(" LIMIT 0")));
    });
}

std::optional<DayRow> ServerDayStore::readDay(const QString& table, const QString& day) const
{
    return withSession([&](Session& session) -> std::optional<DayRow> {
        // rtrim on the stored date and the trimmed day both ignore trailing blanks. When several
        // rows match, only the first is read.
        const Result result = session.exec(selectDay(table, QStringLiteral(" WHERE rtrim(") +
                                                                quoted(DayStore::columnNames().at(0)) +
                                                                QStringLiteral(") = $1")),
                                           {day.trimmed()});
        if (PQntuples(result.get()) == 0)
            return std::nullopt;
        return rowAt(result.get(), 0);
    });
}

std::vector<DayRow> ServerDayStore::readMonth(const QString& table) const
{
    return withSession([&](Session& session) {
        // No ORDER BY, so the rows come in whatever order the server returns them.
        const Result result = session.exec(selectDay(table, QString()));
        std::vector<DayRow> rows;
        rows.reserve(static_cast<std::size_t>(PQntuples(result.get())));
        for (int r = 0; r < PQntuples(result.get()); ++r)
            rows.push_back(rowAt(result.get(), r));
        return rows;
    });
}

DayRow ServerDayStore::changeDay(const QString& table, const QString& day,
                                 const std::function<DayChange(const std::optional<DayRow>&)>& decide,
                                 const DayChangeExtras& extras) const
{
    const QString date = day.trimmed();
    const QString key = quoted(DayStore::columnNames().at(0));
    return withSession([&](Session& session) {
        for (int attempt = 1;; ++attempt) {
            // Any statement that throws from here leaves the transaction open. withSession then
            // finds the session not reusable and drops it, and the server rolls the transaction
            // back as the connection closes.
            session.exec(QStringLiteral("BEGIN"));
            // The day's row stays held until the commit: another computer's change of the same day waits for it.
            const Result current = session.exec(
                selectDay(table, QStringLiteral(" WHERE ") + key + QStringLiteral(" = $1 FOR UPDATE")), {date});
            const std::optional<DayRow> before =
                PQntuples(current.get()) > 0 ? std::optional<DayRow>(rowAt(current.get(), 0)) : std::nullopt;
            // decide can run once per attempt, each time with the row as it was just read.
            const DayChange change = decide(before);

            QStringList names;
            QStringList values;
            // Only the columns decide gave a value for are written; an INSERT leaves the others at
            // DEFAULT 0.
            for (int c = 0; c < DayColumnCount; ++c) {
                if (const auto& value = change.values[static_cast<std::size_t>(c)]) {
                    names << DayStore::columnName(static_cast<DayColumn>(c));
                    values << QString::number(*value);
                }
            }
            Result stored;
            if (before) {
                QString update = QStringLiteral("UPDATE ") + quoted(table) + QStringLiteral(" SET ");
                for (int i = 0; i < names.size(); ++i)
                    update += (i ? QStringLiteral(", ") : QString()) + quoted(names.at(i)) +
                              QStringLiteral(" = $%1").arg(i + 2);
                // With no column to set, the key is assigned to itself, so the UPDATE is valid and
                // RETURNING still gives the row.
                if (names.isEmpty())
                    update += key + QStringLiteral(" = ") + key;
                stored = session.exec(update + QStringLiteral(" WHERE ") + key + QStringLiteral(" = $1 RETURNING ") +
                                          quotedList(DayStore::columnNames()),
                                      QStringList{date} + values);
            } else {
                QString placeholders = QStringLiteral("$1");
                for (int i = 0; i < names.size(); ++i)
                    placeholders += QStringLiteral(", $%1").arg(i + 2);
                // ON CONFLICT DO NOTHING returns no row when another computer inserted the day
                // first.
                stored = session.exec(QStringLiteral("INSERT INTO ") + quoted(table) + QStringLiteral(" (") +
                                          quotedList(QStringList{DayStore::columnNames().at(0)} + names) +
                                          QStringLiteral(") VALUES (") + placeholders + QStringLiteral(") ON CONFLICT (") +
                                          key + QStringLiteral(") DO NOTHING RETURNING ") +
                                          quotedList(DayStore::columnNames()),
                                      QStringList{date} + values);
            }
            if (PQntuples(stored.get()) == 0) {
                // Another computer added the day between the look and the insert: look again, with its row held.
                session.exec(QStringLiteral("ROLLBACK"));
                // ROLLBACK has already ended the transaction, so the session stays reusable after
                // this Timeout.
                if (attempt >= ChangeAttempts)
                    throw WorkError(ErrorNumber::Timeout, "work database server: the day's row kept changing");
                continue;
            }
            const DayRow after = rowAt(stored.get(), 0);

            // The side tables are made on first use, inside the same transaction as the day's row.
            // The stamp is in whole epoch seconds, and a page counted again only gets a new stamp.
            if (!extras.countedPages.isEmpty()) {
                session.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS ") + CountedPagesTable +
                             QStringLiteral(" (owner text, url text, stamp bigint, PRIMARY KEY (owner, url))"));
                for (const QString& url : extras.countedPages)
                    session.exec(QStringLiteral("INSERT INTO ") + CountedPagesTable +
                                     QStringLiteral(" (owner, url, stamp) VALUES ($1, $2, extract(epoch FROM now())) "
                                                    "ON CONFLICT (owner, url) DO UPDATE SET stamp = EXCLUDED.stamp"),
                                 {m_owner, url});
            }
            if (!extras.tallyMark.isEmpty()) {
                session.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS ") + TallyMarksTable +
                             QStringLiteral(" (mark text PRIMARY KEY, stamp bigint)"));
                // Marks older than TallyMarkDays days, at 86400 seconds each, are deleted before
                // the new mark goes in.
                session.exec(QStringLiteral("DELETE FROM ") + TallyMarksTable +
                             QStringLiteral(" WHERE stamp < extract(epoch FROM now()) - %1").arg(TallyMarkDays * 86400));
                session.exec(QStringLiteral("INSERT INTO ") + TallyMarksTable +
                                 QStringLiteral(" (mark, stamp) VALUES ($1, extract(epoch FROM now())) "
                                                "ON CONFLICT (mark) DO UPDATE SET stamp = EXCLUDED.stamp"),
                             {extras.tallyMark});
            }
            session.exec(QStringLiteral("COMMIT"));
            return after;
        }
    });
}

QSet<QString> ServerDayStore::countedPages() const
{
    return withSession([&](Session& session) {
        QSet<QString> urls;
        // The table is checked first, so a store that never counted a page gives an empty set and
        // not TableMissing.
        if (PQntuples(session.exec(QStringLiteral("SELECT 1 FROM information_schema.tables WHERE table_schema = "
                                                  "current_schema() AND table_name = $1"),
                                   {CountedPagesTable})
                          .get()) == 0)
            return urls;
        const Result result = session.exec(QStringLiteral("SELECT url FROM ") + CountedPagesTable +
                                               QStringLiteral(" WHERE owner = $1"),
                                           {m_owner});
        for (int r = 0; r < PQntuples(result.get()); ++r)
            urls.insert(QString::fromUtf8(PQgetvalue(result.get(), r, 0)));
        return urls;
    });
}

void ServerDayStore::forgetCountedPages(const QStringList& urls) const
{
    // An empty list returns before any connection is made.
    if (urls.isEmpty())
        return;
    return withSession([&](Session& session) {
        if (PQntuples(session.exec(QStringLiteral("SELECT 1 FROM information_schema.tables WHERE table_schema = "
                                                  "current_schema() AND table_name = $1"),
                                   {CountedPagesTable})
                          .get()) == 0)
            return;
        // The deletes form one transaction: all of the listed pages go, or none does.
        session.exec(QStringLiteral("BEGIN"));
        for (const QString& url : urls)
            session.exec(QStringLiteral("DELETE FROM ") + CountedPagesTable + QStringLiteral(" WHERE owner = $1 AND url = $2"),
                         {m_owner, url});
        session.exec(QStringLiteral("COMMIT"));
    });
}

bool ServerDayStore::hasTallyMark(const QString& mark) const
{
    return withSession([&](Session& session) {
        // A missing table means no mark has been kept, so the answer is false without an error.
        if (PQntuples(session.exec(QStringLiteral("SELECT 1 FROM information_schema.tables WHERE table_schema = "
                                                  "current_schema() AND table_name = $1"),
                                   {TallyMarksTable})
                          .get()) == 0)
            return false;
        return PQntuples(session.exec(QStringLiteral("SELECT 1 FROM ") + TallyMarksTable +
                                          QStringLiteral(" WHERE mark = $1"),
                                      {mark})
                             .get()) > 0;
    });
}
