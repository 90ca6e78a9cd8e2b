"""Reads one .eml file with Python's email package and prints what a mail client would show, as JSON.

Used by the mail tests: the draft must parse without defects and give back exactly what went in.
"""
import base64
import json
import sys
from email import policy
from email.parser import BytesParser


def utf8(text):
    """Headers are read as ASCII with the other bytes kept as surrogates; UTF-8 headers read back."""
    return text.encode("utf-8", "surrogateescape").decode("utf-8")


def mailbox(address):
    return {"name": address.display_name, "address": utf8(address.addr_spec)}


def addresses(message, name):
    found = []
    for header in message.get_all(name) or []:
        for address in header.addresses:
            found.append(mailbox(address))
    return found


def groups(message, name):
    """The header's addresses as written: {"group": its name, or null for a lone mailbox, "members"}."""
    found = []
    for header in message.get_all(name) or []:
        for group in header.groups:
            found.append({"group": group.display_name, "members": [mailbox(a) for a in group.addresses]})
    return found


def header_defects(message):
    found = []
    for name in ("from", "to", "cc", "bcc"):
        for header in message.get_all(name) or []:
            found += [type(d).__name__ for d in header.defects]
    return found


def main():
    with open(sys.argv[1], "rb") as handle:
        raw = handle.read()
    message = BytesParser(policy=policy.default).parsebytes(raw)
    defects = [type(d).__name__ for d in message.defects]
    body = message.get_body(preferencelist=("plain", "html"))
    attachments = []
    for part in message.iter_attachments():
        defects += [type(d).__name__ for d in part.defects]
        attachments.append({
            "filename": part.get_filename(),
            "type": part.get_content_type(),
            "data": base64.b64encode(part.get_payload(decode=True) or b"").decode("ascii"),
        })
    lines = raw.split(b"\r\n")
    print(json.dumps({
        "headers": list(message.keys()),
        "from": addresses(message, "from"),
        "to": addresses(message, "to"),
        "cc": addresses(message, "cc"),
        "bcc": addresses(message, "bcc"),
        "groups": {name: groups(message, name) for name in ("to", "cc", "bcc")},
        "addressDefects": header_defects(message),
        "refused": [str(value) for value in message.get_all("x-refused-recipient") or []],
        "refusedAttachments": [str(value) for value in message.get_all("x-refused-attachment") or []],
        "subject": str(message["subject"]),
        "date": str(message["date"]),
        "body": body.get_content() if body is not None else None,
        "bodyType": body.get_content_type() if body is not None else None,
        "attachments": attachments,
        "defects": defects,
        "bareLineBreaks": any(b"\n" in line or b"\r" in line for line in lines),
        "longestLine": max(len(line) for line in lines),
    }))


main()
