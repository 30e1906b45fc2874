"""Test certificates made with the openssl program, never committed.

make_pki(folder) leaves in the folder:
  ca.pem / ca.key            the CA the client under test trusts
  server.pem / server.key    signed by ca.pem, SAN localhost, 127.0.0.1, ::1
  expired.pem / expired.key  signed by ca.pem, valid only in 2020
  other-ca.pem / other-ca.key  a second CA, trusted by nobody
  other.pem / other.key      signed by other-ca.pem, SAN as server.pem
Existing files are kept, so several servers can share one folder; a lock
file serialises the makers.
"""

import fcntl
import os
import subprocess
import tempfile

SAN = "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1"
FILES = ("ca.pem", "server.pem", "expired.pem", "other-ca.pem", "other.pem")


def _openssl(*args, cwd):
    subprocess.run(("openssl",) + args, cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def _key(name, cwd):
    _openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
             "-out", name, cwd=cwd)


def _ca(stem, subject, cwd):
    _key(stem + ".key", cwd)
    _openssl("req", "-x509", "-new", "-key", stem + ".key", "-out", stem + ".pem",
             "-days", "3650", "-subj", subject,
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=cwd)


def _leaf(stem, ca, cwd):
    _key(stem + ".key", cwd)
    _openssl("req", "-new", "-key", stem + ".key", "-out", stem + ".csr",
             "-subj", "/CN=localhost", cwd=cwd)
    ext = stem + ".ext"
    with open(os.path.join(cwd, ext), "w") as f:
        f.write(SAN + "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    _openssl("x509", "-req", "-in", stem + ".csr", "-CA", ca + ".pem", "-CAkey", ca + ".key",
             "-CAcreateserial", "-out", stem + ".pem", "-days", "825", "-extfile", ext, cwd=cwd)


def _expired_leaf(stem, ca, cwd):
    # "openssl ca" is the only one of the 3.0 tools that takes explicit dates.
    _key(stem + ".key", cwd)
    _openssl("req", "-new", "-key", stem + ".key", "-out", stem + ".csr",
             "-subj", "/CN=localhost", cwd=cwd)
    db = os.path.join(cwd, "ca-db")
    os.makedirs(db, exist_ok=True)
    open(os.path.join(db, "index.txt"), "w").close()
    with open(os.path.join(db, "serial"), "w") as f:
        f.write("1000\n")
    conf = os.path.join(cwd, "ca.cnf")
    with open(conf, "w") as f:
        f.write("[ca]\ndefault_ca=test\n[test]\ndir=%s\ndatabase=$dir/index.txt\n"
                "serial=$dir/serial\nnew_certs_dir=$dir\ndefault_md=sha256\n"
                "policy=any\nunique_subject=no\ncopy_extensions=none\nx509_extensions=leaf\n"
                "[any]\ncommonName=supplied\n[leaf]\n%s\nbasicConstraints=CA:FALSE\n" % (db, SAN))
    _openssl("ca", "-batch", "-config", conf, "-cert", ca + ".pem", "-keyfile", ca + ".key",
             "-in", stem + ".csr", "-out", stem + ".pem", "-notext",
             "-startdate", "20200101000000Z", "-enddate", "20200102000000Z", cwd=cwd)


def make_pki(folder):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, ".pki.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if all(os.path.exists(os.path.join(folder, f)) for f in FILES):
            return
        # Made in a scratch folder and moved in, so a half-made set is never seen.
        with tempfile.TemporaryDirectory(dir=folder) as work:
            _ca("ca", "/CN=Tavrik Test CA", work)
            _leaf("server", "ca", work)
            _expired_leaf("expired", "ca", work)
            _ca("other-ca", "/CN=Tavrik Other CA", work)
            _leaf("other", "other-ca", work)
            for stem in ("ca", "server", "expired", "other-ca", "other"):
                for ext in (".key", ".pem"):
                    os.replace(os.path.join(work, stem + ext), os.path.join(folder, stem + ext))


if __name__ == "__main__":
    import sys
    make_pki(sys.argv[1])
