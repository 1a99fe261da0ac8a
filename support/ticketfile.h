// TicketFile: the per-user file of remembered login tickets (and, in the same format, the trust
// file of server fingerprints): key=user:ticket lines, read without a lock and rewritten through a
// temporary file and a rename under the ".lck" lock, so concurrent logins lose nothing.
#pragma once

#include <memory>

#include "support/strbuf.h"

class Error;
class FileSys;

class TicketFile {
public:
    // The path is borrowed: it must outlive the object.
    explicit TicketFile(const StrPtr& path);
    ~TicketFile();
    TicketFile(const TicketFile&) = delete;
    TicketFile& operator=(const TicketFile&) = delete;

    // Each object serves one of the three operations; a second one does nothing and finds
    // nothing.

    // The ticket for a server and user, or null. The text lives as long as this object.
    const StrBuf* GetTicket(const StrPtr& port, const StrPtr& user);
    // Appends key, ' ', ticket and "\n" for every entry of exactly that user.
    void ListUser(const StrPtr& user, StrBuf& out);
    // Sets (or with remove, removes) one entry and rewrites the file under its lock. A server
    // address holding '=', or any field holding CR, LF or NUL, is refused and nothing changes.
    void UpdateEntry(const StrPtr& port, const StrPtr& user, const StrPtr& ticket, int remove,
                     Error* e);

    // The user markers: a value that starts with one of them is split at its first ':'.
    static constexpr const char* WildcardUser = "******";

private:
    struct Entry;
    class EntryArray;

    // Makes the entry list; false when there is nothing to do (no path, a directory, or a second
    // operation).
    bool Prepare();
    void ReadEntries(Error* e);
    void WriteEntries(Error* e);
    Entry* FindEntry(const StrBuf& key, const StrPtr& user) const;
    static void MakeKey(const StrPtr& port, StrBuf& key);

    std::unique_ptr<EntryArray> entries;
    std::unique_ptr<FileSys> file;
    StrPtr path;
};
