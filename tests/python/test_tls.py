# TLS through the Python binding: an "ssl:" port to the stand-in, the server-key check that
# holds commands back, the trust command, and the string tunable of the trusted certificates.
import pathlib
import ssl

import pytest

import Z8
from standin import StandinServer, certs


@pytest.fixture(scope="session")
def cert_dir(tmp_path_factory):
    return pathlib.Path(certs.ensure_set(str(tmp_path_factory.mktemp("tls") / "set")))


@pytest.fixture
def tls_server(cert_dir):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(str(cert_dir / "self.pem"), str(cert_dir / "self.key"))
    with StandinServer(timeout=10, tls_context=ctx) as server:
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
        assert a.errors == [
            "The authenticity of '%s' can't be established,\nthis may be your first attempt to "
            "connect to this Z8PORT.\nThe fingerprint for the key sent to your client is\n%s\n"
            "To allow connection use the 'z8 trust' command." % (address, key)]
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


def test_the_trusted_certificates_path_is_a_tunable(cert_dir):
    a = Z8.Z8()
    assert a.set_tunable("ssl.client.ca.path", str(cert_dir / "ca.pem")) == 0
    assert a.get_tunable("ssl.client.ca.path") == 0
    a.set_tunable("ssl.client.ca.path", "")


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
        assert a.errors == [
            "The authenticity of '%s' can't be established,\nthis may be your first attempt to "
            "connect to this Z8PORT.\nThe fingerprint for the key sent to your client is\n%s\n"
            "To allow connection use the 'z8 trust' command." % (address, key)]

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
