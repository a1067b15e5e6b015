#pragma once

#include "ledger.h"
#include "ledgertransfer.h"

class WorkConnection;

// The ledger in the work database file of a data folder, WorkDB.asa: the month tables ("3月数据") that both
// programs and earlier versions share, and the ledger's own small tables. Every call opens its own connection and
// closes it before it returns or throws, so no lock outlives a call and a message shown for a failure never keeps
// the other program waiting. A change holds the file's write lock from its first read to its commit, so two
// programs changing a day at once never lose a count and never give the day two rows.
class FileLedger : public Ledger {
public:
    // `computer` tells this computer's baselines apart from those of another computer that used the same file.
    FileLedger(QString dataFolder, QString computer, int busyTimeoutMs = DefaultTimeoutMs);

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
    QString databaseFile() const override;

    const QString& dataFolder() const { return m_dataFolder; }

    // Everything the file holds that --move-to-server copies, read in one transaction that first brings the layout
    // up to date, which gives an earlier version's file its identity.
    FileHoldings holdings();

private:
    // The stored days whose Julian day numbers lie from `from` to `to`, in date order.
    static std::vector<DayRow> daysIn(WorkConnection& conn, qint64 from, qint64 to);

    QString m_dataFolder;
    QString m_computer;
    int m_busyTimeoutMs;
};
