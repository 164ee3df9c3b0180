#!/bin/sh
# signing_test.sh BUILD
# tools/build-msi with a certificate and its key: a throwaway code-signing
# certificate made here; the package and every binary in it (the files
# and the installer's check) must verify against it, and an unsigned
# package must not. With a time-stamp URL, of a time-stamp authority that
# the test starts on the loopback (tests/install/timestamp-responder),
# every signature carries an RFC 3161 time stamp and still verifies at a
# time after the certificate has expired; one without does not.
set -u
# shellcheck source=../support/e2e.sh source-path=SCRIPTDIR
. "$(dirname "$0")/../support/e2e.sh"
e2e_begin "$1" signing-test
verifies() { osslsigncode verify -CAfile "$work/cert.pem" -in "$1" > "$work/verify.out" 2>&1; }
# verifies_later FILE: verified five days on, when the certificate (two
# days) has expired; only a time-stamped signature still holds then.
verifies_later() {
  osslsigncode verify -CAfile "$work/cert.pem" -TSA-CAfile "$work/tsa/tsa.pem" \
    -time $(($(date +%s) + 5 * 86400)) -in "$1" > "$work/verify.out" 2>&1 &&
    grep -q '^Timestamp Server Signature verification: ok' "$work/verify.out"
}
# Each binary of a package, as extracted into FOLDER.
extract() {
  mkdir -p "$2"
  (cd "$2" && msiextract "$1" > /dev/null)
  msiinfo extract "$1" Binary.SetupCheck > "$2/morl-setup.dll"
}
binaries='morl.dll refengine.dll clamdengine.dll morlscan.exe morl-setup.dll'

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 2 \
  -subj "/CN=morl throwaway signing test" -addext extendedKeyUsage=codeSigning 2>/dev/null ||
  e2e_abort "cannot make a certificate"
if "$tools/build-msi" "$build" "$work/signed.msi" "$work/cert.pem" "$work/key.pem"; then
  pass "signed package built"
else
  fail "signed package not built"
fi
if verifies "$work/signed.msi"; then pass "the package verifies"; else fail "the package:"; cat "$work/verify.out"; fi

extract "$work/signed.msi" "$work/files"
for f in $binaries; do
  path=$(find "$work/files" -name "$f" | head -n 1)
  if [ -n "$path" ] && verifies "$path"; then pass "$f verifies"; else fail "$f:"; cat "$work/verify.out"; fi
done

"$tools/build-msi" "$build" "$work/unsigned.msi"
if verifies "$work/unsigned.msi"; then fail "an unsigned package verifies"; else pass "an unsigned package does not verify"; fi
if verifies_later "$work/signed.msi"; then
  fail "a signature without a time stamp verifies after the certificate expired"
else
  pass "a signature without a time stamp expires with the certificate"
fi

# The time-stamp authority: its own throwaway certificate, and openssl's
# answer to each request (tests/install/timestamp-responder).
mkdir "$work/tsa"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/tsa/tsa-key.pem" -out "$work/tsa/tsa.pem" -days 2 \
  -subj "/CN=morl throwaway time-stamp authority" -addext "extendedKeyUsage=critical,timeStamping" 2>/dev/null ||
  e2e_abort "cannot make the time-stamp authority's certificate"
echo 01 > "$work/tsa/serial"
cat > "$work/tsa/tsa.cnf" <<EOF_CNF
[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
serial = $work/tsa/serial
crypto_device = builtin
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = yes
ess_cert_id_chain = no
ess_cert_id_alg = sha256
EOF_CNF
python3 "$root/tests/install/timestamp-responder" "$work/tsa" 2> "$work/tsa/stderr" &
responder=$!
for _ in $(seq 600); do [ -s "$work/tsa/port" ] || sleep 0.1; done
[ -s "$work/tsa/port" ] || { kill "$responder"; cat "$work/tsa/stderr"; e2e_abort "the time-stamp authority did not start"; }
# No proxy stands between the signer and the loopback.
if env -u http_proxy -u HTTP_PROXY -u https_proxy -u HTTPS_PROXY \
     "$tools/build-msi" "$build" "$work/stamped.msi" "$work/cert.pem" "$work/key.pem" \
     "http://127.0.0.1:$(cat "$work/tsa/port")/"; then
  pass "time-stamped package built"
else
  fail "time-stamped package not built"; cat "$work/tsa/stderr"
fi
kill "$responder"
wait "$responder" 2>/dev/null
extract "$work/stamped.msi" "$work/stamped"
for f in stamped.msi $binaries; do
  path=$(find "$work" -maxdepth 1 -name "$f"; find "$work/stamped" -name "$f")
  path=$(echo "$path" | head -n 1)
  if [ -n "$path" ] && verifies_later "$path"; then
    pass "$f: time-stamped, valid after the certificate expired"
  else
    fail "$f:"; cat "$work/verify.out"
  fi
done
if "$tools/build-msi" "$build" "$work/bad.msi" "$work/cert.pem" "$work/key.pem" "ftp://127.0.0.1/" 2>/dev/null; then
  fail "a time-stamp URL that is not http(s) accepted"
else
  pass "a time-stamp URL that is not http(s) refused"
fi
e2e_end
