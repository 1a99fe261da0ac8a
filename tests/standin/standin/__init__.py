# The stand-in versioning server for the project's tests: the client/server wire protocol
# in plain Python, scenarios that drive a client, and a record of what the client sent.

from .server import ClientGone, Command, Session, StandinServer, UNKNOWN_COMMAND
from .wire import (E_EMPTY, E_FAILED, E_FATAL, E_INFO, E_WARN, Message, WireError,
                   code_word, encode_body, error_vars, frame, legacy_error_text, parse_body)

__all__ = [
    "ClientGone", "Command", "Session", "StandinServer", "UNKNOWN_COMMAND",
    "E_EMPTY", "E_INFO", "E_WARN", "E_FAILED", "E_FATAL", "Message", "WireError",
    "code_word", "encode_body", "error_vars", "frame", "legacy_error_text", "parse_body",
]
