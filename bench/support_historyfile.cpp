/*
 * Builds synthetic Chromium and Firefox history databases for the benchmarks and times SQLite
 * scans over them. Both writers draw each page from makePage, then its time and visit count, from
 * one generator in the same order, so a seed yields the same pages in either format. Each page
 * becomes one row, followed by one to three visit rows keyed by that row's id, all inside a single
 * transaction. Any failing SQLite call ends the process through die. The scan timers open the file
 * themselves and fold every column they read into a checksum. leaveTransactionUnderWay alters a
 * file already written, so that a reader meets a pending journal or log.
 */
#include "support_historyfile.h"

#include "chromiumschema.h"
#include "firefoxschema.h"

#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QUrl>

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace {

// Prints the failing step (an SQL text or a label) with SQLite's message and exits with status 1,
// so no caller has to handle an error. A null db prints "cannot open" instead of asking SQLite for
// a message.
[[noreturn]] void die(sqlite3* db, const char* what) {
    std::fprintf(stderr, "%s: %s\n", what, db ? sqlite3_errmsg(db) : "cannot open");
    std::exit(1);
}

void exec(sqlite3* db, const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        die(db, sql);
}

// Length -1 lets SQLite read the statement up to its terminating NUL. A statement that fails to
// compile ends the process, so callers never get an unusable handle back.
sqlite3_stmt* prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK)
        die(db, sql);
    return stmt;
}

// SQLITE_TRANSIENT makes SQLite take its own copy of the bytes. That lets callers bind temporaries
// such as reversed + '.', which are gone before the step runs.
void bindText(sqlite3_stmt* stmt, int index, const QByteArray& text) {
    sqlite3_bind_text(stmt, index, text.constData(), int(text.size()), SQLITE_TRANSIENT);
}

// Every insert must finish in one step. The reset readies the statement for the next row while its
// bindings stay in place, so each caller rebinds every parameter that changes from row to row.
void stepDone(sqlite3* db, sqlite3_stmt* stmt) {
    if (sqlite3_step(stmt) != SQLITE_DONE)
        die(db, sqlite3_sql(stmt));
    sqlite3_reset(stmt);
}

QByteArray reversedText(const QByteArray& text) {
    QByteArray reversed;
    for (qsizetype i = text.size() - 1; i >= 0; --i)
        reversed += text.at(i);
    return reversed;
}

// An empty optional stands for a NULL title, which is stored differently from an empty one.
struct Page {
    QByteArray url;
    std::optional<QByteArray> title;
};

// One page of the kind `kind` (0 to 99): the first ten are on the site.
Page makePage(int kind, int i, std::mt19937& random, const QByteArray& site) {
    // The question number is drawn on every call, even for kinds that never use it, so the
    // generator advances the same way whatever the kind. It lies in 100000 to 999999.
    const QByteArray number = QByteArray::number(i);
    const QByteArray question = QByteArray::number(100000 + random() % 900000);
    switch (kind) {
    case 0:
    case 1:
    case 2:
        // Three kinds out of a hundred are plain answer pages, about 3 % of all rows.
        return {site + "/q/" + question + ".html", QByteArray("回答成功 - 问题") + question};
    case 3:
        return {site + "/q/" + question + ".html?report=" + number, QByteArray("检举问题") + question};
    case 4:
        return {site + "/q/" + question + ".html?move=" + number, QByteArray("  问题") + question + " 转移分类  "};
    case 5:
        return {site + "/z/UserSolvedQuestion,$" + question, QByteArray("删除问题")};
    case 6:
        return {site + "/z/UserPendingQuestion,$" + question, QByteArray("删除问题")};
    case 7:
        // Kinds 7 and 8 give the site a NULL title and an empty title.
        return {site + "/q/" + question + ".html", std::nullopt};
    case 8:
        return {site + "/browse/" + number, QByteArray()};
    case 9:
        return {site + "/q/" + question + ".html", QByteArray("回答成功")};
    default:
        break;
    }
    // Pages off the site draw a host and then a title kind. Kinds 4 and 5 share the default, so
    // that form takes a third of these titles and each other form a sixth.
    static const char* const hosts[] = {"http://news.example.com", "https://www.example.org",
                                        "https://search.example.net", "http://forum.example.cn",
                                        "https://video.example.com"};
    const QByteArray host = hosts[random() % 5];
    const QByteArray url = host + "/" + number + "/item?id=" + question;
    switch (random() % 6) {
    case 0:
        return {url, QByteArray()};
    case 1:
        return {url, std::nullopt};
    case 2:
        return {url, QByteArray("一个很长的中文页面标题，").repeated(12) + number};
    case 3:
        return {url, QByteArray("Some page about things number ") + number};
    default:
        return {url, QByteArray("新闻 ") + number + " - 网站"};
    }
}

} // namespace

void writeChromiumHistory(const QString& path, int n, const QDate& today, const QString& siteBase, unsigned seed) {
    // A leftover journal beside a freshly created file of the same name would be taken as
    // belonging to it, so the journal is removed along with the file.
    QFile::remove(path);
    QFile::remove(path + QStringLiteral("-journal"));
    sqlite3* db = nullptr;
    if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK)
        die(db, "open");
    // The file is rebuilt from nothing on every call, so durability is switched off and the
    // journal kept in memory to make writing fast.
    exec(db, "PRAGMA synchronous=OFF; PRAGMA journal_mode=MEMORY; PRAGMA page_size=4096");
    exec(db, ChromiumHistorySchema);
    // All n pages and their visits go into one transaction, which avoids a commit per row.
    exec(db, "BEGIN");
    sqlite3_stmt* url = prepare(db, "INSERT INTO urls(url, title, visit_count, typed_count, last_visit_time, hidden) "
                                    "VALUES(?1, ?2, ?3, 0, ?4, 0)");
    sqlite3_stmt* visit = prepare(db, "INSERT INTO visits(url, visit_time, from_visit, transition, segment_id, "
                                      "visit_duration) VALUES(?1, ?2, 0, 805306368, 0, 0)");

    std::mt19937 random(seed);
    const QByteArray site = siteBase.toUtf8();
    // Visits fall in the 90 local days that end with today.
    const qint64 end = toChromiumTime(QDateTime(today.addDays(1), QTime(0, 0)));
    // 90 days in microseconds is 90 × 86400 × 1000000 = 7776000000000, beyond 32 bits, hence the
    // qint64 product.
    const qint64 span = qint64(90) * 86400 * 1000000;
    for (int i = 0; i < n; ++i) {
        const Page page = makePage(int(random() % 100), i, random, site);
        // The last visit lies between end - span and end - 1, never past the end of today.
        const qint64 time = end - 1 - std::uniform_int_distribution<qint64>(0, span - 1)(random);
        // One to three visits per page, stored as visit_count and matched by that many visit rows.
        const int visits = 1 + int(random() % 3);
        bindText(url, 1, page.url);
        if (page.title)
            bindText(url, 2, *page.title);
        else
            sqlite3_bind_null(url, 2);
        sqlite3_bind_int(url, 3, visits);
        sqlite3_bind_int64(url, 4, time);
        stepDone(db, url);
        // The id of the row just inserted links each visit to its page.
        const qint64 id = sqlite3_last_insert_rowid(db);
        for (int v = 0; v < visits; ++v) {
            sqlite3_bind_int64(visit, 1, id);
            // Each further visit is one hour (3600 × 1000000) earlier than the one before. The
            // first visit equals the stored last visit, and the earlier ones may fall up to two
            // hours before the 90-day window.
            sqlite3_bind_int64(visit, 2, time - qint64(v) * 3600 * 1000000);
            stepDone(db, visit);
        }
    }
    sqlite3_finalize(url);
    sqlite3_finalize(visit);
    exec(db, "COMMIT");
    sqlite3_close(db);
}

void writeFirefoxHistory(const QString& path, int n, const QDate& today, const QString& siteBase, unsigned seed) {
    // The write-ahead log and its shared-memory file are removed with the database, so none of
    // them belongs to an earlier file.
    for (const char* suffix : {"", "-wal", "-shm"})
        QFile::remove(path + QString::fromLatin1(suffix));
    sqlite3* db = nullptr;
    if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK)
        die(db, "open");
    // The page size is set before the schema creates any table, because it cannot change once the
    // file holds content.
    exec(db, "PRAGMA synchronous=OFF; PRAGMA page_size=32768");
    exec(db, FirefoxPlacesSchema);
    exec(db, "BEGIN");
    sqlite3_stmt* place =
        prepare(db, "INSERT INTO moz_places(url, title, rev_host, visit_count, last_visit_date, guid, "
                    "url_hash) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    sqlite3_stmt* visit = prepare(db, "INSERT INTO moz_historyvisits(from_visit, place_id, visit_date, visit_type, "
                                      "session, source) VALUES(0, ?1, ?2, 1, 0, 0)");
    std::mt19937 random(seed);
    const QByteArray site = siteBase.toUtf8();
    // Microseconds since 1970, the 90 local days that end with today.
    const qint64 end = QDateTime(today.addDays(1), QTime(0, 0)).toMSecsSinceEpoch() * 1000;
    const qint64 span = qint64(90) * 86400 * 1000000;
    for (int i = 0; i < n; ++i) {
        const Page page = makePage(int(random() % 100), i, random, site);
        const qint64 time = end - 1 - std::uniform_int_distribution<qint64>(0, span - 1)(random);
        const int visits = 1 + int(random() % 3);
        const QByteArray host = page.url.mid(page.url.indexOf("//") + 2).split('/').first();
        const QByteArray reversed = reversedText(host);
        bindText(place, 1, page.url);
        if (page.title)
            bindText(place, 2, *page.title);
        else
            sqlite3_bind_null(place, 2);
        bindText(place, 3, reversed + '.');
        sqlite3_bind_int(place, 4, visits);
        sqlite3_bind_int64(place, 5, time);
        // A 12-character guid from i in base 36, padded on the left with x: i = 35 gives
        // "xxxxxxxxxxxz".
        bindText(place, 6, QByteArray::number(i, 36).rightJustified(12, 'x'));
        sqlite3_bind_int64(place, 7, qint64(qHash(page.url)));
        stepDone(db, place);
        const qint64 id = sqlite3_last_insert_rowid(db);
        for (int v = 0; v < visits; ++v) {
            sqlite3_bind_int64(visit, 1, id);
            sqlite3_bind_int64(visit, 2, time - qint64(v) * 3600 * 1000000);
            stepDone(db, visit);
        }
    }
    sqlite3_finalize(place);
    sqlite3_finalize(visit);
    exec(db, "COMMIT");
    // A browser that quit cleanly leaves its log copied into the file and empty.
    exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
    sqlite3_close(db);
}

double siteScanSeconds(const QString& path, bool firefox, const QString& siteBase) {
    const auto start = std::chrono::steady_clock::now();
    sqlite3* db = nullptr;
    // Opened through an immutable URI, SQLite takes no locks and does not look for a journal or
    // log beside the file. Path characters other than '/' are percent-encoded so the URI parses.
    const QByteArray uri = "file:" + QUrl::toPercentEncoding(path, "/") + "?immutable=1";
    if (sqlite3_open_v2(uri.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) != SQLITE_OK)
        die(db, "open");
    sqlite3_stmt* scan = nullptr;
    const QByteArray site = siteBase.toUtf8();
    if (firefox) {
        // The host is everything after the scheme, so the lookup matches only when siteBase has no
        // path after its host.
        const QByteArray host = site.mid(site.indexOf("//") + 2);
        scan = prepare(db, "SELECT url, title, last_visit_date FROM moz_places WHERE rev_host = ?1");
        bindText(scan, 1, reversedText(host) + '.');
    } else {
        // Two bounds on url make this a range query from the site's base address, rather than a
        // filter applied to every row.
        scan = prepare(db, "SELECT url, title, last_visit_time FROM urls WHERE url >= ?1 AND url < ?2");
        bindText(scan, 1, site);
        bindText(scan, 2, site + "\xF4\x90\x80\x80");
    }
    std::uint64_t checksum = 0;
    int rc;
    // Adding each row's lengths and time makes SQLite deliver every selected column, as a real
    // reader would.
    while ((rc = sqlite3_step(scan)) == SQLITE_ROW) {
        checksum += std::uint64_t(sqlite3_column_bytes(scan, 0));
        if (sqlite3_column_text(scan, 1))
            checksum += std::uint64_t(sqlite3_column_bytes(scan, 1));
        checksum += std::uint64_t(sqlite3_column_int64(scan, 2));
    }
    if (rc != SQLITE_DONE)
        die(db, "scan");
    sqlite3_finalize(scan);
    sqlite3_close(db);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Printing on a value the checksum could take makes the reads above observable, so none of
    // them can be left out.
    if (checksum == 42)
        std::fprintf(stderr, " ");
    return seconds;
}

void leaveTransactionUnderWay(const QString& path, bool firefox) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK)
        die(db, "open");
    if (firefox) {
        // Commits that stay in the log: no checkpoint, neither now nor when the connection closes.
        sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        // Ids start at 1, so every fiftieth row changes: 2 %, or 20 rows when n is 1000.
        exec(db, "PRAGMA wal_autocheckpoint=0; UPDATE moz_places SET frecency = frecency + 1 WHERE id % 50 = 0");
        sqlite3_close(db);
        return;
    }
    // The journal of a transaction under way, taken while the transaction holds it; the file itself is as before.
    exec(db, "PRAGMA journal_mode=DELETE; BEGIN; UPDATE urls SET visit_count = visit_count + 1 WHERE id % 50 = 0");
    exec(db, "PRAGMA cache_spill=0");
    // QFile::copy does not overwrite an existing file, so an earlier copy is removed first.
    QFile::remove(path + QStringLiteral("-journal.kept"));
    QFile::copy(path + QStringLiteral("-journal"), path + QStringLiteral("-journal.kept"));
    // Rolling back deletes the live journal. Renaming the copy afterwards puts back a journal with
    // no transaction behind it, which the next reader of the file must handle.
    exec(db, "ROLLBACK");
    sqlite3_close(db);
    QFile::rename(path + QStringLiteral("-journal.kept"), path + QStringLiteral("-journal"));
}

// Reads the Chromium urls table without any filter: the baseline of a full pass over the file.
double floorScanSeconds(const QString& path) {
    const auto start = std::chrono::steady_clock::now();
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        die(db, "open");
    sqlite3_stmt* scan = prepare(db, "SELECT url, title, last_visit_time FROM urls");
    // Touch every value, so the scan does the work any reader must do.
    std::uint64_t checksum = 0;
    int rc;
    while ((rc = sqlite3_step(scan)) == SQLITE_ROW) {
        checksum += std::uint64_t(sqlite3_column_bytes(scan, 0));
        if (sqlite3_column_text(scan, 0))
            checksum += std::uint8_t(*sqlite3_column_text(scan, 0));
        if (sqlite3_column_text(scan, 1))
            checksum += std::uint64_t(sqlite3_column_bytes(scan, 1));
        checksum += std::uint64_t(sqlite3_column_int64(scan, 2));
    }
    if (rc != SQLITE_DONE)
        die(db, "scan");
    sqlite3_finalize(scan);
    sqlite3_close(db);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Keeps the compiler from dropping the reads.
    if (checksum == 42)
        std::fprintf(stderr, " ");
    return seconds;
}
