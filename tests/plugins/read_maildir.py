"""Opens a Maildir with Python's mailbox module and prints its messages as JSON, sorted by subject.

Used by the mail tests: the Drafts folder must open as a Maildir, and each draft shows its folder
(cur or new), its flags and its subject.
"""
import json
import mailbox
import sys
from email import policy
from email.parser import BytesParser


def main():
    folder = mailbox.Maildir(sys.argv[1], factory=None, create=False)
    found = []
    for key in folder.keys():
        message = folder.get_message(key)
        with folder.get_file(key) as handle:
            parsed = BytesParser(policy=policy.default).parse(handle)
        found.append({
            "subdir": message.get_subdir(),
            "flags": message.get_flags(),
            "subject": str(parsed["subject"]),
        })
    found.sort(key=lambda entry: entry["subject"])
    print(json.dumps(found))


main()
