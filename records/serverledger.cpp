#include "serverledger.h"

#include "datetext.h"
#include "ledgerrows.h"
#include "workerror.h"

#include <libpq-fe.h>
#include <poll.h>

#include <QHash>
#include <QSet>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <system_error>
#include <thread>
#include <type_traits>

namespace {

// A change that found the day changed since it looked (a new row, other baselines, a schema or table made meanwhile)
// looks again and is decided anew, this many times at most.
constexpr int ChangeAttempts = 8;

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
    if (state == "42501")
        return ErrorNumber::PermissionDenied;
    if (state == "25006")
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

// One statement of a pipeline, with its text parameters (a null QString is SQL NULL).
struct Statement {
    QString sql;
    QStringList params = {};
};

// Whether a failed statement met a schema or table that another computer made at the same moment, or a key another
// one had just taken: the change that sent it looks again.
bool madeMeanwhile(const QByteArray& state) {
    return state == "23505" || state == "42P06" || state == "42P07";
}

} // namespace

// What the schema holds, from the server's catalog: whether the schema is there and whose it is, the login's role,
// its month tables in the order of their months, with whether each has the ledger's columns in their order, which
// of the ledger's own tables exist, and the relations of the ledger's names that another role made and those that
// are no tables ("name (owner)").
struct SchemaTables {
    struct Month {
        QString name;
        bool wellShaped = false;
        bool operator==(const Month&) const = default;
    };
    bool schemaExists = false;
    // Whether the login may use the schema: without the right, the server passes over it as if it were not there.
    bool usable = true;
    QString schemaOwner;
    QString login;
    std::vector<Month> months;
    QSet<QString> ledgerTables;
    QStringList othersTables;
    QStringList notTables;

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
    // Whether statements made for one of the two fit the other.
    bool sameTables(const SchemaTables& other) const {
        return schemaExists == other.schemaExists && usable == other.usable && months == other.months &&
               ledgerTables == other.ledgerTables;
    }
};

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
        std::vector<Statement> setUp{
            {QStringLiteral("SELECT set_config('statement_timeout', $1, false), set_config('lock_timeout', $1, false), "
                            "current_setting('max_identifier_length')"),
             {limit}}};
        // The schema is only named here; the first change makes it. A name that does not exist yet is no error.
        if (!schema.isEmpty())
            setUp.push_back({QStringLiteral("SELECT set_config('search_path', $1, false)"), {quoted(schema)}});
        const std::vector<Result> results = pipeline(setUp);
        if (!schema.isEmpty()) {
            // The server cuts a longer name to its limit without a word, so two long names alike in their first
            // bytes would be one schema and two administrators' counts one row: such a name is refused, never cut.
            // Nothing has been read or written under it yet.
            bool ok = false;
            int longest = QByteArray(PQgetvalue(results.front().get(), 0, 2)).toInt(&ok);
            if (!ok || longest <= 0)
                longest = DefaultLongestName;
            const qsizetype bytes = schema.toUtf8().size();
            if (bytes > longest) {
                throw WorkError(
                    ErrorNumber::SchemaNameTooLong,
                    QStringLiteral("work database server: WorkDbSchema is %1 bytes long, the server keeps %2")
                        .arg(bytes)
                        .arg(longest));
            }
        }
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // PostgreSQL's usual limit of a name, when the server does not say.
    static constexpr int DefaultLongestName = 63;

    // Whether the connection is still up and outside any transaction, fit for the next call.
    bool reusable() const {
        return m_conn && PQstatus(m_conn.get()) == CONNECTION_OK && PQtransactionStatus(m_conn.get()) == PQTRANS_IDLE &&
               PQpipelineStatus(m_conn.get()) == PQ_PIPELINE_OFF;
    }
    // Round trips begun since the call began: a connection found dead at the first of them changed nothing.
    int sent() const { return m_sent; }
    // Whether the call gave up at its deadline: the server may yet have carried out what it was sent.
    bool missedDeadline() const { return m_missedDeadline; }
    void beginCall(Clock::time_point deadline) {
        m_sent = 0;
        m_deadline = deadline;
    }
    // The SQLSTATE of the last statement that failed.
    const QByteArray& lastFailure() const { return m_lastFailure; }

    // Runs a statement with text parameters (a null QString is SQL NULL); throws WorkError on a failure.
    Result exec(const QString& sql, const QStringList& params = {}) {
        std::vector<Result> results = send({{sql, params}}, false);
        return std::move(results.front());
    }

    // Sends `statements` together and reads their results: one round trip, however many there are. Unless they
    // begin a transaction of their own, they are one implicit transaction, committed at their end. Returns each
    // statement's result. A failure is thrown once every result is read (and a transaction they began is rolled
    // back); with `failure` given, it is kept there instead, and the failed statement and those after it have no
    // result.
    std::vector<Result> pipeline(const std::vector<Statement>& statements,
                                 std::optional<WorkError>* failure = nullptr) {
        return send(statements, true, failure);
    }

    // What the catalog said when the statements of the last look were made, for the next call's statements.
    std::optional<SchemaTables> known;

private:
    std::vector<Result> send(const std::vector<Statement>& statements, bool inPipeline,
                             std::optional<WorkError>* failure = nullptr) {
        // Nothing is sent once the time is up; a transaction left open is rolled back as the connection goes.
        if (Clock::now() >= m_deadline)
            giveUp(false);
        ++m_sent;
        PGconn* conn = m_conn.get();
        if (inPipeline && !PQenterPipelineMode(conn))
            failed(nullptr);
        for (const Statement& statement : statements) {
            std::vector<QByteArray> bytes;
            std::vector<const char*> values;
            bytes.reserve(static_cast<std::size_t>(statement.params.size()));
            for (const QString& p : statement.params) {
                bytes.push_back(p.toUtf8());
                values.push_back(p.isNull() ? nullptr : bytes.back().constData());
            }
            if (!PQsendQueryParams(conn, statement.sql.toUtf8().constData(), static_cast<int>(values.size()), nullptr,
                                   values.data(), nullptr, nullptr, 0))
                failed(nullptr);
        }
        if (inPipeline && !PQpipelineSync(conn))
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
        // Every result of every statement is read, up to the pipeline's end, so that the connection is ready for
        // the next one. The first failure of a statement is its outcome, else its last result.
        std::vector<Result> results(statements.size());
        std::optional<WorkError> first;
        for (Result& result : results) {
            for (;;) {
                Result next(nextResult());
                if (!next)
                    break;
                if (!result || succeeded(result.get()))
                    result = std::move(next);
            }
            if (!result)
                failed(nullptr);
            if (!succeeded(result.get())) {
                if (!first && PQresultStatus(result.get()) != PGRES_PIPELINE_ABORTED) {
                    const QString& sql = statements[static_cast<std::size_t>(&result - results.data())].sql;
                    first = failureOf(result.get(), sql.left(60));
                }
                result.reset();
            }
        }
        if (inPipeline) {
            const Result sync(nextResult());
            if (!sync || PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC || !PQexitPipelineMode(conn))
                failed(nullptr);
        }
        if (!first)
            return results;
        // A transaction that the statements began and a failure ended is rolled back, so the connection serves on.
        if (PQtransactionStatus(conn) == PQTRANS_INERROR) {
            const QByteArray state = m_lastFailure;
            exec(QStringLiteral("ROLLBACK"));
            m_lastFailure = state;
        }
        if (!failure)
            throw *first;
        *failure = std::move(first);
        return results;
    }

    // The next result of the statements under way, waiting for it until the deadline.
    PGresult* nextResult() {
        PGconn* conn = m_conn.get();
        while (PQisBusy(conn)) {
            if (waitFor(POLLIN) == 0)
                giveUp(true);
            if (!PQconsumeInput(conn))
                failed(nullptr);
        }
        return PQgetResult(conn);
    }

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

    // The failure of a statement: `result`'s, or the connection's when there is no result.
    WorkError failureOf(const PGresult* result, const QString& statement = QString()) {
        const QByteArray state = result ? QByteArray(PQresultErrorField(result, PG_DIAG_SQLSTATE)) : QByteArray();
        m_lastFailure = state;
        const bool lost = PQstatus(m_conn.get()) != CONNECTION_OK;
        const QString message =
            QString::fromUtf8(result && *PQresultErrorMessage(result) ? PQresultErrorMessage(result)
                                                                      : PQerrorMessage(m_conn.get()))
                .trimmed();
        return WorkError(numberOf(state, lost),
                         QStringLiteral("work database server: %1 (%2)%3")
                             .arg(message, QString::fromLatin1(state),
                                  statement.isEmpty() ? QString() : QStringLiteral(" in ") + statement));
    }
    [[noreturn]] void failed(const PGresult* result) { throw failureOf(result); }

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
    QByteArray m_lastFailure;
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

template <typename Number> QString numberArray(const std::vector<Number>& numbers) {
    QStringList items;
    for (const Number n : numbers)
        items << QString::number(n);
    return QLatin1Char('{') + items.join(QLatin1Char(',')) + QLatin1Char('}');
}

// The parameters of one statement, numbered as they are added, each with the type it is cast to.
class Params {
public:
    QString text(const QString& value) { return add(value, "text"); }
    QString integer(std::int64_t value) { return add(QString::number(value), "int"); }
    QString bigint(std::int64_t value) { return add(QString::number(value), "bigint"); }
    QString date(const QDate& day) { return add(dayKey(day), "date"); }
    QString array(const QString& literal, const char* type) { return add(literal, type); }
    QString nullableInteger(std::optional<std::int64_t> value) {
        return add(value ? QString::number(*value) : QString(), "int");
    }
    const QStringList& values() const { return m_values; }

private:
    QString add(const QString& value, const char* type) {
        m_values << value;
        return QStringLiteral("$%1::").arg(m_values.size()) + QLatin1String(type);
    }
    QStringList m_values;
};

// One row of the day in one month table, as the union of the tables returns it: the table's place in the list, the
// stored date text, then the six counts.
constexpr int CountsFrom = 2;

void readCounts(const PGresult* result, int row, DayCounts& counts, std::bitset<DayColumnCount>& empty) {
    for (int c = 0; c < DayColumnCount; ++c) {
        if (PQgetisnull(result, row, CountsFrom + c))
            empty.set(static_cast<std::size_t>(c));
        else
            counts.values[static_cast<std::size_t>(c)] =
                LedgerRows::checked(QByteArray(PQgetvalue(result, row, CountsFrom + c)).toLongLong());
    }
}

struct StoredRow {
    QString table;
    QString storedDate;
    DayCounts counts;
    std::bitset<DayColumnCount> empty;
};

using Months = std::vector<SchemaTables::Month>;

// The month tables whose days can be read: those of the ledger's columns.
Months wellShaped(const SchemaTables& tables) {
    Months months;
    for (const auto& month : tables.months) {
        if (month.wellShaped)
            months.push_back(month);
    }
    return months;
}

// The row of the day that a change grows: its own month table's when it holds the day, else the first that does.
const StoredRow* growingRow(const std::vector<StoredRow>& rows, const QString& own) {
    const auto found = std::find_if(rows.begin(), rows.end(), [&](const StoredRow& r) { return r.table == own; });
    return found != rows.end() ? &*found : rows.empty() ? nullptr : &rows.front();
}

int monthOf(const QString& table) {
    return table.left(table.indexOf(QStringLiteral("月"))).toInt();
}

// The six count columns, quoted, in their order.
QString columnsOf() {
    QStringList names;
    for (int c = 0; c < DayColumnCount; ++c)
        names << quoted(Ledger::columnName(static_cast<DayColumn>(c)));
    return names.join(QStringLiteral(", "));
}

const QString& dateColumn() {
    static const QString name = quoted(Ledger::columnNames().at(0));
    return name;
}

} // namespace

// The statements of the ledger on one session.
class ServerLedgerCalls {
public:
    using Session = ServerLedger::Session;
    // What a call's first round trip found: the schema's catalog, its layout's version, and the results of the
    // call's own statements.
    struct Look {
        SchemaTables tables;
        int layout = 1;
        std::vector<Result> results;
    };
    using Reads = std::function<std::vector<Statement>(const SchemaTables&)>;

    // The ledger's own tables, whose names the catalog is asked for beside the month tables'.
    static QStringList ownTables() {
        return {Ledger::CountedPagesTable, Ledger::BaselinesTable, Ledger::EarlierTallyMarksTable, Ledger::LayoutTable,
                Ledger::MovedDaysTable};
    }

    // The catalog of the schema: one row for each column of each relation of the ledger's names (the catalog itself
    // rather than the information schema's views, which cost many times as much), and one row at least.
    static Statement catalogStatement(const ServerLedger& ledger) {
        return {QStringLiteral(
                    "SELECT n.oid IS NOT NULL, pg_catalog.pg_get_userbyid(n.nspowner)::text, current_user::text, "
                    "c.relname::text, pg_catalog.pg_get_userbyid(c.relowner)::text, c.relkind::text, a.attname::text, "
                    "s.name, n.oid IS NULL OR has_schema_privilege(n.oid, 'USAGE') "
                    "FROM (SELECT coalesce(nullif($1::text, ''), current_schema()::text) AS name) s "
                    "LEFT JOIN pg_catalog.pg_namespace n ON n.nspname = s.name "
                    "LEFT JOIN pg_catalog.pg_class c ON c.relnamespace = n.oid AND c.relkind IN ('r', 'p', 'v', 'm', "
                    "'f') AND (c.relname LIKE '%月数据' OR c.relname = ANY ($2::text[])) "
                    "LEFT JOIN pg_catalog.pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped "
                    "ORDER BY c.relname, a.attnum"),
                {ledger.m_schema, textArray(ownTables())}};
    }

    static SchemaTables tablesIn(const PGresult* result, QString& schemaName) {
        SchemaTables tables;
        std::map<int, std::pair<QString, QStringList>> found;
        QSet<QString> seen;
        const auto text = [result](int row, int column) {
            return QString::fromUtf8(PQgetvalue(result, row, column), PQgetlength(result, row, column));
        };
        for (int r = 0; r < PQntuples(result); ++r) {
            tables.schemaExists = text(r, 0) == QLatin1String("t");
            tables.usable = text(r, 8) == QLatin1String("t");
            tables.schemaOwner = text(r, 1);
            tables.login = text(r, 2);
            schemaName = text(r, 7);
            if (PQgetisnull(result, r, 3))
                continue;
            const QString table = text(r, 3);
            const QString owner = text(r, 4);
            const bool isTable = text(r, 5) == QLatin1String("r") || text(r, 5) == QLatin1String("p");
            if (!seen.contains(table)) {
                seen.insert(table);
                if (!isTable)
                    tables.notTables << QStringLiteral("%1 (%2)").arg(table, owner);
                else if (owner != tables.login)
                    tables.othersTables << QStringLiteral("%1 (%2)").arg(table, owner);
            }
            if (!isTable)
                continue;
            if (!Ledger::isMonthTable(table)) {
                if (!table.endsWith(QStringLiteral("月数据")))
                    tables.ledgerTables.insert(table);
                continue;
            }
            auto& [name, names] = found[monthOf(table)];
            name = table;
            names << text(r, 6);
        }
        const QStringList& expected = Ledger::columnNames();
        for (const auto& [month, entry] : found)
            tables.months.push_back({entry.first, entry.second.mid(0, expected.size()) == expected});
        return tables;
    }

    // Refuses a schema that another role owns or holds relations of the ledger's names another role made, unless
    // it is shared on purpose, and one holding relations of those names that are no tables in any case; the
    // refusal is kept for its message.
    static void refuseForeign(const ServerLedger& ledger, const SchemaTables& tables, const QString& schemaName) {
        const bool ownOnly = ledger.m_use == ServerLedger::SchemaUse::OwnOnly;
        SchemaRefusal refusal;
        if (ownOnly && !ledger.m_schema.isEmpty() && tables.schemaExists && tables.schemaOwner != tables.login)
            refusal.owner = tables.schemaOwner;
        refusal.foreignTables = tables.notTables;
        if (ownOnly)
            refusal.foreignTables += tables.othersTables;
        const std::lock_guard<std::mutex> guard(ledger.m_refusalMutex);
        if (refusal.owner.isEmpty() && refusal.foreignTables.isEmpty()) {
            ledger.m_refusal.reset();
            return;
        }
        refusal.schema = schemaName;
        refusal.login = tables.login;
        ledger.m_refusal = refusal;
        throw WorkError(
            ErrorNumber::SchemaOfAnotherRole,
            QStringLiteral("work database server: schema %1 is not %2's own (owner %3; %4)")
                .arg(schemaName, tables.login, tables.schemaOwner, refusal.foreignTables.join(QStringLiteral(", "))));
    }

    // The first round trip of every call: the schema's catalog, checked, with the layout's version and the call's
    // own statements, which are made for what the catalog said at the last look. When it says otherwise now (a table
    // made or changed meanwhile, or the session's first call), they are made again for what it says.
    static Look look(const ServerLedger& ledger, Session& session, const Reads& reads = {}) {
        const auto statementsFor = [&](const SchemaTables& tables) {
            std::vector<Statement> statements;
            if (tables.has(Ledger::LayoutTable))
                statements.push_back({QStringLiteral("SELECT value FROM ") + Ledger::LayoutTable +
                                      QStringLiteral(" WHERE name = 'version'")});
            if (reads) {
                std::vector<Statement> own = reads(tables);
                statements.insert(statements.end(), own.begin(), own.end());
            }
            return statements;
        };
        for (int attempt = 1;; ++attempt) {
            const std::optional<SchemaTables> known = session.known;
            std::vector<Statement> statements{catalogStatement(ledger)};
            if (known) {
                const std::vector<Statement> own = statementsFor(*known);
                statements.insert(statements.end(), own.begin(), own.end());
            }
            std::optional<WorkError> failure;
            std::vector<Result> results = session.pipeline(statements, &failure);
            if (!results.front())
                throw *failure;
            Look seen;
            QString schemaName;
            seen.tables = tablesIn(results.front().get(), schemaName);
            session.known = seen.tables;
            refuseForeign(ledger, seen.tables, schemaName);
            if (!seen.tables.usable)
                throw WorkError(ErrorNumber::PermissionDenied,
                                QStringLiteral("work database server: %1 may not use schema %2")
                                    .arg(seen.tables.login, schemaName));
            if (!known || !known->sameTables(seen.tables)) {
                if (statementsFor(seen.tables).empty())
                    return seen;
                if (attempt >= 3)
                    throw WorkError(ErrorNumber::Timeout, "work database server: the schema's tables kept changing");
                continue;
            }
            if (failure)
                throw *failure;
            std::size_t next = 1;
            if (seen.tables.has(Ledger::LayoutTable)) {
                const PGresult* layout = results.at(next++).get();
                seen.layout = PQntuples(layout) > 0 ? QByteArray(PQgetvalue(layout, 0, 0)).toInt() : 1;
                if (seen.layout > Ledger::CurrentLayout || seen.layout < 1)
                    throw WorkError(ErrorNumber::LayoutTooNew,
                                    QStringLiteral("work database server: the ledger's layout is version %1, this "
                                                   "program knows %2")
                                        .arg(QString::fromUtf8(PQgetvalue(layout, 0, 0)))
                                        .arg(Ledger::CurrentLayout));
            }
            for (; next < results.size(); ++next)
                seen.results.push_back(std::move(results[next]));
            return seen;
        }
    }

    // The statement that makes one of the ledger's tables, or a month table, when it is not there yet.
    static QString createTable(const QString& table) {
        const QString create = QStringLiteral("CREATE TABLE IF NOT EXISTS ") + quoted(table);
        if (Ledger::isMonthTable(table)) {
            // The date is the day's key in its table: the day never has two rows there, whoever adds it.
            QString columns = dateColumn() + QStringLiteral(" varchar(20) PRIMARY KEY");
            for (int c = 0; c < DayColumnCount; ++c)
                columns += QStringLiteral(", ") + quoted(Ledger::columnName(static_cast<DayColumn>(c))) +
                           QStringLiteral(" integer DEFAULT 0");
            return create + QStringLiteral(" (") + columns + QLatin1Char(')');
        }
        if (table == Ledger::BaselinesTable)
            return create + QStringLiteral(" (computer text NOT NULL, day date NOT NULL, answers integer NOT NULL "
                                           "DEFAULT 0, reports integer NOT NULL DEFAULT 0, moves integer NOT NULL "
                                           "DEFAULT 0, deletes integer NOT NULL DEFAULT 0, resets bigint NOT NULL "
                                           "DEFAULT 0, PRIMARY KEY (computer, day))");
        if (table == Ledger::CountedPagesTable)
            return create + QStringLiteral(" (owner text, url text, stamp bigint, PRIMARY KEY (owner, url))");
        if (table == Ledger::LayoutTable)
            return create + QStringLiteral(" (name text PRIMARY KEY, value text NOT NULL)");
        if (table == Ledger::MovedDaysTable) {
            QString columns = QStringLiteral("file text NOT NULL, day date NOT NULL");
            for (int c = 0; c < DayColumnCount; ++c)
                columns += QStringLiteral(", ") + quoted(Ledger::columnName(static_cast<DayColumn>(c))) +
                           QStringLiteral(" integer NOT NULL DEFAULT 0");
            return create + QStringLiteral(" (") + columns +
                   QStringLiteral(", moved timestamptz NOT NULL DEFAULT now(), PRIMARY KEY (file, day))");
        }
        throw WorkError(ErrorNumber::ObjectMissing, "no such table of the ledger");
    }

    // What a change makes at the start of its transaction, where it is missing: the schema, as the login's own, the
    // layout brought up to date, and the tables named.
    static void prepare(const ServerLedger& ledger, std::vector<Statement>& write, const Look& seen,
                        const QStringList& tables) {
        if (!ledger.m_schema.isEmpty() && !seen.tables.schemaExists)
            write.push_back({QStringLiteral("CREATE SCHEMA IF NOT EXISTS ") + quoted(ledger.m_schema)});
        if (seen.layout < Ledger::CurrentLayout) {
            write.push_back({createTable(Ledger::LayoutTable)});
            write.push_back({QStringLiteral("INSERT INTO ") + Ledger::LayoutTable +
                                 QStringLiteral(" (name, value) VALUES ('version', $1::text) ON CONFLICT (name) DO "
                                                "NOTHING"),
                             {QString::number(Ledger::CurrentLayout)}});
        }
        for (const QString& table : tables) {
            if (!seen.tables.has(table))
                write.push_back({createTable(table)});
        }
    }

    // Tells the session what a change made, so that the next call's statements fit at once.
    static void learn(const ServerLedger& ledger, Session& session, const Look& seen, const QStringList& made) {
        if (!session.known)
            return;
        SchemaTables& tables = *session.known;
        if (!tables.schemaExists && !ledger.m_schema.isEmpty()) {
            tables.schemaExists = true;
            tables.schemaOwner = tables.login;
        }
        QStringList all = made;
        if (seen.layout < Ledger::CurrentLayout)
            all << Ledger::LayoutTable;
        for (const QString& table : all) {
            if (tables.has(table))
                continue;
            if (!Ledger::isMonthTable(table)) {
                tables.ledgerTables.insert(table);
                continue;
            }
            const auto at = std::find_if(tables.months.begin(), tables.months.end(), [&](const SchemaTables::Month& m) {
                return monthOf(m.name) > monthOf(table);
            });
            tables.months.insert(at, {table, true});
        }
    }

    // While the schema is the login's own only, a change checks again, in its transaction, that it still is.
    static QString stillOwn(const ServerLedger& ledger) {
        if (ledger.m_use != ServerLedger::SchemaUse::OwnOnly || ledger.m_schema.isEmpty())
            return QStringLiteral("true");
        return QStringLiteral("(SELECT pg_catalog.pg_get_userbyid(nspowner) FROM pg_catalog.pg_namespace WHERE "
                              "nspname = current_schema()) = current_user");
    }

    // Every row of the month tables, or only those whose date is `date` (trailing blanks aside), in one statement.
    static Statement rowsStatement(const Months& months, const QString& date) {
        QStringList selects;
        const QString columns = quotedList(Ledger::columnNames());
        for (std::size_t i = 0; i < months.size(); ++i) {
            QString select =
                QStringLiteral("SELECT %1::int, ").arg(i) + columns + QStringLiteral(" FROM ") + quoted(months[i].name);
            if (!date.isNull())
                select += QStringLiteral(" WHERE rtrim(") + dateColumn() + QStringLiteral(") = $1::text");
            selects << select;
        }
        return {selects.join(QStringLiteral(" UNION ALL ")), date.isNull() ? QStringList{} : QStringList{date}};
    }

    // The first row of the day in each month table that holds one, from the rows of the day that rowsStatement()
    // gave for `months`.
    static std::vector<StoredRow> rowsIn(const PGresult* result, const Months& months) {
        std::vector<StoredRow> rows;
        for (int r = 0; r < PQntuples(result); ++r) {
            const QString& table =
                months.at(static_cast<std::size_t>(QByteArray(PQgetvalue(result, r, 0)).toInt())).name;
            if (std::any_of(rows.begin(), rows.end(), [&](const StoredRow& row) { return row.table == table; }))
                continue;
            StoredRow row{table, QString::fromUtf8(PQgetvalue(result, r, 1)), {}, {}};
            readCounts(result, r, row.counts, row.empty);
            rows.push_back(row);
        }
        return rows;
    }

    // The day's rows in the month tables of a look, and the statement that read them.
    static Reads rowsOfDay(const QString& date) {
        return [date](const SchemaTables& tables) {
            const Months months = wellShaped(tables);
            return months.empty() ? std::vector<Statement>{} : std::vector<Statement>{rowsStatement(months, date)};
        };
    }
    static std::vector<StoredRow> storedRows(const Look& seen, std::size_t& next) {
        const Months& months = seen.tables.readable();
        return months.empty() ? std::vector<StoredRow>{} : rowsIn(seen.results.at(next++).get(), months);
    }

    static QString baselinesStatement() {
        return QStringLiteral("SELECT answers, reports, moves, deletes, resets FROM ") + Ledger::BaselinesTable +
               QStringLiteral(" WHERE computer = $1::text AND day = $2::date");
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

    // Holds the day until the transaction ends: every change of the day, from any computer, takes it first,
    // whichever tables hold the day. Sent with the change itself, it is held while the server runs the change.
    static Statement holdDay(const QString& date) {
        return {QStringLiteral("SELECT pg_advisory_xact_lock(hashtext(current_schema() || ' ' || $1))"), {date}};
    }
    // Holds this computer's baselines of every day, for a change that writes them or a reset.
    static Statement holdBaselines(const QString& computer) {
        return {QStringLiteral("SELECT pg_advisory_xact_lock(hashtext(current_schema() || ' computer ' || $1))"),
                {computer}};
    }

    // The conditions under which the day's rows are as `rows` says, in the month tables `months`: each row with its
    // counts as seen when `exactly`, else only there, and no row in the other tables.
    static QStringList dayAsSeen(Params& params, const std::vector<StoredRow>& rows, const Months& months,
                                 const QString& date, bool exactly) {
        QStringList conditions;
        QString dateParam;
        for (const auto& month : months) {
            const auto row =
                std::find_if(rows.begin(), rows.end(), [&](const StoredRow& r) { return r.table == month.name; });
            if (row == rows.end()) {
                if (dateParam.isEmpty())
                    dateParam = params.text(date);
                conditions << QStringLiteral("NOT EXISTS (SELECT 1 FROM ") + quoted(month.name) +
                                  QStringLiteral(" WHERE rtrim(") + dateColumn() + QStringLiteral(") = ") + dateParam +
                                  QLatin1Char(')');
                continue;
            }
            QString condition = QStringLiteral("EXISTS (SELECT 1 FROM ") + quoted(row->table) +
                                QStringLiteral(" WHERE ") + dateColumn() + QStringLiteral(" = ") +
                                params.text(row->storedDate);
            if (exactly) {
                QStringList values;
                for (int c = 0; c < DayColumnCount; ++c) {
                    const auto k = static_cast<std::size_t>(c);
                    values << params.nullableInteger(
                        row->empty.test(k) ? std::nullopt : std::optional<std::int64_t>(row->counts.values[k]));
                }
                condition += QStringLiteral(" AND ROW(") + columnsOf() + QStringLiteral(") IS NOT DISTINCT FROM ROW(") +
                             values.join(QStringLiteral(", ")) + QLatin1Char(')');
            }
            conditions << condition + QLatin1Char(')');
        }
        return conditions;
    }

    // The one statement that stores a change: the growth of the day's row (a new row when it has none), this
    // computer's new baselines and the counted pages, each only when the day and the baselines are as the change
    // saw them, which the count of its one row says.
    static Statement storeChange(const ServerLedger& ledger, const QDate& day, const std::vector<StoredRow>& rows,
                                 const Months& months, const DayChange& change, const Baselines& seenBaselines) {
        Params params;
        const QString date = dateText(day);
        const StoredRow* stored = growingRow(rows, Ledger::monthTable(day));
        QStringList conditions{stillOwn(ledger)};
        conditions += dayAsSeen(params, rows, months, date, change.fromStoredCounts);
        QStringList grown;
        QStringList growth;
        for (int c = 0; c < DayColumnCount; ++c) {
            if (const std::int32_t amount = change.growth.values[static_cast<std::size_t>(c)]) {
                grown << quoted(Ledger::columnName(static_cast<DayColumn>(c)));
                growth << params.integer(amount);
            }
        }
        if (stored) {
            QString filled = QStringLiteral("EXISTS (SELECT 1 FROM ") + quoted(stored->table) +
                             QStringLiteral(" WHERE ") + dateColumn() + QStringLiteral(" = ") +
                             params.text(stored->storedDate);
            for (const QString& column : std::as_const(grown))
                filled += QStringLiteral(" AND ") + column + QStringLiteral(" IS NOT NULL");
            conditions << filled + QLatin1Char(')');
        }
        if (change.baselines) {
            conditions << QStringLiteral("NOT EXISTS (SELECT 1 FROM ") + Ledger::BaselinesTable +
                              QStringLiteral(" WHERE computer = ") + params.text(ledger.m_computer) +
                              QStringLiteral(" AND day = ") + params.date(day) +
                              QStringLiteral(
                                  " AND ROW(answers, reports, moves, deletes, resets) IS DISTINCT FROM ROW(") +
                              params.integer(seenBaselines.values[0]) + QStringLiteral(", ") +
                              params.integer(seenBaselines.values[1]) + QStringLiteral(", ") +
                              params.integer(seenBaselines.values[2]) + QStringLiteral(", ") +
                              params.integer(seenBaselines.values[3]) + QStringLiteral(", ") +
                              params.bigint(seenBaselines.resets) + QStringLiteral("))");
        }
        QStringList parts{QStringLiteral("g AS (SELECT 1 WHERE ") + conditions.join(QStringLiteral(" AND ")) +
                          QLatin1Char(')')};
        if (stored && !grown.isEmpty()) {
            QStringList sets;
            for (int i = 0; i < grown.size(); ++i)
                sets << grown.at(i) + QStringLiteral(" = ") + grown.at(i) + QStringLiteral(" + ") + growth.at(i);
            parts << QStringLiteral("d AS (UPDATE ") + quoted(stored->table) + QStringLiteral(" SET ") +
                         sets.join(QStringLiteral(", ")) + QStringLiteral(" WHERE ") + dateColumn() +
                         QStringLiteral(" = ") + params.text(stored->storedDate) +
                         QStringLiteral(" AND EXISTS (SELECT 1 FROM g))");
        } else if (!stored) {
            parts << QStringLiteral("d AS (INSERT INTO ") + quoted(Ledger::monthTable(day)) + QStringLiteral(" (") +
                         (QStringList{dateColumn()} + grown).join(QStringLiteral(", ")) + QStringLiteral(") SELECT ") +
                         (QStringList{params.text(date)} + growth).join(QStringLiteral(", ")) +
                         QStringLiteral(" FROM g)");
        }
        if (change.baselines) {
            const Baselines::Values& next = *change.baselines;
            parts << QStringLiteral("b AS (INSERT INTO ") + Ledger::BaselinesTable +
                         QStringLiteral(" (computer, day, answers, reports, moves, deletes) SELECT ") +
                         params.text(ledger.m_computer) + QStringLiteral(", ") + params.date(day) +
                         QStringLiteral(", ") + params.integer(next[0]) + QStringLiteral(", ") +
                         params.integer(next[1]) + QStringLiteral(", ") + params.integer(next[2]) +
                         QStringLiteral(", ") + params.integer(next[3]) +
                         QStringLiteral(" FROM g ON CONFLICT (computer, day) DO UPDATE SET answers = EXCLUDED.answers, "
                                        "reports = EXCLUDED.reports, moves = EXCLUDED.moves, deletes = "
                                        "EXCLUDED.deletes)");
        }
        if (!change.countedPages.isEmpty()) {
            // One statement for every page, however many; a page named twice is one.
            const QSet<QString> pages(change.countedPages.begin(), change.countedPages.end());
            parts << QStringLiteral("p AS (INSERT INTO ") + Ledger::CountedPagesTable +
                         QStringLiteral(" (owner, url, stamp) SELECT ") + params.text(ledger.m_computer) +
                         QStringLiteral(", u, extract(epoch FROM now())::bigint FROM g, unnest(") +
                         params.array(textArray(QStringList(pages.begin(), pages.end())), "text[]") +
                         QStringLiteral(") AS u ON CONFLICT (owner, url) DO UPDATE SET stamp = EXCLUDED.stamp)");
        }
        return {QStringLiteral("WITH ") + parts.join(QStringLiteral(", ")) + QStringLiteral(" SELECT count(*) FROM g"),
                params.values()};
    }

    // The one statement that sets the day's counts: the growing row takes them, the day's other rows are set to 0,
    // a day without a row gets one; only when the day is as `rows` says.
    static Statement storeCorrection(const ServerLedger& ledger, const QDate& day, const std::vector<StoredRow>& rows,
                                     const Months& months, const DayCounts& counts) {
        Params params;
        const QString date = dateText(day);
        const StoredRow* stored = growingRow(rows, Ledger::monthTable(day));
        QStringList conditions{stillOwn(ledger)};
        conditions += dayAsSeen(params, rows, months, date, true);
        QStringList parts{QStringLiteral("g AS (SELECT 1 WHERE ") + conditions.join(QStringLiteral(" AND ")) +
                          QLatin1Char(')')};
        const auto values = [&params](const DayCounts& set) {
            QStringList texts;
            for (const std::int32_t value : set.values)
                texts << params.integer(value);
            return texts;
        };
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const QStringList set = values(&rows[i] == stored ? counts : DayCounts{});
            QStringList sets;
            for (int c = 0; c < DayColumnCount; ++c)
                sets << quoted(Ledger::columnName(static_cast<DayColumn>(c))) + QStringLiteral(" = ") + set.at(c);
            parts << QStringLiteral("u%1 AS (UPDATE ").arg(i) + quoted(rows[i].table) + QStringLiteral(" SET ") +
                         sets.join(QStringLiteral(", ")) + QStringLiteral(" WHERE ") + dateColumn() +
                         QStringLiteral(" = ") + params.text(rows[i].storedDate) +
                         QStringLiteral(" AND EXISTS (SELECT 1 FROM g))");
        }
        if (!stored)
            parts << QStringLiteral("d AS (INSERT INTO ") + quoted(Ledger::monthTable(day)) + QStringLiteral(" (") +
                         quotedList(Ledger::columnNames()) + QStringLiteral(") SELECT ") +
                         (QStringList{params.text(date)} + values(counts)).join(QStringLiteral(", ")) +
                         QStringLiteral(" FROM g)");
        return {QStringLiteral("WITH ") + parts.join(QStringLiteral(", ")) + QStringLiteral(" SELECT count(*) FROM g"),
                params.values()};
    }

    // A change of the day as a whole: looks, decides, and stores in one transaction what `store` makes of the look,
    // again from the look when the day changed meanwhile. `store` returns the statement, or nothing when there is
    // nothing to store, and the tables it needs.
    using Store = std::function<std::optional<Statement>(const Look&, const std::vector<StoredRow>&, QStringList&,
                                                         std::vector<Statement>& locks)>;
    static DayRow changeWhole(const ServerLedger& ledger, Session& session, const QDate& day, bool withBaselines,
                              const Store& store) {
        const QString date = dateText(day);
        const QString own = Ledger::monthTable(day);
        for (int attempt = 1;; ++attempt) {
            const Look seen = look(ledger, session, withBaselines ? rowsAndBaselines(ledger, day) : rowsOfDay(date));
            std::size_t next = 0;
            const std::vector<StoredRow> rows = storedRows(seen, next);
            QStringList needed;
            std::vector<Statement> locks{holdDay(date)};
            const std::optional<Statement> statement = store(seen, rows, needed, locks);
            if (!statement)
                return *LedgerRows::addUpDay(day, rows);
            if (!growingRow(rows, own))
                needed << own;
            std::vector<Statement> write{{QStringLiteral("BEGIN")}};
            prepare(ledger, write, seen, needed);
            write.insert(write.end(), locks.begin(), locks.end());
            const std::size_t stored = write.size();
            write.push_back(*statement);
            Months after = wellShaped(seen.tables);
            if (needed.contains(own) && !seen.tables.has(own))
                after.push_back({own, true});
            const std::size_t reread = write.size();
            write.push_back(rowsStatement(after, date));
            write.push_back({QStringLiteral("COMMIT")});
            std::vector<Result> results;
            try {
                results = session.pipeline(write);
            } catch (const WorkError&) {
                if (!madeMeanwhile(session.lastFailure()) || attempt >= ChangeAttempts)
                    throw;
                continue;
            }
            learn(ledger, session, seen, needed);
            if (QByteArray(PQgetvalue(results[stored].get(), 0, 0)).toInt() == 1)
                return LedgerRows::addUpDay(day, rowsIn(results[reread].get(), after)).value_or(DayRow{day, {}, {}});
            if (attempt >= ChangeAttempts)
                throw WorkError(ErrorNumber::Timeout, "work database server: the day kept changing");
        }
    }

    // The day's rows and this computer's baselines of it.
    static Reads rowsAndBaselines(const ServerLedger& ledger, const QDate& day) {
        return [&ledger, day](const SchemaTables& tables) {
            std::vector<Statement> statements = rowsOfDay(dateText(day))(tables);
            if (tables.has(Ledger::BaselinesTable))
                statements.push_back({baselinesStatement(), {ledger.m_computer, dayKey(day)}});
            return statements;
        };
    }

    // A change of this computer's baselines alone, after a look: `statements` after the tables are made.
    static void changeBaselines(const ServerLedger& ledger, Session& session,
                                const std::vector<Statement>& statements) {
        for (int attempt = 1;; ++attempt) {
            const Look seen = look(ledger, session);
            std::vector<Statement> write{{QStringLiteral("BEGIN")}};
            prepare(ledger, write, seen, {Ledger::BaselinesTable});
            write.push_back(holdBaselines(ledger.m_computer));
            write.insert(write.end(), statements.begin(), statements.end());
            write.push_back({QStringLiteral("COMMIT")});
            try {
                session.pipeline(write);
            } catch (const WorkError&) {
                if (!madeMeanwhile(session.lastFailure()) || attempt >= ChangeAttempts)
                    throw;
                continue;
            }
            learn(ledger, session, seen, {Ledger::BaselinesTable});
            return;
        }
    }
};

ServerLedger::ServerLedger(QString connection, QString schema, QString computer, int timeoutMs, SchemaUse use)
    : m_connection(std::move(connection)), m_schema(std::move(schema)), m_computer(std::move(computer)),
      m_timeoutMs(timeoutMs), m_use(use) {}

ServerLedger::~ServerLedger() = default;

std::optional<SchemaRefusal> ServerLedger::schemaRefusal() const {
    const std::lock_guard<std::mutex> guard(m_refusalMutex);
    return m_refusal;
}

std::optional<DayRow> ServerLedger::readDay(const QDate& day) const {
    return withSession([&](Session& session) {
        const ServerLedgerCalls::Look seen =
            ServerLedgerCalls::look(*this, session, ServerLedgerCalls::rowsOfDay(dateText(day)));
        std::size_t next = 0;
        return LedgerRows::addUpDay(day, ServerLedgerCalls::storedRows(seen, next));
    });
}

std::vector<DayRow> ServerLedger::readPeriod(const QDate& first, const QDate& last) const {
    return withSession([&](Session& session) {
        const ServerLedgerCalls::Look seen = ServerLedgerCalls::look(*this, session, [](const SchemaTables& tables) {
            const Months months = wellShaped(tables);
            return months.empty() ? std::vector<Statement>{}
                                  : std::vector<Statement>{ServerLedgerCalls::rowsStatement(months, QString())};
        });
        const Months& months = seen.tables.readable();
        std::vector<LedgerRows::Row> rows;
        if (months.empty())
            return std::vector<DayRow>{};
        const PGresult* result = seen.results.front().get();
        const qint64 from = first.toJulianDay();
        const qint64 to = last.toJulianDay();
        for (int r = 0; r < PQntuples(result); ++r) {
            const QDate day = LedgerRows::dayOf(QByteArrayView(PQgetvalue(result, r, 1), PQgetlength(result, r, 1)));
            if (!day.isValid() || day.toJulianDay() < from || day.toJulianDay() > to)
                continue;
            LedgerRows::Row& row = rows.emplace_back();
            row.julianDay = day.toJulianDay();
            row.table = monthOf(months.at(static_cast<std::size_t>(QByteArray(PQgetvalue(result, r, 0)).toInt())).name);
            readCounts(result, r, row.counts, row.empty);
        }
        return LedgerRows::addUp(std::move(rows));
    });
}

DayRow ServerLedger::changeDay(const QDate& day, const std::function<DayChange(const DayState&)>& decide) {
    return withSession([&](Session& session) {
        return ServerLedgerCalls::changeWhole(
            *this, session, day, true,
            [&](const ServerLedgerCalls::Look& seen, const std::vector<StoredRow>& rows, QStringList& needed,
                std::vector<Statement>& locks) -> std::optional<Statement> {
                std::size_t next = seen.tables.readable().empty() ? 0 : 1;
                const Baselines baselines = seen.tables.has(BaselinesTable)
                                                ? ServerLedgerCalls::baselinesIn(seen.results.at(next).get())
                                                : Baselines{};
                const DayState state{LedgerRows::addUpDay(day, rows), baselines};
                const DayChange change = decide(state);
                // Refused here, before anything is sent: a growth below 0, of an empty count, or past 32 bits.
                LedgerRows::grown(day, state.row, change);
                const bool grows = std::any_of(change.growth.values.begin(), change.growth.values.end(),
                                               [](std::int32_t g) { return g != 0; });
                if (state.row && !grows && !change.baselines && change.countedPages.isEmpty())
                    return std::nullopt;
                if (change.baselines) {
                    needed << BaselinesTable;
                    locks.push_back(ServerLedgerCalls::holdBaselines(m_computer));
                }
                if (!change.countedPages.isEmpty())
                    needed << CountedPagesTable;
                return ServerLedgerCalls::storeChange(*this, day, rows, wellShaped(seen.tables), change, baselines);
            });
    });
}

DayRow ServerLedger::correctDay(const QDate& day,
                                const std::function<DayCounts(const std::optional<DayRow>&)>& decide) {
    return withSession([&](Session& session) {
        return ServerLedgerCalls::changeWhole(
            *this, session, day, false,
            [&](const ServerLedgerCalls::Look& seen, const std::vector<StoredRow>& rows, QStringList&,
                std::vector<Statement>&) -> std::optional<Statement> {
                const DayRow after = LedgerRows::corrected(day, decide(LedgerRows::addUpDay(day, rows)));
                return ServerLedgerCalls::storeCorrection(*this, day, rows, wellShaped(seen.tables), after.counts);
            });
    });
}

Baselines ServerLedger::readBaselines(const QDate& day) const {
    return withSession([&](Session& session) {
        const ServerLedgerCalls::Look seen = ServerLedgerCalls::look(*this, session, [&](const SchemaTables& tables) {
            return tables.has(BaselinesTable)
                       ? std::vector<Statement>{{ServerLedgerCalls::baselinesStatement(), {m_computer, dayKey(day)}}}
                       : std::vector<Statement>{};
        });
        return seen.tables.has(BaselinesTable) ? ServerLedgerCalls::baselinesIn(seen.results.front().get())
                                               : Baselines{};
    });
}

void ServerLedger::resetBaselines(const QDate& today) {
    withSession([&](Session& session) {
        ServerLedgerCalls::changeBaselines(
            *this, session,
            {{QStringLiteral("UPDATE ") + BaselinesTable +
                  QStringLiteral(" SET answers = 0, reports = 0, moves = 0, deletes = 0, resets = resets + 1 WHERE "
                                 "computer = $1::text"),
              {m_computer}},
             {QStringLiteral("INSERT INTO ") + BaselinesTable +
                  QStringLiteral(" (computer, day, resets) VALUES ($1::text, $2::date, 1) ON CONFLICT DO NOTHING"),
              {m_computer, dayKey(today)}}});
    });
}

void ServerLedger::adoptBaselines(const QDate& day, const Baselines::Values& values) {
    withSession([&](Session& session) {
        QStringList params{m_computer, dayKey(day)};
        for (const std::int32_t value : values)
            params << QString::number(value);
        ServerLedgerCalls::changeBaselines(
            *this, session,
            {{QStringLiteral("INSERT INTO ") + BaselinesTable +
                  QStringLiteral(" (computer, day, answers, reports, moves, deletes) VALUES ($1::text, $2::date, "
                                 "$3::int, $4::int, $5::int, $6::int) ON CONFLICT DO NOTHING"),
              params}});
    });
}

bool ServerLedger::holdsEarlierTallyMark(const QString& mark) const {
    return withSession([&](Session& session) {
        const ServerLedgerCalls::Look seen = ServerLedgerCalls::look(*this, session, [&](const SchemaTables& tables) {
            return tables.has(EarlierTallyMarksTable)
                       ? std::vector<Statement>{{QStringLiteral("SELECT 1 FROM ") + EarlierTallyMarksTable +
                                                     QStringLiteral(" WHERE mark = $1::text"),
                                                 {mark}}}
                       : std::vector<Statement>{};
        });
        return seen.tables.has(EarlierTallyMarksTable) && PQntuples(seen.results.front().get()) > 0;
    });
}

QSet<QString> ServerLedger::countedPages() const {
    return withSession([&](Session& session) {
        const ServerLedgerCalls::Look seen = ServerLedgerCalls::look(*this, session, [&](const SchemaTables& tables) {
            return tables.has(CountedPagesTable)
                       ? std::vector<Statement>{{QStringLiteral("SELECT url FROM ") + CountedPagesTable +
                                                     QStringLiteral(" WHERE owner = $1::text"),
                                                 {m_computer}}}
                       : std::vector<Statement>{};
        });
        QSet<QString> urls;
        if (!seen.tables.has(CountedPagesTable))
            return urls;
        const PGresult* result = seen.results.front().get();
        for (int r = 0; r < PQntuples(result); ++r)
            urls.insert(QString::fromUtf8(PQgetvalue(result, r, 0), PQgetlength(result, r, 0)));
        return urls;
    });
}

void ServerLedger::forgetCountedPages(const QStringList& urls) {
    if (urls.isEmpty())
        return;
    withSession([&](Session& session) {
        // Sent with the look: this computer's records of the pages go, in a schema that is still the login's own.
        ServerLedgerCalls::look(*this, session, [&](const SchemaTables& tables) {
            return tables.has(CountedPagesTable)
                       ? std::vector<Statement>{{QStringLiteral("DELETE FROM ") + CountedPagesTable +
                                                     QStringLiteral(
                                                         " WHERE owner = $1::text AND url = ANY ($2::text[]) "
                                                         "AND ") +
                                                     ServerLedgerCalls::stillOwn(*this),
                                                 {m_computer, textArray(urls)}}}
                       : std::vector<Statement>{};
        });
    });
}

QStringList ServerLedger::misshapenTables() const {
    return withSession([&](Session& session) {
        QStringList names;
        for (const auto& month : ServerLedgerCalls::look(*this, session).tables.months) {
            if (!month.wellShaped)
                names << month.name;
        }
        return names;
    });
}

TeamPeriod ServerLedger::readTeamPeriod(const QDate& first, const QDate& last) const {
    return withSession([&](Session& session) {
        // Every schema that holds month tables, with whether the login may read each of them: the catalog is open to
        // every login, the tables only to those granted them.
        const Result catalog = session.exec(QStringLiteral(
            "SELECT n.nspname::text, c.relname::text, a.attname::text, has_schema_privilege(n.oid, 'USAGE') AND "
            "has_table_privilege(c.oid, 'SELECT') FROM pg_catalog.pg_namespace n JOIN pg_catalog.pg_class c ON "
            "c.relnamespace = n.oid AND c.relkind IN ('r', 'p') AND c.relname LIKE '%月数据' JOIN "
            "pg_catalog.pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped WHERE "
            "n.nspname <> 'information_schema' AND n.nspname NOT LIKE 'pg\\_%' ORDER BY n.nspname, c.relname, "
            "a.attnum"));
        struct Schema {
            std::map<int, std::pair<QString, QStringList>> months;
            bool readable = true;
        };
        std::map<QString, Schema> schemas;
        const PGresult* result = catalog.get();
        for (int r = 0; r < PQntuples(result); ++r) {
            const QString table = QString::fromUtf8(PQgetvalue(result, r, 1));
            if (!isMonthTable(table))
                continue;
            Schema& schema = schemas[QString::fromUtf8(PQgetvalue(result, r, 0))];
            auto& [name, columns] = schema.months[monthOf(table)];
            name = table;
            columns << QString::fromUtf8(PQgetvalue(result, r, 2));
            schema.readable = schema.readable && QByteArray(PQgetvalue(result, r, 3)) == "t";
        }
        TeamPeriod period;
        QStringList selects;
        std::vector<std::pair<std::size_t, int>> sources;
        for (const auto& [name, schema] : schemas) {
            if (!schema.readable) {
                period.unreadable << name + QStringLiteral(": 没有读取权限");
                continue;
            }
            QStringList misshapen;
            for (const auto& [month, table] : schema.months) {
                if (table.second.mid(0, columnNames().size()) != columnNames())
                    misshapen << table.first;
            }
            if (!misshapen.isEmpty()) {
                period.unreadable << name + QStringLiteral(": 保存库栏目不对（") +
                                         misshapen.join(QStringLiteral("、")) + QStringLiteral("）");
                continue;
            }
            const std::size_t member = period.members.size();
            period.members.push_back({name, {}});
            for (const auto& [month, table] : schema.months) {
                selects << QStringLiteral("SELECT %1::int, ").arg(sources.size()) + quotedList(columnNames()) +
                               QStringLiteral(" FROM ") + quoted(name) + QLatin1Char('.') + quoted(table.first);
                sources.emplace_back(member, month);
            }
        }
        if (selects.isEmpty())
            return period;
        // All of them in one statement, which sees one state of every schema.
        const Result rows = session.exec(selects.join(QStringLiteral(" UNION ALL ")));
        std::vector<std::vector<LedgerRows::Row>> byMember(period.members.size());
        const qint64 from = first.toJulianDay();
        const qint64 to = last.toJulianDay();
        for (int r = 0; r < PQntuples(rows.get()); ++r) {
            const QDate day =
                LedgerRows::dayOf(QByteArrayView(PQgetvalue(rows.get(), r, 1), PQgetlength(rows.get(), r, 1)));
            if (!day.isValid() || day.toJulianDay() < from || day.toJulianDay() > to)
                continue;
            const auto& [member, month] =
                sources.at(static_cast<std::size_t>(QByteArray(PQgetvalue(rows.get(), r, 0)).toInt()));
            LedgerRows::Row& row = byMember[member].emplace_back();
            row.julianDay = day.toJulianDay();
            row.table = month;
            readCounts(rows.get(), r, row.counts, row.empty);
        }
        for (std::size_t m = 0; m < period.members.size(); ++m)
            period.members[m].days = LedgerRows::addUp(std::move(byMember[m]));
        return period;
    });
}

MoveOutcome ServerLedger::takeOver(const FileHoldings& file) {
    return withSession([&](Session& session) {
        for (int attempt = 1;; ++attempt) {
            const ServerLedgerCalls::Look seen = ServerLedgerCalls::look(*this, session);
            // A month table of another shape refuses the move, as it refuses every change.
            seen.tables.readable();
            QStringList needed{MovedDaysTable};
            QStringList dates;
            for (const DayRow& day : file.days) {
                dates << day.date();
                if (!needed.contains(monthTable(day.day)))
                    needed << monthTable(day.day);
            }
            if (!file.baselines.empty())
                needed << BaselinesTable;
            if (!file.countedPages.isEmpty())
                needed << CountedPagesTable;
            // The transaction begins, makes what is missing, holds every day of the file (in one order, so that
            // it never waits in a circle with another), and reads what earlier moves of the file copied and every
            // row of the month tables.
            std::vector<Statement> first{{QStringLiteral("BEGIN")}};
            ServerLedgerCalls::prepare(*this, first, seen, needed);
            first.push_back({QStringLiteral("SELECT pg_advisory_xact_lock(hashtext(current_schema() || ' ' || d)) FROM "
                                            "unnest($1::text[]) AS d ORDER BY d"),
                             {textArray(dates)}});
            const std::size_t recorded = first.size();
            first.push_back({QStringLiteral("SELECT day::text, ") + columnsOf() + QStringLiteral(" FROM ") +
                                 MovedDaysTable + QStringLiteral(" WHERE file = $1::text"),
                             {file.identity}});
            Months months = wellShaped(seen.tables);
            for (const QString& table : std::as_const(needed)) {
                if (isMonthTable(table) && !seen.tables.has(table))
                    months.push_back({table, true});
            }
            const std::size_t stored = first.size();
            if (!months.empty())
                first.push_back(ServerLedgerCalls::rowsStatement(months, QString()));
            std::vector<Result> results;
            try {
                results = session.pipeline(first);
            } catch (const WorkError&) {
                if (!madeMeanwhile(session.lastFailure()) || attempt >= ChangeAttempts)
                    throw;
                continue;
            }
            {
                // A refusal from here on leaves the transaction open: the connection goes, and the server rolls it
                // back. What earlier moves of this file copied, by day.
                QHash<QDate, DayCounts> moved;
                const PGresult* earlier = results[recorded].get();
                for (int r = 0; r < PQntuples(earlier); ++r) {
                    DayCounts& counts =
                        moved[QDate::fromString(QString::fromLatin1(PQgetvalue(earlier, r, 0)), Qt::ISODate)];
                    for (int c = 0; c < DayColumnCount; ++c)
                        counts.values[static_cast<std::size_t>(c)] = QByteArray(PQgetvalue(earlier, r, c + 1)).toInt();
                }
                // The rows the server holds of the file's days, each table's first.
                QHash<QDate, std::vector<StoredRow>> rowsOf;
                const PGresult* rows = months.empty() ? nullptr : results[stored].get();
                for (int r = 0; rows && r < PQntuples(rows); ++r) {
                    const QDate day =
                        LedgerRows::dayOf(QByteArrayView(PQgetvalue(rows, r, 1), PQgetlength(rows, r, 1)));
                    if (!day.isValid())
                        continue;
                    const QString& table =
                        months.at(static_cast<std::size_t>(QByteArray(PQgetvalue(rows, r, 0)).toInt())).name;
                    std::vector<StoredRow>& dayRows = rowsOf[day];
                    if (std::any_of(dayRows.begin(), dayRows.end(),
                                    [&](const StoredRow& s) { return s.table == table; }))
                        continue;
                    StoredRow row{table, QString::fromUtf8(PQgetvalue(rows, r, 1)), {}, {}};
                    readCounts(rows, r, row.counts, row.empty);
                    dayRows.push_back(row);
                }

                // Each day: what is left to copy of it, added to the row that a change would grow, or a new row.
                struct Growth {
                    std::vector<QString> keys;
                    std::array<std::vector<std::int64_t>, DayColumnCount> counts;
                };
                std::map<QString, Growth> updates;
                std::map<QString, Growth> inserts;
                Growth record;
                std::vector<QString> recordDays;
                MoveOutcome outcome;
                for (const DayRow& day : file.days) {
                    const DayCounts before = moved.value(day.day);
                    DayCounts copy;
                    bool anything = false;
                    for (std::size_t c = 0; c < copy.values.size(); ++c) {
                        copy.values[c] = std::max(0, day.counts.values[c] - before.values[c]);
                        anything = anything || copy.values[c] != 0;
                    }
                    const std::vector<StoredRow> dayRows = rowsOf.value(day.day);
                    const StoredRow* target = growingRow(dayRows, monthTable(day.day));
                    // A day copied before, whose row went since, is not made again.
                    if (!anything && (target || moved.contains(day.day))) {
                        ++outcome.daysMovedBefore;
                        continue;
                    }
                    Growth& growth = target ? updates[target->table] : inserts[monthTable(day.day)];
                    growth.keys.push_back(target ? target->storedDate : day.date());
                    for (std::size_t c = 0; c < copy.values.size(); ++c) {
                        if (target && copy.values[c] != 0 && target->empty.test(c))
                            throw WorkError(ErrorNumber::NullValue,
                                            QStringLiteral("%1 of %2 is empty on the server")
                                                .arg(columnName(static_cast<DayColumn>(c)), day.date()));
                        if (target)
                            LedgerRows::checked(std::int64_t{target->counts.values[c]} + copy.values[c]);
                        growth.counts[c].push_back(copy.values[c]);
                        outcome.counts[c] += copy.values[c];
                        record.counts[c].push_back(before.values[c] + copy.values[c]);
                    }
                    recordDays.push_back(dayKey(day.day));
                    ++(target ? outcome.addedDays : outcome.newDays);
                }

                // All of it in one more round trip: a statement a table, the record, the baselines and the pages.
                const auto arrays = [](Params& params, const Growth& growth) {
                    QStringList texts;
                    for (const auto& counts : growth.counts)
                        texts << params.array(numberArray(counts), "int[]");
                    return texts;
                };
                const QString names = QStringLiteral("k, a0, a1, a2, a3, a4, a5");
                std::vector<Statement> second;
                for (const auto& [table, growth] : updates) {
                    Params params;
                    const QString keys =
                        params.array(textArray(QStringList(growth.keys.begin(), growth.keys.end())), "text[]");
                    QStringList sets;
                    for (int c = 0; c < DayColumnCount; ++c) {
                        const QString column = quoted(columnName(static_cast<DayColumn>(c)));
                        sets << column + QStringLiteral(" = t.") + column + QStringLiteral(" + v.a%1").arg(c);
                    }
                    second.push_back({QStringLiteral("UPDATE ") + quoted(table) + QStringLiteral(" AS t SET ") +
                                          sets.join(QStringLiteral(", ")) + QStringLiteral(" FROM unnest(") + keys +
                                          QStringLiteral(", ") + arrays(params, growth).join(QStringLiteral(", ")) +
                                          QStringLiteral(") AS v(") + names + QStringLiteral(") WHERE t.") +
                                          dateColumn() + QStringLiteral(" = v.k"),
                                      params.values()});
                }
                for (const auto& [table, growth] : inserts) {
                    Params params;
                    const QString keys =
                        params.array(textArray(QStringList(growth.keys.begin(), growth.keys.end())), "text[]");
                    second.push_back({QStringLiteral("INSERT INTO ") + quoted(table) + QStringLiteral(" (") +
                                          quotedList(columnNames()) + QStringLiteral(") SELECT * FROM unnest(") + keys +
                                          QStringLiteral(", ") + arrays(params, growth).join(QStringLiteral(", ")) +
                                          QLatin1Char(')'),
                                      params.values()});
                }
                if (!recordDays.empty()) {
                    Params params;
                    const QString identity = params.text(file.identity);
                    const QString days =
                        params.array(textArray(QStringList(recordDays.begin(), recordDays.end())), "date[]");
                    QStringList sets;
                    for (int c = 0; c < DayColumnCount; ++c) {
                        const QString column = quoted(columnName(static_cast<DayColumn>(c)));
                        sets << column + QStringLiteral(" = EXCLUDED.") + column;
                    }
                    second.push_back({QStringLiteral("INSERT INTO ") + MovedDaysTable +
                                          QStringLiteral(" (file, day, ") + columnsOf() + QStringLiteral(") SELECT ") +
                                          identity + QStringLiteral(", v.* FROM unnest(") + days +
                                          QStringLiteral(", ") + arrays(params, record).join(QStringLiteral(", ")) +
                                          QStringLiteral(") AS v ON CONFLICT (file, day) DO UPDATE SET ") +
                                          sets.join(QStringLiteral(", ")) + QStringLiteral(", moved = now()"),
                                      params.values()});
                }
                if (!file.baselines.empty()) {
                    Params params;
                    QStringList computers;
                    std::vector<QString> days;
                    std::array<std::vector<std::int64_t>, 4> values;
                    for (const auto& b : file.baselines) {
                        computers << b.computer;
                        days.push_back(dayKey(b.day));
                        for (std::size_t k = 0; k < values.size(); ++k)
                            values[k].push_back(b.values[k]);
                    }
                    QStringList columns{params.array(textArray(computers), "text[]"),
                                        params.array(textArray(QStringList(days.begin(), days.end())), "date[]")};
                    for (const auto& v : values)
                        columns << params.array(numberArray(v), "int[]");
                    second.push_back({QStringLiteral("INSERT INTO ") + BaselinesTable +
                                          QStringLiteral(" (computer, day, answers, reports, moves, deletes) SELECT * "
                                                         "FROM unnest(") +
                                          columns.join(QStringLiteral(", ")) +
                                          QStringLiteral(") ON CONFLICT (computer, day) DO NOTHING"),
                                      params.values()});
                }
                if (!file.countedPages.isEmpty())
                    second.push_back({QStringLiteral("INSERT INTO ") + CountedPagesTable +
                                          QStringLiteral(" (owner, url, stamp) SELECT $1::text, u, extract(epoch "
                                                         "FROM now())::bigint FROM unnest($2::text[]) AS u ON CONFLICT "
                                                         "(owner, url) DO NOTHING"),
                                      {m_computer, textArray(file.countedPages)}});
                second.push_back({QStringLiteral("COMMIT")});
                session.pipeline(second);
                ServerLedgerCalls::learn(*this, session, seen, needed);
                return outcome;
            }
        }
    });
}
