// A cache that remembers what it read lists and deletes exactly what a cache reading every file afresh would,
// whatever the browser did between two listings; and a listing or a deletion in one profile's cache never
// reads the files of another.
#include "browsercache.h"
#include "chromiumcache.h"
#include "entrytable.h"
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
#include <time.h>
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
    {"name of an entry of no interest taken by an editor page's key",
     [](Folder& f) { writeChromiumEntry(f.path, page(Site + "/q/10")); },
     [](Folder& f, ChromiumCache&) {
         // The browser never writes a key under another key's name, and refuses such a file as damaged: the
         // listing does too, whether it reads the file afresh or knows the name from before.
         const QString path = f.entryFile(page(Site + "/q/10"));
         QFile::remove(path);
         writeFile(path, chromiumEntryBytes(page(Pending + "?qid=10")));
     },
     {}},
    {"entry of interest replaced by a pipe",
     [](Folder& f) { writeChromiumEntry(f.path, page(Pending + "?qid=11")); },
     [](Folder& f, ChromiumCache&) {
         const QString path = f.entryFile(page(Pending + "?qid=11"));
         QFile::remove(path);
         ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
     },
     {}},
    {"entry of no interest replaced by a pipe",
     [](Folder& f) { writeChromiumEntry(f.path, page(Site + "/q/12")); },
     [](Folder& f, ChromiumCache&) {
         const QString path = f.entryFile(page(Site + "/q/12"));
         QFile::remove(path);
         ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
     },
     {}},
    {"entry of interest dropped and written again, cut short, under its name",
     [](Folder& f) { writeChromiumEntry(f.path, page(Recommend + "?qid=13")); },
     [](Folder& f, ChromiumCache&) {
         // Removed first: the file system may well give the new file the freed inode number.
         const QString path = f.entryFile(page(Recommend + "?qid=13"));
         QFile::remove(path);
         writeFile(path, chromiumEntryBytes(page(Recommend + "?qid=13", true)));
     },
     one(Recommend + "?qid=13", CacheEntryType::Other)},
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
// incomplete entries written lately are, since nothing else tells when the browser finishes them, and nothing else
// is.
TEST(IncrementalChromiumReads, AnUnchangedCacheOpensNothingWithNotices) {
    for (const bool notices : {true, false}) {
        SCOPED_TRACE(notices ? "with notices" : "going by the folder's listing");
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

// Bytes this process has read with read calls so far.
std::uint64_t bytesRead() {
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toULongLong();
    }
    return 0;
}

// Of an entry of no interest a listing reads the header and the key, never what lies past them: the same bytes
// whatever the size of the body. Of an entry of interest it also reads the end records.
TEST(IncrementalChromiumReads, AnEntryOfNoInterestIsReadNoFurtherThanItsKey) {
    constexpr int Count = 20;
    const auto folderOf = [](Folder& f, std::size_t body) {
        writeChromiumIndex(f.path);
        for (int i = 0; i < Count; ++i) {
            ChromiumEntry e = page(Site + "/q/" + std::to_string(1000 + i));
            e.body.assign(body, 'b');
            writeChromiumEntry(f.path, e);
        }
    };
    const auto readListing = [](const QString& folder, const QStringList& prefixes) {
        ChromiumCache cache(folder);
        const std::uint64_t before = bytesRead();
        int listed = 0;
        cache.list(prefixes, [&](CacheEntry&&) { ++listed; });
        return std::pair{bytesRead() - before, listed};
    };
    Folder small;
    Folder large;
    folderOf(small, 2 * 1024);
    folderOf(large, 256 * 1024);

    const auto [readOfSmall, listedOfSmall] = readListing(small.path, Prefixes);
    const auto [readOfLarge, listedOfLarge] = readListing(large.path, Prefixes);
    EXPECT_EQ(listedOfSmall, 0);
    EXPECT_EQ(listedOfLarge, 0);
    EXPECT_GT(readOfLarge, 0u);
    EXPECT_EQ(readOfLarge, readOfSmall);

    // Every entry of interest: their end records are read too.
    const auto [readOfAll, listedOfAll] = readListing(large.path, {});
    EXPECT_EQ(listedOfAll, Count);
    EXPECT_GE(readOfAll, readOfLarge + Count * 48);
}

// An incomplete entry that had long been written when it was read is looked at, not read again, by a listing
// without notices, until its file changes; one written lately is read again each time, since a write within the
// same tick of the file system's clock would not show in its time.
TEST(IncrementalChromiumReads, AnOldIncompleteEntryIsReadAgainOnlyOnceItChanged) {
    Folder f;
    const ChromiumEntry cut = page(Pending + "?qid=1", true);
    writeChromiumEntry(f.path, cut);
    const QString path = f.entryFile(cut);
    const timespec hourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), hourAgo, 0), 0);

    ChromiumCache cache(f.path, false);
    EXPECT_EQ(listOf(cache), one(Pending + "?qid=1", CacheEntryType::Other));
    OpenCounter opens(f.path);
    EXPECT_EQ(listOf(cache), one(Pending + "?qid=1", CacheEntryType::Other));
    EXPECT_EQ(opens.opened(), 0);

    // The browser completes it in place: its time changes, and it is read.
    rewriteInPlace(path, chromiumEntryBytes(page(Pending + "?qid=1")));
    OpenCounter opensAfter(f.path);
    EXPECT_EQ(listOf(cache), one(Pending + "?qid=1", CacheEntryType::Normal));
    EXPECT_EQ(opensAfter.opened(), 1);
}

// Notices the kernel dropped (its queue overflowed) leave the listing to what the folder's listing tells: an
// entry of interest replaced under its name by a new file, one removed and one added are all seen, and the
// replaced entry's old identity no longer removes the new file.
TEST(IncrementalChromiumOverflow, ChangesMadeWhileTheNoticesWereLostAreSeen) {
    Folder f;
    writeChromiumIndex(f.path);
    const ChromiumEntry replaced = page(Pending + "?qid=1");
    const ChromiumEntry removed = page(Recommend + "?qid=2");
    const ChromiumEntry kept = page(Pending + "?qid=3");
    const ChromiumEntry ofNoInterest = page(Site + "/q/4");
    for (const ChromiumEntry& e : {replaced, removed, kept, ofNoInterest})
        writeChromiumEntry(f.path, e);
    ChromiumCache cache(f.path);
    const std::map<QString, QStringList> before = identitiesOf(cache);
    ASSERT_EQ(before.size(), 3u);

    QFile limits(QStringLiteral("/proc/sys/fs/inotify/max_queued_events"));
    ASSERT_TRUE(limits.open(QIODevice::ReadOnly));
    const int most = limits.readAll().trimmed().toInt();
    const unsigned long lostBefore = FolderWatch::timesLost();
    for (int i = 0; i <= most / 2 + 1; ++i) {
        writeFile(f.file(QStringLiteral("a")), "x");
        writeFile(f.file(QStringLiteral("b")), "x");
    }
    // Past the overflow: none of these is noticed.
    const QString path = f.entryFile(replaced);
    const QString aside = f.file(QStringLiteral("aside"));
    ASSERT_TRUE(QFile::rename(path, aside));
    writeFile(path, chromiumEntryBytes(page(Pending + "?qid=1", true)));
    copyTime(aside, path);
    QFile::remove(aside);
    QFile::remove(f.entryFile(removed));
    writeChromiumEntry(f.path, page(Recommend + "?qid=5"));
    // Of no interest, written again under its own name as a new file: still of no interest.
    QFile::remove(f.entryFile(ofNoInterest));
    writeChromiumEntry(f.path, ofNoInterest);

    const Listed expected = {{QString::fromStdString(Pending + "?qid=1"), CacheEntryType::Other},
                             {QString::fromStdString(Pending + "?qid=3"), CacheEntryType::Normal},
                             {QString::fromStdString(Recommend + "?qid=5"), CacheEntryType::Normal}};
    EXPECT_EQ(listOf(cache), expected);
    EXPECT_GT(FolderWatch::timesLost(), lostBefore);
    ChromiumCache fresh(f.path);
    EXPECT_EQ(listOf(fresh), expected);

    const QString oldIdentity = before.at(QString::fromStdString(Pending + "?qid=1")).front();
    const QString newIdentity = identitiesOf(cache)[QString::fromStdString(Pending + "?qid=1")].value(0);
    EXPECT_NE(newIdentity, oldIdentity);
    EXPECT_FALSE(cache.deleteEntry(oldIdentity));
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_TRUE(cache.deleteEntry(newIdentity));
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(QFile::exists(f.entryFile(kept)));
}

// The records' table, driven through adds, finds and removals at random (removals move records about), says
// what a plain map says at every step.
TEST(EntryTableTest, AgreesWithAMapThroughAddsAndRemovals) {
    struct Value {
        std::uint64_t stamp = 0;
    };
    // Keys in a narrow range, so that the same ones come back and runs of neighbours form.
    EntryTable<std::uint64_t, Value, std::hash<std::uint64_t>> table;
    std::map<std::uint64_t, std::uint64_t> model;
    std::uint64_t state = 7;
    const auto random = [&] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return state >> 33;
    };
    for (std::uint64_t step = 1; step <= 20000; ++step) {
        const std::uint64_t key = random() % 600;
        switch (random() % 4) {
        case 0:
        case 1: {
            const auto [value, added] = table.tryEmplace(key);
            ASSERT_EQ(added, !model.contains(key)) << step;
            value->stamp = step;
            model[key] = step;
            break;
        }
        case 2:
            ASSERT_EQ(table.erase(key), model.erase(key) > 0) << step;
            break;
        default: {
            const Value* value = table.find(key);
            ASSERT_EQ(value != nullptr, model.contains(key)) << step;
            if (value) {
                ASSERT_EQ(value->stamp, model.at(key)) << step;
            }
        }
        }
        ASSERT_EQ(table.size(), model.size()) << step;
    }
    // Removing every other record in one sweep keeps the others findable.
    std::size_t shown = 0;
    table.eraseIf([&](std::uint64_t key, const Value&) {
        ++shown;
        return key % 2 == 0;
    });
    std::erase_if(model, [](const auto& entry) { return entry.first % 2 == 0; });
    EXPECT_GE(shown, model.size());
    EXPECT_EQ(table.size(), model.size());
    for (const auto& [key, stamp] : model) {
        const Value* value = table.find(key);
        ASSERT_NE(value, nullptr) << key;
        EXPECT_EQ(value->stamp, stamp);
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

    // More notices than the kernel keeps: two names in turn, so that none is merged with the one before, each
    // written and closed (one notice).
    QFile limits(QStringLiteral("/proc/sys/fs/inotify/max_queued_events"));
    ASSERT_TRUE(limits.open(QIODevice::ReadOnly));
    const int most = limits.readAll().trimmed().toInt();
    EXPECT_TRUE(everythingAfter(watch, [&] {
        for (int i = 0; i <= most / 2 + 1; ++i) {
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
