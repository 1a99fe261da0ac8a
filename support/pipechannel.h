// PipeChannel: a line channel to a local agent that listens on a named endpoint. Here the
// endpoint is a Unix-domain stream socket at the path, whose waiting byte count can be asked for
// without reading.
#pragma once

#include "support/commandrunner.h"
#include "support/strbuf.h"
#include "support/uniquefd.h"

class Error;

class PipeChannel {
public:
    explicit PipeChannel(const StrPtr& path);
    PipeChannel(const PipeChannel&) = delete;
    PipeChannel& operator=(const PipeChannel&) = delete;

    // Connects for reading and writing. Failure: system error "open for read/write" with the
    // path.
    void Open(Error* e);
    void Close(Error* e);
    // Writes all of text when open, asking the gate while the socket is full. Failure: system
    // error "write" with the path, or the gate's error.
    void Write(const StrPtr& text, Error* e, const IoGate& gate = {});
    // As CommandRunnerIO::ReadLine, but `line` leaves out the "\n"; 0 when not open.
    int ReadLine(StrBuf* line, StrBuf* pending, Error* e, const IoGate& gate = {});
    // Bytes waiting to be read, without reading them: 0 when not open, and 0 without an error
    // when the other end went away; other failures set a system error "PeekNamedPipe".
    int BytesAvailable(Error* e);

    bool IsOpen() const { return fd.IsOpen(); }

private:
    StrBuf path;
    UniqueFd fd;
};
