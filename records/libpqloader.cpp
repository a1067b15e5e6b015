// The PostgreSQL client library is loaded when the first server call is made, not when a program starts: most
// users keep their counts in the work database file, and libpq brings TLS, Kerberos and LDAP libraries with it.
// The functions of libpq that the ledger calls are defined here under their own names; each loads the library
// once and hands the call to the library's function.
#include "workerror.h"

#include <libpq-fe.h>

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace {

// Opens the library on the first call from any thread and keeps the handle for the life of the
// process. std::call_once runs the dlopen exactly once, so concurrent first calls wait for the
// same attempt. A failed dlopen still returns normally, which marks the flag done, so the load is
// never tried again and every later call sees a null handle. RTLD_NOW resolves all of libpq's own
// symbols at load time, so a broken install fails here and not in the middle of a statement.
void* library() {
    static void* handle = nullptr;
    static std::once_flag once;
    std::call_once(once, [] { handle = ::dlopen("libpq.so.5", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE); });
    return handle;
}

// The library's function `name`; a library that cannot be loaded is said when a connection is asked for, so the
// functions that need a connection or a result are never reached without it.
template <typename Function> Function resolve(const char* name) {
    // Gives a null pointer when the library is missing or lacks `name`.
    void* handle = library();
    // dlsym on the library's own handle searches that library and its dependencies. It therefore
    // finds libpq's function and not the wrapper of the same name defined below.
    return reinterpret_cast<Function>(handle ? ::dlsym(handle, name) : nullptr);
}

// Each wrapper holds its target in a function-local static, so the symbol is looked up once, on
// the wrapper's first call, and C++ makes that initialisation thread-safe. decltype(&::name) takes
// the wrapper's own signature from libpq-fe.h, so the cast gives the target exactly the prototype
// the callers compiled against.
#define VARDUNE_LIBPQ(name) static const auto real = resolve<decltype(&::name)>(#name)

} // namespace

extern "C" {

// Connecting is the gate for every other call. Without the library it throws ServerUnreachable, so
// no PGconn, and no result derived from one, ever exists.
PGconn* PQconnectStartParams(const char* const* keywords, const char* const* values, int expandDbname) {
    VARDUNE_LIBPQ(PQconnectStartParams);
    if (!real) {
        // dlerror holds the text of the last dl failure, here the dlopen or dlsym that left `real`
        // null. It may already have been read and cleared, hence the fixed fallback.
        const char* why = ::dlerror();
        throw WorkError(ErrorNumber::ServerUnreachable,
                        std::string("the PostgreSQL client library libpq.so.5 cannot be loaded: ") +
                            (why ? why : "unknown reason"));
    }
    return real(keywords, values, expandDbname);
}

// Parsing is needed before any connection exists, so it cannot throw. Without the library it
// returns null, as libpq does for an unparseable string, and sets no message for the caller to
// free.
PQconninfoOption* PQconninfoParse(const char* conninfo, char** errmsg) {
    VARDUNE_LIBPQ(PQconninfoParse);
    if (!real) {
        if (errmsg)
            *errmsg = nullptr;
        return nullptr;
    }
    return real(conninfo, errmsg);
}

// Only a result of PQconninfoParse reaches this, and that is always null when the library is
// absent, so there is nothing to free.
void PQconninfoFree(PQconninfoOption* options) {
    VARDUNE_LIBPQ(PQconninfoFree);
    if (real)
        real(options);
}

// From here on `real` is called unchecked. Each of these functions takes a connection, a result or
// a cancel object, and none of those exists unless PQconnectStartParams found the library.
PostgresPollingStatusType PQconnectPoll(PGconn* conn) {
    VARDUNE_LIBPQ(PQconnectPoll);
    return real(conn);
}
ConnStatusType PQstatus(const PGconn* conn) {
    VARDUNE_LIBPQ(PQstatus);
    return real(conn);
}
PGTransactionStatusType PQtransactionStatus(const PGconn* conn) {
    VARDUNE_LIBPQ(PQtransactionStatus);
    return real(conn);
}
char* PQerrorMessage(const PGconn* conn) {
    VARDUNE_LIBPQ(PQerrorMessage);
    return real(conn);
}
int PQsocket(const PGconn* conn) {
    VARDUNE_LIBPQ(PQsocket);
    return real(conn);
}
int PQserverVersion(const PGconn* conn) {
    VARDUNE_LIBPQ(PQserverVersion);
    return real(conn);
}
const char* PQparameterStatus(const PGconn* conn, const char* paramName) {
    VARDUNE_LIBPQ(PQparameterStatus);
    return real(conn, paramName);
}
void PQfinish(PGconn* conn) {
    VARDUNE_LIBPQ(PQfinish);
    real(conn);
}
int PQsetnonblocking(PGconn* conn, int arg) {
    VARDUNE_LIBPQ(PQsetnonblocking);
    return real(conn, arg);
}
PQnoticeProcessor PQsetNoticeProcessor(PGconn* conn, PQnoticeProcessor proc, void* arg) {
    VARDUNE_LIBPQ(PQsetNoticeProcessor);
    return real(conn, proc, arg);
}
int PQflush(PGconn* conn) {
    VARDUNE_LIBPQ(PQflush);
    return real(conn);
}
int PQconsumeInput(PGconn* conn) {
    VARDUNE_LIBPQ(PQconsumeInput);
    return real(conn);
}
int PQisBusy(PGconn* conn) {
    VARDUNE_LIBPQ(PQisBusy);
    return real(conn);
}
int PQsendQuery(PGconn* conn, const char* query) {
    VARDUNE_LIBPQ(PQsendQuery);
    return real(conn, query);
}
int PQsendQueryParams(PGconn* conn, const char* command, int nParams, const Oid* paramTypes,
                      const char* const* paramValues, const int* paramLengths, const int* paramFormats,
                      int resultFormat) {
    VARDUNE_LIBPQ(PQsendQueryParams);
    return real(conn, command, nParams, paramTypes, paramValues, paramLengths, paramFormats, resultFormat);
}
int PQenterPipelineMode(PGconn* conn) {
    VARDUNE_LIBPQ(PQenterPipelineMode);
    return real(conn);
}
int PQexitPipelineMode(PGconn* conn) {
    VARDUNE_LIBPQ(PQexitPipelineMode);
    return real(conn);
}
PGpipelineStatus PQpipelineStatus(const PGconn* conn) {
    VARDUNE_LIBPQ(PQpipelineStatus);
    return real(conn);
}
int PQpipelineSync(PGconn* conn) {
    VARDUNE_LIBPQ(PQpipelineSync);
    return real(conn);
}
PGresult* PQgetResult(PGconn* conn) {
    VARDUNE_LIBPQ(PQgetResult);
    return real(conn);
}
int PQputCopyData(PGconn* conn, const char* buffer, int nbytes) {
    VARDUNE_LIBPQ(PQputCopyData);
    return real(conn, buffer, nbytes);
}
int PQputCopyEnd(PGconn* conn, const char* errormsg) {
    VARDUNE_LIBPQ(PQputCopyEnd);
    return real(conn, errormsg);
}
char* PQescapeIdentifier(PGconn* conn, const char* str, size_t len) {
    VARDUNE_LIBPQ(PQescapeIdentifier);
    return real(conn, str, len);
}
void PQfreemem(void* ptr) {
    VARDUNE_LIBPQ(PQfreemem);
    real(ptr);
}
PGcancel* PQgetCancel(PGconn* conn) {
    VARDUNE_LIBPQ(PQgetCancel);
    return real(conn);
}
int PQcancel(PGcancel* cancel, char* errbuf, int errbufsize) {
    VARDUNE_LIBPQ(PQcancel);
    return real(cancel, errbuf, errbufsize);
}
void PQfreeCancel(PGcancel* cancel) {
    VARDUNE_LIBPQ(PQfreeCancel);
    real(cancel);
}

ExecStatusType PQresultStatus(const PGresult* res) {
    VARDUNE_LIBPQ(PQresultStatus);
    return real(res);
}
char* PQresultErrorField(const PGresult* res, int fieldcode) {
    VARDUNE_LIBPQ(PQresultErrorField);
    return real(res, fieldcode);
}
char* PQresultErrorMessage(const PGresult* res) {
    VARDUNE_LIBPQ(PQresultErrorMessage);
    return real(res);
}
int PQntuples(const PGresult* res) {
    VARDUNE_LIBPQ(PQntuples);
    return real(res);
}
int PQnfields(const PGresult* res) {
    VARDUNE_LIBPQ(PQnfields);
    return real(res);
}
char* PQcmdTuples(PGresult* res) {
    VARDUNE_LIBPQ(PQcmdTuples);
    return real(res);
}
char* PQgetvalue(const PGresult* res, int row, int column) {
    VARDUNE_LIBPQ(PQgetvalue);
    return real(res, row, column);
}
int PQgetlength(const PGresult* res, int row, int column) {
    VARDUNE_LIBPQ(PQgetlength);
    return real(res, row, column);
}
int PQgetisnull(const PGresult* res, int row, int column) {
    VARDUNE_LIBPQ(PQgetisnull);
    return real(res, row, column);
}
void PQclear(PGresult* res) {
    VARDUNE_LIBPQ(PQclear);
    real(res);
}

} // extern "C"
