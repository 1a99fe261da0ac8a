// SplitShellWords: a command line from a setting split into words as the POSIX shell quotes
// them, with no expansion of any kind, so that a program can be started without a shell.
#pragma once

#include <vector>

#include "support/strbuf.h"

class Error;

// Blanks (space, tab, newline) separate words. Single quotes keep everything up to the next
// single quote; double quotes keep everything up to the next unescaped double quote, where a
// backslash escapes only '$', '`', '"', '\' and a newline; elsewhere a backslash keeps the next
// character (a backslash-newline pair is removed). Quotes group and are removed, so '' is an
// empty word. No variables, globs or '~' are expanded. False, with the words so far and e set,
// when the line ends inside a quote.
bool SplitShellWords(const StrPtr& line, std::vector<StrBuf>& words, Error* e);
