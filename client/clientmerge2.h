// ClientMerge2: the two-way merge of files that are not merged line by line. Their version is
// received beside the workspace file; with the base version's digest the three digests say who
// changed what, without it the contents are compared.
#pragma once

#include <memory>

#include "client/clientmerge.h"
#include "support/md5digest.h"

class ClientMerge2 : public ClientMerge {
public:
    ClientMerge2(ClientUser* ui, FileSysType yoursType, FileSysType theirsType);
    ~ClientMerge2() override;

    MergeStatus AutoResolve(int mode) override;
    MergeStatus Resolve(Error* e) override;
    MergeStatus DetectResolve() override { return CMS_SKIP; }
    int IsAcceptable() override { return 1; }

    FileSys* GetBaseFile() override { return nullptr; }
    FileSys* GetYourFile() override { return yours.get(); }
    FileSys* GetTheirFile() override { return theirs.get(); }
    FileSys* GetResultFile() override { return nullptr; }
    int GetYourChunks() override { return chunksYours; }
    int GetTheirChunks() override { return chunksTheirs; }
    int GetBothChunks() override { return chunksBoth; }
    int GetConflictChunks() override { return chunksConflict; }
    const StrPtr* GetYourDigest() override { return hasDigest ? &yoursDigest : nullptr; }
    const StrPtr* GetTheirDigest() override { return hasDigest ? &theirsDigest : nullptr; }

    void SetDigest(const StrPtr& digest) override;

    void Open(const StrPtr& path, Error* e, CharSetCvt* cvt, int charset) override;
    void Write(const StrPtr& data, const StrPtr* bits, Error* e) override;
    void Close(Error* e) override;
    void Select(MergeStatus status, Error* e) override;

    static const char* const HelpText[];

private:
    std::unique_ptr<FileSys> yours;
    std::unique_ptr<FileSys> theirs;
    StrBuf baseDigest;
    bool hasDigest = false;
    StrBuf yoursDigest;
    StrBuf theirsDigest;
    Md5Digest digest;
    std::unique_ptr<CharSetCvt> readCvt;  // content charset to UTF-8, for the digest of yours
    int chunksYours = 0;
    int chunksTheirs = 0;
    int chunksConflict = 0;
    int chunksBoth = 0;
};
