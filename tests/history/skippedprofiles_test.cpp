/*
 * Tests that a history reader over several browser profiles skips a profile whose history file
 * cannot be read, lists it with a reason, and still reads the others. The reading fails with
 * BadBrowserFile only when no profile could be read or when the unreadable profile has `required`
 * set. Each parameterised test builds profiles in its temporary folder with profileWith and spoils
 * one through a Spoiling entry. It then reads the whole history and a one-day window, comparing
 * the URLs and skippedProfiles() after each reading. The last test does the same through
 * CurrentBrowserHistory, which finds the profiles under HOME and reads on another thread.
 */
#include "browserhistory.h"
#include "currentbrowserhistory.h"
#include "historyrows.h"
#include "settingsfile.h"
#include "unprivileged.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <thread>

namespace {

const qint64 Noon = 13418000000000000LL; // microseconds since 1601, 2026-03-15 around noon UTC
// 43200000000 microseconds are 12 hours, so the window is [Noon − 12 h, Noon + 12 h): an entry at
// Noon is inside, and one at Noon − 86400000000 (a day earlier) is outside.
const QDateTime DayFrom = timeOf(Noon - 43200000000LL);
const QDateTime DayTo = timeOf(Noon + 43200000000LL);

// Ways a history file found on disk cannot be read, and the reason given for skipping it.
struct Spoiling {
    const char* name;
    void (*spoil)(const QString& file);
    // The reason, with %1 for the family's history table; a reason ending in ": " is followed by details.
    const char* reason;
};

// A failing ASSERT_TRUE returns only from this helper, not from the test that called it.
void writeBytes(const QString& file, const QByteArray& bytes) {
    QFile::remove(file);
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
}

// The tests below also pick entries by index: [0] gives an empty file and [1] a file that is not a
// database.
const Spoiling spoilings[] = {
    {"zero bytes", [](const QString& file) { ASSERT_TRUE(QFile::resize(file, 0)); }, "the history file is empty"},
    {"not a database", [](const QString& file) { writeBytes(file, QByteArray(8192, 'x')); },
     "the history file is not a database"},
    {"a format we do not know",
     [](const QString& file) {
         // The result is a valid SQLite file, but it lacks the family's table (urls or
         // moz_places), so the reason names that table.
         QFile::remove(file);
         sqlite3* db = nullptr;
         ASSERT_EQ(sqlite3_open(file.toUtf8().constData(), &db), SQLITE_OK);
         EXPECT_EQ(sqlite3_exec(db, "CREATE TABLE other(x); INSERT INTO other VALUES(1)", nullptr, nullptr, nullptr),
                   SQLITE_OK);
         sqlite3_close(db);
     },
     "the history file has no table %1, a format we do not know"},
    {"damaged pages",
     [](const QString& file) {
         // The first 8192 bytes are kept and every later byte becomes 'Z'. This relies on
         // spoiled()'s 2000 entries making the file larger than 8192 bytes; otherwise `size -
         // 8192` would be negative.
         QFile f(file);
         ASSERT_TRUE(f.open(QIODevice::ReadWrite));
         const qint64 size = f.size();
         f.seek(8192);
         f.write(QByteArray(size - 8192, 'Z'));
     },
     "the history file cannot be read: "},
};

class SkippedProfilesTest : public ::testing::TestWithParam<BrowserFamily> {
protected:
    // A readable profile with one entry visited at Noon, stored in the family's own time unit.
    BrowserProfile good(const QString& name, const char* url) {
        return profileWith(GetParam(), m_dir.filePath(name),
                           {{QByteArray(url), QByteArray("t"), GetParam().stored(Noon)}});
    }
    // A discovered profile with a large history, settled into its file, that `spoiling` then spoils.
    BrowserProfile spoiled(const QString& name, const Spoiling& spoiling) {
        // 2000 entries make the file span many pages, so the damaged pages hold real rows.
        std::vector<FixtureEntry> many;
        for (int i = 0; i < 2000; ++i)
            many.push_back(
                {QStringLiteral("http://s.example/%1").arg(i).toUtf8(), QByteArray("title"), GetParam().stored(Noon)});
        const BrowserProfile profile = profileWith(GetParam(), m_dir.filePath(name), many);
        // The log is settled before spoiling so that the rows live in the file itself and no
        // write-ahead log remains to be read beside it.
        settleLog(profile.historyFile);
        spoiling.spoil(profile.historyFile);
        return profile;
    }
    QString reasonOf(const Spoiling& spoiling) const {
        // Only a reason with %1 gets the table name; for Firefox it reads "the history file has no
        // table moz_places, a format we do not know".
        const QString reason = QString::fromLatin1(spoiling.reason);
        return reason.contains(QStringLiteral("%1")) ? reason.arg(QLatin1String(GetParam().table)) : reason;
    }

    QTemporaryDir m_dir;
};

// Whether every skipped entry names its profile folder and gives the expected reason, in this order.
void expectSkipped(const QStringList& skipped, const std::vector<std::pair<QString, QString>>& expected) {
    // ASSERT stops the check before the loop could index past the end of `skipped`.
    ASSERT_EQ(skipped.size(), qsizetype(expected.size())) << skipped.join(QLatin1Char('\n')).toStdString();
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const QString start = expected[i].first + QStringLiteral(": ") + expected[i].second;
        // A detailed reason must be followed by more text. An exact reason must match the whole
        // entry, "<folder>: <reason>".
        const bool detailed = expected[i].second.endsWith(QStringLiteral(": "));
        EXPECT_TRUE(detailed ? skipped[qsizetype(i)].startsWith(start) && skipped[qsizetype(i)].size() > start.size()
                             : skipped[qsizetype(i)] == start)
            << skipped[qsizetype(i)].toStdString() << " is not " << start.toStdString();
    }
}

TEST_P(SkippedProfilesTest, AProfileThatCannotBeReadIsSkippedAndTheOthersAreRead) {
    // Every spoiling writes profiles named first, bad and last in the same temporary folder, so
    // each round starts from files written afresh.
    for (const Spoiling& spoiling : spoilings) {
        SCOPED_TRACE(spoiling.name);
        const BrowserProfile first = good(QStringLiteral("first"), "http://a.example/1");
        const BrowserProfile bad = spoiled(QStringLiteral("bad"), spoiling);
        const BrowserProfile last = good(QStringLiteral("last"), "http://c.example/3");
        BrowserHistory history({first, bad, last});
        const std::vector<QString> expected{QStringLiteral("http://a.example/1"), QStringLiteral("http://c.example/3")};

        // The spoiled profile sits between the two good ones, and the good entries still come out
        // in profile order.
        EXPECT_EQ(urlsOfRows(readRows(history)), expected);
        // The skip list is checked after both the whole reading and the one-day reading, so each
        // kind of reading keeps its own list.
        expectSkipped(history.skippedProfiles(), {{bad.profileDir, reasonOf(spoiling)}});
        EXPECT_EQ(urlsOfRows(readVisitedRows(history, QString(), DayFrom, DayTo)), expected);
        expectSkipped(history.skippedProfiles(), {{bad.profileDir, reasonOf(spoiling)}});
    }
}

TEST_P(SkippedProfilesTest, OnlyWhenNoProfileCanBeReadDoesTheReadingFail) {
    const BrowserProfile zero = spoiled(QStringLiteral("zero"), spoilings[0]);
    const BrowserProfile text = spoiled(QStringLiteral("text"), spoilings[1]);
    BrowserHistory history({zero, text});
    const std::vector<std::pair<QString, QString>> both{{zero.profileDir, reasonOf(spoilings[0])},
                                                        {text.profileDir, reasonOf(spoilings[1])}};
    // Counts records from both failing readings; no record may be handed out before the failure.
    int handedOut = 0;
    EXPECT_EQ(workErrorOf([&] { history.enumerate(QString(), 0, [&](HistoryRecord&&) { ++handedOut; }); }),
              ErrorNumber::BadBrowserFile);
    expectSkipped(history.skippedProfiles(), both);
    const std::atomic<bool> cancel{false};
    EXPECT_EQ(workErrorOf([&] {
                  history.enumerateVisited(
                      QString(), DayFrom, DayTo, [&](HistoryRecord&&) { ++handedOut; }, cancel);
              }),
              ErrorNumber::BadBrowserFile);
    expectSkipped(history.skippedProfiles(), both);
    EXPECT_EQ(handedOut, 0);

    // A profile without a history file is read (it has no entries): then nothing fails.
    BrowserProfile unused = profileWith(GetParam(), m_dir.filePath(QStringLiteral("unused")), {});
    // Without its history file the profile reads as empty rather than failing. One readable
    // profile is then enough for the reading to succeed, while both spoiled profiles are still
    // listed in their given order.
    QFile::remove(unused.historyFile);
    BrowserHistory withUnused({zero, unused, text});
    EXPECT_TRUE(readRows(withUnused).empty());
    expectSkipped(withUnused.skippedProfiles(), both);
}

TEST_P(SkippedProfilesTest, AProfileTheUserNamedIsNeverSkipped) {
    const BrowserProfile first = good(QStringLiteral("first"), "http://a.example/1");
    BrowserProfile named = spoiled(QStringLiteral("named"), spoilings[0]);
    // Marked required, the empty file makes the whole reading fail instead of being skipped, and
    // the skip list stays empty.
    named.required = true;
    BrowserHistory history({first, named});
    EXPECT_EQ(workErrorOf([&] { readRows(history); }), ErrorNumber::BadBrowserFile);
    EXPECT_EQ(workErrorOf([&] { readVisitedRows(history, QString(), DayFrom, DayTo); }), ErrorNumber::BadBrowserFile);
    EXPECT_TRUE(history.skippedProfiles().isEmpty());
}

TEST_P(SkippedProfilesTest, EachReadingListsOnlyWhatItSkipped) {
    const BrowserProfile first = good(QStringLiteral("first"), "http://a.example/1");
    const BrowserProfile bad = spoiled(QStringLiteral("bad"), spoilings[1]);
    BrowserHistory history({first, bad});
    // The first reading skips the profile that is not a database.
    readRows(history);
    ASSERT_EQ(history.skippedProfiles().size(), 1);

    // The file is whole again by the next reading.
    GetParam().write(bad.historyFile, {{QByteArray("http://b.example/2"), QByteArray("t"), GetParam().stored(Noon)}});
    EXPECT_EQ(urlsOfRows(readVisitedRows(history, QString(), DayFrom, DayTo)),
              (std::vector<QString>{QStringLiteral("http://a.example/1"), QStringLiteral("http://b.example/2")}));
    EXPECT_TRUE(history.skippedProfiles().isEmpty());
}

TEST_P(SkippedProfilesTest, AFileTheUserMayNotReadIsSkipped) {
    const BrowserProfile first = good(QStringLiteral("first"), "http://a.example/1");
    const BrowserProfile closed = good(QStringLiteral("closed"), "http://b.example/2");
    // The log is settled first so that the one file with cleared permissions holds all of that
    // profile's rows.
    settleLog(closed.historyFile);
    shareWithUnprivileged(m_dir.path());
    // The expected reason ends with the system's error text for a file that may not be opened.
    ASSERT_TRUE(QFile::setPermissions(closed.historyFile, QFileDevice::Permissions()));
    const QString expected =
        closed.profileDir + QStringLiteral(": the history file may not be read (Permission denied)");

    // The child reports by its exit code: 0 when both readings gave the readable entry and skipped the other.
    const int outcome = runUnprivileged([&] {
        try {
            BrowserHistory history({first, closed});
            QStringList urls;
            history.enumerate(QString(), 0, [&](HistoryRecord&& r) { urls << r.url.value_or(QString()); });
            if (urls != QStringList{QStringLiteral("http://a.example/1")})
                return 1;
            if (history.skippedProfiles() != QStringList{expected})
                return 2;
            urls.clear();
            const std::atomic<bool> cancel{false};
            history.enumerateVisited(
                QString(), DayFrom, DayTo, [&](HistoryRecord&& r) { urls << r.url.value_or(QString()); }, cancel);
            if (urls != QStringList{QStringLiteral("http://a.example/1")})
                return 3;
            if (history.skippedProfiles() != QStringList{expected})
                return 4;
        } catch (const WorkError&) {
            return 5;
        }
        return 0;
    });
    EXPECT_EQ(outcome, 0);
}

INSTANTIATE_TEST_SUITE_P(Browsers, SkippedProfilesTest, ::testing::Values(ChromiumFamily, FirefoxFamily),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CurrentBrowserHistoryTest, TheDayIsReadOnAnotherThreadAndTellsWhatItSkipped) {
    QTemporaryDir dir;
    const QString home = dir.filePath(QStringLiteral("home"));
    // The Chromium data folder is placed under the HOME given in `env`, together with an empty
    // "Local State" file, so that CurrentProfiles can find both profiles there.
    const QString data = home + QStringLiteral("/.config/chromium");
    QDir().mkpath(data);
    QFile localState(data + QStringLiteral("/Local State"));
    ASSERT_TRUE(localState.open(QIODevice::WriteOnly));
    localState.close();
    // Default holds one entry inside the day window and one a day earlier.
    profileWith(ChromiumFamily, data + QStringLiteral("/Default"),
                {{QByteArray("http://a.example/today"), QByteArray("t"), Noon},
                 {QByteArray("http://a.example/yesterday"), QByteArray("t"), Noon - 86400000000LL}});
    const BrowserProfile empty = profileWith(ChromiumFamily, data + QStringLiteral("/Profile 1"), {});
    // Profile 1's history is cut to zero bytes, so it must be skipped as empty.
    ASSERT_TRUE(QFile::resize(empty.historyFile, 0));
    QProcessEnvironment env;
    env.insert(QStringLiteral("HOME"), home);
    const QString settingsFile = dir.filePath(QStringLiteral("qdsetup.ini"));
    CurrentBrowserHistory history(
        CurrentProfiles(settingReader(settingsFile, QStringLiteral("setup"), QStringLiteral("HistoryProfiles")), env));
    const QStringList skipped{empty.profileDir + QStringLiteral(": the history file is empty")};

    std::vector<QString> urls;
    std::int32_t error = -1;
    // The worker writes `urls` and `error`, and join() comes before any check reads them.
    std::thread worker([&] {
        const std::atomic<bool> cancel{false};
        error = workErrorOf([&] {
            history.enumerateVisited(
                QStringLiteral("http"), DayFrom, DayTo, [&](HistoryRecord&& r) { urls.push_back(*r.url); }, cancel);
        });
    });
    worker.join();
    EXPECT_EQ(error, 0);
    // Only the entry inside the day window is handed out.
    EXPECT_EQ(urls, std::vector<QString>{QStringLiteral("http://a.example/today")});
    EXPECT_EQ(history.skippedProfiles(), skipped);
    // The whole reading returns both of Default's entries and skips the same profile again.
    EXPECT_EQ(readRows(history).size(), 2u);
    EXPECT_EQ(history.skippedProfiles(), skipped);

    // Named in the settings, the same profile is an error.
    SettingsFile settings;
    // Writing the empty profile's folder under setup/HistoryProfiles, the key settingReader was
    // given, makes that profile required at the next reading. That reading then fails and lists
    // nothing skipped.
    settings.setPath(settingsFile);
    ASSERT_TRUE(settings.write(QStringLiteral("setup"), QStringLiteral("HistoryProfiles"), empty.profileDir));
    EXPECT_EQ(workErrorOf([&] { readVisitedRows(history, QString(), DayFrom, DayTo); }), ErrorNumber::BadBrowserFile);
    EXPECT_TRUE(history.skippedProfiles().isEmpty());
}

} // namespace
