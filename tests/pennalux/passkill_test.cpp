#include "cacheentries.h"
#include "fileledger.h"
#include "tallyfixtures.h"
#include "testenvironment.h"
#include "workerror.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

#include <signal.h>

using namespace tallyfixtures;

namespace {

// The counter's passes run in a process of their own over a real cache folder and work database, and are
// killed at random moments, as a logout, a shutdown or a crash may end them. Whatever the moment, each page must be
// counted exactly once: the day's stored counts always equal the pages that are no longer waiting in the cache
// to be counted.
class KilledPasses : public ::testing::Test {
protected:
    struct Page {
        QString url;
        QString stem;
        bool recommend;
    };
    // Where the pages stand after a kill.
    struct State {
        Counts stored;
        Counts counted;         // pages that left the cache or are recorded as counted
        int uncounted = 0;      // pages in the cache that no pass has counted yet
        int pendingInCache = 0; // counted, not yet deleted
        int pendingGone = 0;    // deleted, not yet forgotten
    };

    TestEnvironment env;
    QString cacheDir;
    std::vector<Page> pages;

    void SetUp() override {
        env.installEmptyWorkDb();
        cacheDir = env.path(QStringLiteral("Cache_Data"));
        ASSERT_TRUE(QDir().mkpath(cacheDir));
        cachefixture::writeChromiumIndex(cacheDir);
    }

    // Adds pages as the browser does: each file appears whole, under its final name.
    void addPages(int count) {
        for (int i = 0; i < count; ++i) {
            const int n = static_cast<int>(pages.size());
            const bool recommend = n % 3 != 2;
            const QString url = (recommend ? Pending : Recommend) + QStringLiteral("?qid=%1").arg(n);
            cachefixture::ChromiumEntry entry;
            entry.key = cachefixture::chromiumKey(url.toStdString(), Base.toStdString());
            const QString stem = cachefixture::chromiumFileStem(entry.key);
            const QString written = QDir(cacheDir).filePath(QStringLiteral("new-") + stem);
            ASSERT_TRUE(cachefixture::writeFile(written, cachefixture::chromiumEntryBytes(entry)));
            ASSERT_TRUE(QFile::rename(written, QDir(cacheDir).filePath(stem + QStringLiteral("_0"))));
            pages.push_back({url, stem, recommend});
        }
    }

    State state() const {
        State s;
        const FileLedger ledger(env.dir.path(), ThisComputer);
        if (const std::optional<DayRow> row = ledger.readDay(Day))
            s.stored = countsOf(*row);
        const QSet<QString> recorded = ledger.countedPages();
        for (const Page& page : pages) {
            const bool cached = QFile::exists(QDir(cacheDir).filePath(page.stem + QStringLiteral("_0")));
            const bool pending = recorded.contains(page.url);
            if (cached && !pending) {
                ++s.uncounted;
                continue;
            }
            ++(page.recommend ? s.counted.recommend : s.counted.featured);
            if (pending)
                ++(cached ? s.pendingInCache : s.pendingGone);
        }
        return s;
    }

    QStringList arguments() const { return {env.dir.path(), cacheDir}; }

    // Runs the start-up and one pass to their end; the driver's exit code.
    int runOnce() const {
        QProcess driver;
        driver.setProcessChannelMode(QProcess::ForwardedChannels);
        driver.start(QStringLiteral(PENNALUX_PASSDRIVER), arguments() << QStringLiteral("--once"));
        if (!driver.waitForFinished(60000) || driver.exitStatus() != QProcess::NormalExit)
            return -1;
        return driver.exitCode();
    }
};

TEST_F(KilledPasses, EveryPageIsCountedExactlyOnceWhateverTheMomentOfTheKill) {
    constexpr int Kills = 30;
    constexpr int PagesPerRun = 6;

    // A whole run, timed only to spread the kills over the length of one.
    addPages(PagesPerRun);
    QElapsedTimer clock;
    clock.start();
    ASSERT_EQ(runOnce(), 0);
    const qint64 runUs = std::max<qint64>(1000, clock.nsecsElapsed() / 1000);
    ASSERT_EQ(state().stored, state().counted);
    ASSERT_EQ(state().uncounted, 0);

    int beforeStore = 0;
    int beforeDeletion = 0;
    int beforeForgetting = 0;
    int afterPass = 0;
    int differing = 0;
    for (int kill = 0; kill < Kills; ++kill) {
        addPages(PagesPerRun);
        QProcess driver;
        driver.setProcessChannelMode(QProcess::ForwardedChannels);
        driver.start(QStringLiteral(PENNALUX_PASSDRIVER), arguments());
        ASSERT_TRUE(driver.waitForStarted(10000));
        QThread::usleep(static_cast<unsigned long>(QRandomGenerator::global()->bounded(runUs + runUs / 4)));
        ASSERT_EQ(driver.state(), QProcess::Running) << "the driver ended by itself with " << driver.exitCode();
        ::kill(static_cast<pid_t>(driver.processId()), SIGKILL);
        ASSERT_TRUE(driver.waitForFinished(10000));

        const State s = state();
        EXPECT_EQ(s.stored, s.counted) << "after kill " << kill;
        if (!(s.stored == s.counted))
            ++differing;
        if (s.pendingInCache > 0)
            ++beforeDeletion;
        else if (s.pendingGone > 0)
            ++beforeForgetting;
        else if (s.uncounted > 0)
            ++beforeStore;
        else
            ++afterPass;
    }

    ASSERT_EQ(runOnce(), 0);
    const State last = state();
    const int total = static_cast<int>(pages.size());
    const int stored = last.stored.recommend + last.stored.featured;
    EXPECT_EQ(last.uncounted, 0);
    EXPECT_EQ(last.pendingInCache + last.pendingGone, 0);
    EXPECT_EQ(last.stored, last.counted);
    EXPECT_EQ(stored, total);
    EXPECT_TRUE(FileLedger(env.dir.path(), ThisComputer).countedPages().isEmpty());
    std::printf("%d kills over %d pages; killed before the store %d, after it before deleting %d, before "
                "forgetting %d, after the pass %d; checks that differed %d; lost %d, doubled %d\n",
                Kills, total, beforeStore, beforeDeletion, beforeForgetting, afterPass, differing,
                std::max(0, total - stored), std::max(0, stored - total));
}

} // namespace
