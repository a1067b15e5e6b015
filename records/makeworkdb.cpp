// Writes the empty work database delivered with the programs, from which each data folder gets its WorkDB.asa: a
// valid SQLite file with no tables. An existing file is kept (it may hold a user's counts) unless --fresh is given.
#include <sqlite3.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    const bool fresh = argc == 3 && std::strcmp(argv[1], "--fresh") == 0;
    if (argc != 2 && !fresh) {
        std::fprintf(stderr, "usage: makeworkdb [--fresh] FILE\n");
        return 2;
    }
    const char* path = argv[argc - 1];
    if (fresh) {
        std::remove(path);
    } else if (std::FILE* existing = std::fopen(path, "rb")) {
        std::fclose(existing);
        return 0;
    }
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, "PRAGMA page_size=4096; PRAGMA user_version=1;", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        std::fprintf(stderr, "makeworkdb: %s\n", sqlite3_errmsg(db));
    sqlite3_close(db);
    return rc == SQLITE_OK ? 0 : 1;
}
