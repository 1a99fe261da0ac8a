-- cURL.utils: small helpers of the cURL modules, for collecting a response and feeding an upload.
local utils = {}

-- True for functions and for values whose metatable has __call.
function utils.is_callable(value)
  if type(value) == "function" then return true end
  local mt = getmetatable(value)
  return type(mt) == "table" and mt.__call ~= nil
end

-- A write function that keeps what it is given, and a function that returns all of it.
function utils.collector()
  local parts = {}
  local function write(data)
    parts[#parts + 1] = data
    return true
  end
  local function text()
    return table.concat(parts)
  end
  return write, text
end

-- A read function that hands out text in pieces of at most the size asked for, then nil.
function utils.reader(text)
  local at = 1
  return function(size)
    if at > #text then return nil end
    local piece = text:sub(at, at + size - 1)
    at = at + #piece
    return piece
  end
end

return utils
