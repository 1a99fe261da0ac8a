// z8script::impl53::Debug, the line tracer: while enabled, every call, return and line event of
// script code is written to ".z8-debug-tracing.txt" with a time stamp, the thread, the script's
// name, the line number, the call depth and the text of that source line.
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "script/luastate.h"
#include "script/z8script.h"
#include "support/filesys.h"
#include "support/msgscript.h"
#include "support/pathsys.h"

// Starts the source cache with 8 buckets and a load factor of 1, and writes the kernel thread id
// into threadId once, so that each stamp reuses it.
z8script::impl53::Debug::Debug() : sourceLines(8) {
    sourceLines.max_load_factor(1.0f);
    threadId << int64_t(syscall(SYS_gettid));
}

// Only a tracer whose Enable opened the file writes the closing "End of script" line; errors from
// that write and from the close stay in the local e and go nowhere.
z8script::impl53::Debug::~Debug() {
    if (!traceFile) return;
    Error e;
    now = DateTimeNs::Now();
    lineBuffer.Clear();
    StampHeader();
    lineBuffer << "End of script\n\n";
    traceFile->Write(lineBuffer.Text(), int(lineBuffer.Length()), &e);
    traceFile->Close(&e);
}

void z8script::impl53::Debug::StampHeader() {
    lineBuffer << now.seconds << "." << now.nanos << " " << threadId << " " << (name ? name : "")
               << " ";
}

// When the open fails, it returns with e set before traceFile and enabled are touched, so the
// destructor later writes nothing.
void z8script::impl53::Debug::Enable(const char* scriptName, const StrPtr& directory, Error* e) {
    name = scriptName;
    std::unique_ptr<PathSys> path = PathSys::Create();
    path->SetFromLocal(directory, StrPtr(".z8-debug-tracing.txt", 21));
    std::unique_ptr<FileSys> file = FileSys::Create(FST_ATEXT);
    file->SetPath(*path);
    file->Open(FOM_RW, e);
    if (e->Test()) return;
    traceFile = std::move(file);
    now = DateTimeNs::Now();
    lineBuffer.Clear();
    StampHeader();
    lineBuffer << "Start of script\n";
    traceFile->Write(lineBuffer.Text(), int(lineBuffer.Length()), e);
    enabled = 1;
}

bool z8script::impl53::Debug::LoadSource(const std::string& file, Error* pending) {
    FILE* f = std::fopen(file.c_str(), "re");
    if (!f) {
        StrBuf reason;
        Error::StrError(reason, errno);
        std::string text = "z8script::impl53::Debug::TraceCB() could not open source file '" +
                           file + "': " + reason.Text();
        pending->Set(MsgScript::ScriptError)
            << StrPtr(text.data(), uint32_t(std::min<size_t>(text.size(), UINT32_MAX - 1)));
        return false;
    }
    // The cache entry is made only after the open succeeds, so a file that failed to open is tried
    // again on its next event.
    std::vector<std::string>& lines = sourceLines[file];
    char* line = nullptr;
    size_t capacity = 0;
    ssize_t n;
    // getline reuses one buffer and grows it as needed; trailing '\n' and '\r' are stripped, so a
    // CRLF file shows clean text, and line k ends up at index k-1.
    while ((n = getline(&line, &capacity, f)) >= 0) {
        while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) --n;
        lines.emplace_back(line, size_t(n));
    }
    std::free(line);
    std::fclose(f);
    return true;
}

// False means pending holds an error for the caller; true lets the script go on.
bool z8script::impl53::Debug::TraceCB(lua_State* L, lua_Debug* ar, Error* pending) {
    now = DateTimeNs::Now();
    if (!lua_getinfo(L, "nSl", ar)) return true;
    // Script functions only: not C functions, not main chunks, not the compiled-in modules.
    if (std::strcmp(ar->what, "Lua") != 0) return true;
    const char* source = ar->source;
    // The first character is the chunk's origin mark, so "@Internal/x.lua" is skipped just as
    // "=Internal/x" is.
    if (source[0] && std::strncmp(source + 1, "Internal/", 9) == 0) return true;

    const std::vector<std::string>* lines = nullptr;
    // Only a chunk loaded from a file ('@') has source text to show; for any other chunk the line
    // prints "unknown".
    if (source[0] == '@') {
        std::string file(source + 1);
        auto found = sourceLines.find(file);
        if (found == sourceLines.end()) {
            if (!LoadSource(file, pending)) return false;
            found = sourceLines.find(file);
        }
        lines = &found->second;
    }

    int line;
    switch (ar->event) {
        case LUA_HOOKCALL:
        case LUA_HOOKTAILCALL:
            // A call counts one level deeper and shows the function's first line; a return shows
            // its last line.
            line = ar->linedefined;
            ++depth;
            break;
        case LUA_HOOKRET:
            line = ar->lastlinedefined;
            break;
        case LUA_HOOKLINE:
            line = ar->currentline;
            break;
        default:
            return true;
    }
    // Lua gives -1 when it has no line information.
    if (line == -1) return true;

    lineBuffer.Clear();
    // Sources are compared by pointer, and a line naming the source goes before the first event
    // from each new one.
    if (lastSource != source) {
        StampHeader();
        lineBuffer << source << "\n";
        lastSource = source;
    }
    StampHeader();
    char number[32];
    std::snprintf(number, sizeof number, "%5d ", line);
    lineBuffer << number;
    // At least one ">>> " is written, even when returns have taken depth to zero or below.
    for (int i = 0; i < (depth < 1 ? 1 : depth); ++i) lineBuffer << ">>> ";
    lineBuffer << " ";
    if (lines && line >= 1 && size_t(line) <= lines->size()) {
        const std::string& text = (*lines)[size_t(line) - 1];
        lineBuffer.Append(text.data(), uint32_t(std::min<size_t>(text.size(), UINT32_MAX / 2)));
    } else {
        lineBuffer << "unknown";
    }
    lineBuffer << "\n";
    // The depth drops only after the return's line is written, so that line shows the depth of the
    // function it leaves.
    if (ar->event == LUA_HOOKRET) --depth;

    Error writeError;
    traceFile->Write(lineBuffer.Text(), int(lineBuffer.Length()), &writeError);
    // A write error moves into pending and stops the trace.
    if (writeError.Test()) {
        pending->Merge(writeError);
        return false;
    }
    return true;
}
