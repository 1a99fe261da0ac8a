// Path objects: a local path in a StrBuf plus joining with a root, the canonical ('/'-separated,
// root-relative) form, stepping up to the parent and the under-root test. PathUNIX is the run-time
// syntax; PathNT is the Windows syntax (drives, UNC shares, '\' and '/'), kept as string logic.
#pragma once

#include <cstdint>
#include <memory>

#include "support/strbuf.h"

class PathSys : public StrBuf {
public:
    // A new path object of this platform's syntax.
    static std::unique_ptr<PathSys> Create();
    static void CreateOwned(std::unique_ptr<PathSys>* out) { *out = Create(); }
    // The operating-system name the client reports to the server.
    static const char* GetOsName();

    PathSys() = default;
    PathSys(const PathSys&) = delete;
    PathSys& operator=(const PathSys&) = delete;
    virtual ~PathSys() = default;

    using StrBuf::operator=;
    using StrBuf::Set;

    // Becomes root (unless the root text is "null"), a separator, and the canonical path.
    virtual void SetFromCanonical(const StrPtr& root, const StrPtr& canonical) = 0;
    // Becomes the local path resolved against root (leading ".." and "." applied).
    virtual void SetFromLocal(const StrPtr& root, const StrPtr& local) = 0;
    // Appends to `out` the path below root in canonical form ('/' first); false (and `out`
    // unchanged) when the path is not under root. Root "null" takes the whole path.
    virtual bool GetCanonical(const StrPtr& root, StrBuf* out) = 0;
    // Removes the last component, handing it to `last` when given; false at the top.
    virtual bool MoveToParent(StrBuf* last) = 0;
    virtual bool IsUnderRoot(const StrPtr& root) = 0;
    // The character set that paths are stepped in.
    virtual void SetCharSet(uint32_t charset) = 0;

protected:
    // Copies `s` into `copy` when it lies in this object's own buffer, which a setter is about to
    // rewrite; returns the view to read from.
    StrPtr Detach(const StrPtr& s, StrBuf& copy) const;
};

// POSIX paths: '/' is the only separator, '\' is an ordinary byte, there are no drives. Byte
// scanning is exact in every supported character set, since no multibyte character holds 0x2F.
class PathUNIX : public PathSys {
public:
    using PathSys::operator=;

    void SetFromCanonical(const StrPtr& root, const StrPtr& canonical) override;
    void SetFromLocal(const StrPtr& root, const StrPtr& local) override;
    bool GetCanonical(const StrPtr& root, StrBuf* out) override;
    bool MoveToParent(StrBuf* last) override;
    // Exact: the root's bytes must equal the path's, and the path must end there or go on with
    // '/' (or the root end with '/'). No case folding: a path that differs from a permitted root
    // only by letter case or by a look-alike character is not under it.
    bool IsUnderRoot(const StrPtr& root) override;
    void SetCharSet(uint32_t) override {}

private:
    bool MatchRoot(const StrPtr& root, uint32_t* matched) const;
};

// Windows paths: drive letters, UNC shares, '\' with '/' accepted. Stepped character by character
// in `stepCharset`, so that a trail byte 0x5C of a double-byte character is never a separator.
class PathNT : public PathSys {
public:
    PathNT();
    using PathSys::operator=;

    void SetFromCanonical(const StrPtr& root, const StrPtr& canonical) override;
    void SetFromLocal(const StrPtr& root, const StrPtr& local) override;
    bool GetCanonical(const StrPtr& root, StrBuf* out) override;
    bool MoveToParent(StrBuf* last) override;
    // Letters compare without case and '/' equals '\'; a multibyte character must match whole.
    bool IsUnderRoot(const StrPtr& root) override;
    void SetCharSet(uint32_t charset) override { stepCharset = charset; }

private:
    uint32_t RootPartLength() const;
    bool MatchRoot(const StrPtr& root, uint32_t* matched) const;

    uint32_t stepCharset;
};
