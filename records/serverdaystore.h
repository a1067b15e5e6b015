#pragma once

#include "daystore.h"

#include <QString>

// The month tables on a PostgreSQL server, for a team that keeps everyone's counts in one place: the same tables,
// columns and day rows as the work database file, in one schema per administrator, with a unique day key so a day
// never has two rows. Every call opens its own connection and closes it before it returns; a change of a day's
// row is one server transaction that holds the day's row, so two computers changing the same day at once wait
// for each other and never lose a count. Nothing waits long on a dead server: connecting and each statement give
// up after a few seconds (ErrorNumber::ServerUnreachable, or Timeout while another holds the day's row).
class ServerDayStore {
public:
    // `connection`: a libpq connection string or URI (no password: libpq's password or service file gives it);
    // `schema`: the schema to keep the tables in, made when missing, or empty for the connection's own search
    // path; `owner`: who this computer's counted pages belong to.
    ServerDayStore(QString connection, QString schema, QString owner, int timeoutMs);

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

    QString m_connection;
    QString m_schema;
    QString m_owner;
    int m_timeoutMs;
};
