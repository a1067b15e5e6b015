/*
 * Checks how BrowserHistory reads, lists and edits the SQLite history files of Chromium and
 * Firefox profiles. HistoryFileTest is value-parameterized over the two FamilyCase constants, so
 * each of its tests runs once per family and takes the file name, fixture writer and time
 * conversion from GetParam(). readAll drains enumerate into Rows and checks the record fields that
 * must stay unset on every read, while errorOf turns a thrown WorkError into its number (0 when
 * nothing throws). HistoryEditTest builds fixed per-family folders and passes a FakeClock, so rows
 * that add or delete produce can be checked exactly with direct SQL through queryValue and
 * queryColumn.
 */
#include "browserhistory.h"
#include "chromiumschema.h"
#include "fakeclock.h"
#include "historycollection.h"
#include "historyfixtures.h"
#include "workerror.h"

#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Family = BrowserProfile::Family;

// One browser family as seen by the parameterized tests; every family-specific choice in
// HistoryFileTest comes from these fields, so supporting another family means adding one more
// constant to the instantiation list.
struct FamilyCase {
    const char* name;
    Family family;
    const char* fileName;
    void (*write)(const QString&, const std::vector<FixtureEntry>&);
    // The microseconds since 1970 UTC of a stored last-visit value.
    qint64 (*unixMicroseconds)(qint64);
};

// Chromium stores its own epoch, so the stored value goes through fromChromiumTime before
// comparisons.
const FamilyCase chromium{"Chromium", Family::Chromium, "History", writeChromiumFixture,
                          [](qint64 v) { return fromChromiumTime(v); }};
// Firefox already stores microseconds since 1970, so the conversion is the identity.
const FamilyCase firefox{"Firefox", Family::Firefox, "places.sqlite", writeFirefoxFixture, [](qint64 v) { return v; }};

// gtest calls this to print a parameter in failure messages, so a failing case shows the family
// name instead of raw struct bytes.
void PrintTo(const FamilyCase& c, std::ostream* out) {
    *out << c.name;
}

// The UTC date-time a stored last-visit value of the family under test stands for (the values of these tests are
// whole milliseconds).
QDateTime timeOfStored(const FamilyCase& family, qint64 stored) {
    // Integer division truncates to milliseconds, which is exact only because the stored values
    // used here are whole milliseconds; e.g. a Firefox value of 13100000000000000 gives
    // 13100000000000 ms.
    return QDateTime::fromMSecsSinceEpoch(family.unixMicroseconds(stored) / 1000, Qt::UTC);
}

// The part of a HistoryRecord the tests compare. The defaulted == lets EXPECT_EQ compare whole
// vectors of rows.
struct Row {
    std::optional<QString> url;
    std::optional<QString> title;
    QDateTime lastVisited;
    bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Row& row) {
    return out << (row.url ? row.url->toStdString() : "<none>") << " | "
               << (row.title ? row.title->toStdString() : "<none>") << " | "
               << row.lastVisited.toString(Qt::ISODateWithMs).toStdString();
}

// The empty default prefix means no filter. Every record read by any test also has to have a UTC
// lastVisited, invalid lastUpdated and expires, and zero flags, so these rules are checked on
// every read.
std::vector<Row> readAll(HistoryService& service, const QString& prefix = QString()) {
    std::vector<Row> rows;
    service.enumerate(prefix, 0, [&](HistoryRecord&& r) {
        EXPECT_EQ(r.lastVisited.timeSpec(), Qt::UTC);
        EXPECT_FALSE(r.lastUpdated.isValid());
        EXPECT_FALSE(r.expires.isValid());
        EXPECT_EQ(r.flags, 0u);
        rows.push_back({r.url, r.title, r.lastVisited});
    });
    return rows;
}

std::vector<QString> urlsOf(const std::vector<Row>& rows) {
    std::vector<QString> urls;
    for (const Row& row : rows)
        urls.push_back(row.url.value_or(QStringLiteral("<none>")));
    return urls;
}

// Most tests give no time, so their entries share this stored value and only URL order tells them
// apart.
FixtureEntry entry(const char* url, const char* title = "t", qint64 time = 13000000000000000LL) {
    return {QByteArray(url), QByteArray(title), time};
}

// Alters fixture files directly through SQLite, outside BrowserHistory, to set up states the
// fixture writers do not produce.
void execSqlite(const QString& file, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.toUtf8().constData(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

// Only WorkError is caught; any other exception escapes and fails the test. A thrown error must
// also carry a non-empty message.
int32_t errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const WorkError& error) {
        EXPECT_FALSE(std::string(error.what()).empty());
        return error.number();
    }
    return 0;
}

// Each test gets a fresh temporary folder in m_dir, which is deleted with the fixture.
class HistoryFileTest : public ::testing::TestWithParam<FamilyCase> {
protected:
    // A profile folder of the family under test holding `entries`.
    BrowserProfile makeProfile(const std::vector<FixtureEntry>& entries, const QString& name = QStringLiteral("p")) {
        // Each profile lives in its own subfolder named `name`, so a test with two profiles has to
        // pass two different names.
        const QString dir = m_dir.filePath(name);
        QDir().mkpath(dir);
        BrowserProfile profile;
        profile.family = GetParam().family;
        profile.profileDir = dir;
        profile.historyFile = dir + QLatin1Char('/') + QLatin1String(GetParam().fileName);
        GetParam().write(profile.historyFile, entries);
        return profile;
    }
    QString file(const BrowserProfile& profile) const { return profile.historyFile; }
    // The running-instance marker of the family, pointing at `pid` on this machine.
    void markRunning(const BrowserProfile& profile, qint64 pid) {
        // The two families keep their marker in different places and formats: Chromium a
        // SingletonLock link in the folder above the profile, naming host and pid; Firefox a lock
        // link inside the profile, naming an address and pid.
        const bool isChromium = GetParam().family == Family::Chromium;
        const QString marker = isChromium ? QDir(profile.profileDir).filePath(QStringLiteral("../SingletonLock"))
                                          : profile.profileDir + QStringLiteral("/lock");
        const QString target = isChromium ? QSysInfo::machineHostName() + QLatin1Char('-') + QString::number(pid)
                                          : QStringLiteral("127.0.0.1:+") + QString::number(pid);
        // QFile::link fails when the link name already exists, so an earlier marker is removed
        // before a second call can set a new one.
        QFile::remove(marker);
        ASSERT_TRUE(QFile::link(target, marker));
    }

    QTemporaryDir m_dir;
};

// The prefix must match literally and byte for byte: "%" and "_" are not wildcards, upper case
// does not match lower, and a non-ASCII prefix works.
TEST_P(HistoryFileTest, PrefixFilterIsExactAndCaseSensitive) {
    const BrowserProfile profile = makeProfile({
        entry("http://ask.example/q/1"),
        entry("HTTP://ask.example/q/2"),
        entry("https://ask.example/q/3"),
        entry("ftp://files.example/4"),
        entry("http%x://odd/5"),
        entry("httpXx://odd/6"),
        entry("http_y://odd/7"),
        entry("ht"),
        {std::nullopt, QByteArray("no url"), 13000000000000000LL},
        entry("http://问答.example/中文"),
    });
    BrowserHistory history({profile});

    struct Case {
        const char* prefix;
        std::vector<const char*> urls;
    };
    // Expected URLs are listed in row order; "ht" also matches the bare "ht" entry, and "nothing"
    // matches none.
    const Case cases[] = {
        {"http",
         {"http://ask.example/q/1", "https://ask.example/q/3", "http%x://odd/5", "httpXx://odd/6", "http_y://odd/7",
          "http://问答.example/中文"}},
        {"HTTP", {"HTTP://ask.example/q/2"}},
        {"http%", {"http%x://odd/5"}},
        {"http_", {"http_y://odd/7"}},
        {"http://ask.example/q/", {"http://ask.example/q/1"}},
        {"http://问答", {"http://问答.example/中文"}},
        {"ht",
         {"http://ask.example/q/1", "https://ask.example/q/3", "http%x://odd/5", "httpXx://odd/6", "http_y://odd/7",
          "ht", "http://问答.example/中文"}},
        {"nothing", {}},
    };
    for (const Case& c : cases) {
        std::vector<QString> expected;
        for (const char* url : c.urls)
            expected.push_back(QString::fromUtf8(url));
        EXPECT_EQ(urlsOf(readAll(history, QString::fromUtf8(c.prefix))), expected) << c.prefix;
    }
    // No prefix: every entry, the one without a URL included, in row order.
    EXPECT_EQ(readAll(history).size(), 10u);
    // The ninth fixture entry, index 8, is the one written without a URL.
    EXPECT_EQ(readAll(history)[8].url, std::nullopt);
}

// URL and title are written with embedded NUL bytes through explicit lengths; reading keeps only
// the text before the first NUL. A missing title reads as nullopt, while an empty title reads as a
// present empty string.
TEST_P(HistoryFileTest, AbsentTextsAreNulloptAndTextsEndAtTheirFirstNul) {
    const qint64 time = 13100000000000000LL;
    const BrowserProfile profile = makeProfile({
        {QByteArray("http://a.example/1"), std::nullopt, time},
        {QByteArray("http://a.example/2\0hidden", 25), QByteArray("回答成功\0rest", 16), time},
        {QByteArray("http://a.example/3"), QByteArray(""), time},
    });
    BrowserHistory history({profile});
    const QDateTime visited = timeOfStored(GetParam(), time);
    const std::vector<Row> expected = {
        {QStringLiteral("http://a.example/1"), std::nullopt, visited},
        {QStringLiteral("http://a.example/2"), QStringLiteral("回答成功"), visited},
        {QStringLiteral("http://a.example/3"), QString(), visited},
    };
    EXPECT_EQ(readAll(history), expected);
}

// The first profile's rows are written with ids 50 then 7; listing by row order puts id 7 first,
// and the second profile follows after all rows of the first.
TEST_P(HistoryFileTest, EntriesComeInRowOrderProfileByProfile) {
    FixtureEntry late = entry("http://x.example/late");
    late.id = 50;
    FixtureEntry early = entry("http://x.example/early");
    early.id = 7;
    const BrowserProfile first = makeProfile({late, early}, QStringLiteral("first"));
    const BrowserProfile second = makeProfile({entry("http://y.example/only")}, QStringLiteral("second"));
    BrowserHistory history({first, second});
    EXPECT_EQ(urlsOf(readAll(history, QStringLiteral("http"))),
              (std::vector<QString>{QStringLiteral("http://x.example/early"), QStringLiteral("http://x.example/late"),
                                    QStringLiteral("http://y.example/only")}));
}

// cache_size=1 with 300 rows of 200-character titles makes the open transaction spill pages into
// the database file before any commit, so the file on disk holds uncommitted data.
TEST_P(HistoryFileTest, ReadingNeverWritesTheBrowsersFiles) {
    const BrowserProfile profile = makeProfile({entry("http://a.example/kept")});
    // The browser is mid-transaction: its uncommitted change is already in the file, the old page in the journal.
    HeldDatabase browser(file(profile));
    browser.exec(QStringLiteral("PRAGMA cache_size=1; BEGIN;"));
    // The two schemas use different table names and last_visit_time versus last_visit_date, filled
    // in through %1 and %2.
    const char* table = GetParam().family == Family::Chromium ? "urls" : "moz_places";
    for (int i = 0; i < 300; ++i)
        browser.exec(QStringLiteral("INSERT INTO %1(url, title, last_visit_%2) VALUES('http://a.example/new%3', "
                                    "'%4', 13000000000000000)")
                         .arg(QLatin1String(table),
                              GetParam().family == Family::Chromium ? QStringLiteral("time") : QStringLiteral("date"))
                         .arg(i)
                         .arg(QString(200, QLatin1Char('x'))));
    // Captures the name and Base64 content of every file in the profile folder, sorted by name, so
    // any new, removed or changed file makes the two snapshots differ.
    auto snapshot = [&] {
        QStringList bytes;
        for (const QString& name : QDir(profile.profileDir).entryList(QDir::Files, QDir::Name)) {
            QFile f(profile.profileDir + QLatin1Char('/') + name);
            EXPECT_TRUE(f.open(QIODevice::ReadOnly));
            bytes << name + QLatin1Char(':') + QString::fromLatin1(f.readAll().toBase64());
        }
        return bytes;
    };
    const QStringList before = snapshot();

    // What the browser last committed, without what it is writing.
    BrowserHistory reader({profile});
    EXPECT_EQ(urlsOf(readAll(reader, QStringLiteral("http"))),
              std::vector<QString>{QStringLiteral("http://a.example/kept")});
    EXPECT_EQ(snapshot(), before);
}

// Runs only for Chromium. A forked child spills an uncommitted transaction into the file and
// leaves through _exit, which skips SQLite's cleanup, so a hot journal remains beside the
// database.
TEST(ChromiumHistoryTest, ACrashedBrowsersHotJournalIsRolledBackInTheCopyOnly) {
    QTemporaryDir dir;
    const QString profileDir = dir.filePath(QStringLiteral("Default"));
    QDir().mkpath(profileDir);
    const BrowserProfile profile{Family::Chromium, profileDir, profileDir + QStringLiteral("/History"), QString(),
                                 true};
    writeChromiumFixture(profile.historyFile, {entry("http://a.example/committed")});

    // A browser process that dies in the middle of a transaction whose pages already reached the file.
    const pid_t child = ::fork();
    // Child process only: it must end with _exit so that it never returns into the test runner.
    if (child == 0) {
        sqlite3* db = nullptr;
        sqlite3_open(profile.historyFile.toUtf8().constData(), &db);
        sqlite3_exec(db, "PRAGMA cache_size=1; BEGIN", nullptr, nullptr, nullptr);
        for (int i = 0; i < 300; ++i)
            sqlite3_exec(db,
                         QStringLiteral("INSERT INTO urls(url, title, last_visit_time) VALUES('http://a.example/u%1', "
                                        "hex(randomblob(150)), 1)")
                             .arg(i)
                             .toUtf8()
                             .constData(),
                         nullptr, nullptr, nullptr);
        ::_exit(0);
    }
    // Reaping the child with waitpid makes sure its writes are finished before the parent reads
    // the files.
    ASSERT_GT(child, 0);
    int status = 0;
    ::waitpid(child, &status, 0);
    QFile journal(profile.historyFile + QStringLiteral("-journal"));
    ASSERT_TRUE(journal.open(QIODevice::ReadOnly));
    const QByteArray journalBefore = journal.readAll();
    // The child has to have left a journal with content; otherwise the test would not exercise
    // recovery at all.
    ASSERT_GT(journalBefore.size(), 512);
    QFile main(profile.historyFile);
    ASSERT_TRUE(main.open(QIODevice::ReadOnly));
    const QByteArray mainBefore = main.readAll();

    // The reader must see only the committed row, which means undoing the journal somewhere other
    // than the browser's files, since both files have to keep their exact bytes.
    BrowserHistory history({profile});
    EXPECT_EQ(urlsOf(readAll(history)), std::vector<QString>{QStringLiteral("http://a.example/committed")});
    // Recovery is the browser's business: its files stay exactly as they were.
    EXPECT_TRUE(journal.seek(0));
    EXPECT_EQ(journal.readAll(), journalBefore);
    EXPECT_TRUE(main.seek(0));
    EXPECT_EQ(main.readAll(), mainBefore);
}

// The HeldDatabase stays open for the whole test. wal_autocheckpoint=0 keeps the Firefox commit
// only in the write-ahead log, so the reader must take the log into account to see the new row.
TEST_P(HistoryFileTest, ReadsWhatTheRunningBrowserCommitted) {
    const BrowserProfile profile = makeProfile({entry("http://a.example/old")});
    HeldDatabase browser(file(profile));
    const bool isChromium = GetParam().family == Family::Chromium;
    // Committed while the browser holds the file: in the journal-less main file (Chromium) or only in the
    // write-ahead log (Firefox, which checkpoints rarely).
    browser.exec(QStringLiteral("PRAGMA wal_autocheckpoint=0; INSERT INTO %1(url, title, %2) "
                                "VALUES('http://a.example/new', 'fresh', 13200000000000000)")
                     .arg(isChromium ? QStringLiteral("urls") : QStringLiteral("moz_places"),
                          isChromium ? QStringLiteral("last_visit_time") : QStringLiteral("last_visit_date")));
    BrowserHistory history({profile});
    const std::vector<Row> rows = readAll(history);
    // Two rows are expected: the fixture's old one and the freshly committed one, which comes
    // second in row order.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1], (Row{QStringLiteral("http://a.example/new"), QStringLiteral("fresh"),
                            timeOfStored(GetParam(), 13200000000000000LL)}));

    // Writing must wait for the browser to close, and must leave the file as it was.
    EXPECT_EQ(errorOf([&] { history.clearHistory(); }), ErrorNumber::BrowserRunning);
    EXPECT_EQ(errorOf([&] { history.deleteUrl(QStringLiteral("http://a.example/old"), 0); }),
              ErrorNumber::BrowserRunning);
    EXPECT_EQ(errorOf([&] { history.addUrl(QStringLiteral("http://a.example/added"), QStringLiteral("t"), 0); }),
              ErrorNumber::BrowserRunning);
    // Each refused write has to leave both rows in place.
    EXPECT_EQ(readAll(history).size(), 2u);
}

// The test's own pid is surely alive, so the first marker counts as a running browser and blocks
// clearing.
TEST_P(HistoryFileTest, ALiveRunningMarkerStopsWritingAndAStaleOneDoesNot) {
    const BrowserProfile profile = makeProfile({entry("http://a.example/1")});
    BrowserHistory history({profile});
    markRunning(profile, ::getpid());
    EXPECT_EQ(errorOf([&] { history.clearHistory(); }), ErrorNumber::BrowserRunning);
    EXPECT_EQ(readAll(history).size(), 1u);

    // A marker left behind by a browser that was killed names a process that is gone.
    pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ASSERT_GT(child, 0);
    int status = 0;
    ::waitpid(child, &status, 0);
    markRunning(profile, child);
    // With only a stale marker the clear goes through and returns no error, so nothing is left to
    // list.
    EXPECT_EQ(errorOf([&] { history.clearHistory(); }), 0);
    EXPECT_TRUE(readAll(history).empty());
}

// 2000 entries make the file span many pages, so each kind of damage below really cuts into table
// data.
TEST_P(HistoryFileTest, DamagedOrUnknownFilesAreReportedNotCrashedOn) {
    const BrowserProfile profile = makeProfile({});
    std::vector<FixtureEntry> many;
    for (int i = 0; i < 2000; ++i)
        many.push_back(entry(QStringLiteral("http://a.example/%1").arg(i).toUtf8().constData(), "title"));
    // Rewrites the file of the empty profile that makeProfile created, this time with the 2000
    // entries.
    GetParam().write(profile.historyFile, many);
    // Settle the write-ahead log into the main file, so that cutting the file loses pages.
    queryValue(profile.historyFile, QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    QFile::remove(profile.historyFile + QStringLiteral("-wal"));
    QFile::remove(profile.historyFile + QStringLiteral("-shm"));
    BrowserHistory history({profile});
    ASSERT_EQ(readAll(history).size(), 2000u);

    struct Damage {
        const char* name;
        std::function<void(QFile&)> apply;
    };
    const Damage damages[] = {
        {"truncated to half", [](QFile& f) { f.resize(f.size() / 2); }},
        {"garbage",
         [](QFile& f) {
             f.resize(0);
             f.write(QByteArray(8192, 'x'));
         }},
        {"pages overwritten",
         [](QFile& f) {
             const qint64 size = f.size();
             // The first 8192 bytes stay intact, so the file still starts like a database while
             // all later pages are garbage.
             f.seek(8192);
             f.write(QByteArray(size - 8192, 'Z'));
         }},
        {"empty", [](QFile& f) { f.resize(0); }},
    };
    // Each damage starts from a freshly written, checkpointed file, so the cases do not build on
    // one another.
    for (const Damage& damage : damages) {
        GetParam().write(profile.historyFile, many);
        queryValue(profile.historyFile, QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        QFile::remove(profile.historyFile + QStringLiteral("-wal"));
        QFile f(profile.historyFile);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        damage.apply(f);
        f.close();
        EXPECT_EQ(errorOf([&] { readAll(history); }), ErrorNumber::BadBrowserFile) << damage.name;
    }

    // An SQLite file of another schema.
    QFile::remove(profile.historyFile);
    // A valid SQLite file without the expected tables is reported as a bad browser file both for
    // reading and for clearing.
    execSqlite(profile.historyFile, "CREATE TABLE other(x)");
    EXPECT_EQ(errorOf([&] { readAll(history); }), ErrorNumber::BadBrowserFile);
    EXPECT_EQ(errorOf([&] { history.clearHistory(); }), ErrorNumber::BadBrowserFile);
}

// A profile that was found but has no file reads as empty; clearing it succeeds and must not
// create the file.
TEST_P(HistoryFileTest, AMissingFileIsNoHistoryUnlessTheUserNamedTheProfile) {
    BrowserProfile profile = makeProfile({});
    QFile::remove(profile.historyFile);
    BrowserHistory discovered({profile});
    EXPECT_TRUE(readAll(discovered).empty());
    EXPECT_EQ(errorOf([&] { discovered.clearHistory(); }), 0);
    EXPECT_FALSE(QFile::exists(profile.historyFile));

    // Once the profile is marked required, the same missing file becomes a BadBrowserFile error
    // for reading and for clearing.
    profile.required = true;
    BrowserHistory configured({profile});
    EXPECT_EQ(errorOf([&] { readAll(configured); }), ErrorNumber::BadBrowserFile);
    EXPECT_EQ(errorOf([&] { configured.clearHistory(); }), ErrorNumber::BadBrowserFile);
}

// The collection passes its prefix through to the service, so only the http entry is counted. The
// single item is item(1), which shows that indices start at 1 here.
TEST_P(HistoryFileTest, TheCollectionReadsAndClearsTheFiles) {
    const BrowserProfile profile = makeProfile({entry("http://a.example/1"), entry("ftp://b.example/2")});
    BrowserHistory service({profile});
    HistoryCollection history(service);
    history.refresh(QStringLiteral("http"), 0);
    ASSERT_EQ(history.count(), 1);
    EXPECT_EQ(history.item(1)->url(), QStringLiteral("http://a.example/1"));
    history.clear();
    EXPECT_EQ(history.count(), 0);
}

// The name generator uses FamilyCase::name, so the test names end in Chromium or Firefox.
INSTANTIATE_TEST_SUITE_P(Browsers, HistoryFileTest, ::testing::Values(chromium, firefox),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// Each family always gets the same fixed folder inside m_dir, so calling profile again in a loop
// reuses the same paths.
class HistoryEditTest : public ::testing::Test {
protected:
    BrowserProfile profile(Family family) {
        const QString dir = m_dir.filePath(family == Family::Chromium ? QStringLiteral("chromium/Default")
                                                                      : QStringLiteral("firefox/x.default"));
        QDir().mkpath(dir);
        return {family, dir,
                dir + (family == Family::Chromium ? QStringLiteral("/History") : QStringLiteral("/places.sqlite")),
                QString(), false};
    }
    // Counts rows by reading the file directly, independently of BrowserHistory.
    int count(const QString& file, const char* table) {
        return queryValue(file, QStringLiteral("SELECT count(*) FROM %1").arg(QLatin1String(table))).toInt();
    }

    QTemporaryDir m_dir;
    // Passed to BrowserHistory in the tests that add visits, so the visit time is known and can be
    // compared with m_clock.now().
    FakeClock m_clock{QDateTime(QDate(2008, 3, 15), QTime(10, 0), Qt::UTC)};
};

// Every history table must end up empty, while the fixture's download row and the meta version row
// survive, and the file has to pass an integrity check afterwards.
TEST_F(HistoryEditTest, ChromiumClearEmptiesTheHistoryAndKeepsDownloadsAndMeta) {
    const BrowserProfile p = profile(Family::Chromium);
    writeChromiumFixture(p.historyFile, {entry("http://a.example/1"), entry("http://a.example/2")});
    BrowserHistory history({p});
    history.clearHistory();
    for (const char* table :
         {"urls", "visits", "visit_source", "keyword_search_terms", "segments", "segment_usage", "visited_links"})
        EXPECT_EQ(count(p.historyFile, table), 0) << table;
    EXPECT_EQ(count(p.historyFile, "downloads"), 1);
    EXPECT_EQ(queryValue(p.historyFile, QStringLiteral("SELECT value FROM meta WHERE key = 'version'")),
              QStringLiteral("70"));
    EXPECT_EQ(queryValue(p.historyFile, QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
}

// The page counts are set to nonzero before clearing, so the expected "|0|0|0" suffix shows that
// kept rows are reset to zero visits, zero typed count and zero last visit time.
TEST_F(HistoryEditTest, ChromiumClearKeepsOnlyBookmarkedUrlsUnvisited) {
    // Bookmarks in nested folders of every root, one of a page that is not in the history.
    const QByteArray bookmarks = R"({"version": 1, "roots": {
        "bookmark_bar": {"type": "folder", "children": [
            {"type": "folder", "name": "f", "children": [
                {"type": "folder", "children": [{"type": "url", "url": "http://kept.example/deep"}]}]},
            {"type": "url", "url": "http://kept.example/bar"}]},
        "other": {"type": "folder", "children": [{"type": "url", "url": "http://kept.example/other"}]},
        "synced": {"type": "folder", "children": [{"type": "url", "url": "http://never.example/"}]}}})";
    // A bookmark deeper than any browser nests is not followed.
    QByteArray tooDeep = R"({"type": "url", "url": "http://kept.example/bar"})";
    // Wraps the bookmark in 150 nested folders; the expectation for "too deep" is that nothing is
    // kept at this depth.
    for (int i = 0; i < 150; ++i)
        tooDeep = R"({"type": "folder", "children": [)" + tooDeep + "]}";
    tooDeep = R"({"roots": {"other": )" + tooDeep + "}}";

    struct Case {
        const char* name;
        std::optional<QByteArray> file; // nullopt: no Bookmarks file
        std::vector<QString> kept;
    };
    // Only the well-formed nested file keeps anything, in row order; a truncated file, a top-level
    // array, excessive nesting and a missing file all keep no row at all.
    const Case cases[] = {
        {"nested folders",
         bookmarks,
         {QStringLiteral("http://kept.example/deep|0|0|0"), QStringLiteral("http://kept.example/bar|0|0|0"),
          QStringLiteral("http://kept.example/other|0|0|0")}},
        {"malformed", bookmarks.left(bookmarks.size() / 2), {}},
        {"not an object", QByteArray("[\"http://kept.example/bar\"]"), {}},
        {"too deep", tooDeep, {}},
        {"missing", std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BrowserProfile p = profile(Family::Chromium);
        writeChromiumFixture(p.historyFile, {entry("http://gone.example/1"), entry("http://kept.example/deep"),
                                             entry("http://kept.example/bar"), entry("http://gone.example/2"),
                                             entry("http://kept.example/other")});
        execSqlite(p.historyFile, "UPDATE urls SET typed_count = 3, visit_count = 5");
        const QString bookmarksFile = p.profileDir + QStringLiteral("/Bookmarks");
        // The Bookmarks file is removed before each case, so a file from an earlier case cannot
        // leak into the "missing" case.
        QFile::remove(bookmarksFile);
        if (c.file) {
            QFile f(bookmarksFile);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(*c.file);
        }
        BrowserHistory service({p}, &m_clock);
        HistoryCollection history(service);
        history.clear();

        EXPECT_EQ(history.count(), 0);
        // Kept rows have no visits, so they do not appear in a listing.
        EXPECT_TRUE(readAll(service, QStringLiteral("http://kept")).empty());
        EXPECT_EQ(queryColumn(p.historyFile,
                              QStringLiteral("SELECT url || '|' || visit_count || '|' || typed_count || '|' || "
                                             "last_visit_time FROM urls ORDER BY id")),
                  c.kept);
        for (const char* table :
             {"visits", "visit_source", "keyword_search_terms", "segments", "segment_usage", "visited_links"})
            EXPECT_EQ(count(p.historyFile, table), 0) << table;
        EXPECT_EQ(count(p.historyFile, "downloads"), 1);
        EXPECT_EQ(queryValue(p.historyFile, QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));

        // A visit after the clear lists the kept page again.
        if (!c.kept.empty()) {
            service.addUrl(QStringLiteral("http://kept.example/bar"), QStringLiteral("back"), 0);
            EXPECT_EQ(urlsOf(readAll(service, QStringLiteral("http://kept"))),
                      std::vector<QString>{QStringLiteral("http://kept.example/bar")});
        }
    }
}

// The bookmarked place stays with zero visits and a NULL last_visit_date. Annotations, input
// history and origins remain only for that kept place, while visit and metadata tables are
// emptied.
TEST_F(HistoryEditTest, FirefoxClearKeepsBookmarkedPlacesUnvisited) {
    const BrowserProfile p = profile(Family::Firefox);
    FixtureEntry bookmarked = entry("http://kept.example/b", "bookmark");
    bookmarked.bookmarked = true;
    writeFirefoxFixture(p.historyFile, {entry("http://gone.example/1"), bookmarked, entry("http://gone.example/2")});
    BrowserHistory history({p});
    history.clearHistory();

    EXPECT_EQ(queryColumn(p.historyFile,
                          QStringLiteral("SELECT url || '|' || visit_count || '|' || ifnull(last_visit_date, 'NULL') "
                                         "FROM moz_places")),
              std::vector<QString>{QStringLiteral("http://kept.example/b|0|NULL")});
    EXPECT_EQ(count(p.historyFile, "moz_historyvisits"), 0);
    EXPECT_EQ(count(p.historyFile, "moz_places_metadata"), 0);
    EXPECT_EQ(count(p.historyFile, "moz_bookmarks"), 1);
    EXPECT_EQ(count(p.historyFile, "moz_meta"), 1);
    // What belongs to the kept place stays; what belonged to removed places goes.
    EXPECT_EQ(count(p.historyFile, "moz_annos"), 1);
    EXPECT_EQ(count(p.historyFile, "moz_inputhistory"), 1);
    EXPECT_EQ(queryColumn(p.historyFile, QStringLiteral("SELECT host FROM moz_origins")),
              std::vector<QString>{QStringLiteral("kept.example")});
    EXPECT_TRUE(readAll(history).empty());
}

// Each of the two schemas is combined with each change, so that both clearing and deleting a
// single page are checked against both the foreign-key and the non-foreign-key form of the
// per-place and per-visit tables.
TEST_F(HistoryEditTest, FirefoxLeavesNothingOfRemovedPagesForALaterOne) {
    // Tables holding data per place and per visit: older files declare no foreign keys for them, newer ones declare
    // them, and newer ones may have tables only their foreign keys reach.
    struct Schema {
        const char* name;
        const char* sql;
        bool snapshots;
    };
    const Schema schemas[] = {
        {"without foreign keys",
         "CREATE TABLE moz_places_extra (place_id INTEGER PRIMARY KEY NOT NULL, sync_json TEXT);"
         "CREATE TABLE moz_historyvisits_extra (visit_id INTEGER PRIMARY KEY NOT NULL, sync_json TEXT);",
         false},
        {"with foreign keys",
         "CREATE TABLE moz_places_extra (place_id INTEGER PRIMARY KEY NOT NULL, sync_json TEXT, "
         "  FOREIGN KEY (place_id) REFERENCES moz_places(id) ON DELETE CASCADE);"
         "CREATE TABLE moz_historyvisits_extra (visit_id INTEGER PRIMARY KEY NOT NULL, sync_json TEXT, "
         "  FOREIGN KEY (visit_id) REFERENCES moz_historyvisits(id) ON DELETE CASCADE);"
         "CREATE TABLE moz_places_metadata_snapshots (place_id INTEGER PRIMARY KEY, created_at INTEGER NOT NULL "
         "  DEFAULT 0, FOREIGN KEY (place_id) REFERENCES moz_places(id) ON DELETE CASCADE);",
         true},
    };
    // Place ids 1 (bookmarked), 2 and 3, with visit ids 1, 2 and 3. The next row added takes the lowest id above
    // the highest left, which is the id of a removed row.
    struct Change {
        const char* name;
        std::function<void(BrowserHistory&)> apply;
        std::vector<QString> placesKept;
        std::vector<QString> visitsKept;
    };
    // Clearing keeps only place 1 and no visits; deleting gone.example/2 removes place 3 and visit
    // 3 while keeping ids 1 and 2.
    const Change changes[] = {
        {"clear", [](BrowserHistory& h) { h.clearHistory(); }, {QStringLiteral("1")}, {}},
        {"delete the last page",
         [](BrowserHistory& h) { h.deleteUrl(QStringLiteral("http://gone.example/2"), 0); },
         {QStringLiteral("1"), QStringLiteral("2")},
         {QStringLiteral("1"), QStringLiteral("2")}},
    };
    for (const Schema& schema : schemas) {
        for (const Change& change : changes) {
            SCOPED_TRACE(std::string(schema.name) + ", " + change.name);
            const BrowserProfile p = profile(Family::Firefox);
            FixtureEntry bookmarked = entry("http://kept.example/b", "bookmark");
            bookmarked.bookmarked = true;
            writeFirefoxFixture(p.historyFile,
                                {bookmarked, entry("http://gone.example/1"), entry("http://gone.example/2")});
            execSqlite(p.historyFile, schema.sql);
            // One extra row is seeded for every place and every visit, so leftovers of removed
            // pages would still be visible.
            execSqlite(p.historyFile, "INSERT INTO moz_places_extra SELECT id, 'sync' FROM moz_places;"
                                      "INSERT INTO moz_historyvisits_extra SELECT id, 'sync' FROM moz_historyvisits;");
            if (schema.snapshots)
                execSqlite(p.historyFile,
                           "INSERT INTO moz_places_metadata_snapshots(place_id) SELECT id FROM moz_places");

            BrowserHistory history({p}, &m_clock);
            change.apply(history);
            EXPECT_EQ(queryColumn(p.historyFile, QStringLiteral("SELECT place_id FROM moz_places_extra ORDER BY 1")),
                      change.placesKept);
            EXPECT_EQ(
                queryColumn(p.historyFile, QStringLiteral("SELECT visit_id FROM moz_historyvisits_extra ORDER BY 1")),
                change.visitsKept);
            if (schema.snapshots) {
                EXPECT_EQ(queryColumn(p.historyFile,
                                      QStringLiteral("SELECT place_id FROM moz_places_metadata_snapshots ORDER BY 1")),
                          change.placesKept);
            }

            // A page visited afterwards takes a removed page's place id and a removed visit's id, and nothing
            // attaches to it.
            history.addUrl(QStringLiteral("http://new.example/page"), QStringLiteral("new"), 0);
            const QString place = queryValue(
                p.historyFile, QStringLiteral("SELECT id FROM moz_places WHERE url = 'http://new.example/page'"));
            const QString visit = queryValue(
                p.historyFile, QStringLiteral("SELECT id FROM moz_historyvisits WHERE place_id = %1").arg(place));
            EXPECT_EQ(place, QString::number(change.placesKept.size() + 1));
            EXPECT_EQ(visit, QString::number(change.visitsKept.size() + 1));
            EXPECT_EQ(
                queryValue(p.historyFile,
                           QStringLiteral("SELECT count(*) FROM moz_places_extra WHERE place_id = %1").arg(place)),
                QStringLiteral("0"));
            EXPECT_EQ(
                queryValue(
                    p.historyFile,
                    QStringLiteral("SELECT count(*) FROM moz_historyvisits_extra WHERE visit_id = %1").arg(visit)),
                QStringLiteral("0"));
            // An empty foreign_key_check means no row points at a place or visit that was removed.
            EXPECT_TRUE(queryColumn(p.historyFile, QStringLiteral("PRAGMA foreign_key_check")).empty());
            EXPECT_EQ(queryValue(p.historyFile, QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
        }
    }
}

// Runs both families in one test, each against its own fixed folder.
TEST_F(HistoryEditTest, AddRecordsAVisitAndDeleteRemovesTheUrlWithItsVisits) {
    for (const Family family : {Family::Chromium, Family::Firefox}) {
        SCOPED_TRACE(family == Family::Chromium ? "Chromium" : "Firefox");
        const BrowserProfile p = profile(family);
        const bool isChromium = family == Family::Chromium;
        (isChromium ? writeChromiumFixture : writeFirefoxFixture)(
            p.historyFile, {entry("http://a.example/keep"), entry("http://a.example/x"), entry("http://a.example/X")});
        BrowserHistory history({p}, &m_clock);
        const char* visits = isChromium ? "visits" : "moz_historyvisits";
        const int visitsBefore = count(p.historyFile, visits);

        history.addUrl(QStringLiteral("http://new.example:8080/页"), QStringLiteral("新页"), 0);
        // Adding a URL that already exists updates that row's title and visit time instead of
        // creating a second row, so the listing grows from three to four rows and not five.
        history.addUrl(QStringLiteral("http://a.example/keep"), QStringLiteral("again"), 0);
        const QDateTime now = m_clock.now();
        const std::vector<Row> rows = readAll(history);
        ASSERT_EQ(rows.size(), 4u);
        EXPECT_EQ(rows[0], (Row{QStringLiteral("http://a.example/keep"), QStringLiteral("again"), now}));
        EXPECT_EQ(rows[3], (Row{QStringLiteral("http://new.example:8080/页"), QStringLiteral("新页"), now}));
        EXPECT_EQ(count(p.historyFile, visits), visitsBefore + 2);
        // For Firefox, the new place must be filled in completely: reversed host ending in a dot,
        // a 12-character guid, a nonzero url_hash and an origin made of scheme, host and port.
        if (!isChromium) {
            EXPECT_EQ(
                queryValue(p.historyFile,
                           QStringLiteral("SELECT rev_host || '|' || length(guid) || '|' || (url_hash != 0) || '|' "
                                          "|| o.prefix || o.host FROM moz_places p JOIN moz_origins o ON "
                                          "o.id = p.origin_id WHERE p.url LIKE '%8080%'")),
                QStringLiteral("elpmaxe.wen.|12|1|http://new.example:8080"));
        }

        // Exactly the URL given: not its other-case twin, and its visits go with it.
        history.deleteUrl(QStringLiteral("http://a.example/x"), 0);
        EXPECT_EQ(
            urlsOf(readAll(history, QStringLiteral("http://a.example/"))),
            (std::vector<QString>{QStringLiteral("http://a.example/keep"), QStringLiteral("http://a.example/X")}));
        EXPECT_EQ(count(p.historyFile, visits), visitsBefore + 1);
        EXPECT_EQ(queryValue(p.historyFile, QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
    }
}

// Deleting a bookmarked Firefox place keeps its row but resets its visits to zero and its
// last_visit_date to NULL, so the page is no longer listed.
TEST_F(HistoryEditTest, FirefoxDeleteKeepsABookmarkedPlaceWithoutItsVisits) {
    const BrowserProfile p = profile(Family::Firefox);
    FixtureEntry bookmarked = entry("http://kept.example/b", "bookmark");
    bookmarked.bookmarked = true;
    writeFirefoxFixture(p.historyFile, {bookmarked});
    BrowserHistory history({p});
    history.deleteUrl(QStringLiteral("http://kept.example/b"), 0);
    EXPECT_EQ(queryValue(p.historyFile, QStringLiteral("SELECT visit_count || '|' || ifnull(last_visit_date, 'NULL') "
                                                       "FROM moz_places")),
              QStringLiteral("0|NULL"));
    EXPECT_EQ(count(p.historyFile, "moz_historyvisits"), 0);
    EXPECT_TRUE(readAll(history).empty());
}

} // namespace
