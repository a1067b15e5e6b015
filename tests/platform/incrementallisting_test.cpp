// A cache that remembers what it read lists and deletes exactly what a cache reading every file afresh would,
// whatever the browser did between two listings; and a listing or a deletion in one profile's cache never
// reads the files of another.
#include "browsercache.h"
#include "chromiumcache.h"
#include "firefoxcache.h"
#include "folderwatch.h"

#include "cacheentries.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <memory>

using namespace cachefixture;

namespace {

const std::string Site = "http://ask.vardune.com";
const std::string Pending = Site + "/z/EditorPendingR";
const std::string Recommend = Site + "/z/EditorRecommend";
const QStringList Prefixes = {QString::fromStdString(Pending), QString::fromStdString(Recommend)};

using Listed = std::map<QString, std::uint32_t>;

template <typename Cache> Listed listOf(Cache& cache) {
    Listed listed;
    cache.list(Prefixes, [&](CacheEntry&& e) { listed[e.url] = e.type; });
    return listed;
}

// The identities of the entries of interest a listing hands out, by address.
template <typename Cache> std::map<QString, QStringList> identitiesOf(Cache& cache) {
    std::map<QString, QStringList> identities;
    cache.list(Prefixes, [&](CacheEntry&& e) { identities[e.url] << e.identity; });
    return identities;
}

QStringList filesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

// Writes `bytes` into the existing file, keeping its inode, as a browser completing an entry does.
void rewriteInPlace(const QString& path, const std::string& bytes) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// Gives the file the modification time of another, so that only its inode tells them apart.
void copyTime(const QString& from, const QString& to) {
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(from).constData(), &st), 0);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(to).constData(), times, 0), 0);
}

ChromiumEntry page(const std::string& url, bool truncated = false) {
    ChromiumEntry e;
    e.key = chromiumKey(url, Site);
    e.truncated = truncated;
    return e;
}

struct Folder {
    QTemporaryDir dir;
    QString path = dir.path();
    QString file(const QString& name) const { return QDir(path).filePath(name); }
    QString entryFile(const ChromiumEntry& e) const { return file(chromiumFileStem(e.key) + QStringLiteral("_0")); }
};

struct ChangeCase {
    const char* name;
    std::function<void(Folder&)> before;
    // What the browser does between two listings; it may use the cache of the first listing (to count and
    // delete, as a pass does).
    std::function<void(Folder&, ChromiumCache&)> between;
    Listed expected;
};

// Printed as its name, not as its bytes, in the list of tests and in failure messages.
void PrintTo(const ChangeCase& c, std::ostream* out) {
    *out << c.name;
}

Listed one(const std::string& url, std::uint32_t type) {
    return {{QString::fromStdString(url), type}};
}

const ChangeCase ChromiumCases[] = {
    {"new entry", [](Folder&) {},
     [](Folder& f, ChromiumCache&) { writeChromiumEntry(f.path, page(Pending + "?qid=1")); },
     one(Pending + "?qid=1", CacheEntryType::Normal)},
    {"entry completed in place", [](Folder& f) { writeChromiumEntry(f.path, page(Pending + "?qid=2", true)); },
     [](Folder& f, ChromiumCache&) {
         // Within the same tick of the clock: the same inode, size and modification time.
         const QString path = f.entryFile(page(Pending + "?qid=2"));
         const QString stamp = f.file(QStringLiteral("stamp"));
         writeFile(stamp, "");
         copyTime(path, stamp);
         rewriteInPlace(path, chromiumEntryBytes(page(Pending + "?qid=2")));
         copyTime(stamp, path);
         QFile::remove(stamp);
     },
     one(Pending + "?qid=2", CacheEntryType::Normal)},
    {"entry written in part, then whole",
     [](Folder& f) {
         const std::string bytes = chromiumEntryBytes(page(Recommend + "?qid=3"));
         writeFile(f.entryFile(page(Recommend + "?qid=3")), bytes.substr(0, bytes.size() / 2));
     },
     [](Folder& f, ChromiumCache&) {
         rewriteInPlace(f.entryFile(page(Recommend + "?qid=3")), chromiumEntryBytes(page(Recommend + "?qid=3")));
     },
     one(Recommend + "?qid=3", CacheEntryType::Normal)},
    {"name reused with a new inode, same size and time",
     [](Folder& f) { writeChromiumEntry(f.path, page(Pending + "?qid=4")); },
     [](Folder& f, ChromiumCache&) {
         const QString path = f.entryFile(page(Pending + "?qid=4"));
         const QString kept = f.file(QStringLiteral("kept"));
         QFile::rename(path, kept);
         // The same key, now cut short: the same name and size, only the inode differs.
         writeFile(path, chromiumEntryBytes(page(Pending + "?qid=4", true)));
         copyTime(kept, path);
         QFile::remove(kept);
     },
     one(Pending + "?qid=4", CacheEntryType::Other)},
    {"entry dropped by the browser",
     [](Folder& f) {
         writeChromiumEntry(f.path, page(Pending + "?qid=5"));
         writeChromiumEntry(f.path, page(Recommend + "?qid=6"));
     },
     [](Folder& f, ChromiumCache&) {
         const QString path = f.entryFile(page(Pending + "?qid=5"));
         const QString doomed = f.file(QStringLiteral("todelete_") + chromiumFileStem(page(Pending + "?qid=5").key) +
                                       QStringLiteral("_0_1"));
         QFile::rename(path, doomed);
         QFile::remove(doomed);
     },
     one(Recommend + "?qid=6", CacheEntryType::Normal)},
    {"cache hit that only opens and closes it", [](Folder& f) { writeChromiumEntry(f.path, page(Pending + "?qid=7")); },
     [](Folder& f, ChromiumCache&) {
         QFile file(f.entryFile(page(Pending + "?qid=7")));
         ASSERT_TRUE(file.open(QIODevice::ReadWrite));
     },
     one(Pending + "?qid=7", CacheEntryType::Normal)},
    {"page fetched again after being counted", [](Folder& f) { writeChromiumEntry(f.path, page(Pending + "?qid=8")); },
     [](Folder& f, ChromiumCache& counted) {
         const QString path = f.entryFile(page(Pending + "?qid=8"));
         const QString twin = f.file(QStringLiteral("twin"));
         QFile::copy(path, twin);
         const QStringList identities = identitiesOf(counted)[QString::fromStdString(Pending + "?qid=8")];
         ASSERT_EQ(identities.size(), 1);
         ASSERT_TRUE(counted.deleteEntry(identities.front()));
         // The browser writes the page again under its old name, with the old size and time.
         QFile::rename(twin, path);
     },
     one(Pending + "?qid=8", CacheEntryType::Normal)},
    {"sparse file added to an entry", [](Folder& f) { writeChromiumEntry(f.path, page(Recommend + "?qid=9")); },
     [](Folder& f, ChromiumCache&) {
         writeFile(f.file(chromiumFileStem(page(Recommend + "?qid=9").key) + QStringLiteral("_s")), "sparse");
     },
     one(Recommend + "?qid=9", CacheEntryType::Other)},
    {"entry of no interest changed into one of interest",
     [](Folder& f) { writeChromiumEntry(f.path, page(Site + "/q/10")); },
     [](Folder& f, ChromiumCache&) {
         // The same file name, now holding an editor page's key (a file name is all a listing has to go by).
         const QString path = f.entryFile(page(Site + "/q/10"));
         QFile::remove(path);
         writeFile(path, chromiumEntryBytes(page(Pending + "?qid=10")));
     },
     one(Pending + "?qid=10", CacheEntryType::Normal)},
};

class IncrementalChromium : public ::testing::TestWithParam<std::tuple<ChangeCase, bool>> {};

TEST_P(IncrementalChromium, ListsAndDeletesWhatAFreshReadingWould) {
    const auto& [c, notices] = GetParam();
    Folder f;
    writeChromiumIndex(f.path);
    // Entries that stay as they are throughout, of interest or not.
    writeChromiumEntry(f.path, page(Pending + "?qid=100"));
    writeChromiumEntry(f.path, page(Site + "/q/101"));
    c.before(f);

    ChromiumCache remembering(f.path, notices);
    EXPECT_EQ(listOf(remembering), listOf(*std::make_unique<ChromiumCache>(f.path)));
    c.between(f, remembering);

    Listed expected = c.expected;
    expected[QString::fromStdString(Pending + "?qid=100")] = CacheEntryType::Normal;
    ChromiumCache fresh(f.path, notices);
    EXPECT_EQ(listOf(fresh), expected);
    EXPECT_EQ(listOf(remembering), expected);

    // Deleting every listed page removes the same files as a fresh reading's deletion would.
    QTemporaryDir copy;
    for (const QString& name : filesIn(f.path))
        QFile::copy(f.file(name), QDir(copy.path()).filePath(name));
    ChromiumCache freshOfCopy(copy.path());
    std::map<QString, QStringList> inCopy = identitiesOf(freshOfCopy);
    std::map<QString, QStringList> inFolder = identitiesOf(remembering);
    for (const auto& [url, type] : expected) {
        ASSERT_EQ(inFolder[url].size(), 1) << url.toStdString();
        ASSERT_EQ(inCopy[url].size(), 1) << url.toStdString();
        EXPECT_TRUE(remembering.deleteEntry(inFolder[url].front())) << url.toStdString();
        EXPECT_TRUE(freshOfCopy.deleteEntry(inCopy[url].front())) << url.toStdString();
    }
    EXPECT_EQ(filesIn(f.path), filesIn(copy.path()));
    EXPECT_TRUE(listOf(remembering).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, IncrementalChromium,
                         ::testing::Combine(::testing::ValuesIn(ChromiumCases), ::testing::Bool()),
                         [](const auto& info) {
                             std::string name = std::get<0>(info.param).name;
                             std::replace_if(
                                 name.begin(), name.end(), [](char ch) { return !std::isalnum(ch); }, '_');
                             return name + (std::get<1>(info.param) ? "_noticed" : "_looked_at");
                         });

FirefoxEntry firefoxPage(const std::string& url) {
    FirefoxEntry e;
    e.key = "a,:" + url;
    return e;
}

// Firefox writes an entry's metadata last and rewrites it on every hit.
TEST(IncrementalFirefox, ListsWhatAFreshReadingWouldAsEntriesAreWrittenAndDropped) {
    for (const bool notices : {true, false}) {
        SCOPED_TRACE(notices ? "with change notices" : "looking at every file");
        QTemporaryDir dir;
        const QString entries = dir.filePath(QStringLiteral("entries"));
        QDir().mkpath(entries);
        const auto fresh = [&] {
            FirefoxCache cache(dir.path());
            return listOf(cache);
        };
        FirefoxCache remembering(dir.path(), notices);

        writeFirefoxEntry(entries, firefoxPage(Pending + "?qid=1"));
        const std::string bytes = firefoxEntryBytes(firefoxPage(Recommend + "?qid=2"));
        const QString second = QDir(entries).filePath(firefoxFileName(firefoxPage(Recommend + "?qid=2").key));
        writeFile(second, bytes.substr(0, bytes.size() - 20)); // the metadata not written yet
        EXPECT_EQ(listOf(remembering), fresh());
        EXPECT_EQ(listOf(remembering).size(), 1u);

        rewriteInPlace(second, bytes);
        EXPECT_EQ(listOf(remembering), fresh());
        EXPECT_EQ(listOf(remembering).size(), 2u);

        // A POST answer under the same name replaces the page; then the first entry goes.
        FirefoxEntry posted = firefoxPage(Recommend + "?qid=2");
        posted.elements = {{"request-method", "POST"}};
        rewriteInPlace(second, firefoxEntryBytes(posted));
        QFile::remove(QDir(entries).filePath(firefoxFileName(firefoxPage(Pending + "?qid=1").key)));
        EXPECT_EQ(listOf(remembering), fresh());
        EXPECT_EQ(listOf(remembering), one(Recommend + "?qid=2", CacheEntryType::Other));
    }
}

// Counts the files opened in a folder while it runs.
class OpenCounter {
public:
    explicit OpenCounter(const QString& folder) {
        m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_OPEN);
    }
    ~OpenCounter() { ::close(m_fd); }
    int opened() {
        int count = 0;
        alignas(inotify_event) char buffer[64 * 1024];
        ssize_t length;
        while ((length = ::read(m_fd, buffer, sizeof buffer)) > 0) {
            for (ssize_t at = 0; at < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                count += event->len > 0 && (event->mask & IN_OPEN) && !(event->mask & IN_ISDIR);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return count;
    }

private:
    int m_fd = -1;
};

// Two profiles, the second large: the pages counted in the first are deleted there alone, and a second listing
// opens nothing in either, whatever the second's size.
TEST(TwoProfiles, CountingInOneNeverReadsTheOther) {
    std::map<int, std::pair<int, int>> opens; // size of the second profile -> (deletion, next listing)
    for (const int others : {20, 2000}) {
        QTemporaryDir home;
        const QString first = home.filePath(QStringLiteral("first"));
        const QString second = home.filePath(QStringLiteral("second"));
        QDir().mkpath(first);
        QDir().mkpath(second);
        for (int i = 0; i < 10; ++i)
            writeChromiumEntry(first, page(Pending + "?qid=" + std::to_string(i)));
        for (int i = 0; i < others; ++i)
            writeChromiumEntry(second, page(Site + "/q/" + std::to_string(i)));
        BrowserProfile a;
        a.cacheDir = first;
        BrowserProfile b;
        b.cacheDir = second;
        BrowserCache cache({a, b});

        QStringList counted;
        cache.list(Prefixes, [&](CacheEntry&& e) { counted << e.identity; });
        ASSERT_EQ(counted.size(), 10);
        OpenCounter inSecond(second);
        for (const QString& identity : counted)
            EXPECT_TRUE(cache.deleteEntry(identity));
        const int atDeletion = inSecond.opened();
        QStringList again;
        cache.list(Prefixes, [&](CacheEntry&& e) { again << e.url; });
        EXPECT_TRUE(again.isEmpty());
        opens[others] = {atDeletion, inSecond.opened()};
        EXPECT_TRUE(filesIn(first).isEmpty());
        EXPECT_EQ(filesIn(second).size(), others);
    }
    EXPECT_EQ(opens[20], (std::pair<int, int>{0, 0}));
    EXPECT_EQ(opens[2000], (std::pair<int, int>{0, 0}));
}

// A listing for other addresses reads every entry again, also when the kernel tells of no change.
TEST(IncrementalChromiumPrefixes, OtherPrefixesReadTheWholeFolderAgain) {
    Folder f;
    writeChromiumEntry(f.path, page(Pending + "?qid=1"));
    writeChromiumEntry(f.path, page(Site + "/q/2"));
    ChromiumCache cache(f.path);
    EXPECT_EQ(listOf(cache).size(), 1u);
    Listed all;
    cache.list({}, [&](CacheEntry&& e) { all[e.url] = e.type; });
    EXPECT_EQ(all.size(), 2u);
    EXPECT_EQ(listOf(cache).size(), 1u);
}

// With the kernel's notices, an unchanged cache is not read again, incomplete entries included; without them,
// incomplete entries are, since nothing else tells when the browser finishes them.
TEST(IncrementalChromiumReads, AnUnchangedCacheOpensNothingWithNotices) {
    for (const bool notices : {true, false}) {
        SCOPED_TRACE(notices ? "with notices" : "looking at every file");
        Folder f;
        writeChromiumEntry(f.path, page(Pending + "?qid=1"));
        writeChromiumEntry(f.path, page(Pending + "?qid=2", true));
        for (int i = 0; i < 20; ++i)
            writeChromiumEntry(f.path, page(Site + "/q/" + std::to_string(i)));
        ChromiumCache cache(f.path, notices);
        listOf(cache);
        OpenCounter opens(f.path);
        EXPECT_EQ(listOf(cache).size(), 2u);
        EXPECT_EQ(opens.opened(), notices ? 0 : 1);
    }
}

namespace {

bool everythingAfter(FolderWatch& watch, const std::function<void()>& change) {
    change();
    return watch.take().everything;
}

} // namespace

// A watch that was overwhelmed or lost tells the changes again once it is set anew.
TEST(FolderWatchTest, TellsChangesAgainAfterAnOverflowOrALostFolder) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Cache_Data"));
    QDir().mkpath(folder);
    FolderWatch watch(folder);
    EXPECT_TRUE(watch.take().everything);
    const auto touch = [&](const char* name) { writeFile(QDir(folder).filePath(QString::fromLatin1(name)), "x"); };
    EXPECT_FALSE(everythingAfter(watch, [&] { touch("a"); }));

    // More notices than the kernel keeps: two names in turn, so that none is merged with the one before.
    QFile limits(QStringLiteral("/proc/sys/fs/inotify/max_queued_events"));
    ASSERT_TRUE(limits.open(QIODevice::ReadOnly));
    const int most = limits.readAll().trimmed().toInt();
    EXPECT_TRUE(everythingAfter(watch, [&] {
        for (int i = 0; i <= most / 4 + 1; ++i) {
            touch("a");
            touch("b");
        }
    }));
    FolderWatch::Changes next;
    next = (touch("c"), watch.take());
    EXPECT_FALSE(next.everything);
    EXPECT_EQ(next.names, std::vector<std::string>{"c"});

    // The folder removed and made again by the browser.
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    EXPECT_TRUE(watch.take().everything);
    EXPECT_TRUE(watch.take().everything); // the watch is set anew on the new folder
    next = (touch("d"), watch.take());
    EXPECT_FALSE(next.everything);
    EXPECT_EQ(next.names, std::vector<std::string>{"d"});
}

} // namespace
