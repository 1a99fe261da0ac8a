-- cURL: the HTTP and mail layer of scripts over the easy handles of lcurl; failures are raised.
return require("cURL.impl.cURL")(require("lcurl"))
