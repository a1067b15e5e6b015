/*
 * Builds SQLite history files in the Chromium and Firefox layouts for the tests, reads single
 * columns back out of them, and holds a file open under an exclusive lock. Db wraps one connection
 * and turns every SQLite failure into a non-fatal gtest failure, so a broken fixture shows up as a
 * failed test and the test keeps running. Each writer deletes any old file, runs the schema, then
 * inserts every entry's rows inside one transaction, using statements prepared once and reset
 * after each step so the next entry can rebind them. queryColumn and queryValue open the file with
 * a fresh connection on each call. HeldDatabase keeps its connection for its whole lifetime, so
 * its lock lasts until it is destroyed.
 */
#include "historyfixtures.h"

#include "chromiumschema.h"
#include "firefoxschema.h"

#include "testenvironment.h"

#include <QFile>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

// Tables the clear must leave alone, with a row.
const char* const ChromiumExtraTables = R"sql(
CREATE TABLE downloads(id INTEGER PRIMARY KEY, guid VARCHAR NOT NULL, current_path LONGVARCHAR NOT NULL,
  target_path LONGVARCHAR NOT NULL, start_time INTEGER NOT NULL, received_bytes INTEGER NOT NULL,
  total_bytes INTEGER NOT NULL, state INTEGER NOT NULL, tab_url VARCHAR NOT NULL);
INSERT INTO downloads VALUES(1, 'd1', '/home/u/a.zip', '/home/u/a.zip', 13000000000000000, 10, 10, 1,
  'http://files.example/a.zip');
)sql";


// Owns one connection and closes it on destruction. A failed open is recorded as a test failure,
// but the object is still built, and exec and prepare then report their own failures.
struct Db {
    sqlite3* db = nullptr;
    explicit Db(const QString& path) {
        if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK)
            ADD_FAILURE() << "cannot open " << path.toStdString();
        // Fixtures live in a temporary folder: waiting for the disk buys nothing.
        exec("PRAGMA synchronous=OFF");
    }
    ~Db() { sqlite3_close(db); }
    // Runs one or more semicolon-separated statements. SQLite allocates the error text, so it is
    // freed with sqlite3_free, which accepts null when there was no error.
    void exec(const char* sql) {
        char* message = nullptr;
        if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK)
            ADD_FAILURE() << (message ? message : "?") << " in " << sql;
        sqlite3_free(message);
    }
    // Returns null after recording the failure. queryColumn checks for null before stepping.
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK)
            ADD_FAILURE() << sqlite3_errmsg(db) << " in " << sql;
        return stmt;
    }
};

// An absent value becomes SQL NULL. SQLITE_TRANSIENT makes SQLite copy the bytes, so the binding
// does not depend on the caller's array living on.
void bindText(sqlite3_stmt* stmt, int index, const std::optional<QByteArray>& text) {
    if (text)
        sqlite3_bind_text(stmt, index, text->constData(), int(text->size()), SQLITE_TRANSIENT);
    else
        sqlite3_bind_null(stmt, index);
}

// Zero means no chosen id. The column is left NULL, and the writers read the row id that SQLite
// actually assigned with sqlite3_last_insert_rowid.
void bindId(sqlite3_stmt* stmt, int index, qint64 id) {
    if (id)
        sqlite3_bind_int64(stmt, index, id);
    else
        sqlite3_bind_null(stmt, index);
}

// Every statement stepped here is an INSERT, so any result other than SQLITE_DONE is a failure.
// Resetting lets the same prepared statement run again, and its bindings stay in place until they
// are overwritten.
void runStep(Db& db, sqlite3_stmt* stmt) {
    if (sqlite3_step(stmt) != SQLITE_DONE)
        ADD_FAILURE() << sqlite3_errmsg(db.db);
    sqlite3_reset(stmt);
}

QString hostOf(const QByteArray& url) {
    const qsizetype start = url.indexOf("://");
    if (start < 0)
        return QString();
    const QByteArray rest = url.mid(start + 3);
    return QString::fromUtf8(rest.left(rest.indexOf('/')));
}

} // namespace

// For each entry it writes one urls row, one visits row per visit time, each followed at once by
// its visit_source row, and one keyword_search_terms row. After the loop it adds one segments,
// segment_usage and visited_links row for every url.
void writeChromiumFixture(const QString& path, const std::vector<FixtureEntry>& entries) {
    // Removing the file first lets the schema's CREATE statements run on an empty file.
    QFile::remove(path);
    Db db(path);
    db.exec(ChromiumHistorySchema);
    db.exec(ChromiumExtraTables);
    // A single transaction makes the many inserts one write and leaves the file either complete or
    // unchanged.
    db.exec("BEGIN");
    sqlite3_stmt* url = db.prepare("INSERT INTO urls(id, url, title, visit_count, typed_count, last_visit_time, hidden)"
                                   " VALUES(?1, ?2, ?3, 1, 0, ?4, 0)");
    // The parameters are numbered so that ?1 is the visit time and ?2 is the url id, matching the
    // bindings in the loop.
    sqlite3_stmt* visit = db.prepare("INSERT INTO visits(url, visit_time, from_visit, transition, segment_id, "
                                     "visit_duration) VALUES(?2, ?1, 0, 805306368, 0, 0)");
    // last_insert_rowid() is evaluated when the statement steps, so this must run directly after
    // each visits insert to pick up that visit's id.
    sqlite3_stmt* source = db.prepare("INSERT INTO visit_source(id, source) VALUES(last_insert_rowid(), 0)");
    sqlite3_stmt* extra = db.prepare("INSERT INTO keyword_search_terms VALUES(1, ?1, 'term', 'term')");
    for (const FixtureEntry& e : entries) {
        bindId(url, 1, e.id);
        bindText(url, 2, e.url);
        bindText(url, 3, e.title);
        // An entry without a time is stored with last_visit_time 0.
        sqlite3_bind_int64(url, 4, e.time.value_or(0));
        runStep(db, url);
        // The assigned id is read back because e.id may be 0, which leaves the choice to SQLite.
        const qint64 id = sqlite3_last_insert_rowid(db.db);
        // The entry's own time is its last visit, so it is appended after the earlier ones. An
        // entry without a time still gets one visit at 0.
        std::vector<qint64> visitTimes = e.earlierVisits;
        visitTimes.push_back(e.time.value_or(0));
        for (const qint64 time : visitTimes) {
            sqlite3_bind_int64(visit, 1, time);
            sqlite3_bind_int64(visit, 2, id);
            runStep(db, visit);
            runStep(db, source);
        }
        sqlite3_bind_int64(extra, 1, id);
        runStep(db, extra);
    }
    sqlite3_finalize(url);
    sqlite3_finalize(visit);
    sqlite3_finalize(source);
    sqlite3_finalize(extra);
    // These bulk inserts derive their rows from urls, so each url gets a segment with the same id.
    db.exec("INSERT INTO segments(id, name, url_id) SELECT id, 'seg' || id, id FROM urls;"
            "INSERT INTO segment_usage(segment_id, time_slot, visit_count) SELECT id, 0, 1 FROM segments;"
            "INSERT INTO visited_links(link_url_id, top_level_url, frame_url) SELECT id, '', '' FROM urls;");
    db.exec("COMMIT");
}

// Works like the Chromium writer, but visits are written only for entries that have a time, and
// every place also gets an annotation, an input-history row and a metadata row.
void writeFirefoxFixture(const QString& path, const std::vector<FixtureEntry>& entries) {
    QFile::remove(path);
    // The -wal and -shm files are deleted as well, so no log left over from an earlier file is
    // applied to the new one.
    QFile::remove(path + QStringLiteral("-wal"));
    QFile::remove(path + QStringLiteral("-shm"));
    Db db(path);
    db.exec(FirefoxPlacesSchema);
    db.exec("BEGIN");
    sqlite3_stmt* origin =
        db.prepare("INSERT OR IGNORE INTO moz_origins(prefix, host, frecency) VALUES('http://', ?1, 100)");
    // The guid is built from the chosen id, or from random() when ?1 is NULL. origin_id is looked
    // up by host and stays NULL when no origin row matches.
    sqlite3_stmt* place = db.prepare(
        "INSERT INTO moz_places(id, url, title, rev_host, visit_count, last_visit_date, guid, foreign_count, "
        "url_hash, origin_id) VALUES(?1, ?2, ?3, '', ?4, ?5, 'guid' || ifnull(?1, random()), ?6, 0, "
        "(SELECT id FROM moz_origins WHERE host = ?7))");
    sqlite3_stmt* visit = db.prepare("INSERT INTO moz_historyvisits(from_visit, place_id, visit_date, visit_type, "
                                     "session, source) VALUES(0, ?1, ?2, 1, 0, 0)");
    sqlite3_stmt* bookmark = db.prepare("INSERT INTO moz_bookmarks(type, fk, parent, position, title) "
                                        "VALUES(1, ?1, 3, 0, 'bookmark')");
    sqlite3_stmt* anno = db.prepare("INSERT INTO moz_annos(place_id, content) VALUES(?1, 'note')");
    sqlite3_stmt* input = db.prepare("INSERT INTO moz_inputhistory(place_id, input, use_count) VALUES(?1, 'in', 1)");
    sqlite3_stmt* metadata = db.prepare("INSERT INTO moz_places_metadata(place_id) VALUES(?1)");
    for (const FixtureEntry& e : entries) {
        // An entry without a URL has no host, so no origin row is written for it.
        const QString host = e.url ? hostOf(*e.url) : QString();
        const QByteArray hostBytes = host.toUtf8();
        if (!host.isEmpty()) {
            sqlite3_bind_text(origin, 1, hostBytes.constData(), int(hostBytes.size()), SQLITE_TRANSIENT);
            runStep(db, origin);
        }
        bindId(place, 1, e.id);
        bindText(place, 2, e.url);
        bindText(place, 3, e.title);
        // visit_count equals the earlier visits plus the last one; for example, two earlier visits
        // give 3. An entry without a time gets 0.
        sqlite3_bind_int64(place, 4, e.time ? qint64(e.earlierVisits.size()) + 1 : 0);
        // A missing time leaves last_visit_date NULL, and the visits step below is skipped for
        // that entry.
        if (e.time)
            sqlite3_bind_int64(place, 5, *e.time);
        else
            sqlite3_bind_null(place, 5);
        sqlite3_bind_int(place, 6, e.bookmarked ? 1 : 0);
        // ?7 is bound even when the host is empty, so the origin lookup finds nothing rather than
        // reusing the previous entry's host.
        sqlite3_bind_text(place, 7, hostBytes.constData(), int(hostBytes.size()), SQLITE_TRANSIENT);
        runStep(db, place);
        const qint64 id = sqlite3_last_insert_rowid(db.db);
        // These three rows are written for every place, whether or not it has any history.
        for (sqlite3_stmt* stmt : {anno, input, metadata}) {
            sqlite3_bind_int64(stmt, 1, id);
            runStep(db, stmt);
        }
        if (e.time) {
            std::vector<qint64> visitTimes = e.earlierVisits;
            visitTimes.push_back(*e.time);
            for (const qint64 time : visitTimes) {
                sqlite3_bind_int64(visit, 1, id);
                sqlite3_bind_int64(visit, 2, time);
                runStep(db, visit);
            }
        }
        if (e.bookmarked) {
            sqlite3_bind_int64(bookmark, 1, id);
            runStep(db, bookmark);
        }
    }
    // Every statement is finalized before COMMIT.
    for (sqlite3_stmt* stmt : {origin, place, visit, bookmark, anno, input, metadata})
        sqlite3_finalize(stmt);
    db.exec("COMMIT");
}

// Returns column 0 of each result row as text, turning SQL NULL into the string "NULL" so it can
// be compared with expected values. A statement that fails to prepare gives an empty vector.
std::vector<QString> queryColumn(const QString& file, const QString& sql) {
    Db db(file);
    std::vector<QString> values;
    sqlite3_stmt* stmt = db.prepare(sql.toUtf8().constData());
    while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        values.push_back(text ? QString::fromUtf8(text, sqlite3_column_bytes(stmt, 0)) : QStringLiteral("NULL"));
    }
    sqlite3_finalize(stmt);
    return values;
}

// Expects exactly one row. If there is none, it records the failure and returns an empty string.
QString queryValue(const QString& file, const QString& sql) {
    const std::vector<QString> values = queryColumn(file, sql);
    EXPECT_EQ(values.size(), 1u) << sql.toStdString();
    return values.empty() ? QString() : values.front();
}

// Uses exclusive locking mode, and BEGIN IMMEDIATE takes the write lock at once. The committed
// write leaves the lock with this connection until the destructor closes it, so other connections
// find the file busy meanwhile.
HeldDatabase::HeldDatabase(const QString& path) {
    if (sqlite3_open(path.toUtf8().constData(), &m_db) != SQLITE_OK)
        ADD_FAILURE() << "cannot open " << path.toStdString();
    // Like the browsers: exclusive locking mode, and the lock taken for good by a first write.
    exec(QStringLiteral("PRAGMA locking_mode=EXCLUSIVE; BEGIN IMMEDIATE; CREATE TABLE IF NOT EXISTS held(x); COMMIT;"));
}

HeldDatabase::~HeldDatabase() {
    sqlite3_close(m_db);
}

// Works the same way as Db::exec, but on the held connection.
void HeldDatabase::exec(const QString& sql) {
    char* message = nullptr;
    if (sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &message) != SQLITE_OK)
        ADD_FAILURE() << (message ? message : "?") << " in " << sql.toStdString();
    sqlite3_free(message);
}
