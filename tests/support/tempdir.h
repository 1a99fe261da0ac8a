// TempDir: a fresh directory for one test, removed with everything in it when the object goes
// (read-only directories included, never following a link out of the tree). Tests hold one as a
// member or a local instead of making and cleaning up their own.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

class TempDir {
public:
    // Made under TMPDIR (else /tmp) with the prefix in its name; throws when it cannot be made,
    // which fails the test that asked for it.
    explicit TempDir(const std::string& prefix = "z8test") {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (!mkdtemp(name.data())) throw std::runtime_error("cannot make " + pattern);
        path = name.data();
    }
    ~TempDir() { RemoveTree(path); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path; }
    // The path of a name inside the directory.
    std::string operator/(const std::string& name) const { return path + "/" + name; }

    // Removes a tree as the destructor does, for a process that ends without running it.
    static void RemoveTree(const std::string& root) {
        std::error_code ec;
        MakeRemovable(root, ec);
        std::filesystem::remove_all(root, ec);
    }

private:
    // Gives the owner every right on each directory of the tree, so that what a test made
    // read-only can be listed and emptied. Links are not followed.
    static void MakeRemovable(const std::filesystem::path& dir, std::error_code& ec) {
        namespace fs = std::filesystem;
        if (!fs::is_directory(fs::symlink_status(dir, ec))) return;
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
            MakeRemovable(it->path(), ec);
        ec.clear();
    }

    std::string path;
};
