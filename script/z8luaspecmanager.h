// Z8Lua::SpecManager: the form definitions of one script client object (the built-in ones and
// those learnt from results) and the conversions between form text, tagged results and Lua
// tables; Z8Lua::SpecDataZ8Lua, the form data over a Lua table. Every conversion that makes or
// reads a table runs in Lua context (inside a protected call on the script's state).
#pragma once

#include "spec/specdata.h"
#include "support/strbuf.h"
#include "support/strbufdict.h"

struct lua_State;
class Error;
class StrDict;

namespace Z8Lua {

class SpecManager {
public:
    // Starts from the built-in definitions.
    SpecManager();

    void SetDebug(int level) { debug = level; }

    // Forgets every definition and loads the built-in ones again.
    void Reset();
    // Stores the definition of a form type, replacing an earlier one.
    void AddSpecDef(const StrPtr& type, const StrPtr& definition);
    bool FindSpecDef(const StrPtr& type) { return definitions.GetVar(type) != nullptr; }
    const StrPtr* GetSpecDef(const StrPtr& type) { return definitions.GetVar(type); }

    // Pushes a new table of the form text, or nil with e set.
    void StringToSpec(lua_State* L, const StrPtr& type, const StrPtr& text, Error* e);
    // The form text of the table at index.
    void SpecToString(lua_State* L, const StrPtr& type, int index, StrBuf& out, Error* e);
    // Pushes a new table of every variable but "specdef", "func" and "specFormatted".
    void StrDictToHash(lua_State* L, StrDict* vars);
    // Pushes a new table of a tagged form (its fields through form text, then the server's extra
    // tags), or nil when the definition or the form does not read.
    void StrDictToSpec(lua_State* L, StrDict* vars, const StrPtr& definition);

    // Stores one variable in the table at index: an indexed name (View0, Field0,1) goes into
    // arrays under its base name, a plain name already present gets an "s" appended. A name
    // whose index does not fit a number is stored whole, as a plain name.
    void InsertItem(lua_State* L, int index, const StrPtr& name, const StrPtr& value);

    // The largest number an index of a variable name may have.
    static constexpr long long MaxIndex = 0x7ffffffe;

private:
    int debug = 0;
    StrBufDict definitions;
};

// Form data over a Lua table: a list field is an array of strings under the field's name (value
// i at index i + 1), any other field a string. Comments are not kept.
class SpecDataZ8Lua : public SpecData {
public:
    // Over the table at index of L (which stays on the stack while this object is used).
    SpecDataZ8Lua(lua_State* L, int index);

    const StrPtr* GetLine(const SpecField* field, int index, StrPtr* comment) override;
    void SetLine(const SpecField* field, int index, const StrPtr& value, Error* e) override;

private:
    lua_State* L;
    int table;
    StrBuf last;
};

}  // namespace Z8Lua
