// Writes the empty work database that is delivered beside the programs: a valid SQLite file with no tables.
#include <sqlite3.h>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: makeworkdb FILE\n");
        return 2;
    }
    std::remove(argv[1]);
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, "PRAGMA page_size=4096; PRAGMA user_version=1;", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        std::fprintf(stderr, "makeworkdb: %s\n", sqlite3_errmsg(db));
    sqlite3_close(db);
    return rc == SQLITE_OK ? 0 : 1;
}
