/*
 * Builds Chromium-format cache folders for the benches, changes them between rounds, and takes the
 * process's memory and read figures. Each entry is drawn from a generator seeded by the cache's
 * seed and the entry's index, so changeEntries can regenerate any earlier entry by index to
 * rewrite or remove it. GeneratedCache is the state every call shares: the folder, the counted
 * pages' paths and bytes, the indexes of the other lasting entries, and the next fresh index.
 * floorScan reads only each entry file's header and key, while the last functions read /proc/self
 * and glibc's allocator.
 */
#include "support_cache.h"

#include "cacheentries.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

namespace benchcache {

using namespace cachefixture;

namespace {

// A small generator seeded per entry, so that any one entry can be written again alone.
struct SplitMix {
    std::uint64_t state;
    // Each call first advances the state by a fixed step and then mixes it, so equal seeds always
    // give equal sequences.
    std::uint64_t operator()() {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
};

// One generated entry: its bytes and key, and the classes the generators and changeEntries count
// it under.
struct Entry {
    ChromiumEntry bytes;
    bool normal = true;
    bool recommend = false;
    bool featured = false;
    bool sparse = false;
};

// Entry `index` of the cache; a later `revision` has the same key and other content.
Entry entryAt(const GeneratedCache& cache, int index, int revision) {
    // The cache seed fills the high 32 bits and the index the low ones, so each (seed, index) pair
    // starts its own sequence.
    SplitMix random{(static_cast<std::uint64_t>(cache.seed) << 32) ^ static_cast<std::uint32_t>(index)};
    // The draws come in a fixed order (roll, other site, body base, then any in a branch), and
    // none depends on `revision`, so every revision of an index keeps the same key.
    const int roll = static_cast<int>(random() % 1000);
    const std::string n = std::to_string(index);
    const std::string& site = cache.site;
    const std::string otherSite = "https://www.example" + std::to_string(random() % 50) + ".com";
    const std::uint64_t bodyBase = random();
    Entry g;
    ChromiumEntry& e = g.bytes;
    // The length runs from 256 to 4096 bytes. For example, with bodyBase % 3841 == 100, revision 0
    // gives 356 bytes and revision 1 gives 256 + (100 + 997) % 3841 = 1353; the fill character
    // also changes with the revision.
    e.body.assign(256 + (bodyBase + static_cast<std::uint64_t>(revision) * 997) % 3841,
                  static_cast<char>('x' - revision % 8));
    // Rolls are shares of 1000: 1.5% recommendation and 1.5% featured pages. Without editorPages,
    // rolls below 30 fall to the site's question pages, which then take 12%.
    if (roll < 15 && cache.editorPages) {
        e.key = chromiumKey(site + "/z/EditorPendingR?qid=" + n, site);
        g.recommend = true;
    } else if (roll < 30 && cache.editorPages) {
        e.key = chromiumKey(site + "/z/EditorRecommend?qid=" + n, site);
        g.featured = true;
    } else if (roll < 120) {
        e.key = chromiumKey(site + "/q/" + n + ".html", site);
    } else if (roll < 650) {
        e.key = chromiumKey(otherSite + "/static/js/chunk-" + n + ".js?v=" + std::to_string(random()), otherSite);
    } else if (roll < 700) {
        e.key = "1/" + std::to_string(1797108601150963ull + static_cast<std::uint64_t>(index)) + "/_dk_" + site + " " +
                site + " " + site + "/z/post" + n;
        // Keys beginning "1/" are built by hand rather than with chromiumKey, and are not counted
        // as ordinary pages.
        g.normal = false;
    } else if (roll < 760) {
        // A document framed by another site's page: not one the user opened.
        e.key = "1/0/_dk_s_" + site + " " + otherSite + " " + otherSite + "/embed/" + n;
        g.normal = false;
    } else if (roll < 820) {
        // A page opened from another site: an ordinary page, though of no interest here.
        e.key = chromiumKey(otherSite + "/landing/" + n, otherSite, "cn_");
    } else if (roll < 860) {
        e.key = cache.editorPages ? chromiumKey(site + "/z/EditorPendingR?partial=" + n, site)
                                  : chromiumKey(site + "/q/" + n + ".html?partial", site);
        // Marked as truncated and not counted as normal, even though the key points at the site.
        e.truncated = true;
        g.normal = false;
    } else if (roll < 880) {
        e.key = chromiumKey(otherSite + "/video/" + n + ".mp4", site);
        // Sparse entries also get an `_s` file from writeEntry.
        g.sparse = true;
        g.normal = false;
    } else {
        e.key = chromiumKey(otherSite + "/img/" + n + ".png?w=" + std::to_string(random() % 2000), site);
    }
    return g;
}

QString entryPath(const GeneratedCache& cache, const std::string& key, const QString& suffix) {
    return QDir(cache.folder).filePath(chromiumFileStem(key) + suffix);
}

// Writes entry `index` with its companion; its path and bytes when a pass counts it.
std::optional<std::pair<QString, std::string>> writeEntry(GeneratedCache& cache, const Entry& g) {
    const std::string bytes = chromiumEntryBytes(g.bytes);
    // The `_0` file holds the entry; its name comes from the key alone, so rewriting an index
    // replaces the same file.
    const QString path = entryPath(cache, g.bytes.key, QStringLiteral("_0"));
    writeFile(path, bytes);
    if (g.sparse)
        writeFile(entryPath(cache, g.bytes.key, QStringLiteral("_s")), std::string(512, 's'));
    // Only recommendation and featured pages return their path and bytes; callers keep every other
    // entry's index in `lasting`.
    if (g.recommend || g.featured)
        return std::pair{path, bytes};
    return std::nullopt;
}

GeneratedCache emptyCache(const QString& folder, const QString& siteBase, unsigned seed, bool editorPages) {
    QDir().mkpath(folder);
    // The index file is written before any entry, and for an empty count it is the only file.
    writeChromiumIndex(folder);
    GeneratedCache generated;
    generated.folder = folder;
    generated.site = siteBase.toStdString();
    generated.seed = seed;
    generated.editorPages = editorPages;
    return generated;
}

} // namespace

GeneratedCache generateChromiumCache(const QString& folder, int count, const QString& siteBase, unsigned seed,
                                     bool editorPages) {
    GeneratedCache generated = emptyCache(folder, siteBase, seed, editorPages);
    for (int i = 0; i < count; ++i) {
        const Entry g = entryAt(generated, i, 0);
        auto counted = writeEntry(generated, g);
        ++generated.entries;
        generated.normal += g.normal ? 1 : 0;
        generated.recommend += g.recommend ? 1 : 0;
        generated.featured += g.featured ? 1 : 0;
        generated.incomplete += g.bytes.truncated ? 1 : 0;
        if (counted)
            generated.counted.push_back(std::move(*counted));
        else
            generated.lasting.push_back(i);
    }
    // New indexes from changeEntries continue after the generated ones, so their keys never match
    // an existing entry.
    generated.nextIndex = count;
    // Doomed entries that the browser has not removed yet.
    for (int i = 0; i < count / 200; ++i)
        writeFile(QDir(folder).filePath(QStringLiteral("todelete_%1_0_1").arg(i, 16, 16, QLatin1Char('0'))), "x");
    return generated;
}

GeneratedCache generateCountedPages(const QString& folder, int count, const QString& siteBase) {
    // Fixed seed 1 with editor pages, and no other kinds: every entry is counted, so `lasting`
    // stays empty.
    GeneratedCache generated = emptyCache(folder, siteBase, 1, true);
    for (int i = 0; i < count; ++i) {
        // Even indexes are recommendation pages and odd ones featured, so a count of 5 gives 3 and
        // 2.
        const bool recommend = i % 2 == 0;
        const std::string url =
            generated.site + (recommend ? "/z/EditorPendingR?qid=" : "/z/EditorRecommend?qid=") + std::to_string(i);
        ChromiumEntry e;
        e.key = chromiumKey(url, generated.site);
        e.body.assign(1024, 'x');
        const std::string bytes = chromiumEntryBytes(e);
        const QString path = entryPath(generated, e.key, QStringLiteral("_0"));
        writeFile(path, bytes);
        generated.counted.emplace_back(path, bytes);
        ++generated.entries;
        ++generated.normal;
        ++(recommend ? generated.recommend : generated.featured);
    }
    generated.nextIndex = count;
    return generated;
}

void restoreCounted(const GeneratedCache& cache) {
    // Only missing files are written again; existing ones are left as they are, changed or not.
    for (const auto& [path, bytes] : cache.counted) {
        if (!QFile::exists(path))
            writeFile(path, bytes);
    }
}

int unlinkCounted(const GeneratedCache& cache) {
    // Each name is unlinked relative to one directory descriptor. The return counts only unlinks
    // that succeeded, and is 0 if the folder can't be opened.
    const int dirFd = ::open(QFile::encodeName(cache.folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return 0;
    int removed = 0;
    for (const auto& file : cache.counted) {
        const QByteArray name = QFile::encodeName(QFileInfo(file.first).fileName());
        removed += ::unlinkat(dirFd, name.constData(), 0) == 0 ? 1 : 0;
    }
    ::close(dirFd);
    return removed;
}

void settleWrites(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::syncfs(fd);
    ::close(fd);
}

Changes changeEntries(GeneratedCache& cache, double share, std::mt19937& random) {
    // For example, with 1000 entries and a share of 0.03, total is 30: 10 added, 10 rewritten and
    // 10 removed, provided `lasting` holds at least 20. Rewrites and removals are capped by
    // `lasting`, so a small list lowers both.
    const int total = static_cast<int>(std::lround(cache.entries * share));
    Changes changes;
    changes.added = total / 3;
    changes.rewritten = std::min<int>(total / 3, static_cast<int>(cache.lasting.size()));
    changes.removed = std::min<int>(total - changes.added - changes.rewritten,
                                    static_cast<int>(cache.lasting.size()) - changes.rewritten);
    // Each round gives rewritten entries a new revision, so their bodies differ from any earlier
    // round's.
    ++cache.rounds;
    // The chosen entries are moved to the end of the list, distinct and in random order.
    const int chosen = changes.rewritten + changes.removed;
    const std::size_t size = cache.lasting.size();
    for (int j = 0; j < chosen; ++j) {
        const std::size_t last = size - 1 - static_cast<std::size_t>(j);
        // A partial Fisher–Yates shuffle that fills only the tail positions.
        std::swap(cache.lasting[random() % (last + 1)], cache.lasting[last]);
    }
    for (int j = 0; j < chosen; ++j) {
        const int index = cache.lasting[size - 1 - static_cast<std::size_t>(j)];
        // j counts from the end, so the first `removed` picks are the list's last slots. Removal
        // needs only the key, which is the same at revision 0.
        const Entry g = entryAt(cache, index, j < changes.removed ? 0 : cache.rounds);
        if (j < changes.removed) {
            QFile::remove(entryPath(cache, g.bytes.key, QStringLiteral("_0")));
            if (g.sparse)
                QFile::remove(entryPath(cache, g.bytes.key, QStringLiteral("_s")));
        } else {
            writeEntry(cache, g);
        }
    }
    // This drops exactly the removed picks at the tail; the rewritten ones stay in `lasting`.
    cache.lasting.resize(size - static_cast<std::size_t>(changes.removed));
    for (int j = 0; j < changes.added; ++j) {
        const int index = cache.nextIndex++;
        const Entry g = entryAt(cache, index, 0);
        // Added counted pages are only tallied in `changes`; they are not appended to
        // cache.counted.
        if (writeEntry(cache, g)) {
            changes.recommend += g.recommend ? 1 : 0;
            changes.featured += g.featured ? 1 : 0;
        } else {
            cache.lasting.push_back(index);
        }
    }
    return changes;
}

void removeCacheFolder(const QString& folder) {
    const QByteArray path = QFile::encodeName(folder);
    DIR* dir = ::opendir(path.constData());
    if (!dir)
        return;
    const int dirFd = ::dirfd(dir);
    // The folder is treated as flat: unlinkat with flag 0 removes files only, so a subfolder stays
    // and then rmdir fails.
    while (const dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            ::unlinkat(dirFd, e->d_name, 0);
    }
    ::closedir(dir);
    ::rmdir(path.constData());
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
        // Only names of 16 characters followed by "_0" are scanned, which skips the `_s` files,
        // the index and the todelete markers.
        if (length != 18 || e->d_name[16] != '_' || e->d_name[17] != '0')
            continue;
        const int fd = ::openat(dirFd, e->d_name, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        char header[24];
        if (::read(fd, header, sizeof header) == static_cast<ssize_t>(sizeof header)) {
            // The key's length is read as a little-endian 32-bit value at byte 12 of the 24-byte
            // header, and the key follows the header.
            const auto keyLength = qFromLittleEndian<std::uint32_t>(header + 12);
            // Longer keys are skipped, and so is a short read; neither counts as an entry.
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

// Returns the first number after `field`, which /proc/self/status gives in kB, or 0 if the file or
// the field is missing.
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

void releaseFreeMemory() {
    ::malloc_trim(0);
}

std::uint64_t heapInUse() {
    // Large blocks come straight from the system, apart from the allocator's arenas.
    const struct mallinfo2 info = ::mallinfo2();
    // Bytes in allocated chunks plus bytes in blocks mapped directly, which lie outside the
    // arenas.
    return info.uordblks + info.hblkhd;
}

std::uint64_t readCalls() {
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("syscr:"))
            return line.mid(6).trimmed().toULongLong();
    }
    return 0;
}

std::uint64_t residentKb() {
    return statusKb("VmRSS:");
}

std::uint64_t peakResidentKb() {
    return statusKb("VmHWM:");
}

void resetPeakResident() {
    // Writing 5 to clear_refs resets the peak resident size to the current one.
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    // If clear_refs can't be opened, the peak silently keeps its old value.
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

} // namespace benchcache
