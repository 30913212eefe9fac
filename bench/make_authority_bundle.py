#!/usr/bin/env python3
"""Writes a PEM bundle of distinct self-signed authorities (one EC key, a name and serial each).

   make_authority_bundle.py COUNT FILE
"""
import datetime
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID

count, path = int(sys.argv[1]), sys.argv[2]
key = ec.generate_private_key(ec.SECP256R1())
with open(path, "wb") as bundle:
    for number in range(count):
        name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, f"Bundle authority {number}")])
        certificate = (
            x509.CertificateBuilder()
            .subject_name(name)
            .issuer_name(name)
            .public_key(key.public_key())
            .serial_number(number + 1)
            .not_valid_before(datetime.datetime(2000, 1, 1))
            .not_valid_after(datetime.datetime(2125, 1, 1))
            .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
            .sign(key, hashes.SHA256())
        )
        bundle.write(certificate.public_bytes(serialization.Encoding.PEM))
