#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 Kestrane developers
"""Reads a Grafana dashboard as Grafana imports it (JSON), checks the parts an
import relies on, and writes every panel query as a Prometheus recording rule,
so that `promtool check rules` parses each one with Prometheus' own PromQL
parser. The rules file is JSON, which YAML reads as it stands.

usage: dashboard_rules.py DASHBOARD.json RULES.yml
Exits 1 with the faults found, one a line.
"""
import json
import sys


def main():
    dashboard_path, rules_path = sys.argv[1:3]
    try:
        with open(dashboard_path, encoding="utf-8") as f:
            dashboard = json.load(f)
    except ValueError as e:
        sys.exit("%s: not JSON: %s" % (dashboard_path, e))

    faults = []
    variables = {v.get("name") for v in dashboard.get("templating", {}).get("list", [])}
    if not dashboard.get("uid") or not dashboard.get("title"):
        faults.append("the dashboard needs a uid and a title")

    def check_source(where, source):
        # Every query goes to the data source the importer picks.
        if not isinstance(source, dict) or source.get("type") != "prometheus":
            faults.append("%s: data source is not Prometheus" % where)
            return
        uid = source.get("uid", "")
        if uid.startswith("${") and uid[2:-1] not in variables:
            faults.append("%s: data source %s is no variable of the dashboard" % (where, uid))

    rules = []
    seen_ids = set()
    panels = dashboard.get("panels")
    if not isinstance(panels, list) or not panels:
        faults.append("no panels")
        panels = []
    for panel in panels:
        pid = panel.get("id")
        where = "panel %r (%s)" % (pid, panel.get("title"))
        if not isinstance(pid, int) or pid in seen_ids:
            faults.append("%s: id missing or not unique" % where)
        seen_ids.add(pid)
        grid = panel.get("gridPos", {})
        if not all(isinstance(grid.get(k), int) for k in ("x", "y", "w", "h")):
            faults.append("%s: gridPos wants x, y, w and h" % where)
        check_source(where, panel.get("datasource"))
        targets = panel.get("targets") or []
        if not targets:
            faults.append("%s: no query" % where)
        refs = set()
        for target in targets:
            ref = target.get("refId")
            if not ref or ref in refs:
                faults.append("%s: refId missing or not unique" % where)
            refs.add(ref)
            check_source("%s query %s" % (where, ref), target.get("datasource"))
            expr = target.get("expr")
            if not isinstance(expr, str) or not expr.strip():
                faults.append("%s query %s: no expr" % (where, ref))
                continue
            rules.append({"record": "dashboard:panel_%s:%s" % (pid, ref), "expr": expr})

    if faults:
        sys.exit("\n".join(faults))
    with open(rules_path, "w", encoding="utf-8") as out:
        json.dump({"groups": [{"name": "dashboard", "rules": rules}]}, out, indent=1)


if __name__ == "__main__":
    main()
