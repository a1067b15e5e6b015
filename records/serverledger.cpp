#include "serverledger.h"

#include "datetext.h"
#include "ledgerrows.h"
#include "workerror.h"

#include <libpq-fe.h>
#include <poll.h>

#include <QHash>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <limits>
#include <map>
#include <memory>
#include <system_error>
#include <thread>
#include <type_traits>

namespace {

// A change that met a new row of the same day made by a program that does not hold the day (an earlier version) is
// tried again, from reading the day.
constexpr int ChangeAttempts = 5;

// Whether a failed login was refused by the server (a wrong or missing password, an unknown user) rather than
// the server not being reached: libpq gives no code for it, only its message.
bool loginRefused(const QString& message) {
    return message.contains(QLatin1String("password authentication failed")) ||
           message.contains(QLatin1String("no password supplied")) ||
           message.contains(QLatin1String("authentication failed")) ||
           message.contains(QLatin1String("does not exist")) || message.contains(QLatin1String("no pg_hba.conf entry"));
}

// The number a failed statement carries, by its SQLSTATE.
std::int32_t numberOf(const QByteArray& state, bool connectionLost) {
    if (connectionLost || state.startsWith("08") || state == "57P01" || state == "57P02" || state == "57P03")
        return ErrorNumber::ServerUnreachable;
    if (state == "42P01" || state == "3F000")
        return ErrorNumber::TableMissing;
    if (state == "42703")
        return ErrorNumber::BadTableLayout;
    if (state == "57014" || state == "55P03" || state == "40001" || state == "40P01")
        return ErrorNumber::Timeout;
    if (state == "42501" || state == "25006")
        return ErrorNumber::NotWritable;
    if (state == "22003")
        return ErrorNumber::Overflow;
    if (state == "53100")
        return ErrorNumber::DiskFull;
    return ErrorNumber::StatementRefused;
}

bool holdsPassword(const QString& connection) {
    PQconninfoOption* options = PQconninfoParse(connection.toUtf8().constData(), nullptr);
    if (!options)
        return false;
    bool found = false;
    for (const PQconninfoOption* o = options; o->keyword; ++o)
        found = found || (qstrcmp(o->keyword, "password") == 0 && o->val && *o->val);
    PQconninfoFree(options);
    return found;
}

struct ResultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

struct ConnectionCloser {
    void operator()(PGconn* c) const { PQfinish(c); }
};
using Connection = std::unique_ptr<PGconn, ConnectionCloser>;

using Clock = std::chrono::steady_clock;

// A call that has to connect may take this much longer than the ledger's time limit, once: the set-up of the
// connection (TCP, the login, the session's settings and the schema) comes before the call's own statements.
constexpr std::chrono::milliseconds SetUpMargin{1000};

// The server gives up on a statement, or on a wait for a lock, at three quarters of the time limit: a day that
// another computer holds too long is then told by the server (ErrorNumber::Timeout) before the deadline of the
// call would take the server for one out of reach.
int serverLimitMs(int timeoutMs) {
    return std::max(1, timeoutMs - timeoutMs / 4);
}

// Whether a cancel request is on its way (requestCancel()).
std::atomic<bool> cancelUnderWay{false};

// Asks the server to stop the statement a connection runs, without waiting for the answer. libpq's request opens a
// connection of its own and waits until the server closes it: as long as the system tries to reach a host gone
// from the network, and for ever on a server that takes connections and answers none. So it runs on a thread that
// nobody waits for, and at most one such thread is under way: while one is, the server has not taken the last
// request either, and none is sent.
void requestCancel(PGconn* conn) {
    if (cancelUnderWay.exchange(true))
        return;
    PGcancel* cancel = PQgetCancel(conn);
    if (!cancel) {
        cancelUnderWay = false;
        return;
    }
    try {
        std::thread([cancel] {
            char error[256];
            PQcancel(cancel, error, sizeof error);
            PQfreeCancel(cancel);
            cancelUnderWay = false;
        }).detach();
    } catch (const std::system_error&) {
        PQfreeCancel(cancel);
        cancelUnderWay = false;
    }
}

QString quotedList(const QStringList& names) {
    QStringList quoted;
    for (const QString& name : names)
        quoted << QLatin1Char('"') + QString(name).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
    return quoted.join(QStringLiteral(", "));
}

QString quoted(const QString& name) {
    return quotedList({name});
}

} // namespace

// One connection, kept from call to call: set up with the ledger's time limits and the schema, closed (and anything
// not committed rolled back by the server) when it goes. No wait on the server outlasts the deadline of the call
// (beginCall()): libpq is asked only for what it does without waiting, and the socket is polled until then.
class ServerLedger::Session {
public:
    Session(const QString& connection, const QString& schema, int timeoutMs, Clock::time_point deadline)
        : m_timeoutMs(timeoutMs), m_deadline(deadline) {
        // The settings file is no place for a secret: a password there is refused, never sent.
        if (holdsPassword(connection))
            throw WorkError(ErrorNumber::ServerLoginRefused,
                            "work database server: the settings hold a password; keep it in the password file");
        connect(connection);
        const QString limit = QString::number(serverLimitMs(timeoutMs));
        exec(QStringLiteral("SELECT set_config('statement_timeout', $1, false), set_config('lock_timeout', $1, false)"),
             {limit});
        if (!schema.isEmpty()) {
            // The server cuts a longer name to its limit without a word, so two long names alike in their first
            // bytes would be one schema and two administrators' counts one row: such a name is refused, never cut.
            const qsizetype bytes = schema.toUtf8().size();
            const int longest = longestName();
            if (bytes > longest) {
                throw WorkError(
                    ErrorNumber::SchemaNameTooLong,
                    QStringLiteral("work database server: WorkDbSchema is %1 bytes long, the server keeps %2")
                        .arg(bytes)
                        .arg(longest));
            }
            // Made once by whoever comes first; looked up first, as making it needs a right that using it does not.
            if (PQntuples(exec(QStringLiteral("SELECT 1 FROM pg_namespace WHERE nspname = $1"), {schema}).get()) == 0) {
                try {
                    exec(QStringLiteral("CREATE SCHEMA IF NOT EXISTS ") + quoted(schema));
                } catch (const WorkError& e) {
                    // Two computers making it at the same moment: the other one's is as good.
                    if (PQntuples(
                            exec(QStringLiteral("SELECT 1 FROM pg_namespace WHERE nspname = $1"), {schema}).get()) == 0)
                        throw;
                }
            }
            exec(QStringLiteral("SET search_path TO ") + quoted(schema));
        }
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The most bytes of a name the server keeps: its max_identifier_length, or PostgreSQL's usual 63 when it does
    // not say.
    int longestName() {
        const Result result = exec(QStringLiteral("SHOW max_identifier_length"));
        bool ok = false;
        const int longest = PQntuples(result.get()) == 1 ? QByteArray(PQgetvalue(result.get(), 0, 0)).toInt(&ok) : 0;
        return ok && longest > 0 ? longest : DefaultLongestName;
    }
    static constexpr int DefaultLongestName = 63;

    // Whether the connection is still up and outside any transaction, fit for the next call.
    bool reusable() const {
        return m_conn && PQstatus(m_conn.get()) == CONNECTION_OK && PQtransactionStatus(m_conn.get()) == PQTRANS_IDLE;
    }
    // Statements sent since the call began: a connection found dead at the first of them changed nothing.
    int sent() const { return m_sent; }
    // Whether the call gave up at its deadline: the server may yet have carried out what it was sent.
    bool missedDeadline() const { return m_missedDeadline; }
    void beginCall(Clock::time_point deadline) {
        m_sent = 0;
        m_deadline = deadline;
    }

    // Runs a statement with text parameters (a null QString is SQL NULL); throws WorkError on a failure.
    Result exec(const QString& sql, const QStringList& params = {}) {
        // Nothing is sent once the time is up; a transaction left open is rolled back as the connection goes.
        if (Clock::now() >= m_deadline)
            giveUp(false);
        ++m_sent;
        std::vector<QByteArray> bytes;
        std::vector<const char*> values;
        bytes.reserve(static_cast<std::size_t>(params.size()));
        for (const QString& p : params) {
            bytes.push_back(p.toUtf8());
            values.push_back(p.isNull() ? nullptr : bytes.back().constData());
        }
        PGconn* conn = m_conn.get();
        if (!PQsendQueryParams(conn, sql.toUtf8().constData(), static_cast<int>(values.size()), nullptr, values.data(),
                               nullptr, nullptr, 0))
            failed(nullptr);
        // What did not fit the socket at once goes as the server takes it; what the server says meanwhile is read,
        // lest both sides wait with full buffers.
        for (int unsent = PQflush(conn); unsent != 0; unsent = PQflush(conn)) {
            if (unsent < 0)
                failed(nullptr);
            const short ready = waitFor(POLLIN | POLLOUT);
            if (ready == 0)
                giveUp(true);
            if ((ready & POLLIN) && !PQconsumeInput(conn))
                failed(nullptr);
        }
        // Every result up to the statement's end is read, so that the connection is ready for the next one. The
        // first failure is the statement's outcome, else its last result.
        Result result;
        for (;;) {
            while (PQisBusy(conn)) {
                if (waitFor(POLLIN) == 0)
                    giveUp(true);
                if (!PQconsumeInput(conn))
                    failed(nullptr);
            }
            Result next(PQgetResult(conn));
            if (!next)
                break;
            if (!result || succeeded(result.get()))
                result = std::move(next);
        }
        if (result && succeeded(result.get()))
            return result;
        failed(result.get());
    }

private:
    // Connects by the connection string, our settings first: libpq takes the last value of a key and puts the
    // expanded string in the place of "dbname", so the user's own values win.
    void connect(const QString& connection) {
        const int seconds = std::max(1, (m_timeoutMs + 999) / 1000);
        // libpq's own waits for a connection end after connect_timeout; ours end at the deadline. A kept connection
        // to a server gone from the network is found dead after a few seconds idle rather than the system's hours,
        // and one whose data the server does not acknowledge within the time limit is given up by the system.
        const std::pair<const char*, QByteArray> settings[] = {
            {"connect_timeout", QByteArray::number(std::max(2, seconds))},
            {"keepalives", "1"},
            {"keepalives_idle", QByteArray::number(seconds)},
            {"keepalives_interval", "1"},
            {"keepalives_count", "3"},
            {"tcp_user_timeout", QByteArray::number(m_timeoutMs)},
            {"client_encoding", "UTF8"},
            {"application_name", "vardune"},
            {"dbname", connection.toUtf8()},
        };
        std::vector<const char*> keys;
        std::vector<const char*> values;
        for (const auto& [key, value] : settings) {
            keys.push_back(key);
            values.push_back(value.constData());
        }
        keys.push_back(nullptr);
        values.push_back(nullptr);
        m_conn.reset(PQconnectStartParams(keys.data(), values.data(), 1));
        if (!m_conn)
            throw WorkError(ErrorNumber::OutOfMemory, "work database server: no memory for a connection");
        // Polled as libpq asks, beginning as if it had asked to write, until the connection is made or fails.
        PostgresPollingStatusType polling =
            PQstatus(m_conn.get()) == CONNECTION_BAD ? PGRES_POLLING_FAILED : PGRES_POLLING_WRITING;
        while (polling != PGRES_POLLING_OK) {
            if (polling == PGRES_POLLING_FAILED) {
                const QString message = QString::fromUtf8(PQerrorMessage(m_conn.get())).trimmed();
                m_conn.reset();
                throw WorkError(loginRefused(message) ? ErrorNumber::ServerLoginRefused
                                                      : ErrorNumber::ServerUnreachable,
                                QStringLiteral("work database server: ") + message);
            }
            if (waitFor(polling == PGRES_POLLING_READING ? POLLIN : POLLOUT) == 0)
                giveUp(false);
            polling = PQconnectPoll(m_conn.get());
        }
        PQsetNoticeProcessor(
            m_conn.get(), [](void*, const char*) {}, nullptr);
        // From here on libpq never waits on the socket itself, not even to send the farewell as the connection goes.
        if (PQsetnonblocking(m_conn.get(), 1) != 0)
            failed(nullptr);
    }

    // Waits until the socket is ready for `events` (or broken, which libpq then finds): what poll() found, or 0
    // when the deadline came first.
    short waitFor(short events) const {
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_deadline - Clock::now()).count();
            if (left <= 0)
                return 0;
            pollfd socket{PQsocket(m_conn.get()), events, 0};
            const int found =
                ::poll(&socket, 1, static_cast<int>(std::min<std::int64_t>(left, std::numeric_limits<int>::max())));
            if (found > 0)
                return socket.revents;
            if (found < 0 && errno != EINTR)
                return events;
        }
    }

    static bool succeeded(const PGresult* result) {
        const ExecStatusType status = PQresultStatus(result);
        return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    }

    // Throws the failure of a statement: `result`'s, or the connection's when there is no result.
    [[noreturn]] void failed(const PGresult* result) const {
        const QByteArray state = result ? QByteArray(PQresultErrorField(result, PG_DIAG_SQLSTATE)) : QByteArray();
        const bool lost = PQstatus(m_conn.get()) != CONNECTION_OK;
        const QString message = QString::fromUtf8(PQerrorMessage(m_conn.get())).trimmed();
        throw WorkError(numberOf(state, lost),
                        QStringLiteral("work database server: %1 (%2)").arg(message, QString::fromLatin1(state)));
    }

    // The deadline passed: the statement under way, if any, is called off and the connection goes. The server is
    // as good as out of reach, and whatever the call sent may or may not have been carried out.
    [[noreturn]] void giveUp(bool statementUnderWay) {
        m_missedDeadline = true;
        if (statementUnderWay)
            requestCancel(m_conn.get());
        m_conn.reset();
        throw WorkError(
            ErrorNumber::ServerUnreachable,
            QStringLiteral("work database server: no answer within the time limit of %1 ms").arg(m_timeoutMs));
    }

    int m_timeoutMs;
    Clock::time_point m_deadline;
    Connection m_conn;
    int m_sent = 0;
    bool m_missedDeadline = false;
};

template <typename Call> auto ServerLedger::withSession(Call call) const {
    // Every wait of the call ends at its deadline, the wait for the turn of another thread's call too. A call that
    // has to connect gets the set-up margin on top, once.
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(m_timeoutMs);
    const std::unique_lock<std::timed_mutex> turn(m_mutex, deadline);
    if (!turn.owns_lock())
        throw WorkError(ErrorNumber::Timeout, "work database server: another call held the connection too long");
    bool marginGiven = false;
    for (int attempt = 1;; ++attempt) {
        const bool reused = m_session != nullptr;
        if (!m_session) {
            if (!marginGiven)
                deadline += SetUpMargin;
            marginGiven = true;
            m_session = std::make_unique<Session>(m_connection, m_schema, m_timeoutMs, deadline);
        }
        m_session->beginCall(deadline);
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<Call, Session&>>) {
                call(*m_session);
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
            // A call cut off at its deadline may have been carried out: it is never tried again.
            const bool unsent = m_session->sent() <= 1 && !m_session->missedDeadline();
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

QString dayKey(const QDate& day) {
    return day.toString(Qt::ISODate);
}

// A list of texts as one array parameter, so that many rows go to the server in one statement.
QString textArray(const QStringList& texts) {
    QStringList items;
    for (QString text : texts) {
        text.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
        items << QLatin1Char('"') + text + QLatin1Char('"');
    }
    return QLatin1Char('{') + items.join(QLatin1Char(',')) + QLatin1Char('}');
}

// What the schema holds: its month tables, in the order of their months, with whether each has the ledger's
// columns in their order, and which of the ledger's own tables exist.
struct SchemaTables {
    struct Month {
        QString name;
        bool wellShaped = false;
    };
    std::vector<Month> months;
    QSet<QString> ledgerTables;

    // The month tables, refusing any of the wrong shape: a day's counts cannot be added up past it.
    const std::vector<Month>& readable() const {
        for (const Month& month : months) {
            if (!month.wellShaped)
                throw WorkError(ErrorNumber::BadTableLayout,
                                QStringLiteral("month table %1 does not have the ledger's columns").arg(month.name));
        }
        return months;
    }
    bool has(const QString& table) const {
        return ledgerTables.contains(table) ||
               std::any_of(months.begin(), months.end(), [&](const Month& m) { return m.name == table; });
    }
};

// One row of the day in one month table, as the union of the tables returns it: the table's month, the stored date
// text, then the six counts.
constexpr int CountsFrom = 2;

void readCounts(const PGresult* result, int row, DayCounts& counts, std::bitset<DayColumnCount>& empty) {
    for (int c = 0; c < DayColumnCount; ++c) {
        if (PQgetisnull(result, row, CountsFrom + c))
            empty.set(static_cast<std::size_t>(c));
        else
            counts.values[static_cast<std::size_t>(c)] = QByteArray(PQgetvalue(result, row, CountsFrom + c)).toInt();
    }
}

struct StoredRow {
    QString table;
    QString storedDate;
    DayCounts counts;
    std::bitset<DayColumnCount> empty;
};

} // namespace

// The statements of the ledger on one session.
class ServerLedgerCalls {
public:
    using Session = ServerLedger::Session;

    static SchemaTables tablesOf(Session& session) {
        // The catalog itself rather than the information schema's views, which cost many times as much.
        const Result columns = session.exec(
            QStringLiteral("SELECT c.relname, a.attname FROM pg_catalog.pg_class c JOIN pg_catalog.pg_attribute a ON "
                           "a.attrelid = c.oid WHERE c.relnamespace = to_regnamespace(current_schema()) AND c.relkind "
                           "IN ('r', 'p') AND a.attnum > 0 AND NOT a.attisdropped AND (c.relname LIKE '%月数据' OR "
                           "c.relname = ANY ($1::text[])) ORDER BY c.relname, a.attnum"),
            {textArray({Ledger::CountedPagesTable, Ledger::BaselinesTable, Ledger::EarlierTallyMarksTable})});
        std::map<int, std::pair<QString, QStringList>> found;
        SchemaTables tables;
        for (int r = 0; r < PQntuples(columns.get()); ++r) {
            const QString table = QString::fromUtf8(PQgetvalue(columns.get(), r, 0));
            if (!Ledger::isMonthTable(table)) {
                if (!table.endsWith(QStringLiteral("月数据")))
                    tables.ledgerTables.insert(table);
                continue;
            }
            auto& [name, names] = found[table.left(table.indexOf(QStringLiteral("月"))).toInt()];
            name = table;
            names << QString::fromUtf8(PQgetvalue(columns.get(), r, 1));
        }
        const QStringList& expected = Ledger::columnNames();
        for (const auto& [month, entry] : found)
            tables.months.push_back({entry.first, entry.second.mid(0, expected.size()) == expected});
        return tables;
    }

    // Every row of the month tables, or only those whose date is `date` (trailing blanks aside), in one statement.
    static Result rowsOf(Session& session, const std::vector<SchemaTables::Month>& months, const QString& date) {
        QStringList selects;
        for (std::size_t i = 0; i < months.size(); ++i) {
            QString select = QStringLiteral("SELECT %1::int, ").arg(i) + quotedList(Ledger::columnNames()) +
                             QStringLiteral(" FROM ") + quoted(months[i].name);
            if (!date.isNull())
                select +=
                    QStringLiteral(" WHERE rtrim(") + quoted(Ledger::columnNames().at(0)) + QStringLiteral(") = $1");
            selects << select;
        }
        return session.exec(selects.join(QStringLiteral(" UNION ALL ")),
                            date.isNull() ? QStringList{} : QStringList{date});
    }

    // The first row of the day in each month table that holds one.
    static std::vector<StoredRow> rowsOfDay(Session& session, const std::vector<SchemaTables::Month>& months,
                                            const QDate& day) {
        std::vector<StoredRow> rows;
        if (months.empty())
            return rows;
        const Result result = rowsOf(session, months, dateText(day));
        for (int r = 0; r < PQntuples(result.get()); ++r) {
            const QString& table =
                months[static_cast<std::size_t>(QByteArray(PQgetvalue(result.get(), r, 0)).toInt())].name;
            if (std::any_of(rows.begin(), rows.end(), [&](const StoredRow& row) { return row.table == table; }))
                continue;
            StoredRow row{table, QString::fromUtf8(PQgetvalue(result.get(), r, 1)), {}, {}};
            readCounts(result.get(), r, row.counts, row.empty);
            rows.push_back(row);
        }
        return rows;
    }

    static Baselines baselinesOf(Session& session, const SchemaTables& tables, const QString& computer,
                                 const QDate& day) {
        if (!tables.has(Ledger::BaselinesTable))
            return {};
        return baselinesIn(session.exec(baselinesStatement(), {computer, dayKey(day)}).get());
    }

    static QString baselinesStatement() {
        return QStringLiteral("SELECT answers, reports, moves, deletes, resets FROM ") + Ledger::BaselinesTable +
               QStringLiteral(" WHERE computer = $1 AND day = $2");
    }

    // Runs a statement on one of the ledger's own tables, outside a transaction; nothing when the table (or the
    // schema) is not there yet. One round trip, where looking first would take two.
    static std::optional<Result> execOnOwnTable(Session& session, const QString& sql, const QStringList& params) {
        try {
            return session.exec(sql, params);
        } catch (const WorkError& e) {
            if (e.number() != ErrorNumber::TableMissing)
                throw;
            return std::nullopt;
        }
    }

    static Baselines baselinesIn(const PGresult* result) {
        Baselines baselines;
        if (PQntuples(result) == 0)
            return baselines;
        for (std::size_t k = 0; k < baselines.values.size(); ++k)
            baselines.values[k] = QByteArray(PQgetvalue(result, 0, static_cast<int>(k))).toInt();
        baselines.resets = QByteArray(PQgetvalue(result, 0, 4)).toLongLong();
        return baselines;
    }

    // The date is the day's key in its table: the day never has two rows there, whoever adds it.
    static void createMonthTable(Session& session, const QString& table) {
        QString create = QStringLiteral("CREATE TABLE IF NOT EXISTS ") + quoted(table) + QStringLiteral(" (") +
                         quoted(Ledger::columnNames().at(0)) + QStringLiteral(" varchar(20) PRIMARY KEY");
        for (int c = 0; c < DayColumnCount; ++c)
            create += QStringLiteral(", ") + quoted(Ledger::columnName(static_cast<DayColumn>(c))) +
                      QStringLiteral(" integer DEFAULT 0");
        session.exec(create + QLatin1Char(')'));
    }

    // Holds the day until the transaction ends: every change of the day, from any computer, takes it first,
    // whichever tables hold the day.
    static void holdDay(Session& session, const QString& date) {
        session.exec(QStringLiteral("SELECT pg_advisory_xact_lock(hashtext(current_schema() || ' ' || $1))"), {date});
    }

    static void createBaselinesTable(Session& session) {
        session.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS ") + Ledger::BaselinesTable +
                     QStringLiteral(" (computer text NOT NULL, day date NOT NULL, answers integer NOT NULL DEFAULT 0, "
                                    "reports integer NOT NULL DEFAULT 0, moves integer NOT NULL DEFAULT 0, "
                                    "deletes integer NOT NULL DEFAULT 0, resets bigint NOT NULL DEFAULT 0, "
                                    "PRIMARY KEY (computer, day))"));
    }
};

ServerLedger::ServerLedger(QString connection, QString schema, QString computer, int timeoutMs)
    : m_connection(std::move(connection)), m_schema(std::move(schema)), m_computer(std::move(computer)),
      m_timeoutMs(timeoutMs) {}

ServerLedger::~ServerLedger() = default;

std::optional<DayRow> ServerLedger::readDay(const QDate& day) const {
    return withSession([&](Session& session) {
        session.exec(QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"));
        const SchemaTables tables = ServerLedgerCalls::tablesOf(session);
        const std::optional<DayRow> row =
            LedgerRows::addUpDay(day, ServerLedgerCalls::rowsOfDay(session, tables.readable(), day));
        session.exec(QStringLiteral("COMMIT"));
        return row;
    });
}

std::vector<DayRow> ServerLedger::readPeriod(const QDate& first, const QDate& last) const {
    return withSession([&](Session& session) {
        session.exec(QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"));
        const SchemaTables tables = ServerLedgerCalls::tablesOf(session);
        const auto& months = tables.readable();
        std::vector<LedgerRows::Row> rows;
        if (!months.empty()) {
            const Result result = ServerLedgerCalls::rowsOf(session, months, QString());
            const qint64 from = first.toJulianDay();
            const qint64 to = last.toJulianDay();
            for (int r = 0; r < PQntuples(result.get()); ++r) {
                const QDate day =
                    LedgerRows::dayOf(QByteArrayView(PQgetvalue(result.get(), r, 1), PQgetlength(result.get(), r, 1)));
                if (!day.isValid() || day.toJulianDay() < from || day.toJulianDay() > to)
                    continue;
                LedgerRows::Row& row = rows.emplace_back();
                row.julianDay = day.toJulianDay();
                row.table = QByteArray(PQgetvalue(result.get(), r, 0)).toInt();
                readCounts(result.get(), r, row.counts, row.empty);
            }
        }
        session.exec(QStringLiteral("COMMIT"));
        return LedgerRows::addUp(std::move(rows));
    });
}

DayRow ServerLedger::changeDay(const QDate& day, const std::function<DayChange(const DayState&)>& decide) {
    const QString date = dateText(day);
    const QString own = monthTable(day);
    const QString key = quoted(columnNames().at(0));
    return withSession([&](Session& session) {
        for (int attempt = 1;; ++attempt) {
            session.exec(QStringLiteral("BEGIN"));
            ServerLedgerCalls::holdDay(session, date);
            const SchemaTables tables = ServerLedgerCalls::tablesOf(session);
            const auto& months = tables.readable();
            const std::vector<StoredRow> rows = ServerLedgerCalls::rowsOfDay(session, months, day);
            DayState state{LedgerRows::addUpDay(day, rows),
                           ServerLedgerCalls::baselinesOf(session, tables, m_computer, day)};
            const DayChange change = decide(state);

            const DayRow after = LedgerRows::grown(day, state.row, change);
            QStringList names;
            QStringList values;
            for (int c = 0; c < DayColumnCount; ++c) {
                if (const std::int32_t growth = change.growth.values[static_cast<std::size_t>(c)]) {
                    names << columnName(static_cast<DayColumn>(c));
                    values << QString::number(growth);
                }
            }

            // The day's own month table gets the growth when it holds the day; else the table that does; else a
            // new row in its own month's table.
            const auto target =
                std::find_if(rows.begin(), rows.end(), [&](const StoredRow& r) { return r.table == own; });
            const StoredRow* stored = target != rows.end() ? &*target : rows.empty() ? nullptr : &rows.front();
            if (stored) {
                if (!names.isEmpty()) {
                    QString update = QStringLiteral("UPDATE ") + quoted(stored->table) + QStringLiteral(" SET ");
                    for (int i = 0; i < names.size(); ++i)
                        update += (i ? QStringLiteral(", ") : QString()) + quoted(names.at(i)) + QStringLiteral(" = ") +
                                  quoted(names.at(i)) + QStringLiteral(" + $%1").arg(i + 2);
                    session.exec(update + QStringLiteral(" WHERE ") + key + QStringLiteral(" = $1"),
                                 QStringList{stored->storedDate} + values);
                }
            } else {
                if (!tables.has(own))
                    ServerLedgerCalls::createMonthTable(session, own);
                QString placeholders = QStringLiteral("$1");
                for (int i = 0; i < names.size(); ++i)
                    placeholders += QStringLiteral(", $%1").arg(i + 2);
                const Result added = session.exec(QStringLiteral("INSERT INTO ") + quoted(own) + QStringLiteral(" (") +
                                                      quotedList(QStringList{columnNames().at(0)} + names) +
                                                      QStringLiteral(") VALUES (") + placeholders +
                                                      QStringLiteral(") ON CONFLICT DO NOTHING RETURNING 1"),
                                                  QStringList{date} + values);
                if (PQntuples(added.get()) == 0) {
                    // A program that does not hold the day added it between the look and the insert: look again.
                    session.exec(QStringLiteral("ROLLBACK"));
                    if (attempt >= ChangeAttempts)
                        throw WorkError(ErrorNumber::Timeout, "work database server: the day's row kept changing");
                    continue;
                }
            }

            if (change.baselines) {
                ServerLedgerCalls::createBaselinesTable(session);
                QStringList params{m_computer, dayKey(day)};
                for (const std::int32_t value : *change.baselines)
                    params << QString::number(value);
                session.exec(
                    QStringLiteral("INSERT INTO ") + BaselinesTable +
                        QStringLiteral(" (computer, day, answers, reports, moves, deletes) VALUES ($1, $2, $3, "
                                       "$4, $5, $6) ON CONFLICT (computer, day) DO UPDATE SET answers = "
                                       "EXCLUDED.answers, reports = EXCLUDED.reports, moves = EXCLUDED.moves, "
                                       "deletes = EXCLUDED.deletes"),
                    params);
            }
            if (!change.countedPages.isEmpty()) {
                session.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS ") + CountedPagesTable +
                             QStringLiteral(" (owner text, url text, stamp bigint, PRIMARY KEY (owner, url))"));
                session.exec(QStringLiteral("INSERT INTO ") + CountedPagesTable +
                                 QStringLiteral(" (owner, url, stamp) SELECT $1, url, extract(epoch FROM now()) FROM "
                                                "unnest($2::text[]) AS url ON CONFLICT (owner, url) DO UPDATE SET "
                                                "stamp = EXCLUDED.stamp"),
                             {m_computer, textArray(change.countedPages)});
            }
            session.exec(QStringLiteral("COMMIT"));
            return after;
        }
    });
}

DayRow ServerLedger::correctDay(const QDate& day,
                                const std::function<DayCounts(const std::optional<DayRow>&)>& decide) {
    const QString date = dateText(day);
    const QString own = monthTable(day);
    const QString key = quoted(columnNames().at(0));
    QString sets;
    for (int c = 0; c < DayColumnCount; ++c)
        sets += (c ? QStringLiteral(", ") : QString()) + quoted(columnName(static_cast<DayColumn>(c))) +
                QStringLiteral(" = $%1").arg(c + 2);
    return withSession([&](Session& session) {
        for (int attempt = 1;; ++attempt) {
            session.exec(QStringLiteral("BEGIN"));
            ServerLedgerCalls::holdDay(session, date);
            const SchemaTables tables = ServerLedgerCalls::tablesOf(session);
            const std::vector<StoredRow> rows = ServerLedgerCalls::rowsOfDay(session, tables.readable(), day);
            const DayRow after = LedgerRows::corrected(day, decide(LedgerRows::addUpDay(day, rows)));
            const auto values = [](const DayCounts& counts) {
                QStringList texts;
                for (const std::int32_t value : counts.values)
                    texts << QString::number(value);
                return texts;
            };

            // The row that takes the counts is the one a change would grow; the day's rows in other tables count
            // for nothing afterwards.
            const auto target =
                std::find_if(rows.begin(), rows.end(), [&](const StoredRow& r) { return r.table == own; });
            const StoredRow* stored = target != rows.end() ? &*target : rows.empty() ? nullptr : &rows.front();
            for (const StoredRow& row : rows) {
                session.exec(QStringLiteral("UPDATE ") + quoted(row.table) + QStringLiteral(" SET ") + sets +
                                 QStringLiteral(" WHERE ") + key + QStringLiteral(" = $1"),
                             QStringList{row.storedDate} + values(&row == stored ? after.counts : DayCounts{}));
            }
            if (!stored) {
                if (!tables.has(own))
                    ServerLedgerCalls::createMonthTable(session, own);
                const Result added = session.exec(
                    QStringLiteral("INSERT INTO ") + quoted(own) + QStringLiteral(" (") + quotedList(columnNames()) +
                        QStringLiteral(") VALUES ($1, $2, $3, $4, $5, $6, $7) ON CONFLICT DO NOTHING RETURNING 1"),
                    QStringList{date} + values(after.counts));
                if (PQntuples(added.get()) == 0) {
                    // A program that does not hold the day added it between the look and the insert: look again.
                    session.exec(QStringLiteral("ROLLBACK"));
                    if (attempt >= ChangeAttempts)
                        throw WorkError(ErrorNumber::Timeout, "work database server: the day's row kept changing");
                    continue;
                }
            }
            session.exec(QStringLiteral("COMMIT"));
            return after;
        }
    });
}

Baselines ServerLedger::readBaselines(const QDate& day) const {
    return withSession([&](Session& session) {
        const std::optional<Result> result = ServerLedgerCalls::execOnOwnTable(
            session, ServerLedgerCalls::baselinesStatement(), {m_computer, dayKey(day)});
        return result ? ServerLedgerCalls::baselinesIn(result->get()) : Baselines{};
    });
}

void ServerLedger::resetBaselines(const QDate& today) {
    withSession([&](Session& session) {
        session.exec(QStringLiteral("BEGIN"));
        ServerLedgerCalls::createBaselinesTable(session);
        session.exec(QStringLiteral("UPDATE ") + BaselinesTable +
                         QStringLiteral(" SET answers = 0, reports = 0, moves = 0, deletes = 0, resets = resets + 1 "
                                        "WHERE computer = $1"),
                     {m_computer});
        session.exec(QStringLiteral("INSERT INTO ") + BaselinesTable +
                         QStringLiteral(" (computer, day, resets) VALUES ($1, $2, 1) ON CONFLICT DO NOTHING"),
                     {m_computer, dayKey(today)});
        session.exec(QStringLiteral("COMMIT"));
    });
}

void ServerLedger::adoptBaselines(const QDate& day, const Baselines::Values& values) {
    withSession([&](Session& session) {
        ServerLedgerCalls::createBaselinesTable(session);
        QStringList params{m_computer, dayKey(day)};
        for (const std::int32_t value : values)
            params << QString::number(value);
        session.exec(
            QStringLiteral("INSERT INTO ") + BaselinesTable +
                QStringLiteral(" (computer, day, answers, reports, moves, deletes) VALUES ($1, $2, $3, $4, $5, "
                               "$6) ON CONFLICT DO NOTHING"),
            params);
    });
}

bool ServerLedger::holdsEarlierTallyMark(const QString& mark) const {
    return withSession([&](Session& session) {
        const std::optional<Result> result = ServerLedgerCalls::execOnOwnTable(
            session, QStringLiteral("SELECT 1 FROM ") + EarlierTallyMarksTable + QStringLiteral(" WHERE mark = $1"),
            {mark});
        return result && PQntuples(result->get()) > 0;
    });
}

QSet<QString> ServerLedger::countedPages() const {
    return withSession([&](Session& session) {
        QSet<QString> urls;
        const std::optional<Result> result = ServerLedgerCalls::execOnOwnTable(
            session, QStringLiteral("SELECT url FROM ") + CountedPagesTable + QStringLiteral(" WHERE owner = $1"),
            {m_computer});
        for (int r = 0; result && r < PQntuples(result->get()); ++r)
            urls.insert(QString::fromUtf8(PQgetvalue(result->get(), r, 0)));
        return urls;
    });
}

void ServerLedger::forgetCountedPages(const QStringList& urls) {
    if (urls.isEmpty())
        return;
    withSession([&](Session& session) {
        ServerLedgerCalls::execOnOwnTable(session,
                                          QStringLiteral("DELETE FROM ") + CountedPagesTable +
                                              QStringLiteral(" WHERE owner = $1 AND url = ANY ($2::text[])"),
                                          {m_computer, textArray(urls)});
    });
}

QStringList ServerLedger::misshapenTables() const {
    return withSession([&](Session& session) {
        QStringList names;
        for (const auto& month : ServerLedgerCalls::tablesOf(session).months) {
            if (!month.wellShaped)
                names << month.name;
        }
        return names;
    });
}
