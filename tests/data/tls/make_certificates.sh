#!/usr/bin/env bash
# Makes the test certificate authorities and server certificates again (RSA 2048, SHA-256).
# trusted-ca: the authority the tests name in SSL_CERT_FILE; untrusted-ca: one nobody trusts.
# server: 127.0.0.1 and localhost; other-name: www.example.net only; expired: 127.0.0.1 and
# localhost, valid in 2000 only; untrusted: 127.0.0.1 and localhost, from untrusted-ca;
# address-as-name: 127.0.0.1 written as a DNS name, which an address does not match.
# system-ca: the authority a test puts in the system's folder; system-server: 127.0.0.1 and
# localhost, from system-ca. Host name rule: cn-foreign-san: CN=localhost with DNS:other.example
# only; cn-only: CN=cn.example.test, no alternative name; address-as-common-name: CN=127.0.0.1,
# no alternative name; partial-wildcard: f*.example.test; wide-wildcards: *.*.example.test,
# *.test and a.*.example.test; address-wildcard: *.0.0.1; wildcard: *.example.test,
# Upper.Example.Test and dot.example.test. (with the dot). Refused for other reasons:
# weak-key: RSA 1024; weak-signature: signed with SHA-1; not-yet-valid: valid from 2100.
# The others are valid from 2000 to 2125, whatever a test machine's clock says.
set -euo pipefail
cd "$(dirname "$0")"
valid=(-startdate 20000101000000Z -enddate 21250101000000Z)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# name, signing authority (empty: itself), extensions, validity; subject, bits and digest
# from the variables of those names when set
certificate() {
  local name=$1 ca=$2 extensions=$3
  shift 3
  openssl req -new -newkey "rsa:${bits:-2048}" -nodes -subj "${subject:-/CN=Borvane Gateway test $name}" \
    -keyout "$name.key" -out "$work/$name.csr" 2>/dev/null
  {
    printf '[ca]\ndefault_ca=test\n[test]\ndatabase=%s/index\nserial=%s/serial\n' "$work" "$work"
    printf 'new_certs_dir=%s\ndefault_md=%s\npolicy=any\nx509_extensions=ext\n' "$work" "${digest:-sha256}"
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
unnamed='basicConstraints=CA:false
keyUsage=digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth'
server="$unnamed
subjectAltName="

certificate trusted-ca "" "$authority" "${valid[@]}"
certificate untrusted-ca "" "$authority" "${valid[@]}"
certificate server trusted-ca "${server}IP:127.0.0.1,DNS:localhost" "${valid[@]}"
certificate other-name trusted-ca "${server}DNS:www.example.net" "${valid[@]}"
certificate expired trusted-ca "${server}IP:127.0.0.1,DNS:localhost" \
  -startdate 20000101000000Z -enddate 20001231000000Z
certificate address-as-name trusted-ca "${server}DNS:127.0.0.1" "${valid[@]}"
certificate untrusted untrusted-ca "${server}IP:127.0.0.1,DNS:localhost" "${valid[@]}"
certificate system-ca "" "$authority" "${valid[@]}"
certificate system-server system-ca "${server}IP:127.0.0.1,DNS:localhost" "${valid[@]}"
subject=/CN=localhost certificate cn-foreign-san trusted-ca "${server}DNS:other.example" "${valid[@]}"
subject=/CN=cn.example.test certificate cn-only trusted-ca "$unnamed" "${valid[@]}"
subject=/CN=127.0.0.1 certificate address-as-common-name trusted-ca "$unnamed" "${valid[@]}"
certificate partial-wildcard trusted-ca "${server}DNS:f*.example.test" "${valid[@]}"
certificate wide-wildcards trusted-ca "${server}DNS:*.*.example.test,DNS:*.test,DNS:a.*.example.test" \
  "${valid[@]}"
certificate address-wildcard trusted-ca "${server}DNS:*.0.0.1" "${valid[@]}"
certificate wildcard trusted-ca "${server}DNS:*.example.test,DNS:Upper.Example.Test,DNS:dot.example.test." \
  "${valid[@]}"
bits=1024 certificate weak-key trusted-ca "${server}IP:127.0.0.1,DNS:localhost" "${valid[@]}"
digest=sha1 certificate weak-signature trusted-ca "${server}IP:127.0.0.1,DNS:localhost" "${valid[@]}"
certificate not-yet-valid trusted-ca "${server}IP:127.0.0.1,DNS:localhost" \
  -startdate 21000101000000Z -enddate 21250101000000Z
rm trusted-ca.key untrusted-ca.key system-ca.key
chmod 644 ./*.key
