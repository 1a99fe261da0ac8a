"""Z8: the companion package of the Z8API extension module.

Programs create a Z8 object (a subclass of Z8API.Z8Adapter) and run commands through it.
The three classes the module needs are defined before the module is imported.
"""


class Z8Exception(Exception):
    """Raised when a command reports errors (or warnings at exception_level 2).

    Its value is a list [text, errors, warnings] at api_level 68 and above, the text below.
    """

    @property
    def value(self):
        return self.args[0] if len(self.args) == 1 else self.args

    @property
    def errors(self):
        v = self.value
        return v[1] if isinstance(v, list) and len(v) == 3 else []

    @property
    def warnings(self):
        v = self.value
        return v[2] if isinstance(v, list) and len(v) == 3 else []


class OutputHandler:
    """Receives a command's output one object at a time.

    Each method returns bits: HANDLED (1) keeps the object out of the result list, CANCEL (2)
    stops the command. The defaults return REPORT (0): collect and go on.
    """

    REPORT = 0
    HANDLED = 1
    CANCEL = 2

    def outputStat(self, stat):
        return OutputHandler.REPORT

    def outputInfo(self, info):
        return OutputHandler.REPORT

    def outputText(self, text):
        return OutputHandler.REPORT

    def outputBinary(self, data):
        return OutputHandler.REPORT

    def outputMessage(self, msg):
        return OutputHandler.REPORT


class Progress:
    """Progress reports of long operations; subclass and override what you need."""

    TYPE_SENDFILE = 1
    TYPE_RECEIVEFILE = 2
    TYPE_TRANSFER = 3
    TYPE_COMPUTATION = 4

    UNIT_PERCENT = 1
    UNIT_FILES = 2
    UNIT_KBYTES = 3
    UNIT_MBYTES = 4

    def init(self, type):
        self.type = type

    def setDescription(self, description, units):
        self.description = description
        self.units = units

    def setTotal(self, total):
        self.total = total

    def update(self, position):
        self.position = position

    def done(self, fail):
        self.fail = fail


class Spec(dict):
    """A form: a dict of its fields, limited to the field names of its definition."""

    def __init__(self, fieldmap=None):
        dict.__init__(self)
        self.__dict__["_Spec__fields"] = fieldmap

    def permitted_fields(self):
        return self.__fields

    def __setitem__(self, key, value):
        fields = self.__fields
        if fields is not None and key.lower() not in fields:
            raise Z8Exception("Illegal field '%s'" % key)
        if fields is not None:
            key = fields[key.lower()]
        dict.__setitem__(self, key, value)

    def __getattr__(self, attr):
        fields = self.__dict__.get("_Spec__fields")
        key = attr[1:] if attr.startswith("_") else attr
        if fields is not None and key.lower() in fields:
            return self.get(fields[key.lower()])
        raise AttributeError(attr)

    def __setattr__(self, attr, value):
        if attr.startswith("_"):
            self[attr[1:]] = value
        else:
            object.__setattr__(self, attr, value)


import Z8API  # noqa: E402  (needs the classes above)


class Map(Z8API.Z8Map):
    """A view mapping: lines of a left and a right path pattern, each an include, an exclude
    ("-"), an overlay ("+") or an and-line ("&"), that translate paths in both directions.

        m = Z8.Map()
        m.insert("//depot/... //ws/...")
        m.insert("-//depot/tmp/... //ws/tmp/...")
        m.translate("//depot/a.c")             # "//ws/a.c"
        Z8.Map.join(m, other)                  # a Map from m's left to other's right
    """


class Z8(Z8API.Z8Adapter):
    """A connection to a Quarlane server.

        z8 = Z8.Z8(port="127.0.0.1:1666", user="alice")
        z8.connect()
        for record in z8.run("info"):
            ...
    """

    def __init__(self, *args, **kwargs):
        Z8API.Z8Adapter.__init__(self, *args, **kwargs)

    def __enter__(self):
        return self

    def __exit__(self, exc_type, exc, tb):
        if self.connected():
            self.disconnect()
        return False

    def __getattr__(self, name):
        # z8.run_info(args) runs "info" with args.
        if name.startswith("run_"):
            command = name[4:]
            return lambda *args: self.run(command, *args)
        raise AttributeError("'%s' object has no attribute '%s'" % (type(self).__name__, name))

    def identify(self):
        return Z8API.identify()


def identify():
    return Z8API.identify()


__all__ = ["Z8", "Z8Exception", "OutputHandler", "Progress", "Spec", "Map", "identify"]
