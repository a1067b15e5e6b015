#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

// Browser history files built with the browsers' own schemas, for the tests.

struct FixtureEntry {
    std::optional<QByteArray> url;   // nullopt: NULL in the file; may hold NUL bytes
    std::optional<QByteArray> title; // likewise
    // Chromium: microseconds since 1601 UTC; Firefox: microseconds since 1970 UTC.
    std::optional<qint64> time = 13000000000000000LL;
    qint64 id = 0;           // 0: the next rowid
    bool bookmarked = false; // Firefox: a bookmark refers to the place
    // Earlier visits, in the unit of `time`, stored as visits beside the one at `time`.
    std::vector<qint64> earlierVisits = {};
};

// A Chromium History file with every entry in `urls` and a visit at its time (and at each earlier visit's), plus
// the tables a real file has beside them (meta, downloads, keyword_search_terms, segments, visited_links).
void writeChromiumFixture(const QString& path, const std::vector<FixtureEntry>& entries);
// A Firefox places.sqlite (write-ahead log mode) with the browser's indexes, every entry in moz_places, a visit at
// its time (and at each earlier visit's) when it has one, an origin per host, and bookmarks where asked.
void writeFirefoxFixture(const QString& path, const std::vector<FixtureEntry>& entries);

// Runs one query on a file and returns the first column of every row as text ("NULL" for NULL).
std::vector<QString> queryColumn(const QString& file, const QString& sql);
// The single value of a query.
QString queryValue(const QString& file, const QString& sql);

// Another process's connection holding the file the way a running browser does: exclusive locking mode after a
// write, so readers and writers get SQLITE_BUSY until it goes.
class HeldDatabase {
public:
    explicit HeldDatabase(const QString& path);
    ~HeldDatabase();
    HeldDatabase(const HeldDatabase&) = delete;
    HeldDatabase& operator=(const HeldDatabase&) = delete;
    // Runs SQL on the held connection.
    void exec(const QString& sql);

private:
    struct sqlite3* m_db = nullptr;
};

#include <ostream>

// Readable texts in test failures.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
