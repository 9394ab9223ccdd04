#!/usr/bin/env python3
"""HMRC's OpenAPI definitions as the contract of every exchange with the simulator.

  contract.py scenarios DEFINITIONS_DIR
      prints, as JSON, each operation ("GET /organisations/vat/{vrn}/obligations") with the
      Gov-Test-Scenario values HMRC's definition lists for it
  contract.py check DEFINITIONS_DIR RECORD...
      holds each exchange of the records (hmrc-sim --record: one JSON line each) against the
      definitions with a JSON-schema validator: the path and query parameters, the Accept header
      and the scenario the program sent, its request body, and the simulator's answer for its
      status. Prints one line for each fault and the operations seen; exit status 1 on a fault.

Every *.yaml file of DEFINITIONS_DIR is read. OpenAPI 3.0 schemas are JSON Schema draft 4 with a
few additions (nullable, example), so they are checked with the draft 4 validator; references
are resolved here (the definitions hold no recursive schema) so any jsonschema version serves.
Numbers are compared as decimals, never as binary floating point, so that multipleOf 0.01 holds
for 105.15 as HMRC means it.
"""
import datetime
import decimal
import glob
import json
import os
import re
import sys
import urllib.parse

import jsonschema
import yaml

# Errors every HMRC API may give whatever the endpoint's own list says (HMRC's API reference:
# 401 for credentials, 406 for the Accept header, 429 for the rate, 5xx): code and message.
COMMON_ERROR = {
    "type": "object",
    "required": ["code", "message"],
    "properties": {"code": {"type": "string"}, "message": {"type": "string"}},
}


def plain(value):
    """The YAML as JSON would have it: decimals for floats, ISO text for the dates YAML makes."""
    if isinstance(value, dict):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, list):
        return [plain(v) for v in value]
    if isinstance(value, bool):
        return value
    if isinstance(value, float):
        return decimal.Decimal(repr(value))
    if isinstance(value, (datetime.date, datetime.datetime)):
        return value.isoformat()
    return value


def mend(node):
    """HMRC's definitions as they mean them where they contradict themselves: the header validator's
    verdict `code` is declared `type: object` with a oneOf of strings, which no value satisfies;
    every example of it is a string, so the oneOf alone holds."""
    if isinstance(node, dict):
        branches = node.get("oneOf")
        if node.get("type") == "object" and isinstance(branches, list) and branches and \
                all(isinstance(b, dict) and b.get("type") not in (None, "object") for b in branches):
            node = {k: v for k, v in node.items() if k != "type"}
        return {k: mend(v) for k, v in node.items()}
    if isinstance(node, list):
        return [mend(v) for v in node]
    return node


def resolve(node, doc, depth=0):
    """`node` with every local $ref replaced by what it names."""
    if depth > 50:
        raise ValueError("references nested too deep (a recursive schema?)")
    if isinstance(node, dict):
        if "$ref" in node and isinstance(node["$ref"], str) and node["$ref"].startswith("#/"):
            target = doc
            for part in node["$ref"][2:].split("/"):
                target = target[part.replace("~1", "/").replace("~0", "~")]
            rest = {k: v for k, v in node.items() if k != "$ref"}
            resolved = resolve(target, doc, depth + 1)
            return {**resolved, **resolve(rest, doc, depth + 1)} if rest else resolved
        return {k: resolve(v, doc, depth + 1) for k, v in node.items()}
    if isinstance(node, list):
        return [resolve(v, doc, depth + 1) for v in node]
    return node


class Operation:
    def __init__(self, doc, path, method, op, path_params):
        self.name = f"{method.upper()} {path}"
        self.method = method.upper()
        self.version = str(doc.get("info", {}).get("version", ""))
        params = {}
        for p in path_params + op.get("parameters", []):
            p = resolve(p, doc)
            params[(p["in"], p["name"].lower())] = p
        self.params = params
        names = [re.escape(part) if not part.startswith("{") else "(?P<%s>[^/]+)" % part[1:-1]
                 for part in path.split("/")]
        self.pattern = re.compile("^" + "/".join(names) + "$")
        body = op.get("requestBody")
        self.request_schema = None
        if body:
            body = resolve(body, doc)
            self.request_schema = body.get("content", {}).get("application/json", {}).get("schema", {})
        self.responses = {str(k): resolve(v, doc) for k, v in op.get("responses", {}).items()}
        text = op.get("description", "") + " ".join(str(p.get("description", "")) for p in params.values())
        self.scenarios = sorted(set(re.findall(r"<td>\s*<p>\s*([A-Z][A-Z0-9_]+)\s*</p>\s*</td>", text)))


def load(folder):
    operations = []
    for path in sorted(glob.glob(os.path.join(folder, "*.yaml"))):
        with open(path, encoding="utf-8") as f:
            doc = mend(plain(yaml.safe_load(f)))
        for template, item in doc.get("paths", {}).items():
            shared = item.get("parameters", [])
            for method, op in item.items():
                if method in ("get", "post", "put", "delete", "patch"):
                    operations.append(Operation(doc, template, method, op, shared))
    return operations


def is_date_time(text):
    if not isinstance(text, str):
        return True
    try:
        datetime.datetime.fromisoformat(text.replace("Z", "+00:00"))
        return True
    except ValueError:
        return False


FORMATS = jsonschema.FormatChecker(formats=())
FORMATS.checks("date-time")(is_date_time)
FORMATS.checks("date")(lambda t: not isinstance(t, str) or bool(re.fullmatch(r"\d{4}-\d{2}-\d{2}", t))
                       and _real_date(t))


def _real_date(text):
    try:
        datetime.date.fromisoformat(text)
        return True
    except ValueError:
        return False


def multiple_of(validator, step, instance, schema):
    """multipleOf in exact decimals, for any size of number (-1e308 included)."""
    if not validator.is_type(instance, "number"):
        return
    with decimal.localcontext() as exact:
        exact.prec = 1000
        quotient = decimal.Decimal(instance) / decimal.Decimal(step)
        if quotient != quotient.to_integral_value():
            yield jsonschema.ValidationError(f"{instance} is not a multiple of {step}")


Validator = jsonschema.validators.extend(jsonschema.Draft4Validator, {"multipleOf": multiple_of})


def faults_of(schema, value):
    validator = Validator(schema, format_checker=FORMATS)
    out = []
    for e in sorted(validator.iter_errors(value), key=lambda e: list(e.absolute_path)):
        where = "".join(f"[{p}]" if isinstance(p, int) else f".{p}" for p in e.absolute_path) or "(the whole)"
        out.append(f"{where}: {e.message}")
    return out


def parse_json(text):
    return json.loads(text, parse_float=decimal.Decimal)


def check(operations, exchange):
    """The faults of one recorded exchange (empty: it follows the definitions)."""
    method, path = exchange["method"], exchange["path"]
    match = None
    for op in operations:
        m = op.pattern.match(path)
        if m and op.method == method:
            match, values = op, m.groupdict()
            break
    if match is None:
        return None, [f"{method} {path} is no operation of HMRC's definitions"]
    op, faults = match, []

    # What the program sent: parameters, Accept, scenario, body.
    sent = {("path", k.lower()): urllib.parse.unquote(v) for k, v in values.items()}
    for k, v in urllib.parse.parse_qsl(exchange.get("query", ""), keep_blank_values=True):
        if ("query", k.lower()) in sent:
            faults.append(f"query parameter {k} given twice")
        sent[("query", k.lower())] = v
    for (where, name), value in sent.items():
        p = op.params.get((where, name))
        if p is None:
            faults.append(f"{where} parameter {name} is not in the definition")
            continue
        faults += [f"{where} parameter {name} = {value!r} {f}" for f in faults_of(p.get("schema", {}), value)]
    for (where, name), p in op.params.items():
        if where in ("path", "query") and p.get("required") and (where, name) not in sent:
            faults.append(f"required {where} parameter {name} was not sent")
    accept = f"application/vnd.hmrc.{op.version}+json"
    if exchange.get("accept") != accept:
        faults.append(f"Accept is {exchange.get('accept')!r}, not {accept!r}")
    scenario = exchange.get("scenario", "")
    if scenario and scenario not in op.scenarios:
        faults.append(f"Gov-Test-Scenario {scenario!r} is not one HMRC lists for {op.name}")
    request = exchange.get("request", "")
    if op.request_schema is not None:
        if "application/json" not in exchange.get("requestType", ""):
            faults.append(f"request Content-Type is {exchange.get('requestType')!r}, not application/json")
        try:
            faults += ["request " + f for f in faults_of(op.request_schema, parse_json(request))]
        except ValueError as e:
            faults.append(f"request body is not JSON ({e})")
    elif request:
        faults.append("request has a body where the definition has none")

    # What the simulator answered.
    status = str(exchange["status"])
    answer = exchange.get("answer", "")
    response = op.responses.get(status) or op.responses.get("default")
    if response is None:
        if int(status) < 400:
            faults.append(f"answer status {status} is not in the definition")
            return op, faults
        schema = COMMON_ERROR
    else:
        content = response.get("content", {})
        if not content:
            if answer:
                faults.append(f"answer {status} has a body where the definition has none")
            return op, faults
        schema = content.get("application/json", {}).get("schema")
        if schema is None:
            faults.append(f"answer {status} is not of the definition's types {sorted(content)}")
            return op, faults
    if "application/json" not in exchange.get("answerType", ""):
        faults.append(f"answer Content-Type is {exchange.get('answerType')!r}, not application/json")
    try:
        body = parse_json(answer)
    except ValueError as e:
        faults.append(f"answer {status} is not JSON ({e})")
        return op, faults
    faults += [f"answer {status} " + f for f in faults_of(schema, body)]
    if scenario in op.scenarios and isinstance(body, dict) and body.get("code") == "RULE_INCORRECT_GOV_TEST_SCENARIO":
        faults.append(f"the simulator does not know HMRC's scenario {scenario}")
    return op, faults


def main(argv):
    if len(argv) < 3 or argv[1] not in ("scenarios", "check"):
        print(__doc__, file=sys.stderr)
        return 2
    operations = load(argv[2])
    if not operations:
        print(f"no OpenAPI definitions in {argv[2]}", file=sys.stderr)
        return 2
    if argv[1] == "scenarios":
        print(json.dumps({op.name: op.scenarios for op in operations}, indent=1))
        return 0
    seen, count, bad = {}, 0, 0
    for record in argv[3:]:
        with open(record, encoding="utf-8") as f:
            for n, line in enumerate(f, 1):
                if not line.strip():
                    continue
                exchange = json.loads(line)
                count += 1
                op, faults = check(operations, exchange)
                if op is not None:
                    seen.setdefault(op.name, set()).add(exchange.get("scenario") or "(none)")
                for fault in faults:
                    bad += 1
                    print(f"FAULT {exchange['method']} {exchange['path']} scenario "
                          f"{exchange.get('scenario') or '(none)'} status {exchange['status']}: {fault}")
    for name in sorted(seen):
        print(f"seen {name}: {', '.join(sorted(seen[name]))}")
    print(f"{count} exchanges checked, {bad} faults")
    return 1 if bad or not count else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
