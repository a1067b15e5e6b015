// The ledger of a data folder from a shell, for the project's scripts (pictures of the windows, end-to-end checks):
// fill days through the ledger, read them back as the programs add them up, and see where a day's rows lie. Not
// installed with the programs.
//
//   ledgertool FOLDER day DATE                    the day as
//   "DATE|answers|reports|moves|deletions|recommended|featured" ledgertool FOLDER add DATE A R M D REC FEAT   adds the
//   six counts to the day ledgertool FOLDER baselines DATE              this computer's baselines of the day: "A R M D
//   resets" ledgertool FOLDER tables DATE                 the month tables of the work database file holding the day
//   ledgertool FOLDER earlier TABLE DATE A R M D REC FEAT
//                                                 a row in the file's month table TABLE, made when missing, as an
//                                                 earlier version stored days in the table of the month it started in
//
// DATE is yyyy-M-d or yyyy-mm-dd. Exit codes: 0 done, 1 the ledger failed (its number on stderr), 2 usage.
#include "datetext.h"
#include "ledger.h"
#include "workconnection.h"
#include "workerror.h"

#include <QCoreApplication>
#include <QStringList>

#include <sqlite3.h>

#include <cstdio>

namespace {

int usage() {
    std::fprintf(stderr, "usage: ledgertool FOLDER day|baselines|tables DATE\n"
                         "       ledgertool FOLDER add DATE A R M D REC FEAT\n"
                         "       ledgertool FOLDER earlier TABLE DATE A R M D REC FEAT\n");
    return 2;
}

QDate parseDay(const QString& text) {
    const QDate day = Ledger::dayOf(text);
    return day.isValid() ? day : QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
}

void print(const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
}

// The month tables whose rows carry the day's date text, in the order of their months.
QStringList tablesHolding(const QString& folder, const QDate& day) {
    WorkConnection conn(rowConnectionString(folder));
    QStringList tables;
    for (int month = 1; month <= 12; ++month) {
        const QString table = QStringLiteral("%1月数据").arg(month);
        const QByteArray sql = (QStringLiteral("SELECT 1 FROM [") + table + QStringLiteral("] WHERE rtrim([") +
                                Ledger::columnNames().at(0) + QStringLiteral("]) = ?"))
                                   .toUtf8();
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(conn.handle(), sql.constData(), -1, &st, nullptr) != SQLITE_OK)
            continue;
        const QByteArray date = dateText(day).toUtf8();
        sqlite3_bind_text(st, 1, date.constData(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(st) == SQLITE_ROW)
            tables << table;
        sqlite3_finalize(st);
    }
    return tables;
}

// Adds a row as an earlier version stored it: in `table`, whatever the day's month.
void addEarlierRow(const QString& folder, const QString& table, const QDate& day, const DayCounts& counts) {
    if (!Ledger::isMonthTable(table))
        throw WorkError(ErrorNumber::StatementRefused, "not a month table");
    WorkConnection conn(rowConnectionString(folder));
    WorkTransaction transaction(conn);
    if (sqlite3_exec(conn.handle(), QStringLiteral("SELECT 1 FROM [%1]").arg(table).toUtf8().constData(), nullptr,
                     nullptr, nullptr) != SQLITE_OK)
        conn.execute(Ledger::createStatement(table));
    sqlite3_stmt* st = nullptr;
    const QByteArray sql = QStringLiteral("INSERT INTO [%1] VALUES (?, ?, ?, ?, ?, ?, ?)").arg(table).toUtf8();
    if (sqlite3_prepare_v2(conn.handle(), sql.constData(), -1, &st, nullptr) != SQLITE_OK)
        throwSqliteError(conn.handle(), SQLITE_ERROR, "prepare");
    const QByteArray date = dateText(day).toUtf8();
    sqlite3_bind_text(st, 1, date.constData(), -1, SQLITE_TRANSIENT);
    for (int c = 0; c < DayColumnCount; ++c)
        sqlite3_bind_int(st, c + 2, counts.values[static_cast<std::size_t>(c)]);
    const int rc = sqlite3_step(st);
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE)
        throwSqliteError(conn.handle(), rc, "insert");
    transaction.commit();
}

// Six counts from the command line, from `first` on.
std::optional<DayCounts> countsFrom(const QStringList& args, int first) {
    DayCounts counts;
    for (int c = 0; c < DayColumnCount; ++c) {
        bool ok = false;
        counts.values[static_cast<std::size_t>(c)] = args.value(first + c).toInt(&ok);
        if (!ok)
            return std::nullopt;
    }
    return counts;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 4)
        return usage();
    const QString folder = args.at(1);
    const QString command = args.at(2);
    if (command == QLatin1String("earlier")) {
        const QDate day = parseDay(args.value(4));
        const std::optional<DayCounts> counts = countsFrom(args, 5);
        if (args.size() != 11 || !day.isValid() || !counts)
            return usage();
        try {
            addEarlierRow(folder, args.at(3), day, *counts);
        } catch (const WorkError& e) {
            std::fprintf(stderr, "ledgertool: %d %s\n", e.number(), e.what());
            return 1;
        }
        return 0;
    }
    const QDate day = parseDay(args.at(3));
    if (!day.isValid())
        return usage();
    try {
        const std::unique_ptr<Ledger> ledger = openLedger(folder);
        if (command == QLatin1String("day") && args.size() == 4) {
            if (const std::optional<DayRow> row = ledger->readDay(day)) {
                QStringList cells{row->date()};
                for (const std::int32_t value : row->counts.values)
                    cells << QString::number(value);
                print(cells.join(QLatin1Char('|')));
            }
        } else if (command == QLatin1String("add") && args.size() == 10) {
            const std::optional<DayCounts> counts = countsFrom(args, 4);
            if (!counts)
                return usage();
            DayChange change;
            change.growth = *counts;
            ledger->changeDay(day, [&](const DayState&) { return change; });
        } else if (command == QLatin1String("baselines") && args.size() == 4) {
            const Baselines baselines = ledger->readBaselines(day);
            QStringList values;
            for (const std::int32_t value : baselines.values)
                values << QString::number(value);
            print(values.join(QLatin1Char(' ')) + QLatin1Char(' ') + QString::number(baselines.resets));
        } else if (command == QLatin1String("tables") && args.size() == 4) {
            print(tablesHolding(folder, day).join(QLatin1Char(' ')));
        } else {
            return usage();
        }
    } catch (const WorkError& e) {
        std::fprintf(stderr, "ledgertool: %d %s\n", e.number(), e.what());
        return 1;
    }
    return 0;
}
