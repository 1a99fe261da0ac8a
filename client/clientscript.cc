// ClientScript: the factory hook that picks the extension host of each new Client, and the
// search path's entries and script names, which the client also needs to keep a server from
// writing a script that a search would load.
#include "client/clientscript.h"

#include <atomic>
#include <regex>
#include <string_view>

#include "support/pathsys.h"
#include "support/strbuf.h"

namespace {

std::atomic<ClientScript::Factory> installedFactory{nullptr};

std::string_view TrimLeading(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    return s;
}

std::string_view Trim(std::string_view s) {
    s = TrimLeading(s);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

}  // namespace

void ClientScript::SetFactory(Factory factory) {
    installedFactory.store(factory);
}

std::unique_ptr<ClientScript> ClientScript::Create(Client* client) {
    if (Factory factory = installedFactory.load()) {
        if (std::unique_ptr<ClientScript> host = factory(client)) return host;
    }
    return std::make_unique<ClientScript>(client);
}

void ClientScript::SplitSearchPath(const StrPtr& value, std::vector<std::string>* out) {
    std::string_view text(value.Text(), value.Length());
    if (text.empty()) return;
    size_t comma = text.find(',');
    if (comma == std::string_view::npos) {
        out->emplace_back(text);
        return;
    }
    size_t start = 0;
    for (; comma != std::string_view::npos; comma = text.find(',', start)) {
        std::string_view piece = Trim(text.substr(start, comma - start));
        if (!piece.empty()) out->emplace_back(piece);
        start = comma + 1;
    }
    // After the last comma only leading blanks go, and an empty rest still counts, unless the
    // comma ended the text.
    if (start < text.size()) out->emplace_back(TrimLeading(text.substr(start)));
}

int ClientScript::ScriptType(const StrPtr& path) {
    std::string_view p(path.Text(), path.Length());
    size_t last = p.rfind('.');
    if (last == std::string_view::npos || last == 0) return 0;
    size_t second = p.rfind('.', last - 1);
    if (second == std::string_view::npos) return 0;
    static const std::regex suffixes(".*?\\.(\\S+)\\.(\\S+)$",
                                     std::regex::ECMAScript | std::regex::icase);
    std::string tail(p.substr(second));
    std::smatch m;
    if (!std::regex_search(tail, m, suffixes) || m.size() != 3) return 0;
    // The match ignores case, the suffixes do not: ".53.LUA" is not a script.
    return m[1] == "53" && m[2] == "lua" ? 1 : 0;
}

bool ClientScript::RelativeEntryLoads(const StrPtr& list, const StrPtr& name) {
    if (!ScriptType(name)) return false;
    std::vector<std::string> entries;
    SplitSearchPath(list, &entries);
    const std::string_view n(name.Text(), name.Length());
    for (const std::string& entry : entries) {
        // The search skips an entry that ends in a separator, and an absolute one names a
        // directory of its own.
        if (!entry.empty() && (entry.back() == '/' || entry.front() == '/')) continue;
        if (n.substr(0, entry.size()) == entry) return true;
    }
    return false;
}

std::pair<std::string, std::string> ClientScript::AbsoluteEntry(const std::string& entry) {
    // The entry's directory, and its last component as the prefix.
    std::unique_ptr<PathSys> dir = PathSys::Create();
    dir->Set(StrPtr(entry.data(), uint32_t(entry.size())));
    StrBuf last;
    dir->MoveToParent(&last);
    return {std::string(dir->Text(), dir->Length()), std::string(last.Text(), last.Length())};
}

void ClientScript::AbsoluteEntries(const StrPtr& list,
                                   std::vector<std::pair<std::string, std::string>>* out) {
    std::vector<std::string> entries;
    SplitSearchPath(list, &entries);
    for (const std::string& entry : entries)
        if (!entry.empty() && entry.front() == '/' && entry.back() != '/')
            out->push_back(AbsoluteEntry(entry));
}
