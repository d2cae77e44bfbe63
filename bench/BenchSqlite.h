#pragma once
// SQLite as the benchmarks' second arm, where its header is installed: ORVO_BENCH_SQLITE is
// defined then, and Exec runs one statement, printing what fails.

#if __has_include(<sqlite3.h>)
#include <sqlite3.h>
#include <cstdio>
#define ORVO_BENCH_SQLITE 1

inline void Exec(sqlite3* db, const char* sql)
{
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK)
    {
        std::fprintf(stderr, "sqlite: %s\n", err ? err : "?");
        sqlite3_free(err);
    }
}
#endif
