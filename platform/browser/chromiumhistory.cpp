#include "chromiumhistory.h"

#include "historydatabase.h"
#include "historystatement.h"
#include "regularfile.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QSysInfo>

#include <sqlite3.h>

#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace {

// Microseconds between 1601-01-01 and 1970-01-01.
constexpr std::int64_t UnixEpochMicroseconds = 11644473600000000LL;
// A link followed in the main frame, starting and ending its redirect chain: what the browser records for a click.
constexpr std::int64_t LinkTransition = 0x30000000;

// Deleting one URL: every table that points at it or at its visits, each run only when its tables are there.
struct DeleteStep {
    const char* table;
    const char* via;
    const char* sql;
};
constexpr DeleteStep deleteSteps[] = {
    {"visit_source", "visits",
     "DELETE FROM visit_source WHERE id IN (SELECT id FROM visits WHERE url IN (SELECT id FROM urls WHERE url = ?1))"},
    {"keyword_search_terms", nullptr,
     "DELETE FROM keyword_search_terms WHERE url_id IN (SELECT id FROM urls WHERE url = ?1)"},
    {"visited_links", nullptr, "DELETE FROM visited_links WHERE link_url_id IN (SELECT id FROM urls WHERE url = ?1)"},
    {"segment_usage", "segments",
     "DELETE FROM segment_usage WHERE segment_id IN (SELECT id FROM segments WHERE url_id IN "
     "(SELECT id FROM urls WHERE url = ?1))"},
    {"segments", nullptr, "DELETE FROM segments WHERE url_id IN (SELECT id FROM urls WHERE url = ?1)"},
    {"visits", nullptr, "DELETE FROM visits WHERE url IN (SELECT id FROM urls WHERE url = ?1)"},
    {"urls", nullptr, "DELETE FROM urls WHERE url = ?1"},
};

// Tens of thousands of bookmarks take a few megabytes.
constexpr qint64 MaxBookmarksBytes = 64 * 1024 * 1024;
// Folders deeper than this are not followed: the browser never nests that far, and a damaged file must not
// cost unbounded work.
constexpr int MaxBookmarkDepth = 100;

// The URLs the profile's Bookmarks file (beside History) holds. A file that is missing, unreadable, no regular
// file, larger than any the browser writes or not the JSON it writes holds none: the clear then keeps nothing rather
// than failing.
QSet<QString> bookmarkedUrls(const QString& historyFile) {
    const std::optional<QByteArray> bytes =
        RegularFile(QFileInfo(historyFile).absolutePath() + QStringLiteral("/Bookmarks")).readAll(MaxBookmarksBytes);
    if (!bytes)
        return {};
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(*bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return {};
    QSet<QString> urls;
    std::vector<std::pair<QJsonObject, int>> pending;
    const QJsonObject roots = document.object().value(QStringLiteral("roots")).toObject();
    for (const QJsonValue& root : roots) {
        if (root.isObject())
            pending.emplace_back(root.toObject(), 1);
    }
    while (!pending.empty()) {
        const auto [node, depth] = std::move(pending.back());
        pending.pop_back();
        const QString type = node.value(QStringLiteral("type")).toString();
        if (type == QLatin1String("url")) {
            const QString url = node.value(QStringLiteral("url")).toString();
            if (!url.isEmpty())
                urls.insert(url);
        }
        if (depth >= MaxBookmarkDepth)
            continue;
        for (const QJsonValue& child : node.value(QStringLiteral("children")).toArray()) {
            if (child.isObject())
                pending.emplace_back(child.toObject(), depth + 1);
        }
    }
    return urls;
}

} // namespace

const char* ChromiumHistory::selectAllSql() const {
    // A row never visited (a bookmarked page kept by a clear) is no history.
    return "SELECT url, title, last_visit_time FROM urls WHERE last_visit_time != 0 ORDER BY rowid";
}

const char* ChromiumHistory::selectPrefixSql() const {
    // An exact, case-sensitive prefix test that LIKE (case-blind, with its own wildcards) would not give. The
    // browser's index on url finds the entries: every UTF-8 text that begins with the prefix sorts between the
    // prefix and the prefix followed by bytes no UTF-8 character starts with. Their rows are then read in rowid
    // order, so each page of the table is read once, in file order. Rows never visited are skipped as above.
    return "SELECT url, title, last_visit_time FROM urls WHERE rowid IN (SELECT rowid FROM urls WHERE url >= ?1 "
           "AND url < ?1 || CAST(x'F4908080' AS TEXT)) AND substr(url, 1, length(?1)) = ?1 AND last_visit_time != 0 "
           "ORDER BY rowid";
}

const char* ChromiumHistory::selectVisitedSql() const {
    // `urls` has no index on last_visit_time, but `visits` has one on visit_time, in the same unit: the pages
    // visited in the range are found there and their rows fetched by rowid. The rowids come out of the IN list in
    // ascending order, which is row order, so nothing is sorted. A page visited in the range and again later is
    // no page of the range: its last visit decides.
    return "SELECT url, title, last_visit_time FROM urls WHERE rowid IN (SELECT v.url FROM visits AS v WHERE "
           "v.visit_time >= ?2 AND v.visit_time < ?3) AND last_visit_time >= ?2 AND last_visit_time < ?3 "
           "ORDER BY rowid";
}

const char* ChromiumHistory::selectVisitedPrefixSql() const {
    // As above, with the exact, case-sensitive prefix test of selectPrefixSql.
    return "SELECT url, title, last_visit_time FROM urls WHERE rowid IN (SELECT v.url FROM visits AS v WHERE "
           "v.visit_time >= ?2 AND v.visit_time < ?3) AND last_visit_time >= ?2 AND last_visit_time < ?3 "
           "AND substr(url, 1, length(?1)) = ?1 ORDER BY rowid";
}

QDateTime ChromiumHistory::visitTime(std::int64_t stored) const {
    // 0 marks a page never visited; nothing before 1601 is a time.
    if (stored <= 0)
        return {};
    return timeFromUnixMicroseconds(stored - UnixEpochMicroseconds);
}

std::int64_t ChromiumHistory::storedTime(const QDateTime& when) const {
    const std::int64_t microseconds = unixMicroseconds(when);
    if (microseconds > std::numeric_limits<std::int64_t>::max() - UnixEpochMicroseconds)
        return std::numeric_limits<std::int64_t>::max();
    return microseconds + UnixEpochMicroseconds;
}

bool ChromiumHistory::browserRunning() const {
    const QString marker = QFileInfo(profile().profileDir).path() + QStringLiteral("/SingletonLock");
    const QString target = QFile::symLinkTarget(marker);
    if (target.isEmpty())
        return false;
    const QString name = QFileInfo(target).fileName();
    const qsizetype dash = name.lastIndexOf(QLatin1Char('-'));
    if (dash <= 0)
        return true;
    if (name.left(dash) != QSysInfo::machineHostName())
        return true;
    return processAlive(name.mid(dash + 1).toLongLong());
}

void ChromiumHistory::addUrl(const QString& url, const QString& title, const QDateTime& when) {
    write([&](HistoryDatabase& db) {
        const std::int64_t time = storedTime(when);
        std::int64_t id = 0;
        {
            HistoryStatement find(db, "SELECT id FROM urls WHERE url = ?1 ORDER BY id LIMIT 1");
            find.bind(1, url);
            if (find.step())
                id = find.int64(0);
        }
        if (id != 0) {
            HistoryStatement update(db, "UPDATE urls SET title = ?1, visit_count = visit_count + 1, "
                                        "last_visit_time = ?2 WHERE id = ?3");
            update.bind(1, title).bind(2, time).bind(3, id).run();
        } else {
            HistoryStatement insert(db, "INSERT INTO urls(url, title, visit_count, typed_count, last_visit_time, "
                                        "hidden) VALUES(?1, ?2, 1, 0, ?3, 0)");
            insert.bind(1, url).bind(2, title).bind(3, time).run();
            id = sqlite3_last_insert_rowid(db.handle());
        }
        if (db.hasTable(QStringLiteral("visits"))) {
            HistoryStatement visit(db, "INSERT INTO visits(url, visit_time, from_visit, transition, segment_id, "
                                       "visit_duration) VALUES(?1, ?2, 0, ?3, 0, 0)");
            visit.bind(1, id).bind(2, time).bind(3, LinkTransition).run();
        }
    });
}

void ChromiumHistory::deleteUrl(const QString& url) {
    write([&](HistoryDatabase& db) {
        for (const DeleteStep& step : deleteSteps) {
            if (!db.hasTable(QString::fromLatin1(step.table)) ||
                (step.via && !db.hasTable(QString::fromLatin1(step.via))))
                continue;
            HistoryStatement(db, step.sql).bind(1, url).run();
        }
    });
}

void ChromiumHistory::clear() {
    write([&](HistoryDatabase& db) {
        // Everything the history page, the address bar suggestions and the new-tab tiles draw on, but `urls`.
        static const char* const tables[] = {"visit_source",
                                             "visits",
                                             "keyword_search_terms",
                                             "segment_usage",
                                             "segments",
                                             "visited_links",
                                             "content_annotations",
                                             "context_annotations",
                                             "clusters_and_visits",
                                             "clusters",
                                             "cluster_keywords",
                                             "cluster_visit_duplicates"};
        for (const char* table : tables) {
            if (db.hasTable(QString::fromLatin1(table)))
                db.exec(QStringLiteral("DELETE FROM %1").arg(QLatin1String(table)).toUtf8().constData());
        }
        // Like the browser's own clear, the bookmarked pages stay in `urls`, unvisited; every other row goes.
        const QSet<QString> bookmarks = bookmarkedUrls(profile().historyFile);
        if (bookmarks.isEmpty()) {
            db.exec("DELETE FROM urls");
            return;
        }
        // The temporary table goes with the connection, and a rollback takes it back like the rest.
        db.exec("CREATE TEMP TABLE kept_urls(id INTEGER PRIMARY KEY)");
        {
            HistoryStatement keep(db, "INSERT OR IGNORE INTO temp.kept_urls(id) SELECT id FROM urls WHERE url = ?1");
            for (const QString& url : bookmarks) {
                keep.bind(1, url).run();
                keep.reset();
            }
        }
        db.exec("DELETE FROM urls WHERE id NOT IN (SELECT id FROM temp.kept_urls)");
        db.exec("UPDATE urls SET visit_count = 0, typed_count = 0, last_visit_time = 0");
        db.exec("DROP TABLE temp.kept_urls");
    });
    // Give the freed pages back so the removed addresses do not linger in the file. The history is already
    // cleared when this fails (a browser starting this very moment), so a failure changes nothing.
    if (QFileInfo(profile().historyFile).isFile()) {
        try {
            HistoryDatabase db(profile().historyFile, HistoryDatabase::Mode::ReadWrite, profile().historyFile);
            sqlite3_exec(db.handle(), "VACUUM", nullptr, nullptr, nullptr);
        } catch (const std::exception&) {
        }
    }
}
