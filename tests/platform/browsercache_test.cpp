/*
 * Tests the readers of Chromium and Firefox disk caches and the BrowserCache that merges several
 * profiles. Each test writes entry files into a temporary folder with the cachefixture helpers and
 * builds a reader on that folder. It lists through list() with a callback and deletes with
 * deleteEntry(), using an identity taken from a listing. A listing marks entries of ordinary pages
 * Normal and the rest Other, and leaves out files it cannot read. Unknown formats are reported as
 * warnings, which WarningCatcher collects. An identity removes only the version of the entry it
 * was listed from.
 */
#include "browsercache.h"
#include "cachefile.h"
#include "chromiumcache.h"
#include "firefoxcache.h"

#include "cacheentries.h"
#include "timelimit.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <set>

#include <sys/stat.h>

using namespace cachefixture;

namespace {

using Listed = std::map<QString, std::uint32_t>;

// Keyed by URL, so entries that share a URL collapse into one key holding the last type listed;
// tests that need each entry use identitiesOf instead.
template <typename Cache> Listed listAll(Cache& cache) {
    Listed listed;
    cache.list({}, [&](CacheEntry&& e) { listed[e.url] = e.type; });
    return listed;
}

// The identities of the entries a listing hands out for `url`.
template <typename Cache> QStringList identitiesOf(Cache& cache, const std::string& url) {
    QStringList identities;
    cache.list({}, [&](CacheEntry&& e) {
        // Matches the raw address bytes rather than the url string, so addresses that are not
        // UTF-8 can still be found.
        if (e.address == QByteArray::fromStdString(url))
            identities << e.identity;
    });
    return identities;
}

// Names only, sorted, so a test can compare the folder's files with an expected sorted list.
QStringList filesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

// Collects the warnings a reader writes, to see that an unreadable format is reported and reported once.
struct WarningCatcher {
    // Static because the handler is a lambda without captures, which converts to the plain
    // function pointer qInstallMessageHandler takes and can reach no instance. The constructor
    // clears it, so only one catcher should be alive at a time.
    static inline QStringList caught;
    QtMessageHandler previous;
    WarningCatcher() {
        caught.clear();
        // Only warnings are kept; other messages are dropped here instead of being passed on to
        // the previous handler.
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            if (type == QtWarningMsg)
                caught << text;
        });
    }
    // Puts the earlier handler back, so warnings after the test go where they went before.
    ~WarningCatcher() { qInstallMessageHandler(previous); }
};

const std::string Site = "http://ask.vardune.com";
const std::string Page = Site + "/z/EditorPendingR?id=1";

class ChromiumCacheTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString folder = dir.path();
    // Returns the stem of the entry's file name: the entry itself is the stem plus _0, and tests
    // add companion files as the stem plus _1 or _s.
    QString write(const ChromiumEntry& e) { return writeChromiumEntry(folder, e); }
};

TEST_F(ChromiumCacheTest, ListsOrdinaryPagesAsNormalAndOtherKindsAsOther) {
    writeChromiumIndex(folder);
    struct Case {
        std::string key;
        std::string url;
        std::uint32_t type;
        bool truncated = false;
    };
    const Case cases[] = {
        {chromiumKey(Page, Site), Page, CacheEntryType::Normal},
        {Site + "/z/plain-old-key", Site + "/z/plain-old-key", CacheEntryType::Normal},
        {"https://ask.vardune.com/z/https", "https://ask.vardune.com/z/https", CacheEntryType::Normal},
        {"1/1797108601150963/_dk_" + Site + " " + Site + " " + Site + "/z/posted", Site + "/z/posted",
         CacheEntryType::Other},
        // A page shown in a frame of its own site is one the user opened there; framed by another site, not.
        {chromiumKey(Site + "/z/frame", Site, "s_"), Site + "/z/frame", CacheEntryType::Normal},
        {"1/0/_dk_s_http://other.example " + Site + " " + Site + "/z/framed-elsewhere", Site + "/z/framed-elsewhere",
         CacheEntryType::Other},
        {chromiumKey(Site + "/z/crossnav", Site, "cn_"), Site + "/z/crossnav", CacheEntryType::Normal},
        {"0/0/_dk_" + Site + " " + Site + " " + Site + "/z/nocred", Site + "/z/nocred", CacheEntryType::Other},
        {chromiumKey(Site + "/z/cut-short", Site), Site + "/z/cut-short", CacheEntryType::Other, true},
        {"1/0/_dk_chrome://x chrome://x chrome://x/page", "chrome://x/page", CacheEntryType::Other},
    };
    for (const Case& c : cases) {
        ChromiumEntry e;
        e.key = c.key;
        e.truncated = c.truncated;
        write(e);
    }
    // Partial content from a range request comes with a sparse file.
    ChromiumEntry ranged;
    ranged.key = chromiumKey(Site + "/z/video", Site);
    // A file named after the entry's stem plus _s makes the video page Other, as the expected map
    // below says.
    writeFile(QDir(folder).filePath(write(ranged) + QStringLiteral("_s")), "sparse");
    // Files that are no entries, or no complete ones.
    writeFile(QDir(folder).filePath(QStringLiteral("todelete_0123456789abcdef_0_1")), "x");
    writeFile(QDir(folder).filePath(QStringLiteral("0123456789abcdef_0")), "not a cache entry at all");
    ChromiumEntry garbageKey;
    garbageKey.key = "_keyhttp://ask.vardune.com/z/app.js";
    write(garbageKey);

    ChromiumCache cache(folder);
    Listed expected;
    for (const Case& c : cases)
        expected[QString::fromStdString(c.url)] = c.type;
    expected[QString::fromStdString(Site + "/z/video")] = CacheEntryType::Other;
    // Compared as whole maps, so any extra URL from the skipped files fails the test.
    EXPECT_EQ(listAll(cache), expected);
}

TEST_F(ChromiumCacheTest, EveryCutOfAnEntryIsSkipped) {
    ChromiumEntry e;
    e.key = chromiumKey(Page, Site);
    const std::string bytes = chromiumEntryBytes(e);
    std::string key;
    // The whole entry must read as Normal first, or every cut below would pass for the wrong
    // reason.
    ASSERT_EQ(ChromiumCache::readEntry(CacheFile(bytes), key).kind, CacheEntryKind::Normal);
    // Lengths run from 0 to one byte short of the whole, so every possible cut, the empty file
    // included, is read.
    for (std::size_t length = 0; length < bytes.size(); ++length) {
        const CacheEntryInfo info = ChromiumCache::readEntry(CacheFile(std::string_view(bytes).substr(0, length)), key);
        EXPECT_EQ(info.kind, CacheEntryKind::Unreadable) << "cut at " << length;
    }
}

TEST_F(ChromiumCacheTest, HostileLengthsAreSkipped) {
    ChromiumEntry e;
    e.key = chromiumKey(Page, Site);
    std::string bytes = chromiumEntryBytes(e);
    std::string key;
    // A key length far beyond the file.
    std::string longKey = bytes;
    // Offset 12 is where this entry layout keeps the key length; the value is overwritten in
    // place, little-endian.
    qToLittleEndian<std::uint32_t>(0xfffffff0u, longKey.data() + 12);
    EXPECT_EQ(ChromiumCache::readEntry(CacheFile(longKey), key).kind, CacheEntryKind::Unreadable);
    // A stream-0 size that would put the response headers before the key.
    std::string bigStream = bytes;
    // Written 8 bytes before the end of the entry, where this layout keeps that size.
    qToLittleEndian<std::uint32_t>(0x7fffffffu, bigStream.data() + bigStream.size() - 8);
    EXPECT_EQ(ChromiumCache::readEntry(CacheFile(bigStream), key).kind, CacheEntryKind::Unreadable);
}

TEST_F(ChromiumCacheTest, UnknownVersionsAreSkippedAndReportedOnce) {
    ChromiumEntry known;
    known.key = chromiumKey(Page, Site);
    write(known);
    ChromiumEntry newer;
    newer.key = chromiumKey(Site + "/z/newer", Site);
    // Both the entry version and the response-info version must be known. One entry with each
    // unknown version makes up the 2 counted in the warning.
    newer.entryVersion = 6;
    write(newer);
    ChromiumEntry newerHeaders;
    newerHeaders.key = chromiumKey(Site + "/z/newer-headers", Site);
    newerHeaders.responseInfoVersion = 4;
    write(newerHeaders);

    WarningCatcher warnings;
    ChromiumCache cache(folder);
    EXPECT_EQ(listAll(cache), (Listed{{QString::fromStdString(Page), CacheEntryType::Normal}}));
    // A second listing on the same reader must add no second warning.
    listAll(cache);
    ASSERT_EQ(WarningCatcher::caught.size(), 1);
    EXPECT_TRUE(WarningCatcher::caught.front().contains(QLatin1String("2 entries of a format version")));
    EXPECT_TRUE(WarningCatcher::caught.front().contains(folder));
}

// The browser names an entry's files after its key and refuses a file whose key is another's as damaged: such a
// file is skipped, in either browser's cache, and reported once.
TEST(CacheEntryNames, AnEntryWhoseKeyIsNotItsNameIsSkippedAndReported) {
    QTemporaryDir dir;
    const QString chromiumDir = dir.filePath(QStringLiteral("chromium"));
    const QString firefoxDir = dir.filePath(QStringLiteral("firefox"));
    ASSERT_TRUE(QDir().mkpath(chromiumDir));
    ASSERT_TRUE(QDir().mkpath(firefoxDir + QStringLiteral("/entries")));
    ChromiumEntry named;
    named.key = chromiumKey(Page, Site);
    writeChromiumEntry(chromiumDir, named);
    ChromiumEntry misnamed;
    misnamed.key = chromiumKey(Site + "/z/EditorPendingR?id=2", Site);
    // The entry for ?id=2 is written under the file name of a different key, /q/2, so its key and
    // its name disagree.
    writeFile(QDir(chromiumDir).filePath(chromiumFileStem(chromiumKey(Site + "/q/2", Site)) + QStringLiteral("_0")),
              chromiumEntryBytes(misnamed));
    FirefoxEntry firefoxNamed;
    firefoxNamed.key = ":" + Page;
    writeFirefoxEntry(firefoxDir + QStringLiteral("/entries"), firefoxNamed);
    FirefoxEntry firefoxMisnamed;
    firefoxMisnamed.key = ":" + Site + "/z/EditorPendingR?id=3";
    // The same for Firefox: the ?id=3 entry lies under the file name of /q/3.
    writeFile(QDir(firefoxDir + QStringLiteral("/entries")).filePath(firefoxFileName(":" + Site + "/q/3")),
              firefoxEntryBytes(firefoxMisnamed));

    WarningCatcher warnings;
    ChromiumCache chromium(chromiumDir);
    FirefoxCache firefox(firefoxDir);
    // Listing twice checks that neither reader repeats its warning on the second listing.
    for (int listing = 0; listing < 2; ++listing) {
        EXPECT_EQ(listAll(chromium), (Listed{{QString::fromStdString(Page), CacheEntryType::Normal}}));
        EXPECT_EQ(listAll(firefox), (Listed{{QString::fromStdString(Page), CacheEntryType::Normal}}));
    }
    // Two warnings in all: one from each reader, each counting its single misnamed file.
    ASSERT_EQ(WarningCatcher::caught.size(), 2);
    for (const QString& warning : std::as_const(WarningCatcher::caught))
        EXPECT_TRUE(warning.contains(QLatin1String("1 entries whose key is not the one their file is named after")))
            << warning.toStdString();
}

TEST_F(ChromiumCacheTest, FolderWithAnUnknownIndexVersionIsSkippedAndReported) {
    // An index of version 10 is unknown, so the whole folder is skipped, its valid entry included,
    // with one warning naming that version.
    writeChromiumIndex(folder, 10);
    ChromiumEntry e;
    e.key = chromiumKey(Page, Site);
    write(e);
    WarningCatcher warnings;
    ChromiumCache cache(folder);
    EXPECT_TRUE(listAll(cache).empty());
    ASSERT_EQ(WarningCatcher::caught.size(), 1);
    EXPECT_TRUE(WarningCatcher::caught.front().contains(QLatin1String("index is of version 10")));
}

TEST_F(ChromiumCacheTest, DeletionRemovesTheListedVersionOfAnEntryWithItsFiles) {
    ChromiumEntry main;
    main.key = chromiumKey(Page, Site);
    const QString mainStem = write(main);
    writeFile(QDir(folder).filePath(mainStem + QStringLiteral("_1")), "stream 2");
    writeFile(QDir(folder).filePath(mainStem + QStringLiteral("_s")), "sparse");
    ChromiumEntry otherPartition;
    // The same page under another top-level site gives a second entry with the same URL, so
    // identitiesOf finds two.
    otherPartition.key = chromiumKey(Page, "http://other.example");
    write(otherPartition);
    ChromiumEntry neighbour;
    // A URL that only extends Page, to show that deletion does not match by prefix.
    neighbour.key = chromiumKey(Page + "0", Site);
    const QString neighbourStem = write(neighbour);

    ChromiumCache cache(folder);
    const QStringList identities = identitiesOf(cache, Page);
    ASSERT_EQ(identities.size(), 2);
    for (const QString& identity : identities)
        EXPECT_TRUE(cache.deleteEntry(identity));
    // Both entries' _0 files and the main entry's _1 and _s companions are gone; only the
    // neighbour's file stays.
    EXPECT_EQ(filesIn(folder), QStringList{neighbourStem + QStringLiteral("_0")});
    // An identity whose files are gone deletes nothing and reports false.
    EXPECT_FALSE(cache.deleteEntry(identities.front()));
    EXPECT_EQ(listAll(cache), (Listed{{QString::fromStdString(Page + "0"), CacheEntryType::Normal}}));
}

// An identity names one version of one entry file, also for a reader of a later run; the entry written again
// since (a new visit of the address) is another version and stays, as does everything outside the folder.
TEST_F(ChromiumCacheTest, AnIdentityRemovesOnlyItsOwnVersion) {
    ChromiumEntry visit;
    visit.key = chromiumKey(Page, Site);
    const QString stem = write(visit);
    QString listed;
    {
        // This reader is destroyed after listing, so the identity must work without the reader
        // that issued it.
        ChromiumCache earlierRun(folder);
        listed = identitiesOf(earlierRun, Page).value(0);
    }
    ASSERT_FALSE(listed.isEmpty());

    struct Case {
        const char* what;
        QString identity;
        bool removed;
    };
    QString otherFolder = listed;
    // Points the identity at another folder by changing the folder path it holds; the reader must
    // refuse it.
    otherFolder.replace(folder, folder + QStringLiteral("x"));
    // The damaged identity is cut at its last colon and must match nothing. The later-run case
    // must stay last: once it removes the file, an earlier case's check that the file is still
    // there would fail.
    const Case cases[] = {
        {"another folder", otherFolder, false},
        {"not an identity", QString::fromStdString(Page), false},
        {"damaged", listed.left(listed.lastIndexOf(QLatin1Char(':'))), false},
        {"the listed version, in a later run", listed, true},
    };
    for (const Case& c : cases) {
        // Each case gets a new reader that lists first, as a later run would, before it deletes.
        ChromiumCache laterRun(folder);
        identitiesOf(laterRun, Page);
        EXPECT_EQ(laterRun.deleteEntry(c.identity), c.removed) << c.what;
        EXPECT_EQ(filesIn(folder).contains(stem + QStringLiteral("_0")), !c.removed) << c.what;
    }

    // A new visit writes the entry again under the same name: the old identity no longer removes it.
    visit.body = "the page of a new visit";
    // Writing with a new body keeps the same file name, since the name follows the key, but makes
    // a new version.
    write(visit);
    ChromiumCache laterRun(folder);
    const QString now = identitiesOf(laterRun, Page).value(0);
    EXPECT_NE(now, listed);
    EXPECT_FALSE(laterRun.deleteEntry(listed));
    EXPECT_TRUE(filesIn(folder).contains(stem + QStringLiteral("_0")));
    EXPECT_TRUE(laterRun.deleteEntry(now));
    EXPECT_TRUE(filesIn(folder).isEmpty());
}

// An address that is not UTF-8 keeps its bytes, so that two such addresses are not taken for one, and its entry is
// removed like any other.
TEST_F(ChromiumCacheTest, AnAddressThatIsNotUtf8IsKeptAsBytesAndRemoved) {
    // \xff and \xfe are bytes that no UTF-8 text may hold; each address must still yield exactly
    // one identity of its own.
    const std::string first = Page + "&q=\xff";
    const std::string second = Page + "&q=\xfe";
    for (const std::string& url : {first, second}) {
        ChromiumEntry e;
        e.key = chromiumKey(url, Site);
        write(e);
    }
    ChromiumCache cache(folder);
    for (const std::string& url : {first, second}) {
        const QStringList identities = identitiesOf(cache, url);
        ASSERT_EQ(identities.size(), 1);
        EXPECT_TRUE(cache.deleteEntry(identities.front()));
    }
    EXPECT_TRUE(filesIn(folder).isEmpty());
}

TEST_F(ChromiumCacheTest, MissingFolderListsNothing) {
    ChromiumCache cache(folder + QStringLiteral("/absent"));
    EXPECT_TRUE(listAll(cache).empty());
    // A delete inside an absent folder reports false instead of failing.
    EXPECT_FALSE(cache.deleteEntry(folder + QStringLiteral("/absent/0000000000000001_0#1:1:1")));
}

TEST(ChromiumCacheKey, AddressIsWhatFollowsTheLastBlank) {
    // The pair is the address and a flag, which is true for this three-field key.
    const auto [url, normal] = ChromiumCache::urlOfKey("1/0/_dk_http://a.example http://b.example http://b.example/x");
    EXPECT_EQ(url, "http://b.example/x");
    EXPECT_TRUE(normal);
    // With no blank after the prefix there is no address; the same holds for an empty key and a
    // bare prefix.
    EXPECT_TRUE(ChromiumCache::urlOfKey("1/0/_dk_http://a.example").first.empty());
    EXPECT_TRUE(ChromiumCache::urlOfKey("").first.empty());
    EXPECT_TRUE(ChromiumCache::urlOfKey("1/0/").first.empty());
}

class FirefoxCacheTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // The reader is given the cache2 folder. Entry files go in its entries subfolder, which SetUp
    // makes.
    QString cache2 = dir.path();
    QString entries = dir.filePath(QStringLiteral("entries"));
    void SetUp() override { ASSERT_TRUE(QDir().mkpath(entries)); }
    QString write(const FirefoxEntry& e) { return writeFirefoxEntry(entries, e); }
};

// Prefix of the keys below that carry a partition; the URL follows after a colon.
const std::string Partition = "O^partitionKey=%28http%2Cask.vardune.com%29,";

TEST_F(FirefoxCacheTest, ListsOrdinaryGetsAsNormalAndOtherKindsAsOther) {
    struct Case {
        std::string key;
        std::string url;
        std::uint32_t type;
        std::string method = "GET";
        bool legacy = false;
    };
    // The a, flag and the legacy trailer keep an entry Normal. A ~ field, a method other than GET
    // and an about: address make it Other. The doubled comma inside a value is an escaped one, so
    // the URL is still found after it.
    const Case cases[] = {
        {Partition + ":" + Page, Page, CacheEntryType::Normal},
        {Partition + "a,:" + Site + "/z/anonymous", Site + "/z/anonymous", CacheEntryType::Normal},
        {":" + Site + "/z/legacy", Site + "/z/legacy", CacheEntryType::Normal, "GET", true},
        {Partition + "~1797108692,:" + Site + "/z/posted", Site + "/z/posted", CacheEntryType::Other},
        {":" + Site + "/z/put", Site + "/z/put", CacheEntryType::Other, "PUT"},
        {":about:home", "about:home", CacheEntryType::Other},
        {"O^x=a,,b,:" + Site + "/z/escaped", Site + "/z/escaped", CacheEntryType::Normal},
    };
    for (const Case& c : cases) {
        FirefoxEntry e;
        e.key = c.key;
        e.legacyTrailer = c.legacy;
        // The first metadata element carries the request method.
        e.elements[0].second = c.method;
        write(e);
    }
    // An empty file and an entry cut to 40 bytes, both under proper names, must be missing from
    // the listing.
    writeFile(QDir(entries).filePath(firefoxFileName("empty")), "");
    FirefoxEntry cut;
    cut.key = ":" + Site + "/z/cut";
    writeFile(QDir(entries).filePath(firefoxFileName(cut.key)), firefoxEntryBytes(cut).substr(0, 40));

    FirefoxCache cache(cache2);
    Listed expected;
    for (const Case& c : cases)
        expected[QString::fromStdString(c.url)] = c.type;
    EXPECT_EQ(listAll(cache), expected);
}

TEST_F(FirefoxCacheTest, EveryCutOfAnEntryIsSkipped) {
    FirefoxEntry e;
    e.key = Partition + ":" + Page;
    const std::string bytes = firefoxEntryBytes(e);
    std::string metadata;
    ASSERT_EQ(FirefoxCache::readEntry(CacheFile(bytes), metadata).kind, CacheEntryKind::Normal);
    for (std::size_t length = 0; length < bytes.size(); ++length) {
        const CacheEntryInfo info =
            FirefoxCache::readEntry(CacheFile(std::string_view(bytes).substr(0, length)), metadata);
        // Weaker than the Chromium check: a cut entry may come out as any kind but Normal.
        EXPECT_NE(info.kind, CacheEntryKind::Normal) << "cut at " << length;
    }
}

TEST_F(FirefoxCacheTest, EncryptedAndUnknownEntriesAreSkippedAndReported) {
    FirefoxEntry encrypted;
    encrypted.key = ":" + Site + "/z/secret";
    encrypted.encrypted = true;
    write(encrypted);
    FirefoxEntry newer;
    newer.key = ":" + Site + "/z/newer";
    newer.version = 5;
    write(newer);
    FirefoxEntry known;
    known.key = ":" + Page;
    write(known);

    WarningCatcher warnings;
    FirefoxCache cache(cache2);
    // Only the known entry is listed; the encrypted one and the one of version 5 are both left
    // out.
    EXPECT_EQ(listAll(cache), (Listed{{QString::fromStdString(Page), CacheEntryType::Normal}}));
    ASSERT_EQ(WarningCatcher::caught.size(), 1);
    EXPECT_TRUE(WarningCatcher::caught.front().contains(QLatin1String("format version")));

    std::string metadata;
    // Read by itself, the encrypted entry is told apart as Encrypted rather than Unreadable.
    EXPECT_EQ(FirefoxCache::readEntry(CacheFile(firefoxEntryBytes(encrypted)), metadata).kind,
              CacheEntryKind::Encrypted);
}

TEST_F(FirefoxCacheTest, DeletionRemovesTheListedVersionOfAnEntry) {
    FirefoxEntry plain;
    plain.key = Partition + ":" + Page;
    const QString touched = write(plain);
    FirefoxEntry anonymous;
    anonymous.key = Partition + "a,:" + Page;
    // Same page and partition with the a, flag: a second entry for Page, so the listing below
    // finds two identities.
    const QString replaced = write(anonymous);
    FirefoxEntry neighbour;
    neighbour.key = Partition + ":" + Page + "0";
    const QString kept = write(neighbour);

    FirefoxCache cache(cache2);
    const QStringList identities = identitiesOf(cache, Page);
    ASSERT_EQ(identities.size(), 2);
    // After the listing the browser writes one entry's metadata again in place (as it does on a hit), and
    // replaces the other with a new file (a new visit): the first is still the visit listed, the second is not.
    plain.body = "metadata written again";
    const std::string bytes = firefoxEntryBytes(plain);
    QFile inPlace(QDir(entries).filePath(touched));
    // Opening the existing file with Truncate rewrites it in place and keeps the file, unlike the
    // remove and write done for the other entry.
    ASSERT_TRUE(inPlace.open(QIODevice::ReadWrite | QIODevice::Truncate));
    ASSERT_EQ(inPlace.write(bytes.data(), static_cast<qint64>(bytes.size())), static_cast<qint64>(bytes.size()));
    inPlace.close();
    ASSERT_TRUE(QFile::remove(QDir(entries).filePath(replaced)));
    anonymous.body = "a new visit";
    // The new file takes the old one's name, since the name follows the key, so replaced names it
    // again.
    write(anonymous);

    int removed = 0;
    for (const QString& identity : identities)
        removed += cache.deleteEntry(identity) ? 1 : 0;
    // Only the entry rewritten in place is deleted; the identity of the replaced one no longer
    // matches the new file.
    EXPECT_EQ(removed, 1);
    QStringList left{kept, replaced};
    left.sort();
    // The touched file is gone, while the neighbour and the new anonymous file remain.
    EXPECT_EQ(filesIn(entries), left);
    for (const QString& identity : identities)
        EXPECT_FALSE(cache.deleteEntry(identity));
}

TEST(BrowserCacheTest, MergesTheProfilesAndDeletesInEach) {
    QTemporaryDir dir;
    const QString chromiumDir = dir.filePath(QStringLiteral("chromium/Cache/Cache_Data"));
    const QString firefoxDir = dir.filePath(QStringLiteral("firefox/cache2"));
    ASSERT_TRUE(QDir().mkpath(chromiumDir));
    ASSERT_TRUE(QDir().mkpath(firefoxDir + QStringLiteral("/entries")));
    ChromiumEntry c;
    c.key = chromiumKey(Page, Site);
    writeChromiumEntry(chromiumDir, c);
    FirefoxEntry f;
    f.key = ":" + Page;
    writeFirefoxEntry(firefoxDir + QStringLiteral("/entries"), f);
    FirefoxEntry g;
    g.key = ":" + Site + "/z/firefox-only";
    writeFirefoxEntry(firefoxDir + QStringLiteral("/entries"), g);

    BrowserProfile chromium;
    chromium.family = BrowserProfile::Family::Chromium;
    chromium.cacheDir = chromiumDir;
    BrowserProfile firefox;
    firefox.family = BrowserProfile::Family::Firefox;
    // A Firefox profile's cacheDir is the cache2 folder, and the reader finds the entries folder
    // under it.
    firefox.cacheDir = firefoxDir;
    BrowserCache cache({chromium, firefox});

    std::vector<QString> urls;
    // A vector rather than a map, so the duplicate Page from both profiles and the order both
    // count.
    cache.list({}, [&](CacheEntry&& e) { urls.push_back(e.url); });
    ASSERT_EQ(urls.size(), 3u);
    EXPECT_EQ(urls.front(), QString::fromStdString(Page)); // the Chromium profile comes first
    // One identity per profile for Page; each delete acts in the profile its identity came from.
    const QStringList identities = identitiesOf(cache, Page);
    ASSERT_EQ(identities.size(), 2);
    for (const QString& identity : identities)
        EXPECT_TRUE(cache.deleteEntry(identity));
    urls.clear();
    cache.list({}, [&](CacheEntry&& e) { urls.push_back(e.url); });
    // Only the Firefox-only page is left, so both copies of Page were removed.
    EXPECT_EQ(urls, std::vector<QString>{QString::fromStdString(Site + "/z/firefox-only")});
}

// A FIFO under the name of a cache file, which nobody ever writes to, must not hold the listing up: it is no entry,
// and the others are listed.
TEST(BrowserCacheTest, AFifoAmongTheCacheFilesIsPassedOver) {
    // Where the FIFO goes, given the Chromium folder, the Firefox entries folder and the Chromium page's file stem.
    using Place = std::function<QString(const QString& chromium, const QString& firefox, const QString& stem)>;
    const struct {
        const char* name;
        Place fifo;
    } cases[] = {
        {"a Chromium entry", [](const QString& chromium, const QString&,
                                const QString&) { return chromium + QStringLiteral("/0123456789abcdef_0"); }},
        {"the companion of a Chromium entry",
         [](const QString& chromium, const QString&, const QString& stem) {
             return chromium + QLatin1Char('/') + stem + QStringLiteral("_1");
         }},
        {"Chromium's index",
         [](const QString& chromium, const QString&, const QString&) { return chromium + QStringLiteral("/index"); }},
        {"a Firefox entry",
         [](const QString&, const QString& firefox, const QString&) {
             return firefox + QStringLiteral("/0123456789ABCDEF0123456789ABCDEF01234567");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString chromiumDir = dir.filePath(QStringLiteral("chromium/Cache/Cache_Data"));
        const QString firefoxDir = dir.filePath(QStringLiteral("firefox/cache2"));
        ASSERT_TRUE(QDir().mkpath(chromiumDir));
        ASSERT_TRUE(QDir().mkpath(firefoxDir + QStringLiteral("/entries")));
        ChromiumEntry chromiumPage;
        chromiumPage.key = chromiumKey(Page, Site);
        const QString stem = writeChromiumEntry(chromiumDir, chromiumPage);
        FirefoxEntry firefoxPage;
        firefoxPage.key = ":" + Site + "/z/firefox";
        writeFirefoxEntry(firefoxDir + QStringLiteral("/entries"), firefoxPage);
        const QString fifo = c.fifo(chromiumDir, firefoxDir + QStringLiteral("/entries"), stem);
        // When the FIFO takes the index's name, no index is written; otherwise a normal index goes
        // in, so the FIFO is the only odd file.
        if (!fifo.endsWith(QStringLiteral("/index")))
            writeChromiumIndex(chromiumDir);
        // No one ever opens this FIFO for writing, so opening it to read would block, and that is
        // what the listing must avoid.
        ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

        BrowserProfile chromium;
        chromium.family = BrowserProfile::Family::Chromium;
        chromium.cacheDir = chromiumDir;
        BrowserProfile firefox;
        firefox.family = BrowserProfile::Family::Firefox;
        firefox.cacheDir = firefoxDir;
        BrowserCache cache({chromium, firefox});
        Listed listed;
        bool late = false;
        {
            // late records whether the five-second deadline on the FIFO had passed once the
            // listing returned.
            const FifoDeadline deadline({fifo}, std::chrono::seconds(5));
            cache.list({}, [&](CacheEntry&& e) { listed[e.url] = e.type; });
            late = deadline.passed();
        }
        EXPECT_FALSE(late);
        // Both pages are listed in every case, even when the index itself is the FIFO.
        EXPECT_EQ(listed, (Listed{{QString::fromStdString(Page), CacheEntryType::Normal},
                                  {QString::fromStdString(Site + "/z/firefox"), CacheEntryType::Normal}}));
    }
}

} // namespace
