-- cURL.impl.cURL: builds a cURL module over an lcurl module (the raising or the safe one): easy
-- objects made from option tables, perform with options of its own, and lcurl's constants and
-- functions under the same names.
local utils = require("cURL.utils")

return function(lcurl)
  local cURL = setmetatable({utils = utils}, {__index = lcurl})

  local Easy = {}

  -- Everything an easy object does not define itself is a method of its handle; results that
  -- are the handle come back as the object, so calls chain the same way.
  Easy.__index = function(self, key)
    local own = Easy[key]
    if own ~= nil then return own end
    local handle = rawget(self, "_handle")
    local value = handle[key]
    if type(value) ~= "function" then return value end
    return function(object, ...)
      local function back(first, ...)
        if first == handle then return object, ... end
        return first, ...
      end
      return back(value(handle, ...))
    end
  end

  Easy.__tostring = function(self)
    return "cURL easy: " .. tostring(rawget(self, "_handle"))
  end

  -- easy{url = ..., writefunction = ..., ...}: a new easy object with its options set.
  function cURL.easy(options)
    local handle, err = lcurl.easy()
    if not handle then return nil, err end
    local object = setmetatable({_handle = handle}, Easy)
    if options ~= nil then
      local ok, e = object:setopt(options)
      if not ok then
        handle:close()
        return nil, e
      end
    end
    return object
  end
  cURL.easy_init = cURL.easy

  function Easy:handle()
    return rawget(self, "_handle")
  end

  -- setopt(options) with a table, or setopt(option, value[, context]).
  function Easy:setopt(...)
    local ok, err = rawget(self, "_handle"):setopt(...)
    if not ok then return nil, err end
    return self
  end

  -- perform([options]): sets the options given, then runs the transfer.
  function Easy:perform(options)
    if options ~= nil then
      local ok, err = self:setopt(options)
      if not ok then return nil, err end
    end
    local ok, err = rawget(self, "_handle"):perform()
    if not ok then return nil, err end
    return self
  end

  function Easy:close()
    return rawget(self, "_handle"):close()
  end

  return cURL
end
