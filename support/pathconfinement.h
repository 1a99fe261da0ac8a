// Path resolution as the kernel walks a path (symbolic links followed where they stand), so
// that a check sees the file an operation would reach.
#pragma once

#include <string>

#include "support/strbuf.h"

// The absolute form of a path with every symbolic link on the way replaced by what it points
// to, "." and ".." applied where they stand; the last component is followed too when
// `followFinal`. The part that does not exist is appended as written (".." applied). False
// when the walk cannot end (a loop of links, or a path beyond the system's limit).
bool ResolvePath(const StrPtr& path, bool followFinal, std::string* out);
