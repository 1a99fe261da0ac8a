// Every client test process gets a fresh, empty HOME of its own: the client stores per-server
// settings (such as the charset it decided) in the user's settings files, and tests must neither
// read what an earlier run left there nor write into the real home directory.
#include <stdlib.h>

#include <string>

namespace {

struct TestHome {
    std::string path;
    TestHome() {
        char tmpl[] = "/tmp/z8home.XXXXXX";
        if (mkdtemp(tmpl)) {
            path = tmpl;
            setenv("HOME", path.c_str(), 1);
        }
    }
    ~TestHome() {
        if (!path.empty()) (void)system(("rm -rf '" + path + "'").c_str());
    }
};

TestHome testHome;

}  // namespace
