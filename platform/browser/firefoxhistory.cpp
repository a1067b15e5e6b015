/*
 * Reads and writes a Firefox places.sqlite through the ProfileHistory base. It supplies the SQL
 * that selects visited places in rowid order, optionally filtered by an exact URL prefix and a
 * last-visit range, and converts the stored microsecond times. Every change runs inside write(),
 * after prepareWriting has turned foreign keys on. addUrl finds or creates the origin and the
 * place, computes url_hash and a random guid itself, and adds a visit row; deleteUrl and clear
 * remove visits and unreferenced places, mark the rest unvisited, then drop orphaned dependent
 * rows. Tables and columns are probed on each call, so older schemas without origins,
 * recalc_frecency or visit tables still get statements that fit them.
 */
#include "firefoxhistory.h"

#include "historydatabase.h"
#include "historystatement.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QUrl>

#include <sqlite3.h>

#include <algorithm>

namespace {

// The visit_type that addUrl gives each visit row it adds.
constexpr std::int64_t LinkVisit = 1;

// Per byte: rotate the 32-bit hash left by 5, xor in the byte, multiply by the constant modulo
// 2^32. Empty input gives 0; the single byte 0x61 gives 2654435769 × 97 mod 2^32 = 4077199129.
std::uint32_t hashBytes(const char* data, qsizetype size) {
    std::uint32_t hash = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const std::uint32_t rotated = (hash << 5) | (hash >> 27);
        hash = 0x9E3779B9u * (rotated ^ static_cast<unsigned char>(data[i]));
    }
    return hash;
}

// Twelve characters, each drawn from the 64-symbol alphabet; bounded(64) yields 0 to 63, so the
// terminating NUL is never picked.
QString newGuid() {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    QString guid;
    for (int i = 0; i < 12; ++i)
        guid += QLatin1Char(alphabet[QRandomGenerator::global()->bounded(64)]);
    return guid;
}

// Reverses character by character and appends a dot: "example.org" becomes "gro.elpmaxe.", and an
// empty host becomes ".".
QString reversedHost(const QString& host) {
    QString reversed;
    for (qsizetype i = host.size() - 1; i >= 0; --i)
        reversed += host.at(i);
    return reversed + QLatin1Char('.');
}

} // namespace

std::uint64_t FirefoxHistory::urlHash(const QByteArray& url) {
    // Only the first 1500 bytes count; the scheme's hash sits above the 32 bits of the whole URL's.
    const std::uint32_t whole = hashBytes(url.constData(), std::min<qsizetype>(url.size(), 1500));
    // The scheme only counts when a colon lies in the first 50 bytes; otherwise the upper bits
    // stay zero.
    const qsizetype colon = url.left(50).indexOf(':');
    if (colon < 0)
        return whole;
    const std::uint64_t scheme = hashBytes(url.constData(), colon) & 0xFFFFu;
    // The whole URL's hash is below 2^32, so the addition cannot carry into the scheme's 16 bits,
    // which land in bits 32 to 47.
    return (scheme << 32) + whole;
}

const char* FirefoxHistory::selectAllSql() const {
    return "SELECT url, title, last_visit_date FROM moz_places WHERE last_visit_date IS NOT NULL ORDER BY rowid";
}

const char* FirefoxHistory::selectPrefixSql() const {
    // An exact, case-sensitive prefix test that LIKE (case-blind, with its own wildcards) would not give.
    return "SELECT url, title, last_visit_date FROM moz_places WHERE last_visit_date IS NOT NULL AND "
           "substr(url, 1, length(?1)) = ?1 ORDER BY rowid";
}

const char* FirefoxHistory::selectVisitedSql() const {
    // The index on last_visit_date (moz_places_lastvisitdateindex) holds the rowids of the range; fetched by
    // rowid from the IN list, in ascending order, the rows come in row order without a sort.
    return "SELECT url, title, last_visit_date FROM moz_places WHERE rowid IN (SELECT rowid FROM moz_places WHERE "
           "last_visit_date >= ?2 AND last_visit_date < ?3) ORDER BY rowid";
}

const char* FirefoxHistory::selectVisitedPrefixSql() const {
    // As above, with the exact, case-sensitive prefix test of selectPrefixSql.
    return "SELECT url, title, last_visit_date FROM moz_places WHERE rowid IN (SELECT rowid FROM moz_places WHERE "
           "last_visit_date >= ?2 AND last_visit_date < ?3) AND substr(url, 1, length(?1)) = ?1 ORDER BY rowid";
}

QDateTime FirefoxHistory::visitTime(std::int64_t stored) const {
    return timeFromUnixMicroseconds(stored);
}

std::int64_t FirefoxHistory::storedTime(const QDateTime& when) const {
    return unixMicroseconds(when);
}

bool FirefoxHistory::browserRunning() const {
    const QString target = QFile::symLinkTarget(profile().profileDir + QStringLiteral("/lock"));
    if (target.isEmpty())
        return false;
    QString name = QFileInfo(target).fileName();
    name = name.mid(name.lastIndexOf(QLatin1Char(':')) + 1);
    if (name.startsWith(QLatin1Char('+')))
        name.remove(0, 1);
    return processAlive(name.toLongLong());
}

void FirefoxHistory::addUrl(const QString& url, const QString& title, const QDateTime& when) {
    write([&](HistoryDatabase& db) {
        const std::int64_t time = storedTime(when);
        const QStringList placeColumns = db.columns(QStringLiteral("moz_places"));
        // Older schemas lack these columns and tables; the statements below add them only when
        // present.
        const bool hasRecalc = placeColumns.contains(QStringLiteral("recalc_frecency"));
        const bool hasOrigins =
            placeColumns.contains(QStringLiteral("origin_id")) && db.hasTable(QStringLiteral("moz_origins"));

        const QUrl parsed(url);
        std::optional<std::int64_t> originId;
        if (hasOrigins && !parsed.host().isEmpty()) {
            const QString prefix = parsed.scheme() + QStringLiteral("://");
            const QString host =
                parsed.port() >= 0 ? parsed.host() + QLatin1Char(':') + QString::number(parsed.port()) : parsed.host();
            HistoryStatement(db, "INSERT OR IGNORE INTO moz_origins(prefix, host, frecency) VALUES(?1, ?2, 0)")
                .bind(1, prefix)
                .bind(2, host)
                .run();
            // Looked up after the insert, so the id is found whether the insert added a row or was
            // ignored.
            HistoryStatement find(db, "SELECT id FROM moz_origins WHERE prefix = ?1 AND host = ?2");
            find.bind(1, prefix).bind(2, host);
            if (find.step())
                originId = find.int64(0);
        }

        std::int64_t id = 0;
        {
            // When several places share the URL, the one with the lowest id gets the visit.
            HistoryStatement find(db, "SELECT id FROM moz_places WHERE url = ?1 ORDER BY id LIMIT 1");
            find.bind(1, url);
            if (find.step())
                id = find.int64(0);
        }
        if (id != 0) {
            const QString sql = QStringLiteral("UPDATE moz_places SET title = ?1, visit_count = visit_count + 1, "
                                               "last_visit_date = ?2%1 WHERE id = ?3")
                                    .arg(hasRecalc ? QStringLiteral(", recalc_frecency = 1") : QString());
            HistoryStatement(db, sql.toUtf8().constData()).bind(1, title).bind(2, time).bind(3, id).run();
        } else {
            // %1/%2 add the optional column names and %3/%4 their values, in the same order, so
            // columns and values stay paired. A new place starts with one visit and frecency -1.
            const QString sql =
                QStringLiteral("INSERT INTO moz_places(url, title, rev_host, visit_count, hidden, typed, frecency, "
                               "last_visit_date, guid, foreign_count, url_hash%1%2) "
                               "VALUES(?1, ?2, ?3, 1, 0, 0, -1, ?4, ?5, 0, ?6%3%4)")
                    .arg(hasOrigins ? QStringLiteral(", origin_id") : QString(),
                         hasRecalc ? QStringLiteral(", recalc_frecency") : QString(),
                         hasOrigins ? QStringLiteral(", ?7") : QString(),
                         hasRecalc ? QStringLiteral(", 1") : QString());
            HistoryStatement insert(db, sql.toUtf8().constData());
            insert.bind(1, url).bind(2, title).bind(3, reversedHost(parsed.host())).bind(4, time).bind(5, newGuid());
            // The hash is below 2^48, so it fits a signed 64-bit value unchanged.
            insert.bind(6, std::int64_t(urlHash(url.toUtf8())));
            if (hasOrigins) {
                // No host, or an origin that could not be found, leaves origin_id NULL.
                if (originId)
                    insert.bind(7, *originId);
                else
                    insert.bindNull(7);
            }
            insert.run();
            // The new place's rowid becomes the visit's place_id below.
            id = sqlite3_last_insert_rowid(db.handle());
        }
        if (db.hasTable(QStringLiteral("moz_historyvisits")))
            HistoryStatement(db, "INSERT INTO moz_historyvisits(from_visit, place_id, visit_date, visit_type, session, "
                                 "source) VALUES(0, ?1, ?2, ?3, 0, 0)")
                .bind(1, id)
                .bind(2, time)
                .bind(3, LinkVisit)
                .run();
    });
}

namespace {

// Tables that lose their rows with the places or visits removed. Older files declare no foreign keys for them,
// and a place or visit id is used again by the next row added, so a row left behind would attach to a later page.
struct Dependent {
    // The dependent table, its column holding the owner's id, and the owning table.
    const char* table;
    const char* key;
    const char* owner;
};
constexpr Dependent dependents[] = {
    {"moz_annos", "place_id", "moz_places"},
    {"moz_inputhistory", "place_id", "moz_places"},
    {"moz_places_metadata", "place_id", "moz_places"},
    {"moz_places_extra", "place_id", "moz_places"},
    {"moz_historyvisits_extra", "visit_id", "moz_historyvisits"},
};

// For each dependent table present, deletes rows whose key matches no id of its owner, or every
// row when the owner table is gone.
void dropOrphans(HistoryDatabase& db) {
    for (const Dependent& dependent : dependents) {
        const QString owner = QString::fromLatin1(dependent.owner);
        if (!db.hasTable(QString::fromLatin1(dependent.table)))
            continue;
        // Without the owning table nothing owns the rows any more.
        const QString sql = db.hasTable(owner)
                                ? QStringLiteral("DELETE FROM %1 WHERE %2 NOT IN (SELECT id FROM %3)")
                                      .arg(QLatin1String(dependent.table), QLatin1String(dependent.key), owner)
                                : QStringLiteral("DELETE FROM %1").arg(QLatin1String(dependent.table));
        db.exec(sql.toUtf8().constData());
    }
    // Removes origins that no place points at; the NOT NULL filter matters, since a NULL in a NOT
    // IN list would make it match nothing and keep every origin.
    if (db.hasTable(QStringLiteral("moz_origins")) &&
        db.columns(QStringLiteral("moz_places")).contains(QStringLiteral("origin_id")))
        db.exec("DELETE FROM moz_origins WHERE id NOT IN (SELECT origin_id FROM moz_places WHERE origin_id NOT NULL)");
}

// Marks places as unvisited, so the select queries, which require last_visit_date, no longer list
// them. `where` is appended as is; an empty one applies to every row.
QString unvisitSql(HistoryDatabase& db, const QString& where) {
    const bool hasRecalc = db.columns(QStringLiteral("moz_places")).contains(QStringLiteral("recalc_frecency"));
    return QStringLiteral("UPDATE moz_places SET visit_count = 0, last_visit_date = NULL%1%2")
        .arg(hasRecalc ? QStringLiteral(", recalc_frecency = 1") : QString(), where);
}

} // namespace

void FirefoxHistory::prepareWriting(HistoryDatabase& db) const {
    // SQLite keeps foreign keys unenforced unless each connection asks, and the pragma is ignored inside a
    // transaction.
    db.exec("PRAGMA foreign_keys = ON");
}

void FirefoxHistory::deleteUrl(const QString& url) {
    write([&](HistoryDatabase& db) {
        // Visits and metadata go first, while their places can still be found by URL.
        if (db.hasTable(QStringLiteral("moz_historyvisits")))
            HistoryStatement(db, "DELETE FROM moz_historyvisits WHERE place_id IN "
                                 "(SELECT id FROM moz_places WHERE url = ?1)")
                .bind(1, url)
                .run();
        if (db.hasTable(QStringLiteral("moz_places_metadata")))
            HistoryStatement(db, "DELETE FROM moz_places_metadata WHERE place_id IN "
                                 "(SELECT id FROM moz_places WHERE url = ?1)")
                .bind(1, url)
                .run();
        // A place that bookmarks or keywords still count is kept, and the next statement marks it
        // unvisited instead.
        HistoryStatement(db, "DELETE FROM moz_places WHERE url = ?1 AND foreign_count = 0").bind(1, url).run();
        HistoryStatement(db, unvisitSql(db, QStringLiteral(" WHERE url = ?1")).toUtf8().constData()).bind(1, url).run();
        dropOrphans(db);
    });
}

void FirefoxHistory::clear() {
    write([&](HistoryDatabase& db) {
        if (db.hasTable(QStringLiteral("moz_historyvisits")))
            db.exec("DELETE FROM moz_historyvisits");
        if (db.hasTable(QStringLiteral("moz_places_metadata")))
            db.exec("DELETE FROM moz_places_metadata");
        // As in deleteUrl: referenced places survive and are then reset to unvisited by the
        // statement after.
        db.exec("DELETE FROM moz_places WHERE foreign_count = 0");
        db.exec(unvisitSql(db, QString()).toUtf8().constData());
        dropOrphans(db);
    });
}
