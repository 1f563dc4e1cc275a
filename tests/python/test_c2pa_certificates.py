"""X.509 certificates of C2PA signers: the certificate profile of C2PA 2.2,
14.5.1.1, path validation to a trust anchor (14.5.1.2), validity periods
(15.8.2), reading PEM files and x5chain entries, and the openssl recipe."""
import random
import shutil
import subprocess
import time
from datetime import datetime, timedelta, timezone
from pathlib import Path

import pytest
from asn1crypto import core as asn1_core
from asn1crypto import x509 as asn1_x509
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, ed448, padding, rsa
from cryptography.x509.oid import ExtendedKeyUsageOID

from c2pa_pki import ALGORITHMS, C2PA_CLAIM_SIGNING, issue, key, name, pem
from glyphward_c2pa.certificates import (
    CertificateError,
    load_der_chain,
    load_pem_certificates,
    profile_problems,
    validate_chain,
    validity_problem,
)

CLAIM = "claim-signing"
EXAMPLES = Path(__file__).resolve().parents[2] / "examples"


def chain_of(credential):
    """The credential's chain as `glyphward sign --cert` reads it."""
    return load_pem_certificates(credential.cert_pem.read_bytes(), str(credential.cert_pem))


def anchors_of(credential):
    return load_pem_certificates(credential.cert_pem.read_bytes(), "trust anchors")


@pytest.mark.parametrize("algorithm", ALGORITHMS)
def test_good_signer_meets_the_profile_and_chains_to_the_root(c2pa_pki, algorithm):
    signer = c2pa_pki.signer(algorithm)
    chain = chain_of(signer)
    assert chain == signer.chain
    assert profile_problems(chain[0], end_entity=True, purpose=CLAIM) == []
    assert profile_problems(chain[1], end_entity=False, purpose=None) == []
    private = serialization.load_pem_private_key(signer.key_pem.read_bytes(), None)
    assert private.public_key() == chain[0].public_key()

    result = validate_chain(chain[0], chain[1:], anchors_of(c2pa_pki.root), purpose=CLAIM)
    assert (result.trusted, result.problem) == (True, None)
    assert result.path == (chain[0], chain[1], c2pa_pki.root.cert)
    assert validity_problem(result.path, datetime.now(timezone.utc)) is None


@pytest.mark.parametrize(
    "kind, expected",
    [
        ("expired", "has expired"),
        ("not-yet-valid", "is not yet valid"),
        ("ca", "its basic constraints assert cA"),
        ("no-digital-signature", "its key usage does not assert digitalSignature"),
        ("wrong-eku", "lists none of c2pa-kp-claimSigning, id-kp-documentSigning and id-kp-emailProtection"),
        ("any-eku", "lists anyExtendedKeyUsage"),
        ("no-eku", "it has no extended key usage extension"),
        ("unknown-root", 'is named "O=glyphward tests,CN=glyphward other root CA"'),
    ],
)
def test_bad_signer_has_its_one_problem(c2pa_pki, kind, expected):
    signer = c2pa_pki.bad(kind)
    problems = profile_problems(signer.cert, end_entity=True, purpose=CLAIM)
    result = validate_chain(signer.cert, signer.chain[1:], [c2pa_pki.root.cert], purpose=CLAIM)
    if kind in ("expired", "not-yet-valid"):
        assert problems == [] and result.trusted
        problem = validity_problem(result.path, datetime.now(timezone.utc))
        assert problem is not None and f"CN=glyphward bad signer: {kind}" in problem
    elif kind == "unknown-root":
        assert problems == [] and not result.trusted
        problem = result.problem
        assert validate_chain(
            signer.cert, signer.chain[1:], [c2pa_pki.other_root.cert], purpose=CLAIM
        ).trusted
    else:
        assert len(problems) == 1 and expected in problems[0]
        assert not result.trusted
        problem = result.problem
    assert expected in problem
    assert "\n" not in problem
    if not result.trusted:
        assert result.path == tuple(signer.chain)


def test_time_stamping_purpose(c2pa_pki):
    tsa, signer = c2pa_pki.tsa, c2pa_pki.signer("ES256")
    tsa_root, root = c2pa_pki.tsa_root.cert, c2pa_pki.root.cert
    assert profile_problems(tsa.cert, end_entity=True, purpose="time-stamping") == []
    assert validate_chain(tsa.cert, [], [tsa_root], purpose="time-stamping").path == (tsa.cert, tsa_root)
    # Separate anchor lists (C2PA 2.2, 14.4.2) and purposes (14.5.1.2).
    assert "CN=glyphward test TSA root CA\", the issuer" in validate_chain(
        tsa.cert, [], [root], purpose="time-stamping").problem
    assert "c2pa-kp-claimSigning" in validate_chain(tsa.cert, [], [tsa_root], purpose=CLAIM).problem
    wrong = validate_chain(signer.cert, signer.chain[1:], [root], purpose="time-stamping")
    assert "does not list id-kp-timeStamping" in wrong.problem
    # A time-stamping certificate must be valid for that purpose only.
    mixed = issue("mixed TSA", key("tsa", "P-256"), c2pa_pki.tsa_root,
                  eku=[ExtendedKeyUsageOID.TIME_STAMPING, C2PA_CLAIM_SIGNING])
    for purpose in ("time-stamping", CLAIM):
        (problem,) = profile_problems(mixed, end_entity=True, purpose=purpose)
        assert "lists id-kp-timeStamping beside other purposes" in problem


def _duplicate_basic_constraints():
    # cryptography refuses to build this: rename an unknown extension's OID
    # (2.5.29.99) to basicConstraints' (2.5.29.19) in the DER.
    cert = issue("dup", key("ca", "P-256"), None, ca=True, extra=[
        (x509.UnrecognizedExtension(x509.ObjectIdentifier("2.5.29.99"), b"\x30\x00"), False)])
    der = cert.public_bytes(serialization.Encoding.DER)
    assert der.count(b"\x06\x03\x55\x1d\x63") == 1
    return x509.load_der_x509_certificate(der.replace(b"\x06\x03\x55\x1d\x63", b"\x06\x03\x55\x1d\x13"))


def _unreadable_subject(pki):
    # Bytes that are not UTF-8 in the subject's UTF8String: cryptography loads
    # the certificate and refuses the name on access.
    cert = issue("Xbad", key("ee", "P-256"), pki.intermediate)
    der = cert.public_bytes(serialization.Encoding.DER)
    assert der.count(b"Xbad") == 1
    return x509.load_der_x509_certificate(der.replace(b"Xbad", b"\xff\xfead"))


def _with_unique_ids(cert):
    # cryptography cannot write the two fields; asn1crypto can (the signature
    # no longer matches, which the profile does not look at).
    form = asn1_x509.Certificate.load(cert.public_bytes(serialization.Encoding.DER))
    form["tbs_certificate"]["issuer_unique_id"] = asn1_core.OctetBitString(b"\x01")
    form["tbs_certificate"]["subject_unique_id"] = asn1_core.OctetBitString(b"\x02")
    return x509.load_der_x509_certificate(form.dump(force=True))


ODD_CERTIFICATES = {
    # name: (make(pki), end_entity, the problems expected)
    "sha224": (lambda pki: issue("a", key("ca", "P-256"), None, ca=True, hash_algorithm=hashes.SHA224()),
               False, ["its signature algorithm ecdsa-with-SHA224 (1.2.840.10045.4.3.1) is not one"]),
    "pss-mgf": (lambda pki: issue("a", key("rsa", "RSA"), None, ca=True, hash_algorithm=hashes.SHA384(),
                                  rsa_padding=padding.PSS(padding.MGF1(hashes.SHA256()), 48)),
                False, ["RSASSA-PSS mask generation uses sha256, not the signature's hash sha384"]),
    "pss-good": (lambda pki: issue("a", key("rsa", "RSA"), None, ca=True, hash_algorithm=hashes.SHA512(),
                                   rsa_padding=padding.PSS(padding.MGF1(hashes.SHA512()), 64)),
                 False, []),
    "ed448": (lambda pki: issue("a", ed448.Ed448PrivateKey.generate(), None, ca=True),
              False, ["signature algorithm ed448", "public key (Ed448PublicKey) serves no algorithm"]),
    "brainpool": (lambda pki: issue("a", ec.generate_private_key(ec.BrainpoolP256R1()), pki.intermediate),
                  True, ["EC public key is on brainpoolP256r1, not on P-256, P-384 or P-521"]),
    "rsa-1024": (lambda pki: issue("a", rsa.generate_private_key(65537, 1024), pki.intermediate),
                 True, ["RSA modulus has 1024 bits, fewer than 2048"]),
    "ca-no-ski": (lambda pki: issue("a", key("ca", "P-256"), pki.root, ca=True, subject_key_id=False),
                  False, ["no subject key identifier extension"]),
    "ca-no-keycertsign": (lambda pki: issue("a", key("ca", "P-256"), pki.root, ca=True,
                                            key_usage=frozenset({"crl_sign"})),
                          False, ["key usage does not assert keyCertSign"]),
    "ca-not-ca": (lambda pki: issue("a", key("ca", "P-256"), pki.root),
                  False, ["basic constraints do not assert cA", "key usage does not assert keyCertSign"]),
    "ee-keycertsign": (lambda pki: issue("a", key("ee", "P-256"), pki.intermediate,
                                         key_usage=frozenset({"digital_signature", "key_cert_sign"})),
                       True, ["asserts keyCertSign but its basic constraints do not assert cA"]),
    "no-aki": (lambda pki: issue("a", key("ee", "P-256"), pki.intermediate, authority_key_id=False),
               True, ["no authority key identifier extension and is not self-signed"]),
    "no-key-usage": (lambda pki: issue("a", key("ee", "P-256"), pki.intermediate, no_key_usage=True),
                     True, ["it has no key usage extension"]),
    "malformed-key-usage": (lambda pki: issue("a", key("ee", "P-256"), pki.intermediate, no_key_usage=True, extra=[
        (x509.UnrecognizedExtension(x509.ObjectIdentifier("2.5.29.15"), b"\x00"), True)]),
        True, ["its extensions cannot be read (error parsing asn1 value"]),
    "unreadable-subject": (lambda pki: _unreadable_subject(pki),
                           True, ["its subject name cannot be read (error parsing asn1 value"]),
    "unique-ids": (lambda pki: _with_unique_ids(issue("a", key("ee", "P-256"), pki.intermediate)),
                   True, ["its issuerUniqueID field is present", "its subjectUniqueID field is present"]),
    "duplicate-extension": (lambda pki: _duplicate_basic_constraints(),
                            False, ["its extensions cannot be read (Duplicate 2.5.29.19 extension found)"]),
}


@pytest.mark.parametrize("case", ODD_CERTIFICATES)
def test_profile_rule(c2pa_pki, case):
    make, end_entity, expected = ODD_CERTIFICATES[case]
    problems = profile_problems(make(c2pa_pki), end_entity=end_entity, purpose=CLAIM if end_entity else None)
    assert len(problems) == len(expected), problems
    for problem, wanted in zip(problems, expected):
        assert wanted in problem


def _descending_chain(root, count):
    """`count` CAs under `root`, each issued by the one before, then a signer."""
    issuer, cas = root, []
    for index in range(count):
        ca = issue(f"CA {index}", key("ca", "P-256"), issuer, ca=True)
        issuer = (ca.subject, key("ca", "P-256"))
        cas.append(ca)
    return issue("deep signer", key("ee", "P-256"), issuer), cas[::-1]


def test_chain_structure(c2pa_pki):
    root, intermediate = c2pa_pki.root.cert, c2pa_pki.intermediate.cert
    signer = c2pa_pki.signer("ES256").cert

    def check(leaf, chain, anchors, expected):
        result = validate_chain(leaf, chain, anchors, purpose=CLAIM)
        if isinstance(expected, str):
            assert not result.trusted and expected in result.problem, result.problem
            assert result.path == (leaf, *chain)
        else:
            assert result.trusted and result.path == expected, result.problem

    # The anchor may be the issuer of the signer or of an intermediate, or a
    # certificate of the chain; the chain's order and repetitions do not matter.
    check(signer, [intermediate], [intermediate], (signer, intermediate))
    check(signer, [intermediate, root], [root], (signer, intermediate, root))
    check(signer, [c2pa_pki.tsa.cert, root, intermediate], [c2pa_pki.other_root.cert, root],
          (signer, intermediate, root))
    check(signer, [intermediate] * 100, [root], (signer, intermediate, root))
    check(signer, [], [signer], (signer,))
    check(signer, [], [root], 'is named "O=glyphward tests,CN=glyphward test intermediate CA"')
    check(signer, [intermediate], [], "no trust anchor")

    # Issuer name right, key wrong.
    forged = issue("forged signer", key("ee", "P-256"), (intermediate.subject, key("forger", "P-256")))
    check(forged, [intermediate], [root], "its signature does not verify with the issuer's public key")
    # An end-entity certificate cannot issue; an intermediate meets the CA profile.
    as_issuer = issue("signer 2", key("ee", "P-256"), c2pa_pki.signer("ES256"))
    check(as_issuer, [signer, intermediate], [root], "basic constraints do not assert cA")
    # pathLenConstraint 0 of the intermediate: no CA below it.
    sub = issue("sub CA", key("ca", "P-256"), c2pa_pki.intermediate, ca=True)
    below = issue("below sub CA", key("ee", "P-256"), (sub.subject, key("ca", "P-256")))
    check(below, [sub, intermediate], [root], "allows 0 intermediate CA certificates below it")
    # Critical extensions that are not processed refuse the path.
    unknown = x509.UnrecognizedExtension(x509.ObjectIdentifier("1.3.6.1.4.1.55555.1"), b"\x05\x00")
    odd = issue("odd signer", key("ee", "P-256"), c2pa_pki.intermediate, extra=[(unknown, True)])
    check(odd, [intermediate], [root], "unknown critical extension 1.3.6.1.4.1.55555.1")
    fine = issue("odd signer", key("ee", "P-256"), c2pa_pki.intermediate, extra=[(unknown, False)])
    check(fine, [intermediate], [root], (fine, intermediate, root))


def test_loops_and_depth_are_bounded(c2pa_pki):
    root = c2pa_pki.root.cert
    # Two CAs that issued each other, under no anchor.
    a_key, b_key = key("loop a", "P-256"), key("loop b", "P-256")
    a = issue("loop A", a_key, (name("loop B"), b_key), ca=True)
    b = issue("loop B", b_key, (name("loop A"), a_key), ca=True)
    leaf = issue("loop signer", key("ee", "P-256"), (a.subject, a_key))
    result = validate_chain(leaf, [a, b], [root], purpose=CLAIM)
    assert not result.trusted and "the chain loops" in result.problem

    # At most 16 certificates on a path: signer, 14 CAs and the anchor pass.
    for count, trusted in ((14, True), (15, False)):
        deep, cas = _descending_chain(c2pa_pki.root, count)
        result = validate_chain(deep, cas, [root], purpose=CLAIM)
        assert result.trusted is trusted
        if trusted:
            assert len(result.path) == 16
        else:
            assert "no path of at most 16 certificates" in result.problem

    # Forty self-issued CAs of one name and key: every ordering is a candidate
    # path; building gives up after a bounded number of trials.
    mesh_key = key("mesh", "P-256")
    mesh = [issue("mesh", mesh_key, None, ca=True) for _ in range(40)]
    mesh_leaf = issue("mesh signer", key("ee", "P-256"), (name("mesh"), mesh_key))
    started = time.process_time()  # the work done, not the machine's load
    result = validate_chain(mesh_leaf, mesh, [root], purpose=CLAIM)
    assert not result.trusted and "gave up after 100 candidate issuers" in result.problem
    assert time.process_time() - started < 2.0

    # More distinct certificates than any path needs are refused outright.
    padding_certs = [issue(f"pad {i}", mesh_key, None, ca=True) for i in range(65)]
    result = validate_chain(mesh_leaf, padding_certs, [root], purpose=CLAIM)
    assert "holds 65 distinct certificates" in result.problem


def test_validity_periods(c2pa_pki):
    path = validate_chain(*_split(c2pa_pki.signer("ES384").chain), [c2pa_pki.root.cert], purpose=CLAIM).path
    signer = path[0]
    begins, ends = signer.not_valid_before_utc, signer.not_valid_after_utc
    second = timedelta(seconds=1)
    for at, expected in [
        (begins - second, "is not yet valid at"),
        (begins, None),
        (ends, None),
        (ends.replace(tzinfo=None), None),  # naive: UTC
        (ends + second, "has expired at"),
        (c2pa_pki.root.cert.not_valid_after_utc + second, "has expired at"),
    ]:
        problem = validity_problem(path, at)
        if expected is None:
            assert problem is None
        else:
            assert expected in problem and "CN=glyphward ES384 signer" in problem
    # Every certificate up to the anchor counts (C2PA 2.2, 15.8.2).
    root_only = validity_problem([c2pa_pki.root.cert], c2pa_pki.root.cert.not_valid_before_utc - second)
    assert "CN=glyphward test root CA" in root_only


def _split(chain):
    return chain[0], chain[1:]


@pytest.mark.parametrize(
    "data, expected",
    [
        (b"", "no certificate found"),
        (b"garbage", "no certificate found"),
        (b"-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n", "no certificate found"),
        (b"-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n", "not a PEM certificate: malformed PEM"),
        (b"-----BEGIN CERTIFICATE-----\nMAA=\n-----END CERTIFICATE-----\n",
         "not a PEM certificate: error parsing asn1 value"),
    ],
)
def test_unreadable_pem(data, expected):
    with pytest.raises(CertificateError) as caught:
        load_pem_certificates(data, "signer.pem")
    assert str(caught.value).startswith(f"signer.pem: {expected}") and "\n" not in str(caught.value)


def test_reading_certificates(c2pa_pki):
    signer = c2pa_pki.signer("Ed25519")
    # Other PEM blocks (a key) are skipped; the order is kept.
    mixed = signer.key_pem.read_bytes() + pem(signer.chain)
    assert load_pem_certificates(mixed, "mixed") == signer.chain
    der = [c.public_bytes(serialization.Encoding.DER) for c in signer.chain]
    assert load_der_chain(der) == signer.chain
    for bad, index in (([der[0], b""], 1), ([b"\x30\x00"], 0), ([der[0] + b"\x00"], 0)):
        with pytest.raises(CertificateError, match=f"^x5chain entry {index}: not a DER certificate: "):
            load_der_chain(bad)
    # A subject with a line break is still reported on one line.
    odd = issue("two\nlines", key("ee", "P-256"), c2pa_pki.other_intermediate)
    problem = validate_chain(odd, [c2pa_pki.other_intermediate.cert], [c2pa_pki.root.cert], purpose=CLAIM).problem
    assert problem is not None and "\n" not in problem
    assert "\n" not in validity_problem([odd], odd.not_valid_after_utc + timedelta(days=1))
    assert "CN=two\\0Alines" in validity_problem([odd], odd.not_valid_after_utc + timedelta(days=1))


@pytest.mark.filterwarnings("ignore::cryptography.utils.CryptographyDeprecationWarning")
def test_damaged_certificates_are_problems_not_exceptions(c2pa_pki):
    """Certificates that cryptography loads but that are damaged anywhere get
    one-line answers from every function, never an exception."""
    rng = random.Random(5280)
    originals = [c2pa_pki.signer("PS256").cert, c2pa_pki.intermediate.cert, c2pa_pki.tsa.cert]
    originals = [c.public_bytes(serialization.Encoding.DER) for c in originals]
    checked = 0
    while checked < 300:
        data = bytearray(rng.choice(originals))
        for _ in range(rng.randint(1, 3)):
            data[rng.randrange(len(data))] = rng.randrange(256)
        try:
            (cert,) = load_der_chain([bytes(data)])
        except CertificateError:
            continue
        checked += 1
        answers = profile_problems(cert, end_entity=True, purpose=CLAIM)
        answers += profile_problems(cert, end_entity=False, purpose=None)
        for anchors in ([c2pa_pki.root.cert], [cert]):
            result = validate_chain(cert, [c2pa_pki.intermediate.cert, cert], anchors, purpose=CLAIM)
            answers.append(result.problem or "")
        answers.append(validity_problem([cert], datetime.now(timezone.utc)) or "")
        assert all("\n" not in answer for answer in answers)


@pytest.mark.skipif(shutil.which("openssl") is None, reason="the openssl command is not installed")
def test_openssl_recipe_makes_a_conforming_chain(tmp_path):
    out = tmp_path / "pki"
    subprocess.run(["sh", str(EXAMPLES / "make_test_pki.sh"), str(out)], check=True, capture_output=True)
    chain = load_pem_certificates((out / "chain.pem").read_bytes(), "chain.pem")
    anchors = load_pem_certificates((out / "root.pem").read_bytes(), "root.pem")
    assert len(chain) == 2 and len(anchors) == 1
    assert profile_problems(chain[0], end_entity=True, purpose=CLAIM) == []
    assert profile_problems(chain[1], end_entity=False, purpose=None) == []
    assert profile_problems(anchors[0], end_entity=False, purpose=None) == []
    result = validate_chain(chain[0], chain[1:], anchors, purpose=CLAIM)
    assert result.trusted and result.path == (chain[0], chain[1], anchors[0]), result.problem
    assert validity_problem(result.path, datetime.now(timezone.utc)) is None
    key_pem = (out / "signer.key").read_bytes()
    assert key_pem.startswith(b"-----BEGIN PRIVATE KEY-----")  # PKCS#8
    private = serialization.load_pem_private_key(key_pem, None)
    assert isinstance(private, ec.EllipticCurvePrivateKey) and private.curve.name == "secp256r1"
    assert private.public_key() == chain[0].public_key()
