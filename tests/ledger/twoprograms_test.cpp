// Both programs at once on one ledger and one settings file. Their real write paths in two processes, day after
// day across a year end: the tally of today storing its growth and its baselines, and the counter's pass storing
// what it counted. No count may be lost, no day may get a second row or be split over two month tables, no key of
// the one program may wipe the other's, and neither may meet an error. And both windows across New Year's Eve
// under a moved clock.
#include "cachecounter.h"
#include "counterwindow.h"
#include "countsrecorder.h"
#include "dailytally.h"
#include "fakeautostart.h"
#include "fakecache.h"
#include "fakeclock.h"
#include "fakehistoryservice.h"
#include "fakenotificationicon.h"
#include "fileledger.h"
#include "historycollection.h"
#include "monthtables.h"
#include "pgserver.h"
#include "settingsfile.h"
#include "tallywindow.h"
#include "testenvironment.h"
#include "waiting.h"
#include "workconnection.h"

#include <QApplication>
#include <QDateEdit>
#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeView>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <vector>

namespace {

const QString Site = QStringLiteral("http://ask.vardune.com");
// The suite's races are a fifth of the stress run's (scripts/stress.sh sets VARDUNE_STRESS): small enough to keep
// their margin on a loaded machine, large enough that a lost count still fails them.
const int RaceScale = qEnvironmentVariableIsSet("VARDUNE_STRESS") ? 5 : 1;
const int TalliesADay = 20 * RaceScale;
const int PassesADay = 48 * RaceScale;

// The days of a race: fifteen of December, then fifteen of January (2 040 writes, 10 200 in the stress run); on a
// server, where every write costs round trips, the five days either side of the year end.
struct RaceDays {
    QDate first;
    int count;
    QDate day(int d) const { return first.addDays(d); }
    QDate last() const { return day(count - 1); }
};
constexpr int Days = 30;
const RaceDays OnTheFile{QDate(2026, 12, 17), Days};
const RaceDays OnTheServer{QDate(2026, 12, 27), 10};

QString textOf(const QDate& day)
{
    return QStringLiteral("%1-%2-%3").arg(day.year()).arg(day.month()).arg(day.day());
}

// Two processes meet at the start of each day, so that both add the new day's row at the same moment.
class Meeting {
public:
    Meeting()
    {
        EXPECT_EQ(pipe(m_toSecond), 0);
        EXPECT_EQ(pipe(m_toFirst), 0);
    }
    void meetAsFirst() { meet(m_toSecond[1], m_toFirst[0]); }
    void meetAsSecond() { meet(m_toFirst[1], m_toSecond[0]); }

private:
    static void meet(int out, int in)
    {
        char byte = 1;
        if (write(out, &byte, 1) != 1 || read(in, &byte, 1) != 1)
            _exit(253);
    }
    int m_toSecond[2] = {-1, -1};
    int m_toFirst[2] = {-1, -1};
};

// The folder of the race: in memory where the system has one, since the race is about locks, not the disk.
QString raceParent()
{
    return QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
}

// Tallies of today, day after day; each day starts with the sign-in check writing its day.
int tallies(const QString& dir, Meeting& meeting, const RaceDays& days) {
    SettingsFile settings;
    settings.setPath(QDir(dir).filePath(QStringLiteral("qdsetup.ini")));
    // The history of one day grows by one answer page before each tally.
    FakeHistoryService history;
    HistoryCollection collection(history);
    const std::unique_ptr<Ledger> ledger = openLedger(dir);
    const std::atomic<bool> cancel{false};
    DailyTally tally(collection, siteBaseUrl(settings), settings, *ledger, cancel);
    int errors = 0;
    for (int d = 0; d < days.count; ++d) {
        const QDate day = days.day(d);
        history.records.clear();
        errors += !settings.write(QStringLiteral("setup"), QStringLiteral("LastQdDate"), textOf(day));
        meeting.meetAsFirst();
        for (int i = 0; i < TalliesADay; ++i) {
            history.visit(Site + QStringLiteral("/q/%1").arg(i), QStringLiteral("回答成功"),
                          QDateTime(day, QTime(9, 0)));
            errors += tally.run(day, true, false).error != 0;
        }
    }
    return errors;
}

// The counter's passes as its timer starts them, its clock moving to the next day at each meeting.
int passes(const QString& dir, Meeting& meeting, const RaceDays& days) {
    SettingsFile settings;
    settings.setPath(QDir(dir).filePath(QStringLiteral("qdsetup.ini")));
    FakeClock clock(QDateTime(days.first, QTime(10, 0)));
    // The cache gets one recommendation page before each pass; the pass deletes it.
    FakeCache cache;
    CountsRecorder shown;
    const std::unique_ptr<Ledger> ledger = openLedger(dir, CacheCounter::BusyTimeoutMs);
    CacheCounter tally(cache, clock, siteBaseUrlIn(dir), *ledger);
    shown.follow(tally);
    tally.startDay();
    int errors = tally.checkLedger().state != StepResult::State::Done;
    errors += tally.loadDay().state != StepResult::State::Done;
    int page = 0;
    std::mt19937 random(20080301);
    // About as long as the tally takes from the meeting to its first write of the day, so that the two first
    // writes, each of which adds the day's row when it finds none, come together on many days.
    std::uniform_int_distribution<int> offsetUs(0, 600);
    for (int d = 0; d < days.count; ++d) {
        clock.set(QDateTime(days.day(d), QTime(10, 0)));
        for (int i = 0; i < PassesADay; ++i) {
            cache.add(Site + QStringLiteral("/z/EditorPendingR?qid=%1").arg(++page));
            for (int tick = 1; tick < CacheCounter::TicksPerPass; ++tick)
                tally.tick();
            if (i == 0) {
                meeting.meetAsSecond();
                usleep(static_cast<useconds_t>(offsetUs(random)));
            }
            errors += tally.tick().result.state != StepResult::State::Done;
            // The counter's own key, written while the tally writes its sign-in day.
            settings.write(QStringLiteral("Setup"), QStringLiteral("TjAuto"),
                           i % 2 ? QStringLiteral("是") : QStringLiteral("否"));
        }
    }
    return errors;
}

pid_t inChild(const std::function<int()>& work)
{
    const pid_t child = fork();
    if (child == 0)
        _exit(std::min(work(), 250));
    return child;
}

int exitCodeOf(pid_t child)
{
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

TEST(TwoProgramsAtOnce, RacingWritesLoseNothingAndMakeOneRowADay) {
    QTemporaryDir dir(raceParent() + QStringLiteral("/vardune-race-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    {
        // The delivered empty database.
        QFile empty(workDbPath(dir.path()));
        ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    }

    Meeting meeting;
    const pid_t tallying = inChild([&] { return tallies(dir.path(), meeting, OnTheFile); });
    const pid_t counting = inChild([&] { return passes(dir.path(), meeting, OnTheFile); });
    EXPECT_EQ(exitCodeOf(tallying), 0) << "tallies that failed";
    EXPECT_EQ(exitCodeOf(counting), 0) << "passes that failed";

    // One row a day, in the table of its own month.
    QStringList dates;
    for (const QString& table : {QStringLiteral("12月数据"), QStringLiteral("1月数据")}) {
        for (const RawRow& row : monthtables::rawRows(dir.path(), table)) {
            dates << row.date;
            EXPECT_EQ(Ledger::monthTable(Ledger::dayOf(row.date)), table) << row.date.toStdString();
        }
    }
    EXPECT_EQ(dates.size(), Days);
    dates.removeDuplicates();
    EXPECT_EQ(dates.size(), Days);
    const FileLedger ledger(dir.path(), thisComputer(dir.path()));
    int lost = 0;
    for (int d = 0; d < Days; ++d) {
        const std::optional<DayRow> row = ledger.readDay(OnTheFile.day(d));
        lost +=
            !row || row->counts[DayColumn::Answers] != TalliesADay || row->counts[DayColumn::Recommends] != PassesADay;
    }
    EXPECT_EQ(lost, 0) << "days whose counts differ";
    EXPECT_EQ(ledger.readBaselines(OnTheFile.last()).values[0], TalliesADay);
    SettingsFile settings;
    settings.setPath(dir.filePath(QStringLiteral("qdsetup.ini")));
    EXPECT_EQ(settings.read(QStringLiteral("setup"), QStringLiteral("LastQdDate")), textOf(OnTheFile.last()));
    EXPECT_EQ(settings.read(QStringLiteral("setup"), QStringLiteral("TjAuto")), QStringLiteral("是"));
    EXPECT_TRUE(ledger.countedPages().isEmpty());
}

// Two computers of one administrator on one server, each with its own data folder and settings: one tallies, the
// other counts, the same days at the same moments. The server's ledger must lose nothing either.
TEST(TwoComputersOnOneServer, RacingWritesLoseNothingAndMakeOneRowADay) {
    PgServer* server = PgServer::shared();
    if (!server)
        GTEST_SKIP() << PgServer::whyNot().toStdString();
    server->useRightPassword();
    QTemporaryDir home(raceParent() + QStringLiteral("/vardune-home-XXXXXX"));
    QTemporaryDir office(raceParent() + QStringLiteral("/vardune-office-XXXXXX"));
    ASSERT_TRUE(home.isValid() && office.isValid());
    const QString schema = QStringLiteral("race_%1").arg(::getpid());
    for (const QTemporaryDir* dir : {&home, &office}) {
        SettingsFile settings;
        settings.setPath(dir->filePath(QStringLiteral("qdsetup.ini")));
        ASSERT_TRUE(settings.write(QStringLiteral("setup"), QStringLiteral("WorkDbServer"), server->connection()));
        ASSERT_TRUE(settings.write(QStringLiteral("setup"), QStringLiteral("WorkDbSchema"), schema));
    }

    Meeting meeting;
    const pid_t tallying = inChild([&] { return tallies(home.path(), meeting, OnTheServer); });
    const pid_t counting = inChild([&] { return passes(office.path(), meeting, OnTheServer); });
    EXPECT_EQ(exitCodeOf(tallying), 0) << "tallies that failed";
    EXPECT_EQ(exitCodeOf(counting), 0) << "passes that failed";

    const std::unique_ptr<Ledger> atHome = openLedger(home.path());
    const std::unique_ptr<Ledger> atTheOffice = openLedger(office.path());
    EXPECT_EQ(atTheOffice->readPeriod(OnTheServer.first, OnTheServer.last()).size(),
              static_cast<std::size_t>(OnTheServer.count));
    int lost = 0;
    for (int d = 0; d < OnTheServer.count; ++d) {
        const std::optional<DayRow> row = atHome->readDay(OnTheServer.day(d));
        lost +=
            !row || row->counts[DayColumn::Answers] != TalliesADay || row->counts[DayColumn::Recommends] != PassesADay;
    }
    EXPECT_EQ(lost, 0) << "days whose counts differ";
    EXPECT_TRUE(atTheOffice->countedPages().isEmpty());
    // Each computer keeps its own baselines.
    EXPECT_EQ(atHome->readBaselines(OnTheServer.last()).values[0], TalliesADay);
    EXPECT_EQ(atTheOffice->readBaselines(OnTheServer.last()), Baselines{});
}

// tallowmere started on 31 December tallies after midnight while pennalux counts into the new day: the day is one
// row in January's table, holding both programs' columns, and a January start lists it.
TEST(TwoProgramsAtOnce, NewYearsEveUnderAMovedClockGivesTheDayOneRow) {
    TestEnvironment env;
    env.installEmptyWorkDb();
    env.clock.set(QDateTime(QDate(2026, 12, 31), QTime(23, 59, 30)));
    SettingsFile settings;
    settings.setPath(env.path(QStringLiteral("qdsetup.ini")));
    settings.write(QStringLiteral("setup"), QStringLiteral("LastQdDate"), QStringLiteral("2026-12-31"));
    FileLedger ledger(env.dir.path(), ThisComputer);

    FakeHistoryService history;
    history.visit(Site + QStringLiteral("/q/1"), QStringLiteral("回答成功"),
                  QDateTime(QDate(2026, 12, 31), QTime(22, 0)));
    TallyWindow tallyWindow(env.services, history, ledger);
    ASSERT_TRUE(tallyWindow.load());
    settle<TallyWindow>();
    FakeCache cache;
    FakeAutostart autostart;
    FakeNotificationIcon icon;
    CounterWindow counterWindow(env.services, cache, ledger, autostart, icon);
    ASSERT_TRUE(counterWindow.load());
    settle<CounterWindow>();
    cache.add(Site + QStringLiteral("/z/EditorPendingR?qid=1"));
    for (int tick = 0; tick < CacheCounter::TicksPerPass; ++tick)
        counterWindow.timerTick();
    settle<CounterWindow>();

    env.clock.set(QDateTime(QDate(2027, 1, 1), QTime(0, 0, 30)));
    cache.add(Site + QStringLiteral("/z/EditorRecommend?qid=2"));
    for (int tick = 0; tick < CacheCounter::TicksPerPass; ++tick)
        counterWindow.timerTick();
    settle<CounterWindow>();
    history.visit(Site + QStringLiteral("/q/2"), QStringLiteral("回答成功"), QDateTime(QDate(2027, 1, 1), QTime(0, 0)));
    history.visit(Site + QStringLiteral("/q/3"), QStringLiteral("回答成功"), QDateTime(QDate(2027, 1, 1), QTime(0, 0)));
    env.dialogs.answerNext(Answer::Ok);
    tallyWindow.findChild<QPushButton*>(QStringLiteral("AeroButton1"))->click();
    settle<TallyWindow>();
    EXPECT_EQ(tallyWindow.findChild<QDateEdit*>(QStringLiteral("D3"))->date(), QDate(2027, 1, 1));

    const auto december = monthtables::rawRows(env.dir.path(), QStringLiteral("12月数据"));
    const auto january = monthtables::rawRows(env.dir.path(), QStringLiteral("1月数据"));
    ASSERT_EQ(december.size(), 1u);
    EXPECT_EQ(december[0].date, QStringLiteral("2026-12-31"));
    EXPECT_EQ(december[0].counts, (DayCounts{{0, 0, 0, 0, 1, 0}}));
    ASSERT_EQ(january.size(), 1u);
    EXPECT_EQ(january[0].date, QStringLiteral("2027-1-1"));
    EXPECT_EQ(january[0].counts, (DayCounts{{2, 0, 0, 0, 0, 1}}));

    // A January start lists both days with both programs' columns.
    TallyWindow january2(env.services, history, ledger);
    env.instance.anotherRunning = false;
    ASSERT_TRUE(january2.load());
    settle<TallyWindow>();
    january2.findChild<QDateEdit*>(QStringLiteral("D1"))->setDate(QDate(2026, 12, 31));
    january2.findChild<QPushButton*>(QStringLiteral("AeroButton2"))->click();
    settle<TallyWindow>();
    const QAbstractItemModel* list = january2.findChild<QTreeView*>(QStringLiteral("L1"))->model();
    ASSERT_EQ(list->rowCount(), 3);
    const auto cells = [&](int row) {
        QStringList values;
        for (int c = 0; c < list->columnCount(); ++c)
            values << list->index(row, c).data().toString();
        return values.join(QLatin1Char(' '));
    };
    EXPECT_EQ(cells(0), QStringLiteral("2026-12-31 0 0 0 0 1 0 1"));
    EXPECT_EQ(cells(1), QStringLiteral("2027-1-1 2 0 0 0 0 1 1"));
    EXPECT_EQ(cells(2), QStringLiteral("数量总计 2 0 0 0 1 1 2"));
}

} // namespace
