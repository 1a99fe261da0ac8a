// ClientScript: the factory hook that picks the extension host of each new Client.
#include "client/clientscript.h"

#include <atomic>

namespace {

std::atomic<ClientScript::Factory> installedFactory{nullptr};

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
