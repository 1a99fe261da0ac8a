// lsqlite3: open, open_memory, version, complete and the constants; database exec, prepare,
// rows/nrows/urows, close, isopen, errcode, errmsg, last_insert_rowid, changes, busy_timeout;
// statement bind*, step, reset, finalize, get_value(s), get_named_values, rows/nrows/urows,
// columns. The one SQLite callback (exec's row function) runs the script as a protected call,
// so no Lua error or C++ exception unwinds through SQLite.
#include "script/lsqlite3.h"

#include <sqlite3.h>

#include <climits>
#include <cstring>

namespace {

// Registry names of the two metatables. luaL_checkudata compares a userdata's metatable against
// them, so a statement passed where a database is expected raises an argument error.
constexpr const char kDbType[] = "z8.sqlite3.db";
constexpr const char kStmtType[] = "z8.sqlite3.stmt";

struct Stmt;

// A database. Its open statements are listed so that closing it (or collecting it) finalises
// them first; the statements' userdata keep the database's userdata alive.
struct Db {
    // Null once closed, or when open failed. CheckDb refuses such a database, while close, isopen,
    // __gc and __tostring accept it.
    sqlite3* db = nullptr;
    // Head of a doubly linked list through Stmt::prev and Stmt::next. Prepare inserts at the head
    // and Stmt::Finalize unlinks.
    Stmt* statements = nullptr;
};

// A prepared statement, finalised when stmt is null. db is set only while the statement is on its
// database's list, so Finalize knows whether there is a list to unlink from.
struct Stmt {
    sqlite3_stmt* stmt = nullptr;
    Db* db = nullptr;
    Stmt* prev = nullptr;
    Stmt* next = nullptr;

    // A second call finds stmt null and returns SQLITE_OK. Otherwise it returns sqlite3_finalize's
    // code and clears db, prev and next, so neither the list head nor a neighbour points at a
    // finalised statement.
    int Finalize() {
        if (!stmt) return SQLITE_OK;
        int rc = sqlite3_finalize(stmt);
        stmt = nullptr;
        if (db) {
            if (prev)
                prev->next = next;
            else
                db->statements = next;
            if (next) next->prev = prev;
        }
        db = nullptr;
        prev = next = nullptr;
        return rc;
    }
};

// Each Finalize removes the current head, so the loop ends once every listed statement is
// finalised, and only then is the connection closed. On an already closed Db it returns SQLITE_OK
// without calling SQLite.
int CloseDb(Db* d) {
    while (d->statements) d->statements->Finalize();
    if (!d->db) return SQLITE_OK;
    int rc = sqlite3_close_v2(d->db);
    d->db = nullptr;
    return rc;
}

// luaL_error does not return, so the pointer handed back always has an open connection.
Db* CheckDb(lua_State* L, int index) {
    auto* d = static_cast<Db*>(luaL_checkudata(L, index, kDbType));
    if (!d->db) luaL_error(L, "attempt to use a closed sqlite database");
    return d;
}

Stmt* CheckStmt(lua_State* L, int index) {
    auto* s = static_cast<Stmt*>(luaL_checkudata(L, index, kStmtType));
    if (!s->stmt) luaL_error(L, "attempt to use a closed sqlite statement");
    return s;
}

// nil, code, message
int Failure(lua_State* L, int code, const char* message) {
    lua_pushnil(L);
    lua_pushinteger(L, code);
    // A null message falls back to SQLite's generic description of the code.
    lua_pushstring(L, message ? message : sqlite3_errstr(code));
    return 3;
}

// ---- values ----

void PushColumn(lua_State* L, sqlite3_stmt* stmt, int i) {
    // Integers stay 64-bit Lua integers and floats become Lua floats; NULL and any other type give
    // nil.
    switch (sqlite3_column_type(stmt, i)) {
        case SQLITE_INTEGER:
            lua_pushinteger(L, sqlite3_column_int64(stmt, i));
            break;
        case SQLITE_FLOAT:
            lua_pushnumber(L, sqlite3_column_double(stmt, i));
            break;
        case SQLITE_TEXT: {
            // A null text pointer yields an empty string rather than being read.
            const unsigned char* text = sqlite3_column_text(stmt, i);
            int n = sqlite3_column_bytes(stmt, i);
            lua_pushlstring(L, reinterpret_cast<const char*>(text), text ? size_t(n) : 0);
            break;
        }
        case SQLITE_BLOB: {
            // Blobs become Lua strings with their exact bytes, embedded NULs included. A
            // zero-length blob has a null pointer and gives "".
            const void* blob = sqlite3_column_blob(stmt, i);
            int n = sqlite3_column_bytes(stmt, i);
            lua_pushlstring(L, static_cast<const char*>(blob), blob ? size_t(n) : 0);
            break;
        }
        default:
            lua_pushnil(L);
    }
}

// The row as an array (1-based), as a table by column name, or as separate values.
enum RowForm { ROW_ARRAY, ROW_NAMED, ROW_UNPACKED };

int PushRow(lua_State* L, sqlite3_stmt* stmt, RowForm form) {
    // n is zero for statements that return no data, giving an empty table or no values.
    int n = sqlite3_column_count(stmt);
    if (form == ROW_UNPACKED) {
        // The unpacked form puts every column on the stack, so the stack is grown first;
        // luaL_checkstack raises instead of overflowing.
        luaL_checkstack(L, n, "too many columns");
        for (int i = 0; i < n; ++i) PushColumn(L, stmt, i);
        return n;
    }
    // Preallocates the array part for ROW_ARRAY or the hash part for ROW_NAMED. In the named form,
    // columns with the same name share one key and the later wins: SELECT 1 AS a, 2 AS a gives {a
    // = 2}.
    lua_createtable(L, form == ROW_ARRAY ? n : 0, form == ROW_NAMED ? n : 0);
    for (int i = 0; i < n; ++i) {
        PushColumn(L, stmt, i);
        if (form == ROW_ARRAY)
            lua_rawseti(L, -2, i + 1);
        else
            lua_setfield(L, -2, sqlite3_column_name(stmt, i));
    }
    return 1;
}

// Binds the Lua value at stack index to the 1-based parameter and returns SQLite's code. An
// unsupported type, such as a table, raises an argument error naming that index.
int BindValue(lua_State* L, sqlite3_stmt* stmt, int parameter, int index) {
    switch (lua_type(L, index)) {
        // An absent argument binds NULL just like nil.
        case LUA_TNONE:
        case LUA_TNIL:
            return sqlite3_bind_null(stmt, parameter);
        case LUA_TBOOLEAN:
            // true binds 1 and false binds 0.
            return sqlite3_bind_int(stmt, parameter, lua_toboolean(L, index));
        case LUA_TNUMBER:
            // Lua's number subtype decides the SQL type: 3 binds INTEGER 3, and 3.0 binds REAL
            // 3.0.
            if (lua_isinteger(L, index))
                return sqlite3_bind_int64(stmt, parameter, lua_tointeger(L, index));
            return sqlite3_bind_double(stmt, parameter, lua_tonumber(L, index));
        case LUA_TSTRING: {
            size_t n = 0;
            const char* s = lua_tolstring(L, index, &n);
            // SQLITE_TRANSIENT makes SQLite copy the bytes, so the Lua string may be collected
            // afterwards. The explicit length keeps embedded NULs.
            return sqlite3_bind_text64(stmt, parameter, s, n, SQLITE_TRANSIENT, SQLITE_UTF8);
        }
        default:
            return luaL_argerror(L, index, "nil, boolean, number or string expected");
    }
}

// ---- module functions ----

int Open(lua_State* L) {
    size_t length = 0;
    const char* name = luaL_checklstring(L, 1, &length);
    // SQLite takes the name as a C string, so a NUL inside would cut it short; such names are
    // rejected instead.
    if (std::memchr(name, 0, length)) return luaL_argerror(L, 1, "name contains a NUL byte");
    // Flags default to read-write plus create. Any other integer, such as OPEN_* constants
    // combined by the script, goes straight to sqlite3_open_v2.
    int flags = int(luaL_optinteger(L, 2, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
    // The userdata exists before the database opens and owns it at once, so no memory error
    // on the way can leak it.
    auto* d = static_cast<Db*>(lua_newuserdata(L, sizeof(Db)));
    *d = Db();
    luaL_setmetatable(L, kDbType);
    // Even on failure SQLite may hand back a handle, which carries the detailed message and must
    // still be closed.
    int rc = sqlite3_open_v2(name, &d->db, flags, nullptr);
    if (rc != SQLITE_OK) {
        lua_pushnil(L);
        lua_pushinteger(L, rc);
        // The message is read before CloseDb, because closing frees the handle it comes from. The
        // userdata stays on the stack with db null, so its later collection does nothing.
        lua_pushstring(L, d->db ? sqlite3_errmsg(d->db) : sqlite3_errstr(rc));
        CloseDb(d);
        return 3;
    }
    return 1;
}

int OpenMemory(lua_State* L) {
    // Discards every argument, flags included, so the in-memory database always opens with the
    // default flags.
    lua_settop(L, 0);
    lua_pushstring(L, ":memory:");
    return Open(L);
}

int Version(lua_State* L) {
    lua_pushstring(L, sqlite3_libversion());
    return 1;
}

int Complete(lua_State* L) {
    // sqlite3_complete only scans the text and compiles nothing; it reports whether the text ends
    // in a complete statement.
    lua_pushboolean(L, sqlite3_complete(luaL_checkstring(L, 1)));
    return 1;
}

// ---- database methods ----

// Prepares sql into a new statement userdata (pushed); failure: nil, code, message.
int Prepare(lua_State* L, Db* d, int sqlIndex) {
    size_t n = 0;
    const char* sql = luaL_checklstring(L, sqlIndex, &n);
    // sqlite3_prepare_v2 takes an int length, so longer text is refused before the cast could
    // wrap.
    if (n > size_t(INT_MAX)) return luaL_argerror(L, sqlIndex, "statement too long");
    // The userdata is created first, so a memory error raised here happens before any statement
    // exists. On failure it is left below the three failure values with stmt null, and its __gc
    // finalises nothing.
    auto* s = static_cast<Stmt*>(lua_newuserdata(L, sizeof(Stmt)));
    *s = Stmt();
    luaL_setmetatable(L, kStmtType);
    // The statement keeps its database's userdata alive.
    lua_pushvalue(L, 1);
    lua_setuservalue(L, -2);
    sqlite3_stmt* stmt = nullptr;
    // Passing the length spares SQLite a scan for a terminator. Only the first statement is
    // compiled, and any text after it is ignored.
    int rc = sqlite3_prepare_v2(d->db, sql, int(n), &stmt, nullptr);
    if (rc != SQLITE_OK) return Failure(L, rc, sqlite3_errmsg(d->db));
    // Empty, blank or comment-only text prepares successfully with no statement. It is reported as
    // misuse instead of returning a statement that cannot step.
    if (!stmt) return Failure(L, SQLITE_MISUSE, "no SQL statement in the text");
    // Linked only after success, at the head of the database's list, so CloseDb can finalise it
    // before the connection closes.
    s->stmt = stmt;
    s->db = d;
    s->next = d->statements;
    if (s->next) s->next->prev = s;
    d->statements = s;
    return 1;
}

int DbPrepare(lua_State* L) {
    return Prepare(L, CheckDb(L, 1), 2);
}

// Row function of exec, run inside a protected call: func(udata, columns, values, names).
struct ExecContext {
    lua_State* L;
    int function;   // stack index of the script function
    int udata;      // stack index of its first argument
    int errorSlot;  // where a failure of the script function is parked
    // ExecRow refills these for each row before ExecRowBody reads them. values holds null pointers
    // for SQL NULL.
    int columns;
    char** values;
    char** names;
    // result is the answer given to SQLite, where 1 stops the query. failed marks a script error
    // that is waiting at errorSlot.
    int result = 0;
    bool failed = false;
};

// Calls func(udata, columns, values, names), where values and names are 1-based arrays. Each value
// is a string or nil, as sqlite3_exec supplies it, so numbers arrive as text.
int ExecRowBody(lua_State* L) {
    // Arguments: the context, the script function and its first argument.
    auto* c = static_cast<ExecContext*>(lua_touserdata(L, 1));
    // Six slots: the function, udata, the count, two tables, and one value at a time inside the
    // loop.
    luaL_checkstack(L, 6, nullptr);
    lua_pushvalue(L, 2);
    lua_pushvalue(L, 3);
    lua_pushinteger(L, c->columns);
    lua_createtable(L, c->columns, 0);
    lua_createtable(L, c->columns, 0);
    for (int i = 0; i < c->columns; ++i) {
        if (c->values[i])
            lua_pushstring(L, c->values[i]);
        else
            lua_pushnil(L);
        lua_rawseti(L, -3, i + 1);
        lua_pushstring(L, c->names[i]);
        lua_rawseti(L, -2, i + 1);
    }
    // A script error raised here stops at the lua_pcall in ExecRow and never inside SQLite. Only
    // an integer result is examined, so returning 1.0 or true lets the query continue.
    lua_call(L, 4, 1);
    // A non-zero number asks to stop (exec then answers ABORT).
    c->result = lua_isinteger(L, -1) && lua_tointeger(L, -1) != 0;
    return 0;
}

// A non-zero return makes sqlite3_exec stop with SQLITE_ABORT, whether the script asked for it or
// failed. If the Lua stack cannot grow by four, the query stops without calling the script.
int ExecRow(void* context, int columns, char** values, char** names) {
    auto* c = static_cast<ExecContext*>(context);
    lua_State* L = c->L;
    if (!lua_checkstack(L, 4)) return 1;
    c->columns = columns;
    c->values = values;
    c->names = names;
    // SQLite calls this from inside db:exec, whose frame is the current one.
    lua_pushcfunction(L, &ExecRowBody);
    lua_pushlightuserdata(L, c);
    lua_pushvalue(L, c->function);
    lua_pushvalue(L, c->udata);
    // The pcall keeps Lua's longjmp out of SQLite's frames. lua_replace pops the error value into
    // the slot DbExec reserved, leaving the stack balanced.
    if (lua_pcall(L, 3, 0, 0) != LUA_OK) {
        lua_replace(L, c->errorSlot);
        c->failed = true;
        return 1;
    }
    return c->result;
}

// db:exec(sql[, func[, udata]]) -> result code
int DbExec(lua_State* L) {
    // Returns sqlite3_exec's code rather than raising on SQL errors; the message is left for
    // db:errmsg().
    Db* d = CheckDb(L, 1);
    const char* sql = luaL_checkstring(L, 2);
    bool withFunction = !lua_isnoneornil(L, 3);
    if (withFunction) luaL_checktype(L, 3, LUA_TFUNCTION);
    // Pads the stack so func and udata sit at 3 and 4 even when omitted, and slot 5 exists for
    // ExecRow to park an error.
    lua_settop(L, 4);
    lua_pushnil(L);  // index 5: the error of a failing row function
    // In aggregate order: the state, function index 3, udata index 4 and error slot 5, then zero
    // columns and no arrays until the first row.
    ExecContext c{L, 3, 4, 5, 0, nullptr, nullptr};
    int rc = sqlite3_exec(d->db, sql, withFunction ? &ExecRow : nullptr, &c, nullptr);
    // A script error is raised only after sqlite3_exec has returned, and it carries the script's
    // own error value unchanged.
    if (c.failed) {
        lua_pushvalue(L, 5);
        return lua_error(L);
    }
    lua_pushinteger(L, rc);
    return 1;
}

// The iterators of rows/nrows/urows: step the statement (upvalue 1) and hand out one row each
// time; at the end a statement made for the iteration is finalised (upvalue 3 true).
int RowIterator(lua_State* L) {
    // Returns nothing once the statement is finalised, which ends the loop, for example after an
    // owned iteration finished or after stmt:finalize().
    auto* s = static_cast<Stmt*>(luaL_checkudata(L, lua_upvalueindex(1), kStmtType));
    if (!s->stmt) return 0;
    RowForm form = RowForm(lua_tointeger(L, lua_upvalueindex(2)));
    bool owned = lua_toboolean(L, lua_upvalueindex(3));
    int rc = sqlite3_step(s->stmt);
    if (rc == SQLITE_ROW) return PushRow(L, s->stmt, form);
    // The message is pushed before finishing, because Finalize clears s->stmt and with it the way
    // to the connection.
    if (rc != SQLITE_DONE) lua_pushstring(L, sqlite3_errmsg(sqlite3_db_handle(s->stmt)));
    // An owned statement is finalised at the end or on error. A script's own statement is reset
    // instead, so it can be iterated again with its bindings kept.
    if (owned)
        s->Finalize();
    else
        sqlite3_reset(s->stmt);
    // An error raises the message pushed above. SQLITE_DONE returns no values, which ends a
    // generic for.
    if (rc != SQLITE_DONE) return lua_error(L);
    return 0;
}

// Pushes the iterator over the statement at stmtIndex.
int PushIterator(lua_State* L, int stmtIndex, RowForm form, bool owned) {
    // The closure holds the statement userdata itself, which keeps it and, through its user value,
    // the database alive while the loop runs.
    lua_pushvalue(L, stmtIndex);
    lua_pushinteger(L, form);
    lua_pushboolean(L, owned);
    lua_pushcclosure(L, &RowIterator, 3);
    return 1;
}

int DbRowsOf(lua_State* L, RowForm form) {
    Db* d = CheckDb(L, 1);
    // Truncating to two arguments puts Prepare's new statement at index 3, where PushIterator
    // looks for it.
    lua_settop(L, 2);
    int results = Prepare(L, d, 2);
    // Unlike db:prepare, a bad statement raises here; the message is the last of Prepare's three
    // failure values.
    if (results != 1) return luaL_error(L, "%s", lua_tostring(L, -1));
    return PushIterator(L, 3, form, true);
}
int DbRows(lua_State* L) {
    return DbRowsOf(L, ROW_ARRAY);
}
int DbNrows(lua_State* L) {
    return DbRowsOf(L, ROW_NAMED);
}
int DbUrows(lua_State* L) {
    return DbRowsOf(L, ROW_UNPACKED);
}

int DbClose(lua_State* L) {
    // Skips CheckDb, so closing twice is allowed and the second call returns SQLITE_OK. Every
    // statement still listed is finalised first, and any later use of those statements raises.
    auto* d = static_cast<Db*>(luaL_checkudata(L, 1, kDbType));
    lua_pushinteger(L, CloseDb(d));
    return 1;
}

int DbIsOpen(lua_State* L) {
    auto* d = static_cast<Db*>(luaL_checkudata(L, 1, kDbType));
    lua_pushboolean(L, d->db != nullptr);
    return 1;
}

int DbErrcode(lua_State* L) {
    lua_pushinteger(L, sqlite3_errcode(CheckDb(L, 1)->db));
    return 1;
}

int DbErrmsg(lua_State* L) {
    lua_pushstring(L, sqlite3_errmsg(CheckDb(L, 1)->db));
    return 1;
}

int DbLastInsertRowid(lua_State* L) {
    lua_pushinteger(L, sqlite3_last_insert_rowid(CheckDb(L, 1)->db));
    return 1;
}

int DbChanges(lua_State* L) {
    // Rows changed by the last statement, and by all statements since open, are both returned as
    // 64-bit integers.
    lua_pushinteger(L, sqlite3_changes64(CheckDb(L, 1)->db));
    return 1;
}

int DbTotalChanges(lua_State* L) {
    lua_pushinteger(L, sqlite3_total_changes64(CheckDb(L, 1)->db));
    return 1;
}

int DbBusyTimeout(lua_State* L) {
    Db* d = CheckDb(L, 1);
    lua_Integer ms = luaL_checkinteger(L, 2);
    // sqlite3_busy_timeout takes an int, so values outside that range are refused rather than
    // wrapped.
    if (ms < INT_MIN || ms > INT_MAX) return luaL_argerror(L, 2, "value out of range");
    lua_pushinteger(L, sqlite3_busy_timeout(d->db, int(ms)));
    return 1;
}

int DbGc(lua_State* L) {
    // Collection closes the database just as db:close() does, finalising any statements still
    // listed.
    CloseDb(static_cast<Db*>(luaL_checkudata(L, 1, kDbType)));
    return 0;
}

int DbToString(lua_State* L) {
    auto* d = static_cast<Db*>(luaL_checkudata(L, 1, kDbType));
    // %p shows the userdata's address, which identifies the handle.
    lua_pushfstring(L, "sqlite database (%s): %p", d->db ? "open" : "closed", (void*)d);
    return 1;
}

// ---- statement methods ----

int StmtColumnIndex(lua_State* L, Stmt* s, int index) {
    // Columns are 0-based here while bind parameters are 1-based: with three columns, 0 to 2 pass
    // and 3 raises.
    lua_Integer i = luaL_checkinteger(L, index);
    if (i < 0 || i >= sqlite3_column_count(s->stmt)) luaL_argerror(L, index, "column out of range");
    return int(i);
}

int StmtBind(lua_State* L) {
    Stmt* s = CheckStmt(L, 1);
    lua_Integer n = luaL_checkinteger(L, 2);
    // Parameters are 1-based: with two placeholders, only 1 and 2 pass.
    if (n < 1 || n > sqlite3_bind_parameter_count(s->stmt))
        return luaL_argerror(L, 2, "parameter out of range");
    lua_pushinteger(L, BindValue(L, s->stmt, int(n), 3));
    return 1;
}

int StmtBindBlob(lua_State* L) {
    Stmt* s = CheckStmt(L, 1);
    lua_Integer n = luaL_checkinteger(L, 2);
    if (n < 1 || n > sqlite3_bind_parameter_count(s->stmt))
        return luaL_argerror(L, 2, "parameter out of range");
    size_t length = 0;
    // luaL_checklstring also accepts a number and binds its string form as the blob.
    const char* blob = luaL_checklstring(L, 3, &length);
    lua_pushinteger(L, sqlite3_bind_blob64(s->stmt, int(n), blob, length, SQLITE_TRANSIENT));
    return 1;
}

int StmtBindValues(lua_State* L) {
    Stmt* s = CheckStmt(L, 1);
    int count = lua_gettop(L) - 1;
    // The count must match exactly: with two placeholders, stmt:bind_values(1) raises rather than
    // leaving one unbound.
    if (count != sqlite3_bind_parameter_count(s->stmt))
        return luaL_error(L, "incorrect number of parameters to bind (%d given, %d to bind)", count,
                          sqlite3_bind_parameter_count(s->stmt));
    // Argument i+1 goes to parameter i. Binding stops at the first failing code, and parameters
    // bound before it stay bound.
    for (int i = 1; i <= count; ++i) {
        int rc = BindValue(L, s->stmt, i, i + 1);
        if (rc != SQLITE_OK) {
            lua_pushinteger(L, rc);
            return 1;
        }
    }
    lua_pushinteger(L, SQLITE_OK);
    return 1;
}

// Binds by name (":x", "$x" and "@x" all look up t.x); anonymous parameters by position.
int StmtBindNames(lua_State* L) {
    Stmt* s = CheckStmt(L, 1);
    luaL_checktype(L, 2, LUA_TTABLE);
    int count = sqlite3_bind_parameter_count(s->stmt);
    for (int i = 1; i <= count; ++i) {
        const char* name = sqlite3_bind_parameter_name(s->stmt, i);
        // A named parameter looks up its name without the prefix, so :id and $id both read t.id;
        // lua_getfield may run __index, and a missing key binds NULL. Parameters written ?NNN and
        // plain ? read t[i] raw.
        if (name && (name[0] == ':' || name[0] == '$' || name[0] == '@'))
            lua_getfield(L, 2, name + 1);
        else
            lua_rawgeti(L, 2, i);
        // The looked-up value is on top; it is bound and then popped before any return, so the
        // stack stays balanced.
        int rc = BindValue(L, s->stmt, i, lua_gettop(L));
        lua_pop(L, 1);
        if (rc != SQLITE_OK) {
            lua_pushinteger(L, rc);
            return 1;
        }
    }
    lua_pushinteger(L, SQLITE_OK);
    return 1;
}

int StmtBindParameterCount(lua_State* L) {
    lua_pushinteger(L, sqlite3_bind_parameter_count(CheckStmt(L, 1)->stmt));
    return 1;
}

int StmtBindParameterName(lua_State* L) {
    Stmt* s = CheckStmt(L, 1);
    lua_Integer n = luaL_checkinteger(L, 2);
    if (n < 1 || n > sqlite3_bind_parameter_count(s->stmt))
        return luaL_argerror(L, 2, "parameter out of range");
    // A plain ? has no name, so lua_pushstring of the null result pushes nil.
    lua_pushstring(L, sqlite3_bind_parameter_name(s->stmt, int(n)));
    return 1;
}

int StmtStep(lua_State* L) {
    // Returns SQLite's raw code: ROW means the get_* methods can read the current row, and DONE
    // means there are no more rows.
    lua_pushinteger(L, sqlite3_step(CheckStmt(L, 1)->stmt));
    return 1;
}

int StmtReset(lua_State* L) {
    lua_pushinteger(L, sqlite3_reset(CheckStmt(L, 1)->stmt));
    return 1;
}

int StmtFinalize(lua_State* L) {
    // Accepts an already finalised statement and returns SQLITE_OK for it. Finalising also removes
    // the statement from its database's list.
    auto* s = static_cast<Stmt*>(luaL_checkudata(L, 1, kStmtType));
    lua_pushinteger(L, s->Finalize());
    return 1;
}

int StmtIsOpen(lua_State* L) {
    auto* s = static_cast<Stmt*>(luaL_checkudata(L, 1, kStmtType));
    lua_pushboolean(L, s->stmt != nullptr);
    return 1;
}

int StmtColumns(lua_State* L) {
    lua_pushinteger(L, sqlite3_column_count(CheckStmt(L, 1)->stmt));
    return 1;
}

int StmtGetValue(lua_State* L) {
    Stmt* s = CheckStmt(L, 1);
    // Reads the current row, so the result is meaningful only after step has returned ROW.
    PushColumn(L, s->stmt, StmtColumnIndex(L, s, 2));
    return 1;
}

int StmtGetName(lua_State* L) {
    Stmt* s = CheckStmt(L, 1);
    lua_pushstring(L, sqlite3_column_name(s->stmt, StmtColumnIndex(L, s, 2)));
    return 1;
}

int StmtGetNames(lua_State* L) {
    Stmt* s = CheckStmt(L, 1);
    int n = sqlite3_column_count(s->stmt);
    lua_createtable(L, n, 0);
    for (int i = 0; i < n; ++i) {
        lua_pushstring(L, sqlite3_column_name(s->stmt, i));
        lua_rawseti(L, -2, i + 1);
    }
    return 1;
}

int StmtGetValues(lua_State* L) {
    // get_values gives {v1, v2}, get_named_values gives {name = v}, and get_uvalues returns the
    // values themselves.
    return PushRow(L, CheckStmt(L, 1)->stmt, ROW_ARRAY);
}
int StmtGetNamedValues(lua_State* L) {
    return PushRow(L, CheckStmt(L, 1)->stmt, ROW_NAMED);
}
int StmtGetUvalues(lua_State* L) {
    return PushRow(L, CheckStmt(L, 1)->stmt, ROW_UNPACKED);
}

int StmtRows(lua_State* L) {
    CheckStmt(L, 1);
    // Not owned: the end of the loop resets the script's statement instead of finalising it.
    return PushIterator(L, 1, ROW_ARRAY, false);
}
int StmtNrows(lua_State* L) {
    CheckStmt(L, 1);
    return PushIterator(L, 1, ROW_NAMED, false);
}
int StmtUrows(lua_State* L) {
    CheckStmt(L, 1);
    return PushIterator(L, 1, ROW_UNPACKED, false);
}

int StmtGc(lua_State* L) {
    // Finalising here also unlinks the statement, so its database's list keeps only statements
    // that are still alive.
    static_cast<Stmt*>(luaL_checkudata(L, 1, kStmtType))->Finalize();
    return 0;
}

int StmtToString(lua_State* L) {
    auto* s = static_cast<Stmt*>(luaL_checkudata(L, 1, kStmtType));
    lua_pushfstring(L, "sqlite statement (%s): %p", s->stmt ? "open" : "closed", (void*)s);
    return 1;
}

void NewType(lua_State* L, const char* name, const luaL_Reg* methods, lua_CFunction gc,
             lua_CFunction tostring) {
    // luaL_newmetatable returns 0 when the name is already registered, so opening the module again
    // keeps the existing metatable. The pop removes it in both cases.
    if (luaL_newmetatable(L, name)) {
        lua_newtable(L);
        luaL_setfuncs(L, methods, 0);
        // Methods sit in a separate __index table, so obj:method() finds them while __gc and
        // __tostring stay out of method lookup.
        lua_setfield(L, -2, "__index");
        lua_pushcfunction(L, gc);
        lua_setfield(L, -2, "__gc");
        lua_pushcfunction(L, tostring);
        lua_setfield(L, -2, "__tostring");
    }
    lua_pop(L, 1);
}

struct NamedCode {
    const char* name;
    int value;
};

// Copied into the module table as integers under these names, for comparing the codes that step
// and exec return and for building open's flags.
const NamedCode kConstants[] = {
    {"OK", SQLITE_OK},
    {"ERROR", SQLITE_ERROR},
    {"INTERNAL", SQLITE_INTERNAL},
    {"PERM", SQLITE_PERM},
    {"ABORT", SQLITE_ABORT},
    {"BUSY", SQLITE_BUSY},
    {"LOCKED", SQLITE_LOCKED},
    {"NOMEM", SQLITE_NOMEM},
    {"READONLY", SQLITE_READONLY},
    {"INTERRUPT", SQLITE_INTERRUPT},
    {"IOERR", SQLITE_IOERR},
    {"CORRUPT", SQLITE_CORRUPT},
    {"NOTFOUND", SQLITE_NOTFOUND},
    {"FULL", SQLITE_FULL},
    {"CANTOPEN", SQLITE_CANTOPEN},
    {"PROTOCOL", SQLITE_PROTOCOL},
    {"EMPTY", SQLITE_EMPTY},
    {"SCHEMA", SQLITE_SCHEMA},
    {"TOOBIG", SQLITE_TOOBIG},
    {"CONSTRAINT", SQLITE_CONSTRAINT},
    {"MISMATCH", SQLITE_MISMATCH},
    {"MISUSE", SQLITE_MISUSE},
    {"NOLFS", SQLITE_NOLFS},
    {"AUTH", SQLITE_AUTH},
    {"FORMAT", SQLITE_FORMAT},
    {"RANGE", SQLITE_RANGE},
    {"NOTADB", SQLITE_NOTADB},
    {"ROW", SQLITE_ROW},
    {"DONE", SQLITE_DONE},
    {"INTEGER", SQLITE_INTEGER},
    {"FLOAT", SQLITE_FLOAT},
    {"TEXT", SQLITE_TEXT},
    {"BLOB", SQLITE_BLOB},
    {"NULL", SQLITE_NULL},
    {"OPEN_READONLY", SQLITE_OPEN_READONLY},
    {"OPEN_READWRITE", SQLITE_OPEN_READWRITE},
    {"OPEN_CREATE", SQLITE_OPEN_CREATE},
    {"OPEN_URI", SQLITE_OPEN_URI},
    {"OPEN_MEMORY", SQLITE_OPEN_MEMORY},
    {"OPEN_NOMUTEX", SQLITE_OPEN_NOMUTEX},
    {"OPEN_FULLMUTEX", SQLITE_OPEN_FULLMUTEX},
    {"OPEN_SHAREDCACHE", SQLITE_OPEN_SHAREDCACHE},
    {"OPEN_PRIVATECACHE", SQLITE_OPEN_PRIVATECACHE},
};

}  // namespace

int LuaOpenSqlite(lua_State* L) {
    // exec and execute, errcode and error_code, and errmsg and error_message each name the same
    // function.
    const luaL_Reg dbMethods[] = {{"exec", &DbExec},
                                  {"execute", &DbExec},
                                  {"prepare", &DbPrepare},
                                  {"rows", &DbRows},
                                  {"nrows", &DbNrows},
                                  {"urows", &DbUrows},
                                  {"close", &DbClose},
                                  {"isopen", &DbIsOpen},
                                  {"errcode", &DbErrcode},
                                  {"error_code", &DbErrcode},
                                  {"errmsg", &DbErrmsg},
                                  {"error_message", &DbErrmsg},
                                  {"last_insert_rowid", &DbLastInsertRowid},
                                  {"changes", &DbChanges},
                                  {"total_changes", &DbTotalChanges},
                                  {"busy_timeout", &DbBusyTimeout},
                                  {nullptr, nullptr}};
    const luaL_Reg stmtMethods[] = {{"bind", &StmtBind},
                                    {"bind_blob", &StmtBindBlob},
                                    {"bind_values", &StmtBindValues},
                                    {"bind_names", &StmtBindNames},
                                    {"bind_parameter_count", &StmtBindParameterCount},
                                    {"bind_parameter_name", &StmtBindParameterName},
                                    {"step", &StmtStep},
                                    {"reset", &StmtReset},
                                    {"finalize", &StmtFinalize},
                                    {"isopen", &StmtIsOpen},
                                    {"columns", &StmtColumns},
                                    {"get_value", &StmtGetValue},
                                    {"get_values", &StmtGetValues},
                                    {"get_named_values", &StmtGetNamedValues},
                                    {"get_uvalues", &StmtGetUvalues},
                                    {"get_name", &StmtGetName},
                                    {"get_names", &StmtGetNames},
                                    {"rows", &StmtRows},
                                    {"nrows", &StmtNrows},
                                    {"urows", &StmtUrows},
                                    {nullptr, nullptr}};
    // Both metatables are registered before any userdata can exist, because Open and Prepare
    // attach them by name.
    NewType(L, kDbType, dbMethods, &DbGc, &DbToString);
    NewType(L, kStmtType, stmtMethods, &StmtGc, &StmtToString);

    const luaL_Reg functions[] = {{"open", &Open},
                                  {"open_memory", &OpenMemory},
                                  {"version", &Version},
                                  {"complete", &Complete},
                                  {nullptr, nullptr}};
    luaL_newlib(L, functions);
    // The constants go into the table that luaL_newlib left on top, which is the module value
    // returned.
    for (const NamedCode& c : kConstants) {
        lua_pushinteger(L, c.value);
        lua_setfield(L, -2, c.name);
    }
    return 1;
}
