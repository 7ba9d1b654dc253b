"""A SoftHSM2 token of the test's own: its configuration and token folder inside the
test's work folder (SOFTHSM2_CONF points there, never at a shared one), the DSA key sets
imported as softhsm2-util imports the PKCS#8 files that keygen writes, and an RSA
code-signing key with its certificate. Also the throwaway CA and code-signing
certificates the code-signing tests sign with."""
import os
import shutil

from tests.harness.command import output

MODULE = "/usr/lib/softhsm/libsofthsm2.so"
SO_PIN = "8642-so"
TOOLS = ("softhsm2-util", "pkcs11-tool", "openssl", "osslsigncode")
LEAF_EXTENSIONS = "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n"


def missing_tools():
    """What is not installed of what the token tests need (scripts/setup.sh installs it)."""
    absent = [t for t in TOOLS if shutil.which(t) is None]
    return absent + ([] if os.path.exists(MODULE) else [MODULE])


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
        output("softhsm2-util", "--init-token", "--free", "--label", label, "--pin", self.pin, "--so-pin", SO_PIN,
               env=self.env())

    def import_key_sets(self, label, keydir, sets=range(4)):
        """set0.pem .. set3.pem of keydir as DSA key pairs labelled set0 .. set3, ids 00 .. 03."""
        for i in sets:
            output("softhsm2-util", "--import", os.path.join(keydir, "set%d.pem" % i), "--token", label,
                   "--label", "set%d" % i, "--id", "%02x" % i, "--pin", self.pin, env=self.env())

    def import_code_signing(self, label, key, certificate, object_label="codesign", object_id="10"):
        """The RSA key pair, and the certificate as an object of the same label and id."""
        output("softhsm2-util", "--import", key, "--token", label, "--label", object_label, "--id", object_id,
               "--pin", self.pin, env=self.env())
        der = os.path.join(self.folder, object_label + ".der")
        output("openssl", "x509", "-in", certificate, "-outform", "DER", "-out", der)
        output("pkcs11-tool", "--module", MODULE, "--token-label", label, "--login", "--pin", self.pin,
               "--write-object", der, "--type", "cert", "--label", object_label, "--id", object_id, env=self.env())

    def list_objects(self, label):
        return output("pkcs11-tool", "--module", MODULE, "--token-label", label, "--login", "--pin", self.pin,
                      "--list-objects", env=self.env())


def make_ca(folder, name, subject):
    """A self-signed CA in folder: (name.pem, name.key)."""
    p = lambda n: os.path.join(folder, n)  # noqa: E731
    output("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", p(name + ".key"),
           "-out", p(name + ".pem"), "-days", "2", "-subj", subject,
           "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign")
    return p(name + ".pem"), p(name + ".key")


def issue_certificate(folder, ca, subject, name="signer", extensions=LEAF_EXTENSIONS):
    """A certificate issued by ca (its pem and key), a code-signing one unless other
    extensions are given: (name.pem, name.key)."""
    p = lambda n: os.path.join(folder, n)  # noqa: E731
    with open(p(name + ".cnf"), "w") as f:
        f.write(extensions)
    output("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", p(name + ".key"), "-out", p(name + ".csr"),
           "-subj", subject)
    output("openssl", "x509", "-req", "-in", p(name + ".csr"), "-CA", ca[0], "-CAkey", ca[1],
           "-CAcreateserial", "-out", p(name + ".pem"), "-days", "2", "-extfile", p(name + ".cnf"))
    return p(name + ".pem"), p(name + ".key")


def make_code_signing_certificates(folder, who="sfxstub token test"):
    """A throwaway CA and a code-signing certificate it issued, made once per folder:
    (certificate, key, CA)."""
    p = lambda n: os.path.join(folder, n)  # noqa: E731
    if not os.path.exists(p("signer.pem")):
        os.makedirs(folder, exist_ok=True)
        ca = make_ca(folder, "ca", "/CN=%s CA" % who)
        issue_certificate(folder, ca, "/CN=%s signer" % who)
    return p("signer.pem"), p("signer.key"), p("ca.pem")
