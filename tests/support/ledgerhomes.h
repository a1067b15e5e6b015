#pragma once

#include "ledger.h"
#include "monthtables.h"
#include "testenvironment.h"

#include <QString>

#include <memory>
#include <vector>

// The ledger in one of its two homes, the work database file of a data folder or a schema on the tests' server,
// with the raw access a test needs to make what the ledger itself never would: a day's row in another month's
// table (as earlier versions stored it), an empty value, a renamed column.
class LedgerHome {
public:
    virtual ~LedgerHome() = default;
    // A ledger on this home, as the computer named.
    virtual std::unique_ptr<Ledger> open(const QString& computer = ThisComputer,
                                         int timeoutMs = Ledger::DefaultTimeoutMs) const = 0;
    // Adds a row to `table` (made when missing), also when the date has a row there already on the file.
    virtual void addRow(const QString& table, const QString& date, const DayCounts& counts = {}) const = 0;
    // Every row of every month table, by table (in the order of their months), then in stored order.
    virtual std::vector<RawRow> rows() const = 0;
    virtual void emptyValue(const QString& table, const QString& date, DayColumn column) const = 0;
    virtual void renameColumn(const QString& table, DayColumn column, const QString& newName) const = 0;
    // The data folder whose settings name this home.
    virtual QString dataFolder() const = 0;
    // Runs SQL on the home as the ledger's own connection would (in the schema, on a server); and the version its
    // layout table records, empty when there is none.
    virtual void execute(const QString& sql) const = 0;
    virtual QString layoutVersion() const = 0;
};

// A data folder with the delivered empty work database.
std::unique_ptr<LedgerHome> fileHome();
// A data folder whose settings name a schema of its own on the tests' server; nothing when no server can be
// started here (PgServer::whyNot() says why).
std::unique_ptr<LedgerHome> serverHome();
