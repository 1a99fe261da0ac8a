# Test certificates for TLS, made with the openssl command: a test CA, server certificates signed
# by it or self-signed, an expired one, and leaves whose subjects exercise name matching.
# Also the key fingerprint as the openssl command computes it.

import os
import subprocess
import tempfile

OPENSSL = "openssl"


def _run(*args, cwd=None, data=None):
    done = subprocess.run([OPENSSL, *args], cwd=cwd, input=data, capture_output=True)
    if done.returncode != 0:
        raise RuntimeError("openssl %s failed: %s" % (args[0], done.stderr.decode(errors="replace")))
    return done.stdout


def _key_args(kind):
    if kind == "rsa":
        return ["-newkey", "rsa:2048"]
    return ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"]


def _certificate(directory, name, cn, san, kind, days, authority=None, is_ca=False):
    cert = os.path.join(directory, name + ".pem")
    key = os.path.join(directory, name + ".key")
    if is_ca:
        extra = ["-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign"]
    else:
        extra = ["-addext", "basicConstraints=critical,CA:FALSE"]
    if san:
        extra += ["-addext", "subjectAltName=" + san]
    if authority:
        extra += ["-CA", authority[0], "-CAkey", authority[1]]
    _run("req", "-x509", *_key_args(kind), "-nodes", "-days", str(days), "-subj", "/CN=" + cn,
         *extra, "-keyout", key, "-out", cert)
    os.chmod(key, 0o600)
    os.chmod(cert, 0o600)
    return cert, key


def self_signed(directory, name, cn, san=None, kind="rsa", days=30):
    """name.pem and name.key: a self-signed certificate. Returns (cert path, key path)."""
    return _certificate(directory, name, cn, san, kind, days)


def ca(directory, name="ca", cn="Z8 Test CA"):
    return _certificate(directory, name, cn, None, "rsa", 30, is_ca=True)


def signed(directory, name, authority, cn, san=None, kind="rsa", days=30, is_ca=False):
    """name.pem and name.key: a certificate for cn signed by authority (cert, key); with is_ca,
    an intermediate authority."""
    return _certificate(directory, name, cn, san, kind, days, authority, is_ca)


def expired(directory, name="expired", cn="localhost"):
    """A self-signed certificate valid for one day in 2020."""
    cert = os.path.join(directory, name + ".pem")
    key = os.path.join(directory, name + ".key")
    with tempfile.TemporaryDirectory() as work:
        os.mkdir(os.path.join(work, "db"))
        open(os.path.join(work, "db", "index.txt"), "w").close()
        with open(os.path.join(work, "db", "serial"), "w") as f:
            f.write("01\n")
        with open(os.path.join(work, "ca.cnf"), "w") as f:
            f.write("[ca]\ndefault_ca = z8\n[z8]\ndir = .\ndatabase = db/index.txt\n"
                    "serial = db/serial\nnew_certs_dir = db\ndefault_md = sha256\n"
                    "policy = any\nunique_subject = no\n[any]\ncommonName = supplied\n")
        _run("req", "-new", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=" + cn,
             "-keyout", key, "-out", os.path.join(work, "req.csr"))
        _run("ca", "-batch", "-config", "ca.cnf", "-selfsign", "-keyfile", key,
             "-in", "req.csr", "-startdate", "20200101000000Z", "-enddate", "20200102000000Z",
             "-out", cert, cwd=work)
    os.chmod(key, 0o600)
    return cert, key


def fingerprint(cert):
    """SHA-1 of the DER form of the certificate's public key, as upper-case hex pairs joined by
    ':', computed by the openssl command."""
    pem = _run("x509", "-in", cert, "-pubkey", "-noout")
    der = _run("pkey", "-pubin", "-outform", "DER", data=pem)
    out = _run("dgst", "-sha1", "-r", data=der).decode().split()[0]
    return ":".join(out[i:i + 2] for i in range(0, len(out), 2)).upper()


def make_set(directory):
    """The certificates the tests use, all in one directory:
    ca: the test CA; cadir/: the CA as a hashed certificate directory;
    server: CN localhost, alternative names DNS localhost and IP 127.0.0.1, signed by ca;
    self, other: self-signed for localhost with different keys; expired: valid in 2020 only;
    wild: CN *.example.com; san: CN unrelated.test with alternative names a.example.com,
    B.Example.Com, 10.1.2.3 and ::1; plain: CN host.example.com; each signed by ca;
    mid: an intermediate authority signed by ca; deep: CN deep.example.com signed by mid."""
    os.makedirs(directory, exist_ok=True)
    authority = ca(directory)
    signed(directory, "server", authority, "localhost", "DNS:localhost,IP:127.0.0.1")
    self_signed(directory, "self", "localhost", "DNS:localhost")
    self_signed(directory, "other", "localhost", "DNS:localhost")
    expired(directory)
    signed(directory, "wild", authority, "*.example.com", kind="ec")
    signed(directory, "san", authority, "unrelated.test",
           "DNS:a.example.com,DNS:B.Example.Com,IP:10.1.2.3,IP:::1", kind="ec")
    signed(directory, "plain", authority, "host.example.com", kind="ec")
    middle = signed(directory, "mid", authority, "Z8 Test Intermediate", kind="ec", is_ca=True)
    signed(directory, "deep", middle, "deep.example.com", kind="ec")
    cadir = os.path.join(directory, "cadir")
    os.makedirs(cadir, exist_ok=True)
    with open(authority[0], "rb") as src, open(os.path.join(cadir, "ca.pem"), "wb") as dst:
        dst.write(src.read())
    _run("rehash", cadir)
    for name in ("server", "self", "other", "expired", "wild", "san", "plain", "ca"):
        with open(os.path.join(directory, name + ".fp"), "w") as f:
            f.write(fingerprint(os.path.join(directory, name + ".pem")) + "\n")


def ensure_set(directory, max_age_days=7):
    """make_set into directory unless a complete set younger than max_age_days is there. Safe
    when several test processes ask at once: each builds beside it, the first set placed stays,
    and one placed while a reader uses it is never replaced."""
    import shutil
    import time
    stamp = os.path.join(directory, "complete")

    def fresh():
        try:
            return time.time() - os.stat(stamp).st_mtime < max_age_days * 86400
        except OSError:
            return False

    if fresh():
        return directory
    parent = os.path.dirname(os.path.abspath(directory)) or "."
    os.makedirs(parent, exist_ok=True)
    work = tempfile.mkdtemp(prefix=".tlscerts-", dir=parent)
    try:
        make_set(work)
        open(os.path.join(work, "complete"), "w").close()
        if fresh():
            # Another process placed a set while this one was building; tests may be reading
            # it already, so it stays and this copy is dropped.
            return directory
        if os.path.isdir(directory):
            old = tempfile.mkdtemp(prefix=".tlscerts-old-", dir=parent)
            try:
                os.rename(directory, os.path.join(old, "set"))
            except OSError:
                pass
            shutil.rmtree(old, ignore_errors=True)
        try:
            os.rename(work, directory)
            work = None
        except OSError:
            pass  # another process placed its set first
    finally:
        if work:
            shutil.rmtree(work, ignore_errors=True)
    return directory
