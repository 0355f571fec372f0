#!/usr/bin/env python3
"""Turns Ostrel's status file (STATUSFILE, see ostrel.ctl(5)) into the
textfile-collector format of the Prometheus node exporter.

    python3 ostrel-status-prom.py /var/lib/ostrel/status.json \\
        /var/lib/prometheus/node-exporter/ostrel.prom

Run it after each Ostrel run (e.g. ExecStartPost= of ostrel.service, or
after ostrelx in the crontab line). The .prom file is written beside its
final name and renamed into place, so the exporter never reads half of it.
A status file that cannot be read, or of a schema this script does not
know, leaves the .prom file as it was and exits 1: alert on the age of
ostrel_run_end_timestamp_seconds to see both that and a run that did not
happen.
"""

import json
import os
import sys
import tempfile

SCHEMA = 1

RUN_METRICS = (
    ("linksScanned", "links_scanned", "Links scanned by the last run."),
    ("linksBusy", "links_busy", "Links the last run left alone: busy."),
    ("killedFiles", "killed_files",
     "Files the last run killed (would kill, in nokill mode)."),
    ("killedBytes", "killed_bytes", "Bytes of those files."),
    ("cutLines", "cut_lines",
     "Flow-file lines the last run cut (would cut, in nokill mode)."),
    ("requests", "requests", "Pause and unlink requests sent."),
    ("linksPaused", "links_paused", "Links asked to pause."),
    ("linksUnlinked", "links_unlinked", "Links asked to unlink."),
    ("failures", "failures", "Operations that failed."),
)

LINK_METRICS = (
    ("busy", "busy", "1 when the link was busy and left alone."),
    ("killedFiles", "killed_files", "Files killed for the link."),
    ("killedBytes", "killed_bytes", "Bytes killed for the link."),
    ("cutLines", "cut_lines", "Flow-file lines cut for the link."),
    ("requests", "requests", "Requests sent for the link."),
    ("paused", "paused", "1 when the link was asked to pause."),
    ("unlinked", "unlinked", "1 when the link was asked to unlink."),
    ("failures", "failures", "Failures while the link was worked on."),
)


def label(value):
    """A label value in the exposition format's escaping."""
    return (str(value).replace("\\", "\\\\").replace("\"", "\\\"")
            .replace("\n", "\\n"))


def number(value):
    return str(int(value)) if isinstance(value, bool) else str(value)


def metric(out, name, help_text, samples):
    out.append(f"# HELP {name} {help_text}")
    out.append(f"# TYPE {name} gauge")
    for labels, value in samples:
        pairs = ",".join(f'{k}="{label(v)}"' for k, v in labels)
        out.append(f"{name}{{{pairs}}} {number(value)}" if pairs
                   else f"{name} {number(value)}")


def exposition(status):
    """The status as the lines of a .prom file."""
    out = []
    metric(out, "ostrel_run_info", "The last run's version and mode.",
           [((("version", status["version"]), ("mode", status["mode"])),
             1)])
    metric(out, "ostrel_run_start_timestamp_seconds",
           "When the last run started.", [((), status["start"])])
    metric(out, "ostrel_run_end_timestamp_seconds",
           "When the last run ended.", [((), status["end"])])
    metric(out, "ostrel_run_exit_status",
           "The last run's exit status (0: complete).",
           [((), status["exitStatus"])])
    metric(out, "ostrel_run_fatal",
           "1 when the last run ended with a fatal error.",
           [((), status["fatal"] is not None)])
    metric(out, "ostrel_run_interrupted",
           "1 when a signal stopped the last run early.",
           [((), status["signal"] is not None)])
    metric(out, "ostrel_run_log_complete",
           "1 when the last run's log was written whole.",
           [((), status["log"] == "complete")])
    totals = status["totals"]
    for key, name, help_text in RUN_METRICS:
        metric(out, "ostrel_run_" + name, help_text, [((), totals[key])])
    for key, name, help_text in LINK_METRICS:
        metric(out, "ostrel_link_" + name, help_text,
               [((("link", link["address"]),), link[key])
                for link in status["links"]])
    return out


def main(argv):
    if len(argv) != 3:
        print(f"usage: {argv[0]} STATUS.json OUTPUT.prom", file=sys.stderr)
        return 2
    source, target = argv[1], argv[2]
    try:
        with open(source, "rb") as f:
            status = json.loads(f.read().decode("utf-8"))
        if status.get("schema") != SCHEMA:
            raise ValueError(f"schema {status.get('schema')!r}, not {SCHEMA}")
        lines = exposition(status)
    except (OSError, ValueError, KeyError, TypeError, AttributeError) as e:
        print(f"{argv[0]}: {source}: {e}", file=sys.stderr)
        return 1
    directory = os.path.dirname(os.path.abspath(target))
    fd, temp = tempfile.mkstemp(prefix=".ostrel-", suffix=".tmp",
                                dir=directory)
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")
            f.flush()
            os.fsync(f.fileno())
        os.chmod(temp, 0o644)
        os.replace(temp, target)
    except OSError as e:
        os.unlink(temp)
        print(f"{argv[0]}: {target}: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
