#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 Kestrane developers
# The manual pages and bash completions name every command and option the
# programs' --help shows:
#   docs_cover_options.sh REPO KESTRANE KESTRANE_SERVICE
# Whoever adds an option adds it to doc/man/*.scd and packaging/completion/.
set -euo pipefail
repo=$1
missing=""

# The commands of a program, and "COMMAND SUBCOMMAND" of a group with its own.
commands() {
  "$@" --help 2>/dev/null | sed -n '/^Subcommands:/,/^$/p' | awk 'NR > 1 && NF { print $1 }'
}
options() {
  "$@" --help 2>/dev/null | grep -oE '(^|[ ,])--[a-z][a-z0-9-]*' | tr -d ' ,' | sort -u |
    grep -vx -- '--help' || true
}
check() { # program-name page completion words...
  local name=$1 page=$2 completion=$3
  shift 3
  for word in "$@"; do
    grep -qwF -- "$word" "$page" || missing+=" $name:$word(manual page)"
    grep -qwF -- "$word" "$completion" || missing+=" $name:$word(completion)"
  done
}
walk() { # program-name page completion program [command...]
  local name=$1 page=$2 completion=$3
  shift 3
  local sub
  # shellcheck disable=SC2046
  check "$name" "$page" "$completion" $(options "$@") $(commands "$@")
  for sub in $(commands "$@"); do walk "$name" "$page" "$completion" "$@" "$sub"; done
}

walk kestrane "$repo/doc/man/kestrane.1.scd" "$repo/packaging/completion/kestrane" "$2"
walk kestrane-service "$repo/doc/man/kestrane-service.8.scd" \
  "$repo/packaging/completion/kestrane-service" "$3"
if [ -n "$missing" ]; then
  echo "not in the manual page or the bash completion:$missing" >&2
  exit 1
fi
echo "the manual pages and completions name every command and option"
