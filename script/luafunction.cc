// LuaResult: the results of a protected call, read from and then removed from the stack.
#include "script/luafunction.h"

void LuaThrowNoState() {
    throw LuaError(std::string(kLuaErrorPrefix) + "call through a closed or empty state");
}

void LuaThrowStackOverflow() {
    throw LuaError::FromStatus(LUA_ERRMEM, "stack overflow");
}

void LuaResult::TakeError() {
    error = LuaErrorMessage(L, -1);
}

const std::string& LuaResult::ErrorText() const {
    static const std::string none;
    return error ? *error : none;
}

LuaResult::LuaResult(LuaResult&& other) noexcept
    : L(other.L),
      base(other.base),
      first(other.first),
      count(other.count),
      status(other.status),
      error(std::move(other.error)) {
    other.L = nullptr;
}
