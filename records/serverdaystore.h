#pragma once

#include "daystore.h"

#include <QString>

#include <memory>
#include <mutex>

// The month tables on a PostgreSQL server, for a team that keeps everyone's counts in one place: the same tables,
// columns and day rows as the work database file, in one schema per administrator, with a unique day key so a day
// never has two rows. One connection is kept between calls (an idle connection holds no lock) and made anew when
// the server dropped it; calls from several threads take turns. A change of a day's row is one server transaction
// that holds the day's row, so two computers changing the same day at once wait for each other and never lose a
// count. Nothing waits long on a dead server: connecting and each statement give up after a few seconds
// (ErrorNumber::ServerUnreachable, or Timeout while another holds the day's row). Month table names are checked by
// DayStore before a call reaches this store.
class ServerDayStore {
public:
    // `connection`: a libpq connection string or URI (no password: libpq's password or service file gives it);
    // `schema`: the schema to keep the tables in, made when missing, or empty for the connection's own search
    // path; `owner`: who this computer's counted pages belong to.
    ServerDayStore(QString connection, QString schema, QString owner, int timeoutMs);
    ~ServerDayStore();

    DayStore::Created createMonthTable(const QString& table) const;
    void checkMonthTable(const QString& table) const;
    std::optional<DayRow> readDay(const QString& table, const QString& day) const;
    std::vector<DayRow> readMonth(const QString& table) const;
    DayRow changeDay(const QString& table, const QString& day,
                     const std::function<DayChange(const std::optional<DayRow>&)>& decide,
                     const DayChangeExtras& extras) const;
    QSet<QString> countedPages() const;
    void forgetCountedPages(const QStringList& urls) const;
    bool hasTallyMark(const QString& mark) const;

private:
    class Session;
    template <typename Call> auto withSession(Call call) const;

    QString m_connection;
    QString m_schema;
    QString m_owner;
    int m_timeoutMs;
    mutable std::mutex m_mutex;
    mutable std::unique_ptr<Session> m_session;
};
