# TLS through the Python binding: an "ssl:" port to the stand-in, the server-key check that
# holds commands back, the trust command, and the trusted certificates that the string tunable
# ssl.client.ca.path names.
import os
import pathlib
import ssl
import subprocess
import sys
import textwrap

import pytest

import Z8
from conftest import BUILD, ROOT
from standin import StandinServer, certs


@pytest.fixture(scope="session")
def cert_dir(tmp_path_factory):
    return pathlib.Path(certs.ensure_set(str(tmp_path_factory.mktemp("tls") / "set")))


def tls_standin(cert_dir, name):
    """A stand-in serving TLS with the certificate name.pem of the test set (and its key)."""
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(str(cert_dir / (name + ".pem")), str(cert_dir / (name + ".key")))
    return StandinServer(timeout=10, tls_context=ctx)


def unknown_key(address, key):
    """The message that holds commands back from a server whose key is not trusted."""
    return ("The authenticity of '%s' can't be established,\nthis may be your first attempt to "
            "connect to this Z8PORT.\nThe fingerprint for the key sent to your client is\n%s\n"
            "To allow connection use the 'z8 trust' command." % (address, key))


@pytest.fixture
def tls_server(cert_dir):
    with tls_standin(cert_dir, "self") as server:
        yield server


def test_commands_wait_for_trust_of_the_servers_key(tls_server, cert_dir, tmp_path):
    key = (cert_dir / "self.fp").read_text().strip()
    address = "127.0.0.1:%d" % tls_server.port
    port = "ssl:" + address
    a = Z8.Z8(port=port, user="tester", client="ws")
    a.set_tunable("ssl.client.cert.validate", "0")
    try:
        a.connect()
        with pytest.raises(Z8.Z8Exception) as e:
            a.run("echo", "hi")
        assert a.errors == [unknown_key(address, key)]
        assert "Errors during command execution" in e.value.value[0]

        out = a.run("trust", "-y")
        assert out == ["The fingerprint of the server of your Z8PORT setting\n'%s' (%s) is not "
                       "known.\nThat fingerprint is %s\n" % (port, address, key),
                       "Added trust for Z8PORT '%s' (%s)\n" % (port, address)]
        trust = pathlib.Path(a.env("HOME") or "") / "z8trust.txt"
        assert trust.read_text() == "%s=**++**:%s\n" % (address, key)

        assert a.run("echo", "hi") == ["hi"]
        assert [m.func for m in tls_server.commands()] == ["user-echo"]
    finally:
        a.set_tunable("ssl.client.cert.validate", "1")
        if a.connected():
            a.disconnect()


def test_an_unknown_self_signed_key_is_trusted_by_fingerprint_only(tls_server, cert_dir):
    # The certificate verifies as no authority's: it is self-signed, so no chain or name check
    # stands before the fingerprint, and trust kept by host name is refused.
    key = (cert_dir / "self.fp").read_text().strip()
    address = "127.0.0.1:%d" % tls_server.port
    a = Z8.Z8(port="ssl:localhost:%d" % tls_server.port, user="tester", client="ws")
    try:
        a.connect()
        with pytest.raises(Z8.Z8Exception):
            a.run("echo", "hi")
        assert a.errors == [unknown_key(address, key)]

        a.set_tunable("ssl.client.trust.name", "2")
        with pytest.raises(Z8.Z8Exception):
            a.run("trust", "-y")
        assert a.errors == ["Cannot trust self-signed certificate by hostname!"]
        assert not (pathlib.Path(a.env("HOME") or "") / "z8trust.txt").exists()
        assert tls_server.commands() == []
    finally:
        a.set_tunable("ssl.client.trust.name", "1")
        if a.connected():
            a.disconnect()


@pytest.fixture(scope="session")
def unknown_issuer_dir(tmp_path_factory):
    """leaf.pem: a certificate for localhost and 127.0.0.1 whose issuer, an authority made for
    it alone, is in no store."""
    d = tmp_path_factory.mktemp("unknown-issuer")
    issuer = certs.ca(str(d), "issuer", "Z8 Unknown Issuer")
    certs.signed(str(d), "leaf", issuer, "localhost", "DNS:localhost,IP:127.0.0.1")
    return d


def test_a_certificate_of_an_unknown_issuer_needs_a_trust_entry(unknown_issuer_dir):
    # Verification stops at the certificate itself, as for a self-signed one: no authority
    # vouches for it, so neither lenient validation nor the name it matches stands in for a
    # trust entry, and trust is kept for the numeric address only.
    key = certs.fingerprint(str(unknown_issuer_dir / "leaf.pem"))
    with tls_standin(unknown_issuer_dir, "leaf") as server:
        address = "127.0.0.1:%d" % server.port
        port = "ssl:localhost:%d" % server.port
        a = Z8.Z8(port=port, user="tester", client="ws")
        a.set_tunable("ssl.client.cert.validate", "2")
        try:
            a.connect()
            with pytest.raises(Z8.Z8Exception):
                a.run("echo", "hi")
            assert a.errors == [unknown_key(address, key)]
            assert server.commands() == []

            out = a.run("trust", "-y")
            assert out[-1] == "Added trust for Z8PORT '%s' (%s)\n" % (port, address)
            trust = pathlib.Path(a.env("HOME") or "") / "z8trust.txt"
            assert trust.read_text() == "%s=**++**:%s\n" % (address, key)
            assert a.run("echo", "hi") == ["hi"]
        finally:
            a.set_tunable("ssl.client.cert.validate", "1")
            if a.connected():
                a.disconnect()


# A fresh interpreter (the client's TLS context is made once per process, under the tunables
# of its first connection) sets ssl.client.ca.path when given one, connects and runs a command;
# it prints the command's output, or the messages of its refusal.
CA_PATH_CHILD = textwrap.dedent("""
    import sys
    import Z8

    port, ca_path = sys.argv[1], sys.argv[2]
    a = Z8.Z8(port=port, user="tester", client="ws")
    if ca_path:
        assert a.set_tunable("ssl.client.ca.path", ca_path) == 0
    a.connect()
    try:
        print(repr(a.run("echo", "hi")))
    except Z8.Z8Exception:
        print(repr(a.errors))
""")


@pytest.fixture
def ca_signed_server(cert_dir):
    """A TLS stand-in whose certificate, for 127.0.0.1, the test CA signed."""
    with tls_standin(cert_dir, "server") as server:
        yield server


@pytest.mark.parametrize("ca_path, accepted", [
    ("ca.pem", True),     # a file of trusted certificates
    ("cadir", True),      # a hashed directory of them
    ("self.pem", False),  # a file that does not hold the signer
    ("", False),          # the system's trusted certificates, which know no test CA
])
def test_a_ca_named_by_the_ca_path_stands_in_for_a_trust_entry(
        ca_signed_server, cert_dir, ca_path, accepted):
    address = "127.0.0.1:%d" % ca_signed_server.port
    env = dict(os.environ, PYTHONPATH="%s:%s" % (BUILD / "python", ROOT / "python"))
    out = subprocess.run(
        [sys.executable, "-c", CA_PATH_CHILD, "ssl:" + address,
         str(cert_dir / ca_path) if ca_path else ""],
        env=env, capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    echoed = "user-echo" in [m.func for m in ca_signed_server.commands()]
    if accepted:
        assert out.stdout == "['hi']\n", out.stderr
        assert echoed
    else:
        key = (cert_dir / "server.fp").read_text().strip()
        assert ("The authenticity of '%s' can't be established" % address) in out.stdout
        assert key in out.stdout
        assert not echoed
    # Neither outcome writes a trust entry.
    assert not (pathlib.Path(os.environ["HOME"]) / "z8trust.txt").exists()
