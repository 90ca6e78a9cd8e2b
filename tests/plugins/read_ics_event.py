"""Reads one .ics file with the icalendar package and prints what a calendar tool would see, as JSON.

usage: read_ics_event.py FILE
Prints {"events": n, "uid", "summary", "location" (null when absent), "dtstart", "dtend"} with the
date-times in ISO 8601 converted to UTC; exits 1 when the file does not parse.
"""
import datetime
import json
import sys

import icalendar


def utc(value):
    if isinstance(value, datetime.datetime) and value.tzinfo is not None:
        return value.astimezone(datetime.timezone.utc).isoformat()
    return "not a UTC date-time: %r" % (value,)


def main():
    with open(sys.argv[1], "rb") as f:
        calendar = icalendar.Calendar.from_ical(f.read())
    events = calendar.walk("VEVENT")
    out = {"events": len(events)}
    if events:
        event = events[0]
        location = event.get("location")
        out.update({
            "uid": str(event.get("uid")),
            "summary": str(event.get("summary")),
            "location": None if location is None else str(location),
            "dtstart": utc(event.decoded("dtstart")),
            "dtend": utc(event.decoded("dtend")),
        })
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main()
