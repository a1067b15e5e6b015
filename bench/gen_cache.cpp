// Writes a Chromium-format cache folder of N entries for trying the counter by hand or measuring it.
//
// usage: gen_cache FOLDER N [SITE_BASE]     (SITE_BASE defaults to http://ask.vardune.com)

#include "support_cache.h"

#include <QCoreApplication>
#include <QString>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: gen_cache FOLDER N [SITE_BASE]\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const int count = std::atoi(argv[2]);
    const QString site = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QStringLiteral("http://ask.vardune.com");
    const benchcache::GeneratedCache generated = benchcache::generateChromiumCache(folder, count, site);
    std::printf("%d entries in %s: %d ordinary pages, %d recommendation and %d featured pages\n", generated.entries,
                qPrintable(folder), generated.normal, generated.recommend, generated.featured);
    return 0;
}
