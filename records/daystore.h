#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

class ServerDayStore;
class WorkConnection;

// The six counts of a day, in the order of the month table's count columns.
enum class DayColumn { Answers, Reports, Moves, Deletes, Recommends, Featured };
constexpr int DayColumnCount = 6;

struct DayCounts {
    std::array<std::int32_t, DayColumnCount> values{};

    std::int32_t& operator[](DayColumn column) { return values[static_cast<std::size_t>(column)]; }
    std::int32_t operator[](DayColumn column) const { return values[static_cast<std::size_t>(column)]; }
    bool operator==(const DayCounts&) const = default;
};

// A day's row as stored: its date text without the blanks the store may pad it with, its counts, and which of
// them are empty (Null; read as 0 in `counts`).
struct DayRow {
    QString date;
    DayCounts counts;
    std::bitset<DayColumnCount> empty;

    // Throws WorkError(NullValue) when one of `columns` is empty: a caller checks every value it will use
    // before it changes anything.
    void require(std::initializer_list<DayColumn> columns) const;
    bool operator==(const DayRow&) const = default;
};

// What a change of a day's row writes: a new value for some count columns; the others keep theirs (a new row:
// 0).
struct DayChange {
    std::array<std::optional<std::int32_t>, DayColumnCount> values;

    DayChange& set(DayColumn column, std::int32_t value)
    {
        values[static_cast<std::size_t>(column)] = value;
        return *this;
    }
    bool isEmpty() const;
};

// What else a change of a day's row stores in the same transaction, in the store's own small tables, so that a
// program killed at any moment can tell afterwards which of its steps were done.
struct DayChangeExtras {
    // Addresses of cache entries whose count this change stores and which are about to be deleted.
    QStringList countedPages;
    // The mark of a tally whose count this change stores.
    QString tallyMark;
};

// The one owner of the work database's month tables: their one CREATE TABLE text and column names, the look-up
// of a day, and "change this day's row" as one write transaction. The tables live in the work database file of
// the program directory, or, when its settings name one under "WorkDbServer" (section "setup"; the schema under
// "WorkDbSchema"), on a PostgreSQL server. Every call opens its own connection and
// closes it before it returns or throws, so no lock outlives a call and a message shown for a failure never
// keeps the other program waiting. Reads take no write lock. Failures throw WorkError with the numbers the
// windows tell apart.
class DayStore {
public:
    explicit DayStore(QString programDir, int busyTimeoutMs = DefaultBusyTimeoutMs);
    // Whether the tables live on a server.
    bool onServer() const { return m_server != nullptr; }

    static constexpr int DefaultBusyTimeoutMs = 5000;

    // The store's own tables beside the month tables. Their names hold no "月数据", so nothing takes them for a
    // month. A tally mark is looked at by the next tally or start-up; a week covers any machine left off meanwhile.
    static inline const QString CountedPagesTable = QStringLiteral("counted_pages");
    static inline const QString TallyMarksTable = QStringLiteral("tally_marks");
    static constexpr int TallyMarkDays = 7;

    // The month table's columns in their order: the date text, then the six counts.
    static const QStringList& columnNames();
    static const QString& columnName(DayColumn column);
    // The statement that creates a month table.
    static QString createStatement(const QString& table);

    enum class Created { New, Existing };
    // Creates the month table unless it exists; an existing table must have the columns above, in their order
    // (ErrorNumber::BadTableLayout otherwise).
    Created createMonthTable(const QString& table) const;
    // ErrorNumber::TableMissing or BadTableLayout when the table cannot be used.
    void checkMonthTable(const QString& table) const;

    // The first row of a day (matched whatever blanks pad the stored date), or nothing.
    std::optional<DayRow> readDay(const QString& table, const QString& day) const;
    // Every row of the month table, one per date text (the first where a date has several), in stored order.
    std::vector<DayRow> readMonth(const QString& table) const;

    // Changes the day's row in one transaction: `decide` sees the row as stored now (nothing when there is
    // none; it may throw WorkError to change nothing) and says which columns become what; the row is added when
    // missing, else only those columns are written. `extras` are stored in the same transaction. Returns the
    // row as stored.
    DayRow changeDay(const QString& table, const QString& day,
                     const std::function<DayChange(const std::optional<DayRow>&)>& decide,
                     const DayChangeExtras& extras = {}) const;

    // Counted cache entries that were not yet confirmed deleted.
    QSet<QString> countedPages() const;
    // Forgets counted cache entries once they are gone from the cache.
    void forgetCountedPages(const QStringList& urls) const;
    // Whether a change with this tally mark was stored.
    bool hasTallyMark(const QString& mark) const;

private:
    std::unique_ptr<WorkConnection> open() const;

    QString m_programDir;
    int m_busyTimeoutMs;
    // The server's store when the settings name one; the file's otherwise.
    std::shared_ptr<const ServerDayStore> m_server;
};
