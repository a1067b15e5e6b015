#include "browserhistory.h"
#include "historyrows.h"
#include "owntemporarypath.h"

#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Makes a plain file at `path` and gives the path back.
QString plainFileAt(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    return path;
}

// While it lives, every place private copies go is a plain file, so that no private copy of a history file can be
// made: a reading that succeeds then read the browser's file in place.
class NoPrivateCopies {
public:
    explicit NoPrivateCopies(const QString& plainFile) : m_places(plainFileAt(plainFile)) {
        EXPECT_FALSE(QTemporaryDir(QDir::tempPath() + QStringLiteral("/check-XXXXXX")).isValid());
    }

private:
    OwnTemporaryPath m_places;
};

// Every file of a folder with its bytes.
QStringList snapshotOf(const QString& dir) {
    QStringList files;
    for (const QString& name : QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
        QFile file(dir + QLatin1Char('/') + name);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        files << name + QLatin1Char(':') + QString::fromLatin1(file.readAll().toBase64());
    }
    return files;
}

const qint64 Noon = 13418000000000000LL; // microseconds since 1601, 2026-03-15 around noon UTC

// What the browser's own connection left beside the history file.
enum class Side {
    Absent,
    Empty,
    // A rollback journal kept after a commit in exclusive locking mode: its header zeroed, its size kept.
    ZeroedHeader,
    // Pages of a transaction not yet committed, spilled into the file, the old ones in the journal.
    Uncommitted,
    // Committed transactions in the write-ahead log, not yet checkpointed into the file.
    Committed,
};

struct Placement {
    const char* name;
    const BrowserFamily* family;
    // The running-instance marker names this process, and a connection holds the file as the browser does.
    bool running;
    Side side;
    // The file can be read where it lies (with its write-ahead log, where that holds commits); otherwise only a
    // private copy reads it right.
    bool inPlace;
};

const Placement placements[] = {
    {"ChromiumClosed", &ChromiumFamily, false, Side::Absent, true},
    {"ChromiumRunningWithAnEmptyJournal", &ChromiumFamily, true, Side::Empty, true},
    {"ChromiumRunningWithAZeroedJournal", &ChromiumFamily, true, Side::ZeroedHeader, true},
    {"ChromiumRunningMidTransaction", &ChromiumFamily, true, Side::Uncommitted, false},
    {"FirefoxClosed", &FirefoxFamily, false, Side::Absent, true},
    {"FirefoxClosedWithAnEmptyLog", &FirefoxFamily, false, Side::Empty, true},
    {"FirefoxCrashedWithCommitsInTheLog", &FirefoxFamily, false, Side::Committed, true},
    {"FirefoxRunningWithAnEmptyLog", &FirefoxFamily, true, Side::Empty, true},
    {"FirefoxRunningWithCommitsInTheLog", &FirefoxFamily, true, Side::Committed, true},
};

void PrintTo(const Placement& placement, std::ostream* out) {
    *out << placement.name;
}

class ReadingPlaceTest : public ::testing::TestWithParam<Placement> {
protected:
    // A visit the browser records: the page's row and its visit.
    QString insertNew() const {
        const BrowserFamily& family = *GetParam().family;
        const qint64 time = family.stored(Noon + 60000000);
        const bool isChromium = family.family == BrowserProfile::Family::Chromium;
        return QStringLiteral("INSERT INTO %1(url, title, %2) VALUES('http://a.example/new', 'fresh', %3); "
                              "INSERT INTO %4 VALUES(last_insert_rowid(), %3)")
            .arg(QLatin1String(family.table), QLatin1String(family.timeColumn))
            .arg(time)
            .arg(isChromium ? QStringLiteral("visits(url, visit_time)")
                            : QStringLiteral("moz_historyvisits(place_id, visit_date)"));
    }
    void markRunning(const BrowserProfile& profile) {
        const bool isChromium = GetParam().family->family == BrowserProfile::Family::Chromium;
        const QString marker = isChromium ? QFileInfo(profile.profileDir).path() + QStringLiteral("/SingletonLock")
                                          : profile.profileDir + QStringLiteral("/lock");
        const QString target = isChromium ? QSysInfo::machineHostName() + QLatin1Char('-') + QString::number(::getpid())
                                          : QStringLiteral("127.0.0.1:+") + QString::number(::getpid());
        ASSERT_TRUE(QFile::link(target, marker));
    }
    // A browser process that commits and dies without closing its connection.
    void commitAndCrash(const QString& file) {
        const pid_t child = ::fork();
        if (child == 0) {
            sqlite3* db = nullptr;
            sqlite3_open(file.toUtf8().constData(), &db);
            sqlite3_exec(db, (QStringLiteral("PRAGMA wal_autocheckpoint=0; ") + insertNew()).toUtf8().constData(),
                         nullptr, nullptr, nullptr);
            ::_exit(0);
        }
        ASSERT_GT(child, 0);
        int status = 0;
        ::waitpid(child, &status, 0);
    }

    QTemporaryDir m_dir;
    std::unique_ptr<HeldDatabase> m_browser;
};

TEST_P(ReadingPlaceTest, AFileIsReadInPlaceOnlyWhenThatReadsItRight) {
    const Placement& c = GetParam();
    const BrowserFamily& family = *c.family;
    const BrowserProfile profile =
        profileWith(family, m_dir.filePath(QStringLiteral("data/profile")),
                    {{QByteArray("http://a.example/old"), QByteArray("t"), family.stored(Noon)}});
    const QString sideFile = profile.historyFile + QLatin1String(family.sideSuffix);
    std::vector<QString> expected{QStringLiteral("http://a.example/old"), QStringLiteral("http://a.example/new")};
    if (c.running) {
        m_browser = std::make_unique<HeldDatabase>(profile.historyFile);
        markRunning(profile);
    }
    switch (c.side) {
    case Side::Absent:
        expected.pop_back();
        break;
    case Side::Empty:
        if (!c.running) {
            QFile empty(sideFile);
            ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
        } else if (family.family == BrowserProfile::Family::Chromium) {
            m_browser->exec(QStringLiteral("PRAGMA journal_mode=TRUNCATE; ") + insertNew());
        } else {
            m_browser->exec(insertNew() + QStringLiteral("; PRAGMA wal_checkpoint(TRUNCATE)"));
        }
        if (!c.running)
            expected.pop_back();
        break;
    case Side::ZeroedHeader:
        m_browser->exec(insertNew());
        break;
    case Side::Uncommitted:
        m_browser->exec(QStringLiteral("PRAGMA cache_size=1; BEGIN; UPDATE urls SET title = 'uncommitted'; ") +
                        insertNew() +
                        QStringLiteral("; INSERT INTO urls(url, title, last_visit_time) SELECT url || "
                                       "'/more', hex(randomblob(2000)), last_visit_time FROM urls"));
        for (int i = 0; i < 5; ++i)
            m_browser->exec(QStringLiteral("INSERT INTO urls(url, title, last_visit_time) SELECT url || 'x', "
                                           "hex(randomblob(2000)), last_visit_time FROM urls"));
        expected.pop_back();
        break;
    case Side::Committed:
        if (c.running)
            m_browser->exec(QStringLiteral("PRAGMA wal_autocheckpoint=0; ") + insertNew());
        else
            commitAndCrash(profile.historyFile);
        break;
    }
    ASSERT_EQ(QFileInfo::exists(sideFile), c.side != Side::Absent);
    ASSERT_EQ(QFileInfo(sideFile).size() == 0, c.side == Side::Absent || c.side == Side::Empty);
    const QStringList before = snapshotOf(profile.profileDir);

    BrowserHistory history({profile});
    const QDateTime from = timeOf(Noon - 3600000000LL);
    const QDateTime to = timeOf(Noon + 3600000000LL);
    {
        const NoPrivateCopies noCopies(m_dir.filePath(QStringLiteral("not-a-folder")));
        std::vector<HistoryRow> rows;
        const std::int32_t whole = workErrorOf([&] { rows = readRows(history, QStringLiteral("http")); });
        std::vector<HistoryRow> dayRows;
        const std::int32_t day = workErrorOf([&] { dayRows = readVisitedRows(history, QString(), from, to); });
        if (c.inPlace) {
            EXPECT_EQ(whole, 0);
            EXPECT_EQ(day, 0);
            EXPECT_EQ(urlsOfRows(rows), expected);
            EXPECT_EQ(urlsOfRows(dayRows), expected);
        } else {
            EXPECT_EQ(whole, ErrorNumber::BadBrowserFile);
            EXPECT_EQ(day, ErrorNumber::BadBrowserFile);
        }
    }
    // With copies possible every reading sees what the browser committed, and no profile is skipped for it.
    EXPECT_EQ(urlsOfRows(readRows(history, QStringLiteral("http"))), expected);
    EXPECT_EQ(urlsOfRows(readVisitedRows(history, QString(), from, to)), expected);
    EXPECT_TRUE(history.skippedProfiles().isEmpty());
    // Reading made, changed and removed nothing beside the file, and left the file as it was.
    EXPECT_EQ(snapshotOf(profile.profileDir), before);
}

INSTANTIATE_TEST_SUITE_P(Places, ReadingPlaceTest, ::testing::ValuesIn(placements),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
