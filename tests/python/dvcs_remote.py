# The remote server of the personal-server tests, run as a subprocess stand-in: dvcs_init and
# dvcs_clone keep the interpreter lock while they run, so an in-process server could not answer.
# DVCS_REMOTE holds the options of standin.personal.Remote as JSON.
import json
import os

from standin import personal


def register(server):
    personal.Remote(**json.loads(os.environ.get("DVCS_REMOTE", "{}"))).register(server)
