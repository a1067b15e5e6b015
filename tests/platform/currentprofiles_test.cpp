#include "cacheentries.h"
#include "currentbrowsercache.h"
#include "settingsfile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace cachefixture;

const std::string Site = "http://ask.vardune.com";

// A browser used for the first time after the program started is seen at the next pass, without a restart.
TEST(CurrentProfilesTest, ABrowserFirstUsedAfterStartIsFoundAtTheNextLook)
{
    QTemporaryDir dir;
    const QString home = dir.filePath(QStringLiteral("home"));
    QDir().mkpath(home);
    QProcessEnvironment env;
    env.insert(QStringLiteral("HOME"), home);
    const QString settingsFile = dir.filePath(QStringLiteral("qdsetup.ini"));
    CurrentBrowserCache cache(CurrentProfiles(settingReader(settingsFile, QStringLiteral("setup"), QStringLiteral("HistoryProfiles")), env));

    auto listed = [&cache] {
        QStringList urls;
        cache.list({}, [&](CacheEntry&& e) { urls << e.url; });
        return urls;
    };
    EXPECT_TRUE(listed().isEmpty());

    // The browser's first run makes its data folder, its profile and its cache.
    const QString config = home + QStringLiteral("/.config/chromium");
    ASSERT_TRUE(QDir().mkpath(config + QStringLiteral("/Default")));
    ASSERT_TRUE(writeFile(config + QStringLiteral("/Local State"), "{}"));
    const QString cacheData = home + QStringLiteral("/.cache/chromium/Default/Cache/Cache_Data");
    ASSERT_TRUE(QDir().mkpath(cacheData));
    writeChromiumIndex(cacheData);
    ChromiumEntry page;
    page.key = chromiumKey(Site + "/z/EditorPendingR1", Site);
    writeChromiumEntry(cacheData, page);

    EXPECT_EQ(listed(), QStringList{QStringLiteral("http://ask.vardune.com/z/EditorPendingR1")});
    QStringList identities;
    cache.list({}, [&](CacheEntry&& e) { identities << e.identity; });
    ASSERT_EQ(identities.size(), 1);
    EXPECT_TRUE(cache.deleteEntry(identities.front()));
    EXPECT_TRUE(listed().isEmpty());

    // Profiles named in the settings replace the ones found, from the next look on.
    const QString named = dir.filePath(QStringLiteral("portable"));
    ASSERT_TRUE(QDir().mkpath(named + QStringLiteral("/Cache/Cache_Data")));
    writeChromiumIndex(named + QStringLiteral("/Cache/Cache_Data"));
    ChromiumEntry other;
    other.key = chromiumKey(Site + "/z/EditorRecommend2", Site);
    writeChromiumEntry(named + QStringLiteral("/Cache/Cache_Data"), other);
    SettingsFile settings;
    settings.setPath(settingsFile);
    settings.write(QStringLiteral("setup"), QStringLiteral("HistoryProfiles"), named);
    EXPECT_EQ(listed(), QStringList{QStringLiteral("http://ask.vardune.com/z/EditorRecommend2")});
}

} // namespace
