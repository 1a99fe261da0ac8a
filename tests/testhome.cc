// Every test process gets a fresh, empty HOME of its own (this file is built into each test
// binary): the client stores per-server settings (such as the charset it decided) in the
// user's settings files, and tests must neither read what an earlier run left there nor write
// into the real home directory.
#include <stdlib.h>

#include "support/tempdir.h"

namespace {

struct TestHome {
    TempDir dir{"z8home."};
    TestHome() { setenv("HOME", dir.Path().c_str(), 1); }
};

TestHome testHome;

}  // namespace
