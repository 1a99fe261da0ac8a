-- cURL.safe: the same layer over lcurl.safe; failures come back as nil and an error object.
return require("cURL.impl.cURL")(require("lcurl.safe"))
