// Extension: one loaded script together with the data its caller hands it. It is a script
// runtime plus an engine part that calls a named callback and converts its result into a host
// value, and the optional caller data through which the calling side reaches the script's
// bindings. ExtensionClient, the client's kind, is in extensionclient.h.
#pragma once

#include <any>
#include <functional>
#include <memory>

#include "script/z8script.h"

// What the calling side passes to an extension. The base carries the callable the runtime calls
// after a callback failed; kinds of extensions derive their own data from it.
class ExtensionCallerData {
public:
    ExtensionCallerData() = default;
    virtual ~ExtensionCallerData() = default;
    ExtensionCallerData(const ExtensionCallerData&) = delete;
    ExtensionCallerData& operator=(const ExtensionCallerData&) = delete;

    // Called after a callback failed; does nothing unless the caller sets it.
    std::function<void()> onFailure = [] {};
};

// The result of RunCallBack: empty, or exactly one of bool, int (32 bits), std::string and
// std::map<std::string, std::string>.
using ExtensionResult = std::any;

class Extension : public z8script {
public:
    class extImpl;
    class extImpl53;

    // Builds the runtime and the engine part for the engine type (only 1, Lua 5.3, exists; any
    // other is a programming error). The extension owns the caller data, if any.
    Extension(int engineType, int apiVersion, std::unique_ptr<ExtensionCallerData> callerData,
              Error* e);
    ~Extension() override;

    // Calls the global function name and converts its first result; empty when it failed (its
    // messages are in e) or returned nothing usable (nil, a float, a function, ...).
    ExtensionResult RunCallBack(const char* name, Error* e);
    // Registers what the engine part adds to the script's state.
    void doBindings(Error* e);

    ExtensionCallerData* GetCallerData() const { return callerData.get(); }
    // The Lua state, or null when the runtime could not create one.
    LuaState* GetState() const;

protected:
    std::unique_ptr<extImpl> extension;

private:
    std::unique_ptr<ExtensionCallerData> callerData;
};

// The engine-specific part of an extension.
class Extension::extImpl {
public:
    explicit extImpl(Extension* owner) : owner(owner) {}
    virtual ~extImpl() = default;
    extImpl(const extImpl&) = delete;
    extImpl& operator=(const extImpl&) = delete;

    virtual void doBindings(Error* e) = 0;
    virtual ExtensionResult RunCallBack(const char* name, Error* e) = 0;

protected:
    Extension* owner;
};

class Extension::extImpl53 : public Extension::extImpl {
public:
    using extImpl::extImpl;

    void doBindings(Error* e) override {}
    // The first result as a host value: a table or container object becomes a map of texts
    // (keys and values as tostring gives them), then a boolean, an integer (a float such as 2.0
    // does not count; cut to 32 bits), a string; anything else is empty.
    ExtensionResult RunCallBack(const char* name, Error* e) override;
};
