// lcurl: easy handles with setopt/setopt_<name> for the common HTTP, TLS and mail options,
// perform, getinfo/getinfo_<name>, escape, unescape, reset and close; error objects; version.
// Script callbacks (write, read, header) run as protected calls inside libcurl's callbacks, so
// no Lua error or C++ exception ever unwinds through libcurl: a failure aborts the transfer and
// perform raises it once libcurl has returned.
#include "script/lcurl.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>

#include "script/luastate.h"  // LuaGuard

namespace {

// kEasyType and kErrorType are the registry names of the two metatables, so luaL_checkudata and
// luaL_testudata can tell handles, error objects and any other userdata apart.
constexpr const char kEasyType[] = "z8.lcurl.easy";
constexpr const char kErrorType[] = "z8.lcurl.error";
// The category every error object reports. It is shown first in the text form of an error and
// exported as the module field ERROR_EASY.
constexpr const char kCategoryEasy[] = "CURL-EASY";

// ---- tables ----

struct ErrorName {
    CURLcode code;
    const char* name;
};
// Each entry pairs a CURLE_ constant with its name without the prefix, e.g. Z8_CURLE(AGAIN) gives
// {CURLE_AGAIN, "AGAIN"}. The names feed ErrorNameOf and the module's E_ constants.
#define Z8_CURLE(N) {CURLE_##N, #N},
const ErrorName kErrorNames[] = {
    Z8_CURLE(OK) Z8_CURLE(UNSUPPORTED_PROTOCOL) Z8_CURLE(FAILED_INIT) Z8_CURLE(
        URL_MALFORMAT) Z8_CURLE(NOT_BUILT_IN) Z8_CURLE(COULDNT_RESOLVE_PROXY)
        Z8_CURLE(COULDNT_RESOLVE_HOST) Z8_CURLE(COULDNT_CONNECT) Z8_CURLE(
            WEIRD_SERVER_REPLY) Z8_CURLE(REMOTE_ACCESS_DENIED) Z8_CURLE(FTP_ACCEPT_FAILED)
            Z8_CURLE(FTP_WEIRD_PASS_REPLY) Z8_CURLE(FTP_ACCEPT_TIMEOUT) Z8_CURLE(
                FTP_WEIRD_PASV_REPLY) Z8_CURLE(FTP_WEIRD_227_FORMAT) Z8_CURLE(FTP_CANT_GET_HOST)
                Z8_CURLE(HTTP2) Z8_CURLE(FTP_COULDNT_SET_TYPE) Z8_CURLE(PARTIAL_FILE) Z8_CURLE(
                    FTP_COULDNT_RETR_FILE) Z8_CURLE(QUOTE_ERROR) Z8_CURLE(HTTP_RETURNED_ERROR)
                    Z8_CURLE(WRITE_ERROR) Z8_CURLE(UPLOAD_FAILED) Z8_CURLE(READ_ERROR) Z8_CURLE(
                        OUT_OF_MEMORY) Z8_CURLE(OPERATION_TIMEDOUT) Z8_CURLE(FTP_PORT_FAILED)
                        Z8_CURLE(FTP_COULDNT_USE_REST) Z8_CURLE(RANGE_ERROR) Z8_CURLE(
                            HTTP_POST_ERROR) Z8_CURLE(SSL_CONNECT_ERROR)
                            Z8_CURLE(BAD_DOWNLOAD_RESUME) Z8_CURLE(FILE_COULDNT_READ_FILE) Z8_CURLE(
                                LDAP_CANNOT_BIND) Z8_CURLE(LDAP_SEARCH_FAILED)
                                Z8_CURLE(FUNCTION_NOT_FOUND) Z8_CURLE(ABORTED_BY_CALLBACK) Z8_CURLE(
                                    BAD_FUNCTION_ARGUMENT) Z8_CURLE(INTERFACE_FAILED)
                                    Z8_CURLE(TOO_MANY_REDIRECTS) Z8_CURLE(UNKNOWN_OPTION) Z8_CURLE(
                                        SETOPT_OPTION_SYNTAX) Z8_CURLE(GOT_NOTHING) Z8_CURLE(SSL_ENGINE_NOTFOUND)
                                        Z8_CURLE(SSL_ENGINE_SETFAILED) Z8_CURLE(SEND_ERROR) Z8_CURLE(RECV_ERROR) Z8_CURLE(
                                            SSL_CERTPROBLEM) Z8_CURLE(SSL_CIPHER)
                                            Z8_CURLE(PEER_FAILED_VERIFICATION) Z8_CURLE(BAD_CONTENT_ENCODING) Z8_CURLE(
                                                FILESIZE_EXCEEDED) Z8_CURLE(USE_SSL_FAILED)
                                                Z8_CURLE(SEND_FAIL_REWIND) Z8_CURLE(SSL_ENGINE_INITFAILED) Z8_CURLE(
                                                    LOGIN_DENIED) Z8_CURLE(TFTP_NOTFOUND) Z8_CURLE(TFTP_PERM)
                                                    Z8_CURLE(REMOTE_DISK_FULL) Z8_CURLE(TFTP_ILLEGAL) Z8_CURLE(
                                                        TFTP_UNKNOWNID) Z8_CURLE(REMOTE_FILE_EXISTS)
                                                        Z8_CURLE(TFTP_NOSUCHUSER) Z8_CURLE(
                                                            SSL_CACERT_BADFILE) Z8_CURLE(REMOTE_FILE_NOT_FOUND)
                                                            Z8_CURLE(SSH) Z8_CURLE(
                                                                SSL_SHUTDOWN_FAILED) Z8_CURLE(AGAIN)
                                                                Z8_CURLE(SSL_CRL_BADFILE) Z8_CURLE(
                                                                    SSL_ISSUER_ERROR) Z8_CURLE(FTP_PRET_FAILED)
                                                                    Z8_CURLE(RTSP_CSEQ_ERROR) Z8_CURLE(
                                                                        RTSP_SESSION_ERROR) Z8_CURLE(FTP_BAD_FILE_LIST)
                                                                        Z8_CURLE(CHUNK_FAILED) Z8_CURLE(
                                                                            NO_CONNECTION_AVAILABLE)
                                                                            Z8_CURLE(SSL_PINNEDPUBKEYNOTMATCH) Z8_CURLE(
                                                                                SSL_INVALIDCERTSTATUS)
                                                                                Z8_CURLE(HTTP2_STREAM) Z8_CURLE(
                                                                                    RECURSIVE_API_CALL)
                                                                                    Z8_CURLE(AUTH_ERROR) Z8_CURLE(
                                                                                        HTTP3) Z8_CURLE(QUIC_CONNECT_ERROR)
                                                                                        Z8_CURLE(
                                                                                            PROXY)
                                                                                            Z8_CURLE(
                                                                                                SSL_CLIENTCERT)
                                                                                                Z8_CURLE(
                                                                                                    UNRECOVERABLE_POLL)};
#undef Z8_CURLE

// Linear search of kErrorNames. A code that is not listed, such as one added by a later libcurl,
// is named UNKNOWN, so the name method and __tostring get a text for every code.
const char* ErrorNameOf(int code) {
    for (const ErrorName& e : kErrorNames)
        if (e.code == code) return e.name;
    return "UNKNOWN";
}

// Chooses how SetOption converts the script's value. OPT_LONG takes integers or booleans,
// OPT_OFF_T integers, OPT_STRING text or nil, OPT_LIST a sequence of texts or nil, OPT_POSTFIELDS
// text that may hold any bytes, and OPT_CALLBACK a function or an object.
enum OptionKind { OPT_LONG, OPT_STRING, OPT_OFF_T, OPT_LIST, OPT_POSTFIELDS, OPT_CALLBACK };

// One option a script can set. Only options listed in kOptions can be reached, whether by name, by
// OPT_ number or by a setopt_<name> method.
struct OptionInfo {
    const char* name;  // lower case, as in setopt_<name> and option tables
    CURLoption option;
    OptionKind kind;
};

// Z8_OPT(URL, OPT_STRING) yields {"URL", CURLOPT_URL, OPT_STRING}. The stored name is the
// constant's suffix in upper case, which FindOption compares against after folding the script's
// text to upper case.
#define Z8_OPT(N, K) {#N, CURLOPT_##N, K},
// Names are written upper case here and folded when the module is opened.
// clang-format off
const OptionInfo kOptions[] = {
    // general and HTTP
    Z8_OPT(URL, OPT_STRING)
    Z8_OPT(VERBOSE, OPT_LONG)
    Z8_OPT(HEADER, OPT_LONG)
    Z8_OPT(NOPROGRESS, OPT_LONG)
    Z8_OPT(FAILONERROR, OPT_LONG)
    Z8_OPT(UPLOAD, OPT_LONG)
    Z8_OPT(POST, OPT_LONG)
    Z8_OPT(NOBODY, OPT_LONG)
    Z8_OPT(HTTPGET, OPT_LONG)
    Z8_OPT(FOLLOWLOCATION, OPT_LONG)
    Z8_OPT(MAXREDIRS, OPT_LONG)
    Z8_OPT(AUTOREFERER, OPT_LONG)
    Z8_OPT(TIMEOUT, OPT_LONG)
    Z8_OPT(TIMEOUT_MS, OPT_LONG)
    Z8_OPT(CONNECTTIMEOUT, OPT_LONG)
    Z8_OPT(CONNECTTIMEOUT_MS, OPT_LONG)
    Z8_OPT(LOW_SPEED_LIMIT, OPT_LONG)
    Z8_OPT(LOW_SPEED_TIME, OPT_LONG)
    Z8_OPT(PORT, OPT_LONG)
    Z8_OPT(HTTP_VERSION, OPT_LONG)
    Z8_OPT(HTTPAUTH, OPT_LONG)
    Z8_OPT(UNRESTRICTED_AUTH, OPT_LONG)
    Z8_OPT(TCP_KEEPALIVE, OPT_LONG)
    Z8_OPT(TCP_NODELAY, OPT_LONG)
    Z8_OPT(FORBID_REUSE, OPT_LONG)
    Z8_OPT(FRESH_CONNECT, OPT_LONG)
    Z8_OPT(IPRESOLVE, OPT_LONG)
    Z8_OPT(BUFFERSIZE, OPT_LONG)
    Z8_OPT(IGNORE_CONTENT_LENGTH, OPT_LONG)
    Z8_OPT(CRLF, OPT_LONG)
    Z8_OPT(NETRC, OPT_LONG)
    Z8_OPT(PROXYPORT, OPT_LONG)
    Z8_OPT(PROXYAUTH, OPT_LONG)
    Z8_OPT(PROXYTYPE, OPT_LONG)
    Z8_OPT(USERAGENT, OPT_STRING)
    Z8_OPT(REFERER, OPT_STRING)
    Z8_OPT(COOKIE, OPT_STRING)
    Z8_OPT(COOKIEFILE, OPT_STRING)
    Z8_OPT(COOKIEJAR, OPT_STRING)
    Z8_OPT(CUSTOMREQUEST, OPT_STRING)
    Z8_OPT(USERNAME, OPT_STRING)
    Z8_OPT(PASSWORD, OPT_STRING)
    Z8_OPT(USERPWD, OPT_STRING)
    Z8_OPT(PROXY, OPT_STRING)
    Z8_OPT(NOPROXY, OPT_STRING)
    Z8_OPT(PROXYUSERPWD, OPT_STRING)
    Z8_OPT(ACCEPT_ENCODING, OPT_STRING)
    Z8_OPT(RANGE, OPT_STRING)
    Z8_OPT(INTERFACE, OPT_STRING)
    Z8_OPT(UNIX_SOCKET_PATH, OPT_STRING)
    Z8_OPT(XOAUTH2_BEARER, OPT_STRING)
    Z8_OPT(DEFAULT_PROTOCOL, OPT_STRING)
    Z8_OPT(PROTOCOLS_STR, OPT_STRING)
    Z8_OPT(REDIR_PROTOCOLS_STR, OPT_STRING)
    Z8_OPT(INFILESIZE_LARGE, OPT_OFF_T)
    Z8_OPT(POSTFIELDSIZE_LARGE, OPT_OFF_T)
    Z8_OPT(MAXFILESIZE_LARGE, OPT_OFF_T)
    Z8_OPT(RESUME_FROM_LARGE, OPT_OFF_T)
    Z8_OPT(HTTPHEADER, OPT_LIST)
    Z8_OPT(PROXYHEADER, OPT_LIST)
    Z8_OPT(RESOLVE, OPT_LIST)
    Z8_OPT(CONNECT_TO, OPT_LIST)
    Z8_OPT(HTTP200ALIASES, OPT_LIST)
    Z8_OPT(QUOTE, OPT_LIST)
    Z8_OPT(POSTQUOTE, OPT_LIST)
    Z8_OPT(POSTFIELDS, OPT_POSTFIELDS)
    Z8_OPT(WRITEFUNCTION, OPT_CALLBACK)
    Z8_OPT(READFUNCTION, OPT_CALLBACK)
    Z8_OPT(HEADERFUNCTION, OPT_CALLBACK)
    // TLS
    Z8_OPT(SSL_VERIFYPEER, OPT_LONG)
    Z8_OPT(SSL_VERIFYHOST, OPT_LONG)
    Z8_OPT(SSL_VERIFYSTATUS, OPT_LONG)
    Z8_OPT(SSLVERSION, OPT_LONG)
    Z8_OPT(SSL_OPTIONS, OPT_LONG)
    Z8_OPT(CAINFO, OPT_STRING)
    Z8_OPT(CAPATH, OPT_STRING)
    Z8_OPT(CRLFILE, OPT_STRING)
    Z8_OPT(SSLCERT, OPT_STRING)
    Z8_OPT(SSLCERTTYPE, OPT_STRING)
    Z8_OPT(SSLKEY, OPT_STRING)
    Z8_OPT(SSLKEYTYPE, OPT_STRING)
    Z8_OPT(KEYPASSWD, OPT_STRING)
    Z8_OPT(SSL_CIPHER_LIST, OPT_STRING)
    Z8_OPT(PINNEDPUBLICKEY, OPT_STRING)
    // mail
    Z8_OPT(USE_SSL, OPT_LONG)
    // (the constant's own name is misspelt in this version of libcurl)
    {"MAIL_RCPT_ALLOWFAILS", CURLOPT_MAIL_RCPT_ALLLOWFAILS, OPT_LONG},
    Z8_OPT(MAIL_FROM, OPT_STRING)
    Z8_OPT(MAIL_AUTH, OPT_STRING)
    Z8_OPT(LOGIN_OPTIONS, OPT_STRING)
    Z8_OPT(SASL_AUTHZID, OPT_STRING)
    Z8_OPT(MAIL_RCPT, OPT_LIST)
};
// clang-format on
#undef Z8_OPT

// Maps a CURLINFO_ suffix to its constant. The type bits inside the constant decide, in PushInfo,
// how the result is read and pushed.
struct InfoName {
    const char* name;
    CURLINFO info;
};
#define Z8_INFO(N) {#N, CURLINFO_##N},
const InfoName kInfos[] = {
    Z8_INFO(EFFECTIVE_URL) Z8_INFO(RESPONSE_CODE) Z8_INFO(HTTP_CONNECTCODE) Z8_INFO(HTTP_VERSION)
        Z8_INFO(TOTAL_TIME) Z8_INFO(NAMELOOKUP_TIME) Z8_INFO(CONNECT_TIME) Z8_INFO(APPCONNECT_TIME)
            Z8_INFO(PRETRANSFER_TIME) Z8_INFO(STARTTRANSFER_TIME) Z8_INFO(REDIRECT_TIME)
                Z8_INFO(TOTAL_TIME_T) Z8_INFO(REDIRECT_COUNT) Z8_INFO(REDIRECT_URL)
                    Z8_INFO(SIZE_UPLOAD_T) Z8_INFO(SIZE_DOWNLOAD_T) Z8_INFO(SPEED_DOWNLOAD_T)
                        Z8_INFO(SPEED_UPLOAD_T) Z8_INFO(HEADER_SIZE) Z8_INFO(REQUEST_SIZE)
                            Z8_INFO(SSL_VERIFYRESULT) Z8_INFO(FILETIME_T)
                                Z8_INFO(CONTENT_LENGTH_DOWNLOAD_T) Z8_INFO(CONTENT_LENGTH_UPLOAD_T)
                                    Z8_INFO(CONTENT_TYPE) Z8_INFO(PRIMARY_IP) Z8_INFO(PRIMARY_PORT)
                                        Z8_INFO(LOCAL_IP) Z8_INFO(LOCAL_PORT) Z8_INFO(OS_ERRNO)
                                            Z8_INFO(NUM_CONNECTS) Z8_INFO(SCHEME)
                                                Z8_INFO(EFFECTIVE_METHOD) Z8_INFO(HTTPAUTH_AVAIL)
                                                    Z8_INFO(PROXYAUTH_AVAIL) Z8_INFO(COOKIELIST)
                                                        Z8_INFO(RETRY_AFTER)};
#undef Z8_INFO

struct NamedValue {
    const char* name;
    lua_Integer value;
};
// Extra integer constants exported under these exact names. The AUTH bit masks are cast because
// libcurl defines them as unsigned long values.
const NamedValue kConstants[] = {
    {"USESSL_NONE", CURLUSESSL_NONE},
    {"USESSL_TRY", CURLUSESSL_TRY},
    {"USESSL_CONTROL", CURLUSESSL_CONTROL},
    {"USESSL_ALL", CURLUSESSL_ALL},
    {"AUTH_NONE", lua_Integer(CURLAUTH_NONE)},
    {"AUTH_BASIC", lua_Integer(CURLAUTH_BASIC)},
    {"AUTH_DIGEST", lua_Integer(CURLAUTH_DIGEST)},
    {"AUTH_NEGOTIATE", lua_Integer(CURLAUTH_NEGOTIATE)},
    {"AUTH_NTLM", lua_Integer(CURLAUTH_NTLM)},
    {"AUTH_BEARER", lua_Integer(CURLAUTH_BEARER)},
    {"AUTH_ANY", lua_Integer(CURLAUTH_ANY)},
    {"AUTH_ANYSAFE", lua_Integer(CURLAUTH_ANYSAFE)},
    {"HTTP_VERSION_NONE", CURL_HTTP_VERSION_NONE},
    {"HTTP_VERSION_1_0", CURL_HTTP_VERSION_1_0},
    {"HTTP_VERSION_1_1", CURL_HTTP_VERSION_1_1},
    {"HTTP_VERSION_2_0", CURL_HTTP_VERSION_2_0},
    {"HTTP_VERSION_2TLS", CURL_HTTP_VERSION_2TLS},
    {"SSLVERSION_DEFAULT", CURL_SSLVERSION_DEFAULT},
    {"SSLVERSION_TLSv1", CURL_SSLVERSION_TLSv1},
    {"SSLVERSION_TLSv1_2", CURL_SSLVERSION_TLSv1_2},
    {"SSLVERSION_TLSv1_3", CURL_SSLVERSION_TLSv1_3},
    {"IPRESOLVE_WHATEVER", CURL_IPRESOLVE_WHATEVER},
    {"IPRESOLVE_V4", CURL_IPRESOLVE_V4},
    {"IPRESOLVE_V6", CURL_IPRESOLVE_V6},
    {"READFUNC_ABORT", lua_Integer(CURL_READFUNC_ABORT)},
};

// ---- objects ----

struct SlistFree {
    // Lets Slist own a libcurl string list, so the whole chain is freed when its owner is reset,
    // replaced or destroyed.
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

// Texts returned by curl_easy_escape and curl_easy_unescape must be released through curl_free;
// this deleter does that for a unique_ptr.
struct CurlFree {
    void operator()(char* p) const { curl_free(p); }
};

// The script callbacks live in the handle's user value, a table holding for each kind the
// function (at 2 * kind + 1) and the value passed before the data when one was given (at
// 2 * kind + 2; an object's method gets the object). Kept on the Lua side, a callback that refers
// to its own handle does not keep the two alive for ever.
enum CallbackKind { CB_WRITE, CB_READ, CB_HEADER, CB_COUNT };

// The payload of every easy-handle userdata. NewEasy builds it with placement new and EasyGc
// destroys it by hand, because Lua frees the memory without running C++ destructors.
struct Easy {
    // Null once the handle is closed. CheckEasy then refuses every method except close, __gc and
    // __tostring, which check only the type.
    CURL* handle = nullptr;
    // Copied from the creating module's upvalue. When true, libcurl failures come back as nil plus
    // an error object instead of being raised.
    bool safe = false;
    // Replacing an entry frees the list it held. SetOption therefore stores a new list only after
    // libcurl has accepted it.
    std::map<int, Slist> lists;  // the lists handed to libcurl, by option, kept while in use
    // Whether each kind's callback receives its stored leading value. PushCallback reads it to
    // decide whether slot 2 * kind + 2 is pushed.
    bool hasContext[CB_COUNT] = {};
    std::string pendingRead;  // data a read callback returned beyond what libcurl asked for
    // Offset of the next unsent byte in pendingRead. When it reaches the size, the buffer is
    // drained and the script's read function is called again.
    size_t pendingAt = 0;

    // While perform runs: the thread it runs on, the stack slot that receives a callback's
    // error, and whether a callback failed.
    lua_State* L = nullptr;
    // Index in perform's frame where RunCallback parks a failing callback's error value with
    // lua_replace.
    int errorSlot = 0;
    // Set by the first failing callback. Later callbacks of the same transfer return failure at
    // once, without entering the script again.
    bool callbackFailed = false;
    // Set when the Lua stack could not grow for a callback. Perform then raises its own
    // stack-overflow error.
    bool stackExhausted = false;

    // The CURL handle, which refers to the lists, is cleaned up before the lists are dropped.
    // Calling Close again after the handle is gone only clears empty containers.
    void Close() {
        if (handle) curl_easy_cleanup(handle);
        handle = nullptr;
        lists.clear();
        pendingRead.clear();
        pendingAt = 0;
    }
    // Runs from EasyGc. For a handle the script already closed, Close finds a null handle and does
    // no libcurl work.
    ~Easy() { Close(); }
};

// Payload of an error object: only the CURLcode as an int. The no, name, msg, __tostring and __eq
// functions read it.
struct CurlErrorObject {
    int code;
};

// Raises a Lua error for a value that is not an easy handle, or for a handle already closed. Each
// method using it can therefore rely on a live CURL*.
Easy* CheckEasy(lua_State* L, int index) {
    auto* e = static_cast<Easy*>(luaL_checkudata(L, index, kEasyType));
    if (!e->handle) luaL_error(L, "attempt to use a closed easy handle");
    return e;
}

// The metatable that RegisterTypes registered under kErrorType gives the new object its methods,
// __tostring and __eq.
void PushError(lua_State* L, int code) {
    auto* obj = static_cast<CurlErrorObject*>(lua_newuserdata(L, sizeof(CurlErrorObject)));
    obj->code = code;
    luaL_setmetatable(L, kErrorType);
}

// A failure of libcurl: raised as an error object, or (safe module) returned as nil, error.
int Fail(lua_State* L, bool safe, int code) {
    // Safe module: two results, nil and then the error object. For example, a failed setopt yields
    // nil, err, where the plain module raises err.
    if (safe) {
        lua_pushnil(L);
        PushError(L, code);
        return 2;
    }
    // The error object itself is raised, not a string, so a script catching it with pcall can
    // still call no(), name() and msg() on it.
    PushError(L, code);
    return lua_error(L);
}

// ---- callbacks ----

// One call of a script callback, made inside a protected call.
struct CallbackCall {
    Easy* easy;
    CallbackKind kind;
    char* data;   // the bytes given (write, header) or the buffer to fill (read)
    size_t size;  // their count, or the buffer's size
    // Bytes taken (write, header) or bytes placed in data (read). It stays 0 when the script
    // refuses the data or ends the upload.
    size_t result = 0;
};

// Pushes the callback of a kind and its leading argument; returns the argument count so far.
// The handle's userdata is at index 2.
int PushCallback(lua_State* L, Easy* e, CallbackKind kind) {
    // Fetches slot 2 * kind + 1, and with a leading value also 2 * kind + 2. For a header callback
    // (kind 2) these are slots 5 and 6 of the user value table.
    lua_getuservalue(L, 2);
    lua_rawgeti(L, -1, 2 * kind + 1);
    if (e->hasContext[kind]) lua_rawgeti(L, -2, 2 * kind + 2);
    // Removes the user value table, leaving only the function and its arguments. The table is at
    // -2 without a leading value and at -3 with one.
    lua_remove(L, -2 - e->hasContext[kind]);
    return e->hasContext[kind] ? 1 : 0;
}

// Arguments: the call record and the handle's userdata.
int CallbackBody(lua_State* L) {
    // The call record lives in RunCallback's frame and arrives as light userdata, so the results
    // written here reach RunCallback directly.
    auto* call = static_cast<CallbackCall*>(lua_touserdata(L, 1));
    return LuaGuard(L, [&] {
        Easy* e = call->easy;
        // Room for the function, its leading value, the data argument and the result, plus one
        // spare.
        luaL_checkstack(L, 5, nullptr);
        if (call->kind == CB_READ) {
            // Hand out what an earlier call returned beyond the buffer first.
            if (e->pendingAt < e->pendingRead.size()) {
                // Worked example: 40000 bytes returned into a 16384-byte buffer send 16384 at
                // once. The 23616 that remain go out as 16384 and then 7232 before the read
                // function is called again.
                size_t n = std::min(call->size, e->pendingRead.size() - e->pendingAt);
                std::memcpy(call->data, e->pendingRead.data() + e->pendingAt, n);
                e->pendingAt += n;
                call->result = n;
                return 0;
            }
            // Fully drained, so the buffer is emptied before the next call and does not keep the
            // old string's memory.
            e->pendingRead.clear();
            e->pendingAt = 0;
            int leading = PushCallback(L, e, CB_READ);
            lua_pushinteger(L, lua_Integer(call->size));
            lua_call(L, leading + 1, 1);
            // nil ends the upload. An empty string has the same effect: it copies 0 bytes, and
            // libcurl takes a return of 0 as the end of the data.
            if (lua_isnil(L, -1)) return 0;  // the end of the data
            if (lua_type(L, -1) != LUA_TSTRING)
                return luaL_error(L, "a read function must return a string or nil");
            size_t n = 0;
            const char* s = lua_tolstring(L, -1, &n);
            size_t now = std::min(n, call->size);
            std::memcpy(call->data, s, now);
            // Only the part beyond the buffer is kept. The offset restarts at 0 so the next calls
            // send the excess first.
            if (now < n) {
                e->pendingRead.assign(s + now, n - now);
                e->pendingAt = 0;
            }
            call->result = now;
            return 0;
        }
        // Write and header data are passed as one Lua string of exactly call->size bytes, after
        // the optional leading value.
        int leading = PushCallback(L, e, call->kind);
        lua_pushlstring(L, call->data, call->size);
        lua_call(L, leading + 1, 1);
        // Nothing or true takes all the data; false refuses it; a number says how much was taken.
        if (lua_isnoneornil(L, -1) || (lua_isboolean(L, -1) && lua_toboolean(L, -1)))
            call->result = call->size;
        else if (lua_isinteger(L, -1) && lua_tointeger(L, -1) >= 0)
            call->result = size_t(lua_tointeger(L, -1));
        else
            call->result = 0;
        // Refusals also end normally and reach libcurl only through call->result. libcurl treats
        // any value other than the size it gave as a write error. A float such as 3.0 counts as a
        // refusal, because lua_isinteger checks for the integer subtype.
        return 0;
    });
}

// Runs one script callback from inside libcurl. Nothing here may raise: the call is protected,
// and its error is parked in the stack slot perform reserved, for perform to raise afterwards.
size_t RunCallback(Easy* e, CallbackKind kind, char* data, size_t size, size_t failed) {
    // e->L is set only while perform runs. A callback reached without it, or after an earlier
    // callback failed, reports failure so that libcurl stops the transfer.
    lua_State* L = e->L;
    if (!L || e->callbackFailed) return failed;
    // Three values are pushed below, so asking for 4 leaves one spare. lua_checkstack reports a
    // failure instead of raising, which matters because no Lua error may unwind through libcurl.
    if (!lua_checkstack(L, 4)) {
        e->stackExhausted = true;
        return failed;
    }
    CallbackCall call{e, kind, data, size};
    // libcurl calls this from inside perform, whose frame is the current one: the handle is at 1.
    lua_pushcfunction(L, &CallbackBody);
    lua_pushlightuserdata(L, &call);
    // Copies the handle userdata from perform's slot 1, so CallbackBody finds it at its own index
    // 2, where PushCallback looks for it.
    lua_pushvalue(L, 1);
    // No message handler is given, so the error value reaches perform unchanged, with no traceback
    // added.
    if (lua_pcall(L, 2, 0, 0) != LUA_OK) {
        // Moves the error into perform's reserved slot, popping it from the top. The stack returns
        // to its height before this call, so repeated callbacks do not make it grow.
        lua_replace(L, e->errorSlot);
        e->callbackFailed = true;
        return failed;
    }
    return call.result;
}

// size * count is the byte count. The failure value 0 differs from any non-zero size, which makes
// libcurl abort with a write error.
size_t WriteCallback(char* data, size_t size, size_t count, void* easy) {
    return RunCallback(static_cast<Easy*>(easy), CB_WRITE, data, size * count, 0);
}
size_t HeaderCallback(char* data, size_t size, size_t count, void* easy) {
    return RunCallback(static_cast<Easy*>(easy), CB_HEADER, data, size * count, 0);
}
// A failed read returns CURL_READFUNC_ABORT, since a return of 0 would mean the end of the upload
// rather than an error.
size_t ReadCallback(char* buffer, size_t size, size_t count, void* easy) {
    return RunCallback(static_cast<Easy*>(easy), CB_READ, buffer, size * count,
                       CURL_READFUNC_ABORT);
}

// ---- options ----

// Sets one option of the handle at index self from the value at index (and, for callbacks, the
// value after it). Returns the libcurl result; argument errors are raised.
CURLcode SetOption(lua_State* L, int self, Easy* e, const OptionInfo& o, int index) {
    CURL* h = e->handle;
    switch (o.kind) {
        case OPT_LONG: {
            // Booleans become 0 or 1, so setopt_verbose(true) sets 1L.
            long v;
            if (lua_isboolean(L, index)) {
                v = lua_toboolean(L, index);
            } else {
                lua_Integer n = luaL_checkinteger(L, index);
                // Needed where long is narrower than lua_Integer. With a 32-bit long, 2^31 is
                // refused instead of wrapping to a negative value.
                if (n < LONG_MIN || n > LONG_MAX) luaL_argerror(L, index, "value out of range");
                v = long(n);
            }
            return curl_easy_setopt(h, o.option, v);
        }
        case OPT_OFF_T:
            // luaL_checkinteger raises on a float with a fraction, such as 1.5, and on text that
            // is not a number.
            return curl_easy_setopt(h, o.option, curl_off_t(luaL_checkinteger(L, index)));
        case OPT_STRING: {
            // nil passes a null pointer, which libcurl takes as clearing a string option back to
            // its default.
            if (lua_isnil(L, index)) return curl_easy_setopt(h, o.option, (const char*)nullptr);
            size_t n = 0;
            const char* s = luaL_checklstring(L, index, &n);
            // libcurl reads a C string: a NUL inside would cut the value short without a word.
            if (std::memchr(s, 0, n)) luaL_argerror(L, index, "text contains a NUL byte");
            return curl_easy_setopt(h, o.option, s);  // libcurl copies it
        }
        case OPT_POSTFIELDS: {
            size_t n = 0;
            const char* s = luaL_checklstring(L, index, &n);
            // The size is set first so that COPYPOSTFIELDS copies exactly n bytes, NULs included;
            // otherwise libcurl would measure the data as a C string. Because libcurl keeps its
            // own copy, the Lua string may be collected afterwards.
            CURLcode rc = curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(n));
            if (rc != CURLE_OK) return rc;
            return curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, s);
        }
        case OPT_LIST: {
            // Starts empty, so a nil value hands libcurl a null list, which clears the option.
            Slist list;
            if (!lua_isnil(L, index)) {
                luaL_checktype(L, index, LUA_TTABLE);
                // Only the sequence 1..#value is read and other keys are ignored. Numbers are
                // accepted, because lua_tolstring converts the pushed copy to text.
                lua_Integer count = lua_Integer(lua_rawlen(L, index));
                for (lua_Integer i = 1; i <= count; ++i) {
                    lua_rawgeti(L, index, i);
                    size_t n = 0;
                    const char* s = lua_tolstring(L, -1, &n);
                    if (!s || std::memchr(s, 0, n))
                        luaL_argerror(L, index, "list entries must be texts without NUL bytes");
                    // curl_slist_append returns the head of the list, and after the first entry
                    // that head stays the same node. release() comes first so that reset() does
                    // not free the head it is given back.
                    curl_slist* more = curl_slist_append(list.get(), s);
                    if (!more) throw std::bad_alloc();
                    list.release();
                    list.reset(more);
                    lua_pop(L, 1);
                }
            }
            // The new list is stored only after libcurl accepted it, and storing it frees the list
            // that was set before. If libcurl refuses, the new list is freed at the end of this
            // block and the old one stays in place.
            CURLcode rc = curl_easy_setopt(h, o.option, list.get());
            if (rc == CURLE_OK) e->lists[o.option] = std::move(list);
            return rc;
        }
        case OPT_CALLBACK:
            break;
    }

    // Only the three callback options have OPT_CALLBACK, so an option that is neither write nor
    // read is the header one.
    CallbackKind kind = o.option == CURLOPT_WRITEFUNCTION  ? CB_WRITE
                        : o.option == CURLOPT_READFUNCTION ? CB_READ
                                                           : CB_HEADER;
    // Checked now because, once lua_getuservalue pushes a table, index + 1 may name that table.
    // For example, setopt_writefunction(f) has f at 2 as the top, and slot 3 would then be the
    // user value.
    bool withContext = !lua_isnoneornil(L, index + 1);  // read before the stack grows
    lua_getuservalue(L, self);
    int store = lua_gettop(L);
    if (lua_isnoneornil(L, index)) {
        // Back to libcurl's own behaviour: output to standard output, input from standard
        // input, headers dropped.
        lua_pushnil(L);
        lua_rawseti(L, store, 2 * kind + 1);
        lua_pushnil(L);
        lua_rawseti(L, store, 2 * kind + 2);
        lua_pop(L, 1);
        e->hasContext[kind] = false;
        // Reverting to libcurl's default write function, which writes to the FILE* in WRITEDATA,
        // requires replacing the Easy pointer stored there with stdout.
        if (kind == CB_WRITE) {
            curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, (curl_write_callback) nullptr);
            return curl_easy_setopt(h, CURLOPT_WRITEDATA, stdout);
        }
        if (kind == CB_READ) {
            curl_easy_setopt(h, CURLOPT_READFUNCTION, (curl_read_callback) nullptr);
            return curl_easy_setopt(h, CURLOPT_READDATA, stdin);
        }
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, (curl_write_callback) nullptr);
        return curl_easy_setopt(h, CURLOPT_HEADERDATA, (void*)nullptr);
    }
    if (lua_isfunction(L, index)) {
        // f, or f with a value given to it first
        lua_pushvalue(L, index);
        // nil still fills slot 2 * kind + 2, so both rawseti calls below pop a value and any stale
        // leading value is cleared.
        if (withContext)
            lua_pushvalue(L, index + 1);
        else
            lua_pushnil(L);
        e->hasContext[kind] = withContext;
    } else {
        // an object with a write (or read) method, such as an open file
        const char* method = kind == CB_READ ? "read" : "write";
        if (!lua_istable(L, index) && !lua_isuserdata(L, index))
            luaL_argerror(L, index, "function or object expected");
        // lua_getfield honours __index, so methods that come from a metatable, as on io file
        // handles, are found.
        lua_getfield(L, index, method);
        if (!lua_isfunction(L, -1))
            luaL_argerror(
                L, index,
                kind == CB_READ ? "object without a read method" : "object without a write method");
        // The object itself becomes the leading value, so the script sees obj:write(data) or
        // obj:read(size).
        lua_pushvalue(L, index);
        e->hasContext[kind] = true;
    }
    // Pops the leading value into slot 2 * kind + 2, then the function into 2 * kind + 1. A read
    // callback (kind 1), for example, lands in slots 4 and 3.
    lua_rawseti(L, store, 2 * kind + 2);
    lua_rawseti(L, store, 2 * kind + 1);
    lua_pop(L, 1);
    if (kind == CB_WRITE) {
        // The Easy is the callback's user pointer. It lives inside the userdata, which Lua does
        // not move, so the pointer stays valid while the handle exists.
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &WriteCallback);
        return curl_easy_setopt(h, CURLOPT_WRITEDATA, e);
    }
    if (kind == CB_READ) {
        // Leftover bytes from a previous read function are dropped, so they are not sent through
        // the new one.
        e->pendingRead.clear();
        e->pendingAt = 0;
        curl_easy_setopt(h, CURLOPT_READFUNCTION, &ReadCallback);
        return curl_easy_setopt(h, CURLOPT_READDATA, e);
    }
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &HeaderCallback);
    return curl_easy_setopt(h, CURLOPT_HEADERDATA, e);
}

// A number is matched against CURLOPT_ values, so lcurl.OPT_URL and "url" select the same entry.
// Any other type, or a name or number that is not listed, gives null.
const OptionInfo* FindOption(lua_State* L, int index) {
    if (lua_type(L, index) == LUA_TNUMBER) {
        lua_Integer n = lua_tointeger(L, index);
        for (const OptionInfo& o : kOptions)
            if (o.option == n) return &o;
        return nullptr;
    }
    if (lua_type(L, index) == LUA_TSTRING) {
        std::string name = lua_tostring(L, index);
        // Folds to upper case, so "url", "Url" and "URL" all match the entry "URL".
        for (char& ch : name) ch = char(std::toupper((unsigned char)ch));
        for (const OptionInfo& o : kOptions)
            if (name == o.name) return &o;
    }
    return nullptr;
}

// Also rerun after reset, because curl_easy_reset returns every option, this one included, to
// libcurl's default.
void SetDefaults(Easy* e) {
    // The host is multi-threaded: name lookups must never use signals.
    curl_easy_setopt(e->handle, CURLOPT_NOSIGNAL, 1L);
}

// Applies every entry of the options table at index (names or OPT_ numbers as keys) to the
// handle at index self.
int SetOptionTable(lua_State* L, int self, Easy* e, int index) {
    // Made absolute because pushing the iteration key would shift a relative index.
    index = lua_absindex(L, index);
    lua_pushnil(L);
    while (lua_next(L, index)) {
        // The key is read without converting it in place (lua_tostring of a string key,
        // lua_tointeger of a number). lua_next requires this of a key it is to continue from.
        const OptionInfo* o = FindOption(L, -2);
        if (!o) {
            // A copy is converted for the message, again leaving the iteration key untouched.
            lua_pushvalue(L, -2);
            return luaL_error(L, "unknown option %s", luaL_tolstring(L, -1, nullptr));
        }
        int value = lua_gettop(L);
        // Fills index + 1 with nil, so SetOption's check for a leading value sees nothing rather
        // than the user value it pushes.
        lua_pushnil(L);  // no second value for callbacks given in a table
        CURLcode rc = SetOption(L, self, e, *o, value);
        // Drops the value and anything SetOption left, keeping the key on top for lua_next.
        lua_settop(L, value - 1);
        // In safe mode this returns nil, err from the middle of the loop, and the options applied
        // so far stay set. lua_next gives no fixed order, so which options came before the failure
        // is unspecified.
        if (rc != CURLE_OK) return Fail(L, e->safe, rc);
    }
    // 0 tells callers that every entry was applied. A non-zero value is the count of results Fail
    // already pushed.
    return 0;
}

// ---- easy methods ----

// Sets one option of the handle at index 1 from the value at index: the handle on success.
int SetOneOption(lua_State* L, Easy* e, const OptionInfo& o, int index) {
    // Returning the handle lets calls chain, e.g. h:setopt_url(u):perform().
    CURLcode rc = SetOption(L, 1, e, o, index);
    if (rc != CURLE_OK) return Fail(L, e->safe, rc);
    lua_settop(L, 1);
    return 1;
}

// Takes h:setopt(name or OPT_ number, value [, leading value]) or h:setopt{...}. The table form
// takes no leading values.
int EasySetopt(lua_State* L) {
    return LuaGuard(L, [&] {
        Easy* e = CheckEasy(L, 1);
        if (!lua_istable(L, 2)) {
            const OptionInfo* o = FindOption(L, 2);
            if (!o) return luaL_argerror(L, 2, "unknown option");
            return SetOneOption(L, e, *o, 3);
        }
        int failed = SetOptionTable(L, 1, e, 2);
        if (failed) return failed;
        lua_settop(L, 1);
        return 1;
    });
}

// setopt_<name>: the option is the closure's upvalue.
int EasySetoptNamed(lua_State* L) {
    return LuaGuard(L, [&] {
        Easy* e = CheckEasy(L, 1);
        // The light userdata points into the static kOptions array. RegisterTypes sets it up once
        // per option.
        const auto* o = static_cast<const OptionInfo*>(lua_touserdata(L, lua_upvalueindex(1)));
        return SetOneOption(L, e, *o, 2);
    });
}

int EasyPerform(lua_State* L) {
    return LuaGuard(L, [&] {
        Easy* e = CheckEasy(L, 1);
        // A callback calling perform again on the same handle is refused while its transfer runs.
        if (e->L) return luaL_error(L, "perform called from inside the same handle's transfer");
        // Leaves only the handle at 1 and the error slot at 2, the positions RunCallback relies
        // on.
        lua_settop(L, 1);
        lua_pushnil(L);  // the slot a failing callback leaves its error in
        e->errorSlot = 2;
        e->callbackFailed = false;
        e->stackExhausted = false;
        e->L = L;
        // Script callbacks run inside this call, on L's stack above slot 2.
        CURLcode rc = curl_easy_perform(e->handle);
        // Cleared before anything is raised, so the handle can be used again after an error.
        e->L = nullptr;
        // Checked before rc, because a callback's failure makes libcurl return a write, read or
        // abort code that would hide the script's own error. The value is raised exactly as the
        // callback threw it.
        if (e->callbackFailed) {
            lua_pushvalue(L, 2);
            return lua_error(L);
        }
        if (e->stackExhausted) return luaL_error(L, "stack overflow in a transfer callback");
        if (rc != CURLE_OK) return Fail(L, e->safe, rc);
        lua_settop(L, 1);
        return 1;
    });
}

// The type bits of info select the out-parameter. For example, RESPONSE_CODE is read as a long and
// pushed as an integer, and TOTAL_TIME is read as a double.
int PushInfo(lua_State* L, Easy* e, CURLINFO info) {
    CURLcode rc = CURLE_OK;
    switch (info & CURLINFO_TYPEMASK) {
        case CURLINFO_STRING: {
            char* s = nullptr;
            rc = curl_easy_getinfo(e->handle, info, &s);
            // lua_pushstring turns a null text into nil.
            if (rc == CURLE_OK) lua_pushstring(L, s);  // nil for a null text
            break;
        }
        case CURLINFO_LONG: {
            long v = 0;
            rc = curl_easy_getinfo(e->handle, info, &v);
            if (rc == CURLE_OK) lua_pushinteger(L, v);
            break;
        }
        case CURLINFO_DOUBLE: {
            double v = 0;
            rc = curl_easy_getinfo(e->handle, info, &v);
            if (rc == CURLE_OK) lua_pushnumber(L, v);
            break;
        }
        case CURLINFO_OFF_T: {
            curl_off_t v = 0;
            rc = curl_easy_getinfo(e->handle, info, &v);
            if (rc == CURLE_OK) lua_pushinteger(L, lua_Integer(v));
            break;
        }
        // COOKIELIST yields a list the caller must free. Slist frees it when this block ends,
        // after its texts have been copied into a Lua sequence.
        case CURLINFO_SLIST: {
            curl_slist* raw = nullptr;
            rc = curl_easy_getinfo(e->handle, info, &raw);
            Slist list(raw);
            if (rc == CURLE_OK) {
                lua_newtable(L);
                lua_Integer i = 0;
                for (curl_slist* p = list.get(); p; p = p->next) {
                    lua_pushstring(L, p->data);
                    lua_rawseti(L, -2, ++i);
                }
            }
            break;
        }
        default:
            // Reached only for an info whose type bits match none of the cases above; it is
            // reported like a libcurl failure.
            rc = CURLE_BAD_FUNCTION_ARGUMENT;
    }
    if (rc != CURLE_OK) return Fail(L, e->safe, rc);
    return 1;
}

int EasyGetinfo(lua_State* L) {
    return LuaGuard(L, [&] {
        Easy* e = CheckEasy(L, 1);
        // Only numbers are accepted, e.g. lcurl.INFO_RESPONSE_CODE. Names go through the
        // getinfo_<name> methods.
        lua_Integer info = luaL_checkinteger(L, 2);
        for (const InfoName& i : kInfos)
            if (i.info == info) return PushInfo(L, e, i.info);
        return luaL_argerror(L, 2, "unknown information");
    });
}

int EasyGetinfoNamed(lua_State* L) {
    return LuaGuard(L, [&] {
        Easy* e = CheckEasy(L, 1);
        // The upvalue is the CURLINFO value that RegisterTypes pushed, so no lookup is needed.
        return PushInfo(L, e, CURLINFO(lua_tointeger(L, lua_upvalueindex(1))));
    });
}

int EasyEscape(lua_State* L) {
    return LuaGuard(L, [&] {
        Easy* e = CheckEasy(L, 1);
        size_t n = 0;
        const char* s = luaL_checklstring(L, 2, &n);
        // curl_easy_escape takes an int length, so longer texts are refused rather than truncated.
        if (n > size_t(INT_MAX)) return luaL_argerror(L, 2, "text too long");
        std::unique_ptr<char, CurlFree> out(curl_easy_escape(e->handle, s, int(n)));
        if (!out) return Fail(L, e->safe, CURLE_OUT_OF_MEMORY);
        // Escaped output encodes each NUL as %00, so it holds no NUL byte and a C string push
        // keeps all of it.
        lua_pushstring(L, out.get());
        return 1;
    });
}

int EasyUnescape(lua_State* L) {
    return LuaGuard(L, [&] {
        Easy* e = CheckEasy(L, 1);
        size_t n = 0;
        const char* s = luaL_checklstring(L, 2, &n);
        if (n > size_t(INT_MAX)) return luaL_argerror(L, 2, "text too long");
        int outLength = 0;
        // outLength is needed because unescaping %00 yields a NUL byte, at which a C string push
        // would stop. For example, "a%00b" unescapes to 3 bytes.
        std::unique_ptr<char, CurlFree> out(curl_easy_unescape(e->handle, s, int(n), &outLength));
        if (!out) return Fail(L, e->safe, CURLE_OUT_OF_MEMORY);
        lua_pushlstring(L, out.get(), size_t(outLength));
        return 1;
    });
}

int EasyReset(lua_State* L) {
    Easy* e = CheckEasy(L, 1);
    // A handle cannot be reset from one of its own transfer's callbacks.
    if (e->L) return luaL_error(L, "cannot reset a handle during its own transfer");
    curl_easy_reset(e->handle);
    // The lists are freed only after curl_easy_reset, once the handle's options no longer refer to
    // them.
    e->lists.clear();
    e->pendingRead.clear();
    e->pendingAt = 0;
    // A new empty user value drops every stored callback and leading value, so the objects they
    // refer to can be collected.
    lua_newtable(L);
    lua_setuservalue(L, 1);
    SetDefaults(e);
    lua_settop(L, 1);
    return 1;
}

int EasyClose(lua_State* L) {
    auto* e = static_cast<Easy*>(luaL_checkudata(L, 1, kEasyType));
    // Only the type is checked, not whether the handle is open, so closing twice is allowed.
    if (e->L) return luaL_error(L, "cannot close a handle during its own transfer");
    e->Close();
    // The callbacks are dropped here as well.
    lua_newtable(L);
    lua_setuservalue(L, 1);
    return 0;
}

int EasyGc(lua_State* L) {
    auto* e = static_cast<Easy*>(luaL_checkudata(L, 1, kEasyType));
    // Explicit destructor call. The Easy was built by placement new in memory Lua owns and frees
    // without running destructors.
    e->~Easy();
    return 0;
}

int EasyToString(lua_State* L) {
    auto* e = static_cast<Easy*>(luaL_checkudata(L, 1, kEasyType));
    // Also works on closed handles, which it reports as "closed".
    lua_pushfstring(L, "lcurl easy (%s): %p", e->handle ? "open" : "closed", (void*)e);
    return 1;
}

// lcurl.easy([options]): a new handle; the safe module's handles return their failures.
int NewEasy(lua_State* L) {
    return LuaGuard(L, [&] {
        // The module's safe flag, set by OpenModule as an upvalue, is fixed for each handle when
        // it is created.
        bool safe = lua_toboolean(L, lua_upvalueindex(1));
        void* memory = lua_newuserdata(L, sizeof(Easy));
        // Constructed and given its metatable before curl_easy_init, so __gc finds a built Easy
        // even if that initialisation fails.
        Easy* e = new (memory) Easy();
        luaL_setmetatable(L, kEasyType);
        int self = lua_gettop(L);
        // This user value table holds the handle's callbacks and their leading values, by slot as
        // PushCallback reads them.
        lua_newtable(L);
        lua_setuservalue(L, self);
        e->safe = safe;
        e->handle = curl_easy_init();
        if (!e->handle) return Fail(L, safe, CURLE_FAILED_INIT);
        SetDefaults(e);
        // An options table given as the first argument is applied like setopt's table form. In
        // safe mode a failure returns nil, err and the new handle is dropped.
        if (lua_istable(L, 1)) {
            int failed = SetOptionTable(L, self, e, 1);
            if (failed) return failed;
            // Removes what SetOptionTable left, so the handle is the only result.
            lua_settop(L, self);
        }
        return 1;
    });
}

// ---- error objects ----

CurlErrorObject* CheckErrorObject(lua_State* L, int index) {
    return static_cast<CurlErrorObject*>(luaL_checkudata(L, index, kErrorType));
}

int ErrorNo(lua_State* L) {
    // no() returns the numeric CURLcode, which can be compared with the lcurl.E_ constants.
    lua_pushinteger(L, CheckErrorObject(L, 1)->code);
    return 1;
}
int ErrorNameMethod(lua_State* L) {
    lua_pushstring(L, ErrorNameOf(CheckErrorObject(L, 1)->code));
    return 1;
}
int ErrorMsg(lua_State* L) {
    // msg() returns libcurl's own description of the code.
    lua_pushstring(L, curl_easy_strerror(CURLcode(CheckErrorObject(L, 1)->code)));
    return 1;
}
int ErrorCategory(lua_State* L) {
    CheckErrorObject(L, 1);
    lua_pushstring(L, kCategoryEasy);
    return 1;
}
int ErrorToString(lua_State* L) {
    int code = CheckErrorObject(L, 1)->code;
    // For example, CURLE_COULDNT_RESOLVE_HOST gives "[CURL-EASY][COULDNT_RESOLVE_HOST] <libcurl's
    // text> (6)".
    lua_pushfstring(L, "[%s][%s] %s (%d)", kCategoryEasy, ErrorNameOf(code),
                    curl_easy_strerror(CURLcode(code)), code);
    return 1;
}
int ErrorEq(lua_State* L) {
    // testudata rather than checkudata, so comparing an error object with some other userdata
    // yields false instead of an error. Two error objects are equal when their codes are.
    auto* a = static_cast<CurlErrorObject*>(luaL_testudata(L, 1, kErrorType));
    auto* b = static_cast<CurlErrorObject*>(luaL_testudata(L, 2, kErrorType));
    lua_pushboolean(L, a && b && a->code == b->code);
    return 1;
}

// ---- module ----

int Version(lua_State* L) {
    lua_pushstring(L, curl_version());
    return 1;
}

int VersionInfo(lua_State* L) {
    // Fields are read from libcurl's runtime data. A null ssl_version or libz_version becomes nil
    // through lua_pushstring, which leaves that field out of the table.
    const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
    lua_newtable(L);
    lua_pushstring(L, v->version);
    lua_setfield(L, -2, "version");
    lua_pushinteger(L, v->version_num);
    lua_setfield(L, -2, "version_num");
    lua_pushstring(L, v->host);
    lua_setfield(L, -2, "host");
    lua_pushstring(L, v->ssl_version);
    lua_setfield(L, -2, "ssl_version");
    lua_pushstring(L, v->libz_version);
    lua_setfield(L, -2, "libz_version");
    lua_newtable(L);
    lua_Integer i = 0;
    // protocols is a null-terminated array, copied into a Lua sequence.
    for (const char* const* p = v->protocols; p && *p; ++p) {
        lua_pushstring(L, *p);
        lua_rawseti(L, -2, ++i);
    }
    lua_setfield(L, -2, "protocols");
    // version_info("host") returns that one field instead of the table. The table stays below it
    // on the stack and is not returned.
    if (lua_type(L, 1) == LUA_TSTRING) lua_getfield(L, -1, lua_tostring(L, 1));
    return 1;
}

// init takes no arguments, returns nothing and changes no state.
int Init(lua_State*) {
    return 0;
}

void RegisterTypes(lua_State* L) {
    // luaL_newmetatable is true only when it creates the metatable in this state. Opening both
    // modules therefore fills it once and their handles share methods. In either case the
    // metatable is pushed, and it is popped below.
    if (luaL_newmetatable(L, kEasyType)) {
        const luaL_Reg methods[] = {{"setopt", &EasySetopt},     {"perform", &EasyPerform},
                                    {"getinfo", &EasyGetinfo},   {"escape", &EasyEscape},
                                    {"unescape", &EasyUnescape}, {"reset", &EasyReset},
                                    {"close", &EasyClose},       {nullptr, nullptr}};
        lua_newtable(L);
        luaL_setfuncs(L, methods, 0);
        std::string name;
        // One setopt_<name> closure per option, named in lower case, e.g. setopt_ssl_verifypeer
        // for SSL_VERIFYPEER.
        for (const OptionInfo& o : kOptions) {
            name = "setopt_";
            for (const char* c = o.name; *c; ++c) name += char(std::tolower((unsigned char)*c));
            lua_pushlightuserdata(L, const_cast<OptionInfo*>(&o));
            lua_pushcclosure(L, &EasySetoptNamed, 1);
            lua_setfield(L, -2, name.c_str());
        }
        // Likewise one getinfo_<name> closure per info, e.g. getinfo_response_code.
        for (const InfoName& i : kInfos) {
            name = "getinfo_";
            for (const char* c = i.name; *c; ++c) name += char(std::tolower((unsigned char)*c));
            lua_pushinteger(L, i.info);
            lua_pushcclosure(L, &EasyGetinfoNamed, 1);
            lua_setfield(L, -2, name.c_str());
        }
        // The methods sit in __index, while __gc and __tostring go on the metatable itself.
        lua_setfield(L, -2, "__index");
        lua_pushcfunction(L, &EasyGc);
        lua_setfield(L, -2, "__gc");
        lua_pushcfunction(L, &EasyToString);
        lua_setfield(L, -2, "__tostring");
    }
    lua_pop(L, 1);
    if (luaL_newmetatable(L, kErrorType)) {
        const luaL_Reg methods[] = {{"no", &ErrorNo},
                                    {"name", &ErrorNameMethod},
                                    {"msg", &ErrorMsg},
                                    {"category", &ErrorCategory},
                                    {nullptr, nullptr}};
        lua_newtable(L);
        luaL_setfuncs(L, methods, 0);
        lua_setfield(L, -2, "__index");
        lua_pushcfunction(L, &ErrorToString);
        lua_setfield(L, -2, "__tostring");
        lua_pushcfunction(L, &ErrorEq);
        lua_setfield(L, -2, "__eq");
    }
    lua_pop(L, 1);
}

// Builds a new module table on each call. The plain and safe modules differ only in the flag given
// to the easy constructor as its upvalue.
int OpenModule(lua_State* L, bool safe) {
    return LuaGuard(L, [&] {
        RegisterTypes(L);
        lua_newtable(L);
        lua_pushboolean(L, safe);
        lua_pushcclosure(L, &NewEasy, 1);
        lua_setfield(L, -2, "easy");
        lua_pushcfunction(L, &Version);
        lua_setfield(L, -2, "version");
        lua_pushcfunction(L, &VersionInfo);
        lua_setfield(L, -2, "version_info");
        lua_pushcfunction(L, &Init);
        lua_setfield(L, -2, "init");
        lua_pushstring(L, kCategoryEasy);
        lua_setfield(L, -2, "ERROR_EASY");
        std::string name;
        for (const OptionInfo& o : kOptions) {
            // These constants keep upper-case names with a prefix, e.g. OPT_URL,
            // INFO_RESPONSE_CODE and E_OK.
            lua_pushinteger(L, o.option);
            lua_setfield(L, -2, (std::string("OPT_") + o.name).c_str());
        }
        for (const InfoName& i : kInfos) {
            lua_pushinteger(L, i.info);
            lua_setfield(L, -2, (std::string("INFO_") + i.name).c_str());
        }
        for (const ErrorName& e : kErrorNames) {
            lua_pushinteger(L, e.code);
            lua_setfield(L, -2, (std::string("E_") + e.name).c_str());
        }
        for (const NamedValue& c : kConstants) {
            // The extra values are set under their own names, without a prefix, e.g. AUTH_ANY and
            // USESSL_ALL.
            lua_pushinteger(L, c.value);
            lua_setfield(L, -2, c.name);
        }
        return 1;
    });
}

}  // namespace

int LuaOpenCurl(lua_State* L) {
    // Opens the module whose handles raise libcurl failures as error objects.
    return OpenModule(L, false);
}

int LuaOpenCurlSafe(lua_State* L) {
    // Opens the module whose handles return nil and an error object on libcurl failures. Argument
    // errors, callback errors and stack overflow in a callback still raise.
    return OpenModule(L, true);
}
