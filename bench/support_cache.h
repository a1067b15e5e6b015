#pragma once

// Helpers of the cache benchmarks: a generator of Chromium cache folders, the floor scan a counting pass is
// measured against, and the process's memory figures.

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace benchcache {

// What the generator wrote.
struct GeneratedCache {
    int entries = 0;   // `_0` files
    int normal = 0;    // of those, ordinary complete GET pages
    int recommend = 0; // normal pages on the recommendation prefix
    int featured = 0;  // normal pages on the featured prefix
    // The files a counting pass deletes, with their bytes, so the folder can be put back between runs.
    std::vector<std::pair<QString, std::string>> counted;
};

// Writes `count` entries into `folder` (created): about 1.5 % on each of the two editor prefixes of `siteBase`,
// the rest other pages of the site, other sites' pages and subresources, and other kinds of entry (POST
// results, subframes, cross-site navigations, truncated and partial entries). Bodies of 256 bytes to 4 KiB.
GeneratedCache generateChromiumCache(const QString& folder, int count, const QString& siteBase, unsigned seed = 1);

// Rewrites the files of the counted entries that a pass removed.
void restoreCounted(const GeneratedCache& cache);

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

} // namespace benchcache
