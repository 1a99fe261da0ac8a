// The fixed-string and pattern matchers and the RegexMatcher that picks one of them by flags.
#include "support/regexmatcher.h"

#include <cstring>

#include "support/error.h"
#include "support/msgsupp.h"

namespace {

// Only ASCII letters change. Other bytes, including bytes of multibyte characters, pass through as
// they are.
char Upper(char c) {
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

// out = the text with ASCII letters upper-cased.
void FoldInto(StrBuf& out, const char* text, uint32_t n) {
    out.Clear();
    char* p = out.Alloc(n);
    for (uint32_t i = 0; i < n; ++i) p[i] = Upper(text[i]);
    out.Terminate();
}

void FoldInPlace(StrBuf& s) {
    for (uint32_t i = 0; i < s.Length(); ++i) s.Value()[i] = Upper(s.Value()[i]);
}

}  // namespace

// On a null pattern the previous pattern stays in place.
void RegexFixed::Compile(const char* text, Error* e) {
    if (!text) {
        e->Set(MsgSupp::RegexError) << "NULL argument";
        return;
    }
    pattern.Set(text);
    // With IgnoreCase the pattern is upper-cased once here and the text on each Match, so both
    // sides are compared upper-cased.
    if (flags & IgnoreCase) FoldInPlace(pattern);
}

bool RegexFixed::Match(const StrPtr& text, Error* e) {
    // The offsets are reset first, so a failed or missed match reports 0 and 0.
    matchBegin = matchEnd = 0;
    if (!text.Text()) {
        e->Set(MsgSupp::RegexError) << "Null parameter";
        return false;
    }
    StrPtr subject = text;
    if (flags & IgnoreCase) {
        FoldInto(folded, text.Text(), text.Length());
        subject = folded;
    }
    // The offsets computed from `subject` hold for `text` too, since folding keeps the length. An
    // empty pattern is found at offset 0.
    const char* at = static_cast<const char*>(
        memmem(subject.Text(), subject.Length(), pattern.Text(), pattern.Length()));
    bool found = at != nullptr;
    if (found) {
        matchBegin = (size_t)(at - subject.Text());
        matchEnd = matchBegin + pattern.Length();
    }
    // With Invert, a text that does not contain the pattern returns true with offsets 0 and 0.
    return (flags & Invert) ? !found : found;
}

void Regex::Compile(const char* text, Error* e) {
    if (!text) {
        program.Compile(nullptr, e);  // reports the missing pattern and drops any program
        return;
    }
    pattern.Set(text);
    if (flags & IgnoreCase) FoldInPlace(pattern);
    program.Compile(pattern.Text(), e);
}

bool Regex::Match(const StrPtr& text, Error* e) {
    matchBegin = matchEnd = 0;
    StrPtr subject = text;
    // Null text skips folding and goes to the program, which reports the error.
    if ((flags & IgnoreCase) && text.Text()) {
        FoldInto(folded, text.Text(), text.Length());
        subject = folded;
    }
    bool found = program.Execute(subject, e);
    // A program error returns false even when Invert is set.
    if (program.Failed()) return false;
    if (found) {
        matchBegin = program.MatchStart();
        matchEnd = program.MatchEnd();
    }
    return (flags & Invert) ? !found : found;
}

void RegexMatcher::Compile(const char* pattern, Error* e) {
    // The old matcher is dropped before the new one is built. If Compile fails, the new matcher is
    // still kept.
    impl.reset();
    if (flags & RegexBase::Fixed)
        impl = std::make_unique<RegexFixed>(flags);
    else
        impl = std::make_unique<Regex>(flags);
    impl->Compile(pattern, e);
}

bool RegexMatcher::Match(const StrPtr& text, Error* e) {
    if (!impl) {
        e->Set(MsgSupp::RegexError) << "Null parameter";
        return false;
    }
    return impl->Match(text, e);
}

bool RegexMatcher::Match(const char* text, Error* e) {
    // Null text becomes a view with null Text() and length 0. RegexFixed reports this as "Null
    // parameter".
    StrPtr view(text, text ? (uint32_t)std::strlen(text) : 0);
    return Match(view, e);
}

size_t RegexMatcher::MatchBegin() const {
    // With Invert, 0 is returned whether or not the matcher found anything.
    return (!impl || (flags & RegexBase::Invert)) ? 0 : impl->MatchBegin();
}

size_t RegexMatcher::MatchEnd() const {
    return (!impl || (flags & RegexBase::Invert)) ? 0 : impl->MatchEnd();
}
