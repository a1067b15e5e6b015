/*
 * Tests findBrowserProfiles, which turns a configured folder list and an environment into
 * BrowserProfile records. Each record holds the family, profile folder, history file, cache folder
 * and whether the folder was required. The fixture builds a fake home inside a temporary folder.
 * It hands the finder an environment holding only HOME and, when asked, the XDG config and cache
 * folders, so only the tree a test builds can be found. Seen copies a record into a value that
 * compares whole, and chromium() and firefox() build the expected record from relative paths.
 */
#include "browserprofiles.h"
#include "timelimit.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include <sys/stat.h>

namespace {

using Family = BrowserProfile::Family;

// The fields of a BrowserProfile in a struct with a defaulted ==, so whole lists compare in one
// EXPECT_EQ.
struct Seen {
    Family family;
    QString profileDir;
    QString historyFile;
    QString cacheDir;
    bool required;
    bool operator==(const Seen&) const = default;
};

// Used by gtest to print a failed Seen; the history file is left out of the text.
std::ostream& operator<<(std::ostream& out, const Seen& s) {
    return out << (s.family == Family::Chromium ? "Chromium " : "Firefox ") << s.profileDir.toStdString() << " -> "
               << s.cacheDir.toStdString() << (s.required ? " (required)" : "");
}

class BrowserProfilesTest : public ::testing::Test {
protected:
    QString home() const { return m_dir.path() + QStringLiteral("/home"); }
    QString at(const QString& relative) const { return home() + QLatin1Char('/') + relative; }
    // Makes the parent folders, then an empty file; opening it for writing creates it.
    void touch(const QString& relative) {
        const QString path = at(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    void mkdir(const QString& relative) { ASSERT_TRUE(QDir().mkpath(at(relative))); }
    void mkfifo(const QString& relative) {
        QDir().mkpath(QFileInfo(at(relative)).path());
        ASSERT_EQ(::mkfifo(QFile::encodeName(at(relative)).constData(), 0600), 0);
    }
    // Creates the file and its folders through touch, then writes the text into it.
    void write(const QString& relative, const char* text) {
        touch(relative);
        QFile file(at(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    // Starts from an empty environment rather than the process's own, so the real user's variables
    // cannot steer the search. An empty argument leaves that variable unset.
    QProcessEnvironment env(const QString& config = QString(), const QString& cache = QString()) const {
        QProcessEnvironment e;
        e.insert(QStringLiteral("HOME"), home());
        if (!config.isEmpty())
            e.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        if (!cache.isEmpty())
            e.insert(QStringLiteral("XDG_CACHE_HOME"), cache);
        return e;
    }
    // The expected record for a Chromium profile: History inside the profile folder and the cache
    // folder as given, all relative to the fake home.
    Seen chromium(const QString& profile, const QString& cache, bool required = false) const {
        return {Family::Chromium, at(profile), at(profile) + QStringLiteral("/History"), at(cache), required};
    }
    Seen firefox(const QString& profile, const QString& cache, bool required = false) const {
        return {Family::Firefox, at(profile), at(profile) + QStringLiteral("/places.sqlite"), at(cache), required};
    }
    static std::vector<Seen> seen(const std::vector<BrowserProfile>& profiles) {
        std::vector<Seen> out;
        for (const BrowserProfile& p : profiles)
            out.push_back({p.family, p.profileDir, p.historyFile, p.cacheDir, p.required});
        return out;
    }

    QTemporaryDir m_dir;
};

TEST_F(BrowserProfilesTest, FindsChromiumProfilesWithTheirCacheFolders) {
    touch(QStringLiteral(".config/chromium/Local State"));
    touch(QStringLiteral(".config/chromium/Default/History"));
    mkdir(QStringLiteral(".config/chromium/Profile 10"));
    mkdir(QStringLiteral(".config/chromium/Profile 2"));
    mkdir(QStringLiteral(".config/chromium/System Profile"));
    mkdir(QStringLiteral(".config/chromium/Crashpad"));
    // A vendor folder one level up, and a folder that is no browser at all.
    touch(QStringLiteral(".config/BraveSoftware/Brave-Browser/Local State"));
    mkdir(QStringLiteral(".config/BraveSoftware/Brave-Browser/Default"));
    mkdir(QStringLiteral(".config/editor/Default"));

    // Profile 2 comes before Profile 10, so profile numbers are compared as numbers. System
    // Profile, Crashpad and the editor folder, which has no Local State, are not listed. Profile
    // folders count without a History file. Each cache folder mirrors the profile's path from
    // .config under .cache.
    EXPECT_EQ(seen(findBrowserProfiles(QString(), env())),
              (std::vector<Seen>{
                  chromium(QStringLiteral(".config/BraveSoftware/Brave-Browser/Default"),
                           QStringLiteral(".cache/BraveSoftware/Brave-Browser/Default/Cache/Cache_Data")),
                  chromium(QStringLiteral(".config/chromium/Default"),
                           QStringLiteral(".cache/chromium/Default/Cache/Cache_Data")),
                  chromium(QStringLiteral(".config/chromium/Profile 2"),
                           QStringLiteral(".cache/chromium/Profile 2/Cache/Cache_Data")),
                  chromium(QStringLiteral(".config/chromium/Profile 10"),
                           QStringLiteral(".cache/chromium/Profile 10/Cache/Cache_Data")),
              }));

    // The XDG folders move both the profiles and their caches.
    touch(QStringLiteral("cfg/google-chrome/Local State"));
    mkdir(QStringLiteral("cfg/google-chrome/Default"));
    // "error" counts as no configured folders. With XDG_CONFIG_HOME set, the .config tree under
    // the home is no longer searched, and caches go under the XDG cache folder.
    EXPECT_EQ(
        seen(findBrowserProfiles(QStringLiteral("error"), env(at(QStringLiteral("cfg")), at(QStringLiteral("cch"))))),
        (std::vector<Seen>{chromium(QStringLiteral("cfg/google-chrome/Default"),
                                    QStringLiteral("cch/google-chrome/Default/Cache/Cache_Data"))}));
}

TEST_F(BrowserProfilesTest, FindsChromiumDataFoldersThatHoldTheirHistoryThemselves) {
    // A user data folder without profile folders, its History beside Local State.
    touch(QStringLiteral(".config/single/Local State"));
    touch(QStringLiteral(".config/single/History"));
    // Profile folders win over a History beside them.
    touch(QStringLiteral(".config/withprofiles/Local State"));
    touch(QStringLiteral(".config/withprofiles/History"));
    touch(QStringLiteral(".config/withprofiles/Default/History"));
    // No Local State, but History and Preferences, one and two levels down.
    touch(QStringLiteral(".config/app/History"));
    touch(QStringLiteral(".config/app/Preferences"));
    touch(QStringLiteral(".config/vendor/browser/History"));
    touch(QStringLiteral(".config/vendor/browser/Preferences"));
    // Neither: a History alone, and a user data folder holding nothing to read.
    touch(QStringLiteral(".config/notes/History"));
    touch(QStringLiteral(".config/fresh/Local State"));

    // The History alone in notes and the bare Local State in fresh give no profile, and
    // withprofiles gives only its Default.
    EXPECT_EQ(seen(findBrowserProfiles(QString(), env())),
              (std::vector<Seen>{
                  chromium(QStringLiteral(".config/app"), QStringLiteral(".cache/app/Cache/Cache_Data")),
                  chromium(QStringLiteral(".config/single"), QStringLiteral(".cache/single/Cache/Cache_Data")),
                  chromium(QStringLiteral(".config/vendor/browser"),
                           QStringLiteral(".cache/vendor/browser/Cache/Cache_Data")),
                  chromium(QStringLiteral(".config/withprofiles/Default"),
                           QStringLiteral(".cache/withprofiles/Default/Cache/Cache_Data")),
              }));

    // In a Snap's own home too, where the data folder sits right in the common folder.
    touch(QStringLiteral("snap/app/common/app-data/History"));
    touch(QStringLiteral("snap/app/common/app-data/Preferences"));
    const std::vector<Seen> found = seen(findBrowserProfiles(QString(), env()));
    // Counted rather than compared whole, and required exactly once, so the data folder must not
    // also be found by another route. Its cache goes under the Snap's common/.cache.
    EXPECT_EQ(std::count(found.begin(), found.end(),
                         chromium(QStringLiteral("snap/app/common/app-data"),
                                  QStringLiteral("snap/app/common/.cache/app-data/Cache/Cache_Data"))),
              1);
}

TEST_F(BrowserProfilesTest, FindsFirefoxProfilesFromProfilesIni) {
    const QString outside = m_dir.path() + QStringLiteral("/elsewhere/abs.profile");
    QDir().mkpath(outside);
    // The sections come as Profile1 then Profile0, and the expectation keeps the file's order, not
    // the numbers. The Install and General sections give no profile.
    write(QStringLiteral(".mozilla/firefox/profiles.ini"),
          QStringLiteral("[Install3B6073811A6ABF12]\nDefault=rel.default-esr\nLocked=1\n\n"
                         "[Profile1]\nName=default\nIsRelative=1\nPath=rel.default-esr\nDefault=1\n\n"
                         "[Profile0]\nName=other\nIsRelative=0\nPath=%1\n\n"
                         "[Profile2]\nName=gone\nIsRelative=1\nPath=missing.default\n\n"
                         "[General]\nStartWithLastProfile=1\nVersion=2\n")
              .arg(outside)
              .toUtf8()
              .constData());
    // Only rel.default-esr is made under this root, so Profile2's missing folder gives no profile.
    mkdir(QStringLiteral(".mozilla/firefox/rel.default-esr"));
    // A second root under .config/mozilla, with its file in CRLF lines and its Path one folder
    // deeper.
    write(QStringLiteral(".config/mozilla/firefox/profiles.ini"),
          "[Profile0]\r\nName=new\r\nIsRelative=1\r\nPath=Profiles/new.default\r\n");
    mkdir(QStringLiteral(".config/mozilla/firefox/Profiles/new.default"));

    // A relative profile's cache mirrors its path under .cache, while the absolute one outside the
    // home keeps cache2 inside its own folder. The .mozilla root comes before the .config/mozilla
    // one.
    std::vector<Seen> expected{
        firefox(QStringLiteral(".mozilla/firefox/rel.default-esr"),
                QStringLiteral(".cache/mozilla/firefox/rel.default-esr/cache2")),
        {Family::Firefox, outside, outside + QStringLiteral("/places.sqlite"), outside + QStringLiteral("/cache2"),
         false},
        firefox(QStringLiteral(".config/mozilla/firefox/Profiles/new.default"),
                QStringLiteral(".cache/mozilla/firefox/Profiles/new.default/cache2")),
    };
    EXPECT_EQ(seen(findBrowserProfiles(QString(), env())), expected);
}

// A FIFO under the name of a file the finder looks at, which nobody ever writes to: the search must not wait for
// it. A profiles.ini that is one lists no profiles, and the other roots are still read; the files that only mark a
// folder (Local State) or that the finder does not read (installs.ini) are never opened.
TEST_F(BrowserProfilesTest, AFifoUnderAFileNameDoesNotHoldTheSearchUp) {
    const struct {
        const char* name;
        const char* fifo;
        // Whether a.default, named in the .mozilla profiles.ini, is expected: only when that file
        // is not the FIFO.
        bool firstFirefoxRootRead;
    } cases[] = {
        {"profiles.ini", ".mozilla/firefox/profiles.ini", false},
        {"installs.ini", ".mozilla/firefox/installs.ini", true},
        {"Local State", ".config/chromium/Local State", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh home, since the previous case left a FIFO in it.
        QDir(home()).removeRecursively();
        mkdir(QStringLiteral(".config/chromium/Default"));
        mkdir(QStringLiteral(".mozilla/firefox/a.default"));
        mkdir(QStringLiteral(".config/mozilla/firefox/b.default"));
        write(QStringLiteral(".config/mozilla/firefox/profiles.ini"), "[Profile0]\nIsRelative=1\nPath=b.default\n");
        // The file named by the case becomes the FIFO. Otherwise the .mozilla profiles.ini gets
        // real content, and the other two get placeholder text.
        for (const char* name :
             {".config/chromium/Local State", ".mozilla/firefox/profiles.ini", ".mozilla/firefox/installs.ini"}) {
            if (std::strcmp(name, c.fifo) == 0)
                mkfifo(QString::fromUtf8(name));
            else if (std::strcmp(name, ".mozilla/firefox/profiles.ini") == 0)
                write(QString::fromUtf8(name), "[Profile0]\nIsRelative=1\nPath=a.default\n");
            else
                write(QString::fromUtf8(name), "{}");
        }

        std::vector<BrowserProfile> found;
        bool late = false;
        {
            // late records whether the five-second deadline on the FIFO passed before the search
            // returned.
            const FifoDeadline deadline({at(QString::fromUtf8(c.fifo))}, std::chrono::seconds(5));
            found = findBrowserProfiles(QString(), env());
            late = deadline.passed();
        }
        EXPECT_FALSE(late);
        std::vector<Seen> expected{chromium(QStringLiteral(".config/chromium/Default"),
                                            QStringLiteral(".cache/chromium/Default/Cache/Cache_Data"))};
        if (c.firstFirefoxRootRead)
            expected.push_back(firefox(QStringLiteral(".mozilla/firefox/a.default"),
                                       QStringLiteral(".cache/mozilla/firefox/a.default/cache2")));
        // b.default comes from the second root's own profiles.ini and is expected in all three
        // cases.
        expected.push_back(firefox(QStringLiteral(".config/mozilla/firefox/b.default"),
                                   QStringLiteral(".cache/mozilla/firefox/b.default/cache2")));
        EXPECT_EQ(seen(found), expected);
    }
}

TEST_F(BrowserProfilesTest, FindsProfilesInSnapAndFlatpakHomes) {
    touch(QStringLiteral("snap/chromium/common/chromium/Local State"));
    mkdir(QStringLiteral("snap/chromium/common/chromium/Default"));
    write(QStringLiteral("snap/firefox/common/.mozilla/firefox/profiles.ini"),
          "[Profile0]\nIsRelative=1\nPath=s.default\n");
    mkdir(QStringLiteral("snap/firefox/common/.mozilla/firefox/s.default"));
    touch(QStringLiteral(".var/app/org.chromium.Chromium/config/chromium/Local State"));
    mkdir(QStringLiteral(".var/app/org.chromium.Chromium/config/chromium/Profile 1"));
    write(QStringLiteral(".var/app/org.mozilla.firefox/.mozilla/firefox/profiles.ini"),
          "[Profile0]\nIsRelative=1\nPath=f.default\n");
    mkdir(QStringLiteral(".var/app/org.mozilla.firefox/.mozilla/firefox/f.default"));

    // Snap homes keep caches under the Snap's common/.cache, and Flatpak ones under the app's
    // cache folder in place of .cache, for both families. Chromium profiles come before Firefox
    // ones here.
    EXPECT_EQ(seen(findBrowserProfiles(QString(), env())),
              (std::vector<Seen>{
                  chromium(QStringLiteral("snap/chromium/common/chromium/Default"),
                           QStringLiteral("snap/chromium/common/.cache/chromium/Default/Cache/Cache_Data")),
                  chromium(QStringLiteral(".var/app/org.chromium.Chromium/config/chromium/Profile 1"),
                           QStringLiteral(".var/app/org.chromium.Chromium/cache/chromium/Profile 1/Cache/Cache_Data")),
                  firefox(QStringLiteral("snap/firefox/common/.mozilla/firefox/s.default"),
                          QStringLiteral("snap/firefox/common/.cache/mozilla/firefox/s.default/cache2")),
                  firefox(QStringLiteral(".var/app/org.mozilla.firefox/.mozilla/firefox/f.default"),
                          QStringLiteral(".var/app/org.mozilla.firefox/cache/mozilla/firefox/f.default/cache2")),
              }));
}

TEST_F(BrowserProfilesTest, ConfiguredFoldersReplaceDiscoveryAndTellTheirFamilyByTheirFiles) {
    touch(QStringLiteral(".config/chromium/Local State"));
    mkdir(QStringLiteral(".config/chromium/Default"));
    touch(QStringLiteral(".config/chromium/Profile 3/History"));
    touch(QStringLiteral("ff/places.sqlite"));

    // Items are split on '|' with the blanks around them dropped, and the empty item between || is
    // ignored.
    const QString configured = QStringLiteral(" %1 | %2 || %3 ")
                                   .arg(at(QStringLiteral(".config/chromium/Profile 3")), at(QStringLiteral("ff")),
                                        at(QStringLiteral("nowhere")));
    // Configured folders replace the search, so Default is missing, and each folder is required.
    // Profile 3 has History and so is Chromium; ff has places.sqlite and so is Firefox; nowhere,
    // with neither, is taken as Chromium. A folder under the config root keeps the mirrored .cache
    // path, and the others hold their cache inside themselves. With nothing configured, discovery
    // finds Default and Profile 3, two in all, and blanks alone count as nothing.
    EXPECT_EQ(seen(findBrowserProfiles(configured, env())),
              (std::vector<Seen>{
                  chromium(QStringLiteral(".config/chromium/Profile 3"),
                           QStringLiteral(".cache/chromium/Profile 3/Cache/Cache_Data"), true),
                  firefox(QStringLiteral("ff"), QStringLiteral("ff/cache2"), true),
                  // Listed all the same, so that reading it reports the missing file.
                  chromium(QStringLiteral("nowhere"), QStringLiteral("nowhere/Cache/Cache_Data"), true),
              }));

    // "error" is what the settings read gives for a missing key: discovery then.
    for (const QString& none : {QString(), QStringLiteral("error"), QStringLiteral("  ")})
        EXPECT_EQ(findBrowserProfiles(none, env()).size(), 2u) << none.toStdString();
}

} // namespace
