#pragma once

#include "ledger.h"
#include "ledgertransfer.h"

#include <QString>

#include <memory>
#include <mutex>

// The ledger on a PostgreSQL server, for administrators who work on several computers: the same month tables,
// columns and days as the work database file, in one schema per administrator, each table with a unique day key.
// One connection is kept between calls (an idle connection holds no lock) and made anew when the server dropped
// it; calls from several threads take turns. No call waits longer than the time limit, however the server behaves
// (one that has to connect first, a second more): a day that another holds too long is ErrorNumber::Timeout, a
// server that does not answer in time ServerUnreachable. A call cut off at its deadline is not tried again, as the
// server may have carried it out.
//
// Each call sends its statements together (libpq's pipeline), so that its cost over a slow link is a fixed number of
// round trips whatever it stores: a look at the schema's catalog and what the call reads, in one round trip; a
// change then stores the day's counts, this computer's baselines and any number of counted pages in one more, a
// transaction that holds the day only while the server runs it, after checking that what the change was worked out
// from still holds (see DayChange). Two computers changing the same day at once never lose a count.
//
// The schema is made by the first change, as the login's own; reading never makes anything. A schema that another
// role owns, or that holds relations of the ledger's names that another role made or that are no tables, is refused
// by every call (ErrorNumber::SchemaOfAnotherRole) unless it is shared on purpose.
class ServerLedger : public Ledger {
public:
    enum class SchemaUse { OwnOnly, SharedOnPurpose };

    // `connection`: a libpq connection string or URI (no password: libpq's password or service file gives it);
    // `schema`: the schema to keep the tables in, made when missing by the first change, or empty for the
    // connection's own search path; `computer`: whose baselines and counted pages are this computer's.
    ServerLedger(QString connection, QString schema, QString computer, int timeoutMs = DefaultTimeoutMs,
                 SchemaUse use = SchemaUse::OwnOnly);
    ~ServerLedger() override;

    std::optional<DayRow> readDay(const QDate& day) const override;
    std::vector<DayRow> readPeriod(const QDate& first, const QDate& last) const override;
    DayRow changeDay(const QDate& day, const std::function<DayChange(const DayState&)>& decide) override;
    DayRow correctDay(const QDate& day, const std::function<DayCounts(const std::optional<DayRow>&)>& decide) override;
    Baselines readBaselines(const QDate& day) const override;
    void resetBaselines(const QDate& today) override;
    void adoptBaselines(const QDate& day, const Baselines::Values& values) override;
    bool holdsEarlierTallyMark(const QString& mark) const override;
    QSet<QString> countedPages() const override;
    void forgetCountedPages(const QStringList& urls) override;
    QStringList misshapenTables() const override;
    bool onServer() const override { return true; }
    QString serverSchema() const override { return m_schema; }
    std::optional<SchemaRefusal> schemaRefusal() const override;
    TeamPeriod readTeamPeriod(const QDate& first, const QDate& last) const override;

    // Copies a work database file's days into this schema in one transaction: each day's counts are added to the
    // day as stored here (a day not stored here gets its row), less what earlier moves of the same file copied of
    // it, which a record kept in the schema by the file's identity (MovedDaysTable) tells, written in the same
    // transaction. The file's baselines and counted pages go to days and computers that have none here. A second
    // move of the same file therefore adds nothing, and one cut off at any moment has added everything or nothing.
    MoveOutcome takeOver(const FileHoldings& file);

    // The connection string, for messages and scripts.
    const QString& connection() const { return m_connection; }

private:
    friend class ServerLedgerCalls;
    class Session;
    template <typename Call> auto withSession(Call call) const;

    QString m_connection;
    QString m_schema;
    QString m_computer;
    int m_timeoutMs;
    SchemaUse m_use;
    mutable std::timed_mutex m_mutex;
    mutable std::unique_ptr<Session> m_session;
    mutable std::mutex m_refusalMutex;
    mutable std::optional<SchemaRefusal> m_refusal;
};
