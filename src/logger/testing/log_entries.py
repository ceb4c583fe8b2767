"""The program's log as its tests and benchmarks read it."""
import json


def entries_in(text):
    """The JSON entries of a log's text, skipping the lines that are not one."""
    entries = []
    for line in text.split("\n"):
        try:
            entries.append(json.loads(line))
        except ValueError:
            pass
    return entries


def log_entries(path):
    """The JSON entries of a log file, skipping the lines that are not one."""
    with open(path, errors="replace") as f:
        return entries_in(f.read())
