// Writes the starting corpus of the cache fuzz targets: well-formed entries of both browsers.
//
// usage: fuzz_cache_seeds CHROMIUM_DIR FIREFOX_DIR
#include "cacheentries.h"

#include <QDir>
#include <QString>

#include <cstdio>

using namespace cachefixture;

// Writes six entries, three for each browser, into the two folders given; each entry differs from
// the fixture's defaults in one or a few fields.
int main(int argc, char** argv) {
    // Any other argument count prints the usage line and exits with status 2.
    if (argc != 3) {
        std::fprintf(stderr, "usage: fuzz_cache_seeds CHROMIUM_DIR FIREFOX_DIR\n");
        return 2;
    }
    const QString chromium = QString::fromLocal8Bit(argv[1]);
    const QString firefox = QString::fromLocal8Bit(argv[2]);
    // mkpath also makes missing parent folders and succeeds when the folder already exists.
    QDir().mkpath(chromium);
    QDir().mkpath(firefox);
    const std::string site = "http://ask.vardune.com";

    // Apart from its key, this entry keeps the fixture's defaults.
    ChromiumEntry page;
    page.key = chromiumKey(site + "/z/EditorPendingR?qid=1", site);
    writeChromiumEntry(chromium, page);
    ChromiumEntry bigHeaders;
    bigHeaders.key = chromiumKey(site + "/z/big", site, "cn_");
    bigHeaders.body.assign(5000, 'b');
    bigHeaders.headers.assign(2000, 'h');
    bigHeaders.keySha256 = false;
    writeChromiumEntry(chromium, bigHeaders);
    ChromiumEntry post;
    // This key is written out in full rather than built by chromiumKey.
    post.key = "1/1797108601150963/_dk_" + site + " " + site + " " + site + "/z/posted";
    post.truncated = true;
    writeChromiumEntry(chromium, post);

    FirefoxEntry entry;
    entry.key = "O^partitionKey=%28http%2Cask.vardune.com%29,a,:" + site + "/z/EditorRecommend?qid=2";
    writeFirefoxEntry(firefox, entry);
    FirefoxEntry legacy;
    legacy.key = "~1797108692,:" + site + "/z/posted";
    legacy.legacyTrailer = true;
    legacy.version = 1;
    writeFirefoxEntry(firefox, legacy);
    // This entry has a 300000-byte body.
    FirefoxEntry large;
    large.key = ":" + site + "/z/large";
    large.body.assign(300000, 'x');
    writeFirefoxEntry(firefox, large);
    return 0;
}
