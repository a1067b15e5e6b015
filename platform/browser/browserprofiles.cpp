#include "browserprofiles.h"

#include "regularfile.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <optional>

namespace {

// A profiles.ini lists a few lines for each profile.
constexpr qint64 MaxProfilesIniBytes = 1024 * 1024;

// One place a browser may keep its data: the user's own home, or the private home of a Snap or Flatpak package.
struct Home {
    QString home;
    QString config;
    QString cache;
    // Folders whose sub-folders (one or two levels down) may be Chromium user data folders.
    QStringList chromiumRoots;
};

QString envPath(const QProcessEnvironment& env, const QString& name, const QString& fallback) {
    const QString value = env.value(name);
    // The XDG rules ignore a relative path.
    if (value.isEmpty() || !QDir::isAbsolutePath(value))
        return fallback;
    return QDir::cleanPath(value);
}

QStringList subfolders(const QString& dir) {
    return QDir(dir).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

std::vector<Home> findHomes(const QProcessEnvironment& env) {
    std::vector<Home> homes;
    const QString home = QDir::cleanPath(env.value(QStringLiteral("HOME")));
    if (home.isEmpty())
        return homes;
    const QString config = envPath(env, QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    const QString cache = envPath(env, QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    homes.push_back({home, config, cache, {config}});

    // A Snap package keeps its data in ~/snap/<name>/common; Chromium's puts its user data folder right there.
    for (const QString& name : subfolders(home + QStringLiteral("/snap"))) {
        const QString common = home + QStringLiteral("/snap/") + name + QStringLiteral("/common");
        if (QFileInfo(common).isDir())
            homes.push_back({common,
                             common + QStringLiteral("/.config"),
                             common + QStringLiteral("/.cache"),
                             {common + QStringLiteral("/.config"), common}});
    }
    for (const QString& id : subfolders(home + QStringLiteral("/.var/app"))) {
        const QString app = home + QStringLiteral("/.var/app/") + id;
        homes.push_back(
            {app, app + QStringLiteral("/config"), app + QStringLiteral("/cache"), {app + QStringLiteral("/config")}});
    }
    return homes;
}

bool isBelow(const QString& path, const QString& root) {
    return path.startsWith(root + QLatin1Char('/'));
}

QString chromiumCacheDir(const QString& profileDir, const QString& userDataDir, const std::vector<Home>& homes) {
    for (const Home& home : homes) {
        for (const QString& root : home.chromiumRoots) {
            // Roots are listed nearest first: a Snap's ".config" lies inside its own common folder.
            if (isBelow(userDataDir, root))
                return home.cache + profileDir.mid(root.size()) + QStringLiteral("/Cache/Cache_Data");
        }
    }
    return profileDir + QStringLiteral("/Cache/Cache_Data");
}

QStringList firefoxRoots(const Home& home) {
    return {home.home + QStringLiteral("/.mozilla/firefox"), home.config + QStringLiteral("/mozilla/firefox")};
}

QString firefoxCacheDir(const QString& profileDir, const std::vector<Home>& homes) {
    for (const Home& home : homes) {
        for (const QString& root : firefoxRoots(home)) {
            if (isBelow(profileDir, root))
                return home.cache + QStringLiteral("/mozilla/firefox") + profileDir.mid(root.size()) +
                       QStringLiteral("/cache2");
        }
    }
    return profileDir + QStringLiteral("/cache2");
}

// `userDataDir` is the Chromium user data folder the profile belongs to: its parent, or the profile folder itself
// for a browser that keeps its History there directly.
BrowserProfile makeProfile(BrowserProfile::Family family, const QString& profileDir, const std::vector<Home>& homes,
                           const QString& userDataDir = QString()) {
    BrowserProfile profile;
    profile.family = family;
    profile.profileDir = profileDir;
    if (family == BrowserProfile::Family::Chromium) {
        profile.historyFile = profileDir + QStringLiteral("/History");
        profile.cacheDir =
            chromiumCacheDir(profileDir, userDataDir.isEmpty() ? QFileInfo(profileDir).path() : userDataDir, homes);
    } else {
        profile.historyFile = profileDir + QStringLiteral("/places.sqlite");
        profile.cacheDir = firefoxCacheDir(profileDir, homes);
    }
    return profile;
}

// "Default" first, then "Profile 1", "Profile 2", ... in number order.
QStringList chromiumProfileNames(const QString& userDataDir) {
    const QLatin1String numberedPrefix("Profile ");
    QStringList names;
    std::vector<std::pair<qulonglong, QString>> numberedNames;
    for (const QString& name : subfolders(userDataDir)) {
        if (name == QLatin1String("Default")) {
            names.prepend(name);
            continue;
        }
        if (!name.startsWith(numberedPrefix))
            continue;
        const QStringView digits = QStringView(name).mid(numberedPrefix.size());
        bool isNumber = !digits.isEmpty();
        for (const QChar c : digits)
            isNumber = isNumber && c >= QLatin1Char('0') && c <= QLatin1Char('9');
        if (isNumber)
            numberedNames.emplace_back(digits.toULongLong(), name);
    }
    std::sort(numberedNames.begin(), numberedNames.end());
    for (const auto& entry : numberedNames)
        names << entry.second;
    return names;
}

bool holdsHistory(const QString& dir) {
    return QFileInfo::exists(dir + QStringLiteral("/History"));
}

// A folder below a Chromium root that is a user data folder ("Local State"), or a browser's data folder that holds
// its History and Preferences itself, as single-profile builds keep them. The names alone tell: none of these files
// is opened here, so whatever lies under them cannot hold the search up.
enum class ChromiumFolder { None, UserData, SingleProfile };

ChromiumFolder chromiumFolderKind(const QString& dir) {
    if (QFileInfo::exists(dir + QStringLiteral("/Local State")))
        return ChromiumFolder::UserData;
    if (holdsHistory(dir) && QFileInfo::exists(dir + QStringLiteral("/Preferences")))
        return ChromiumFolder::SingleProfile;
    return ChromiumFolder::None;
}

void addChromiumProfiles(const Home& home, const std::vector<Home>& homes, std::vector<BrowserProfile>& out) {
    std::vector<std::pair<QString, ChromiumFolder>> folders;
    for (const QString& root : home.chromiumRoots) {
        for (const QString& first : subfolders(root)) {
            const QString dir = root + QLatin1Char('/') + first;
            if (const ChromiumFolder kind = chromiumFolderKind(dir); kind != ChromiumFolder::None) {
                folders.emplace_back(dir, kind);
                continue;
            }
            // Vendors that keep a folder of their own: ~/.config/<vendor>/<browser>.
            for (const QString& second : subfolders(dir)) {
                const QString nested = dir + QLatin1Char('/') + second;
                if (const ChromiumFolder kind = chromiumFolderKind(nested); kind != ChromiumFolder::None)
                    folders.emplace_back(nested, kind);
            }
        }
    }
    for (const auto& [dir, kind] : folders) {
        const QStringList names = kind == ChromiumFolder::UserData ? chromiumProfileNames(dir) : QStringList();
        // A user data folder without profile folders may hold its one profile's History itself.
        if (names.isEmpty()) {
            if (holdsHistory(dir))
                out.push_back(makeProfile(BrowserProfile::Family::Chromium, dir, homes, dir));
            continue;
        }
        for (const QString& name : names)
            out.push_back(makeProfile(BrowserProfile::Family::Chromium, dir + QLatin1Char('/') + name, homes));
    }
}

// The folders that profiles.ini lists, in the order of its [Profile...] sections. A profiles.ini that is no regular
// file (a pipe would hold the reading for ever) or far larger than any browser writes lists none.
QStringList firefoxProfileDirs(const QString& root) {
    const std::optional<QByteArray> bytes =
        RegularFile(root + QStringLiteral("/profiles.ini")).readAll(MaxProfilesIniBytes);
    if (!bytes)
        return {};
    QStringList dirs;
    bool inProfile = false;
    QString path;
    bool relative = false;
    auto finishSection = [&] {
        if (inProfile && !path.isEmpty())
            dirs << QDir::cleanPath(relative ? root + QLatin1Char('/') + path : path);
        inProfile = false;
        path.clear();
        relative = false;
    };
    for (const QByteArray& text : bytes->split('\n')) {
        const QString line = QString::fromUtf8(text).trimmed();
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            finishSection();
            inProfile = line.startsWith(QLatin1String("[Profile"), Qt::CaseInsensitive);
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (!inProfile || equals <= 0)
            continue;
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        if (key.compare(QLatin1String("Path"), Qt::CaseInsensitive) == 0)
            path = value;
        else if (key.compare(QLatin1String("IsRelative"), Qt::CaseInsensitive) == 0)
            relative = value == QLatin1String("1");
    }
    finishSection();
    return dirs;
}

void addFirefoxProfiles(const Home& home, const std::vector<Home>& homes, std::vector<BrowserProfile>& out) {
    for (const QString& root : firefoxRoots(home)) {
        for (const QString& dir : firefoxProfileDirs(root)) {
            if (QFileInfo(dir).isDir())
                out.push_back(makeProfile(BrowserProfile::Family::Firefox, dir, homes));
        }
    }
}

BrowserProfile::Family familyOf(const QString& dir) {
    if (QFileInfo::exists(dir + QStringLiteral("/History")))
        return BrowserProfile::Family::Chromium;
    if (QFileInfo::exists(dir + QStringLiteral("/places.sqlite")) ||
        QFileInfo::exists(dir + QStringLiteral("/prefs.js")))
        return BrowserProfile::Family::Firefox;
    return BrowserProfile::Family::Chromium;
}

} // namespace

std::vector<BrowserProfile> findBrowserProfiles(const QString& configured, const QProcessEnvironment& env) {
    const std::vector<Home> homes = findHomes(env);
    std::vector<BrowserProfile> found;
    const QString list = configured.trimmed();
    if (!list.isEmpty() && list.compare(QLatin1String("error"), Qt::CaseInsensitive) != 0) {
        for (const QString& part : list.split(QLatin1Char('|'))) {
            const QString dir = part.trimmed();
            if (dir.isEmpty())
                continue;
            const QString absolute = QDir::cleanPath(QDir(dir).absolutePath());
            BrowserProfile profile = makeProfile(familyOf(absolute), absolute, homes);
            profile.required = true;
            found.push_back(std::move(profile));
        }
        return found;
    }

    for (const Home& home : homes)
        addChromiumProfiles(home, homes, found);
    for (const Home& home : homes)
        addFirefoxProfiles(home, homes, found);

    // A profile reachable on two roads (a symbolic link, a second profiles.ini) is read once.
    QSet<QString> seen;
    std::vector<BrowserProfile> unique;
    for (BrowserProfile& profile : found) {
        QString key = QFileInfo(profile.profileDir).canonicalFilePath();
        if (key.isEmpty())
            key = profile.profileDir;
        if (!seen.contains(key)) {
            seen.insert(key);
            unique.push_back(std::move(profile));
        }
    }
    return unique;
}
