// What the script-implemented client user and file objects share: the box through which such an
// object shows itself to its own script functions, calling a script function in the runtime's
// convention, and the report of a script function that failed.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "script/luastate.h"
#include "script/luausertype.h"
#include "support/error.h"

// Records a failed script function in e: "<language> runtime error:  <label>: <text>.".
void ReportScriptFailure(Error* e, const char* language, const char* label, std::string_view text);

// The box through which a library-side object is handed to its own script functions as "self".
// It is made on first use, kept by the object and emptied when the object goes, so that a script
// that kept it meets the layer's "no longer usable" error instead of a dangling object.
template <class T>
class LuaSelfBox {
public:
    LuaSelfBox() = default;
    LuaSelfBox(const LuaSelfBox&) = delete;
    LuaSelfBox& operator=(const LuaSelfBox&) = delete;
    ~LuaSelfBox() {
        // While the state closes its values are still there; once it is gone, so is the box.
        if (box && link && !link->freed) box->object = nullptr;
    }

    // The box of self in the state of L (any of its threads). Failure: LuaError.
    const LuaRef& Get(lua_State* L, T* self) {
        if (!ref.State()) {
            LuaProtect(L, [&](lua_State* P) {
                LuaPushBorrowed<T>(P, self);
                box = static_cast<LuaObjectBox*>(lua_touserdata(P, -1));
                ref = LuaRef::Pop(P);
            });
            link = LuaState::From(L)->Link();
        }
        return ref;
    }

private:
    LuaRef ref;
    LuaObjectBox* box = nullptr;
    std::shared_ptr<LuaStateLink> link;
};

// Calls fn as a protected call on thread: with self first, or, when self is null (the calling
// convention of API version 1), with the arguments only. The caller reads the results, or the
// error text when the call failed. A call that cannot even be made throws LuaError.
template <class... A>
LuaResult CallScriptFunction(const LuaFunction& fn, lua_State* thread, const LuaRef* self,
                             A&&... args) {
    if (self) return fn.CallOn(thread, *self, std::forward<A>(args)...);
    return fn.CallOn(thread, std::forward<A>(args)...);
}

// The calling side of an object whose operations are script functions (T derives from it): the
// runtime's language and calling convention, the thread to call on, and the object's self box.
template <class T>
class ScriptCallbacks {
protected:
    ScriptCallbacks(const char* language, int apiVersion)
        : language(language), apiVersion(apiVersion) {}

    // Calls fn with args and a fresh error argument (shared between host and script for the
    // call), after self unless the convention is that of API version 1. The error argument is
    // merged into e when it holds a warning or worse; a failed call is reported in e under
    // label. take(result) reads the results of a call that succeeded and left e clear; a
    // conversion error it throws is reported like a failed call. False when the results were
    // not taken.
    template <class Take, class... A>
    bool CallWithError(const LuaFunction& fn, const char* label, Error* e, Take take, A&&... args) {
        auto shared = std::make_shared<Error>();
        try {
            lua_State* L = Thread(fn);
            const LuaRef* me = apiVersion == 1 ? nullptr : &Self(L);
            LuaResult r = CallScriptFunction(fn, L, me, std::forward<A>(args)..., shared);
            if (shared->Test()) e->Merge(*shared);
            if (!r.Ok()) {
                ReportScriptFailure(e, language, label, r.ErrorText());
                return false;
            }
            if (e->Test()) return false;
            take(r);
            return true;
        } catch (const std::exception& x) {
            ReportScriptFailure(e, language, label, x.what());
            return false;
        }
    }

    // The same for an operation without an Error: a failure is dropped. With alwaysSelf the
    // object comes first at every API version.
    template <class Take, class... A>
    bool CallQuietly(const LuaFunction& fn, bool alwaysSelf, Take take, A&&... args) {
        try {
            lua_State* L = Thread(fn);
            const LuaRef* me = apiVersion == 1 && !alwaysSelf ? nullptr : &Self(L);
            LuaResult r = CallScriptFunction(fn, L, me, std::forward<A>(args)...);
            if (!r.Ok()) return false;
            take(r);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    // The thread to call fn on: the one running the library call in progress (no thread is
    // kept between calls, as a coroutine may be suspended or collected by then). Throws
    // LuaError when the state has closed or no thread may be called now.
    static lua_State* Thread(const LuaFunction& fn) {
        lua_State* main = fn.Ref().State();
        if (!main)
            throw LuaError(std::string(kLuaErrorPrefix) + "call through a closed or empty state");
        lua_State* L = LuaState::From(main)->CallbackThread();
        if (!L)
            throw LuaError(std::string(kLuaErrorPrefix) +
                           "script function called outside any call into the library");
        return L;
    }
    const LuaRef& Self(lua_State* L) { return self.Get(L, static_cast<T*>(this)); }

    const char* language;
    int apiVersion;

private:
    LuaSelfBox<T> self;
};

// A take of results that uses none.
inline constexpr auto kNoResults = [](LuaResult&) {};

// The setter of a member that holds a script function: a function, or nil to unset it. Anything
// else raises the layer's type error. Lua context.
LuaFunction CheckScriptFunction(lua_State* L, int index);

// Registers a member of T that holds a script function: reading gives the function (nil when
// unset), assigning a function or nil sets it.
template <class T>
void AddFunctionMember(LuaUsertype<T>& type, const char* name, LuaFunction T::*member) {
    type.Property(
        name, [member](T& object) { return (object.*member).Ref(); },
        [member](lua_State* L, T& object, LuaRef) { object.*member = CheckScriptFunction(L, 2); });
}

// Registers the member "data", which holds a table for the script's own use (or nil).
template <class T>
void AddDataMember(LuaUsertype<T>& type, LuaRef T::*member) {
    type.Property(
        "data", [member](T& object) { return object.*member; },
        [member](lua_State* L, T& object, LuaRef value) {
            if (!lua_isnil(L, 2) && !lua_istable(L, 2)) LuaTypeError(L, 2, "table");
            object.*member = value;
        });
}
