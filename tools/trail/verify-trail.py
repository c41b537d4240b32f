#!/usr/bin/env python3
"""Checks an export of Pellidor's trail (PellidorSettings trail export, or the admin page's
Export) away from the server: every line's entry hashed again over the hash before it, the
lines in order one after another, and each signature checked with the key the lines name.

    verify-trail.py FILE [--key FINGERPRINT] [--head SEQ:HASH]

--key: the fingerprint the admin page and PellidorSettings show (SHA256:...), which the file's
key must have; --head: a head the server published in a notification, which the file must
hold unchanged when it reaches that far. Exit 0 whole, 1 broken, 2 the file cannot be read.
Needs Python 3 and the cryptography module (Debian: python3-cryptography).
"""
import hashlib
import json
import sys

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey


def canonical(entry):
    # The server's canonical form: keys sorted, no spaces, UTF-8.
    return json.dumps(entry, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode("utf-8")


def fingerprint(key):
    digest = hashlib.sha256(key).hexdigest()
    return "SHA256:" + " ".join(digest[i:i + 4] for i in range(0, len(digest), 4))


def main(arguments):
    path, want_key, head = None, None, None
    i = 0
    while i < len(arguments):
        if arguments[i] in ("--key", "--head") and i + 1 < len(arguments):
            if arguments[i] == "--key":
                want_key = arguments[i + 1]
            else:
                seq, _, digest = arguments[i + 1].partition(":")
                head = (int(seq), digest.lower())
            i += 2
        elif path is None:
            path = arguments[i]
            i += 1
        else:
            print(__doc__, file=sys.stderr)
            return 2
    if path is None:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        with open(path, "rb") as file:
            lines = file.read().split(b"\n")
    except OSError as error:
        print(f"cannot read {path}: {error}", file=sys.stderr)
        return 2
    if lines and lines[-1] == b"":
        lines.pop()

    def broken(number, why):
        print(f"broken at line {number}: {why}")
        return 1

    key_hex, public_key, last_seq, last_hash, head_seen = None, None, None, None, False
    for number, raw in enumerate(lines, 1):
        try:
            line = json.loads(raw.decode("utf-8"))
            entry, seq, prev, digest = line["entry"], line["seq"], line["prev"], line["hash"]
            signature, key = bytes.fromhex(line["signature"]), line["key"]
            if set(line) != {"entry", "hash", "key", "prev", "seq", "signature"}:
                return broken(number, "the line holds other fields")
            # The line as the server wrote it, to the byte: a line that reads the same but is
            # written otherwise was changed.
            if raw != canonical(line):
                return broken(number, "the line is not as the server writes it")
        except (ValueError, KeyError, TypeError, UnicodeDecodeError) as error:
            return broken(number, f"not an entry ({error})")
        if key_hex is None:
            key_hex = key
            try:
                public_key = Ed25519PublicKey.from_public_bytes(bytes.fromhex(key))
            except ValueError:
                return broken(number, "the key is not an Ed25519 key")
            if want_key is not None and fingerprint(bytes.fromhex(key)) != want_key:
                return broken(number, f"the key's fingerprint is {fingerprint(bytes.fromhex(key))}, not {want_key}")
        elif key != key_hex:
            return broken(number, "another key than the first line's")
        if entry.get("seq") != seq:
            return broken(number, f"entry {seq} holds entry {entry.get('seq')}")
        if last_seq is not None and seq != last_seq + 1:
            return broken(number, f"entry {seq} follows entry {last_seq}: entries were removed or reordered")
        if last_hash is not None and prev != last_hash:
            return broken(number, f"entry {seq} does not follow the entry before it")
        computed = hashlib.sha256(bytes.fromhex(prev) + canonical(entry)).hexdigest()
        if computed != digest:
            return broken(number, f"entry {seq} was changed: its hash does not match what it holds")
        try:
            public_key.verify(signature, bytes.fromhex(digest))
        except InvalidSignature:
            return broken(number, f"entry {seq}'s signature is not the key's")
        if head is not None and seq == head[0]:
            if digest != head[1]:
                return broken(number, f"entry {seq} is not the published head")
            head_seen = True
        last_seq, last_hash = seq, digest
    if head is not None and not head_seen and last_seq is not None and head[0] > last_seq:
        return broken(len(lines), f"the file ends at entry {last_seq}, before the published head {head[0]}")
    if last_seq is None:
        print("no entries")
        return 0
    print(f"whole: {len(lines)} entries up to {last_seq}:{last_hash}, key {fingerprint(bytes.fromhex(key_hex))}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
