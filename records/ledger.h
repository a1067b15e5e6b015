#pragma once

#include <QDate>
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

// The six counts of a day, in the order of the month tables' count columns.
enum class DayColumn { Answers, Reports, Moves, Deletes, Recommends, Featured };
constexpr int DayColumnCount = 6;

struct DayCounts {
    std::array<std::int32_t, DayColumnCount> values{};

    std::int32_t& operator[](DayColumn column) { return values[static_cast<std::size_t>(column)]; }
    std::int32_t operator[](DayColumn column) const { return values[static_cast<std::size_t>(column)]; }
    bool operator==(const DayCounts&) const = default;
};

// A day's counts as stored: its rows in every month table added up, and which counts are empty (Null in one of
// those rows; read as 0 in `counts`).
struct DayRow {
    QDate day;
    DayCounts counts;
    std::bitset<DayColumnCount> empty;

    // The day's date text, as the list and the month tables show it (2008-3-15).
    QString date() const;
    // Throws WorkError(NullValue) when one of `columns` is empty: a caller checks every value it will use
    // before it changes anything.
    void require(std::initializer_list<DayColumn> columns) const;
    bool operator==(const DayRow&) const = default;
};

// What this computer's tallies of a day have already added to the day: answers, reports, moves and deletions.
// Each tally of today adds only what the history holds beyond them.
struct Baselines {
    using Values = std::array<std::int32_t, 4>;
    Values values{};
    // How often this computer's baselines were reset (machine switch, history cleared). A tally that finds the
    // number changed since it began reading the history knows that a reset came in between.
    std::int64_t resets = 0;
    bool operator==(const Baselines&) const = default;
};

// What a change of a day sees: the day as stored now (nothing when no month table holds it) and this
// computer's baselines of the day (all 0 when it has none).
struct DayState {
    std::optional<DayRow> row;
    Baselines baselines;
};

// What a change of a day stores, all in one transaction: growth added to the day's counts (never negative: a
// stored count never goes down), this computer's new baselines of the day, and the counted cache pages that are
// about to be removed from the cache (the identities of their entries; an earlier version kept addresses).
//
// On a server the change is worked out from a look at the day that holds nothing, and stored by one statement that
// first checks that what it relied on still holds: the day's row is there (or still missing), and this computer's
// baselines are as seen when the change writes new ones. Otherwise `decide` is asked again. The growth is added to
// the counts as stored at that moment, so a change worked out from the stored counts themselves (raising a count to
// a figure) says so with `fromStoredCounts`, and is then stored only while the day's counts are still as seen.
struct DayChange {
    DayCounts growth;
    std::optional<Baselines::Values> baselines;
    QStringList countedPages;
    bool fromStoredCounts = false;

    DayChange& add(DayColumn column, std::int32_t amount) {
        growth[column] = amount;
        return *this;
    }
};

// What a refusal of a schema on a server found: the schema, its owner when that is another role than the login's, the
// login's role, and the relations of the ledger's names in it that another role made or that are no tables, each as
// "name (owner)".
struct SchemaRefusal {
    QString schema;
    QString owner;
    QString login;
    QStringList foreignTables;
};

// A period of every administrator on one server, for a team's lead: the stored days of each schema that holds month
// tables and that the login may read, and the schemas it may not read (each "name: why"), in the order of their
// names.
struct TeamPeriod {
    struct Member {
        QString schema;
        std::vector<DayRow> days;
    };
    std::vector<Member> members;
    QStringList unreadable;
};

// The work ledger that both programs keep their counts in, keyed by the day. A day's counts are its rows in every
// month table added up (each table's first row of the date), so rows that an earlier version or a run started in
// another month stored in another month's table count for their own date; a new row goes to the table of the
// day's own month, made when first needed, and a day that has a row is never given a second one elsewhere.
// Callers pass dates: month tables, their statements and their columns are the ledger's own business.
//
// Every call is one transaction of its own; reads take no write lock and make nothing. Failures throw WorkError with
// the numbers the windows tell apart. Two homes: the work database file of the data folder and a PostgreSQL schema; the
// programs choose one at start-up with openLedger() and hand it to their logic. The file is refused by every call
// when it is a symbolic link (ErrorNumber::DatabaseIsLink) or holds triggers, views or other objects the ledger did
// not make on its tables (ErrorNumber::ForeignObjects), so that nothing planted there is ever run or read; a schema
// name longer than the server keeps is refused the same way (ErrorNumber::SchemaNameTooLong), and so is a schema
// that another role owns or holds tables of the ledger's names that another role made
// (ErrorNumber::SchemaOfAnotherRole), unless the settings say it is shared on purpose. Both homes record their
// layout's version (LayoutTable): a call refuses a newer layout (ErrorNumber::LayoutTooNew), and the first change
// brings an older one up to date in its own transaction.
class Ledger {
public:
    virtual ~Ledger() = default;

    // The day as stored, or nothing when no month table holds it.
    virtual std::optional<DayRow> readDay(const QDate& day) const = 0;
    // Every stored day from `first` to `last`, in date order.
    virtual std::vector<DayRow> readPeriod(const QDate& first, const QDate& last) const = 0;

    // Changes the day in one transaction: `decide` sees the day and this computer's baselines as stored now (it
    // may throw WorkError to change nothing) and says what to store; the day gets its row when it has none, also
    // when nothing grows. `decide` may be asked more than once (see DayChange); only its last answer is stored.
    // Returns the day as stored afterwards.
    virtual DayRow changeDay(const QDate& day, const std::function<DayChange(const DayState&)>& decide) = 0;
    // Sets the day's six counts in one transaction, lower or higher than stored, for a user correcting a day:
    // `decide` sees the day as stored now (nothing when no month table holds it; it may throw WorkError to change
    // nothing) and gives the counts the day is to have. The row of the day's own month table takes them when it
    // holds the day, else the row of the table that does, else a new row in its own month's table; the day's rows
    // in other month tables are set to 0, so that the day adds up to exactly the counts given. This computer's
    // baselines are not touched. A count below 0 is refused with WorkError(ChangeRefused). Returns the day as
    // stored afterwards.
    virtual DayRow correctDay(const QDate& day,
                              const std::function<DayCounts(const std::optional<DayRow>&)>& decide) = 0;
    // The same for counts known beforehand.
    DayRow setDay(const QDate& day, const DayCounts& counts);

    // This computer's baselines of a day, all 0 when it has none.
    virtual Baselines readBaselines(const QDate& day) const = 0;
    // Sets this computer's baselines of every day to 0 and counts the reset; `today` gets a row if it has none,
    // so that a tally of today that is reading the history meanwhile sees the reset.
    virtual void resetBaselines(const QDate& today) = 0;
    // Takes over baselines that an earlier version kept elsewhere, for a day that has none in the ledger yet.
    virtual void adoptBaselines(const QDate& day, const Baselines::Values& values) = 0;
    // Whether an earlier version's tally of today stored its counts under this mark (it kept the mark in the
    // settings until it had written its baselines).
    virtual bool holdsEarlierTallyMark(const QString& mark) const = 0;

    // Cache pages whose count a change stored and whose removal from the cache is not yet confirmed.
    virtual QSet<QString> countedPages() const = 0;
    // Forgets counted pages once they are gone from the cache.
    virtual void forgetCountedPages(const QStringList& urls) = 0;

    // Month tables whose columns are missing, renamed or in another order. The ledger neither reads nor writes
    // a day while one exists; the programs name it at start-up. Like every call, it throws for a ledger that is
    // refused as a whole, so the start-up is also where such a refusal is first told.
    virtual QStringList misshapenTables() const = 0;

    // The work database file this ledger lives in, for the messages that concern it; empty on a server.
    virtual QString databaseFile() const { return {}; }
    // Whether the ledger is on a server, and the schema its settings name there (empty for the search path's).
    virtual bool onServer() const { return false; }
    virtual QString serverSchema() const { return {}; }
    // What the last call that refused the schema (ErrorNumber::SchemaOfAnotherRole) found, for its message.
    virtual std::optional<SchemaRefusal> schemaRefusal() const { return std::nullopt; }
    // Every administrator's stored days from `first` to `last` on the same server, read only; a ledger that is not
    // on a server has no team and throws WorkError(ObjectMissing).
    virtual TeamPeriod readTeamPeriod(const QDate& first, const QDate& last) const;

    // The month tables' columns in their order: the date text, then the six counts; and the statement that makes
    // a month table, whose text the stored files rely on.
    static const QStringList& columnNames();
    static const QString& columnName(DayColumn column);
    static QString createStatement(const QString& table);
    // The month table of a day: its month number followed by "月数据"; and whether a name is one.
    static QString monthTable(const QDate& day);
    static bool isMonthTable(const QString& name);
    // The day a stored date text stands for, when it is the exact date text of that day (trailing blanks aside).
    static QDate dayOf(const QString& dateText);

    // The ledger's own tables beside the month tables. Their names hold no "月数据", so nothing takes them for a
    // month.
    static inline const QString CountedPagesTable = QStringLiteral("counted_pages");
    static inline const QString BaselinesTable = QStringLiteral("tally_baselines");
    static inline const QString EarlierTallyMarksTable = QStringLiteral("tally_marks");
    // The layout's version (and, in a file, the file's identity), by name: "version", "identity".
    static inline const QString LayoutTable = QStringLiteral("ledger_layout");
    // On a server: the days that --move-to-server copied from a work database file, by the file's identity.
    static inline const QString MovedDaysTable = QStringLiteral("moved_days");
    // The layout this program reads and writes. A home without the layout table has the layout before it (1): the
    // month tables and the ledger's own tables as earlier versions made them.
    static constexpr int CurrentLayout = 2;
    static constexpr int DefaultTimeoutMs = 5000;
};

// Where the messages say the ledger is: its work database file, or its schema on a server with what a refusal of
// the schema found. Made from a ledger, or from the path of a file alone.
struct LedgerPlace {
    LedgerPlace(const QString& file = QString()) : databaseFile(file) {}
    LedgerPlace(const Ledger& ledger);

    QString databaseFile;
    bool onServer = false;
    QString schema;
    std::optional<SchemaRefusal> refusal;
};

// What a data folder's settings (section "setup") say of the ledger: the server ("WorkDbServer", empty for the work
// database file), the schema ("WorkDbSchema", empty for the connection's search path) and whether the schema is
// shared on purpose ("WorkDbSchemaShared" = 1, yes or true), so that one owned by another role, or holding tables
// other roles made, is used all the same.
struct LedgerSettings {
    QString server;
    QString schema;
    bool sharedSchema = false;
};
LedgerSettings ledgerSettings(const QString& dataFolder);

// This computer and data folder, as the ledger tells them apart: the system's machine id and the folder's path.
QString thisComputer(const QString& dataFolder);

// The ledger that the settings of a data folder name: the PostgreSQL schema of "WorkDbServer" and "WorkDbSchema"
// (section "setup") when the first is set, else the work database file of the folder. Waits at most
// `timeoutMs` for the other program's lock or for the server.
std::unique_ptr<Ledger> openLedger(const QString& dataFolder, int timeoutMs = Ledger::DefaultTimeoutMs);
