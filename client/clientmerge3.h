// ClientMerge3: the three-way merge. The server streams the merge as chunks, each marked with
// the versions it belongs to; the merge writes base, theirs and the result (with change markers
// around conflicts) beside the workspace file, counts the chunks, keeps digests of theirs, yours
// and the merged text, and runs the interactive resolve. ClientMerge32 is the same without a
// common base.
#pragma once

#include <memory>

#include "client/clientmerge.h"
#include "support/md5digest.h"

class ClientMerge3 : public ClientMerge {
public:
    // The bits of a chunk.
    enum Bits { Base = 1, Theirs = 2, Yours = 4, Merged = 8, Conflict = 16 };

    ClientMerge3(ClientUser* ui, FileSysType yoursType, FileSysType resultType,
                 FileSysType theirsType, FileSysType baseType);
    ~ClientMerge3() override;

    MergeStatus AutoResolve(int mode) override;
    MergeStatus Resolve(Error* e) override;
    MergeStatus DetectResolve() override;
    int IsAcceptable() override;

    FileSys* GetBaseFile() override { return base.get(); }
    FileSys* GetYourFile() override { return yours.get(); }
    FileSys* GetTheirFile() override { return theirs.get(); }
    FileSys* GetResultFile() override { return result.get(); }
    int GetYourChunks() override { return chunksYours; }
    int GetTheirChunks() override { return chunksTheirs; }
    int GetBothChunks() override { return chunksBoth; }
    int GetConflictChunks() override { return chunksConflict; }
    // None while the result holds conflicts or markers.
    const StrPtr* GetMergeDigest() override;
    const StrPtr* GetYourDigest() override { return &yoursDigest; }
    const StrPtr* GetTheirDigest() override { return &theirsDigest; }

    void SetNames(const StrPtr* base, const StrPtr* theirs, const StrPtr* yours) override;
    void SetShowAll() override { showAll = true; }
    void SetDiffFlags(const StrPtr& flags) override { diffFlags.Set(flags); }

    void Open(const StrPtr& path, Error* e, CharSetCvt* cvt, int charset) override;
    void Write(const StrPtr& data, const StrPtr* bits, Error* e) override;
    void Close(Error* e) override;
    void Select(MergeStatus status, Error* e) override;

    // True when the file holds a line equal to one of the five markers.
    bool ClassifyResult(FileSys* file);

    static const char* const HelpText[];

protected:
    int showAll = 0;
    int chunksYours = 0;
    int chunksTheirs = 0;
    int chunksConflict = 0;
    int chunksBoth = 0;
    int markersWritten = 0;

private:
    // A fresh object on the result's path that reads it back as the server's text (UTF-8)
    // through the converter it leaves in cvt.
    std::unique_ptr<FileSys> ResultReader(std::unique_ptr<CharSetCvt>& cvt);

    StrBuf markerOriginal, markerTheirs, markerYours, markerBoth, markerEnd;
    bool namesSet = false;
    std::unique_ptr<FileSys> yours, base, theirs, result;
    Md5Digest yoursMd5, theirsMd5, mergedMd5;
    StrBuf yoursDigest, theirsDigest, mergedDigest;
    CharSetCvt* baseCvt = nullptr;  // borrowed from the caller
    std::unique_ptr<CharSetCvt> theirsCvt, resultCvt;
    int previousBits = 0;
    bool lastLacksNewline = false;
    StrBuf diffFlags;
};

class ClientMerge32 : public ClientMerge3 {
public:
    using ClientMerge3::ClientMerge3;
    MergeStatus AutoResolve(int mode) override;
};
