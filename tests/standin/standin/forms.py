# Forms on the stand-in: a store of forms by type and name shared by a server's connections,
# the commands that send a form to the client (as form text or as tagged fields, with or without
# its definition) and read one from it (client-InputData), and a small form text writer and
# reader of the stand-in's own, written apart from the client's so that the two cannot share a
# mistake.

import threading

from . import workspace

FORM_SUBCODE = 905

# The stand-in's definitions. Its client form is shorter than the client's built-in one (no
# Host, no LineEnd ...), so a test can tell which definition a form was read with.
DEFINITIONS = {
    "client": ("Client;code:301;rq;ro;len:32;;Owner;code:304;len:32;;"
               "Root;code:307;rq;type:line;len:64;;Options;code:309;type:line;len:64;;"
               "Description;code:306;type:text;len:128;;"
               "View;code:311;type:wlist;words:2;len:64;;"),
    "widget": ("Widget;code:901;rq;ro;len:32;;Colour;code:902;type:select;val:red/green;;"
               "Notes;code:903;type:text;;Parts;code:904;type:llist;;"),
}

LIST_TYPES = ("wlist", "llist")
TEXT_TYPES = ("text", "bulk")


def fields_of(definition):
    """[(tag, type)] of a definition, in order."""
    out = []
    for field in definition.split(";;"):
        items = field.split(";")
        if not items[0]:
            continue
        ftype = "word"
        for item in items[1:]:
            if item.startswith("type:"):
                ftype = item[5:]
        out.append((items[0], ftype))
    return out


def default_form(ftype, name):
    if ftype == "client":
        return {"Client": name, "Owner": "tester", "Root": "/ws/" + name,
                "Options": "noallwrite noclobber",
                "Description": "Created by tester.\n\n  Indented # line.\n",
                "View": ["//depot/... //%s/..." % name,
                         '"//depot/a b/..." "//%s/a b/..."' % name]}
    return {"Widget": name, "Colour": "red", "Notes": "A note.\n",
            "Parts": ["first part", "second part"]}


def format_form(definition, form):
    """Form text: each field of the definition that the form holds, an empty line between."""
    blocks = []
    for tag, ftype in fields_of(definition):
        if tag not in form:
            continue
        value = form[tag]
        if ftype in LIST_TYPES:
            blocks.append(tag + ":\n" + "".join("\t%s\n" % v for v in value))
        elif ftype in TEXT_TYPES:
            blocks.append(tag + ":\n" + "".join("\t%s\n" % v for v in value.splitlines()))
        else:
            blocks.append("%s:\t%s\n" % (tag, value))
    return "\n".join(blocks)


def parse_form(definition, text):
    """The form in a form text, or ValueError with what is wrong."""
    types = dict(fields_of(definition))
    form, tag = {}, None
    for line in text.splitlines():
        if line[:1] in (" ", "\t"):
            if tag is None:
                if line.strip():
                    raise ValueError("value outside a field: %r" % line)
                continue
            if types[tag] in TEXT_TYPES:
                form[tag] += line[1:] + "\n"
            elif line.strip() and not line.strip().startswith("#"):
                if types[tag] in LIST_TYPES:
                    form[tag].append(line.strip())
                elif tag in form:
                    raise ValueError("too many values for %s" % tag)
                else:
                    form[tag] = line.strip()
            continue
        if not line.strip():
            if tag is not None and types[tag] in TEXT_TYPES:
                form[tag] += "\n"
            continue
        if line.startswith("#"):
            continue
        tag, colon, rest = line.partition(":")
        if not colon or tag not in types:
            raise ValueError("unknown field %r" % tag)
        if types[tag] in LIST_TYPES:
            form[tag] = [rest.strip()] if rest.strip() else []
        elif types[tag] in TEXT_TYPES:
            form[tag] = rest.strip() + "\n" if rest.strip() else ""
        elif rest.strip():
            form[tag] = rest.strip()
    for tag, ftype in types.items():
        if ftype in TEXT_TYPES and tag in form:
            form[tag] = form[tag].rstrip("\n") + "\n" if form[tag].strip() else ""
    return form


class FormStore:
    """Forms by (type, name), shared by a server's connections."""

    def __init__(self):
        self._forms = {}
        self._lock = threading.Lock()

    def get(self, ftype, name):
        with self._lock:
            form = self._forms.get((ftype, name))
            return dict(form) if form is not None else None

    def put(self, ftype, name, form):
        with self._lock:
            self._forms[(ftype, name)] = dict(form)


def form_command(s, cmd):
    """TYPE -o [--fields] [--nodef] [--def TEXT] [--data TEXT] [NAME] sends the form NAME (a
    made-up one when the store has none): as form text in "data" with "specdef", or with
    --fields as tagged fields with "specFormatted" and an extra tag "ServerName"; --nodef leaves
    the definition out, --def sends TEXT as the definition, --data TEXT as the form text.
    TYPE -i [--nodef] asks the client for a form (client-InputData, with "specdef" unless
    --nodef), stores it and says "TYPE NAME saved.", or fails with what is wrong."""
    ftype = cmd.name
    definition = DEFINITIONS[ftype]
    args, opts = list(cmd.args), {}
    while args and args[0].startswith("-"):
        opt = args.pop(0)
        opts[opt] = args.pop(0) if opt in ("--def", "--data") and args else True
    if "-i" in opts:
        reply = workspace.input_data(s, confirm="dm-SpecIn",
                                     **({} if "--nodef" in opts else {"specdef": definition}))
        text = reply.get("data") if reply is not None else ""
        try:
            form = parse_form(definition, text or "")
            name = form[fields_of(definition)[0][0]]
        except (KeyError, ValueError) as e:
            s.error("Error in %type% specification: %error%",
                    {"type": ftype, "error": str(e) or "no name"}, subcode=FORM_SUBCODE)
            return
        s.server.forms.put(ftype, name, form)
        s.info("%s %s saved." % (ftype, name))
        return
    if "-o" not in opts:
        s.error("Usage: %type% -o|-i [options] [name]", {"type": ftype}, subcode=FORM_SUBCODE)
        return
    name = args[0] if args else "default"
    form = s.server.forms.get(ftype, name) or default_form(ftype, name)
    sent_def = opts.get("--def", definition)
    record = [] if "--nodef" in opts else [("specdef", sent_def)]
    if "--fields" in opts:
        record.append(("specFormatted", ""))
        for tag, ftype_ in fields_of(definition):
            value = form.get(tag)
            if value is None:
                continue
            if ftype_ in LIST_TYPES:
                record += [("%s%d" % (tag, i), v) for i, v in enumerate(value)]
            else:
                record.append((tag, value))
        record += [("extraTag0", "ServerName"), ("extraTagType0", "word"),
                   ("ServerName", "standin")]
    else:
        record.append(("data", opts.get("--data", format_form(definition, form))))
    s.tagged(record)


COMMANDS = {ftype: form_command for ftype in DEFINITIONS}
