"""A SoftHSM2 token of the test's own: its configuration and token folder inside the
test's work folder (SOFTHSM2_CONF points there, never at a shared one), the DSA key sets
imported as softhsm2-util imports the PKCS#8 files that keygen writes, and an RSA
code-signing key with its certificate."""
import os
import shutil
import subprocess

MODULE = "/usr/lib/softhsm/libsofthsm2.so"
SO_PIN = "8642-so"
TOOLS = ("softhsm2-util", "pkcs11-tool", "openssl", "osslsigncode")


def missing_tools():
    """What is not installed of what the token tests need (scripts/setup.sh installs it)."""
    absent = [t for t in TOOLS if shutil.which(t) is None]
    return absent + ([] if os.path.exists(MODULE) else [MODULE])


def _run(*args, env=None):
    r = subprocess.run([str(a) for a in args], capture_output=True, text=True, env=env)
    if r.returncode != 0:
        raise RuntimeError("%s failed: %s" % (args[0], (r.stderr or r.stdout).strip()))
    return r.stdout


class SoftHsm:
    def __init__(self, folder, pin):
        self.folder, self.pin = folder, pin
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(os.path.join(folder, "tokens"))
        self.conf = os.path.join(folder, "softhsm2.conf")
        with open(self.conf, "w") as f:
            f.write("directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n"
                    % os.path.join(folder, "tokens"))

    def env(self, pin=True, module=True, **extra):
        """The environment sfxtool runs in: this token's configuration, the module, the PIN."""
        env = dict(os.environ, SOFTHSM2_CONF=self.conf)
        for name in ("SFX_PKCS11_PIN", "SFX_PKCS11_MODULE", "SFX_AUTHENTICODE_PASSPHRASE"):
            env.pop(name, None)
        if pin:
            env["SFX_PKCS11_PIN"] = self.pin if pin is True else pin
        if module:
            env["SFX_PKCS11_MODULE"] = MODULE
        env.update(extra)
        return env

    def init_token(self, label):
        _run("softhsm2-util", "--init-token", "--free", "--label", label, "--pin", self.pin, "--so-pin", SO_PIN,
             env=self.env())

    def import_key_sets(self, label, keydir, sets=range(4)):
        """set0.pem .. set3.pem of keydir as DSA key pairs labelled set0 .. set3, ids 00 .. 03."""
        for i in sets:
            _run("softhsm2-util", "--import", os.path.join(keydir, "set%d.pem" % i), "--token", label,
                 "--label", "set%d" % i, "--id", "%02x" % i, "--pin", self.pin, env=self.env())

    def import_code_signing(self, label, key, certificate, object_label="codesign", object_id="10"):
        """The RSA key pair, and the certificate as an object of the same label and id."""
        _run("softhsm2-util", "--import", key, "--token", label, "--label", object_label, "--id", object_id,
             "--pin", self.pin, env=self.env())
        der = os.path.join(self.folder, object_label + ".der")
        _run("openssl", "x509", "-in", certificate, "-outform", "DER", "-out", der)
        _run("pkcs11-tool", "--module", MODULE, "--token-label", label, "--login", "--pin", self.pin,
             "--write-object", der, "--type", "cert", "--label", object_label, "--id", object_id, env=self.env())

    def list_objects(self, label):
        return _run("pkcs11-tool", "--module", MODULE, "--token-label", label, "--login", "--pin", self.pin,
                    "--list-objects", env=self.env())


def make_code_signing_certificates(folder):
    """A throwaway CA and a code-signing certificate it issued: (certificate, key, CA)."""
    p = lambda n: os.path.join(folder, n)  # noqa: E731
    if not os.path.exists(p("signer.pem")):
        with open(p("leaf.cnf"), "w") as f:
            f.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n")
        _run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", p("ca.key"), "-out", p("ca.pem"),
             "-days", "2", "-subj", "/CN=sfxstub token test CA", "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign")
        _run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", p("signer.key"), "-out", p("signer.csr"),
             "-subj", "/CN=sfxstub token test signer")
        _run("openssl", "x509", "-req", "-in", p("signer.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"),
             "-CAcreateserial", "-out", p("signer.pem"), "-days", "2", "-extfile", p("leaf.cnf"))
    return p("signer.pem"), p("signer.key"), p("ca.pem")
