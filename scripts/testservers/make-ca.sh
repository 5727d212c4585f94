#!/usr/bin/env bash
# make-ca.sh DIR -- a throw-away certificate authority and a server certificate for the test
# servers (Dovecot, the SMTP server). Reuses what DIR already holds, so parallel fixtures may
# share one DIR once it exists.
#   DIR/ca.crt DIR/ca.key          the authority (clients trust ca.crt and nothing else)
#   DIR/server.crt DIR/server.key  CN=localhost; names localhost, 127.0.0.1 and ::1
#   DIR/server-chain.crt           server.crt followed by ca.crt
set -euo pipefail
DIR=${1:?usage: make-ca.sh DIR}
mkdir -p "$DIR"
cd "$DIR"
if [ -s ca.crt ] && [ -s server.crt ] && [ -s server.key ] && [ -s server-chain.crt ]; then exit 0; fi
umask 077
openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -sha256 \
  -keyout ca.key -out ca.crt -subj "/CN=Kestrix Test CA" \
  -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr \
  -subj "/CN=localhost" 2>/dev/null
cat > server.ext <<EXT
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid,issuer
EXT
openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial \
  -days 3650 -sha256 -extfile server.ext -out server.crt 2>/dev/null
cat server.crt ca.crt > server-chain.crt
rm -f server.csr server.ext
chmod 644 ca.crt server.crt server-chain.crt
chmod 600 ca.key server.key
