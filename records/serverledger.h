#pragma once

#include "ledger.h"

#include <QString>

#include <memory>
#include <mutex>

// The ledger on a PostgreSQL server, for administrators who work on several computers: the same month tables,
// columns and days as the work database file, in one schema per administrator, each table with a unique day key.
// One connection is kept between calls (an idle connection holds no lock) and made anew when the server dropped
// it; calls from several threads take turns. A change of a day is one server transaction that holds the day, so
// two computers changing the same day at once wait for each other and never lose a count. No call waits longer
// than the time limit, however the server behaves (one that has to connect first, a second more): a day that
// another holds too long is ErrorNumber::Timeout, a server that does not answer in time ServerUnreachable. A call
// cut off at its deadline is not tried again, as the server may have carried it out.
class ServerLedger : public Ledger {
public:
    // `connection`: a libpq connection string or URI (no password: libpq's password or service file gives it);
    // `schema`: the schema to keep the tables in, made when missing, or empty for the connection's own search
    // path; `computer`: whose baselines and counted pages are this computer's.
    ServerLedger(QString connection, QString schema, QString computer, int timeoutMs = DefaultTimeoutMs);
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

private:
    friend class ServerLedgerCalls;
    class Session;
    template <typename Call> auto withSession(Call call) const;

    QString m_connection;
    QString m_schema;
    QString m_computer;
    int m_timeoutMs;
    mutable std::timed_mutex m_mutex;
    mutable std::unique_ptr<Session> m_session;
};
