#include "support_cache.h"

#include "cacheentries.h"

#include <QDir>
#include <QFile>

#include <random>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace benchcache {

using namespace cachefixture;

GeneratedCache generateChromiumCache(const QString& folder, int count, const QString& siteBase, unsigned seed) {
    QDir().mkpath(folder);
    writeChromiumIndex(folder);
    std::mt19937 random(seed);
    const std::string site = siteBase.toStdString();
    GeneratedCache generated;
    for (int i = 0; i < count; ++i) {
        const int roll = static_cast<int>(random() % 1000);
        const std::string n = std::to_string(i);
        const std::string otherSite = "https://www.example" + std::to_string(random() % 50) + ".com";
        ChromiumEntry e;
        e.body.assign(256 + random() % 3841, 'x');
        bool normal = true;
        bool counted = false;
        if (roll < 15) {
            e.key = chromiumKey(site + "/z/EditorPendingR?qid=" + n, site);
            ++generated.recommend;
            counted = true;
        } else if (roll < 30) {
            e.key = chromiumKey(site + "/z/EditorRecommend?qid=" + n, site);
            ++generated.featured;
            counted = true;
        } else if (roll < 120) {
            e.key = chromiumKey(site + "/q/" + n + ".html", site);
        } else if (roll < 650) {
            e.key = chromiumKey(otherSite + "/static/js/chunk-" + n + ".js?v=" + std::to_string(random()), otherSite);
        } else if (roll < 700) {
            e.key = "1/" + std::to_string(1797108601150963ull + i) + "/_dk_" + site + " " + site + " " + site +
                    "/z/post" + n;
            normal = false;
        } else if (roll < 760) {
            e.key = chromiumKey(otherSite + "/embed/" + n, site, "s_");
            normal = false;
        } else if (roll < 820) {
            // A page opened from another site: an ordinary page, though of no interest here.
            e.key = chromiumKey(otherSite + "/landing/" + n, otherSite, "cn_");
        } else if (roll < 860) {
            e.key = chromiumKey(site + "/z/EditorPendingR?partial=" + n, site);
            e.truncated = true;
            normal = false;
        } else if (roll < 880) {
            e.key = chromiumKey(otherSite + "/video/" + n + ".mp4", site);
            writeFile(QDir(folder).filePath(chromiumFileStem(e.key) + QStringLiteral("_s")), std::string(512, 's'));
            normal = false;
        } else {
            e.key = chromiumKey(otherSite + "/img/" + n + ".png?w=" + std::to_string(random() % 2000), site);
        }
        const std::string bytes = chromiumEntryBytes(e);
        const QString path = QDir(folder).filePath(chromiumFileStem(e.key) + QStringLiteral("_0"));
        writeFile(path, bytes);
        ++generated.entries;
        if (normal)
            ++generated.normal;
        if (counted)
            generated.counted.emplace_back(path, bytes);
    }
    // Doomed entries that the browser has not removed yet.
    for (int i = 0; i < count / 200; ++i)
        writeFile(QDir(folder).filePath(QStringLiteral("todelete_%1_0_1").arg(i, 16, 16, QLatin1Char('0'))), "x");
    return generated;
}

void restoreCounted(const GeneratedCache& cache) {
    for (const auto& [path, bytes] : cache.counted) {
        if (!QFile::exists(path))
            writeFile(path, bytes);
    }
}

FloorScan floorScan(const QString& folder) {
    FloorScan scan;
    const QByteArray path = QFile::encodeName(folder);
    DIR* dir = ::opendir(path.constData());
    if (!dir)
        return scan;
    const int dirFd = ::dirfd(dir);
    std::string key;
    while (const dirent* e = ::readdir(dir)) {
        const std::size_t length = std::strlen(e->d_name);
        if (length != 18 || e->d_name[16] != '_' || e->d_name[17] != '0')
            continue;
        const int fd = ::openat(dirFd, e->d_name, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        char header[24];
        if (::read(fd, header, sizeof header) == static_cast<ssize_t>(sizeof header)) {
            const auto keyLength = qFromLittleEndian<std::uint32_t>(header + 12);
            if (keyLength < 65536) {
                key.resize(keyLength);
                if (::read(fd, key.data(), keyLength) == static_cast<ssize_t>(keyLength)) {
                    ++scan.entries;
                    scan.keyBytes += keyLength;
                }
            }
        }
        ::close(fd);
    }
    ::closedir(dir);
    return scan;
}

namespace {

std::uint64_t statusKb(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray prefix(field);
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toULongLong();
    }
    return 0;
}

} // namespace

std::uint64_t residentKb() {
    return statusKb("VmRSS:");
}

std::uint64_t peakResidentKb() {
    return statusKb("VmHWM:");
}

void resetPeakResident() {
    // Writing 5 to clear_refs resets the peak resident size to the current one.
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

} // namespace benchcache
