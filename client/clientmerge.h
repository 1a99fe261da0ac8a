// ClientMerge: the client side of a content resolve. The merge services create one, feed it the
// chunks the server streams, close it, ask it for a result (automatically or through the
// client user) and make it put the chosen file in place. ClientMerge2 (clientmerge2.*) merges
// two non-text files by content or digest; ClientMerge3 and ClientMerge32 (clientmerge3.*) write
// base, theirs and a result with change markers and count the chunks.
#pragma once

#include <memory>

#include "support/filesys.h"
#include "support/handletable.h"
#include "support/strbuf.h"

class CharSetCvt;
class ClientUser;
class Error;
class PathConfinement;
struct ErrorId;

// The outcome of a resolve, also used by action resolves.
enum MergeStatus {
    CMS_QUIT = 0,
    CMS_SKIP = 1,
    CMS_MERGED = 2,  // accept the merged result
    CMS_EDIT = 3,    // accept the edited result
    CMS_THEIRS = 4,
    CMS_YOURS = 5,
};

// AutoResolve modes: the merge services' "auto", "safe" and "force"; the interactive resolve
// asks "force" for its suggestion.
enum MergeForce { CMF_AUTO = 0, CMF_SAFE = 1, CMF_FORCE = 2 };

class ClientMerge : public LastChance {
public:
    // kind 0: two-way (ClientMerge2 over the yours and theirs types); 1: three-way
    // (ClientMerge3); 2: three-way without a common base (ClientMerge32). Files are made with the
    // ui's File; theirs, base and result are removed when the merge ends unless one of them is
    // selected into place.
    static std::unique_ptr<ClientMerge> Create(ClientUser* ui, FileSysType yoursType,
                                               FileSysType resultType, FileSysType theirsType,
                                               FileSysType baseType, int kind);

    explicit ClientMerge(ClientUser* ui) : ui(ui) {}
    ~ClientMerge() override = default;

    virtual MergeStatus AutoResolve(int mode) = 0;
    // The interactive resolve: prompts through the ui until the user decides.
    virtual MergeStatus Resolve(Error* e) = 0;
    // What the result file now holds, after the user edited or merged it.
    virtual MergeStatus DetectResolve() = 0;
    virtual int IsAcceptable() = 0;

    virtual FileSys* GetBaseFile() = 0;
    virtual FileSys* GetYourFile() = 0;
    virtual FileSys* GetTheirFile() = 0;
    virtual FileSys* GetResultFile() = 0;
    virtual int GetYourChunks() = 0;
    virtual int GetTheirChunks() = 0;
    virtual int GetBothChunks() = 0;
    virtual int GetConflictChunks() = 0;

    // Digests as hexadecimal text; null when there is none.
    virtual const StrPtr* GetMergeDigest() { return nullptr; }
    virtual const StrPtr* GetYourDigest() { return nullptr; }
    virtual const StrPtr* GetTheirDigest() { return nullptr; }

    // Null names count as empty.
    virtual void SetNames(const StrPtr* base, const StrPtr* theirs, const StrPtr* yours) {}
    virtual void SetDigest(const StrPtr& digest) {}
    virtual void SetShowAll() {}
    virtual void SetDiffFlags(const StrPtr& flags) {}

    // The roots of the workspace path's check (null: anywhere), which every file of the merge
    // keeps to where it acts; given before Open.
    void SetConfinement(std::shared_ptr<const PathConfinement> c) { confinement = std::move(c); }
    // Prepares the files for the workspace path; cvt (UTF-8 to the content charset, borrowed,
    // may be null) and charset (0: none) apply to what is written.
    virtual void Open(const StrPtr& path, Error* e, CharSetCvt* cvt, int charset) = 0;
    // One chunk; bits is the decimal text of the chunk's bit set (null: 0).
    virtual void Write(const StrPtr& data, const StrPtr* bits, Error* e) = 0;
    virtual void Close(Error* e) = 0;
    // Puts the file of the status in place of the workspace file.
    virtual void Select(MergeStatus status, Error* e) = 0;
    virtual int ChmodWithStatus(const char* perms, Error* e) {
        Chmod(perms, e);
        return 0;
    }
    // Makes the workspace file writable ("rw") or read-only (anything else).
    virtual void Chmod(const char* perms, Error* e);
    // The modification time (decimal seconds) theirs gets when it is closed.
    virtual void SetTheirTime(const StrPtr& time);

protected:
    // Asks the ui until the answer begins with y or n; a prompt error, or an answer that a
    // non-interactive ui keeps repeating, counts as no.
    bool Confirm(const ErrorId& question);
    // Asks the choice prompt with the suggestion bound; an empty answer is the suggestion.
    // False when the prompt failed.
    bool AskChoice(const ErrorId& prompt, const char* suggestion, StrBuf& reply, Error* e);
    // Shows a message through the ui.
    void Tell(const Error& message);

    ClientUser* ui;
    std::shared_ptr<const PathConfinement> confinement;
};

// Notices a user interface that cannot prompt giving the same answer again and again (a
// program's fixed input): a loop that asks would never end, so it stops instead. A person at a
// terminal may repeat an answer as often as they like.
class RepeatGuard {
public:
    static constexpr int Limit = 3;

    explicit RepeatGuard(ClientUser* ui);
    // True once the same answer has come Limit times in a row from a non-interactive ui.
    bool Stuck(const StrPtr& reply);

private:
    bool interactive;
    StrBuf last;
    int count = 0;
};
