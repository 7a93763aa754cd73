#!/usr/bin/env bash
# Signing for organisations that allow only signed programs: scripts/sign-exe
# (what scripts/release --sign runs) with a throwaway CA and code-signing
# certificate made here by openssl. The signature verifies against that CA
# alone, the signed .exe less its signature is the unsigned build byte for
# byte, and the certificate's password reaches osslsigncode on no command
# line, in no file and not in its environment.
# Then the zip packed again around the signed .exe, as scripts/release --sign
# does, holds it, and its bill of materials that .exe's sha256; its release
# note names the signer, as Windows shows it, and what a rebuild gives.
#   sign_test.sh EXE SIGN_EXE PACK_RELEASE PACK_ARGS
set -uo pipefail
exe=$1
sign_exe=$2
pack_release=$3
pack_args=$4
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
password="pw-$RANDOM-$$-not-on-any-command-line"
real_osslsigncode=$(command -v osslsigncode) || { fail "osslsigncode is not installed"; verdict sign; exit; }

echo "-- a throwaway CA and a code-signing certificate it issued, in a .pfx with a password"
cd "$tmp" || exit 1
# make_ca NAME: a self-signed CA in NAME.crt / NAME.key.
make_ca() {
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.crt" -days 2 \
    -subj "/CN=ensure-indexes test $1" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>>openssl.log
}
make_ca ca && make_ca other-ca &&
  openssl req -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr \
    -subj "/CN=ensure-indexes test signer" 2>>openssl.log &&
  printf '%s\n' 'basicConstraints=CA:FALSE' 'keyUsage=critical,digitalSignature' \
    'extendedKeyUsage=codeSigning' >signer.ext &&
  openssl x509 -req -in signer.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 \
    -extfile signer.ext -out signer.crt 2>>openssl.log &&
  PW=$password openssl pkcs12 -export -inkey signer.key -in signer.crt -certfile ca.crt \
    -passout env:PW -out signer.pfx 2>>openssl.log &&
  openssl pkcs12 -export -inkey signer.key -in signer.crt -certfile ca.crt \
    -passout pass: -out nopass.pfx 2>>openssl.log ||
  { fail "openssl could not make the certificates:"; cat openssl.log; verdict sign; exit; }

# osslsigncode as sign-exe runs it, behind a stand-in that writes down its
# command line and whether the password variable reached it.
mkdir bin out
cat >bin/osslsigncode <<EOF
#!/bin/sh
printf '%s\n' "\$*" >>"$tmp/argv"
env | grep -c '^ENSURE_INDEXES_SIGN_PASSWORD=' >>"$tmp/env" || true
exec "$real_osslsigncode" "\$@"
EOF
chmod +x bin/osslsigncode

echo "-- the password from ENSURE_INDEXES_SIGN_PASSWORD signs, and no command line or file holds it"
if ! ENSURE_INDEXES_SIGN_PASSWORD=$password PATH=$tmp/bin:$PATH \
  "$sign_exe" signer.pfx "$exe" out/signed.exe >sign.log 2>&1; then
  fail "sign-exe failed:"
  cat sign.log
fi
[[ -s argv ]] || fail "osslsigncode was not run"
grep -qF -- "$password" argv && fail "the password is on osslsigncode's command line: $(cat argv)"
grep -q '^0$' env || fail "osslsigncode's environment holds ENSURE_INDEXES_SIGN_PASSWORD"
grep -rlF -- "$password" out sign.log && fail "a file holds the password"

echo "-- the signature verifies against the CA that issued the certificate, not against another"
if ! osslsigncode verify -CAfile ca.crt -in out/signed.exe >verify.log 2>&1; then
  fail "osslsigncode verify failed against the issuing CA:"
  cat verify.log
fi
osslsigncode verify -CAfile other-ca.crt -in out/signed.exe >verify-other.log 2>&1 &&
  fail "the signature verifies against a CA that did not issue it"

echo "-- the signed .exe less its signature is the unsigned build, byte for byte"
osslsigncode remove-signature -in out/signed.exe -out out/unsigned.exe >remove.log 2>&1 ||
  { fail "remove-signature failed:"; cat remove.log; }
cmp out/unsigned.exe "$exe" || fail "the .exe less its signature differs from the build: $(cmp -l out/unsigned.exe "$exe" | head -n 5 | tr '\n' ' ')"
cmp -s out/signed.exe "$exe" && fail "the signed .exe is the unsigned one"

echo "-- sign-exe names the signer as Windows shows it, and no signer of an unsigned .exe"
signer=$("$sign_exe" --signer out/signed.exe 2>&1)
serial=$(openssl x509 -in signer.crt -noout -serial | cut -d= -f2)
[[ $signer == "CN=ensure-indexes test signer (serial number $serial)" ]] ||
  fail "sign-exe --signer: '$signer', expected 'CN=ensure-indexes test signer (serial number $serial)'"
"$sign_exe" --signer "$exe" >signer.log 2>&1 && fail "sign-exe --signer names a signer of the unsigned .exe: $(cat signer.log)"

echo "-- packed again, the zip holds the signed .exe and its sha256 in the bill of materials"
if ! /usr/bin/python3 "$pack_release" "@$pack_args" --exe "$exe" --zip unsigned/unsigned.zip \
  >pack.log 2>&1 ||
  ! /usr/bin/python3 "$pack_release" "@$pack_args" --exe out/signed.exe --zip zip/signed.zip \
    --signer "$signer" --unsigned-zip unsigned/unsigned.zip >>pack.log 2>&1; then
  fail "packing the signed .exe failed:"
  cat pack.log
elif ! out=$(/usr/bin/python3 - zip/signed.zip out/signed.exe <<'EOF'
import hashlib, json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    entries = {n.split('/', 1)[1]: z.read(n) for n in z.namelist()}
with open(sys.argv[2], 'rb') as f:
    signed = f.read()
if entries['ensure-indexes.exe'] != signed:
    sys.exit('the zip does not hold the signed .exe')
digest = hashlib.sha256(signed).hexdigest()
if json.loads(entries['ensure-indexes.cdx.json'])['metadata']['component']['hashes'][0]['content'] != digest:
    sys.exit(f'the bill of materials does not carry the signed .exe\'s sha256 {digest}')
EOF
); then
  fail "$out"
fi

echo "-- its release note names the signer, and gives the signed checksums and those a rebuild gives"
note=(zip/*.md)
signed_zip=$(sha256sum zip/signed.zip | cut -d' ' -f1)
signed_exe=$(sha256sum out/signed.exe | cut -d' ' -f1)
unsigned_zip=$(sha256sum unsigned/unsigned.zip | cut -d' ' -f1)
unsigned_exe=$(sha256sum "$exe" | cut -d' ' -f1)
for phrase in "- Signed: yes, Authenticode (SHA-256, no time stamp), by $signer" \
  "$signed_zip  signed.zip" "$signed_exe  " "'$signed_zip'" "'$signed_exe'" \
  "the unsigned zip, $unsigned_zip" "ensure-indexes.exe, $unsigned_exe"; do
  grep -qF -- "$phrase" "${note[0]}" 2>/dev/null || fail "the signed release's note does not say '$phrase'"
done
if /usr/bin/python3 "$pack_release" "@$pack_args" --exe out/signed.exe --zip wrong/signed.zip \
  >wrong-pack.log 2>&1; then
  fail "a signed .exe was packed without naming its signer"
fi

echo "-- a wrong password fails, without naming the password and without leaving an .exe"
wrong="wrong-$RANDOM-$$"
if ENSURE_INDEXES_SIGN_PASSWORD=$wrong "$sign_exe" signer.pfx "$exe" out/wrong.exe >wrong.log 2>&1; then
  fail "signing with a wrong password succeeded"
fi
grep -qF -- "$wrong" wrong.log && fail "the failure shows the password: $(cat wrong.log)"
[[ -e out/wrong.exe ]] && fail "a failed signing left out/wrong.exe"

echo "-- a certificate without a password signs with the variable unset"
env -u ENSURE_INDEXES_SIGN_PASSWORD "$sign_exe" nopass.pfx "$exe" out/nopass.exe >nopass.log 2>&1 &&
  osslsigncode verify -CAfile ca.crt -in out/nopass.exe >>nopass.log 2>&1 ||
  { fail "signing with a certificate without a password failed:"; cat nopass.log; }

verdict sign
