#!/usr/bin/env python3
"""validate.py SCHEMA DOCUMENT...: checks each JSON document against the JSON Schema (draft
2020-12) in SCHEMA, and the schema itself against its draft. Prints each error with the document
and the member it is in; exits 1 when there is one, and 77 when python3-jsonschema is missing."""
import json
import sys

try:
    import jsonschema
except ImportError:
    print("SKIPPED: python3-jsonschema is missing (apt-get install python3-jsonschema)")
    sys.exit(77)


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    failed = False
    for name in sys.argv[2:]:
        with open(name, encoding="utf-8") as f:
            document = json.load(f)
        for error in validator.iter_errors(document):
            where = "/".join(str(p) for p in error.absolute_path)
            print(f"{name}: /{where}: {error.message}")
            failed = True
    sys.exit(1 if failed else 0)


main()
