// LuaResult: the results of a protected call, read from and then removed from the stack.
#include "script/luafunction.h"

void LuaResult::TakeError() {
    error = LuaErrorMessage(L, -1);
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
