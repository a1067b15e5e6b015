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
#include <sys/stat.h>

using namespace tallyfixtures;

namespace {

// The counter's passes run in a process of their own over a real cache folder and work database, and are
// killed at random moments, as a logout, a shutdown or a crash may end them; between two runs the browser fetches
// again some of the addresses whose entries a pass removed. Whatever the moment, each visit must be counted
// exactly once: the day's stored counts always equal the visits that are no longer waiting in the cache to be
// counted.
class KilledPasses : public ::testing::Test {
protected:
    // One visit of a page: the entry file the browser wrote for it.
    struct Visit {
        QString url;
        QString stem;
        bool recommend;
        // The entry file's name and version, as the counter records it: "<name>#<inode>:<size>:<time>".
        QString version;
    };
    // Where the visits stand after a kill.
    struct State {
        Counts stored;
        Counts counted;         // visits that left the cache or are recorded as counted
        int uncounted = 0;      // visits in the cache that no pass has counted yet
        int pendingInCache = 0; // counted, not yet deleted
        int pendingGone = 0;    // deleted, not yet forgotten
    };

    TestEnvironment env;
    QString cacheDir;
    std::vector<Visit> visits;
    int pageCount = 0;

    void SetUp() override {
        env.installEmptyWorkDb();
        cacheDir = env.path(QStringLiteral("Cache_Data"));
        ASSERT_TRUE(QDir().mkpath(cacheDir));
        cachefixture::writeChromiumIndex(cacheDir);
    }

    // The version of a page's entry file now; empty when there is none.
    QString versionOf(const QString& stem) const {
        const QString name = stem + QStringLiteral("_0");
        struct stat st;
        if (::stat(QFile::encodeName(QDir(cacheDir).filePath(name)).constData(), &st) != 0)
            return {};
        return QStringLiteral("%1#%2:%3:%4")
            .arg(name)
            .arg(st.st_ino)
            .arg(st.st_size)
            .arg(static_cast<qint64>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec);
    }

    // A visit as the browser makes it: the file appears whole, under its final name.
    void visit(const QString& url, bool recommend) {
        cachefixture::ChromiumEntry entry;
        entry.key = cachefixture::chromiumKey(url.toStdString(), Base.toStdString());
        const QString stem = cachefixture::chromiumFileStem(entry.key);
        const QString written = QDir(cacheDir).filePath(QStringLiteral("new-") + stem);
        ASSERT_TRUE(cachefixture::writeFile(written, cachefixture::chromiumEntryBytes(entry)));
        ASSERT_TRUE(QFile::rename(written, QDir(cacheDir).filePath(stem + QStringLiteral("_0"))));
        visits.push_back({url, stem, recommend, versionOf(stem)});
    }

    void addPages(int count) {
        for (int i = 0; i < count; ++i, ++pageCount) {
            const bool recommend = pageCount % 3 != 2;
            visit((recommend ? Pending : Recommend) + QStringLiteral("?qid=%1").arg(pageCount), recommend);
        }
    }

    // Fetches again up to `count` pages whose last entry a pass removed.
    void revisitRemoved(int count) {
        QSet<QString> cached;
        for (const Visit& v : visits) {
            if (versionOf(v.stem) == v.version)
                cached.insert(v.url);
        }
        const std::vector<Visit> earlier = visits;
        for (const Visit& v : earlier) {
            if (count == 0)
                break;
            if (!cached.contains(v.url)) {
                cached.insert(v.url);
                visit(v.url, v.recommend);
                --count;
            }
        }
    }

    State state() const {
        State s;
        const FileLedger ledger(env.dir.path(), ThisComputer);
        if (const std::optional<DayRow> row = ledger.readDay(Day))
            s.stored = countsOf(*row);
        QSet<QString> recorded;
        for (const QString& identity : ledger.countedPages())
            recorded.insert(identity.section(QLatin1Char('/'), -1));
        for (const Visit& v : visits) {
            const bool cached = versionOf(v.stem) == v.version;
            const bool pending = recorded.contains(v.version);
            if (cached && !pending) {
                ++s.uncounted;
                continue;
            }
            ++(v.recommend ? s.counted.recommend : s.counted.featured);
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
        revisitRemoved(2);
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
    const int total = static_cast<int>(visits.size());
    const int stored = last.stored.recommend + last.stored.featured;
    EXPECT_EQ(last.uncounted, 0);
    EXPECT_EQ(last.pendingInCache + last.pendingGone, 0);
    EXPECT_EQ(last.stored, last.counted);
    EXPECT_EQ(stored, total);
    EXPECT_TRUE(FileLedger(env.dir.path(), ThisComputer).countedPages().isEmpty());
    std::printf("%d kills over %d visits; killed before the store %d, after it before deleting %d, before "
                "forgetting %d, after the pass %d; checks that differed %d; lost %d, doubled %d\n",
                Kills, total, beforeStore, beforeDeletion, beforeForgetting, afterPass, differing,
                std::max(0, total - stored), std::max(0, stored - total));
}

} // namespace
