#!/usr/bin/env python3
"""Sets values in Orvo's INI settings file, leaving every other line as it is.

    demo-settings.py FILE [--servers HOST:PORT] Section/Key=value ...
                                                  (an empty value removes the key)

--servers points every server setting the demo owns at the fake service on HOST:PORT, and
leaves route building and the vehicle page's map service off (the demo has neither server): run
at every start, it leaves no address of an earlier run behind, whatever the program stored
meanwhile.

The file is written aside and renamed over the old one when whole. Values are written as plain
text, so they must not need the INI quoting of QSettings (no leading blank, no ";", '"' or "\\").
"""

import os
import re
import sys
import tempfile


# A value written as an empty text (an empty value in a change removes the key instead).
BLANK = object()


def server_settings(address):
    """The server settings of the demo: {(section, key): value}."""
    changes = {(section, key): address for section, key in (
        ("Orvo", "GisServer"), ("Orvo", "VerServer"), ("Servers", "PhotoServer"),
        ("Servers", "TileServer"), ("Servers", "OsmGeocoder"), ("Servers", "YandexGeocoder"))}
    # Stored empty, not removed: a missing key would bring the built-in public server back.
    changes[("Servers", "RoutingServer")] = BLANK
    changes[("Orvo", "GoogleMapsServer")] = BLANK
    return changes


def _line(key, value):
    return "%s=%s" % (key, "" if value is BLANK else value)


def set_values(lines, changes):
    """lines: the file's lines without ends; changes: {(section, key): value, "" or BLANK}."""
    out = []
    section = None
    pending = dict(changes)

    def flush_section(sec):
        # New keys go before the blank lines that end the section.
        at = len(out)
        while at > 0 and not out[at - 1].strip():
            at -= 1
        for (s, k), v in list(pending.items()):
            if s == sec:
                if v != "":
                    out.insert(at, _line(k, v))
                    at += 1
                del pending[(s, k)]

    for line in lines:
        m = re.match(r"^\s*\[(.*)\]\s*$", line)
        if m:
            flush_section(section)
            section = m.group(1)
            out.append(line)
            continue
        m = re.match(r"^\s*([^=;#]+?)\s*=", line)
        if m and (section, m.group(1)) in changes:
            key = (section, m.group(1))
            if key in pending:
                if pending[key] != "":
                    out.append(_line(m.group(1), pending[key]))
                del pending[key]
            continue  # a key written twice keeps one line
        out.append(line)
    flush_section(section)
    for sec in sorted({s for s, _ in pending}):
        if any(v != "" for (s, _), v in pending.items() if s == sec):
            if out and out[-1].strip():
                out.append("")
            out.append("[%s]" % sec)
            flush_section(sec)
    return out


def parse_change(text):
    name, sep, value = text.partition("=")
    section, slash, key = name.partition("/")
    if not sep or not slash or not section or not key or "]" in section:
        raise ValueError("expected Section/Key=value: %r" % text)
    if re.search(r'[\r\n;"\\]', value) or value != value.strip():
        raise ValueError("value needs quoting: %r" % text)
    return (section, key), value


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    path = argv[1]
    args = argv[2:]
    try:
        changes = {}
        if args[:1] == ["--servers"]:
            if len(args) < 2 or not re.fullmatch(r"[A-Za-z0-9.\-]+:[0-9]+", args[1]):
                raise ValueError("--servers takes HOST:PORT")
            changes.update(server_settings(args[1]))
            args = args[2:]
        changes.update(parse_change(a) for a in args)
    except ValueError as e:
        print("demo-settings: %s" % e, file=sys.stderr)
        return 2
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    text = "\n".join(set_values(lines, changes)) + "\n"
    fd, aside = tempfile.mkstemp(dir=os.path.dirname(os.path.abspath(path)), prefix=".settings-")
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write(text)
            f.flush()
            os.fsync(f.fileno())
        os.chmod(aside, os.stat(path).st_mode & 0o7777)
        os.replace(aside, path)
    except BaseException:
        if os.path.exists(aside):
            os.unlink(aside)
        raise
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
