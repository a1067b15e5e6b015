// Both programs' real write paths at once on one work database and one settings file, in two processes: the
// tally of today storing its growth and its baselines, and the counter's pass storing what it counted. No count
// may be lost, no day may get a second row, no key of the one program may wipe the other's, and neither may
// meet an error.
#include "curlhistory.h"
#include "dailytally.h"
#include "daystore.h"
#include "fakecache.h"
#include "fakeclock.h"
#include "fakehistoryservice.h"
#include "livetally.h"
#include "monthtables.h"
#include "pgserver.h"
#include "recordinghost.h"
#include "settingsfile.h"
#include "tallybaselines.h"
#include "workconnection.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <vector>

namespace {

const QString Site = QStringLiteral("http://ask.vardune.com");
const QString March = QStringLiteral("3月数据");
constexpr int Days = 30;
constexpr int TalliesADay = 100;
constexpr int PassesADay = 234;

QDate dayOf(int d)
{
    return QDate(2008, 3, 1 + d);
}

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

// Tallies of today, day after day; each day starts with the sign-in check's zero baselines.
int tallies(const QString& dir, Meeting& meeting)
{
    SettingsFile settings;
    settings.SetIniFile(QDir(dir).filePath(QStringLiteral("qdsetup.ini")));
    // The history of one day grows by one answer page before each tally.
    FakeHistoryService history;
    CURLHistory collection(history);
    const DayStore store(dir);
    const std::atomic<bool> cancel{false};
    DailyTally tally(collection, settings, store, March, cancel);
    int errors = 0;
    for (int d = 0; d < Days; ++d) {
        const QDate day = dayOf(d);
        history.records.clear();
        errors += !TallyBaselines(settings).reset(textOf(day));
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
int passes(const QString& dir, Meeting& meeting)
{
    SettingsFile settings;
    settings.SetIniFile(QDir(dir).filePath(QStringLiteral("qdsetup.ini")));
    FakeClock clock(QDateTime(dayOf(0), QTime(10, 0)));
    // The cache gets one recommendation page before each pass; the pass deletes it.
    FakeCache cache;
    RecordingHost host;
    LiveTally tally(cache, clock, dir, host);
    tally.startDay();
    int errors = tally.CreateMonthTable().state != RoutineResult::State::Done;
    errors += tally.LoadDayRow().state != RoutineResult::State::Done;
    int page = 0;
    std::mt19937 random(20080301);
    // About as long as the tally takes from the meeting to its first write of the day, so that the two first
    // writes, each of which adds the day's row when it finds none, come together on many days.
    std::uniform_int_distribution<int> offsetUs(0, 600);
    for (int d = 0; d < Days; ++d) {
        clock.set(QDateTime(dayOf(d), QTime(10, 0)));
        for (int i = 0; i < PassesADay; ++i) {
            cache.add(Site + QStringLiteral("/z/EditorPendingR?qid=%1").arg(++page));
            for (int tick = 1; tick < LiveTally::TicksPerPass; ++tick)
                tally.TimerTick();
            if (i == 0) {
                meeting.meetAsSecond();
                usleep(static_cast<useconds_t>(offsetUs(random)));
            }
            errors += tally.TimerTick().result.state != RoutineResult::State::Done;
            // The counter's own key, written while the tally writes its baselines.
            settings.WriteIni(QStringLiteral("Setup"), QStringLiteral("TjAuto"),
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

TEST(TwoProgramsAtOnce, TenThousandWritesLoseNothingAndMakeOneRowADay)
{
    QTemporaryDir dir(raceParent() + QStringLiteral("/vardune-race-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    {
        // The delivered empty database.
        QFile empty(workDbPath(dir.path()));
        ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    }
    DayStore(dir.path()).createMonthTable(March);

    Meeting meeting;
    const pid_t tallying = inChild([&] { return tallies(dir.path(), meeting); });
    const pid_t counting = inChild([&] { return passes(dir.path(), meeting); });
    EXPECT_EQ(exitCodeOf(tallying), 0) << "tallies that failed";
    EXPECT_EQ(exitCodeOf(counting), 0) << "passes that failed";

    EXPECT_EQ(monthtables::rowCount(dir.path(), March), Days);
    int lost = 0;
    for (int d = 0; d < Days; ++d) {
        const std::optional<DayRow> row = DayStore(dir.path()).readDay(March, textOf(dayOf(d)));
        lost +=
            !row || row->counts[DayColumn::Answers] != TalliesADay || row->counts[DayColumn::Recommends] != PassesADay;
    }
    EXPECT_EQ(lost, 0) << "days whose counts differ";
    SettingsFile settings;
    settings.SetIniFile(dir.filePath(QStringLiteral("qdsetup.ini")));
    EXPECT_EQ(settings.ReadIni(QStringLiteral("setup"), QStringLiteral("LastNum1")), QString::number(TalliesADay));
    EXPECT_EQ(settings.ReadIni(QStringLiteral("setup"), QStringLiteral("TjAuto")), QStringLiteral("是"));
    EXPECT_TRUE(DayStore(dir.path()).countedPages().isEmpty());
}

// Two computers of one administrator on one server, each with its own program directory and settings: one
// tallies, the other counts, the same days at the same moments. The server's store must lose nothing either.
TEST(TwoComputersOnOneServer, TenThousandWritesLoseNothingAndMakeOneRowADay)
{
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
        settings.SetIniFile(dir->filePath(QStringLiteral("qdsetup.ini")));
        ASSERT_TRUE(settings.WriteIni(QStringLiteral("setup"), QStringLiteral("WorkDbServer"), server->connection()));
        ASSERT_TRUE(settings.WriteIni(QStringLiteral("setup"), QStringLiteral("WorkDbSchema"), schema));
    }
    ASSERT_TRUE(DayStore(home.path()).onServer());
    DayStore(home.path()).createMonthTable(March);

    Meeting meeting;
    const pid_t tallying = inChild([&] { return tallies(home.path(), meeting); });
    const pid_t counting = inChild([&] { return passes(office.path(), meeting); });
    EXPECT_EQ(exitCodeOf(tallying), 0) << "tallies that failed";
    EXPECT_EQ(exitCodeOf(counting), 0) << "passes that failed";

    const std::vector<DayRow> month = DayStore(office.path()).readMonth(March);
    EXPECT_EQ(month.size(), static_cast<std::size_t>(Days));
    int lost = 0;
    for (int d = 0; d < Days; ++d) {
        const std::optional<DayRow> row = DayStore(home.path()).readDay(March, textOf(dayOf(d)));
        lost +=
            !row || row->counts[DayColumn::Answers] != TalliesADay || row->counts[DayColumn::Recommends] != PassesADay;
    }
    EXPECT_EQ(lost, 0) << "days whose counts differ";
    EXPECT_TRUE(DayStore(office.path()).countedPages().isEmpty());
    // Each computer keeps its own baselines.
    SettingsFile settings;
    settings.SetIniFile(home.filePath(QStringLiteral("qdsetup.ini")));
    EXPECT_EQ(settings.ReadIni(QStringLiteral("setup"), QStringLiteral("LastNum1")), QString::number(TalliesADay));
}

} // namespace
