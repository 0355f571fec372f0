"""The status file (STATUSFILE) as the tests read it: strict JSON, checked
against dist/status.schema.json by a small validator of our own (the
keywords that schema uses; any other keyword in it is refused, so that
nothing in the schema goes unchecked), and against its own sums.

No package is needed: Python's json module with strict settings, and the
validator below.
"""

import json
import os
import re

HERE = os.path.dirname(os.path.abspath(__file__))
SCHEMA_PATH = os.path.join(HERE, "..", "..", "dist", "status.schema.json")

# Keywords that only describe.
_ANNOTATIONS = {"$schema", "title", "description"}
_CHECKED = {"type", "const", "enum", "minimum", "maxItems", "pattern",
            "required", "properties", "additionalProperties", "items"}

_TYPES = {
    "object": lambda v: isinstance(v, dict),
    "array": lambda v: isinstance(v, list),
    "string": lambda v: isinstance(v, str),
    "integer": lambda v: isinstance(v, int) and not isinstance(v, bool),
    "number": lambda v: isinstance(v, (int, float))
    and not isinstance(v, bool),
    "boolean": lambda v: isinstance(v, bool),
    "null": lambda v: v is None,
}


def load_schema():
    with open(SCHEMA_PATH, encoding="utf-8") as f:
        return json.load(f)


def _no_duplicates(pairs):
    keys = [k for k, _ in pairs]
    if len(keys) != len(set(keys)):
        raise ValueError(f"duplicate keys in {keys}")
    return dict(pairs)


def _refuse_constant(name):
    raise ValueError(f"{name} is not JSON")


def parse(data):
    """The status file's bytes as Python values: valid UTF-8 and strict
    JSON (no duplicate key, no NaN), else ValueError."""
    text = data.decode("utf-8")  # strict: a stray byte is an error
    return json.loads(text, object_pairs_hook=_no_duplicates,
                      parse_constant=_refuse_constant)


def validate(value, schema, where="$"):
    """The places where `value` breaks `schema`, as texts."""
    problems = []
    unknown = set(schema) - _ANNOTATIONS - _CHECKED
    if unknown:
        return [f"{where}: the schema uses unchecked keywords {unknown}"]
    types = schema.get("type")
    if types is not None:
        types = [types] if isinstance(types, str) else types
        if not any(_TYPES[t](value) for t in types):
            return [f"{where}: {value!r} is not of type {types}"]
    if "const" in schema and value != schema["const"]:
        problems.append(f"{where}: {value!r} is not {schema['const']!r}")
    if "enum" in schema and value not in schema["enum"]:
        problems.append(f"{where}: {value!r} is not one of {schema['enum']}")
    if "minimum" in schema and _TYPES["number"](value) \
            and value < schema["minimum"]:
        problems.append(f"{where}: {value} < {schema['minimum']}")
    if "pattern" in schema and isinstance(value, str) \
            and not re.search(schema["pattern"], value):
        problems.append(f"{where}: {value!r} does not match "
                        f"{schema['pattern']}")
    if isinstance(value, list):
        if "maxItems" in schema and len(value) > schema["maxItems"]:
            problems.append(f"{where}: more than {schema['maxItems']} items")
        for i, item in enumerate(value):
            problems += validate(item, schema.get("items", {}),
                                 f"{where}[{i}]")
    if isinstance(value, dict):
        for key in schema.get("required", ()):
            if key not in value:
                problems.append(f"{where}: {key} is missing")
        properties = schema.get("properties", {})
        for key, item in value.items():
            if key in properties:
                problems += validate(item, properties[key], f"{where}.{key}")
            elif schema.get("additionalProperties", True) is False:
                problems.append(f"{where}: {key} is not allowed")
    return problems


def check(data):
    """Everything wrong with the status file `data` (bytes): not JSON, not
    of the schema, or totals that are not the sums of the links. Empty
    when it is right."""
    try:
        status = parse(data)
    except ValueError as e:
        return [f"not a status file: {e}"]
    problems = validate(status, load_schema())
    if problems:
        return problems
    links = status["links"]
    totals = status["totals"]
    sums = {
        "linksScanned": len(links),
        "linksBusy": sum(link["busy"] for link in links),
        "killedFiles": sum(link["killedFiles"] for link in links),
        "killedBytes": sum(link["killedBytes"] for link in links),
        "cutLines": sum(link["cutLines"] for link in links),
        "requests": sum(link["requests"] for link in links),
        "linksPaused": sum(link["paused"] for link in links),
        "linksUnlinked": sum(link["unlinked"] for link in links),
    }
    for key, value in sums.items():
        if totals[key] != value:
            problems.append(f"totals.{key} is {totals[key]}, the links "
                            f"add up to {value}")
    listed = len(status["failures"]) + status["failuresOmitted"]
    if listed != totals["failures"]:
        problems.append(f"{listed} failures listed and omitted, "
                        f"{totals['failures']} counted")
    if sum(link["failures"] for link in links) > totals["failures"]:
        problems.append("the links failed more often than the run")
    if status["end"] < status["start"]:
        problems.append("the run ended before it started")
    return problems


def read(path):
    """The status file at `path`, checked; raises AssertionError with its
    problems when it is not right."""
    with open(path, "rb") as f:
        data = f.read()
    problems = check(data)
    if problems:
        raise AssertionError(f"{path}: " + "; ".join(problems)
                             + f"\n{data[:4000]!r}")
    return parse(data)
