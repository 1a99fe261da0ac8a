// Converts 16 MiB of mixed text from UTF-8 to UTF-16 and to Shift-JIS with CharSetCvt and with
// iconv(3), in pairs of runs that go first by turns; the two outputs are checked equal.
#include <iconv.h>

#include <string>
#include <vector>

#include "bench/ratioreporter.h"
#include "bench/scratch.h"
#include "support/charsetcvt.h"

namespace {

// English, Japanese (kana, kanji, half-width katakana, full-width forms) and line ends: every
// character exists in code page 932, so both targets convert the whole text.
std::string MixedText() {
    static const char* const lines[] = {
        "The quick brown fox jumps over the lazy dog; 0123456789 (ASCII line).\n",
        "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3"
        "\x83\x88"
        "\xE3\x81\xA7\xE3\x81\x99\xE3\x80\x82\xE6\xBC\xA2\xE5\xAD\x97\xE3\x81\xA8\xE3\x81\xB2\xE3"
        "\x82\x89"
        "\xE3\x81\x8C\xE3\x81\xAA\xE3\x80\x81\xE3\x82\xAB\xE3\x82\xBF\xE3\x82\xAB\xE3\x83\x8A\xE3"
        "\x80\x82\n",
        "src/main.cc: \xE5\xA4\x89\xE6\x9B\xB4\xE3\x81\x97\xE3\x81\x9F (rev #42) "
        "\xEF\xBD\xB6\xEF\xBE\x80"
        "\xEF\xBD\xB6\xEF\xBE\x85 \xEF\xBC\xA1\xEF\xBC\xA2\xEF\xBC\xA3 \xE2\x80\xBB done\n",
        "    return value; // "
        "\xE6\x88\xBB\xE3\x82\x8A\xE5\x80\xA4\xE3\x82\x92\xE8\xBF\x94\xE3\x81\x99\n",
    };
    std::string text;
    const size_t size = 16u << 20;
    for (size_t i = 0; text.size() < size; ++i) text += lines[i % 4];
    // Cut at a line end so that no character is split.
    text.resize(text.rfind('\n', size) + 1);
    return text;
}

const std::string& Text() {
    static const std::string text = MixedText();
    return text;
}

// The converter is kept from run to run, warm as iconv's output buffer is.
bench::Timing Z8(CharSetCvt* cvt, std::string& out) {
    const std::string& in = Text();
    size_t n = 0;
    bench::Stopwatch clock;
    const char* converted = cvt->FastCvt(in.data(), in.size(), &n);
    bench::Timing t = clock.Stop();
    if (!converted) return {};
    out.assign(converted, n);
    return t;
}

bench::Timing Iconv(const char* to, std::string& out) {
    const std::string& in = Text();
    iconv_t cd = iconv_open(to, "UTF-8");
    static std::vector<char> buffer(2 * Text().size() + 2);
    bench::Stopwatch clock;
    char* ip = const_cast<char*>(in.data());
    size_t il = in.size();
    char* op = buffer.data();
    size_t ol = buffer.size();
    const bool ok = iconv(cd, &ip, &il, &op, &ol) != (size_t)-1 && !il;
    bench::Timing t = clock.Stop();
    iconv_close(cd);
    if (!ok) return {};
    out.assign(buffer.data(), size_t(op - buffer.data()));
    return t;
}

void Compare(const char* label, int to, const char* iconvName) {
    std::string ours, theirs;
    auto cvt = CharSetCvt::Create(1, to);
    // A first run of each, untimed, makes the output buffers.
    Z8(cvt.get(), ours);
    Iconv(iconvName, theirs);
    bench::PairedRuns runs("CharSetCvt", "iconv");
    runs.Run(
        bench::PairsOr(9), [&] { return Z8(cvt.get(), ours); },
        [&] { return Iconv(iconvName, theirs); });
    runs.Note("output: " + std::to_string(ours.size()) + " and " + std::to_string(theirs.size()) +
              " bytes; checked: " + (ours == theirs ? "equal" : "DIFFER"));
    runs.Print(std::string("charset, ") + std::to_string(Text().size()) +
               " bytes of mixed UTF-8 to " + label);
}

}  // namespace

int main() {
    bench::UseScratch("charset_bench");
    bench::PrintMachine("charset_bench: CharSetCvt against iconv(3)");
    Compare("UTF-16", 13, "UTF-16LE");
    Compare("Shift-JIS", 4, "CP932");
    return 0;
}
