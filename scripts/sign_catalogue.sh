#!/usr/bin/env bash
# Signs a catalogue for publishing: prints the signed envelope of MANIFEST (its exact bytes,
# Base64 in "payload", beside the Ed25519 signature over those bytes) on standard output.
#
#   scripts/sign_catalogue.sh KEY.pem KEY_ID manifest.json > envelope.json
#
# KEY.pem is the publisher's Ed25519 private key (openssl genpkey -algorithm ed25519). Keep it
# out of this repository: git ignores *.pem and scripts/test.sh fails on any tracked private key.
# KEY_ID names the key in the app's keyring. The public half for a keyring is
#   openssl pkey -in KEY.pem -pubout -outform DER | tail -c 32 | base64 -w0
set -euo pipefail

if [ "$#" -ne 3 ]; then
  echo "usage: $0 KEY.pem KEY_ID manifest.json" >&2
  exit 2
fi
key=$1
key_id=$2
manifest=$3

# The key id goes into JSON as it is: allow only what needs no escaping.
if ! [[ "$key_id" =~ ^[A-Za-z0-9._-]+$ ]]; then
  echo "$0: the key id may hold only letters, digits, '.', '_' and '-'" >&2
  exit 2
fi
[ -r "$key" ] || { echo "$0: cannot read the key $key" >&2; exit 1; }
[ -r "$manifest" ] || { echo "$0: cannot read the manifest $manifest" >&2; exit 1; }

# pkeyutl needs -rawin for Ed25519, which signs the message itself rather than a digest.
signature=$(openssl pkeyutl -sign -rawin -inkey "$key" -in "$manifest" | base64 -w0)
[ "${#signature}" -eq 88 ] || { echo "$0: $key did not give an Ed25519 signature" >&2; exit 1; }
payload=$(base64 -w0 < "$manifest")

printf '{"format":"larkspurhold-manifest/1","keyId":"%s","payload":"%s","signature":"%s"}\n' \
  "$key_id" "$payload" "$signature"
