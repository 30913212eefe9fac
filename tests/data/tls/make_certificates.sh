#!/usr/bin/env bash
# Makes the test certificate authorities and server certificates again (RSA 2048, SHA-256).
# trusted-ca: the authority the tests name in SSL_CERT_FILE; untrusted-ca: one nobody trusts.
# server: 127.0.0.1 and localhost; other-name: www.example.net only; expired: 127.0.0.1 and
# localhost, valid in 2000 only; untrusted: 127.0.0.1 and localhost, from untrusted-ca;
# address-as-name: 127.0.0.1 written as a DNS name, which an address does not match.
# The others are valid from 2000 to 2125, whatever a test machine's clock says.
set -euo pipefail
cd "$(dirname "$0")"
valid=(-startdate 20000101000000Z -enddate 21250101000000Z)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# name, signing authority (empty: itself), extensions, validity
certificate() {
  local name=$1 ca=$2 extensions=$3
  shift 3
  openssl req -new -newkey rsa:2048 -nodes -subj "/CN=Borvane Gateway test $name" \
    -keyout "$name.key" -out "$work/$name.csr" 2>/dev/null
  {
    printf '[ca]\ndefault_ca=test\n[test]\ndatabase=%s/index\nserial=%s/serial\n' "$work" "$work"
    printf 'new_certs_dir=%s\ndefault_md=sha256\npolicy=any\nx509_extensions=ext\n' "$work"
    printf '[any]\ncommonName=supplied\n[ext]\n%s\n' "$extensions"
  } >"$work/ca.cnf"
  : >"$work/index"
  openssl rand -hex 16 >"$work/serial"
  local signer=(-selfsign -keyfile "$name.key")
  [ -n "$ca" ] && signer=(-cert "$ca.pem" -keyfile "$ca.key")
  openssl ca -batch -notext -config "$work/ca.cnf" "${signer[@]}" -in "$work/$name.csr" \
    -out "$name.pem" "$@" 2>/dev/null
}

authority='basicConstraints=critical,CA:true
keyUsage=critical,keyCertSign,cRLSign'
server='basicConstraints=CA:false
keyUsage=digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName='

certificate trusted-ca "" "$authority" "${valid[@]}"
certificate untrusted-ca "" "$authority" "${valid[@]}"
certificate server trusted-ca "${server}IP:127.0.0.1,DNS:localhost" "${valid[@]}"
certificate other-name trusted-ca "${server}DNS:www.example.net" "${valid[@]}"
certificate expired trusted-ca "${server}IP:127.0.0.1,DNS:localhost" \
  -startdate 20000101000000Z -enddate 20001231000000Z
certificate address-as-name trusted-ca "${server}DNS:127.0.0.1" "${valid[@]}"
certificate untrusted untrusted-ca "${server}IP:127.0.0.1,DNS:localhost" "${valid[@]}"
rm trusted-ca.key untrusted-ca.key
chmod 644 ./*.key
