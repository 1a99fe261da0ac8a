// TicketFile: parsing of key=user:ticket lines with the user markers, matching with the wildcard
// user, and the locked read-modify-rewrite of the file.
#include "support/ticketfile.h"

#include <cstring>

#include "support/error.h"
#include "support/filesys.h"
#include "support/msgsupp.h"
#include "support/strutil.h"
#include "support/vararray.h"

namespace {

const char* const userMarkers[] = {"**++**", "++++++", "******"};

bool HasBreakOrNul(const StrPtr& s) {
    for (uint32_t i = 0; i < s.Length(); ++i)
        if (s[i] == '\r' || s[i] == '\n' || s[i] == 0) return true;
    return false;
}

}  // namespace

struct TicketFile::Entry {
    StrBuf key;
    StrBuf user;
    StrBuf ticket;
    int removed = 0;
};

class TicketFile::EntryArray : public VVarArray {
public:
    ~EntryArray() override { DestroyElements(); }
    int Compare(const void*, const void*) const override { return 0; }
    void Destroy(void* p) const override { delete static_cast<Entry*>(p); }
    Entry* At(int i) const { return static_cast<Entry*>(Get(i)); }
};

TicketFile::TicketFile(const StrPtr& path) : path(path) {}

TicketFile::~TicketFile() = default;

bool TicketFile::Prepare() {
    if (entries) return false;
    entries = std::make_unique<EntryArray>();
    if (!path.Length()) return false;
    file = FileSys::Create(FST_TICKET);
    // Until the buffered text classes are in the factory, the file is read as bytes.
    if (!file) file = FileSys::Create(FST_BINARY);
    // The user names the file and may name /dev/null: read as it was always read.
    file->AllowSpecialFiles();
    file->SetPath(path);
    return !(file->Stat() & FSF_DIRECTORY);
}

void TicketFile::ReadEntries(Error* e) {
    if (!(file->Stat() & FSF_EXISTS)) return;
    file->Open(FOM_READ, e);
    if (e->Test()) return;
    StrBuf line;
    for (;;) {
        int rc = file->ReadLine(&line, e);
        if (rc == 0 || e->Test()) break;
        const char* text = line.Text();
        const char* eq = std::strchr(text, '=');
        if (!eq) continue;
        const char* value = eq + 1;
        // A value that starts with a marker is split at its first ':', so that a ticket or a
        // fingerprint may hold ':' itself; any other value at its last ':'.
        bool marked = false;
        for (const char* marker : userMarkers) marked |= !std::strncmp(value, marker, 6);
        const char* colon = marked ? std::strchr(value, ':') : std::strrchr(value, ':');
        if (!colon) continue;
        auto* entry = new Entry;
        entry->key.Set(text, (uint32_t)(eq - text));
        entry->user.Set(value, (uint32_t)(colon - value));
        entry->ticket.Set(colon + 1);
        entries->Put(entry);
    }
    Error ce;
    file->Close(e->Test() ? &ce : e);
}

void TicketFile::MakeKey(const StrPtr& port, StrBuf& key) {
    key.Clear();
    if (!memchr(port.Text(), ':', port.Length())) key << "localhost:";
    key << port;
}

TicketFile::Entry* TicketFile::FindEntry(const StrBuf& key, const StrPtr& user) const {
    StrBuf wanted(user);
    bool anyUser = wanted == WildcardUser;
    for (int i = 0; i < entries->Count(); ++i) {
        Entry* entry = entries->At(i);
        if (entry->removed || StrUtil::CompareNoCase(entry->key.Text(), key.Text())) continue;
        if (anyUser || entry->user == WildcardUser ||
            !StrUtil::Compare(entry->user.Text(), wanted.Text()))
            return entry;
    }
    return nullptr;
}

const StrBuf* TicketFile::GetTicket(const StrPtr& port, const StrPtr& user) {
    if (!Prepare()) return nullptr;
    Error e;
    ReadEntries(&e);
    if (e.Test()) return nullptr;
    StrBuf key;
    MakeKey(port, key);
    Entry* entry = FindEntry(key, user);
    return entry ? &entry->ticket : nullptr;
}

void TicketFile::ListUser(const StrPtr& user, StrBuf& out) {
    if (!Prepare()) return;
    Error e;
    ReadEntries(&e);
    if (e.Test()) return;
    for (int i = 0; i < entries->Count(); ++i) {
        Entry* entry = entries->At(i);
        if (entry->user == user) out << entry->key << " " << entry->ticket << "\n";
    }
}

void TicketFile::UpdateEntry(const StrPtr& port, const StrPtr& user, const StrPtr& ticket,
                             int remove, Error* e) {
    StrBuf key;
    MakeKey(port, key);
    // Every field goes into one key=user:ticket line: a line break would add a line of the
    // caller's choosing, and an '=' in the key would move the split.
    if (memchr(key.Text(), '=', key.Length()) || HasBreakOrNul(key) || HasBreakOrNul(user) ||
        HasBreakOrNul(ticket)) {
        e->Set(MsgSupp::TicketBadEntry) << port;
        return;
    }
    if (!Prepare()) return;
    std::unique_ptr<FileSys> lock = file->CreateLockFile(e);
    if (e->Test()) return;
    ReadEntries(e);
    if (e->Test()) return;

    Entry* entry = FindEntry(key, user);
    if (remove) {
        if (entry) entry->removed = 1;
    } else if (entry) {
        entry->ticket = ticket;
        entry->user = user;
    } else {
        entry = new Entry;
        entry->key = key;
        entry->user = user;
        entry->ticket = ticket;
        entries->Put(entry);
    }
    WriteEntries(e);
}

void TicketFile::WriteEntries(Error* e) {
    std::unique_ptr<FileSys> out = FileSys::Create(FST_TICKET);
    if (!out) out = FileSys::Create(FST_BINARY);
    out->MakeTempBeside(path);
    out->SetDeleteOnClose();
    // Tickets are secrets: the file is for its owner's eyes only.
    out->perms = FPM_RWO;
    out->Open(FOM_WRITE, e);
    if (e->Test()) return;
    StrBuf line;
    for (int i = 0; i < entries->Count() && !e->Test(); ++i) {
        Entry* entry = entries->At(i);
        if (entry->removed) continue;
        line.Clear();
        line << entry->key << "=" << entry->user << ":" << entry->ticket << "\n";
        out->Write(line.Text(), (int)line.Length(), e);
    }
    // Only a file that was written and closed whole replaces the old one; otherwise the
    // temporary file goes (delete-on-close) and the old tickets stay.
    if (e->Test()) return;
    out->Close(e);
    if (e->Test()) return;
    out->Rename(file.get(), e);
}
