// ClientTransfer: the interface a front end supplies (through ClientUser::SetTransfer) to run the
// extra connections of a parallel file transfer its own way.
#pragma once

class ClientApi;
class ClientUser;
class Error;
class StrArray;
class StrDict;

class ClientTransfer {
public:
    // The most connections a server may have one transfer open, whatever it asks for.
    static constexpr int MaxThreads = 100;

    virtual ~ClientTransfer() = default;

    // Runs command with args and vars on `threads` extra connections of the parent's server,
    // delivering their output to the parent ui. Returns the number of workers that failed.
    virtual int Transfer(ClientApi* parentApi, ClientUser* parentUi, const char* command,
                         StrArray& args, StrDict& vars, int threads, Error* e) = 0;
};
