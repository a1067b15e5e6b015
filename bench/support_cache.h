#pragma once

// Helpers of the cache benchmarks: a generator of Chromium cache folders that can also change a folder between
// passes as a browser would, the floor scan a counting pass is measured against, and the process's memory and
// reading figures.

#include <QString>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace benchcache {

// What the generator wrote.
struct GeneratedCache {
    QString folder;
    std::string site;
    unsigned seed = 1;
    bool editorPages = true;
    int entries = 0;    // `_0` files
    int normal = 0;     // of those, ordinary complete GET pages
    int recommend = 0;  // normal pages on the recommendation prefix
    int featured = 0;   // normal pages on the featured prefix
    int incomplete = 0; // entries whose response was cut short
    // The files a counting pass deletes, with their bytes, so the folder can be put back between runs.
    std::vector<std::pair<QString, std::string>> counted;
    // Entries in the folder that no pass deletes, by index: the ones a change may rewrite or remove.
    std::vector<int> lasting;
    // The index the next new entry takes, and how many rounds of changes the folder has seen.
    int nextIndex = 0;
    int rounds = 0;
};

// Writes `count` entries into `folder` (created): about 1.5 % on each of the two editor prefixes of `siteBase`,
// the rest other pages of the site, other sites' pages and subresources, and other kinds of entry (POST
// results, cross-site subframes, cross-site navigations, truncated and partial entries). Bodies of 256 bytes to
// 4 KiB. Without `editorPages` no entry's address begins with either editor prefix.
GeneratedCache generateChromiumCache(const QString& folder, int count, const QString& siteBase, unsigned seed = 1,
                                     bool editorPages = true);

// Writes `count` complete editor pages (half on each prefix) into `folder` (created), and nothing else.
GeneratedCache generateCountedPages(const QString& folder, int count, const QString& siteBase);

// Rewrites the files of the counted entries that a pass removed.
void restoreCounted(const GeneratedCache& cache);

// The floor of a pass's deletions: a bare unlink of each counted entry's file, by name in the folder, nothing else.
// How many were removed.
int unlinkCounted(const GeneratedCache& cache);

// Writes out what the folder's file system holds in memory, so that a measure that follows does not also pay for
// writing back what came before it (a generated folder of a million entries is gigabytes).
void settleWrites(const QString& folder);

// One round of changes, as a browser makes them while it is used.
struct Changes {
    int added = 0;
    int rewritten = 0;
    int removed = 0;
    // Editor pages among the added entries: what the next pass must count.
    int recommend = 0;
    int featured = 0;
};

// Changes `share` of the folder's entries: a third new entries (with the generator's mix, editor pages among
// them), a third of the lasting ones rewritten with other content of the same key, the rest of them removed with
// their companions. The added editor pages are left for a pass to count and delete.
Changes changeEntries(GeneratedCache& cache, double share, std::mt19937& random);

// Removes a generated cache folder with everything in it, far faster than a general removal of a tree.
void removeCacheFolder(const QString& folder);

// The floor of a pass: list the folder and read each entry file's header and key, nothing else.
struct FloorScan {
    int entries = 0;
    std::uint64_t keyBytes = 0;
};
FloorScan floorScan(const QString& folder);

// Resident memory of this process in KiB, and its peak since the last reset.
std::uint64_t residentKb();
std::uint64_t peakResidentKb();
void resetPeakResident();
// Gives the allocator's free memory back to the system, so that the resident figure shows what is held rather
// than what was once used.
void releaseFreeMemory();
// Bytes the allocator has handed out and not had back.
std::uint64_t heapInUse();
// Read system calls this process has made so far.
std::uint64_t readCalls();

} // namespace benchcache
